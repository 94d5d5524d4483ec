// The one-pass rewrite of legacy "$x_file" references against the regular
// expression replacement it stands for, which takes quadratic time on a long
// run of '$'.
#include "LegacyReferences.h"
#include "XmlReaderTestSupport.h"

#include <QDir>
#include <QRegExp>

#include <gtest/gtest.h>

#include <functional>

using namespace flashfiletest;

namespace {

typedef QSharedPointer<FlashFileManager> ManagerPtr;

// The rewrite as one regular expression replacement.
QString byExpression(const QString& p_sText)
{
    QString text = p_sText;
    return text.replace(QRegExp(QStringLiteral("\\$((?!\\S*[\\{\\}]\\S*)\\S+_file|fru_value)"),
                                Qt::CaseInsensitive, QRegExp::RegExp2),
                        QStringLiteral("${\\1}"));
}

// Calls p_fVisit with every sequence of up to p_iLength pieces.
void everySequence(const QStringList& p_kPieces, int p_iLength,
                   const std::function<void(const QString&)>& p_fVisit, const QString& p_sPrefix = QString())
{
    p_fVisit(p_sPrefix);
    if (p_iLength == 0) {
        return;
    }
    for (const QString& piece : p_kPieces) {
        everySequence(p_kPieces, p_iLength - 1, p_fVisit, p_sPrefix + piece);
    }
}

} // namespace

TEST(LegacyReferencesTest, NamedCases)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        { "flash boot $kboot_file", "flash boot ${kboot_file}" },
        { "shell $fru_value", "shell ${fru_value}" },
        { "push $IFWI_FILE $Fru_Value", "push ${IFWI_FILE} ${Fru_Value}" },
        { "push ${ifwi_file} /data", "push ${ifwi_file} /data" },
        { "$kboot_file/x $other", "${kboot_file}/x $other" },
        { "$a_file$b_file", "${a_file$b_file}" },
        { "$a_file_file", "${a_file_file}" },
        { "$_file", "$_file" },
        { "$$_file", "${$_file}" },
        { "$x_file{y}", "$x_file{y}" },
        { "{$x_file", "{${x_file}" },
        { "$fru_value{x}", "${fru_value}{x}" },
        { "$fru_value_file", "${fru_value_file}" },
        { "$x_fil", "$x_fil" },
        { "$ x_file", "$ x_file" },
        { "a$b_file\tc$d_file", "a${b_file}\tc${d_file}" },
        { "$$$$", "$$$$" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(LegacyReferences::toBraces(text), QString::fromUtf8(c.expected));
        EXPECT_EQ(LegacyReferences::toBraces(text), byExpression(text));
    }
}

// Every short text made of the pieces a reference is built from gives the
// same result both ways.
TEST(LegacyReferencesTest, SameResultAsTheExpressionOnShortTexts)
{
    const QStringList words = { "$", "x", "_file", "_FiLe", "fru_value", "FRU_Value", " ",
                                "{", "}", "_fil",  "e",     "\t",        "$fru_value" };
    int compared = 0;
    everySequence(words, 5, [&compared](const QString& text) {
        ++compared;
        ASSERT_EQ(LegacyReferences::toBraces(text), byExpression(text)) << text.toStdString();
    });
    // Single characters, case variants and blanks other than the space.
    const QStringList characters = { "$",
                                     "_",
                                     "f",
                                     "i",
                                     "l",
                                     "e",
                                     "F",
                                     "L",
                                     "x",
                                     "{",
                                     " ",
                                     QString(QChar(0x00a0)),
                                     QString(QChar(0x0130)),
                                     QString(QChar(0x212a)) };
    everySequence(characters, 5, [&compared](const QString& text) {
        ++compared;
        ASSERT_EQ(LegacyReferences::toBraces(text), byExpression(text)) << text.toStdString();
    });
    EXPECT_GT(compared, 500000);
}

// A command line of a megabyte of '$' is read in one pass: the expression
// took minutes on a tenth of it.
TEST(LegacyReferencesTest, LongRunOfDollarsInACommandLine)
{
    RegisteredXmlKinds kinds;
    const QByteArray dollars(1024 * 1024, '$');
    MessageLogRecorder log;
    const ManagerPtr manager
        = FlashFileManager::loadFromMemory(QDir::tempPath(),
                                           "<flashfile><id>fastboot</id><command><string>fastboot " + dollars
                                               + " $x_file</string></command></flashfile>",
                                           false);
    ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
    const QSharedPointer<EntryCommand> command = commandAs<EntryCommand>(*manager, 0);
    ASSERT_FALSE(command.isNull());
    EXPECT_EQ(command->entryMap().value(QStringLiteral("args")).toString(),
              QString::fromLatin1(dollars) + QStringLiteral(" ${x_file}"));
}
