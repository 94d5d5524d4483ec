// The per-flash result file with a fixed clock: its place and content, the
// keyword expansion, the result words, append against replace, serials that
// would leave the log folder, and write failures.

#include "../core/MessageLogRecorder.h"
#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"

#include <FMConst.h>
#include <FlashLogger.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

using namespace enginetest;

namespace {

// Fixed time served by TestClock; its 42 milliseconds are what "$msecond" expands to, padded to
// "042".
const QDateTime kWhen(QDate(2015, 3, 7), QTime(14, 5, 9, 42));

// A file that cannot be opened reads as "<missing>", so an absent file fails the comparison
// instead of passing as empty content.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// Lists every file below folder, hidden and system ones included but no directories;
// mid(folder.size() + 1) removes the folder and its slash, so "logs/a/b.xml" becomes "a/b.xml".
// The list is sorted so it compares regardless of walk order.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next().mid(folder.size() + 1);
    }
    files.sort();
    return files;
}

// While it lives, no file of the process may grow: every write that would
// fails as on a full disk (EFBIG), and its signal is ignored.
class NoRoomForFiles
{
public:
    // Saves the current file size limit, ignores SIGXFSZ, then lowers only the soft limit to 0,
    // keeping the hard limit so it can be raised again; isValid is true only when both the read
    // and the set succeeded.
    NoRoomForFiles()
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = m_saved;
        none.rlim_cur = 0;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    // Restores the saved limit and the earlier SIGXFSZ handler, which lets later files in the
    // process grow again.
    ~NoRoomForFiles()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_oldHandler);
    }
    bool isValid() const { return m_ok; }

private:
    struct rlimit m_saved;
    sighandler_t m_oldHandler;
    bool m_ok = false;
};

} // namespace

TEST(FlashLoggerTest, DefaultFileOfAFinishedFlash)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path() + QStringLiteral("/logs");
    // The folder setting is given with surrounding blanks, and the file is still expected under
    // the trimmed folder.
    ResultLogSettings settings(QStringLiteral("  ") + folder + QStringLiteral(" "));
    TestClock clock(kWhen);
    CountingScanner scanner;
    FlashLogger logger;
    MessageLogRecorder messages;

    logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QStringLiteral("S")), FlashTypes::Success,
                     FlashTypes::Shell);

    // The default name puts year-month and day as folders and serial_hour-minute-second.xml as the
    // file.
    EXPECT_EQ(filesUnder(folder), QStringList { QStringLiteral("2015-03/07/S_14-05-09.xml") });
    const QString expected = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LOG>\n<TIMESTAMP>")
        + QString::number(kWhen.toSecsSinceEpoch())
        + QStringLiteral("</TIMESTAMP>\n<RESULT>PASS</RESULT>\n<ERROR>0</ERROR>\n<REASON>SUCCESS</REASON>\n"
                         "<SOFTWARE_NAME>Corvane ")
        + QCoreApplication::applicationName() + QStringLiteral("</SOFTWARE_NAME>\n<SOFTWARE_VER>")
        + QCoreApplication::applicationVersion() + QStringLiteral("</SOFTWARE_VER>\n</LOG>");
    const QString written = readAll(folder + QStringLiteral("/2015-03/07/S_14-05-09.xml"));
    EXPECT_EQ(written.toStdString(), expected.toStdString());
    // Nine lines: the XML declaration, LOG, six elements and the closing tag, with no newline at
    // the end.
    EXPECT_EQ(written.split(QLatin1Char('\n')).size(), 9);
    // The whole content is also logged once at trace level after a successful write.
    EXPECT_EQ(messages.count(LOG_TRACE, QStringLiteral("Log successfully written :\n") + expected), 1);
}

TEST(FlashLoggerTest, KeywordsAreReplacedOnce)
{
    TestClock clock(kWhen);
    struct Case
    {
        const char* pattern;
        const char* result;
    };
    // "$$" gives one "$"; keywords are lower case, so "${Year}" stays; without a device "$serial"
    // and an unknown keyword stay as written, the serial keywords of the two kinds give
    // "unknown_soc" and "unknown_android", and "$$year" gives a literal "$year" rather than the
    // year.
    const std::vector<Case> cases = {
        { "$$", "$" },
        { "${Year} $year ${year}", "${Year} 2015 2015" },
        { "  $24h:$minute:$second.$msecond $12h$ampm  ", "14:05:09.042 02PM" },
        { "$serial ${unknown} $", "$serial ${unknown} $" },
        { "$soc_serial/$android_serial", "unknown_soc/unknown_android" },
        { "$$year", "$year" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FlashLogger::getStrFromPattern(QString::fromUtf8(c.pattern)).toStdString(),
                  std::string(c.result));
    }
    // An inserted value that looks like a keyword stays as it is.
    QMap<QString, QString> map;
    // Replacement is a single pass, so a value that itself looks like a keyword is inserted
    // unchanged: the serial becomes "$year" while the pattern's own $year is expanded.
    FlashLogger::updateKeywordMap(map);
    map.insert(QStringLiteral("serial"), QStringLiteral("$year"));
    EXPECT_EQ(FlashLogger::replaceKeywords(QStringLiteral("${serial}-$year"), map),
              QStringLiteral("$year-2015"));
}

