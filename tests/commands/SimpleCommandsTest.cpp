// Run-time behaviour of the pop-up, notifier, sleep, wait-for-device, pass,
// set-variable and cat commands over a real runner.

#include "CommandsTestSupport.h"

#include <CatFlashCommand.h>
#include <FlashParameter.h>
#include <FlashParameterValueFile.h>
#include <FlashParameterValueString.h>
#include <FlashParameterValueTemporaryFile.h>
#include <FlashVariable.h>
#include <FlashVariableValue.h>
#include <NotifierToolFlashCommand.h>
#include <PassFlashCommand.h>
#include <PopupFlashCommand.h>
#include <SetVariableFlashCommand.h>
#include <ShellFlashCommand.h>
#include <SleepFlashCommand.h>
#include <WaitForDeviceFlashCommand.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace commandstest;

namespace {

// Each call allocates a new data block, so no two commands in a test are built on the same one.
// The description "d" is what WaitForDeviceResults later expects from getDescription().
FlashCommand::FlashCommandData* common()
{
    return new FlashCommand::FlashCommandData(QStringLiteral("d"), QStringLiteral("true"), false, false);
}

// Map of parameter key to parameter. When a braced list repeats a key, std::map keeps only the
// first entry.
typedef std::map<QString, QSharedPointer<FlashParameter>> Parameters;

// Holds every configuration argument fixed except the parameter map, so the tests differ only in
// their parameters. The empty map used in WaitForDeviceResults gives a configuration with no
// parameters at all.
QSharedPointer<FlashConfiguration> configuration(const Parameters& parameters)
{
    return QSharedPointer<FlashConfiguration>(
        new FlashConfiguration(Mos, FlashConfiguration::Disabled, QStringLiteral("c"), QStringLiteral("c"),
                               QString(), QString(), QString(), false, parameters, {}));
}

// One file value, stored under key "o", that points at the given path. CatChecksItsSourceParameter
// accepts a parameter like this as a cat source.
QSharedPointer<FlashParameter> fileParameter(const QString& key, const QString& path)
{
    return QSharedPointer<FlashParameter>(new FlashParameter(
        key, key,
        std::map<QString, FlashParameterValueFile*> {
            { QStringLiteral("o"), new FlashParameterValueFile(QStringLiteral("o"), path, QString()) } }));
}

// One temporary-file value named by the caller. The cat check accepts it as a source just like a
// file parameter.
QSharedPointer<FlashParameter> tempParameter(const QString& key, const QString& name)
{
    return QSharedPointer<FlashParameter>(new FlashParameter(
        key, key,
        std::map<QString, FlashParameterValueTemporaryFile*> {
            { QStringLiteral("o"),
              new FlashParameterValueTemporaryFile(QStringLiteral("o"), name, QString()) } }));
}

// A plain string value. Both cat and setVariable reject it, each with its own message, as the
// check tests show.
QSharedPointer<FlashParameter> stringParameter(const QString& key, const QString& value)
{
    return QSharedPointer<FlashParameter>(new FlashParameter(
        key, key,
        std::map<QString, FlashParameterValueString*> {
            { QStringLiteral("o"), new FlashParameterValueString(QStringLiteral("o"), value, QString()) } }));
}

// Wraps the cat in shell data with tool id "cat", no time-out and one attempt. It is returned as
// the base type so it can serve as a variable's sub-command. CatReadsTextOrHex casts it back to
// ShellFlashCommand to reach the output buffer.
QSharedPointer<FlashCommand> cat(const QString& source,
                                 CatFlashCommand::CatMode mode = CatFlashCommand::Ascii)
{
    auto* data = new ShellFlashCommand::ShellFlashCommandData(
        common(), QStringLiteral("cat"), {}, ShellFlashCommand::NO_TIMEOUT, 1, QString(), true);
    return QSharedPointer<FlashCommand>(new CatFlashCommand(data, source, mode));
}

// The filter is compiled case-sensitive with RegExp2 syntax. For example, filter "(\\w+) (\\w+)"
// with computed "$2" turns the text "hello world" into "world". The default is an invalid QVariant
// unless one is passed.
QSharedPointer<FlashParameter> variable(const QString& key, const QSharedPointer<FlashCommand>& subCommand,
                                        const QString& filter, const QString& computed,
                                        const QVariant& defaultValue = QVariant())
{
    return QSharedPointer<FlashParameter>(
        new FlashVariable(key, key, subCommand, defaultValue,
                          QRegExp(filter, Qt::CaseSensitive, QRegExp::RegExp2), computed, QString()));
}

// A shell command for the given tool id, with a time-out of 10000 and one attempt.
QSharedPointer<ShellFlashCommand> shell(const QString& toolId, const QStringList& args)
{
    return QSharedPointer<ShellFlashCommand>(new ShellFlashCommand(
        new ShellFlashCommand::ShellFlashCommandData(common(), toolId, args, 10000, 1, QString(), true)));
}

// Writes the bytes to a new or truncated file. A failed open records a fatal failure but only
// leaves this helper, so the calling test keeps running. The QFile closes when it goes out of
// scope, which flushes the bytes before the caller reads the file.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Each case decides whether a slot answers the question and what it replies, then checks the
// result code of the pop-up.
TEST(SimpleCommandsTest, QuestionAnswersDecideTheResult)
{
    struct QuestionCase
    {
        // Label reported through SCOPED_TRACE.
        const char* name;
        // Whether a slot is connected to displayQuestion at all.
        bool answered;
        // The value the slot writes into the reply reference.
        bool reply;
        // The result code performCommand must return: 0 to go on, 3 when the flash is cancelled.
        int result;
    };
    // With no slot connected, nothing sets the reply, and the test expects the same code 3 as an
    // explicit cancel.
    const std::vector<QuestionCase> cases = {
        { "continue", true, true, 0 },
        { "cancel flash", true, false, 3 },
        { "nobody answers", false, false, 3 },
    };
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run for each case, so the recorder counts checked below start at zero.
        TestRun run(device(QStringLiteral("SER1"), Mos));
        QString asked;
        QString yes;
        QString no;
        if (c.answered) {
            // A direct connection runs the slot synchronously in the emitting thread. That is what
            // lets it write the reply through the bool reference before the command reads it.
            QObject::connect(
                run.runner.data(), &FlashRunner::displayQuestion, run.runner.data(),
                [&](QString text, bool& reply, QString trueText, QString falseText) {
                    asked = text;
                    yes = trueText;
                    no = falseText;
                    reply = c.reply;
                },
                Qt::DirectConnection);
        }
        // ${serial} resolves to the device's serial, SER1, in both the log and the question text.
        PopupFlashCommand question(common(), PopupFlashCommand::Question,
                                   QStringLiteral("Go on with ${serial}?"));
        QString message;
        EXPECT_EQ(question.performCommand(run.runner, run.runner->getDevice(), 1, message), c.result);
        // The question is logged once at INFO whether or not a slot answers it.
        EXPECT_EQ(run.recorder.count(Logger::INFO, QStringLiteral("Go on with SER1?")), 1);
        if (c.answered) {
            EXPECT_EQ(asked, QStringLiteral("Go on with SER1?"));
            // The button texts come from the command itself, not from the test.
            EXPECT_EQ(yes, QStringLiteral("Continue"));
            EXPECT_EQ(no, QStringLiteral("Cancel Flash"));
        }
    }
}

