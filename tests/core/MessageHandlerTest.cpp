/*
 * Tests for the MessageHandler singleton, which takes log lines and sends them to a log file,
 * standard output, registered text views and the newLog and updateTextEdits signals. Most tests
 * share one fixture that gets the single instance and resets its file, shell flag, level and main
 * view before and after each test, so no test inherits another's outputs. View updates arrive as
 * posted events, so tests call QCoreApplication::sendPostedEvents before they check a view. Other
 * tests log from several threads, hold lines per thread with HoldScope and logHeld, replace or
 * release the instance, and make file writes fail to check the warnings that result.
 */
#include "MessageHandler.h"

#include "LoggerBridge.h"
#include "TestUtils.h"

#include <LogHandler.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <type_traits>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Captures what the process writes to its standard output while it lives.
class StdoutCapture
{
public:
    // Flushes the stdio buffer first, so text written before the capture stays on the real output.
    // Then keeps a duplicate of descriptor 1 and points descriptor 1 at the temporary file.
    StdoutCapture()
    {
        fflush(stdout);
        m_file.open();
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Puts standard output back if take was never called.
    ~StdoutCapture() { restore(); }

    // Restores standard output before reading, so the final flush lands in the file. A second call
    // restores nothing and reads the same file again.
    QByteArray take()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // The m_saved guard makes the restore happen once. The flush must come before dup2, or
    // buffered bytes would reach the real stdout instead of the file.
    void restore()
    {
        if (m_saved >= 0) {
            fflush(stdout);
            dup2(m_saved, STDOUT_FILENO);
            close(m_saved);
            m_saved = -1;
        }
    }

    // Temporary file that descriptor 1 points to while the capture runs.
    QTemporaryFile m_file;
    // Duplicate of the original stdout descriptor; -1 once it has been restored.
    int m_saved = -1;
};

// A file that cannot be opened reads as an empty array, so a missing file and an empty file look
// the same to the checks.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

// "MM/dd/yy hh:mm:ss.zzz" directly followed by the tag.
const QString kStamp = QStringLiteral("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}");

// Every test in this fixture works on the one shared instance, so the settings a test changes are
// undone in SetUp and TearDown.
class MessageHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the temporary folder cannot be created, the test stops here.
        ASSERT_TRUE(m_dir.isValid());
        m_log = MessageHandler::instance();
        resetLog();
    }

    void TearDown() override { resetLog(); }

    // Returns the singleton to no log file, no console output, level INFO and no main view, so a
    // test sees none of the previous test's outputs.
    void resetLog()
    {
        // Deliver what earlier tests left queued before detaching the views.
        QCoreApplication::sendPostedEvents();
        m_log->setLogFile(QString());
        m_log->setShell(false);
        m_log->setLogLevel(LOG_INFO);
        m_log->setMainTextEditLog(nullptr);
    }

    // Every file a test names lives in the fixture's temporary folder, which is deleted together
    // with the fixture.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    MessageHandler* m_log = nullptr;
};

