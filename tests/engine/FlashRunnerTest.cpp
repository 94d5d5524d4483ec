// The runner: its lookups, progress and log, and above all its blocking
// operations, which one cancel() from another thread ends at once, whenever
// it comes.

#include "EngineTestDoubles.h"
#include "TestUtils.h"

#include <FlashConfiguration.h>
#include <FlashParameter.h>
#include <FlashParameterValueString.h>
#include <FlashRunner.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <ToolProcess.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

using namespace enginetest;

namespace {

// The largest unsigned 64-bit value, passed as a time-out so that only a cancel, or the event
// itself, can end the operation.
const unsigned long long kForever = 0xFFFFFFFFFFFFFFFFull;

// One blocking operation of the runner, run on a worker thread.
struct Operation
{
    // Shown through SCOPED_TRACE, so a failure names the operation it came from.
    const char* name;
    // Takes the runner and a time-out in milliseconds and returns the runner's result code, which
    // the tests compare with FlashRunner::Cancelled, Done or TimedOut.
    std::function<int(FlashRunner&, unsigned long long timeoutMs)> run;
};

// The child that runExternalProgram runs in these tests, and whether the
// last one run is gone.
std::atomic<qint64> g_lastChildPid { 0 };

// kill with signal 0 sends nothing and only checks that the process exists, so a nonzero return
// means it is gone; a pid of 0 or less, as when no child was recorded, counts as gone and is never
// passed to kill, where 0 or a negative value would address a process group.
bool childGone(qint64 pid)
{
    return pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0;
}

// The order is relied on: AnotherDeviceOnThePortStopsTheAttachedRunnerOnce takes index 2 as
// waitForDevice. Each lambda builds its own condition or process, so one call leaves nothing
// behind for the next.
std::vector<Operation> blockingOperations()
{
    return {
        { "waitForCondition",
          [](FlashRunner& runner, unsigned long long timeout) {
              // Nothing ever wakes this condition, so the wait ends only by its time-out or by the
              // runner's cancel.
              QWaitCondition condition;
              return runner.waitForCondition(condition, timeout);
          } },
        { "sleep", [](FlashRunner& runner, unsigned long long timeout) { return runner.sleep(timeout); } },
        // The device is flashing in the main OS and never reaches pos.
        { "waitForDevice",
          [](FlashRunner& runner, unsigned long long timeout) {
              // No test in this group applies a Pos entry to the device, which stays in Mos.
              return runner.waitForDevice(Pos, timeout);
          } },
        { "runExternalProgram",
          [](FlashRunner& runner, unsigned long long timeout) {
              // A local process per call, so each run starts from a fresh, unstarted process.
              ToolProcess process;
              const int result = runner.runExternalProgram(
                  process, QStandardPaths::findExecutable(QStringLiteral("sleep")), { QStringLiteral("30") },
                  timeout);
              // Recorded after the call returns, so childGone can check once the worker is joined
              // that the child did not outlive the operation.
              g_lastChildPid = process.processId();
              if (process.state() != QProcess::NotRunning) {
                  // Only a failed test gets here; leave nothing behind.
                  process.kill();
                  // Bounded at 5000 ms so that cleanup cannot itself hang the test.
                  process.waitForFinished(5000);
              }
              return result;
          } },
    };
}

// Runs one operation on a thread of its own.
class Worker
{
public:
    // The thread starts in the member initializer; it is safe to use m_result and m_finished there
    // only because m_thread is declared after them and so is initialized last. The runner pointer
    // and the operation are captured by value, so the runner stays alive until the operation
    // returns.
    Worker(const FlashRunnerPtr& runner, const Operation& operation, unsigned long long timeoutMs)
        : m_thread([this, runner, operation, timeoutMs] {
            m_result = operation.run(*runner, timeoutMs);
            m_finished = true;
        })
    {
    }
    // Joining makes the end of the Worker's scope wait for the operation, which is why every test
    // cancels, or lets the awaited event come, before that scope closes; a kForever operation left
    // alone would block here for good.
    ~Worker() { m_thread.join(); }

