// FlashCommand::execute over a real runner and flash device, with command
// entries of a scripted test kind read through the command registry: the log
// lines, results and attempts of every path, and the scan blocked and
// unblocked as often on each of them.

#include "EngineTestDoubles.h"
#include "ScriptedFlashCommand.h"

#include <FlashCommand.h>
#include <FlashRunner.h>
#include <FlashVersion.h>
#include <JsonObject.h>

#include <TestUtils.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// One scripted command entry and everything execute should produce for it: the value returned, the
// recorded log lines in order, the attempt numbers the scripted command saw, and the texts sent
// with progressionInfoChanged.
struct ExecuteCase
{
    // A key can appear in more than one case: "retry-twice-then-succeed" comes back at the end
    // with cancelledBefore set, which then expects code 4 and no line, attempt or progress text.
    const char* entry; // in scripted-commands.json
    int result;
    std::vector<LogLine> lines;
    // Left empty when execute never reaches the command, as on every precondition path; its size
    // minus one is also the expected number of progressionChanged emissions.
    std::vector<unsigned long long> attempts;
    // One text per progressionInfoChanged emission, taken from the signal's first argument.
    QStringList progressionInfo;
    // The run is cancelled before the command is executed.
    bool cancelledBefore = false;
};

// Leaves the prefix empty; the prefix of every recorded line is checked on its own further down
// against the device's port.
LogLine line(Logger::LogLevel level, const char* message)
{
    return { level, QString(), QString::fromUtf8(message) };
}

// Puts each recorded line on its own row as the level's integer value, a blank and the message, so
// a failed comparison shows what was actually logged.
std::string describe(const std::vector<LogLine>& lines)
{
    std::string text;
    for (const LogLine& l : lines) {
        text += std::to_string(static_cast<int>(l.level)) + " " + l.message.toStdString() + "\n";
    }
    return text;
}

} // namespace