// Checks message-box levels and texts, their log levels, and the notifier text and duration, all
// on one shared run.
TEST(SimpleCommandsTest, MessageBoxesAndNotifierTexts)
{
    TestRun run(device(QStringLiteral("SER1"), Mos));
    QStringList boxes;
    // Each box is recorded as "level:text". Because the connection is direct, the list order is
    // the order of the calls.
    QObject::connect(
        run.runner.data(), &FlashRunner::displayMessageBox, run.runner.data(),
        [&](QString level, QString text) { boxes << level + QLatin1Char(':') + text; }, Qt::DirectConnection);
    QStringList notes;
    QObject::connect(
        run.runner.data(), &FlashRunner::displayNotifierTool, run.runner.data(),
        [&](QString text, uint64_t duration) {
            notes << text + QLatin1Char('/') + QString::number(duration);
        },
        Qt::DirectConnection);
    QString message;
    EXPECT_EQ(PopupFlashCommand(common(), PopupFlashCommand::Warn, QStringLiteral("Unplug ${serial}"))
                  .performCommand(run.runner, run.runner->getDevice(), 1, message),
              0);
    EXPECT_EQ(PopupFlashCommand(common(), PopupFlashCommand::Info, QStringLiteral("Done"))
                  .performCommand(run.runner, run.runner->getDevice(), 1, message),
              0);
    // Warn boxes carry "warn" and Info boxes carry "info", each with its reference already
    // resolved.
    EXPECT_EQ(boxes, (QStringList { "warn:Unplug SER1", "info:Done" }));
    // The level of the box decides the log level: Warn is logged at WARNING, Info at INFO.
    EXPECT_EQ(run.recorder.count(Logger::WARNING, QStringLiteral("Unplug SER1")), 1);
    EXPECT_EQ(run.recorder.count(Logger::INFO, QStringLiteral("Done")), 1);
    // A second attempt or an unresolved reference shows nothing.
    EXPECT_EQ(PopupFlashCommand(common(), PopupFlashCommand::Info, QStringLiteral("Done"))
                  .performCommand(run.runner, run.runner->getDevice(), 2, message),
              1);
    // The failed second attempt above may have written into message. Clearing it lets the next
    // check see only the unresolved-key text.
    message.clear();
    EXPECT_EQ(PopupFlashCommand(common(), PopupFlashCommand::Info, QStringLiteral("${nothing}"))
                  .performCommand(run.runner, run.runner->getDevice(), 1, message),
              1);
    EXPECT_EQ(message, QStringLiteral("Unknown parameter key 'nothing'"));
    // Neither failed call emitted a box, so the count stays at the two successful ones.
    EXPECT_EQ(boxes.size(), 2);

    // The duration reaches the signal unchanged: 4000 in, "/4000" out.
    EXPECT_EQ(NotifierToolFlashCommand(common(), QStringLiteral("Flashing ${serial}"), 4000)
                  .performCommand(run.runner, run.runner->getDevice(), 1, message),
              0);
    EXPECT_EQ(notes, (QStringList { "Flashing SER1/4000" }));
}