    // Polls every 500 microseconds and returns false if the operation is still running after
    // timeoutMs; for example waitFinished(200) returning false shows the operation was still
    // blocked after 200 ms.
    bool waitFinished(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_finished.load() && timer.elapsed() < timeoutMs) {
            QThread::usleep(500);
        }
        return m_finished.load();
    }
    // Only meaningful after waitFinished returned true; before that it reads the initial -1.
    int result() const { return m_result.load(); }

private:
    // Stays -1 until the operation returns.
    std::atomic<int> m_result { -1 };
    // Set after m_result, so a reader that sees true also sees the result.
    std::atomic<bool> m_finished { false };
    std::thread m_thread;
};

// A flashing device with its run's runner attached.
struct RunnerFixture
{
    // Attaching the runner makes it the device's own runner, the only one whose cancel moves the
    // device's flash state.
    RunnerFixture() { device->setFlashFile(runner); }
    // Detaches the runner in the destructor body, before the members below are destroyed.
    ~RunnerFixture() { device->setFlashFile(FlashRunnerPtr()); }

    // Declared before device, which is made with its address, and device before runner, which is
    // made with the device; members are initialized in this order.
    CountingScanner scanner;
    // Starts in Mos and Flashing, so a cancel has a flashing state to move back to Preparing.
    FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Flashing);
    FlashRunnerPtr runner { new FlashRunner(nullptr, nullptr, device, nullptr, {}) };
};

// Builds a parameter whose options are keyed by their ids and whose values read key=id; for
// example key two with ids a and b gives the values two=a and two=b. The options are handed to
// FlashParameter as raw pointers.
QSharedPointer<FlashParameter> stringParameter(const QString& key, const QStringList& optionIds)
{
    std::map<QString, FlashParameterValueString*> options;
    for (const QString& id : optionIds) {
        options[id] = new FlashParameterValueString(id, key + QLatin1Char('=') + id, QString());
    }
    return QSharedPointer<FlashParameter>(new FlashParameter(key, key, options));
}

} // namespace

// Each operation gets a fresh fixture, so the cancel of one round cannot carry into the next.
TEST(FlashRunnerTest, CancelEndsEveryBlockingOperation)
{
    for (const Operation& operation : blockingOperations()) {
        SCOPED_TRACE(operation.name);
        RunnerFixture f;
        g_lastChildPid = 0;
        {
            // kForever leaves the cancel as the only way the operation can end within the hang
            // guard.
            Worker worker(f.runner, operation, kForever);
            // Still running after 200 ms shows the operation really blocks before the cancel
            // comes.
            EXPECT_FALSE(worker.waitFinished(200));
            f.runner->cancel();
            // Only the cancel can end a wait without a time-out.
            ASSERT_TRUE(worker.waitFinished(vqtest::kHangGuardMs));
            EXPECT_EQ(worker.result(), FlashRunner::Cancelled);
        }
        // Checked after the Worker scope has joined the thread, once runExternalProgram has
        // returned and recorded its child.
        EXPECT_TRUE(childGone(g_lastChildPid.load()));
        // The flashing device went back to preparing.
        EXPECT_EQ(f.device->getFlashState(), FlashDevice2::Preparing);
    }
}

