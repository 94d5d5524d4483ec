/*
 * Tests the sinks that write records. LoggerInterface receives records from the LogHandlers it is
 * bound to and hands each to write() with a formatted header; FileLogger writes them to a file and
 * ConsoleLogger to standard output. CapturingSink overrides write() to keep the arguments. The
 * tests cover the header format, the filter switch, binding, opening, closing and reopening a
 * file, deleting sinks while other threads or the sink's own write are logging, and the library's
 * version and build date.
 */
#include <ConsoleLogger.h>
#include <FileLogger.h>
#include <LoggedObject.h>
#include <LoggerInterface.h>
#include <LoggerLib.h>
#include <TestUtils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct WrittenLine
{
    Logger::LogLevel level;
    QString header;
    QString prefix;
    QString message;
};

// Keeps each write call's arguments, so tests can inspect what passed the sink's filter.
class CapturingSink : public LoggerInterface
{
public:
    CapturingSink()
        : LoggerInterface(nullptr)
    {
    }
    QVector<WrittenLine> lines;

protected:
    void write(Logger::LogLevel level, QDateTime, const QString& header, const QString& prefix,
               const QString& message) override
    {
        lines.append({ level, header, prefix, message });
    }
};

// A fixed time whose text in the header format is kStamp; millisecond 12 is written as "012".
const QDateTime kWhen(QDate(2026, 3, 7), QTime(9, 5, 4, 12));
const QString kStamp = QStringLiteral("03/07/26 09:05:04.012");

// Returns a null string when the file cannot be opened; the content is decoded as UTF-8.
QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

struct HeaderCase
{
    int level;
    const char* prefix;
    const char* expectedAfterStamp;
};

TEST(LoggerInterface, HeaderIsStampTagAndBracketedPrefix)
{
    // Levels 0 to 5 give their tag, padded to seven characters, and a colon; any other level, such
    // as 6 or -1, gives no tag. A non-empty prefix is added in brackets after one blank, with or
    // without a tag.
    const HeaderCase cases[] = {
        { 0, "", " FATAL  :" },      { 1, "", " ERROR  :" }, { 2, "", " WARNING:" }, { 3, "", " INFO   :" },
        { 4, "", " DEBUG  :" },      { 5, "", " TRACE  :" }, { 6, "", "" },          { -1, "", "" },
        { 3, "A", " INFO   : [A]" }, { 7, "A", " [A]" },
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.level);
        const QString header = LoggerInterface::formatHeader(static_cast<Logger::LogLevel>(c.level), kWhen,
                                                             QString::fromUtf8(c.prefix));
        EXPECT_EQ(header, kStamp + QString::fromUtf8(c.expectedAfterStamp));
    }
}

TEST(LoggerInterface, FilterSwitchDecidesWhatIsWritten)
{
    struct Case
    {
        bool filterOn;
        int level;
        int filterLevel;
        bool written;
    };
    // With the filter on, a record is written when its level is at most the handler's filter
    // level. For example, DEBUG (4) under INFO (3) is dropped, while -1 under FATAL (0) passes;
    // with the filter off every record is written.
    const Case cases[] = {
        { true, 4, 3, false }, { true, 3, 3, true },  { true, 6, 5, false },
        { true, -1, 0, true }, { false, 4, 3, true }, { false, 3, 3, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.filterOn << " " << c.level << "/" << c.filterLevel);
        // The handler's filter level travels with the record and is what the sink compares
        // against.
        LogHandler handler(static_cast<Logger::LogLevel>(c.filterLevel), "h", "");
        CapturingSink sink;
        sink.useLogFilterLevel(c.filterOn);
        sink.bind(handler);
        handler.logMessage(static_cast<Logger::LogLevel>(c.level), QStringLiteral("m"));
        EXPECT_EQ(sink.lines.size(), c.written ? 1 : 0);
    }
}

TEST(LoggerInterface, BindingTwiceWritesTwiceAndUnbindStops)
{
    LoggedObject source;
    CapturingSink sink;
    sink.bind(source);
    // Binding the LoggedObject and then its handler counts as two bindings, so each record is
    // written twice.
    sink.bind(*source.getLogHandler());
    source.getLogHandler()->logMessage(Logger::INFO, QStringLiteral("twice"));
    EXPECT_EQ(sink.lines.size(), 2);

    // One unbind through the object stops both bindings, and nothing more is written.
    sink.unbind(source);
    source.getLogHandler()->logMessage(Logger::INFO, QStringLiteral("gone"));
    EXPECT_EQ(sink.lines.size(), 2);
}

TEST(LoggerInterface, SinkLogLevelPlaysNoPart)
{
    LogHandler handler;
    CapturingSink sink;
    EXPECT_EQ(sink.getLogLevel(), Logger::TRACE);
    // setLogLevel changes only what getLogLevel reports; it filters nothing.
    sink.setLogLevel(Logger::FATAL);
    sink.bind(handler);
    handler.logMessage(Logger::TRACE, QStringLiteral("still written"));
    EXPECT_EQ(sink.lines.size(), 1);
    EXPECT_EQ(sink.getLogLevel(), Logger::FATAL);
}