TEST_F(MessageHandlerTest, RoutesEachLevelToItsOutputs)
{
    // One row for each level: the tag expected after the stamp, whether the line is shown at level
    // INFO, and an optional colour to find in the view's HTML.
    struct Case
    {
        LOGLEVEL level;
        const char* tag;
        bool shown; // on the console and in the view at level INFO
        const char* color; // the view's text colour, when checked
    };
    // At level INFO the first four levels are shown and DEBUG and TRACE are not; only the first
    // three rows check a colour.
    const Case cases[] = {
        { LOG_FATAL, "  FATAL  ", true, "#cd1076" },   { LOG_ERROR, "  ERROR  ", true, "#ff0000" },
        { LOG_WARNING, "  WARNING", true, "#ff8c00" }, { LOG_INFO, "  INFO   ", true, nullptr },
        { LOG_DEBUG, "  DEBUG  ", false, nullptr },    { LOG_TRACE, "  TRACE  ", false, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The non-ASCII text checks that the file and the console get UTF-8, and the level's int
        // value makes each iteration's message different.
        const QString message = QStringLiteral("Größe %1").arg(int(c.level));
        // The whole line must be stamp, padded tag, ": ", then the message, for example "...  INFO
        // : Größe " followed by the number.
        const QRegularExpression expectedLine(
            QStringLiteral("^") + kStamp + QRegularExpression::escape(QString::fromLatin1(c.tag))
            + QStringLiteral(": ") + QRegularExpression::escape(message) + QStringLiteral("$"));

        // A fresh view for each level, so its text holds only this iteration's line.
        QTextEdit view;
        m_log->setMainTextEditLog(&view);
        const QString logFile = path(QStringLiteral("route.log"));
        // setLogFile appends to an existing file, so the earlier iteration's file is removed
        // first; the file then holds only this line.
        QFile::remove(logFile);
        m_log->setLogFile(logFile);
        m_log->setShell(true);
        // The spy is created after the outputs are set, so only the logged message is counted.
        QSignalSpy newLog(m_log, &MessageHandler::newLog);

        StdoutCapture console;
        m_log->logMessage(c.level, message);
        // The console text is taken right after the call, before any posted event runs, so it
        // holds only what logMessage itself wrote.
        const QByteArray consoleText = console.take();
        // View updates are queued; this delivers them before the view is checked.
        QCoreApplication::sendPostedEvents();
        // Closing the file writes everything out before it is read.
        m_log->setLogFile(QString());

        // The file receives every level, in UTF-8.
        const QString fileText = QString::fromUtf8(readFile(logFile));
        ASSERT_TRUE(fileText.endsWith(QLatin1Char('\n')));
        // chopped(1) removes the trailing newline before the anchored match.
        EXPECT_TRUE(expectedLine.match(fileText.chopped(1)).hasMatch()) << fileText.toStdString();

        // newLog carries the stamp and the text without the tag, unfiltered.
        ASSERT_EQ(newLog.count(), 1);
        EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), c.level);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + kStamp + QStringLiteral("$"))
                        .match(newLog.at(0).at(1).toString())
                        .hasMatch());
        EXPECT_EQ(newLog.at(0).at(2).toString(), message);

        if (c.shown) {
            // Shown levels write the same bytes to the console and to the file, and the view holds
            // that line without its newline.
            EXPECT_EQ(consoleText, fileText.toUtf8());
            EXPECT_EQ(view.toPlainText(), fileText.chopped(1));
            if (c.color != nullptr) {
                EXPECT_TRUE(view.toHtml().contains(QLatin1String(c.color))) << view.toHtml().toStdString();
            }
        } else {
            // Hidden levels still reach the file and newLog, but neither the console nor the view.
            EXPECT_TRUE(consoleText.isEmpty());
            EXPECT_TRUE(view.toPlainText().isEmpty());
        }
        // Detaches the view before it is destroyed at the end of the iteration.
        m_log->setMainTextEditLog(nullptr);
    }
}

TEST_F(MessageHandlerTest, EmptyMessageKeepsTheColonAndBlank)
{
    // The arguments of updateTextEdits are read as view id, level and formatted line.
    QSignalSpy updates(m_log, &MessageHandler::updateTextEdits);
    m_log->logMessage(LOG_INFO, QString());
    ASSERT_EQ(updates.count(), 1);
    // An empty message still gives the stamp, the tag, the colon and a trailing blank.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + kStamp + QStringLiteral("  INFO   : $"))
                    .match(updates.at(0).at(2).toString())
                    .hasMatch());
    // Without an explicit view id the update goes to MainViewId.
    EXPECT_EQ(updates.at(0).at(0).value<size_t>(), MessageHandler::MainViewId);
}

TEST_F(MessageHandlerTest, LogMessageWithDateReachesOnlyTheMainView)
{
    const QString logFile = path(QStringLiteral("dated.log"));
    m_log->setLogFile(logFile);
    m_log->setShell(true);
    QTextEdit view;
    m_log->setMainTextEditLog(&view);
    QSignalSpy updates(m_log, &MessageHandler::updateTextEdits);
    QSignalSpy newLog(m_log, &MessageHandler::newLog);

    StdoutCapture console;
    m_log->logMessageWithDate(LOG_WARNING, QStringLiteral("01/02/03 04:05:06.007"), QStringLiteral("again"));
    // The second call has an empty message, and the test expects it to produce no view update at
    // all.
    m_log->logMessageWithDate(LOG_ERROR, QStringLiteral("01/02/03 04:05:06.008"), QString());
    const QByteArray consoleText = console.take();
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates.at(0).at(2).toString(), QStringLiteral("01/02/03 04:05:06.007  WARNING: again"));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("01/02/03 04:05:06.007  WARNING: again"));
    EXPECT_EQ(newLog.count(), 0);
    EXPECT_TRUE(consoleText.isEmpty());
    EXPECT_TRUE(readFile(logFile).isEmpty());
}

// The level is checked when the queued update is delivered, not when the line is logged.
TEST_F(MessageHandlerTest, ViewFiltersAtDeliveryTime)
{
    QTextEdit view;
    m_log->setMainTextEditLog(&view);

    m_log->logMessage(LOG_DEBUG, QStringLiteral("debug line"));
    // The DEBUG line was logged at INFO, but the level is raised before delivery, so the line is
    // expected in the view.
    m_log->setLogLevel(LOG_DEBUG);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view.toPlainText().endsWith(QStringLiteral("  DEBUG  : debug line")));

    view.clear();
    m_log->logMessage(LOG_INFO, QStringLiteral("info line"));
    // The INFO line was logged at INFO, but the level is raised to WARNING before delivery, so the
    // view is expected to stay empty.
    m_log->setLogLevel(LOG_WARNING);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view.toPlainText().isEmpty());
}