// The runner is cancelled before anything runs: every blocking operation must return Cancelled at
// once, even with a time-out that outlasts the hang guard.
TEST(FlashRunnerTest, AfterCancelNothingStarts)
{
    RunnerFixture f;
    f.runner->cancel();
    for (const Operation& operation : blockingOperations()) {
        SCOPED_TRACE(operation.name);
        QElapsedTimer timer;
        timer.start();
        g_lastChildPid = 0;
        // Returning well inside the hang guard shows the operation never waited; a pid still at 0
        // shows no child process was recorded.
        EXPECT_EQ(operation.run(*f.runner, vqtest::kOutlastsHangGuardMs), FlashRunner::Cancelled);
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        EXPECT_EQ(g_lastChildPid.load(), 0);
    }

    // If touch were ever started, it would create the marker file, which proves a start even if
    // the process ended before the check.
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    ToolProcess process;
    EXPECT_EQ(f.runner->runExternalProgram(process, QStandardPaths::findExecutable(QStringLiteral("touch")),
                                           { marker }, 5000),
              FlashRunner::Cancelled);
    EXPECT_EQ(process.state(), QProcess::NotRunning);
    // Gives a program that started late 50 ms to create the marker before its absence is checked.
    QThread::msleep(50);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// A fixed seed makes a failing round reproducible; delays of 0 to 3000 microseconds put the cancel
// before, during or after the moment each operation registers its wait or starts its child, over
// 40 rounds of 4 operations, 160 runs in all.
TEST(FlashRunnerTest, CancelRacingWaitsAndStartsNeverHangs)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    const std::vector<Operation> operations = blockingOperations();
    for (int round = 0; round < 40; ++round) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(operation.name);
            SCOPED_TRACE(round);
            RunnerFixture f;
            g_lastChildPid = 0;
            {
                // Long enough that only the cancel can end the operation
                // within the hang guard; finite, so that a lost cancel
                // cannot hang the test.
                Worker worker(f.runner, operation, vqtest::kOutlastsHangGuardMs);
                // The random delay decides where in the operation the cancel lands.
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
                f.runner->cancel();
                ASSERT_TRUE(worker.waitFinished(vqtest::kHangGuardMs));
                EXPECT_EQ(worker.result(), FlashRunner::Cancelled);
            }
            EXPECT_TRUE(childGone(g_lastChildPid.load()));
        }
    }
}

// A device on which a hook runs between the runner's registration of its
// wait and the device's own wait: the place where a cancel used to be lost.
class HookedDevice : public FlashDevice2
{
public:
    // The device is made in Mos with serial SERIAL01; the tests set its flash state themselves.
    HookedDevice(DeviceScanner* scanner)
        : FlashDevice2(entry(Mos, QStringLiteral("SERIAL01")), scanner)
    {
    }
    // Runs the hook first and then the base wait with the same arguments, so the hook acts after
    // the runner has entered the device's wait and before the device blocks.
    bool waitForDevice(QWaitCondition& condition, DeviceState state, unsigned long long timeoutMs,
                       const std::atomic<bool>& abort) override
    {
        if (beforeWait) {
            beforeWait();
        }
        return FlashDevice2::waitForDevice(condition, state, timeoutMs, abort);
    }
    // Empty means no hook; the tests clear it before anything it captures goes out of scope.
    std::function<void()> beforeWait;
};