TEST(FileLogger, WritesHeaderLineThenExactLogLines)
{
    QTemporaryDir dir;
    // Three folders that do not exist yet; open creates them.
    const QString path = dir.filePath(QStringLiteral("a/b/c/log.txt")); // missing folders
    FileLogger sink(path, QStringLiteral("header line"), nullptr);
    // The path is reported with the platform's native separators.
    EXPECT_EQ(sink.getOutputPath(), QDir::toNativeSeparators(path));

    LogHandler handler(Logger::TRACE, "h", "X");
    sink.bind(handler);
    // A record logged before open is dropped and does not create the file.
    handler.logMessage(Logger::INFO, QStringLiteral("before open"));
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(sink.open());
    // A second open of a sink that is already open returns false.
    EXPECT_FALSE(sink.open());
    // The message is written as is, so its newline splits it over two lines of the file and only
    // the first carries the header; the é checks UTF-8 output.
    handler.logMessage(Logger::WARNING, QStringLiteral("two\nlines \u00e9"));
    sink.close();
    sink.close(); // harmless

    const QString text = readAll(path);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("header line"));
    const QRegularExpression stamp(
        QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} WARNING: \\[X\\] two$"));
    EXPECT_TRUE(stamp.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("lines \u00e9"));
    // The file ends with a newline, so the split leaves an empty last part.
    EXPECT_EQ(lines[3], QString());
}

TEST(FileLogger, ReopenTruncatesAndRewritesTheHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    FileLogger sink(path, QStringLiteral("H"), nullptr);
    LogHandler handler;
    sink.bind(handler);

    ASSERT_TRUE(sink.open());
    handler.logMessage(Logger::INFO, QStringLiteral("first"));
    sink.close();
    // Opening again truncates the file and writes the header afresh.
    ASSERT_TRUE(sink.open());
    handler.logMessage(Logger::INFO, QStringLiteral("second"));
    // Pushes the buffered text to the file while the sink stays open, so it can be read back.
    sink.flush();
    const QString text = readAll(path);
    EXPECT_TRUE(text.startsWith(QStringLiteral("H\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("first")));
    EXPECT_TRUE(text.contains(QStringLiteral("second")));
}

TEST(FileLogger, OpenFailsWhereNoFileCanBeCreated)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("plainfile"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A path under a regular file cannot be created, so open fails, and a record logged afterwards
    // is dropped.
    FileLogger sink(blocker + QStringLiteral("/log.txt"), QStringLiteral("H"), nullptr);
    EXPECT_FALSE(sink.open());
    LogHandler handler;
    sink.bind(handler);
    handler.logMessage(Logger::INFO, QStringLiteral("dropped"));
    EXPECT_TRUE(QFileInfo(blocker).isFile()); // nothing replaced the blocking file
}

// Sinks are bound and deleted in a loop while other threads log through the
// handlers bound to them. A record in flight when its sink goes must finish
// before the sink's members are gone, and no record may reach a deleted sink.
TEST(FileLogger, SinkDeletedWhileOtherThreadsLog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const int workerCount = 4;
    std::vector<std::unique_ptr<LogHandler>> handlers;
    for (int i = 0; i < workerCount; ++i) {
        handlers.push_back(std::make_unique<LogHandler>(Logger::TRACE, QStringLiteral("worker%1").arg(i),
                                                        QStringLiteral("W")));
    }
    std::atomic<bool> stop { false };
    std::atomic<long> logged { 0 };
    std::vector<std::thread> workers;
    for (int i = 0; i < workerCount; ++i) {
        // Each worker logs through its own handler until stop is set, counting every record it
        // sends.
        workers.emplace_back([&, i] {
            while (!stop) {
                handlers[i]->logMessage(Logger::INFO, QStringLiteral("record"));
                ++logged;
            }
        });
    }

    bool opened = true;
    // Up to 300 rounds; a failed open ends the loop and fails the check after it.
    for (int round = 0; round < 300 && opened; ++round) {
        auto sink = std::make_unique<FileLogger>(path, QStringLiteral("H"), nullptr);
        opened = sink->open();
        for (const auto& handler : handlers) {
            sink->bind(*handler);
        }
        // Let a few records through before the sink goes.
        const long before = logged;
        // Waits until at least four more records have been logged, so each sink is deleted while
        // records are in flight.
        while (logged < before + 4) {
            std::this_thread::yield();
        }
        sink.reset();
    }
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }

    ASSERT_TRUE(opened);
    // The last sink's file holds its header and whole lines only.
    const QStringList lines = readAll(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("H"));
    for (int i = 1; i < lines.size(); ++i) {
        // Every line after the header must be whole; a torn write or a write from a deleted sink
        // would break this ending.
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" INFO   : [W] record"))) << lines[i].toStdString();
    }
}