// Short sleeps must last at least their time; long ones must block until the runner is cancelled.
TEST(SimpleCommandsTest, SleepEndsAfterItsTimeOrAtOnceOnCancel)
{
    {
        TestRun run(device(QStringLiteral("SER1"), Mos));
        QString message;
        // One timer covers both sleeps. The 0 ms sleep returns at once and the 150 ms sleep pushes
        // the elapsed time to at least 150.
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(
            SleepFlashCommand(common(), 0).performCommand(run.runner, run.runner->getDevice(), 1, message),
            0);
        EXPECT_EQ(
            SleepFlashCommand(common(), 150).performCommand(run.runner, run.runner->getDevice(), 1, message),
            0);
        EXPECT_GE(timer.elapsed(), 150);
        // A second attempt is refused with 1, even for a zero duration.
        EXPECT_EQ(
            SleepFlashCommand(common(), 0).performCommand(run.runner, run.runner->getDevice(), 2, message),
            1);
    }
    // Long sleeps, those of 2^32 ms and more included, last until the cancel;
    // each outlasts the hang guard.
    for (unsigned long long duration : { static_cast<unsigned long long>(vqtest::kOutlastsHangGuardMs),
                                         4294967296ull, 18446744073709551614ull }) {
        // The durations are the hang-guard value, 2^32 ms and a value just under the largest
        // unsigned 64-bit number.
        SCOPED_TRACE(duration);
        TestRun run(device(QStringLiteral("SER1"), Mos));
        SleepFlashCommand sleep(common(), duration);
        std::atomic<int> result { -1 };
        // performCommand blocks, so it runs on a worker thread while the main thread watches it
        // and cancels.
        std::thread worker([&] {
            QString message;
            result = sleep.performCommand(run.runner, run.runner->getDevice(), 1, message);
        });
        // The result must still be unset after 200 ms; any sleep that ends that early without the
        // cancel fails the test.
        const bool endedEarly = vqtest::waitUntil([&] { return result.load() >= 0; }, 200);
        // The cancel comes from another thread than the one sleeping.
        run.runner->cancel();
        const bool ended = vqtest::waitUntil([&] { return result.load() >= 0; });
        // The thread must be joined before it goes out of scope, since destroying a joinable
        // std::thread calls std::terminate. Joining also keeps the captured locals alive for the
        // worker.
        worker.join();
        EXPECT_FALSE(endedEarly);
        ASSERT_TRUE(ended);
        // A cancelled sleep returns 3, the same code as a declined question.
        EXPECT_EQ(result.load(), 3);
    }
}