// Two moments that a cancel must not miss: right before the device blocks in its wait, and while
// the external program is starting.
TEST(FlashRunnerTest, CancelBetweenRegisteringAndBlockingEndsAtOnce)
{
    CountingScanner scanner;
    QSharedPointer<HookedDevice> hooked(new HookedDevice(&scanner));
    hooked->setFlashState(FlashDevice2::Flashing);
    const FlashDevice2Ptr device(hooked);
    {
        const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
        // The hook cancels from inside the wait call, so the cancel lands exactly between the
        // runner's registration and the device's block.
        hooked->beforeWait = [&runner] { runner->cancel(); };
        QElapsedTimer timer;
        timer.start();
        // Only a cancel seen after that point can end this wait within the hang guard.
        EXPECT_EQ(runner->waitForDevice(Pos, vqtest::kOutlastsHangGuardMs), FlashRunner::Cancelled);
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        // The hook holds runner by reference, so it is cleared before runner goes out of scope at
        // the end of the block.
        hooked->beforeWait = nullptr;
    }
    {
        // The cancel comes while the program is being started.
        const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
        ToolProcess process;
        // Cancels when the process reports Starting, that is after the start was asked for and
        // before the program is running.
        QObject::connect(&process, &ToolProcess::stateChanged, [&runner](QProcess::ProcessState state) {
            if (state == QProcess::Starting) {
                runner->cancel();
            }
        });
        QElapsedTimer timer;
        timer.start();
        // A 300 second sleep, so the call could end within the hang guard only through the cancel.
        EXPECT_EQ(runner->runExternalProgram(process, QStandardPaths::findExecutable(QStringLiteral("sleep")),
                                             { QStringLiteral("300") }, vqtest::kOutlastsHangGuardMs),
                  FlashRunner::Cancelled);
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        EXPECT_EQ(process.state(), QProcess::NotRunning);
        // Reached only when the check above failed; it stops the sleep so it does not outlive the
        // test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

// While a wait for a state runs, each other state the device shows up in
// (back on its port, or changed while there) is logged once at INFO; where
// the device is when the wait begins, and its changes outside a wait, are not.
TEST(FlashRunnerTest, AWaitLogsEachOtherStateTheDeviceShowsUpInOnce)
{
    // The state logged is the one the device moves to, judged against where it was when the wait
    // began.
    CountingScanner scanner;
    QSharedPointer<HookedDevice> hooked(new HookedDevice(&scanner));
    hooked->setFlashState(FlashDevice2::Flashing);
    const FlashDevice2Ptr device(hooked);
    // Counts the device waits entered, so the test applies changes only once the runner is really
    // waiting.
    std::atomic<int> waits { 0 };
    hooked->beforeWait = [&waits] { ++waits; };
    LogHandler parent;
    LogRecorder log(parent);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, device, nullptr, {}));
    device->setFlashFile(runner);
    const QString serial = QStringLiteral("SERIAL01");
    const auto waitFor = [](DeviceState state) {
        return Operation { "waitForDevice", [state](FlashRunner& r, unsigned long long timeout) {
                              return r.waitForDevice(state, timeout);
                          } };
    };
    {
        // The first wait is for Pos; the device is in Mos when it begins, so that state is not
        // logged.
        Worker wait(runner, waitFor(Pos), kForever);
        ASSERT_TRUE(vqtest::waitUntil([&] { return waits.load() == 1; }));
        // Of these changes, only the first return to Mos and the move to Ros are logged: the
        // second return to Mos is the same state again, and Pos is the state awaited.
        apply(*device, entry(Mos, serial, false)); // leaves for its reboot
        apply(*device, entry(Mos, serial)); // comes back in the main OS
        apply(*device, entry(Mos, serial, false));
        apply(*device, entry(Mos, serial)); // and once more
        apply(*device, entry(Ros, serial)); // changes state on its port
        apply(*device, entry(Pos, serial)); // the state awaited
        ASSERT_TRUE(wait.waitFinished(vqtest::kHangGuardMs));
        EXPECT_EQ(wait.result(), FlashRunner::Done);
    }
    // Applied while no wait runs, so this move to Cos is not logged.
    apply(*device, entry(Cos, serial));
    {
        // This wait for Ros begins with the device in Cos, so only the move to Mos that follows is
        // logged; the cancel then ends it.
        Worker wait(runner, waitFor(Ros), kForever);
        ASSERT_TRUE(vqtest::waitUntil([&] { return waits.load() == 2; }));
        apply(*device, entry(Mos, serial));
        runner->cancel();
        ASSERT_TRUE(wait.waitFinished(vqtest::kHangGuardMs));
        EXPECT_EQ(wait.result(), FlashRunner::Cancelled);
    }
    hooked->beforeWait = nullptr;

    // Lines are matched by their start, and the rest is prefixed with the numeric level, so the
    // expected strings check the level as well as the text.
    const QString head = QStringLiteral("Device on port ") + testPort().toString();
    QStringList infos;
    for (const LogLine& line : log.lines()) {
        if (line.message.startsWith(head)) {
            infos << QString::number(line.level) + line.message.mid(head.size());
        }
    }
    EXPECT_EQ(infos.join(QLatin1Char('\n')).toStdString(),
              QStringList({ "3 is in MOS, waiting for POS", "3 is in ROS, waiting for POS",
                            "3 is in MOS, waiting for ROS" })
                  .join(QLatin1Char('\n'))
                  .toStdString());
    // Detaches the runner before the locals go out of scope.
    device->setFlashFile(FlashRunnerPtr());
}

