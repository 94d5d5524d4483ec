// One attempt of an outside-program command with small fake tools of
// tests/fixtures/tools registered in the run's external-tool registry: the
// outcome codes, retries, time-outs, success conditions, output lines,
// cancellation and programs that cannot start.

#include "CommandsTestSupport.h"

#include <ProcessProbe.h>
#include <ShellFlashCommand.h>
#include <ShellProcess.h>
#include <ToolProcess.h>
#include <ToolStop.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using namespace commandstest;

namespace {

QSharedPointer<ShellFlashCommand> shell(const QString& toolId, const QStringList& args,
                                        unsigned long long timeout, unsigned long long retry,
                                        bool mandatory = true, const QString& condition = QString())
{
    auto* data = new ShellFlashCommand::ShellFlashCommandData(
        new FlashCommand::FlashCommandData(QStringLiteral("d"), QStringLiteral("true"), false, false), toolId,
        args, timeout, retry, condition, mandatory);
    return QSharedPointer<ShellFlashCommand>(new ShellFlashCommand(data));
}

struct AttemptCase
{
    const char* name;
    const char* tool; // fake tool registered as "t"; null: none
    QStringList args;
    unsigned long long retry;
    bool mandatory;
    QString condition;
    // The result of attempts 1, 2, ...
    std::vector<int> results;
    const char* message; // of the last attempt; null: empty
};

} // namespace

TEST(ShellExecutionTest, AttemptOutcomes)
{
    const std::vector<AttemptCase> cases = {
        { "unknown tool, not mandatory", nullptr, {}, 3, false, QString(), { 1 }, "Tool 't' not found" },
        { "exit 1, mandatory", "exit-with", { "1" }, 3, true, QString(), { 4, 4, 1 }, nullptr },
        { "exit 1, not mandatory", "exit-with", { "1" }, 3, false, QString(), { 4, 4, 2 }, nullptr },
        { "exit 0", "exit-with", { "0" }, 1, true, QString(), { 0 }, nullptr },
        { "retry 0", "exit-with", { "0" }, 0, true, QString(), { 1 }, "Invalid retry number (1)" },
        { "beyond the tries",
          "exit-with",
          { "0" },
          1,
          false,
          QString(),
          { 0, 2 },
          "Invalid retry number (2)" },
        { "code condition", "exit-with", { "3" }, 2, true, QStringLiteral("$code == 3"), { 0 }, nullptr },
        { "false condition", "exit-with", { "0" }, 2, true, QStringLiteral("$code == 3"), { 4, 1 }, nullptr },
        { "output of both channels",
          "both-channels",
          {},
          1,
          true,
          QStringLiteral("$output.indexOf('out') >= 0 && $output.indexOf('err') >= 0"),
          { 0 },
          nullptr },
        { "numeric condition", "exit-with", { "0" }, 3, true, QStringLiteral("1"), { 1 }, nullptr },
        { "throwing condition",
          "exit-with",
          { "0" },
          3,
          true,
          QStringLiteral("undefinedName"),
          { 1 },
          nullptr },
        { "unresolved argument",
          "exit-with",
          { "${nothing}" },
          3,
          true,
          QString(),
          { 1 },
          "Unknown parameter key 'nothing'" },
    };
    for (const AttemptCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRun run;
        if (c.tool) {
            run.tools.setTool(QStringLiteral("t"), tool(QString::fromLatin1(c.tool)));
        }
        const auto command = shell(QStringLiteral("t"), c.args, 10000, c.retry, c.mandatory, c.condition);
        QString message;
        for (size_t i = 0; i < c.results.size(); ++i) {
            message.clear();
            EXPECT_EQ(command->performCommand(run.runner, FlashDevice2Ptr(), i + 1, message), c.results[i])
                << "attempt " << i + 1;
        }
        EXPECT_EQ(message, c.message ? QString::fromLatin1(c.message) : QString());
    }
}