// The window's level box raises the level while a handler bound to the log
// has already logged, and so keeps the levels it found written then: its
// DEBUG lines reach the view from then on.
TEST_F(MessageHandlerTest, RaisingTheLevelShowsTheDebugLinesOfAHandlerThatLoggedBefore)
{
    QTextEdit view;
    m_log->setMainTextEditLog(&view);
    // Binding links the handler to the log before the handler logs anything.
    LoggerBridge bridge(nullptr);
    LogHandler handler;
    bridge.bind(handler);

    handler.logMessage(Logger::INFO, QStringLiteral("info before"));
    handler.logMessage(Logger::DEBUG, QStringLiteral("debug before"));
    // Delivering here, while the level is still INFO, filters out "debug before" for good.
    QCoreApplication::sendPostedEvents();
    // The handler must see this change, or "debug after" would be dropped just as "debug before"
    // was.
    m_log->setLogLevel(LOG_DEBUG);
    handler.logMessage(Logger::DEBUG, QStringLiteral("debug after"));
    QCoreApplication::sendPostedEvents();

    // Exactly two lines are expected: "info before" and "debug after".
    const QStringList lines = view.toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << view.toPlainText().toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  INFO   : info before")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  DEBUG  : debug after")));
}

TEST_F(MessageHandlerTest, RegisteredViewsAndClear)
{
    QTextEdit main;
    QTextEdit second;
    m_log->setMainTextEditLog(&main);
    // View ids are looked up exactly: id 2 returns its view, ids 0 and 3 return null.
    m_log->registerTextEditLogger(2, &second);
    EXPECT_EQ(m_log->getTextEditLogger(2), &second);
    EXPECT_EQ(m_log->getTextEditLogger(0), nullptr);
    EXPECT_EQ(m_log->getTextEditLogger(3), nullptr);

    m_log->logMessage(LOG_INFO, QStringLiteral("to view 2"), 2);
    // Id 5 has no view, so this line reaches no view, not even the main one, which stays empty.
    m_log->logMessage(LOG_INFO, QStringLiteral("to view 5"), 5);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(second.toPlainText().endsWith(QStringLiteral(": to view 2")));
    EXPECT_TRUE(main.toPlainText().isEmpty());

    QSignalSpy scrolled(m_log, &MessageHandler::scrolledToBottom);
    // One scroll request gives one scrolledToBottom signal.
    m_log->scrollTextEditsToBottom();
    EXPECT_EQ(scrolled.count(), 1);

    main.setPlainText(QStringLiteral("something"));
    // clear takes effect once posted events are delivered; it empties the main view as well as the
    // registered one.
    m_log->clear();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(main.toPlainText().isEmpty());
    EXPECT_TRUE(second.toPlainText().isEmpty());
    // Unregisters the stack view so the singleton keeps no pointer to it after the test.
    m_log->registerTextEditLogger(2, nullptr);
}

TEST_F(MessageHandlerTest, LogFileReplacement)
{
    const QString first = path(QStringLiteral("first.log"));
    {
        QFile existing(first);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("old content\n");
    }
    // An existing file is appended to: another program may be writing it.
    m_log->setLogFile(first);
    EXPECT_EQ(m_log->getLogFile(), first);
    m_log->logMessage(LOG_INFO, QStringLiteral("one"));
    EXPECT_TRUE(readFile(first).startsWith("old content\n"));
    EXPECT_TRUE(readFile(first).endsWith("  INFO   : one\n"));
    // Lines another writer adds meanwhile stay: each line goes to the end.
    {
        QFile other(first);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Append));
        other.write("other writer\n");
    }
    m_log->logMessage(LOG_INFO, QStringLiteral("one more"));
    EXPECT_TRUE(readFile(first).contains("  INFO   : one\nother writer\n"));
    EXPECT_TRUE(readFile(first).endsWith("  INFO   : one more\n"));

    // An empty path closes the file; later lines reach no file.
    EXPECT_TRUE(m_log->setLogFile(QString()));
    EXPECT_TRUE(m_log->getLogFile().isEmpty());
    m_log->logMessage(LOG_INFO, QStringLiteral("two"));
    EXPECT_FALSE(readFile(first).contains("two"));
}

// The bad path sits in a folder that does not exist, so opening it fails.
TEST_F(MessageHandlerTest, UnopenableLogFileIsReportedAndDisabled)
{
    const QString good = path(QStringLiteral("good.log"));
    m_log->setLogFile(good);
    const QString bad = path(QStringLiteral("missing-folder/bad.log"));
    QSignalSpy newLog(m_log, &MessageHandler::newLog);

    // setLogFile still returns true; the failure shows only as an empty log file path and a
    // WARNING.
    EXPECT_TRUE(m_log->setLogFile(bad));

    EXPECT_TRUE(m_log->getLogFile().isEmpty());
    ASSERT_EQ(newLog.count(), 1);
    EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), LOG_WARNING);
    EXPECT_EQ(newLog.at(0).at(2).toString(),
              QStringLiteral("messageHandler(): Can't open log file \"") + bad
                  + QStringLiteral("\". Disabling log-file creation!"));
    // The previous file was closed before the attempt and got nothing of it.
    EXPECT_TRUE(readFile(good).isEmpty());
    m_log->logMessage(LOG_INFO, QStringLiteral("later"));
    EXPECT_TRUE(readFile(good).isEmpty());
}