// A wait that starts while the device is connected in another state: news
// of the device where it already is (a property read again, a name that
// changed) is not a state it showed up in, and no INFO line is logged for
// it; a state it moves to next, or where it is back after leaving, is.
TEST(FlashRunnerTest, AWaitStartingInAnotherStateLogsOnlyWhatComesNext)
{
    struct Case
    {
        const char* name;
        std::vector<DummyDevice> changes;
        QStringList logged;
    };
    const QString serial = QStringLiteral("SERIAL01");
    // Same state and serial, only another product name: news of the device where it already is.
    DummyDevice renamed = entry(Cos, serial);
    renamed.productName = QStringLiteral("renamed");
    const std::vector<Case> cases = {
        { "news where it is, then another state",
          { renamed, entry(Ros, serial), entry(Pos, serial) },
          { "is in ROS, waiting for POS" } },
        { "back where it was after leaving",
          { entry(Cos, serial, false), entry(Cos, serial), entry(Pos, serial) },
          { "is in COS, waiting for POS" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingScanner scanner;
        QSharedPointer<HookedDevice> hooked(new HookedDevice(&scanner));
        // Applied before the wait, so the device is connected in Cos when the wait begins.
        apply(*hooked, entry(Cos, serial));
        hooked->setFlashState(FlashDevice2::Flashing);
        const FlashDevice2Ptr device(hooked);
        std::atomic<int> waits { 0 };
        hooked->beforeWait = [&waits] { ++waits; };
        LogHandler parent;
        LogRecorder log(parent);
        const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, device, nullptr, {}));
        device->setFlashFile(runner);
        {
            Worker wait(runner,
                        Operation { "waitForDevice",
                                    [](FlashRunner& r, unsigned long long timeout) {
                                        return r.waitForDevice(Pos, timeout);
                                    } },
                        kForever);
            // The changes are applied only once the device wait has been entered, so none of them
            // can come before the wait.
            ASSERT_TRUE(vqtest::waitUntil([&] { return waits.load() == 1; }));
            for (const DummyDevice& change : c.changes) {
                apply(*device, change);
            }
            ASSERT_TRUE(wait.waitFinished(vqtest::kHangGuardMs));
            EXPECT_EQ(wait.result(), FlashRunner::Done);
        }
        hooked->beforeWait = nullptr;
        // The head ends with a space, so what is kept starts at is.
        const QString head = QStringLiteral("Device on port ") + testPort().toString() + QLatin1Char(' ');
        QStringList infos;
        for (const LogLine& line : log.lines()) {
            // Only INFO lines count; lines at other levels about the same port are ignored.
            if (line.level == Logger::INFO && line.message.startsWith(head)) {
                infos << line.message.mid(head.size());
            }
        }
        EXPECT_EQ(infos.join(QLatin1Char('\n')).toStdString(),
                  c.logged.join(QLatin1Char('\n')).toStdString());
        device->setFlashFile(FlashRunnerPtr());
    }
}

// Only the device's attached runner moves its state: a runner released
// after a newer run took the device leaves that run alone.
TEST(FlashRunnerTest, CancelActsOnceAndOnlyMovesAFlashingDeviceOfItsOwn)
{
    // Each case gives the flash state before the cancel, whether this runner is the attached one,
    // the state expected after it, and how many Canceling flash lines it logs.
    struct Case
    {
        const char* name;
        FlashDevice2::FlashState before;
        bool attached;
        FlashDevice2::FlashState after;
        int logged;
    };
    const std::vector<Case> cases = {
        { "flashing", FlashDevice2::Flashing, true, FlashDevice2::Preparing, 1 },
        { "preparing", FlashDevice2::Preparing, true, FlashDevice2::Preparing, 0 },
        { "idle", FlashDevice2::Idle, true, FlashDevice2::Idle, 0 },
        { "flashing under a newer runner", FlashDevice2::Flashing, false, FlashDevice2::Flashing, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingScanner scanner;
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos, c.before);
        LogHandler parent;
        LogRecorder log(parent);
        const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, device, nullptr, {}));
        const FlashRunnerPtr newer(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
        // With attached false, the newer runner is the device's, and this runner stands for one
        // released after a newer run took the device.
        device->setFlashFile(c.attached ? runner : newer);
        EXPECT_FALSE(runner->isCancelled());
        runner->cancel();
        // The second cancel must change nothing: the log count below stays at one at most.
        runner->cancel();
        EXPECT_TRUE(runner->isCancelled());
        EXPECT_EQ(device->getFlashState(), c.after);
        EXPECT_EQ(log.count(Logger::TRACE, QStringLiteral("Canceling flash...")), c.logged);
        // Equal to the TRACE count, so a cancel logs no other line.
        EXPECT_EQ(log.lines().size(), static_cast<size_t>(c.logged));
        device->setFlashFile(FlashRunnerPtr());
    }
}