// Covers an immediate match, a time-out, a missing device, a cancel, and both constructors.
TEST(SimpleCommandsTest, WaitForDeviceResults)
{
    QString message;
    {
        // Already in the state: at once.
        TestRun run(device(QStringLiteral("SER1"), Pos));
        // The constructor that takes command data keeps its description "d"; the last text
        // argument is not used as the description.
        WaitForDeviceFlashCommand wait(common(), Pos, vqtest::kOutlastsHangGuardMs,
                                       QStringLiteral("ignored"));
        EXPECT_TRUE(wait.getDescription() == QStringLiteral("d"));
        QElapsedTimer timer;
        timer.start();
        // The device is already in Pos, so the call returns well before the hang guard, even
        // though its time-out is longer than the guard.
        EXPECT_EQ(wait.performCommand(run.runner, run.runner->getDevice(), 1, message), 0);
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        // With a runner, the log line ends with the device's port.
        EXPECT_EQ(wait.getLogCommand(run.runner),
                  QStringLiteral("Wait for device with status pos on port ")
                      + run.runner->getDevice()->getPort().toString());
        // A second attempt is refused with 1 and logs "Bad try count" at TRACE.
        EXPECT_EQ(wait.performCommand(run.runner, run.runner->getDevice(), 2, message), 1);
        EXPECT_EQ(run.recorder.count(Logger::TRACE, QStringLiteral("Bad try count")), 1);
    }
    {
        // Never reached: the time-out is an error.
        TestRun run(device(QStringLiteral("SER1"), Mos));
        // This uses the constructor without command data and a 100 ms time-out. The device stays
        // in Mos, so the wait runs out and returns 1.
        EXPECT_EQ(WaitForDeviceFlashCommand(Pos, 100, QStringLiteral("t"))
                      .performCommand(run.runner, run.runner->getDevice(), 1, message),
                  1);
    }
    {
        // No device in the run.
        TestRun run;
        // A null device pointer gives 1 without waiting.
        EXPECT_EQ(WaitForDeviceFlashCommand(Pos, 100, QStringLiteral("t"))
                      .performCommand(run.runner, FlashDevice2Ptr(), 1, message),
                  1);
    }
    {
        // A cancel during the wait: cancelled, not an error.
        TestRun run(device(QStringLiteral("SER1"), Mos));
        // The 600000 ms time-out is far longer than the test waits, so only the cancel can end
        // this call.
        WaitForDeviceFlashCommand wait(Pos, 600000, QStringLiteral("t"));
        std::atomic<int> result { -1 };
        std::thread worker([&] {
            QString text;
            result = wait.performCommand(run.runner, run.runner->getDevice(), 1, text);
        });
        // The result of this wait is ignored; it only gives the worker up to 100 ms to enter the
        // wait before the cancel.
        vqtest::waitUntil([&] { return result.load() >= 0; }, 100);
        run.runner->cancel();
        EXPECT_TRUE(vqtest::waitUntil([&] { return result.load() >= 0; }));
        worker.join();
        EXPECT_EQ(result.load(), 3);
    }
    // The constructor of legacy files keeps no text.
    EXPECT_TRUE(WaitForDeviceFlashCommand(Pos, 100, QStringLiteral("Rebooting")).getDescription().isEmpty());
    // The configuration overload leaves the port out of the log line.
    EXPECT_EQ(WaitForDeviceFlashCommand(Mos, 100, QString()).getLogCommand(*configuration({})),
              QStringLiteral("Wait for device with status mos"));
}

TEST(SimpleCommandsTest, PassSucceedsEvenWithoutRunner)
{
    QString message;
    PassFlashCommand pass(common());
    // With a null runner, a null device and try count 7, pass still returns 0. It leaves message
    // null, which isNull tells apart from an empty string.
    EXPECT_EQ(pass.performCommand(FlashRunnerPtr(), FlashDevice2Ptr(), 7, message), 0);
    EXPECT_TRUE(message.isNull());
    // Even with a null runner, the log line is the fixed text "Pass".
    EXPECT_EQ(pass.getLogCommand(FlashRunnerPtr()), QStringLiteral("Pass"));
}

// A shell tool writes a temporary file, a variable reads it back through cat, and a later command
// uses the variable.
TEST(SimpleCommandsTest, VariableTakesItsValueFromACatOfAnEarlierToolsFile)
{
    // tmp is a temporary file named answer.txt, and v's sub-command cats ${tmp} and keeps the
    // second word.
    const QSharedPointer<FlashConfiguration> config = configuration(
        { { QStringLiteral("tmp"), tempParameter(QStringLiteral("tmp"), QStringLiteral("answer.txt")) },
          { QStringLiteral("v"),
            variable(QStringLiteral("v"), cat(QStringLiteral("${tmp}")), QStringLiteral("(\\w+) (\\w+)"),
                     QStringLiteral("$2")) } });
    TestRun run(device(QStringLiteral("SER1"), Mos), config);
    // The flash temp directory is created before the write tool runs, and it is removed at the end
    // of the test.
    ASSERT_TRUE(QDir().mkpath(run.runner->getFlashTempPath()));
    // Two helper tools: one writes its second argument into the file named by its first, the other
    // prints its arguments.
    run.tools.setTool(QStringLiteral("write"), tool(QStringLiteral("write-file")));
    run.tools.setTool(QStringLiteral("print"), tool(QStringLiteral("print-args")));

    // execute runs the write command, putting "hello world" into the file ${tmp} resolves to.
    EXPECT_EQ(shell(QStringLiteral("write"), { "${tmp}", "hello world" })
                  ->execute(run.runner, run.runner->getDevice()),
              0);
    // No default value is given, and mandatory is true.
    SetVariableFlashCommand set(common(), QStringLiteral("d"), QStringLiteral("v"), QVariant(), true);
    QString message;
    // The cat sub-command reads "hello world", the filter splits it into hello and world, and "$2"
    // keeps "world".
    EXPECT_EQ(set.performCommand(run.runner, run.runner->getDevice(), 1, message), 0);
    EXPECT_EQ(message, QStringLiteral("Variable 'v' set to 'world'"));
    // The computed expression is logged at DEBUG before it is evaluated.
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("Evaluating value : $2")), 1);

    // A later command sees the value through ${v}.
    QByteArray output;
    message.clear();
    // The print tool outputs "[world]\n", which shows that ${v} resolved to the stored value.
    EXPECT_EQ(shell(QStringLiteral("print"), { "${v}" })
                  ->performCommandWithOutputBuffer(run.runner, run.runner->getDevice(), 1, message, &output),
              0);
    EXPECT_EQ(output, QByteArray("[world]\n"));
    QDir(run.runner->getFlashTempPath()).removeRecursively();
}