// reset is expected to empty the file, keep its path and set the level to DEBUG.
TEST_F(MessageHandlerTest, ResetTruncatesTheFileAndSetsDebug)
{
    const QString logFile = path(QStringLiteral("reset.log"));
    m_log->setLogFile(logFile);
    m_log->logMessage(LOG_INFO, QStringLiteral("before"));
    m_log->reset();
    EXPECT_EQ(m_log->getLogLevel(), LOG_DEBUG);
    EXPECT_TRUE(readFile(logFile).isEmpty());
    m_log->logMessage(LOG_INFO, QStringLiteral("after"));
    EXPECT_TRUE(readFile(logFile).endsWith("  INFO   : after\n"));
}

// The log file's folder vanished: the file cannot be opened again, which is
// reported, and the log goes on without a file.
TEST_F(MessageHandlerTest, ResetThatCannotReopenTheFileDropsIt)
{
    const QString folder = path(QStringLiteral("gone"));
    // The folder exists while the file is opened and is removed afterwards, so reset's reopen
    // fails.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString logFile = folder + QStringLiteral("/reset.log");
    m_log->setLogFile(logFile);
    ASSERT_EQ(m_log->getLogFile(), logFile);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QSignalSpy newLog(m_log, &MessageHandler::newLog);

    m_log->reset();

    EXPECT_TRUE(m_log->getLogFile().isEmpty());
    ASSERT_EQ(newLog.count(), 1);
    EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), LOG_WARNING);
    EXPECT_EQ(newLog.at(0).at(2).toString(),
              QStringLiteral("messageHandler(): Can't re-open log file \"") + logFile
                  + QStringLiteral("\". Disabling log-file creation!"));
    // Failing to reopen must not create the file again.
    EXPECT_FALSE(QFile::exists(logFile));
}

// init sets every output at once; however often it runs, a message reaches a
// view once, and a status bar's messages become no log lines.
TEST_F(MessageHandlerTest, InitSetsTheOutputsAndKeepsOneDelivery)
{
    QTextEdit view;
    QStatusBar bar;
    const QString logFile = path(QStringLiteral("init.log"));
    QSignalSpy newLog(m_log, &MessageHandler::newLog);

    // Level 9 is outside the defined range; init is expected to clamp it to TRACE with one
    // WARNING.
    m_log->init(false, QString(), &view, nullptr, static_cast<LOGLEVEL>(9));
    EXPECT_EQ(m_log->getLogLevel(), LOG_TRACE);
    ASSERT_EQ(newLog.count(), 1);
    EXPECT_EQ(newLog.at(0).at(2).toString(),
              QStringLiteral("setLogLevel(): Undefined log level - Setting to max"));

    // A second init with every output set; the getters below must show each one.
    m_log->init(true, logFile, &view, &bar, LOG_INFO);
    EXPECT_EQ(m_log->getLogLevel(), LOG_INFO);
    EXPECT_TRUE(m_log->getShell());
    EXPECT_EQ(m_log->getMainTextEditLog(), &view);
    EXPECT_EQ(m_log->getStatus(), &bar);
    EXPECT_EQ(m_log->getLogFile(), logFile);
    // Delivers and clears what the init calls queued, so only the next message is checked.
    QCoreApplication::sendPostedEvents();
    view.clear();
    newLog.clear();

    // A status-bar message is expected to produce no newLog signal and no view line.
    bar.showMessage(QStringLiteral("status text"));
    StdoutCapture console;
    m_log->logMessage(LOG_INFO, QStringLiteral("once"));
    const QByteArray consoleText = console.take();
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(newLog.count(), 1);
    EXPECT_EQ(newLog.at(0).at(2).toString(), QStringLiteral("once"));
    const QStringList viewLines = view.toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(viewLines.size(), 1);
    EXPECT_TRUE(viewLines.first().endsWith(QStringLiteral("  INFO   : once")));
    // Console and file each hold exactly the one view line plus a newline, so running init twice
    // did not double the delivery.
    EXPECT_EQ(consoleText, viewLines.first().toUtf8() + '\n');
    EXPECT_EQ(readFile(logFile), viewLines.first().toUtf8() + '\n');
    // Detaches the view and the status bar before they are destroyed.
    m_log->init(false, QString(), nullptr, nullptr, LOG_INFO);
    EXPECT_EQ(m_log->getStatus(), nullptr);
}