TEST(FlashLoggerTest, ResultWordsAppendReplaceAndSafeNames)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.path() + QStringLiteral("/logs");
    ResultLogSettings settings(folder);
    FMConst::flashLogResultContent_ = QStringLiteral("[$status $errno $reason]");
    FMConst::flashLogResultFileNamePattern_ = QStringLiteral("$serial.txt");
    TestClock clock(kWhen);
    CountingScanner scanner;
    FlashLogger logger;

    struct Case
    {
        const char* serial;
        FlashTypes::FlashStatus status;
        FlashTypes::CommandType type;
        const char* file;
        const char* content;
    };
    // A failure of a command type without a code leaves $errno and $reason unexpanded, and an
    // out-of-range status (7) leaves all three. In file names each "/" becomes "_" and a leading
    // "." becomes "_": "../../x" gives "_._.._x" and ".." gives "_.". An empty serial leaves
    // "$serial" in the name.
    const std::vector<Case> cases = {
        { "a1", FlashTypes::Failed, FlashTypes::JLink, "a1.txt", "[FAIL $errno $reason]" },
        { "a2", FlashTypes::Cancelled, FlashTypes::Fastboot, "a2.txt", "[FAIL 36 INTERRUPTED]" },
        { "a3", FlashTypes::Failed, FlashTypes::InitialDeviceState, "a3.txt", "[FAIL 34 FAIL_STATE]" },
        { "a4", FlashTypes::Failed, FlashTypes::Token, "a4.txt", "[FAIL 37 FAIL_TOKEN]" },
        { "a5", FlashTypes::Failed, FlashTypes::Internal, "a5.txt", "[FAIL 7 FAIL_INTERNAL]" },
        { "a6", static_cast<FlashTypes::FlashStatus>(7), FlashTypes::Shell, "a6.txt",
          "[$status $errno $reason]" },
        { "../../x", FlashTypes::Success, FlashTypes::Shell, "_._.._x.txt", "[PASS 0 SUCCESS]" },
        { "a/b", FlashTypes::Success, FlashTypes::Shell, "a_b.txt", "[PASS 0 SUCCESS]" },
        { "..", FlashTypes::Success, FlashTypes::Shell, "_..txt", "[PASS 0 SUCCESS]" },
        { "", FlashTypes::Success, FlashTypes::Shell, "$serial.txt", "[PASS 0 SUCCESS]" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QString::fromUtf8(c.serial)), c.status,
                         c.type);
        EXPECT_EQ(readAll(folder + QLatin1Char('/') + QString::fromUtf8(c.file)).toStdString(),
                  std::string(c.content));
    }
    // Serials with ".." or "/" must neither leave the log folder nor create anything beside it.
    EXPECT_EQ(filesUnder(folder).size(), cases.size()) << "every file inside the log folder";
    EXPECT_EQ(filesUnder(tmp.path()).size(), cases.size()) << "and nothing beside it";

    // Append adds a second document, replace keeps only the last.
    logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QStringLiteral("a1")), FlashTypes::Success,
                     FlashTypes::Shell);
    // Without append, the new result replaces the file's earlier content.
    EXPECT_EQ(readAll(folder + QStringLiteral("/a1.txt")), QStringLiteral("[PASS 0 SUCCESS]"));
    // With append, the new content is added directly after the old one, with no separator.
    FMConst::flashLogResultAppend_ = true;
    logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QStringLiteral("a1")),
                     FlashTypes::Cancelled, FlashTypes::Shell);
    EXPECT_EQ(readAll(folder + QStringLiteral("/a1.txt")),
              QStringLiteral("[PASS 0 SUCCESS][FAIL 36 INTERRUPTED]"));

    // The content shows the real serial; only the file name has it made safe.
    FMConst::flashLogResultAppend_ = false;
    // Only the file name is made safe; the content pattern shows the serial as given.
    FMConst::flashLogResultContent_ = QStringLiteral("$serial");
    logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QStringLiteral("a/b")),
                     FlashTypes::Success, FlashTypes::Shell);
    EXPECT_EQ(readAll(folder + QStringLiteral("/a_b.txt")), QStringLiteral("a/b"));

    // Switched off: nothing written.
    FMConst::flashLogResultEnabled_ = false;
    // With result logging disabled, logResult writes no file.
    logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QStringLiteral("off")),
                     FlashTypes::Success, FlashTypes::Shell);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/off.txt")));
}