// A sink may be deleted by a reaction to a record it is writing, on the same
// thread: its destruction does not wait for that record.
TEST(LoggerInterface, SinkDeletedWhileWritingOnItsOwnThread)
{
    class SelfDeletingSink : public LoggerInterface
    {
    public:
        SelfDeletingSink()
            : LoggerInterface(nullptr)
        {
        }
        // Detaches in its own destructor, before its members are gone, so the handler stops
        // delivering to it.
        ~SelfDeletingSink() override { detachFromHandlers(); }

    protected:
        void write(Logger::LogLevel, QDateTime, const QString&, const QString&, const QString&) override
        {
            // The sink deletes itself inside write: the first record ends it, and the second finds
            // no sink bound.
            delete this;
        }
    };

    LogHandler handler;
    auto* sink = new SelfDeletingSink;
    sink->bind(handler);
    std::atomic<bool> done { false };
    std::thread logger([&handler, &done] {
        handler.logMessage(Logger::FATAL, QStringLiteral("stop"));
        handler.logMessage(Logger::FATAL, QStringLiteral("reaches nobody"));
        done = true;
    });
    // waitUntil gives up after a time limit, so a deadlock while deleting the sink is reported
    // rather than hanging the suite.
    const bool finished = vqtest::waitUntil([&done] { return done.load(); });
    if (!finished) {
        // The blocked thread is detached, because joining it would hang and destroying it while
        // joinable would terminate the program.
        logger.detach();
        FAIL() << "deleting the sink from its own record blocked";
    }
    logger.join();
}

TEST(ConsoleLogger, WritesHeaderBlankMessageToStandardOutput)
{
    QTemporaryDir dir;
    const QByteArray capturePath = QFile::encodeName(dir.filePath(QStringLiteral("stdout.txt")));
    // Flushes buffered stdout first, so earlier output does not land in the capture file.
    fflush(stdout);
    const int saved = dup(fileno(stdout));
    FILE* capture = fopen(capturePath.constData(), "w");
    ASSERT_NE(capture, nullptr);
    // Points the stdout descriptor at the capture file; the saved duplicate is used later to
    // restore it.
    dup2(fileno(capture), fileno(stdout));

    {
        // The sink and handler are destroyed at the end of the block, before stdout is restored.
        ConsoleLogger sink;
        LogHandler handler(Logger::TRACE, "h", "P");
        sink.bind(handler);
        handler.logMessage(Logger::ERROR, QStringLiteral("console text"));
    }

    // Flushes what the sink wrote while stdout still points at the file.
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    fclose(capture);

    const QString text = readAll(QFile::decodeName(capturePath));
    // Exactly one line: the header, a blank, the message and a newline, with nothing else around
    // it.
    const QRegularExpression line(QStringLiteral(
        "^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ERROR  : \\[P\\] console text\\n$"));
    EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
}

TEST(LoggerLib, VersionAndBuildDate)
{
    EXPECT_STREQ(LoggerLib::getVersion(), "1.1.0.0");
    // The C functions return the same text as the class members.
    EXPECT_STREQ(LoggerLib_getVersion(), LoggerLib::getVersion());
    EXPECT_STREQ(LoggerLib_getBuildDate(), LoggerLib::getBuildDate());
    EXPECT_TRUE(vqtest::isBuildDateText(LoggerLib::getBuildDate())) << LoggerLib::getBuildDate();
}

// The build date is that of the build that made the library: no earlier than
// the last change of any of its sources, and no later than the library file.
TEST(LoggerLib, BuildDateIsTheTimeOfTheBuildThatMadeTheLibrary)
{
    const QDateTime built = vqtest::buildDateTime(LoggerLib::getBuildDate());
    ASSERT_TRUE(built.isValid()) << LoggerLib::getBuildDate();

    QDateTime newestSource;
    const QFileInfoList sources
        = QDir(QStringLiteral(VQ_SCRIVEL_SOURCE_DIR))
              .entryInfoList({ QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files);
    ASSERT_FALSE(sources.isEmpty());
    for (const QFileInfo& source : sources) {
        const QDateTime changed = source.lastModified().toUTC();
        if (!newestSource.isValid() || changed > newestSource) {
            newestSource = changed;
        }
    }
    // The build date has whole seconds.
    const QDateTime newestSecond(
        newestSource.date(),
        QTime(newestSource.time().hour(), newestSource.time().minute(), newestSource.time().second()),
        Qt::UTC);
    EXPECT_GE(built, newestSecond) << "newest source " << newestSource.toString(Qt::ISODate).toStdString();
    const QDateTime linked = QFileInfo(QStringLiteral(VQ_SCRIVEL_LIBRARY_FILE)).lastModified().toUTC();
    // The library file is written after the build that stamped it, so its modification time is an
    // upper bound.
    EXPECT_LE(built, linked) << "library " << linked.toString(Qt::ISODate).toStdString();
}