// Another phone on the port of a flashing device: the attached runner logs
// it once and ends its wait as a cancel does; other runners go on.
TEST(FlashRunnerTest, AnotherDeviceOnThePortStopsTheAttachedRunnerOnce)
{
    // The device carries serial PHONEA; another serial on its port counts as another phone.
    CountingScanner scanner;
    const FlashDevice2Ptr device
        = makeDevice(&scanner, Mos, FlashDevice2::Flashing, QStringLiteral("PHONEA"));
    LogHandler parent;
    LogRecorder log(parent);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, device, nullptr, {}));
    const FlashRunnerPtr released(new FlashRunner(nullptr, &parent, device, nullptr, {}));
    device->setFlashFile(runner);
    // Index 2 of blockingOperations is waitForDevice for Pos, which this device in Mos never
    // reaches.
    Worker wait(runner, blockingOperations()[2], kForever);
    ASSERT_FALSE(wait.waitFinished(100));

    // Another serial on the port, in the very state awaited: the wait still ends as Cancelled, not
    // Done.
    apply(*device, entry(Pos, QStringLiteral("PHONEB")));
    ASSERT_TRUE(wait.waitFinished(1000));
    EXPECT_EQ(wait.result(), FlashRunner::Cancelled);
    EXPECT_TRUE(runner->isDeviceReplaced());
    // Never attached to the device, so the other phone leaves it untouched.
    EXPECT_FALSE(released->isCancelled());
    EXPECT_FALSE(released->isDeviceReplaced());
    // The same phone reported again must not log a second error.
    apply(*device, entry(Pos, QStringLiteral("PHONEB")));
    const QString text = QStringLiteral("Device on port ") + testPort().toString()
        + QStringLiteral(" changed from PHONEA to PHONEB during the flash; flash stopped");
    EXPECT_EQ(log.count(Logger::ERROR, text), 1);
    // The device keeps its first serial; the other phone's serial is not taken over.
    EXPECT_EQ(device->getSerial(), QStringLiteral("PHONEA"));
    device->setFlashFile(FlashRunnerPtr());
}

TEST(FlashRunnerTest, WaitsWithoutCancel)
{
    // The fixture device is in Mos and Flashing.
    RunnerFixture f;

    // A wait without a device, or on an idle device, answers 2 at once.
    const FlashRunnerPtr noDevice(new FlashRunner(nullptr, nullptr, FlashDevice2Ptr(), nullptr, {}));
    // Returns TimedOut without waiting, even with kForever.
    EXPECT_EQ(noDevice->waitForDevice(Mos, kForever), FlashRunner::TimedOut);
    CountingScanner scanner;
    const FlashDevice2Ptr idle = makeDevice(&scanner, Mos, FlashDevice2::Idle);
    const FlashRunnerPtr idleRunner(new FlashRunner(nullptr, nullptr, idle, nullptr, {}));
    EXPECT_EQ(idleRunner->waitForDevice(Mos, kForever), FlashRunner::TimedOut);

    // In the state already; time-outs.
    EXPECT_EQ(f.runner->waitForDevice(Mos, 0), FlashRunner::Done);
    EXPECT_EQ(f.runner->waitForDevice(Pos, 50), FlashRunner::TimedOut);
    QWaitCondition condition;
    EXPECT_EQ(f.runner->waitForCondition(condition, 50), FlashRunner::TimedOut);

    // The full sleep.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(f.runner->sleep(100), FlashRunner::Done);
    // The full 100 ms, less 5 ms of slack for timer resolution.
    EXPECT_GE(timer.elapsed(), 95);

    // The device reaches the state while the runner waits.
    {
        std::atomic<int> result { -1 };
        // The result is an atomic because the worker thread writes it and the test thread reads it
        // after the join.
        std::thread worker([&] { result = f.runner->waitForDevice(Pos, kForever); });
        // Gives the worker 100 ms to start waiting before the device moves to Pos.
        QThread::msleep(100);
        apply(*f.device, entry(Pos, QStringLiteral("SERIAL01")));
        worker.join();
        EXPECT_EQ(result.load(), FlashRunner::Done);
    }
}

