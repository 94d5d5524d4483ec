// The tool runner: exit codes, merged output cut at NUL, time-outs with
// partial output and no process left behind.

#include <DeviceManagerProgramTool.h>

#include "ProcessProbe.h"
#include "ProgramPathTool.h"
#include "TestUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <ToolProcess.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

typedef ProgramPathTool PathTool;

// A process that has ended: gone, or a zombie waiting for its parent.
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    const int afterName = text.lastIndexOf(')');
    return afterName < 0 || text.mid(afterName + 2, 1) == "Z";
}

QString tethraFixture(const char* name)
{
    return vqtest::fixture(QStringLiteral("tethra/") + QLatin1String(name));
}

} // namespace

TEST(DeviceManagerProgramToolTest, ResultsAndOutput)
{
    struct Case
    {
        const char* name;
        QString path;
        int timeoutMs;
        int expectedResult;
        QString expectedOutput;
    };
    const QString untouched = QStringLiteral("untouched");
    const std::vector<Case> cases = {
        { "output cut at NUL", tethraFixture("tool-prints-nul.sh"), 5000, 0, QStringLiteral("abc") },
        { "error line merged, exit code kept", tethraFixture("tool-fails.sh"), 5000, 1,
          QStringLiteral("error: no devices/emulators found\n") },
        { "crash", tethraFixture("tool-crashes.sh"), 5000, DeviceManagerTool::Crashed,
          QStringLiteral("about to crash\n") },
        { "no time limit waits for the end", tethraFixture("tool-takes-time.sh"), -1, 3,
          QStringLiteral("done a b\n") },
        { "folder", vqtest::fixture(QStringLiteral("tethra")), 5000, DeviceManagerTool::NotLaunched,
          untouched },
        { "not executable", tethraFixture("not-executable.txt"), 5000, DeviceManagerTool::NotLaunched,
          untouched },
        { "missing file", tethraFixture("no-such-tool"), 5000, DeviceManagerTool::NotLaunched, untouched },
        { "empty path", QString(), 5000, DeviceManagerTool::NotLaunched, untouched },
        // A bare name is a file of the current folder, never a program of the PATH.
        { "bare name", QStringLiteral("sh"), 5000, DeviceManagerTool::NotLaunched, untouched },
        { "cannot start", tethraFixture("tool-cannot-start.sh"), 5000, DeviceManagerTool::NotLaunched,
          untouched },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathTool tool(c.path);
        QString output = untouched;
        const QStringList arguments { QStringLiteral("a"), QStringLiteral("b") };
        EXPECT_EQ(tool(output, arguments, c.timeoutMs), c.expectedResult);
        EXPECT_EQ(output, c.expectedOutput);
    }
}

TEST(DeviceManagerProgramToolTest, OutputDroppingFormGivesTheSameResult)
{
    EXPECT_EQ(PathTool(tethraFixture("tool-fails.sh"))(QStringList(), 5000), 1);
    EXPECT_EQ(PathTool(QString())(QStringList(), 5000), DeviceManagerTool::NotLaunched);
}

TEST(DeviceManagerProgramToolTest, TimeOutKeepsPartialOutputAndLeavesNoProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.filePath(QStringLiteral("pids"));
    PathTool tool(tethraFixture("tool-hangs.sh"));

    QString output;
    // Time for a busy machine to start the tool and its child.
    EXPECT_EQ(tool(output, QStringList { pidFile }, 5000), DeviceManagerTool::TimedOut);
    EXPECT_EQ(output, QStringLiteral("partial line\n"));

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = file.readAll().trimmed().split(' ');
    ASSERT_EQ(pids.size(), 2);
    for (const QByteArray& pid : pids) {
        SCOPED_TRACE(pid.constData());
        EXPECT_TRUE(vqtest::waitUntil([&] { return processEnded(pid.toLongLong()); }));
    }
}

TEST(DeviceManagerProgramToolTest, ProcessFormStartsWithoutWaiting)
{
    ToolProcess process;
    EXPECT_TRUE(PathTool(tethraFixture("tool-fails.sh"))(process, QStringList()));
    EXPECT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(process.openMode(), QIODevice::ReadWrite);

    ToolProcess untouched;
    EXPECT_FALSE(PathTool(tethraFixture("not-executable.txt"))(untouched, QStringList()));
    EXPECT_EQ(untouched.state(), QProcess::NotRunning);
    EXPECT_EQ(untouched.program(), QString());
}

