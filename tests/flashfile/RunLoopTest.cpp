/*
 * Runs a flash configuration's command loop end to end and checks how the loop turns command
 * results, groups, delays and cancellation into the run's outcome. LoopRun wraps a TestRun,
 * records every progressionChanged pair and keeps the last command the loop reached. Each test
 * builds a configuration with loop() from fixture commands, calls execute, and checks the status
 * it returns (0 success, 1 error, 2 cancelled in these cases), the progression, each command's
 * attempts and the logged lines. CommandDelay sets the global FMConst::COMMAND_DELAY for a scope,
 * so every run inside that scope uses the delay it set.
 */
#include "FMConst.h"
#include "FlashFileTestSupport.h"
#include "FlashGroup.h"
#include "TestUtils.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// Sets the pause between commands for one test.
class CommandDelay
{
public:
    // Saves the global value before overwriting it so the destructor restores it, even when a
    // failing ASSERT leaves the test early.
    explicit CommandDelay(uint64_t ms)
        : m_saved(FMConst::COMMAND_DELAY)
    {
        FMConst::COMMAND_DELAY = ms;
    }
    ~CommandDelay() { FMConst::COMMAND_DELAY = m_saved; }

private:
    uint64_t m_saved;
};

// A run of a configuration that records the progression it reports.
struct LoopRun : TestRun
{
    explicit LoopRun(const QSharedPointer<FlashConfiguration>& config, const FlashDevice2Ptr& dev = device())
        : TestRun(config, dev)
    {
        // DirectConnection runs the lambda on the emitting thread at the moment of emission, so
        // progression is filled synchronously during execute() without an event loop.
        QObject::connect(
            runner.data(), &FlashRunner::progressionChanged, runner.data(),
            [this](uint64_t done, uint64_t total) { progression.emplace_back(done, total); },
            Qt::DirectConnection);
    }

    // last is an out parameter: it holds the final command the loop reached and stays null when no
    // command was reached.
    int execute() { return runner->getConfiguration()->execute(runner, runner->getDevice(), last); }

    std::vector<std::pair<uint64_t, uint64_t>> progression;
    QSharedPointer<FlashCommand> last;
};

// Entries are appended in order, null ones included, so slot positions match the vector indices.
QSharedPointer<FlashConfiguration> loop(const std::vector<QSharedPointer<FlashCommand>>& entries,
                                        FlashConfiguration::UnknownGroupBehavior behavior
                                        = FlashConfiguration::Disabled)
{
    const auto config = configuration({}, {}, "conf", behavior);
    for (const auto& entry : entries) {
        config->appendCommand(entry);
    }
    return config;
}

// Matches the exact message for this delay value, so a sleep logged with another duration is not
// counted.
int sleepLines(const TestRun& run, uint64_t ms)
{
    return run.recorder.count(
        Logger::INFO, QStringLiteral("Sleep %1 ms before executing next command").arg(qulonglong(ms)));
}

} // namespace

TEST(RunLoopTest, DelaysBetweenCommands)
{
    {
        // A zero delay must log no sleep at all, not a sleep of 0 ms.
        CommandDelay none(0);
        LoopRun run(loop({ command("a"), command("b") }));
        EXPECT_EQ(run.execute(), 0);
        EXPECT_EQ(run.recorder.countContaining("before executing next command"), 0);
    }
    CommandDelay delay(30);
    {
        // With three commands and 30 ms the loop sleeps only between neighbours: two sleeps, so at
        // least 60 ms in total.
        LoopRun run(loop({ command("a"), command("b"), command("c") }));
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(run.execute(), 0);
        EXPECT_GE(timer.elapsed(), 60);
        EXPECT_EQ(sleepLines(run, 30), 2);
    }
    {
        // A single command has no neighbour, so no sleep follows it.
        LoopRun run(loop({ command("a") }));
        EXPECT_EQ(run.execute(), 0);
        EXPECT_EQ(sleepLines(run, 30), 0);
    }
}