// A failed attempt names the tool's own reason: the last line it wrote to its
// error output that is not blank, trimmed, shown escaped in at most 200
// characters and a mark that says what was cut.
TEST(ShellExecutionTest, FailedAttemptEndsWithTheToolsReason)
{
    const QString longLine = QString(250, QLatin1Char('r'));
    struct Case
    {
        const char* name;
        QStringList args; // exit code, then the error lines
        unsigned long long retry;
        int result;
        // The reason after "failed: "; null: the message stays empty.
        QString reason;
        // complain-bytes writes the bytes its escapes name.
        const char* tool = "complain";
    };
    const std::vector<Case> cases = {
        { "last line, trimmed", { "1", "first", "  last reason  ", "", "   " }, 1, 1, "last reason" },
        { "a retry too", { "1", "busy" }, 2, 4, "busy" },
        { "cut to 200 characters",
          { "1", longLine },
          1,
          1,
          QString(200, QLatin1Char('r')) + QStringLiteral(" [... 50 more characters]") },
        // The cut falls between whole escapes and whole characters.
        { "cut before an escape",
          { "1", QString(198, QLatin1Char('r')) + QStringLiteral("\\033[2J") },
          1,
          1,
          QString(198, QLatin1Char('r')) + QStringLiteral(" [... 4 more characters]"),
          "complain-bytes" },
        { "cut before a character outside the basic plane",
          { "1", QString(199, QLatin1Char('r')) + QStringLiteral("\\0360\\0237\\0230\\0200") },
          1,
          1,
          QString(199, QLatin1Char('r')) + QStringLiteral(" [... 1 more character]"),
          "complain-bytes" },
        { "nothing on the error output", { "1" }, 1, 1, QString() },
        { "success", { "0", "warning only" }, 1, 0, QString() },
        // A tool's text on the operator's line: read as UTF-8, its control
        // bytes shown escaped.
        { "an ESC sequence",
          { "1", "\\033[2Jcleared\\007" },
          1,
          1,
          "\\x1b[2Jcleared\\x07",
          "complain-bytes" },
        { "UTF-8 text",
          { "1", "caf\\0303\\0251 ferm\\0303\\0251" },
          1,
          1,
          QString::fromUtf8("caf\xc3\xa9 ferm\xc3\xa9"),
          "complain-bytes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRun run;
        run.tools.setTool(QStringLiteral("t"), tool(QString::fromLatin1(c.tool)));
        const auto command = shell(QStringLiteral("t"), c.args, 10000, c.retry);
        QString message;
        EXPECT_EQ(command->performCommand(run.runner, FlashDevice2Ptr(), 1, message), c.result);
        if (c.reason.isNull()) {
            EXPECT_TRUE(message.isNull()) << message.toStdString();
        } else {
            EXPECT_EQ(message,
                      QStringLiteral("Command `") + command->getLogCommand(run.runner)
                          + QStringLiteral("` failed: ") + c.reason);
        }
    }
}

TEST(ShellExecutionTest, BrokenConditionsAreErrorsWithTheirLines)
{
    TestRun run;
    run.tools.setTool(QStringLiteral("t"), tool(QStringLiteral("exit-with")));
    QString message;
    EXPECT_EQ(shell(QStringLiteral("t"), {}, 10000, 3, true, QStringLiteral("1"))
                  ->performCommand(run.runner, FlashDevice2Ptr(), 1, message),
              1);
    EXPECT_EQ(run.recorder.count(Logger::ERROR,
                                 QStringLiteral("Success condition must evaluate a boolean expression")),
              1);
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("Expanded script: 1")), 1);

    run.recorder.clear();
    EXPECT_EQ(shell(QStringLiteral("t"), {}, 10000, 3, true, QStringLiteral("${flag} == 1"))
                  ->performCommand(run.runner, FlashDevice2Ptr(), 1, message),
              1);
    EXPECT_EQ(run.recorder.count(Logger::ERROR, QStringLiteral("Success condition failed to evaluate")), 1);
    EXPECT_EQ(run.recorder.countStartingWith(Logger::DEBUG, QStringLiteral("Exception line 1: ")), 1);
    EXPECT_EQ(
        run.recorder.countStartingWith(Logger::DEBUG, QStringLiteral("Expanded script: ($.getParameter(")),
        1);
}