// A table of variable cases, then a retry case, then keys that are not variables.
TEST(SimpleCommandsTest, VariableFailuresAndDefaults)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text"));
    // The length 22 is given explicitly: 10 bytes of "alpha beta", the zero byte, then 11 bytes of
    // "gamma delta". The constructor without a length would stop at the zero byte.
    writeFile(text, QByteArray("alpha beta\0gamma delta", 22));
    struct VariableCase
    {
        // Label reported through SCOPED_TRACE.
        const char* name;
        // Regular expression applied to the sub-command's output.
        QString filter;
        // Expression that computes the value from the match groups.
        QString computed;
        // Whether the variable gets a cat of ${f} as its sub-command.
        bool withSubCommand;
        // Passed to SetVariableFlashCommand as its mandatory flag.
        bool mandatory;
        // Expected result code: 0 when set, 1 on error, 2 when the default was applied.
        int result;
        // Expected message text.
        QString message;
        QVariant stored; // invalid: the value keeps its initial default
    };
    // For example, "two groups" joins alpha, '-' and beta into "alpha-beta". The ascii cat stops
    // at the zero byte, so "gamma" is never seen and the command fails even though a default
    // exists. Without a sub-command, "6 * 7" is evaluated alone and stores 42, while "$0" has
    // nothing to refer to and falls back to the default.
    const std::vector<VariableCase> cases = {
        { "two groups", "(\\w+) (\\w+)", "$1 + '-' + $2", true, true, 0, "Variable 'v' set to 'alpha-beta'",
          "alpha-beta" },
        { "text after the zero byte is not filtered", "gamma", "$0", true, true, 1, "Invalid program output",
          QVariant() },
        { "no match, not mandatory", "zzz", "$0", true, false, 2,
          "Variable 'v' set to default value 'fallback'", "fallback" },
        { "invalid filter", "(", "$0", true, true, 1, "Invalid regular expression '('", QVariant() },
        { "throwing value", "(\\w+)", "nothing.here", true, true, 1, "Value fails to evaluate", QVariant() },
        { "without sub-command", "", "6 * 7", false, true, 0, "Variable 'v' set to '42'", 42 },
        { "no $0 without sub-command", "", "$0", false, false, 2,
          "Variable 'v' set to default value 'fallback'", "fallback" },
    };
    for (const VariableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new variable whose initial default is "initial", so a failed case can
        // be checked against that value.
        const QSharedPointer<FlashParameter> v
            = variable(QStringLiteral("v"),
                       c.withSubCommand ? cat(QStringLiteral("${f}")) : QSharedPointer<FlashCommand>(),
                       c.filter, c.computed, QStringLiteral("initial"));
        const QSharedPointer<FlashConfiguration> config
            = configuration({ { QStringLiteral("f"), fileParameter(QStringLiteral("f"), text) },
                              { QStringLiteral("v"), v } });
        TestRun run(device(QStringLiteral("SER1"), Mos), config);
        // "fallback" is the default the command applies in the cases that expect result 2.
        SetVariableFlashCommand set(common(), QStringLiteral("d"), QStringLiteral("v"),
                                    QStringLiteral("fallback"), c.mandatory);
        QString message;
        EXPECT_EQ(set.performCommand(run.runner, run.runner->getDevice(), 1, message), c.result);
        EXPECT_EQ(message, c.message);
        // The stored value is read back through the runner. Cases that failed expect "initial"
        // unchanged.
        const QSharedPointer<FlashVariableValue> value = v.dynamicCast<FlashVariable>()->getVariableValue();
        EXPECT_EQ(value->getVariant(*run.runner).toString(),
                  c.stored.isValid() ? c.stored.toString() : QStringLiteral("initial"));
    }

    {
        // The sub-command's first of two attempts fails: the command asks for
        // the retry too and applies no default.
        const QSharedPointer<FlashParameter> v = variable(
            QStringLiteral("v"),
            QSharedPointer<FlashCommand>(new ShellFlashCommand(new ShellFlashCommand::ShellFlashCommandData(
                common(), QStringLiteral("x"), { QStringLiteral("1") }, 10000, 2, QString(), true))),
            QStringLiteral("(.*)"), QStringLiteral("$1"), QStringLiteral("initial"));
        // The sub-command has two attempts (the 2 in its data), and its tool is the exit-with
        // helper called with argument 1.
        TestRun run(device(QStringLiteral("SER1"), Mos), configuration({ { QStringLiteral("v"), v } }));
        run.tools.setTool(QStringLiteral("x"), tool(QStringLiteral("exit-with")));
        SetVariableFlashCommand set(common(), QStringLiteral("d"), QStringLiteral("v"),
                                    QStringLiteral("fallback"), false);
        QString message;
        // Result 4 asks for a retry of the sub-command. The value stays "initial" and the fallback
        // is not applied, even though the command is not mandatory.
        EXPECT_EQ(set.performCommand(run.runner, run.runner->getDevice(), 1, message), 4);
        EXPECT_EQ(v.dynamicCast<FlashVariable>()->getVariableValue()->getVariant(*run.runner).toString(),
                  QStringLiteral("initial"));
    }

    // Keys that are no variable never fall back to the default.
    const QSharedPointer<FlashConfiguration> config = configuration(
        { { QStringLiteral("s"), stringParameter(QStringLiteral("s"), QStringLiteral("x")) } });
    TestRun run(device(QStringLiteral("SER1"), Mos), config);
    QString message;
    // s exists but is a string parameter, so the call fails with 1 and its default of 1 is not
    // used.
    EXPECT_EQ(SetVariableFlashCommand(common(), QString(), QStringLiteral("s"), 1, false)
                  .performCommand(run.runner, run.runner->getDevice(), 1, message),
              1);
    EXPECT_EQ(message, QStringLiteral("Parameter 's' is not a variable parameter"));
    // An unknown key fails with its own message.
    EXPECT_EQ(SetVariableFlashCommand(common(), QString(), QStringLiteral("nope"), 1, false)
                  .performCommand(run.runner, run.runner->getDevice(), 1, message),
              1);
    EXPECT_EQ(message, QStringLiteral("Invalid variable key 'nope'"));
}