namespace {

// A shell script in the folder, made executable; its path.
QString writeScript(const QTemporaryDir& dir, const char* name, const QByteArray& body)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

const QByteArray kNoiseLine = "noise of a tool that prints far too much";

} // namespace

// A tool that prints far more than a listing keeps: the last whole lines
// within the bound are kept, the listing it prints last among them, whether
// it ends by itself or is killed at the time-out, also while it still floods.
// The run ends in time and adds to this process's peak memory no more than a
// few times the bound.
TEST(DeviceManagerProgramToolTest, KeepsTheLastLinesOfAFlood)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        QByteArray body;
        int timeoutMs;
        int result;
        // The last line; null: not looked at (lines of several writers).
        QString lastLine;
    };
    const std::vector<Case> cases = {
        // 6.5 MB before the listing.
        { "ends by itself", "yes '" + kNoiseLine + "' | head -n 160000\necho 'SERIAL1\tfastboot'\n",
          vqtest::kHangGuardMs, 0, QStringLiteral("SERIAL1\tfastboot") },
        { "killed at the time-out", "yes '" + kNoiseLine + "' | head -n 160000\nexec sleep 60\n", 3000,
          DeviceManagerTool::TimedOut, QString::fromLatin1(kNoiseLine) },
        // Four writers keep the pipe full all the time.
        { "endless",
          "yes '" + kNoiseLine + "' &\nyes '" + kNoiseLine + "' &\nyes '" + kNoiseLine + "' &\nexec yes '"
              + kNoiseLine + "'\n",
          1000, DeviceManagerTool::TimedOut, QString() },
    };
    // The tail (at most twice the bound until it is cut), the output's text
    // (two bytes a character) and a read.
    const long long mostAddedKb = 6 * DeviceManagerTool::kKeptOutputBytes / 1024;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathTool tool(writeScript(dir, QByteArray::number(++index).constData(), c.body));
        ASSERT_TRUE(vqtest::resetPeakMemory());
        const long long before = vqtest::statusKilobytes(0, "VmRSS");
        QElapsedTimer clock;
        clock.start();
        QString output;
        EXPECT_EQ(tool(output, QStringList(), c.timeoutMs), c.result);
        // A hang guard beyond the time-out: the fault it catches never ended.
        EXPECT_LT(clock.elapsed(), c.timeoutMs + vqtest::kHangGuardMs);
        const long long added = vqtest::statusKilobytes(0, "VmHWM") - before;
        EXPECT_LT(added, mostAddedKb) << "peak resident memory grew by " << added << " kB";
        EXPECT_LE(output.size(), DeviceManagerTool::kKeptOutputBytes);
        EXPECT_GT(output.size(), DeviceManagerTool::kKeptOutputBytes / 2);
        if (c.lastLine.isNull()) {
            // Writers that share a pipe mix their lines: only the bound holds.
            continue;
        }
        QStringList lines = output.split(QLatin1Char('\n'));
        ASSERT_GT(lines.size(), 2);
        // Whole lines only, the last one complete with its line end.
        EXPECT_EQ(lines.takeLast(), QString());
        EXPECT_EQ(lines.takeLast(), c.lastLine);
        for (const QString& line : lines) {
            ASSERT_EQ(line, QString::fromLatin1(kNoiseLine));
        }
    }
}

// A thread asked to stop (a scanner that stops) gets its tool ended at once,
// long before the time-out, whatever the tool prints.
TEST(DeviceManagerProgramToolTest, StopOfTheThreadEndsTheTool)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        { "silent", "sleep 120\n" },
        { "flooding", "while :; do yes '" + kNoiseLine + "' | head -n 1000; sleep 0.05; done\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathTool tool(writeScript(dir, c.name, c.body));
        std::atomic<int> result { 0 };
        std::atomic<bool> done { false };
        QThread* thread = QThread::create([&] {
            QString output;
            result = tool(output, QStringList(), 90000);
            done = true;
        });
        thread->start();
        QThread::msleep(300);
        thread->requestInterruption();
        // A hang guard far below the tool's own time-out.
        EXPECT_TRUE(vqtest::waitUntil([&] { return done.load(); }, 30000));
        thread->wait();
        delete thread;
        EXPECT_EQ(result.load(), DeviceManagerTool::TimedOut);
    }
}