TEST(RunLoopTest, GroupsDecideWhatRuns)
{
    // Slots [A, null, B] with A's group switched off.
    const auto a = command("A", { 0 }, "off");
    const auto b = command("B");
    // The null slot is not counted: progression totals 2, not 3, and ends at 1 of 2 because only B
    // ran, so a group-disabled command does not count as done.
    const auto config = loop({ a, QSharedPointer<FlashCommand>(), b });
    // The false argument leaves group "off" switched off, which is what keeps A from running and
    // logs the DEBUG line.
    config->attachGroup(QSharedPointer<FlashGroup>(new FlashGroup("off", "", "")), false);
    LoopRun run(config);
    EXPECT_EQ(run.execute(), 0);
    EXPECT_TRUE(a->attempts().empty());
    EXPECT_EQ(b->attempts().size(), 1u);
    const std::vector<std::pair<uint64_t, uint64_t>> expected { { 0, 2 }, { 1, 2 } };
    EXPECT_EQ(run.progression, expected);
    EXPECT_EQ(run.last, b);
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, "Group 'off' disables command `A`"), 1);

    // A group the configuration does not attach: skipped by 3.0, run by 2.x.
    struct Case
    {
        FlashConfiguration::UnknownGroupBehavior behavior;
        size_t runs;
        int debugLines;
    };
    // Only the configuration's UnknownGroupBehavior decides a command whose group is not attached:
    // Disabled skips it and logs the DEBUG line, Enabled runs it once without that line.
    for (const Case& c :
         { Case { FlashConfiguration::Disabled, 0, 1 }, Case { FlashConfiguration::Enabled, 1, 0 } }) {
        SCOPED_TRACE(int(c.behavior));
        const auto stray = command("S", { 0 }, "unknown");
        LoopRun strayRun(loop({ stray }, c.behavior));
        EXPECT_EQ(strayRun.execute(), 0);
        EXPECT_EQ(stray->attempts().size(), c.runs);
        EXPECT_EQ(strayRun.recorder.count(Logger::DEBUG, "Group 'unknown' disables command `S`"),
                  c.debugLines);
    }
}