// Cloning a configuration must deep-copy a variable together with its hex cat sub-command.
TEST(SimpleCommandsTest, VariableClonedWithItsSubCommand)
{
    const QSharedPointer<FlashParameter> v
        = variable(QStringLiteral("v"), cat(QStringLiteral("${f}"), CatFlashCommand::Hex),
                   QStringLiteral("(..)"), QStringLiteral("$1"));
    const QSharedPointer<FlashConfiguration> config = configuration({ { QStringLiteral("v"), v } });
    // The clone's parameter and its sub-command are new objects, as the pointer comparisons below
    // check.
    const QSharedPointer<FlashConfiguration> clonedConfig = config->clone();
    ASSERT_TRUE(clonedConfig);
    const QSharedPointer<FlashParameter> copy = clonedConfig->getParameter(QStringLiteral("v"));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.data(), v.data());
    const auto original = v.dynamicCast<FlashVariable>()->getVariableValue();
    const auto cloned = copy.dynamicCast<FlashVariable>()->getVariableValue();
    ASSERT_TRUE(cloned->getSubCommand());
    EXPECT_NE(cloned->getSubCommand().data(), original->getSubCommand().data());
    // The clone's JSON nests the sub-command under "subCommand", equal to the original's JSON.
    JsonObject written = copy->toJson(QString());
    JsonObject subCommand;
    ASSERT_EQ(written.getObject(QStringLiteral("subCommand"), subCommand), JsonObject::CONVERT_OK);
    EXPECT_EQ(subCommand.toQVariantMap(), original->getSubCommand()->toJson().toQVariantMap());
    QString source;
    // The source is stored unresolved, as "${f}".
    subCommand.getString(QStringLiteral("source"), source);
    EXPECT_EQ(source, QStringLiteral("${f}"));
}