TEST(FlashCommandExecuteTest, LinesResultsAndScanBlocksOfEveryPath)
{
    // Registers the scripted kind so getCommandFromJson can build the fixture's entries; each test
    // calls it before reading the file.
    ScriptedFlashCommand::registerKind();
    JsonObject entries;
    ASSERT_TRUE(entries.loadFile(vqtest::fixture(QStringLiteral("engine/scripted-commands.json"))));

    const LogLine running = line(Logger::INFO, "Running `x` command");
    const LogLine failed = line(Logger::WARNING, "Command `x` failed");
    const LogLine retrying = line(Logger::INFO, "Retrying `x` command");
    const LogLine succeeded = line(Logger::INFO, "Command `x` succeed");
    // Builds the DEBUG line for a precondition with the expression copied as written, so leading
    // blanks and embedded newlines must match the fixture exactly.
    const auto evaluating = [](const char* expression) {
        return line(Logger::DEBUG, (std::string("Evaluating precondition : ") + expression).c_str());
    };
    const LogLine notEvaluated = line(Logger::ERROR, "Precondition failed to evaluate");

    const std::vector<ExecuteCase> cases = {
        { "retry-twice-then-succeed",
          0,
          { running, failed, retrying, failed, retrying, succeeded },
          { 1, 2, 3 },
          { "x", "x (retry)", "x (retry)" } },
        { "precondition-true-never-evaluated", 0, { running, succeeded }, { 1 }, { "x" } },
        { "precondition-capital-true-is-no-keyword",
          2,
          { evaluating("True"), notEvaluated,
            line(Logger::DEBUG, "Exception line 1: ReferenceError: Can't find variable: True") },
          {},
          {} },
        { "precondition-blank-before-true", 0, { evaluating(" true"), running, succeeded }, { 1 }, { "x" } },
        { "precondition-number",
          2,
          { evaluating("1"), line(Logger::ERROR, "Precondition must evaluate a boolean expression") },
          {},
          {} },
        { "precondition-false",
          2,
          { evaluating("false"), line(Logger::ERROR, "Precondition for `x` failed") },
          {},
          {} },
        { "precondition-false-skipped",
          1,
          { evaluating("false"), line(Logger::INFO, "Skipping `x` command due to precondition") },
          {},
          {} },
        { "precondition-throws-on-line-3",
          2,
          { evaluating("var a = 1;\n\nthrow new Error('bad')"), notEvaluated,
            line(Logger::DEBUG, "Exception line 3: Error: bad") },
          {},
          {} },
        { "own-message-on-error", 2, { running, line(Logger::ERROR, "abc") }, { 1 }, { "x" } },
        { "non-fatal-failure", 3, { running, failed }, { 1 }, { "x" } },
        { "cancelled",
          4,
          { running, line(Logger::WARNING, "Command `x` cancelled by user") },
          { 1 },
          { "x" } },
        // A code performCommand must not give: an error, with no composed line.
        { "unknown-code", 2, { running }, { 1 }, { "x" } },
        // Without a log command only the command's own messages are logged.
        { "no-log-command", 0, {}, { 1, 2 }, { QString(), " (retry)" } },
        { "description-names-the-progress", 0, { running, succeeded }, { 1 }, { "Doing x" } },
        // A run cut meanwhile begins no command and no retry: no line, no
        // attempt.
        { "retry-after-a-cancel-during-the-attempt", 4, { running, failed }, { 1 }, { "x" } },
        { "retry-twice-then-succeed", 4, {}, {}, {}, true },
    };

    // Every case builds its own scanner, device, log and runner, so block counts, spies and log
    // lines never carry over from one case to the next.
    for (const ExecuteCase& c : cases) {
        SCOPED_TRACE(c.entry);
        JsonObject entry;
        ASSERT_EQ(entries.getObject(QString::fromLatin1(c.entry), entry), JsonObject::CONVERT_OK);
        const QSharedPointer<FlashCommand> command
            = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry);
        ASSERT_TRUE(command);
        // The static_cast relies on every fixture entry being of the scripted kind; attempts() is
        // read after execute returns.
        const auto* scripted = static_cast<const ScriptedFlashCommand*>(command.data());

        CountingScanner scanner;
        // The counting scanner records how often the scan is blocked and unblocked for this
        // device, which the end of the loop compares with the entry's block_scan flag.
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Flashing);
        LogHandler parent;
        LogRecorder log(parent);
        const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, device, nullptr, {}));
        // Both spies are connected before execute, so every emission during the call is counted.
        QSignalSpy info(runner.data(), &FlashRunner::progressionInfoChanged);
        QSignalSpy progression(runner.data(), &FlashRunner::progressionChanged);
        if (c.cancelledBefore) {
            runner->cancel();
        }

        EXPECT_EQ(command->execute(runner, device), c.result);

        // On a mismatch the recorded lines are printed through describe, because the LogLine
        // vectors alone give no readable diff.
        EXPECT_EQ(log.lines(), c.lines) << describe(log.lines());
        EXPECT_EQ(scripted->attempts(), c.attempts);
        QStringList infoTexts;
        for (const QList<QVariant>& arguments : info) {
            infoTexts << arguments.at(0).toString();
        }
        EXPECT_EQ(infoTexts, c.progressionInfo);
        // Each retry restarts the command's own progress.
        EXPECT_EQ(progression.count(), c.attempts.empty() ? 0 : static_cast<int>(c.attempts.size()) - 1);
        // Every line names the device's port.
        for (const LogLine& logged : log.lines()) {
            EXPECT_EQ(logged.prefix, QStringLiteral("Port 10.0.0.7"));
        }
        // When the entry has no block_scan key, getBoolean leaves the default false and no block
        // is expected; with the flag, exactly one block is expected on every path, even those that
        // never begin an attempt, and as many unblocks.
        bool blockScan = false;
        entry.getBoolean(QStringLiteral("block_scan"), blockScan);
        EXPECT_EQ(scanner.blocks(), blockScan ? 1 : 0);
        EXPECT_EQ(scanner.unblocks(), scanner.blocks());
    }
}

// The runner and execute both get a null device: execute returns 2, logs an error and a trace
// line, and the command is never attempted.
TEST(FlashCommandExecuteTest, MissingDeviceIsAnError)
{
    ScriptedFlashCommand::registerKind();
    JsonObject entries;
    ASSERT_TRUE(entries.loadFile(vqtest::fixture(QStringLiteral("engine/scripted-commands.json"))));
    JsonObject entry;
    ASSERT_EQ(entries.getObject(QStringLiteral("retry-twice-then-succeed"), entry), JsonObject::CONVERT_OK);
    const QSharedPointer<FlashCommand> command
        = FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry);
    ASSERT_TRUE(command);

    LogHandler parent;
    LogRecorder log(parent);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, FlashDevice2Ptr(), nullptr, {}));
    EXPECT_EQ(command->execute(runner, FlashDevice2Ptr()), 2);
    const std::vector<LogLine> expected
        = { line(Logger::ERROR, "Flash failed to start"), line(Logger::TRACE, "Invalid device pointer") };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_TRUE(static_cast<const ScriptedFlashCommand*>(command.data())->attempts().empty());
}