TEST(ShellExecutionTest, TimedOutProgramIsRetriedWithItsText)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    TestRun run;
    const QString path = tool(QStringLiteral("pid-then-sleep"));
    run.tools.setTool(QStringLiteral("t"), path);

    QString message;
    EXPECT_EQ(shell(QStringLiteral("t"), { pidFile }, 300, 2)
                  ->performCommand(run.runner, FlashDevice2Ptr(), 1, message),
              4);
    EXPECT_EQ(message,
              QStringLiteral("Command `") + path + QStringLiteral(" \"") + pidFile
                  + QStringLiteral("\"` timed out (0.3 s)"));
    // The program did not outlive its attempt.
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString pid = QString::fromLatin1(file.readAll()).trimmed();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid));

    // Without arguments nothing stands between the path and the backtick.
    const QString sleeper = tool(QStringLiteral("sleep-long"));
    run.tools.setTool(QStringLiteral("s"), sleeper);
    message.clear();
    EXPECT_EQ(
        shell(QStringLiteral("s"), {}, 200, 1)->performCommand(run.runner, FlashDevice2Ptr(), 1, message), 1);
    EXPECT_EQ(message, QStringLiteral("Command `") + sleeper + QStringLiteral("` timed out (0.2 s)"));
}

TEST(ShellExecutionTest, CancelEndsTheProgramAndGivesCancelled)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    TestRun run;
    run.tools.setTool(QStringLiteral("t"), tool(QStringLiteral("pid-then-sleep")));
    const auto command = shell(QStringLiteral("t"), { pidFile }, ShellFlashCommand::NO_TIMEOUT, 3);

    std::atomic<int> result { -1 };
    std::thread worker([&] {
        QString message;
        result = command->performCommand(run.runner, FlashDevice2Ptr(), 1, message);
    });
    const bool started = vqtest::waitUntil([&] { return QFile(pidFile).size() > 0; });
    run.runner->cancel();
    const bool ended = vqtest::waitUntil([&] { return result.load() >= 0; });
    worker.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(ended);
    EXPECT_EQ(result.load(), 3);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(file.readAll()).trimmed()));
}