TEST_F(MessageHandlerTest, LevelNames)
{
    // Each name sits at the index equal to its level's value.
    const char* names[] = { "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE" };
    for (int level = 0; level < 6; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(m_log->getLogLevelStr(static_cast<LOGLEVEL>(level)), QLatin1String(names[level]));
        EXPECT_EQ(m_log->m_logLevelNames.at(level), QLatin1String(names[level]));
    }
    // Values just past either end of the range give an empty name.
    EXPECT_TRUE(m_log->getLogLevelStr(static_cast<LOGLEVEL>(6)).isEmpty());
    EXPECT_TRUE(m_log->getLogLevelStr(static_cast<LOGLEVEL>(-1)).isEmpty());
}

// Callers may pass any int as a level, negative ones included; the enum
// must hold them all for the range checks to see them.
TEST_F(MessageHandlerTest, LevelTypeHoldsEveryInt)
{
    // The enum's underlying type must be int, or a negative level could not be held.
    EXPECT_TRUE((std::is_same<std::underlying_type<LOGLEVEL>::type, int>::value));

    QSignalSpy newLog(m_log, &MessageHandler::newLog);
    // A negative level is reported with a WARNING first and then logged as TRACE, so newLog fires
    // twice.
    m_log->logMessage(static_cast<LOGLEVEL>(-1), QStringLiteral("negative level"));
    ASSERT_EQ(newLog.count(), 2);
    EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), LOG_WARNING);
    EXPECT_EQ(newLog.at(1).at(0).value<LOGLEVEL>(), LOG_TRACE);
    EXPECT_EQ(newLog.at(1).at(2).toString(), QStringLiteral("negative level"));
}

TEST_F(MessageHandlerTest, UndefinedLevelForSetLogLevel)
{
    QSignalSpy newLog(m_log, &MessageHandler::newLog);
    m_log->setLogLevel(static_cast<LOGLEVEL>(9));
    EXPECT_EQ(m_log->getLogLevel(), LOG_TRACE);
    ASSERT_EQ(newLog.count(), 1);
    EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), LOG_WARNING);
    EXPECT_EQ(newLog.at(0).at(2).toString(),
              QStringLiteral("setLogLevel(): Undefined log level - Setting to max"));
}

// A message of an undefined level is first reported, then handled as TRACE,
// without taking the non-recursive mutex twice.
TEST_F(MessageHandlerTest, UndefinedLevelForAMessageDoesNotDeadlock)
{
    // Logging runs on its own thread so a deadlock shows up as a timeout instead of hanging the
    // test run.
    const QString logFile = path(QStringLiteral("undefined.log"));
    m_log->setLogFile(logFile);
    QSignalSpy newLog(m_log, &MessageHandler::newLog);
    QSignalSpy updates(m_log, &MessageHandler::updateTextEdits);

    std::atomic<bool> done { false };
    std::thread worker([this, &done] {
        m_log->logMessage(static_cast<LOGLEVEL>(7), QStringLiteral("odd level"));
        m_log->logMessageWithDate(static_cast<LOGLEVEL>(8), QStringLiteral("01/02/03 04:05:06.007"),
                                  QStringLiteral("odd again"));
        done = true;
    });
    const bool finished = vqtest::waitUntil([&done] { return done.load(); });
    if (!finished) {
        // join would block forever on a stuck thread, so the thread is detached before the test
        // fails.
        worker.detach();
        FAIL() << "logging an undefined level blocked";
    }
    worker.join();

    const QString warning = QStringLiteral("logMessage(...): Undefined log level - Setting to max");
    // Three newLog signals: the warning, "odd level" as TRACE, then the warning for the dated
    // call. The dated line itself emits no newLog.
    ASSERT_EQ(newLog.count(), 3);
    EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), LOG_WARNING);
    EXPECT_EQ(newLog.at(0).at(2).toString(), warning);
    EXPECT_EQ(newLog.at(1).at(0).value<LOGLEVEL>(), LOG_TRACE);
    EXPECT_EQ(newLog.at(1).at(2).toString(), QStringLiteral("odd level"));
    EXPECT_EQ(newLog.at(2).at(2).toString(), warning);

    // The views get four updates: both warnings, "odd level" and the dated line. The last update
    // carries the dated line, tagged TRACE.
    ASSERT_EQ(updates.count(), 4);
    EXPECT_EQ(updates.at(3).at(1).value<LOGLEVEL>(), LOG_TRACE);
    EXPECT_EQ(updates.at(3).at(2).toString(), QStringLiteral("01/02/03 04:05:06.007  TRACE  : odd again"));
    EXPECT_TRUE(readFile(logFile).contains("  TRACE  : odd level\n"));
}