TEST(FlashRunnerTest, ExternalProgramResults)
{
    RunnerFixture f;
    {
        ToolProcess process;
        // true exits with code 0, and the call gives Done.
        EXPECT_EQ(f.runner->runExternalProgram(
                      process, QStandardPaths::findExecutable(QStringLiteral("true")), {}, 5000),
                  FlashRunner::Done);
        EXPECT_EQ(process.exitCode(), 0);
    }
    {
        ToolProcess process;
        // A program that cannot be started is reported as TimedOut, with the process's error set
        // to FailedToStart.
        EXPECT_EQ(f.runner->runExternalProgram(process, QStringLiteral("/nonexistent/vq-no-such-program"), {},
                                               5000),
                  FlashRunner::TimedOut);
        EXPECT_EQ(process.error(), QProcess::FailedToStart);
    }
    {
        ToolProcess process;
        QElapsedTimer timer;
        timer.start();
        // A 150 ms limit on a 300 second sleep: the call returns after at least about 150 ms, 145
        // allowing for timer slack, and well within the hang guard.
        EXPECT_EQ(f.runner->runExternalProgram(process,
                                               QStandardPaths::findExecutable(QStringLiteral("sleep")),
                                               { QStringLiteral("300") }, 150),
                  FlashRunner::TimedOut);
        EXPECT_GE(timer.elapsed(), 145);
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        // The caller decides what happens to a program that ran out of time.
        EXPECT_NE(process.state(), QProcess::NotRunning);
        process.kill();
        process.waitForFinished(5000);
    }
}

TEST(FlashRunnerTest, CommandProgressionIsScaledIntoTheConfigurations)
{
    RunnerFixture f;
    // Records every progressionChanged emission with its two arguments, done and total.
    QSignalSpy progression(f.runner.data(), &FlashRunner::progressionChanged);
    f.runner->setConfigurationProgression(2, 5);
    f.runner->setCommandProgression(3, 10);
    ASSERT_EQ(progression.count(), 2);
    EXPECT_EQ(progression.at(0).at(0).value<uint64_t>(), 2u);
    EXPECT_EQ(progression.at(0).at(1).value<uint64_t>(), 5u);
    // The command's 3 of 10 is scaled into configuration 2 of 5: done is 2 times 10 plus 3, 23,
    // and total is 5 times 10, 50.
    EXPECT_EQ(progression.at(1).at(0).value<uint64_t>(), 23u);
    EXPECT_EQ(progression.at(1).at(1).value<uint64_t>(), 50u);
    uint64_t done = 0;
    uint64_t total = 0;
    f.runner->getProgress(done, total);
    // getProgress keeps the configuration-level values, 2 of 5, not the scaled ones.
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(total, 5u);
}