// A station's stop signals the program and its tools in no set order. A
// program that SIGTERM, SIGINT or SIGHUP ended, or a script whose tool one of
// them killed (the script ends with 128 + its number), gives the run's cancel
// a moment: a cancel that comes once the log shows the wait has begun ends
// the wait at once, far within its bound, and makes the command cancelled,
// without a second attempt. With no cancel the command is judged as before: a
// failure, retried. A program killed by another signal is judged at once.
TEST(ShellExecutionTest, AProgramEndedByAStopSignalWaitsForTheRunsCancel)
{
    struct Case
    {
        const char* name;
        const char* tool;
        int signal;
        bool cancel;
        int result;
        int attempts;
        bool waits;
    };
    // How soon after the cancel a command waiting for it has ended.
    const qint64 kCancelEndsTheWaitMs = ToolStop::WAIT_MS / 2;
    const Case cases[] = {
        { "SIGTERM, then the cancel", "pid-then-sleep", SIGTERM, true, 4, 1, true },
        { "SIGINT, then the cancel", "pid-then-sleep", SIGINT, true, 4, 1, true },
        { "SIGHUP, then the cancel", "pid-then-sleep", SIGHUP, true, 4, 1, true },
        { "a script's tool killed by SIGTERM, then the cancel", "script-with-foreground-tool", SIGTERM, true,
          4, 1, true },
        { "a script's tool killed by SIGHUP, then the cancel", "script-with-foreground-tool", SIGHUP, true, 4,
          1, true },
        { "SIGTERM and no cancel", "pid-then-sleep", SIGTERM, false, 2, 2, true },
        { "a script's tool killed by SIGINT and no cancel", "script-with-foreground-tool", SIGINT, false, 2,
          2, true },
        { "SIGKILL", "pid-then-sleep", SIGKILL, false, 2, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        TestRun run(device(QStringLiteral("SER1"), Mos));
        const QString program = tool(QString::fromLatin1(c.tool));
        run.tools.setTool(QStringLiteral("t"), program);
        const auto command = shell(QStringLiteral("t"), { pidFile }, ShellFlashCommand::NO_TIMEOUT, 2);
        const QString waiting = ToolStop::waitingText(program, c.signal);

        // When the cancel came and when the command ended, on one clock.
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> cancelledAtMs { -1 };
        std::atomic<qint64> endedAtMs { -1 };
        std::atomic<int> result { -1 };
        std::thread worker([&] {
            const int code = command->execute(run.runner, run.runner->getDevice());
            endedAtMs = clock.elapsed();
            result = code;
        });
        int attempts = 0;
        bool reached = true;
        while (reached && result.load() < 0) {
            // The next attempt's tool, unless the command has ended.
            qint64 pid = 0;
            reached = vqtest::waitUntil([&] {
                pid = vqtest::pidIn(pidFile);
                return pid > 0 || result.load() >= 0;
            });
            if (pid <= 0) {
                break;
            }
            QFile::remove(pidFile);
            ++attempts;
            ::kill(static_cast<pid_t>(pid), c.signal);
            if (c.waits) {
                reached = vqtest::waitUntil(
                    [&] { return run.recorder.count(Logger::WARNING, waiting) == attempts; });
            }
            if (c.cancel) {
                cancelledAtMs = clock.elapsed();
                run.runner->cancel();
                break;
            }
        }
        const bool ended = vqtest::waitUntil([&] { return result.load() >= 0; });
        if (!ended) {
            run.runner->cancel();
        }
        worker.join();
        ASSERT_TRUE(reached) << describe(run.recorder.lines());
        ASSERT_TRUE(ended);
        EXPECT_EQ(result.load(), c.result) << describe(run.recorder.lines());
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_FALSE(QFile::exists(pidFile));
        EXPECT_EQ(run.recorder.count(Logger::WARNING, waiting), c.waits ? attempts : 0)
            << describe(run.recorder.lines());
        if (c.cancel) {
            // The cancel wakes the wait: a bound far below the wait's own,
            // whose only slack is a busy machine's.
            EXPECT_LT(endedAtMs.load() - cancelledAtMs.load(), kCancelEndsTheWaitMs)
                << "the command ended " << endedAtMs.load() - cancelledAtMs.load() << " ms after the cancel";
        }
    }
}

TEST(ShellExecutionTest, ProgramThatCannotStartIsKnownAtOnce)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no-such-program"));
    for (bool mandatory : { true, false }) {
        SCOPED_TRACE(mandatory);
        TestRun run(device(QStringLiteral("SER1"), Mos));
        run.tools.setTool(QStringLiteral("t"), missing);
        // A time-out that outlasts the hang guard: the failed start is known
        // without waiting for it.
        const auto command = shell(QStringLiteral("t"), { "a" }, vqtest::kOutlastsHangGuardMs, 2, mandatory);
        QElapsedTimer timer;
        timer.start();
        QString message;
        EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), 4);
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        EXPECT_EQ(message,
                  QStringLiteral("Command `") + missing + QStringLiteral(" \"a\"` timed out (")
                      + QString::number(vqtest::kOutlastsHangGuardMs / 1000) + QStringLiteral(" s)"));
        EXPECT_EQ(run.recorder.countStartingWith(Logger::ERROR,
                                                 QStringLiteral("Cannot start program '") + missing
                                                     + QStringLiteral("': ")),
                  1);
        timer.restart();
        EXPECT_EQ(command->execute(run.runner, run.runner->getDevice()), mandatory ? 2 : 3);
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
    }
}

TEST(ShellExecutionTest, BareToolNameOffThePathIsNotFound)
{
    TestRun run;
    run.tools.setTool(QStringLiteral("ghost"), QStringLiteral("vq-no-such-program-on-path"));
    QString message;
    EXPECT_EQ(shell(QStringLiteral("ghost"), {}, 1000, 1, false)
                  ->performCommand(run.runner, FlashDevice2Ptr(), 1, message),
              1);
    EXPECT_EQ(message, QStringLiteral("Tool 'ghost' not found"));
}

