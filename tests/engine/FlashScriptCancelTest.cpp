// A cancel of the run stops a script that never returns: the runner's
// cancel(), called from another thread, aborts the evaluation on the
// evaluating thread with an Error "Script evaluation cancelled"; scripts
// started after the cancel are not evaluated; a cancel that races with short
// scripts never reaches an evaluation that is gone.

#include "EngineTestDoubles.h"

#include <FlashRunner.h>

#include <TestUtils.h>

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using namespace enginetest;

namespace {

const char kCancelled[] = "Error: Script evaluation cancelled";
const QString kOverflowLoop = QStringLiteral("function f() { f(); }\nfor(;;) { try { f(); } catch (e) {} }");

// What one evaluation gave, read on the evaluating thread.
struct Outcome
{
    bool ok = true;
    QString result;
    bool isError = false;
    bool done = false;
};

void evaluate(FlashRunner& runner, const QString& script, Outcome& outcome)
{
    QScriptValue result;
    int line = -1;
    outcome.ok = runner.executeScript(script, result, line, {});
    outcome.result = result.toString();
    outcome.isError = result.isError();
}

// A worker thread of either kind: a QThread, as the pool's, or a thread
// Qt did not start.
class Worker
{
public:
    Worker(bool qtThread, std::function<void()> work)
    {
        if (qtThread) {
            m_qThread.reset(QThread::create(std::move(work)));
            m_qThread->start();
        } else {
            m_stdThread.reset(new std::thread([this, work]() {
                work();
                m_finished = true;
            }));
        }
    }
    ~Worker()
    {
        if (m_stdThread) {
            m_stdThread->join();
        }
    }
    // Whether the work ended within the time.
    bool wait(int ms)
    {
        if (m_qThread) {
            return m_qThread->wait(static_cast<unsigned long>(ms));
        }
        QElapsedTimer timer;
        timer.start();
        while (!m_finished && timer.elapsed() < ms) {
            QThread::msleep(1);
        }
        return m_finished;
    }

private:
    std::unique_ptr<QThread> m_qThread;
    std::unique_ptr<std::thread> m_stdThread;
    std::atomic<bool> m_finished { false };
};

} // namespace

TEST(FlashScriptCancelTest, CancelStopsARunningScriptOnItsThread)
{
    struct Case
    {
        const char* name;
        QString loop;
        bool qtThread;
    };
    const std::vector<Case> cases = {
        { "endless loop", "while(true){}", true },
        { "endless loop on a thread Qt did not start", "while(true){}", false },
        { "the abort cannot be caught", "for(;;) { try { while(true){} } catch (x) {} }", true },
        // Each overflow takes milliseconds, so the loop turns too rarely to
        // reach the engine's event processing soon after the cancel.
        { "caught stack overflows", kOverflowLoop, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingScanner scanner;
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Flashing);
        LogHandler parent;
        LogRecorder log(parent);
        const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, device, nullptr, {}));

        Outcome outcome;
        Outcome after;
        Worker worker(c.qtThread, [&]() {
            evaluate(*runner, QStringLiteral("$.log($.Info, 'spinning');\n") + c.loop, outcome);
            // Started after the cancel: not evaluated at all.
            evaluate(*runner, QStringLiteral("$.log($.Info, 'evaluated'); true"), after);
        });
        ASSERT_TRUE(vqtest::waitUntil([&]() { return log.count(Logger::INFO, "spinning") == 1; }));

        runner->cancel();
        ASSERT_TRUE(worker.wait(vqtest::kHangGuardMs)) << "the script runs on after the cancel";

        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.isError);
        EXPECT_EQ(outcome.result, QString::fromLatin1(kCancelled));
        EXPECT_FALSE(after.ok);
        EXPECT_TRUE(after.isError);
        EXPECT_EQ(after.result, QString::fromLatin1(kCancelled));
        EXPECT_EQ(log.count(Logger::INFO, "evaluated"), 0);
    }
}

TEST(FlashScriptCancelTest, EnginesEvaluateNormallyAfterACancel)
{
    // A cancelled run's engine has been aborted mid-script on this thread;
    // the next run on the same device and thread evaluates normally, also
    // scripts long enough to process events on the way and scripts that
    // catch a stack overflow.
    struct Case
    {
        const char* name;
        QString loop;
    };
    const std::vector<Case> cases = {
        { "endless loop", "while(true){}" },
        { "caught stack overflows", kOverflowLoop },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingScanner scanner;
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Flashing);
        LogHandler parent;
        LogRecorder log(parent);
        const FlashRunnerPtr first(new FlashRunner(nullptr, &parent, device, nullptr, {}));
        std::atomic<bool> firstEnded { false };
        Outcome cancelled;
        Outcome plain;
        Outcome slow;
        Outcome overflow;

        std::unique_ptr<QThread> worker(QThread::create([&]() {
            evaluate(*first, QStringLiteral("$.log($.Info, 'spinning');\n") + c.loop, cancelled);
            firstEnded = true;
            const FlashRunnerPtr next(new FlashRunner(nullptr, &parent, device, nullptr, {}));
            evaluate(*next, QStringLiteral("1 + 2"), plain);
            evaluate(*next,
                     QStringLiteral(
                         "var end = Date.now() + 60; var n = 0; while (Date.now() < end) { ++n; } n > 0"),
                     slow);
            evaluate(*next,
                     QStringLiteral("function f() { f(); }\nvar caught = false;\n"
                                    "try { f(); } catch (e) { caught = e instanceof RangeError; }\ncaught"),
                     overflow);
        }));
        worker->start();
        ASSERT_TRUE(vqtest::waitUntil([&]() { return log.count(Logger::INFO, "spinning") == 1; }));
        first->cancel();
        ASSERT_TRUE(vqtest::waitUntil([&]() { return firstEnded.load(); }))
            << "the script still runs after a second";
        ASSERT_TRUE(worker->wait(vqtest::kHangGuardMs));

        EXPECT_FALSE(cancelled.ok);
        EXPECT_EQ(cancelled.result, QString::fromLatin1(kCancelled));
        EXPECT_TRUE(plain.ok);
        EXPECT_EQ(plain.result, QStringLiteral("3"));
        EXPECT_TRUE(slow.ok);
        EXPECT_EQ(slow.result, QStringLiteral("true"));
        EXPECT_TRUE(overflow.ok);
        EXPECT_EQ(overflow.result, QStringLiteral("true"));
    }
}

TEST(FlashScriptCancelTest, CancelRacingShortScriptsEndsTheLoop)
{
    // The worker runs short scripts back to back while the cancel comes at a
    // random moment: it lands in an evaluation, between two, or before the
    // first, and the loop always ends with the cancel's error.
    std::mt19937 random(std::random_device {}());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CountingScanner scanner;
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Flashing);
        const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
        Outcome last;
        int evaluations = 0;
        std::unique_ptr<QThread> worker(QThread::create([&]() {
            do {
                ++evaluations;
                evaluate(*runner, QStringLiteral("var s = 0; for (var i = 0; i < 20000; ++i) { s += i; } s"),
                         last);
            } while (last.ok && evaluations < 100000);
        }));
        worker->start();
        QThread::usleep(std::uniform_int_distribution<unsigned>(0, 30000)(random));
        runner->cancel();
        ASSERT_TRUE(worker->wait(vqtest::kHangGuardMs));
        EXPECT_FALSE(last.ok);
        EXPECT_EQ(last.result, QString::fromLatin1(kCancelled));
    }
}
