// The hooks through which a tool command receives its program's lines: a
// ShellCallbackData registered in prepareShellProcess gets every line in a
// member function of the command, with its own extra value, instead of the
// run's log; terminateShellProcess releases it.

#include "CommandsTestSupport.h"

#include <ShellCallbackData.h>
#include <ShellFlashCommand.h>
#include <ShellProcess.h>

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// Replaces the run's line logging with a ShellCallbackData hook. prepareShellProcess registers a
// heap adaptor on the process, and each line then goes to onLine. terminateShellProcess copies the
// adaptor's final state into the mutable fields, then frees it.
class LineCollectingCommand : public ShellFlashCommand
{
public:
    typedef ShellCallbackData<LineCollectingCommand, const QString&, unsigned long long> Callback;

    explicit LineCollectingCommand(ShellFlashCommandData* data)
        : ShellFlashCommand(data)
    {
    }

    // The adaptor is allocated here and reached again only through the process's client data. It
    // also keeps the runner, which terminateShellProcess checks is still held.
    bool prepareShellProcess(const SharedPointer<FlashRunner>& runner, const SharedPointer<FlashDevice2>&,
                             ShellProcess* process, const QStringList&, QString&) const override
    {
        process->registerLogCallback(&Callback::passThrought,
                                     new Callback(this, &LineCollectingCommand::onLine, runner));
        return true;
    }
    bool terminateShellProcess(const SharedPointer<FlashRunner>&, const SharedPointer<FlashDevice2>&,
                               ShellProcess* process, QString&) const override
    {
        // getLogClientData gives back the pointer registered in prepareShellProcess. Its fields
        // are read before the delete below.
        auto* callback = static_cast<Callback*>(process->getLogClientData());
        lastExtra = callback->extra;
        runnerHeld = !callback->runner.isNull();
        // Unregistering before the delete leaves the process with no callback pointing at freed
        // memory.
        process->unregisterLogCallback();
        delete callback;
        return true;
    }

    // extra counts the lines this adaptor passed: after 50 lines it holds 50, which becomes
    // lastExtra.
    void onLine(const QString& line, Callback& data) const
    {
        ++data.extra;
        lines << line;
    }

    // The fields are mutable because the hooks and onLine are const members.
    mutable QStringList lines;
    mutable unsigned long long lastExtra = 0;
    mutable bool runnerHeld = false;
};

} // namespace

TEST(ShellCallbackTest, LinesReachTheCommandsMethodInsteadOfTheLog)
{
    TestRun run;
    run.tools.setTool(QStringLiteral("t"), tool(QStringLiteral("print-lines")));
    LineCollectingCommand command(new ShellFlashCommand::ShellFlashCommandData(
        nullptr, QStringLiteral("t"), { "250", "stderr" }, 10000, 1, QString(), true));
    QString message;
    EXPECT_EQ(command.performCommand(run.runner, FlashDevice2Ptr(), 1, message), 0);
    // One read of 250 lines passes on its last 50, on the error channel too.
    ASSERT_EQ(command.lines.size(), 50);
    EXPECT_EQ(command.lines.first(), QStringLiteral("line 201"));
    EXPECT_EQ(command.lastExtra, 50ull);
    EXPECT_TRUE(command.runnerHeld);
    // No DEBUG lines: with the callback registered, output lines go to the command rather than the
    // log.
    EXPECT_TRUE(run.recorder.texts(Logger::DEBUG).empty());
}

TEST(ShellCallbackTest, PassThroughIgnoresIncompleteAdaptors)
{
    LineCollectingCommand command(new ShellFlashCommand::ShellFlashCommandData(nullptr, QStringLiteral("t"),
                                                                               {}, 1, 1, QString(), true));
    // passThrought must ignore null data, a null command or a null member. Only the complete
    // adaptor reaches onLine, which raises its extra to 1.
    LineCollectingCommand::Callback::passThrought(QStringLiteral("x"), nullptr);
    LineCollectingCommand::Callback noCommand(nullptr, &LineCollectingCommand::onLine, FlashRunnerPtr());
    LineCollectingCommand::Callback::passThrought(QStringLiteral("x"), &noCommand);
    LineCollectingCommand::Callback noMethod(&command, nullptr, FlashRunnerPtr());
    LineCollectingCommand::Callback::passThrought(QStringLiteral("x"), &noMethod);
    EXPECT_TRUE(command.lines.isEmpty());
    LineCollectingCommand::Callback complete(&command, &LineCollectingCommand::onLine, FlashRunnerPtr());
    LineCollectingCommand::Callback::passThrought(QStringLiteral("x"), &complete);
    EXPECT_EQ(command.lines, QStringList { "x" });
    EXPECT_EQ(complete.extra, 1ull);
}