TEST(ShellExecutionTest, OutputLinesReachTheLog)
{
    struct LinesCase
    {
        const char* tool;
        QStringList args;
        std::vector<QString> debugLines;
        int warnings;
    };
    std::vector<QString> last50;
    for (int i = 201; i <= 250; ++i) {
        last50.push_back(QStringLiteral("line %1").arg(i));
    }
    std::vector<QString> all250;
    for (int i = 1; i <= 250; ++i) {
        all250.push_back(QStringLiteral("line %1").arg(i));
    }
    const std::vector<LinesCase> cases = {
        { "print-lines", { "250" }, last50, 1 },
        { "print-lines", { "250", "stderr" }, last50, 1 },
        { "partial-last-line", {}, { "first", "last without break" }, 0 },
        { "crlf-pairs", {}, { "one", "two" }, 0 },
        { "zero-byte", {}, { "ab" }, 0 },
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.join(' ').toStdString());
        TestRun run;
        run.tools.setTool(QStringLiteral("t"), tool(QString::fromLatin1(c.tool)));
        QString message;
        EXPECT_EQ(shell(QStringLiteral("t"), c.args, 10000, 1)
                      ->performCommand(run.runner, FlashDevice2Ptr(), 1, message),
                  0);
        EXPECT_EQ(run.recorder.texts(Logger::DEBUG), c.debugLines);
        EXPECT_EQ(
            run.recorder.count(Logger::WARNING,
                               QStringLiteral("External program sent too much logs, skipping 200 lines...")),
            c.warnings);
    }
}

// However many reads a noisy tool's output comes in, on either channel or
// both, its attempt logs one WARNING, at its end, counting every line that
// was skipped: those the log did not get. What the log gets of a flood is a
// small part of it.
TEST(ShellExecutionTest, NoisyToolGetsOneWarningWithTheSkippedLines)
{
    struct NoisyCase
    {
        const char* tool;
        QStringList args;
        unsigned long long lines;
        // The most lines the log may get.
        unsigned long long logged;
    };
    const std::vector<NoisyCase> cases = {
        { "print-lines", { "250" }, 250, 50 },
        { "print-lines-repeatedly", { "250", "40" }, 250 * 40, 50 * 40 },
        { "flood-lines", { "2000000" }, 2000000, 2000000 / 10 },
        { "flood-lines", { "200000", "stderr" }, 200000, 200000 / 10 },
        { "flood-lines", { "200000", "both" }, 2 * 200000, 2 * 200000 / 10 },
    };
    const QString head = QStringLiteral("External program sent too much logs, skipping ");
    for (const NoisyCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.join(' ').toStdString());
        TestRun run;
        run.tools.setTool(QStringLiteral("t"), tool(QString::fromLatin1(c.tool)));
        QString message;
        EXPECT_EQ(shell(QStringLiteral("t"), c.args, 60000, 1)
                      ->performCommand(run.runner, FlashDevice2Ptr(), 1, message),
                  0);
        const std::vector<QString> warnings = run.recorder.texts(Logger::WARNING);
        ASSERT_EQ(warnings.size(), 1u);
        ASSERT_TRUE(warnings.front().startsWith(head)) << warnings.front().toStdString();
        const unsigned long long logged = run.recorder.texts(Logger::DEBUG).size();
        EXPECT_LE(logged, c.logged);
        EXPECT_EQ(warnings.front(), head + QString::number(c.lines - logged) + QStringLiteral(" lines..."));
    }
}

TEST(ShellExecutionTest, OutputBufferKeepsEveryByte)
{
    TestRun run;
    run.tools.setTool(QStringLiteral("t"), tool(QStringLiteral("zero-byte")));
    QString message;
    QByteArray output;
    EXPECT_EQ(shell(QStringLiteral("t"), {}, 10000, 1)
                  ->performCommandWithOutputBuffer(run.runner, FlashDevice2Ptr(), 1, message, &output),
              0);
    EXPECT_EQ(output, QByteArray("ab\0cd\nef\n", 9));
}