// A name with a date or time field stands for one flash: a result never
// replaces another, the second of one second gets "-1" before the extension,
// the third "-2". A name without one is the one file a station reads and is
// replaced.
TEST(FlashLoggerTest, ResultsNamedWithATimeNeverReplaceEachOther)
{
    struct Case
    {
        const char* pattern;
        QStringList written; // the files of three results in one second, in that order
    };
    const QString stamp = QString::number(kWhen.toSecsSinceEpoch());
    // "-1" and "-2" go before the file name's last dot ("2015.res.xml" becomes "2015.res-1.xml"),
    // while the dot in the folder "v1.2" is ignored; a name without extension gets them at the
    // end. A pattern with no time field, including a literal "$$year", keeps one file that the
    // last result replaces.
    const std::vector<Case> cases = {
        { "${serial}_${24h}-${minute}-${second}.xml",
          { "S_14-05-09.xml", "S_14-05-09-1.xml", "S_14-05-09-2.xml" } },
        { "$serial-$timestamp", { "S-" + stamp, "S-" + stamp + "-1", "S-" + stamp + "-2" } },
        { "v1.2/${year}.res.xml", { "v1.2/2015.res.xml", "v1.2/2015.res-1.xml", "v1.2/2015.res-2.xml" } },
        { "$serial.result.xml", { "S.result.xml" } },
        { "$$year-$serial.xml", { "$year-S.xml" } },
    };
    const QStringList results = { "PASS 0", "FAIL 33", "FAIL 36" };
    TestClock clock(kWhen);
    CountingScanner scanner;
    FlashLogger logger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        // Each pattern writes into a fresh folder, so numbered names never collide with files from
        // another case.
        ResultLogSettings settings(tmp.path());
        FMConst::flashLogResultFileNamePattern_ = QString::fromUtf8(c.pattern);
        FMConst::flashLogResultContent_ = QStringLiteral("$status $errno");
        MessageLogRecorder messages;
        // The fixed clock puts all three results in the same second, which forces the numbered
        // names.
        for (FlashTypes::FlashStatus status :
             { FlashTypes::Success, FlashTypes::Failed, FlashTypes::Cancelled }) {
            logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QStringLiteral("S")), status,
                             FlashTypes::Shell);
        }
        QStringList sorted = c.written;
        sorted.sort();
        EXPECT_EQ(filesUnder(tmp.path()), sorted);
        QStringList contents;
        for (const QString& file : c.written) {
            contents << readAll(tmp.path() + QLatin1Char('/') + file);
        }
        // With three files each holds its own result in order; a single replaced file holds only
        // the last one.
        EXPECT_EQ(contents, c.written.size() == 3 ? results : QStringList { results.last() });
        EXPECT_EQ(messages.countContaining(LOG_WARNING, QString()), 0) << messages.dump().toStdString();
    }
}

// No room for the content: one WARNING, the old file as it was, and nothing
// new (no empty or partial file) in the folder, for every way of writing.
TEST(FlashLoggerTest, FullDiskKeepsTheOldFileAndPutsNothingInPlace)
{
    struct Case
    {
        const char* name;
        const char* pattern;
        bool append;
    };
    const std::vector<Case> cases = {
        { "name with a time", "${serial}_${24h}-${minute}-${second}.xml", false },
        { "fixed name replaced", "S.xml", false },
        { "fixed name appended", "S.xml", true },
    };
    TestClock clock(kWhen);
    CountingScanner scanner;
    FlashLogger logger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        ResultLogSettings settings(tmp.path());
        FMConst::flashLogResultFileNamePattern_ = QString::fromUtf8(c.pattern);
        FMConst::flashLogResultAppend_ = c.append;
        // The file a name without time would replace, and the first name of
        // the one with a time.
        for (const char* name : { "S.xml", "S_14-05-09.xml" }) {
            // The existing files are written before the limit is set, so both start with the three
            // bytes "OLD".
            QFile old(tmp.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            ASSERT_EQ(old.write("OLD"), 3);
        }
        MessageLogRecorder messages;
        {
            // The limit only lasts for this block, so the checks below can read files and the
            // temporary folder can be removed.
            NoRoomForFiles full;
            ASSERT_TRUE(full.isValid());
            logger.logResult(makeDevice(&scanner, Mos, FlashDevice2::Idle, QStringLiteral("S")),
                             FlashTypes::Success, FlashTypes::Shell);
        }
        // No third file: in the time-named case a numbered name would have been chosen, and its
        // absence shows that no empty or partial file was left.
        EXPECT_EQ(filesUnder(tmp.path()), (QStringList { "S.xml", "S_14-05-09.xml" }));
        EXPECT_EQ(readAll(tmp.filePath(QStringLiteral("S.xml"))), QStringLiteral("OLD"));
        EXPECT_EQ(readAll(tmp.filePath(QStringLiteral("S_14-05-09.xml"))), QStringLiteral("OLD"));
        // Exactly one message, a WARNING beginning "Fail write log file".
        ASSERT_EQ(messages.lines().size(), 1u) << messages.dump().toStdString();
        EXPECT_EQ(messages.lines().front().first, LOG_WARNING);
        EXPECT_TRUE(messages.lines().front().second.startsWith(QStringLiteral("Fail write log file ")))
            << messages.dump().toStdString();
    }
}