// A station's stop may end a scan's tool before the program takes it: a run
// whose program SIGINT, SIGTERM or SIGHUP ended, or that exited with 128 +
// one of them as a script does whose tool they killed, is counted with its
// program and signal for whoever waits on the scan. A failure, a kill by
// another signal and the runner's own kill at the time-out are not.
TEST(DeviceManagerProgramToolTest, CountsTheRunsAStopSignalEnded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        QByteArray body;
        int timeoutMs;
        int result;
        // The stop signal counted; 0: none.
        int signal;
    };
    const std::vector<Case> cases = {
        { "killed by SIGINT", "kill -INT $$\nsleep 60\n", vqtest::kHangGuardMs, DeviceManagerTool::Crashed,
          SIGINT },
        { "killed by SIGTERM", "kill -TERM $$\nsleep 60\n", vqtest::kHangGuardMs, DeviceManagerTool::Crashed,
          SIGTERM },
        { "killed by SIGHUP", "kill -HUP $$\nsleep 60\n", vqtest::kHangGuardMs, DeviceManagerTool::Crashed,
          SIGHUP },
        { "a script whose tool SIGTERM killed", "sh -c 'kill -TERM $$'\nexit $?\n", vqtest::kHangGuardMs,
          128 + SIGTERM, SIGTERM },
        { "killed by SIGKILL", "kill -KILL $$\nsleep 60\n", vqtest::kHangGuardMs, DeviceManagerTool::Crashed,
          0 },
        { "failed", "exit 1\n", vqtest::kHangGuardMs, 1, 0 },
        { "killed at the time-out", "exec sleep 60\n", 200, DeviceManagerTool::TimedOut, 0 },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path
            = writeScript(dir, (QByteArray("stop-") + QByteArray::number(++index)).constData(), c.body);
        const DeviceManagerProgramTool::StopEndedRuns before = DeviceManagerProgramTool::stopEndedRuns();
        QString output;
        EXPECT_EQ(PathTool(path)(output, QStringList(), c.timeoutMs), c.result);
        const DeviceManagerProgramTool::StopEndedRuns after = DeviceManagerProgramTool::stopEndedRuns();
        if (c.signal == 0) {
            EXPECT_EQ(after.count, before.count);
            continue;
        }
        EXPECT_EQ(after.count, before.count + 1);
        EXPECT_EQ(after.lastProgram.toStdString(), path.toStdString());
        EXPECT_EQ(after.lastSignal, c.signal);
    }
}

// The scanner's thread and the threads of its property queries count the
// runs a stop signal ended while the console's thread reads the count: runs
// on many threads at once are each counted once.
TEST(DeviceManagerProgramToolTest, CountsTheRunsAStopSignalEndedOnEveryThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeScript(dir, "stopped", "kill -TERM $$\nsleep 60\n");
    const int kThreads = 8;
    const int kRunsEach = 5;
    const quint64 before = DeviceManagerProgramTool::stopEndedRuns().count;
    std::atomic<int> crashed { 0 };
    std::atomic<bool> done { false };
    // A reader all along, as the console's thread reads the count.
    std::thread reader([&] {
        while (!done.load()) {
            const DeviceManagerProgramTool::StopEndedRuns runs = DeviceManagerProgramTool::stopEndedRuns();
            if (runs.count != before && runs.lastProgram != path) {
                ADD_FAILURE() << runs.lastProgram.toStdString();
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> runners;
    for (int t = 0; t < kThreads; ++t) {
        runners.emplace_back([&] {
            PathTool tool(path);
            for (int i = 0; i < kRunsEach; ++i) {
                QString output;
                if (tool(output, QStringList(), vqtest::kHangGuardMs) == DeviceManagerTool::Crashed) {
                    ++crashed;
                }
            }
        });
    }
    for (std::thread& runner : runners) {
        runner.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(crashed.load(), kThreads * kRunsEach);
    const DeviceManagerProgramTool::StopEndedRuns after = DeviceManagerProgramTool::stopEndedRuns();
    EXPECT_EQ(after.count, before + kThreads * kRunsEach);
    EXPECT_EQ(after.lastSignal, SIGTERM);
}