TEST(ShellExecutionTest, ArgumentsReachTheProgramExpandedAndUnsplit)
{
    TestRun run;
    run.tools.setTool(QStringLiteral("t"), tool(QStringLiteral("print-args")));
    QString message;
    QByteArray output;
    const auto command = shell(QStringLiteral("t"), { "two words", "${hostOsArch}", "a\"b" }, 10000, 1);
    EXPECT_EQ(command->performCommandWithOutputBuffer(run.runner, FlashDevice2Ptr(), 1, message, &output), 0);
    EXPECT_EQ(output, QByteArray("[two words]\n[64]\n[a\"b]\n"));
    // The log text names the program and the expanded arguments.
    EXPECT_EQ(command->getLogCommand(run.runner),
              QLatin1Char('"') + tool(QStringLiteral("print-args"))
                  + QStringLiteral("\" \"two words\" \"64\" \"a\"b\""));
}

// A tool that is a wrapper script whose child hangs: the command's time-out
// and a cancel each end the wrapper and its child.
TEST(ShellExecutionTest, TimeOutAndCancelEndTheToolsWholeGroup)
{
    for (const bool cancel : { false, true }) {
        SCOPED_TRACE(cancel ? "cancel" : "time-out");
        QTemporaryDir dir;
        const QString wrapperFile = dir.filePath(QStringLiteral("wrapper"));
        const QString childFile = dir.filePath(QStringLiteral("child"));
        TestRun run;
        run.tools.setTool(QStringLiteral("t"), tool(QStringLiteral("wrapper-with-hanging-child")));
        // The time-out leaves a busy machine the time to start the child.
        const auto command = shell(QStringLiteral("t"), { wrapperFile, childFile },
                                   cancel ? ShellFlashCommand::NO_TIMEOUT : 3000, 1);
        std::atomic<int> result { -1 };
        std::thread worker([&] {
            QString message;
            result = command->performCommand(run.runner, FlashDevice2Ptr(), 1, message);
        });
        const bool hanging = vqtest::waitUntil(
            [&] { return vqtest::pidIn(wrapperFile) > 0 && vqtest::pidIn(childFile) > 0; });
        if (cancel) {
            run.runner->cancel();
        }
        const bool ended = vqtest::waitUntil([&] { return result.load() >= 0; });
        worker.join();
        const qint64 wrapper = vqtest::pidIn(wrapperFile);
        ASSERT_TRUE(hanging);
        ASSERT_TRUE(ended);
        EXPECT_EQ(result.load(), cancel ? 3 : 1);
        EXPECT_FALSE(vqtest::isAlive(wrapper));
        EXPECT_FALSE(vqtest::isAlive(vqtest::pidIn(childFile)));
        EXPECT_FALSE(ToolProcess::isGroupAlive(wrapper));
        if (wrapper > 0) {
            ::kill(-static_cast<pid_t>(wrapper), SIGKILL);
        }
    }
}

// Of a line longer than 1 MiB only its last 1 MiB is kept, in its log line
// and in the captured output a success condition reads, with one WARNING for
// the attempt; the short line between the two is whole.
TEST(ShellExecutionTest, LongLinesKeepTheirLastMebibyte)
{
    const int limit = ShellProcess::kMaxUnfinishedLine;
    TestRun run;
    run.tools.setTool(QStringLiteral("t"), tool(QStringLiteral("long-lines")));
    QString message;
    QByteArray output;
    EXPECT_EQ(shell(QStringLiteral("t"), {}, 60000, 1)
                  ->performCommandWithOutputBuffer(run.runner, FlashDevice2Ptr(), 1, message, &output),
              0);

    const std::vector<QString> lines = run.recorder.texts(Logger::DEBUG);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], QString(limit - 4, QLatin1Char('x')) + QStringLiteral("TAIL"));
    EXPECT_EQ(lines[1], QStringLiteral("next"));
    EXPECT_EQ(lines[2], QString(limit - 3, QLatin1Char('y')) + QStringLiteral("END"));
    EXPECT_EQ(
        run.recorder.count(
            Logger::WARNING,
            QStringLiteral("External program sent a line longer than 1 MiB: only its last 1 MiB is kept")),
        1);
    EXPECT_EQ(output, QByteArray(limit - 4, 'x') + "TAIL\nnext\n" + QByteArray(limit - 3, 'y') + "END");
}
