// The stand-in download library through its public interface: what a
// control file makes its downloads do, and its behaviour without one.

#include "TestUtils.h"
#include "TrelkDldrLib.h"
#include "TrelkDldrTestSupport.h"
#include "trelkdldrapi.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace trelktest;

namespace {

// The text the library gives, in both the status line and the last error, when no control file is
// named; the tests compare against it whole.
const char kUnavailable[] = "firmware download is not available in this build";

// What the status callback received.
struct StatusLog
{
    // Guards both vectors, because with status_thread=1 the callback writes them from a helper
    // thread while the test may be reading them.
    std::mutex mutex;
    std::vector<std::string> messages;
    // Runs parallel to messages, one id per message, so a test can check which thread delivered
    // each one.
    std::vector<std::thread::id> threads;
};

// Passed to setStatusCallback with a StatusLog as clientData; the cast is unchecked, so the data
// pointer must be a live StatusLog.
void recordStatus(const char* message, void* clientData)
{
    auto* log = static_cast<StatusLog*>(clientData);
    std::lock_guard<std::mutex> lock(log->mutex);
    // Copies the text, so the log does not depend on the library's buffer outliving the call.
    log->messages.emplace_back(message);
    log->threads.push_back(std::this_thread::get_id());
}

// One download of fixed files to the device SER1.
bool download(trelkdldrapi& trelk)
{
    // The empty last argument shows up as the trailing empty field after SER1 in the journal's
    // downloadMultiTarget line.
    return trelk.downloadMultiTarget("dnx", "ifwi", "osdnx", "os", "gp", "SER1", "");
}

class TrelkDldrStandIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Clears both variables so that a value from the outer environment, or one left by an
        // earlier test, cannot reach the library.
        qunsetenv("VQ_SIM_DIR");
        qunsetenv("TRELKDLDR_CONTROL");
    }

    // Cleared again even when the test failed midway, so later tests in the process start with no
    // control file named.
    void TearDown() override { qunsetenv("TRELKDLDR_CONTROL"); }

    // Writes the control file (with a journal) and names it in the environment.
    void control(const QByteArray& lines)
    {
        QFile file(controlPath());
        // Truncate makes each call replace the whole file, so a test that calls control twice is
        // read with only its second set of lines.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The journal line is always appended. The expected size is the caller's lines, plus the
        // encoded path, plus 9 bytes: 8 for "journal=" and 1 for the newline.
        ASSERT_EQ(file.write(lines + "journal=" + QFile::encodeName(journalPath()) + "\n"),
                  lines.size() + QFile::encodeName(journalPath()).size() + 9);
        file.close();
        // Named only after the file is complete and closed, because the library reads it when an
        // object is allocated.
        qputenv("TRELKDLDR_CONTROL", QFile::encodeName(controlPath()));
    }

    QString controlPath() const { return dir.filePath(QStringLiteral("control")); }
    QString journalPath() const { return dir.filePath(QStringLiteral("journal")); }

    // Returns the journal as lines without their newlines; a journal that was never written gives
    // an empty list.
    QList<QByteArray> journal() const
    {
        QFile file(journalPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QList<QByteArray> lines = file.readAll().split('\n');
        // split leaves an empty element after the final newline: "alloc\ndealloc\n" gives three
        // parts, and this drops the third.
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(TrelkDldrStandIn, WithoutControlEveryDownloadFailsAtOnce)
{
    Downloader trelk(trelkdldrapi_alloc());
    ASSERT_TRUE(trelk);
    StatusLog log;
    trelk->setStatusCallback(recordStatus, &log);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Cleared each round, so round 1 is checked only against its own message and not the one
        // left from round 0.
        log.messages.clear();
        // Round 0 uses the multi-target call and round 1 the solo call, so both entry points are
        // shown to fail the same way.
        EXPECT_FALSE(i == 0 ? download(*trelk) : trelk->downloadSolo("dnx", "ifwi", "osdnx", "os", "gp", ""));
        EXPECT_EQ(log.messages,
                  std::vector<std::string> { std::string("TRELK-STATUS--Error Code: 1 - ") + kUnavailable });
        const LastError error = lastError(*trelk);
        EXPECT_EQ(error.code, 1u);
        EXPECT_EQ(error.text, kUnavailable);
    }
    EXPECT_EQ(trelk->getLibraryVersion(), std::string(TrelkDldrLib::getVersion()) + " (stand-in)");
}

// Results come in call order, the last repeating; codes are decimal or
// hexadecimal, texts keep their blanks; a failure's last error stays until
// the next failure.
TEST_F(TrelkDldrStandIn, ResultsPerDownloadTheLastRepeating)
{
    struct Expected
    {
        bool success;
        uint32_t code;
        std::string text;
    };
    // The third download succeeds but still reads the second's error. The last two both come from
    // the final result line, because that line repeats once the lines run out.
    const std::vector<Expected> downloads = {
        { false, 7, "first" },
        { false, 0x80000001u, "  second  " },
        { true, 0x80000001u, "  second  " },
        { false, 4294967295u, "largest" },
        { false, 255, "last" },
        { false, 255, "last" },
    };
    // A control file written with CRLF line ends reads the same.
    for (const QByteArray& end : { QByteArray("\n"), QByteArray("\r\n") }) {
        SCOPED_TRACE(end.size() == 2 ? "CRLF" : "LF");
        // "0XfF" shows that the hex prefix and digits are read in either case, giving 255;
        // 4294967295 is the largest code that fits in 32 bits.
        control("result=fail:7:first" + end + "result=fail:0x80000001:  second  " + end + "result=ok" + end
                + "result=fail:4294967295:largest" + end + "result=fail:0XfF:last" + end);
        // A fresh object for each line ending, because the control file is read at allocation.
        Downloader trelk(trelkdldrapi_alloc());
        ASSERT_TRUE(trelk);
        for (std::size_t i = 0; i < downloads.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(download(*trelk), downloads[i].success);
            const LastError error = lastError(*trelk);
            EXPECT_EQ(error.code, downloads[i].code);
            EXPECT_EQ(error.text, downloads[i].text);
        }
    }
}

TEST_F(TrelkDldrStandIn, ThrowRaisesAStandardExceptionAndKeepsTheLastError)
{
    control("result=fail:3:before\nresult=throw: gone away \n");
    Downloader trelk(trelkdldrapi_alloc());
    ASSERT_TRUE(trelk);
    EXPECT_FALSE(download(*trelk));
    try {
        // The second result line makes this call throw instead of returning false.
        trelk->downloadSolo("a", "b", "c", "d", "e", "f");
        FAIL() << "no exception";
    } catch (const std::runtime_error& exception) {
        EXPECT_STREQ(exception.what(), " gone away ");
    }
    // The throwing call leaves the record alone, so the first download's code 3 and text "before"
    // are still there.
    const LastError error = lastError(*trelk);
    EXPECT_EQ(error.code, 3u);
    EXPECT_EQ(error.text, "before");
}

// The status messages come in order during each download: on the caller's
// thread, or with status_thread=1 from a helper thread that is done before
// the download returns.
TEST_F(TrelkDldrStandIn, StatusMessagesDuringEachDownload)
{
    const std::vector<std::string> messages = { "TRELK-PROGRESS--42", "TRELK-STATUS--PASS", " spaced " };
    for (const bool helperThread : { false, true }) {
        SCOPED_TRACE(helperThread);
        control(
            QByteArray("status=TRELK-PROGRESS--42\nstatus=TRELK-STATUS--PASS\nstatus= spaced \nresult=ok\n")
            + (helperThread ? "status_thread=1\n" : ""));
        Downloader trelk(trelkdldrapi_alloc());
        ASSERT_TRUE(trelk);
        StatusLog log;
        trelk->setStatusCallback(recordStatus, &log);
        // Two rounds show that the messages are sent again on every download, not only on the
        // first.
        for (int round = 1; round <= 2; ++round) {
            EXPECT_TRUE(download(*trelk));
            // Locked even though the download has returned, because in the helper-thread case the
            // vectors were written on another thread.
            std::lock_guard<std::mutex> lock(log.mutex);
            // After round r the log holds r copies of the three messages, e.g. 6 after round 2;
            // ASSERT stops before the loop could index past the end.
            ASSERT_EQ(log.messages.size(), messages.size() * round);
            for (std::size_t i = 0; i < log.messages.size(); ++i) {
                // i % 3 maps the second round's entries 3 to 5 back onto expected messages 0 to 2.
                EXPECT_EQ(log.messages[i], messages[i % messages.size()]);
                EXPECT_EQ(log.threads[i] != std::this_thread::get_id(), helperThread);
            }
        }
    }
}

// The callback is a C callback: what it throws on the library's own thread
// is carried nowhere, and ends the program as it would with any C library.
TEST_F(TrelkDldrStandIn, AThrowFromTheCallbackOnTheLibrarysOwnThreadEndsTheProgram)
{
    // The threadsafe style runs the death statement in a re-executed copy of the test binary
    // instead of a fork, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    control("status=one\nstatus_thread=1\nresult=ok\n");
    Downloader trelk(trelkdldrapi_alloc());
    ASSERT_TRUE(trelk);
    // A capture-less lambda converts to the plain function pointer the setter takes; the data
    // pointer is null because the lambda never reads it.
    trelk->setStatusCallback([](const char*, void*) { throw std::logic_error("callback failed"); }, nullptr);
    // The empty pattern accepts any output, so only the abnormal end of the program is checked.
    EXPECT_DEATH(download(*trelk), "");
}

// A release that throws has released the object first: its journal line is
// written, and the exception reaches the caller of the release.
TEST_F(TrelkDldrStandIn, ReleaseThatThrowsReleasesTheObjectFirst)
{
    control("dealloc=throw: release failed \n");
    // A raw pointer rather than Downloader, so the test calls dealloc itself and can catch what it
    // throws.
    trelkdldrapi* trelk = trelkdldrapi_alloc();
    ASSERT_NE(trelk, nullptr);
    try {
        trelkdldrapi_dealloc(trelk);
        FAIL() << "no exception";
    } catch (const std::runtime_error& exception) {
        EXPECT_STREQ(exception.what(), " release failed ");
    }
    // The dealloc line is there even though the call threw.
    EXPECT_EQ(journal(), (QList<QByteArray> { "alloc", "dealloc" }));
}

TEST_F(TrelkDldrStandIn, DelayLengthensEachDownload)
{
    control("delay_ms=60\nresult=ok\n");
    Downloader trelk(trelkdldrapi_alloc());
    ASSERT_TRUE(trelk);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(download(*trelk));
    // Only a lower bound is checked, since scheduling can make the download take longer but never
    // shorter.
    EXPECT_GE(timer.elapsed(), 60);
}

TEST_F(TrelkDldrStandIn, AllocNullAndVersion)
{
    control("alloc=null\n");
    // The null result is never wrapped in Downloader, so nothing is released.
    EXPECT_EQ(trelkdldrapi_alloc(), nullptr);
    EXPECT_EQ(journal(), QList<QByteArray> { "alloc\tnull" });

    // The control file is read again at each allocation.
    control("version= 9.8.7 custom \n");
    Downloader trelk(trelkdldrapi_alloc());
    ASSERT_TRUE(trelk);
    EXPECT_EQ(trelk->getLibraryVersion(), " 9.8.7 custom ");

    // The C entry point must return the same text as the class's static function.
    EXPECT_STREQ(TrelkDldrLib_getVersion(), TrelkDldrLib::getVersion());
    EXPECT_TRUE(vqtest::isBuildDateText(TrelkDldrLib_getBuildDate()));
}

TEST_F(TrelkDldrStandIn, JournalHasOneLinePerCall)
{
    control("result=fail:5:no device\nresult=ok\n");
    {
        Downloader trelk(trelkdldrapi_alloc());
        ASSERT_TRUE(trelk);
        StatusLog log;
        trelk->setStatusCallback(recordStatus, &log);
        trelk->setDetectionAttempts(40);
        trelk->setIntegerOption(1);
        trelk->setIntegerOption2(-1);
        trelk->setWipeIfwi(true);
        trelk->setMiscDnx(false, "");
        // A tab, a backslash, a newline, a non-ASCII letter and an empty text. The journal below
        // escapes the first three (a tab becomes backslash-t), while é and the empty field pass as
        // they are.
        EXPECT_FALSE(trelk->downloadSolo("a\tb", "back\\slash", "line\nend", "é", "", "fuse"));
        // Called only for its journal line; the result is ignored.
        lastError(*trelk);
        EXPECT_TRUE(download(*trelk));
        trelk->getLibraryVersion();
    }
    const QByteArray version = QByteArray(TrelkDldrLib::getVersion()) + " (stand-in)";
    // setStatusCallback is recorded as "function" and "data", not as the pointer values, so the
    // line is the same on every run.
    EXPECT_EQ(journal(),
              (QList<QByteArray> {
                  "alloc",
                  "setStatusCallback\tfunction\tdata",
                  "setDetectionAttempts\t40",
                  "setIntegerOption\t1",
                  "setIntegerOption2\t-1",
                  "setWipeIfwi\ttrue",
                  "setMiscDnx\tfalse\t",
                  "downloadSolo\ta\\tb\tback\\\\slash\tline\\nend\té\t\tfuse",
                  "getLastError\t5\tno device",
                  "downloadMultiTarget\tdnx\tifwi\tosdnx\tos\tgp\tSER1\t",
                  "getLibraryVersion\t" + version,
                  "dealloc",
              }));
}

// A control file that cannot be followed fails every download with code 1
// and says why, instead of downloading as if nothing was scripted.
TEST_F(TrelkDldrStandIn, BadControlFileFailsWithTheReason)
{
    struct BadControl
    {
        const char* name;
        QByteArray lines;
        std::string reason;
    };
    const std::vector<BadControl> cases = {
        { "code not a number", "result=ok\nresult=fail:x1:text\n", ": line 2: result 'fail' needs" },
        { "code beyond 32 bits", "result=fail:0x100000000:text\n", ": line 1: result 'fail' needs" },
        { "code one past 32 bits", "result=fail:4294967296:text\n", ": line 1: result 'fail' needs" },
        { "delay one past the longest", "delay_ms=600001\n", ": line 1: delay_ms is a number" },
        { "the first of two bad lines", "result=ok\nresult=maybe\nresults=ok\n", ": line 2: result is ok" },
        { "negative code", "result=fail:-1:text\n", ": line 1: result 'fail' needs" },
        { "unknown result", "result=maybe\n", ": line 1: result is ok" },
        { "unknown key", "\nresults=ok\n", ": line 2: unknown key 'results'" },
        { "no key=value", "result ok\n", ": line 1: no key=value" },
        { "status_thread neither 0 nor 1", "status_thread=yes\n", ": line 1: status_thread is 0 or 1" },
        { "delay not a number", "delay_ms=10s\n", ": line 1: delay_ms is a number" },
        { "hold without its file", "result=ok\nhold=\n", ": line 2: hold needs a path" },
        { "dealloc other than a throw", "dealloc=null\n", ": line 1: dealloc takes only throw:<text>" },
    };
    for (const BadControl& bad : cases) {
        SCOPED_TRACE(bad.name);
        control(bad.lines);
        // Allocation still succeeds with a bad control file; the error only appears when a
        // download is tried.
        Downloader trelk(trelkdldrapi_alloc());
        ASSERT_TRUE(trelk);
        StatusLog log;
        trelk->setStatusCallback(recordStatus, &log);
        EXPECT_FALSE(download(*trelk));
        ASSERT_EQ(log.messages.size(), 1u);
        const std::string prefix = "TRELK-STATUS--Error Code: 1 - ";
        const std::string& status = log.messages[0];
        // rfind starting at 0 can only match at position 0, so this is a starts-with test. It
        // returns npos when the status does not begin with the prefix, which names the variable
        // and the file's path.
        ASSERT_EQ(status.rfind(prefix + "TRELKDLDR_CONTROL file " + controlPath().toStdString() + ": ", 0),
                  0u)
            << status;
        EXPECT_NE(status.find(bad.reason), std::string::npos) << status;
        // The record holds the same text, cut to its 128 bytes.
        const LastError error = lastError(*trelk);
        EXPECT_EQ(error.code, 1u);
        // Drops the "Error Code: 1 - " prefix and keeps at most 127 bytes, leaving room for the
        // terminating zero; a shorter text is taken whole.
        EXPECT_EQ(error.text, status.substr(prefix.size(), 127));
    }

    // Set directly, not through control, which would create the file; the named path is never
    // written.
    qputenv("TRELKDLDR_CONTROL", QFile::encodeName(dir.filePath(QStringLiteral("missing"))));
    Downloader trelk(trelkdldrapi_alloc());
    ASSERT_TRUE(trelk);
    EXPECT_FALSE(download(*trelk));
    const LastError error = lastError(*trelk);
    EXPECT_EQ(error.code, 1u);
    EXPECT_NE(error.text.find(" cannot be read: "), std::string::npos) << error.text;
}

// Objects on several threads at once, each with its status helper thread and
// all writing one journal: every callback is done when its download returns,
// and no journal line is torn.
TEST_F(TrelkDldrStandIn, ObjectsOnManyThreadsAtOnce)
{
    // Every object re-reads this file, so each one fails its first download with code 9 and passes
    // its second, with three helper-thread messages each time.
    control("status=TRELK-PROGRESS--1\nstatus=TRELK-PROGRESS--2\nstatus=TRELK-PROGRESS--3\nstatus_thread=1\n"
            "result=fail:9:busy\nresult=ok\n");
    const int threads = 8;
    const int rounds = 20;
    // Workers count problems here, and the main thread checks the total after joining them.
    std::atomic<int> faults { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&faults]() {
            for (int round = 0; round < rounds; ++round) {
                Downloader trelk(trelkdldrapi_alloc());
                if (!trelk) {
                    ++faults;
                    return;
                }
                StatusLog log;
                trelk->setStatusCallback(recordStatus, &log);
                const bool first = download(*trelk);
                // Read without the lock, relying on every callback having finished once download
                // returns; a late callback would show up as a count other than 3 or 6.
                const std::size_t afterFirst = log.messages.size();
                const bool second = download(*trelk);
                if (first || !second || afterFirst != 3 || log.messages.size() != 6) {
                    ++faults;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(faults.load(), 0);
    const QList<QByteArray> lines = journal();
    // Five lines per object (alloc, setStatusCallback, two downloads, dealloc): 8 × 20 × 5 = 800.
    EXPECT_EQ(lines.size(), threads * rounds * 5);
    // There is no getLastError line, since the workers never call it; a torn or interleaved line
    // would match none of these.
    const QList<QByteArray> allowed = { "alloc", "setStatusCallback\tfunction\tdata",
                                        "downloadMultiTarget\tdnx\tifwi\tosdnx\tos\tgp\tSER1\t", "dealloc" };
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(allowed.contains(line)) << line.constData();
    }
}