TEST_F(MessageHandlerTest, ConcurrentLinesNeverInterleaveInTheFile)
{
    const QString logFile = path(QStringLiteral("threads.log"));
    m_log->setLogFile(logFile);
    // 4 threads × 300 lines = 1200 lines. The 200-character filler makes a torn or interleaved
    // write fail the whole-line match.
    const int threadCount = 4;
    const int linesPerThread = 300;
    const QString filler(200, QLatin1Char('x'));

    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([this, t, &filler] {
            for (int i = 0; i < linesPerThread; ++i) {
                m_log->logMessage(LOG_DEBUG, QStringLiteral("thread%1 line%2 %3").arg(t).arg(i).arg(filler));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Closing the file writes everything out before it is read.
    m_log->setLogFile(QString());
    QCoreApplication::sendPostedEvents();

    const QStringList lines
        = QString::fromUtf8(readFile(logFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), threadCount * linesPerThread);
    const QRegularExpression wholeLine(QStringLiteral("^") + kStamp
                                       + QStringLiteral("  DEBUG  : thread(\\d) line(\\d+) ") + filler
                                       + QStringLiteral("$"));
    // next[t] is the line number expected next from thread t.
    std::vector<int> next(threadCount, 0);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = wholeLine.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        // Each thread's lines keep their order.
        const int thread = match.captured(1).toInt();
        // Lines from different threads may mix in any order, but each thread's numbers must rise
        // by one each time.
        EXPECT_EQ(match.captured(2).toInt(), next[thread]++);
    }
}

// Work run on a thread of its own holds its lines back; they are logged later,
// in their order, where the work's result is taken. Other threads' lines,
// and the holding thread's own once its scope ends, are logged at once.
TEST_F(MessageHandlerTest, HeldLinesAreLoggedWhereTheyAreTaken)
{
    const QString logFile = path(QStringLiteral("held.log"));
    m_log->setLogFile(logFile);
    MessageHandler::HeldLines held;
    MessageHandler::HeldLines inner;
    std::thread worker([&] {
        // While hold exists, this thread's lines go into held instead of the outputs.
        MessageHandler::HoldScope hold(held);
        m_log->logMessage(LOG_WARNING, QStringLiteral("worker one"), MessageHandler::MainViewId);
        {
            // The inner scope sends lines to inner until it ends; after that, lines go to held
            // again.
            MessageHandler::HoldScope nested(inner);
            m_log->logMessage(LOG_INFO, QStringLiteral("worker nested"), MessageHandler::MainViewId);
        }
        m_log->logMessage(LOG_TRACE, QStringLiteral("worker two"), MessageHandler::MainViewId);
    });
    worker.join();
    m_log->logMessage(LOG_INFO, QStringLiteral("main before"), MessageHandler::MainViewId);
    // The held lines are written here, between "main before" and "main after", in the order they
    // were logged.
    m_log->logHeld(held);
    m_log->logMessage(LOG_INFO, QStringLiteral("main after"), MessageHandler::MainViewId);
    // A thread without a HoldScope writes straight to the file.
    std::thread([this] {
        m_log->logMessage(LOG_INFO, QStringLiteral("free worker"), MessageHandler::MainViewId);
    }).join();
    m_log->setLogFile(QString());

    QStringList messages;
    for (const QString& line :
         QString::fromUtf8(readFile(logFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Drops the stamp and tag, which end at the first ": ".
        messages << line.mid(line.indexOf(QStringLiteral(": ")) + 2);
    }
    EXPECT_EQ(messages,
              (QStringList { "main before", "worker one", "worker two", "main after", "free worker" }));
    // Nothing logs inner, so its one line stays in it with its level.
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner.front().message, QStringLiteral("worker nested"));
    EXPECT_EQ(inner.front().level, LOG_INFO);
}

// Threads that hold their lines and threads that do not, all logging at once:
// each holding thread's lines stay held (none reaches the log, none lands in
// another thread's lines) until the main thread logs them, in their order.
TEST_F(MessageHandlerTest, HeldLinesStressOfManyThreads)
{
    // 4 threads hold and 4 do not, 400 lines each.
    const QString logFile = path(QStringLiteral("held-stress.log"));
    m_log->setLogFile(logFile);
    const int holders = 4;
    const int freeThreads = 4;
    const int linesPerThread = 400;
    std::vector<MessageHandler::HeldLines> held(holders);
    std::vector<std::thread> threads;
    for (int t = 0; t < holders + freeThreads; ++t) {
        threads.emplace_back([this, t, &held] {
            // A unique_ptr lets only the holding threads create a scope, and that scope lasts
            // until their lambda returns.
            std::unique_ptr<MessageHandler::HoldScope> hold;
            if (t < holders) {
                hold = std::make_unique<MessageHandler::HoldScope>(held[size_t(t)]);
            }
            for (int i = 0; i < linesPerThread; ++i) {
                m_log->logMessage(LOG_INFO, QStringLiteral("t%1 l%2").arg(t).arg(i),
                                  MessageHandler::MainViewId);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const int freeLines = QString::fromUtf8(readFile(logFile)).count(QLatin1Char('\n'));
    // Before logHeld, the file holds only the free threads' lines: 4 × 400 = 1600.
    EXPECT_EQ(freeLines, freeThreads * linesPerThread);
    for (int t = 0; t < holders; ++t) {
        ASSERT_EQ(held[size_t(t)].size(), size_t(linesPerThread));
        for (int i = 0; i < linesPerThread; ++i) {
            // Each held vector must hold exactly its own thread's 400 lines, in order.
            ASSERT_EQ(held[size_t(t)][size_t(i)].message, QStringLiteral("t%1 l%2").arg(t).arg(i));
        }
        m_log->logHeld(held[size_t(t)]);
    }
    m_log->setLogFile(QString());
    // After every held vector is logged, the file holds all 8 × 400 = 3200 lines.
    EXPECT_EQ(QString::fromUtf8(readFile(logFile)).count(QLatin1Char('\n')),
              (holders + freeThreads) * linesPerThread);
}

} // namespace

// The log file is replaced and truncated while other threads log: the file
// and its stream are never freed under a line being written.
TEST_F(MessageHandlerTest, LogFileReplacedWhileOtherThreadsLog)
{
    // This test lives outside the anonymous namespace but still uses the same fixture.
    const QString first = path(QStringLiteral("first.log"));
    const QString second = path(QStringLiteral("second.log"));
    std::atomic<bool> stop { false };
    std::atomic<long> logged { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([this, t, &stop, &logged] {
            while (!stop) {
                m_log->logMessage(LOG_DEBUG, QStringLiteral("worker%1").arg(t));
                // Counts lines logged so far, which letSomeLinesThrough watches.
                ++logged;
                // Leave the mutex to the thread that replaces the file now
                // and then; the mutex is not fair.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    // Waits until at least four more lines have been logged, so each file state is written to
    // while it is current.
    auto letSomeLinesThrough = [&logged] {
        const long before = logged;
        while (logged < before + 4) {
            std::this_thread::yield();
        }
    };
    // 200 rounds of opening, truncating, switching and closing the file, all while the workers
    // log.
    for (int round = 0; round < 200; ++round) {
        m_log->setLogFile(first);
        letSomeLinesThrough();
        m_log->reset();
        letSomeLinesThrough();
        m_log->setLogFile(second);
        letSomeLinesThrough();
        m_log->setLogFile(QString());
        // Delivers only the events posted to the log object itself.
        QCoreApplication::sendPostedEvents(m_log);
    }
    // second is opened in append mode, so it gathers the lines of every round plus these.
    m_log->setLogFile(second);
    letSomeLinesThrough();
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    m_log->setLogFile(QString());
    QCoreApplication::sendPostedEvents(m_log);

    const QStringList lines
        = QString::fromUtf8(readFile(second)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Every line in second must be whole; a line cut off by a file swap would fail the match.
    ASSERT_FALSE(lines.isEmpty());
    const QRegularExpression wholeLine(QStringLiteral("^") + kStamp
                                       + QStringLiteral("  DEBUG  : worker\\d$"));
    for (const QString& line : lines) {
        EXPECT_TRUE(wholeLine.match(line).hasMatch()) << line.toStdString();
    }
}

// Whichever thread asks for the message log first, it lives on the
// application's thread, so queued view updates reach the main thread.
TEST(MessageHandlerCreationTest, CreatedFromAWorkerItLivesOnTheApplicationsThread)
{
    MessageHandler* log = nullptr;
    // The instance is created on a worker thread.
    std::thread worker([&log] { log = MessageHandler::instance(); });
    worker.join();
    ASSERT_NE(log, nullptr);
    // The test expects the instance to belong to the application's thread, not to the thread that
    // created it.
    EXPECT_EQ(log->thread(), QCoreApplication::instance()->thread());

    QTextEdit view;
    log->setMainTextEditLog(&view);
    // A line logged from yet another thread must still reach the view; waitUntil waits until it
    // shows up.
    std::thread logger([log] { log->logMessage(LOG_ERROR, QStringLiteral("from a worker")); });
    logger.join();
    EXPECT_TRUE(
        vqtest::waitUntil([&view] { return view.toPlainText().contains(QStringLiteral("from a worker")); }));
    log->setMainTextEditLog(nullptr);
}

// Releasing the message log closes its file; the next use creates a new one,
// and releasing twice is harmless.
TEST(MessageHandlerCreationTest, ReleasedInstanceIsReplacedOnNextUse)
{
    // A folder of its own, since this test does not use the fixture.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("released.log"));

    MessageHandler* first = MessageHandler::instance();
    ASSERT_TRUE(first->setLogFile(file));
    first->logMessage(LOG_ERROR, QStringLiteral("before release"));
    bool destroyed = false;
    // The destroyed signal shows whether releaseInstance deleted the object.
    QObject::connect(first, &QObject::destroyed, [&destroyed] { destroyed = true; });

    MessageHandler::releaseInstance();
    EXPECT_TRUE(destroyed);
    // A second release with no instance must do nothing.
    MessageHandler::releaseInstance();

    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The line was written before the file was closed on release.
    EXPECT_TRUE(written.readAll().contains("before release"));

    MessageHandler* second = MessageHandler::instance();
    ASSERT_NE(second, nullptr);
    // The new instance starts with defaults: no file and level INFO.
    EXPECT_EQ(second->getLogFile(), QString());
    EXPECT_EQ(second->getLogLevel(), LOG_INFO);
}

namespace {

// Returns the VmRSS value in kilobytes, or -1 when no such line is read. For "VmRSS:    5120 kB",
// mid(6) drops the 6-character key, then trim and split leave 5120.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// The texts of the WARNING lines the log emits while it lives.
class WarningRecorder
{
public:
    // Records the text of each WARNING that newLog carries.
    explicit WarningRecorder(MessageHandler* log)
    {
        m_connection = QObject::connect(log, &MessageHandler::newLog,
                                        [this](LOGLEVEL level, const QString&, const QString& text) {
                                            if (level == LOG_WARNING) {
                                                m_warnings << text;
                                            }
                                        });
    }
    // Disconnecting keeps the lambda, which captures this, from running after the recorder is
    // gone.
    ~WarningRecorder() { QObject::disconnect(m_connection); }
    const QStringList& warnings() const { return m_warnings; }

private:
    QMetaObject::Connection m_connection;
    QStringList m_warnings;
};

// %1 is the file path and %2 the system's error text.
const QString kCannotWrite
    = QStringLiteral("Cannot write log file \"%1\": %2; its lines are lost until it can be "
                     "written again");

} // namespace

// A log file on a device that takes nothing: one WARNING naming the file and
// the reason, the lines dropped without holding them in memory.
TEST_F(MessageHandlerTest, FullDeviceGivesOneWarningAndNoGrowth)
{
    // /dev/full fails every write with "No space left on device".
    if (!QFile::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "no /dev/full";
    }
    m_log->setLogFile(QStringLiteral("/dev/full"));
    ASSERT_EQ(m_log->getLogFile(), QStringLiteral("/dev/full"));
    WarningRecorder recorder(m_log);
    const QString text(1000, QLatin1Char('x'));
    // One line is logged before the baseline, so the first failure and its warning happen before
    // memory is measured.
    m_log->logMessage(LOG_INFO, text);
    const long before = residentKilobytes();
    // 20000 lines × 1000 characters is about 20 MB of text; TRACE is below INFO, so no view shows
    // these lines.
    for (int i = 0; i < 20000; ++i) {
        m_log->logMessage(LOG_TRACE, text);
        // The views' updates are delivered as the event loop would.
        if (i % 100 == 0) {
            QCoreApplication::sendPostedEvents();
        }
    }
    QCoreApplication::sendPostedEvents();
    const long after = residentKilobytes();

    const QStringList warnings = recorder.warnings();
    // Only one warning is expected for all 20001 failed writes.
    EXPECT_EQ(warnings,
              QStringList {
                  kCannotWrite.arg(QStringLiteral("/dev/full"), QStringLiteral("No space left on device")) });
    // 20 MB of lines went by; far less may stay.
    EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";
}

// A file that cannot grow (the process's file-size limit stands in for a
// full disk) and then can again: the lines in between are counted in one
// WARNING, written to the file before the next line.
TEST_F(MessageHandlerTest, WritingResumesWithTheCountOfLostLines)
{
    const QString logFile = path(QStringLiteral("resume.log"));
    m_log->setLogFile(logFile);
    m_log->logMessage(LOG_INFO, QStringLiteral("before"));
    // The file's size after "before" becomes the size limit below.
    const qint64 size = QFileInfo(logFile).size();
    ASSERT_GT(size, 0);

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past the limit a write fails with EFBIG instead of raising the signal.
    void (*const savedHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // With the limit equal to the current size, any further byte fails.
    limited.rlim_cur = rlim_t(size);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    WarningRecorder recorder(m_log);
    // Three lines are lost, and the test expects one warning for all of them.
    for (int i = 0; i < 3; ++i) {
        m_log->logMessage(LOG_INFO, QStringLiteral("lost %1").arg(i));
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedHandler);
    m_log->logMessage(LOG_INFO, QStringLiteral("after"));

    const QStringList warnings = recorder.warnings();
    const QString resumed = QStringLiteral("Log file \"%1\" written again: 3 line(s) lost").arg(logFile);
    EXPECT_EQ(warnings,
              (QStringList { kCannotWrite.arg(logFile, QStringLiteral("File too large")), resumed }));
    const QStringList lines = QString::fromUtf8(readFile(logFile)).split(QLatin1Char('\n'));
    // Four parts: before, the resumed warning, after, and the empty string after the final
    // newline.
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  INFO   : before")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  WARNING: ") + resumed));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("  INFO   : after")));
    EXPECT_EQ(lines[3], QString());
}