// Cat reads text up to the first zero byte, or every byte as hex, and refuses files that are
// missing or larger than its limits.
TEST(SimpleCommandsTest, CatReadsTextOrHex)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text"));
    // Five bytes, with a zero byte in the middle.
    writeFile(text, QByteArray("ab\0cd", 5));
    const QString binary = dir.filePath(QStringLiteral("binary"));
    // Bytes 0x00, 0x7f, 0x80 and 0xff cover the zero and the high-bit values. They are expected as
    // "007f80ff": two lower-case digits per byte.
    writeFile(binary, QByteArray("\x00\x7f\x80\xff", 4));
    const QString big = dir.filePath(QStringLiteral("big"));
    {
        // Sparse: nothing is written to the disk.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the ascii limit.
        ASSERT_TRUE(file.resize(CatFlashCommand::MAX_ASCII_SIZE + 1));
    }
    const QString half = dir.filePath(QStringLiteral("half"));
    {
        QFile file(half);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the hex limit, tested in hex mode.
        ASSERT_TRUE(file.resize(CatFlashCommand::MAX_HEX_SIZE + 1));
    }
    const QString missing = dir.filePath(QStringLiteral("missing"));
    struct CatCase
    {
        // Label reported through SCOPED_TRACE.
        const char* name;
        // File that ${f} points to in this case.
        QString path;
        // Ascii or hex reading.
        CatFlashCommand::CatMode mode;
        // Expected result code: 0 on success, 1 on failure.
        int result;
        // Expected bytes in the output buffer.
        QByteArray output;
        // Expected error message; empty on success.
        QString message;
    };
    // Every failure leaves the output buffer empty, and its message names the path.
    const std::vector<CatCase> cases = {
        { "ascii stops at the zero byte", text, CatFlashCommand::Ascii, 0, "ab", QString() },
        { "hex of every byte", binary, CatFlashCommand::Hex, 0, "007f80ff", QString() },
        { "missing file", missing, CatFlashCommand::Ascii, 1, "", "Fail to open file '" + missing + "'" },
        { "too large for text", big, CatFlashCommand::Ascii, 1, "",
          "File '" + big + "' is too large to read" },
        { "too large for hex", half, CatFlashCommand::Hex, 1, "",
          "File '" + half + "' is too large to read" },
    };
    for (const CatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QSharedPointer<FlashConfiguration> config
            = configuration({ { QStringLiteral("f"), fileParameter(QStringLiteral("f"), c.path) } });
        TestRun run(device(QStringLiteral("SER1"), Mos), config);
        const QSharedPointer<FlashCommand> command = cat(QStringLiteral("${f}"), c.mode);
        QString message;
        QByteArray output;
        // The cast reaches performCommandWithOutputBuffer, which collects the output into the byte
        // array.
        EXPECT_EQ(
            static_cast<ShellFlashCommand*>(command.data())
                ->performCommandWithOutputBuffer(run.runner, run.runner->getDevice(), 1, message, &output),
            c.result);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(message, c.message);
    }
}

// Checks which kinds of parameter cat accepts as its source, and the message for each kind it
// refuses.
TEST(SimpleCommandsTest, CatChecksItsSourceParameter)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("image"));
    writeFile(existing, "image");
    const QSharedPointer<FlashConfiguration> config = configuration(
        { { QStringLiteral("f"), fileParameter(QStringLiteral("f"), existing) },
          { QStringLiteral("t"), tempParameter(QStringLiteral("t"), QStringLiteral("x")) },
          { QStringLiteral("s"), stringParameter(QStringLiteral("s"), QStringLiteral("x")) } });
    struct CheckCase
    {
        const char* source;
        QString error;
    };
    // serial is known to the run but is not in the configuration, so it gets a different message
    // from the unknown key nope.
    const std::vector<CheckCase> cases = {
        { "${f}", QString() },
        { "${t}", QString() },
        { "${s}", QStringLiteral("Parameter s must be a file or a temporary file") },
        { "${serial}", QStringLiteral("Parameter serial does not exist") },
        { "${nope}", QStringLiteral("Parameter 'nope' not found.") },
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.source);
        // A new, empty set of defined keys for each case, so one case cannot satisfy another.
        std::set<QString> defined;
        // An empty error means the check passed.
        EXPECT_EQ(cat(QString::fromLatin1(c.source))->checkParameters(*config, defined), c.error);
    }
}