TEST(FlashRunnerTest, ParameterLookups)
{
    const std::map<QString, QSharedPointer<FlashParameter>> parameters = {
        { "single", stringParameter("single", { "only" }) },
        { "two", stringParameter("two", { "a", "b" }) },
        { "chosen", stringParameter("chosen", { "a", "b" }) },
    };
    // The configuration carries the three parameters and a choice of b for chosen.
    const QSharedPointer<FlashConfiguration> configuration(
        new FlashConfiguration(Mos, FlashConfiguration::Disabled, "config", "Config", QString(), QString(),
                               QString(), false, parameters, { { "chosen", "b" } }));
    RunnerFixture f;
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, f.device, configuration, {}));
    EXPECT_EQ(runner->getConfiguration(), configuration);

    struct Case
    {
        QString key;
        // A null option selects the one-argument lookup; an empty but non-null string would not.
        QString option; // null: the one-argument lookup
        QString expected; // null: no value
    };
    const std::vector<Case> cases = {
        { "single", QString(), "single=only" },
        // Two options and no choice: none applies.
        { "two", QString(), QString() },
        { "chosen", QString(), "chosen=b" },
        { "missing", QString(), QString() },
        { "two", "a", "two=a" },
        { "two", "zz", QString() },
        { "missing", "a", QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key + QLatin1Char('/') + c.option).toStdString());
        const QSharedPointer<FlashParameterValue> value = c.option.isNull()
            ? runner->getFlashParameterValue(c.key)
            : runner->getFlashParameterValue(c.key, c.option);
        if (c.expected.isNull()) {
            EXPECT_FALSE(value);
        } else {
            ASSERT_TRUE(value);
            EXPECT_EQ(value->getValue(), c.expected);
        }
    }
    // getFlashParameter gives back the very shared pointer the configuration was made with.
    EXPECT_EQ(runner->getFlashParameter("two"), parameters.at("two"));
    EXPECT_FALSE(runner->getFlashParameter("missing"));

    // Only parameters that have a value without an option appear: single with its one option and
    // chosen with its choice; two has neither and is left out.
    const auto values = runner->getFlashParameterValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("single")->getValue(), QStringLiteral("single=only"));
    EXPECT_EQ(values.at("chosen")->getValue(), QStringLiteral("chosen=b"));
}

TEST(FlashRunnerTest, TempFolderAndLogPrefix)
{
    RunnerFixture f;
    // The folder name joins the process id with the runner's address as bare hexadecimal digits;
    // arg with base 16 adds no 0x prefix.
    const QString expected
        = QDir(QDir::tempPath())
              .absoluteFilePath(QStringLiteral("vtq-temp-%1-%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(reinterpret_cast<quintptr>(f.runner.data()), 0, 16));
    EXPECT_EQ(f.runner->getFlashTempPath(), expected);
    EXPECT_FALSE(f.runner->getFlashTempPath().contains(QStringLiteral("0x")));

    LogHandler parent;
    LogRecorder log(parent);
    // A second runner with a log parent; its lines carry a prefix from the device's port.
    const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, f.device, nullptr, {}));
    runner->logMessage(Logger::INFO, QStringLiteral("hello"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].prefix, QStringLiteral("Port 10.0.0.7"));
    EXPECT_EQ(log.lines()[0].message, QStringLiteral("hello"));
}

// A scanner thread reports device changes while runners of that device come
// and go on another thread: no report may reach a runner being destroyed.
TEST(FlashRunnerTest, RunnersComeAndGoWhileTheScannerReportsChanges)
{
    // Reports and runner teardown run on different threads, so any report sent to a runner after
    // it is gone would show up under this loop.
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Flashing);
    std::atomic<bool> stop { false };
    // Alternates between two serials so that every apply is a change to report.
    std::thread reporter([&] {
        bool flip = false;
        while (!stop.load()) {
            apply(*device, entry(Mos, flip ? QStringLiteral("SERIAL01") : QStringLiteral("SERIAL02")));
            flip = !flip;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        // Each runner is created and destroyed within one iteration, 3000 times, while the reports
        // keep coming.
        FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
        // Uses the runner's log handler while the reports arrive.
        runner->getLogHandler()->setFilterLevel(Logger::TRACE);
    }
    stop = true;
    // Joined before the checks, so no apply runs after the locals go away.
    reporter.join();
    // After all the reports, the device is still on the test port.
    EXPECT_TRUE(device->getPort() == testPort());
}