TEST(RunLoopTest, CommandResultsDecideTheRun)
{
    struct Case
    {
        const char* name;
        std::vector<int> firstCodes;
        int status;
        bool secondRuns;
        uint64_t done;
    };
    // Each firstCodes entry is the result of one attempt. The case names give the codes: 0
    // success, 2 non-fatal, 4 retry, 1 error, 3 cancelled, any other code an error. On failure the
    // second command never runs, last is the failing command and the progression stays at 0 of 2.
    const std::vector<Case> cases = {
        { "success", { 0 }, 0, true, 2 },
        { "non-fatal failure counts as done", { 2 }, 0, true, 2 },
        { "retry then success", { 4, 0 }, 0, true, 2 },
        { "error fails the run", { 1 }, 1, false, 0 },
        { "cancelled", { 3 }, 2, false, 0 },
        { "unknown code is an error", { 9 }, 1, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = command("first", c.firstCodes);
        const auto second = command("second");
        LoopRun run(loop({ first, second }));
        EXPECT_EQ(run.execute(), c.status);
        EXPECT_EQ(second->attempts().size(), c.secondRuns ? 1u : 0u);
        EXPECT_EQ(run.last,
                  c.secondRuns ? QSharedPointer<FlashCommand>(second) : QSharedPointer<FlashCommand>(first));
        // back() reads the final emission, so even runs that fail on the first command must have
        // emitted at least once, here 0 of 2.
        EXPECT_EQ(run.progression.back(), std::make_pair(c.done, uint64_t(2)));
    }

    // A command skipped by its precondition counts as done.
    const QSharedPointer<FixtureCommand> skipped(
        new FixtureCommand(new FlashCommand::FlashCommandData("", "false", true, false), "skipped"));
    const auto after = command("after");
    LoopRun run(loop({ skipped, after }));
    EXPECT_EQ(run.execute(), 0);
    EXPECT_TRUE(skipped->attempts().empty());
    EXPECT_EQ(after->attempts().size(), 1u);
    EXPECT_EQ(run.progression.back(), std::make_pair(uint64_t(2), uint64_t(2)));
}

TEST(RunLoopTest, CancellationWins)
{
    // An error while the run is already cancelled ends as cancelled.
    const auto failing = command("failing", { 1 });
    LoopRun errorRun(loop({ failing, command("next") }));
    // The action cancels the runner while the failing command executes; its error code 1 is then
    // reported as status 2, not 1.
    failing->setAction([&errorRun] { errorRun.runner->cancel(); });
    EXPECT_EQ(errorRun.execute(), 2);

    // An empty list: success, or cancelled when the run was cancelled.
    LoopRun empty(loop({ QSharedPointer<FlashCommand>() }));
    // A list holding one null slot behaves as empty: status 0 and no last command.
    EXPECT_EQ(empty.execute(), 0);
    EXPECT_TRUE(empty.last.isNull());
    const auto never = command("never");
    LoopRun cancelled(loop({ never }));
    // Cancelling before execute stops the loop before the first command, so that command is never
    // attempted and the status is 2.
    cancelled.runner->cancel();
    EXPECT_EQ(cancelled.execute(), 2);
    EXPECT_TRUE(cancelled.last.isNull());
    EXPECT_TRUE(never->attempts().empty());
}

TEST(RunLoopTest, CancelDuringTheDelay)
{
    // A delay that outlasts the hang guard: only the cancel ends it in time.
    CommandDelay delay(vqtest::kOutlastsHangGuardMs);
    const auto first = command("first");
    const auto second = command("second");
    LoopRun run(loop({ first, second }));
    // Captured by value so the canceller thread holds its own runner pointer.
    const FlashRunnerPtr runner = run.runner;
    // Polls the log until the sleep line appears, which means the loop has entered the delay after
    // first. It then waits 20 ms so the cancel lands inside the sleep. The hang-guard bound stops
    // the poll if the line never comes.
    std::unique_ptr<QThread> canceller(QThread::create([&run, runner] {
        QElapsedTimer timer;
        timer.start();
        while (sleepLines(run, vqtest::kOutlastsHangGuardMs) == 0 && timer.elapsed() < vqtest::kHangGuardMs) {
            QThread::msleep(5);
        }
        QThread::msleep(20);
        runner->cancel();
    }));
    canceller->start();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(run.execute(), 2);
    // The delay itself outlasts the hang guard, so finishing sooner proves the sleep was
    // interrupted and not waited out.
    EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
    ASSERT_TRUE(canceller->wait(vqtest::kHangGuardMs));
    // last is second although it never ran: the loop had already moved to it when the delay was
    // cancelled.
    EXPECT_EQ(run.last, second);
    EXPECT_TRUE(second->attempts().empty());
}

TEST(RunLoopTest, NoDeviceOrInvalidPort)
{
    // The test only relies on this port number giving InvalidConnection, which the next line
    // asserts.
    const PortNumber invalid((1ULL << 56) | (0xFFULL << 24), PortNumber::NoVersion);
    ASSERT_EQ(invalid.getConnectionType(), PortNumber::InvalidConnection);
    const auto a = command("a");
    LoopRun run(loop({ a }), device("SER", Mos, invalid));
    // An invalid port fails the run with 1 before any progression, any attempt or any log line.
    EXPECT_EQ(run.execute(), 1);
    EXPECT_TRUE(run.progression.empty());
    EXPECT_TRUE(a->attempts().empty());
    EXPECT_TRUE(run.recorder.lines().empty());

    // A null device fails the same way, with no progression.
    LoopRun noDevice(loop({ a }), FlashDevice2Ptr());
    EXPECT_EQ(noDevice.execute(), 1);
    EXPECT_TRUE(noDevice.progression.empty());
}

TEST(RunLoopTest, ManagerRunsItsConfigurations)
{
    const auto manager = QSharedPointer<TestManager>::create();
    const auto config = configuration();
    config->setFlashFileManager(manager);
    ASSERT_TRUE(manager->addConfiguration(config));
    const auto a = command("a");
    manager->appendCommand(a);
    config->setCommand(0, a);
    TestRun run(config);
    // The default configuration and the one named "conf" are the same object here, so a runs
    // twice; an unknown name returns 1 and runs nothing.
    EXPECT_EQ(manager->executeDefaultConfiguration(run.runner, run.runner->getDevice()), 0);
    EXPECT_EQ(manager->executeConfiguration(run.runner, run.runner->getDevice(), "conf"), 0);
    EXPECT_EQ(manager->executeConfiguration(run.runner, run.runner->getDevice(), "other"), 1);
    EXPECT_EQ(a->attempts().size(), 2u);
}