// Checking a setVariable must validate its key and its sub-command, add the key to the defined
// set, and warn about a first command inside a group.
TEST(SimpleCommandsTest, SetVariableCheckDefinesItsVariable)
{
    // w's sub-command cats the string parameter s, so checking w fails with cat's own message.
    const QSharedPointer<FlashConfiguration> config = configuration(
        { { QStringLiteral("s"), stringParameter(QStringLiteral("s"), QStringLiteral("x")) },
          { QStringLiteral("v"),
            variable(QStringLiteral("v"), QSharedPointer<FlashCommand>(), QString(), QStringLiteral("1")) },
          { QStringLiteral("w"),
            variable(QStringLiteral("w"), cat(QStringLiteral("${s}")), QStringLiteral("(.*)"),
                     QStringLiteral("$1")) } });
    struct CheckCase
    {
        // Key that the setVariable command names.
        const char* variable;
        // Whether the command is put in group "g" before the check.
        bool inGroup;
        // Expected check error; empty when the check passes.
        QString error;
        // Whether the "can be skipped" warning must be logged.
        bool warned;
    };
    // The warning appears only for v inside a group.
    const std::vector<CheckCase> cases = {
        { "nope", false, QStringLiteral("Variable parameter 'nope' not found."), false },
        { "s", false, QStringLiteral("The parameter 's' is not a variable parameter"), false },
        { "w", false, QStringLiteral("Parameter s must be a file or a temporary file"), false },
        { "v", false, QString(), false },
        { "v", true, QString(), true },
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + (c.inGroup ? " in a group" : ""));
        // A new recorder for each case, so one case's warnings do not count for another.
        MessageRecorder messages;
        SetVariableFlashCommand set(common(), QString(), QString::fromLatin1(c.variable), QVariant(), true);
        if (c.inGroup) {
            set.setGroup(QStringLiteral("g"));
        }
        // hasParameter is true for the command's own key, even when that key does not exist.
        EXPECT_TRUE(set.hasParameter(QString::fromLatin1(c.variable)));
        std::set<QString> defined;
        EXPECT_EQ(set.checkParameters(*config, defined), c.error);
        // The key is added to the defined set only when the check passes.
        EXPECT_EQ(defined.count(QString::fromLatin1(c.variable)), c.error.isEmpty() ? 1u : 0u);
        EXPECT_EQ(
            messages.has(LOG_WARNING, QStringLiteral("First setVariable command for 'v' can be skipped")),
            c.warned);
        if (c.error.isEmpty()) {
            // A second command for the key warns no more, and later users pass.
            messages.clear();
            EXPECT_TRUE(set.checkParameters(*config, defined).isEmpty());
            EXPECT_FALSE(messages.has(LOG_WARNING,
                                      QStringLiteral("First setVariable command for 'v' can be skipped")));
            // A later command that uses ${v} passes its check because v is already defined.
            PopupFlashCommand user(common(), PopupFlashCommand::Info, QStringLiteral("${v}"));
            EXPECT_TRUE(user.checkParameters(*config, defined).isEmpty());
        }
    }
}

// Every command type refuses a null runner with 1 and a TRACE log; a notifier also refuses a
// second attempt.
TEST(SimpleCommandsTest, NullRunnerIsAnErrorLoggedAtTrace)
{
    // Pop-up, notifier, sleep, wait, setVariable, cat and shell commands.
    const std::vector<QSharedPointer<FlashCommand>> commands = {
        QSharedPointer<FlashCommand>(
            new PopupFlashCommand(common(), PopupFlashCommand::Info, QStringLiteral("x"))),
        QSharedPointer<FlashCommand>(new NotifierToolFlashCommand(common(), QStringLiteral("x"), 1)),
        QSharedPointer<FlashCommand>(new SleepFlashCommand(common(), 1)),
        QSharedPointer<FlashCommand>(new WaitForDeviceFlashCommand(Pos, 1, QString())),
        QSharedPointer<FlashCommand>(
            new SetVariableFlashCommand(common(), QString(), QStringLiteral("v"), QVariant(), false)),
        cat(QStringLiteral("${f}")),
        shell(QStringLiteral("t"), {}),
    };
    for (const QSharedPointer<FlashCommand>& command : commands) {
        // The class name identifies the failing command in the trace.
        SCOPED_TRACE(command->metaObject()->className());
        MessageRecorder messages;
        QString message;
        EXPECT_EQ(command->performCommand(FlashRunnerPtr(), FlashDevice2Ptr(), 1, message), 1);
        // Each command logs "Invalid runner pointer" at TRACE level.
        EXPECT_TRUE(messages.has(LOG_TRACE, QStringLiteral("Invalid runner pointer")));
    }
    // A second attempt of a notifier shows nothing.
    TestRun run(device(QStringLiteral("SER1"), Mos));
    // Counts notifier signals; none may arrive.
    int shown = 0;
    QObject::connect(
        run.runner.data(), &FlashRunner::displayNotifierTool, run.runner.data(),
        [&](QString, uint64_t) { ++shown; }, Qt::DirectConnection);
    QString message;
    // Try count 2 returns 1 before anything is shown.
    EXPECT_EQ(NotifierToolFlashCommand(common(), QStringLiteral("x"), 1)
                  .performCommand(run.runner, run.runner->getDevice(), 2, message),
              1);
    EXPECT_EQ(shown, 0);
}
