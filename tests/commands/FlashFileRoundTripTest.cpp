// The readers of the two formats and the writer agree: flash files read
// with the real command kinds are written as a 3.0 document that reads
// back, and what one reader refuses the other refuses too.

#include "CommandsTestSupport.h"
// The fixture command kind of the flash-file model's tests, which most of
// the fixtures use.
#include "FlashFileTestSupport.h"

#include <FlashFileManager.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// The fixture kind under its tool id for the life of the object.
class FixtureKind
{
public:
    FixtureKind()
    {
        FlashCommand::addCommandFactory(flashfiletest::FixtureCommand::toolId(),
                                        &flashfiletest::FixtureCommand::create);
    }
    ~FixtureKind() { FlashCommand::removeCommandFactory(flashfiletest::FixtureCommand::toolId()); }
    FixtureKind(const FixtureKind&) = delete;
    FixtureKind& operator=(const FixtureKind&) = delete;
};

// The 3.0 document of a loaded file as the writer writes it.
QByteArray written(const FlashFileManager& file, const QString& dir)
{
    QByteArray text;
    QBuffer buffer(&text);
    EXPECT_TRUE(buffer.open(QIODevice::WriteOnly) && file.toJson(dir, buffer));
    return text;
}

} // namespace

TEST(FlashFileRoundTripTest, EveryValidFixtureReadsBackFromItsWrittenDocument)
{
    FixtureKind kind;
    const QDir folder(vqtest::fixture(QStringLiteral("flashfile/valid")));
    const QStringList names
        = folder.entryList({ QStringLiteral("*.json"), QStringLiteral("*.xml") }, QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        MessageRecorder messages;
        const QSharedPointer<FlashFileManager> file
            = FlashFileManager::loadFromFile(folder.filePath(name), true);
        if (!file) {
            ADD_FAILURE() << "the file did not load\n" << describe(messages.lines());
            continue;
        }
        const QByteArray first = written(*file, folder.path());
        const QSharedPointer<FlashFileManager> copy
            = FlashFileManager::loadFromMemory(folder.path(), first, true);
        if (!copy) {
            ADD_FAILURE() << "the written document did not load\n" << describe(messages.lines());
            continue;
        }
        EXPECT_EQ(written(*copy, folder.path()).toStdString(), first.toStdString());
    }
}

// A legacy system or blankphone file must give a GP flag, as a download
// command object must: a download without one was written as a command
// object that the JSON reader refuses.
TEST(FlashFileRoundTripTest, LegacyDownloadFileWithoutGpFlagIsRefused)
{
    const QString dir = vqtest::fixture(QStringLiteral("flashfile/valid"));
    QFile fixture(dir + QStringLiteral("/v1.0-system-minimal.xml"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray system = fixture.readAll();
    const QByteArray gpFlag = "<gpflag>\n        <value>0x80000045</value>\n    </gpflag>";
    ASSERT_TRUE(system.contains(gpFlag));
    const struct
    {
        const char* name;
        QByteArray gpFlag;
        bool loads;
    } cases[] = {
        { "no gpflag element", "", false },
        { "gpflag without value", "<gpflag/>", false },
        { "empty value", "<gpflag><value></value></gpflag>", false },
        { "value", gpFlag, true },
    };
    for (const char* kind : { "system", "blankphone" }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + ", " + c.name);
            QByteArray text = system;
            text.replace(gpFlag, c.gpFlag);
            text.replace("<id>system</id>", QByteArray("<id>") + kind + "</id>");
            MessageRecorder messages;
            const QSharedPointer<FlashFileManager> file = FlashFileManager::loadFromMemory(dir, text, true);
            EXPECT_EQ(bool(file), c.loads) << describe(messages.lines());
            EXPECT_EQ(
                messages.has(LOG_ERROR,
                             QStringLiteral("Empty gpflag value, the gpflag is mandatory for Trelk command")),
                !c.loads);
            EXPECT_EQ(
                messages.has(LOG_ERROR,
                             QStringLiteral("Tool trelkDownloader not found or invalid tool configuration")),
                !c.loads);
        }
    }
}
