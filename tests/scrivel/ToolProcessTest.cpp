// The child process of an outside tool: a group of its own, which a kill
// ends whole (the real tool behind a wrapper script included), while what a
// tool that ended by itself left running on purpose stays.

#include <ProcessProbe.h>
#include <TestUtils.h>
#include <ToolProcess.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Hanging
{
    QTemporaryDir dir;
    QString wrapperFile = dir.filePath(QStringLiteral("wrapper"));
    QString childFile = dir.filePath(QStringLiteral("child"));

    bool start(ToolProcess& process)
    {
        process.start(vqtest::fixture(QStringLiteral("tools/wrapper-with-hanging-child")),
                      { wrapperFile, childFile });
        return vqtest::waitUntil(
            [&] { return vqtest::pidIn(wrapperFile) > 0 && vqtest::pidIn(childFile) > 0; });
    }
    ~Hanging()
    {
        // Only a failed row leaves anything.
        const qint64 wrapper = vqtest::pidIn(wrapperFile);
        if (wrapper > 0) {
            ::kill(-static_cast<pid_t>(wrapper), SIGKILL);
        }
    }
};

} // namespace

TEST(ToolProcessTest, AKillEndsTheWholeGroup)
{
    struct Case
    {
        const char* name;
        std::function<void(std::unique_ptr<ToolProcess>&)> end;
    };
    const std::vector<Case> cases = {
        { "killGroup", [](std::unique_ptr<ToolProcess>& p) { EXPECT_TRUE(p->killGroup()); } },
        { "end of a running tool",
          [](std::unique_ptr<ToolProcess>& p) { EXPECT_TRUE(ToolProcess::end(*p)); } },
        { "close", [](std::unique_ptr<ToolProcess>& p) { p->close(); } },
        { "destruction", [](std::unique_ptr<ToolProcess>& p) { p.reset(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hanging hanging;
        auto process = std::make_unique<ToolProcess>();
        ASSERT_TRUE(hanging.start(*process));
        const qint64 wrapper = vqtest::pidIn(hanging.wrapperFile);
        const qint64 child = vqtest::pidIn(hanging.childFile);
        // The tool leads a group of its own, which its child joined.
        EXPECT_EQ(::getpgid(static_cast<pid_t>(wrapper)), static_cast<pid_t>(wrapper));
        EXPECT_EQ(::getpgid(static_cast<pid_t>(child)), static_cast<pid_t>(wrapper));
        EXPECT_EQ(process->groupId(), wrapper);

        c.end(process);
        EXPECT_FALSE(vqtest::isAlive(wrapper));
        EXPECT_FALSE(vqtest::isAlive(child));
        EXPECT_FALSE(ToolProcess::isGroupAlive(wrapper));
    }
}

// A tool that ended by itself is left as it is, with the server it started;
// the emergency exit's kill does not reach it either.
TEST(ToolProcessTest, WhatAFinishedToolLeftRunningStays)
{
    QTemporaryDir dir;
    const QString serverFile = dir.filePath(QStringLiteral("server"));
    ToolProcess process;
    process.start(vqtest::fixture(QStringLiteral("tools/leaves-server-running")), { serverFile });
    ASSERT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
    const qint64 server = vqtest::pidIn(serverFile);
    ASSERT_TRUE(vqtest::isAlive(server));

    EXPECT_TRUE(ToolProcess::end(process));
    ToolProcess::killRunningGroups();
    EXPECT_TRUE(vqtest::isAlive(server));

    ::kill(static_cast<pid_t>(server), SIGKILL);
}

// The emergency exit kills the groups of the tools still running.
TEST(ToolProcessTest, RunningGroupsAreKilledAtOnce)
{
    Hanging hanging;
    ToolProcess process;
    ASSERT_TRUE(hanging.start(process));
    ASSERT_TRUE(process.waitForStarted(vqtest::kHangGuardMs));
    const qint64 child = vqtest::pidIn(hanging.childFile);

    ToolProcess::killRunningGroups();
    EXPECT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
    EXPECT_TRUE(ToolProcess::waitForGroupEnd(process.groupId(), vqtest::kHangGuardMs));
    EXPECT_FALSE(vqtest::isAlive(child));
}

// Starting a tool leaves this program's memory as it is. A start that copies
// the process (fork) write-protects every page it has, so that each later
// write here faults once per page: in a large program with many threads
// starting tools, the window's thread would spend its time in those faults.
TEST(ToolProcessTest, AStartLeavesThisProgramsMemoryWritable)
{
    const size_t pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = 16384;
    const size_t size = pages * pageSize;
    void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // Small pages, so that a copy would cost one fault per page.
    ::madvise(area, size, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<volatile char*>(area);
    auto writeEveryPage = [&] {
        for (size_t i = 0; i < pages; ++i) {
            bytes[i * pageSize] = static_cast<char>(bytes[i * pageSize] + 1);
        }
    };
    auto faults = [] {
        rusage usage;
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    writeEveryPage();

    ToolProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
    const long before = faults();
    writeEveryPage();
    EXPECT_LT(faults() - before, static_cast<long>(pages / 10));
    ::munmap(area, size);
}

// What the program reads and writes: its output on two channels or merged,
// its input, one program's output piped into another's input, the mask of
// blocked signals it starts with.
TEST(ToolProcessTest, ChannelsInputAndPipes)
{
    struct Case
    {
        const char* name;
        std::function<QByteArray(ToolProcess&, ToolProcess&)> run;
        QByteArray expected;
    };
    const QString channels = vqtest::fixture(QStringLiteral("tools/both-channels"));
    const std::vector<Case> cases = {
        { "separate channels",
          [&](ToolProcess& p, ToolProcess&) {
              p.start(channels, {});
              EXPECT_TRUE(p.waitForFinished(vqtest::kHangGuardMs));
              return p.readAllStandardOutput() + "|" + p.readAllStandardError();
          },
          "out\n|err\n" },
        { "merged channels",
          [&](ToolProcess& p, ToolProcess&) {
              p.setProcessChannelMode(QProcess::MergedChannels);
              p.start(channels, {});
              EXPECT_TRUE(p.waitForFinished(vqtest::kHangGuardMs));
              return p.readAll() + "|" + p.readAllStandardError();
          },
          "out\nerr\n|" },
        { "input until closed",
          [](ToolProcess& p, ToolProcess&) {
              p.start(QStringLiteral("cat"), {});
              p.write("abc");
              p.closeWriteChannel();
              EXPECT_TRUE(p.waitForFinished(vqtest::kHangGuardMs));
              return p.readAllStandardOutput();
          },
          "abc" },
        { "read-only start closes the input",
          [](ToolProcess& p, ToolProcess&) {
              p.start(QStringLiteral("cat"), {}, QIODevice::ReadOnly);
              EXPECT_TRUE(p.waitForFinished(vqtest::kHangGuardMs));
              return QByteArray::number(p.exitCode()) + p.readAllStandardOutput();
          },
          "0" },
        { "pipe between two programs",
          [](ToolProcess& first, ToolProcess& second) {
              first.setStandardOutputProcess(&second);
              first.start(QStringLiteral("printf"), { QStringLiteral("a\\nb\\nc\\n") });
              second.start(QStringLiteral("wc"), { QStringLiteral("-l") });
              EXPECT_TRUE(first.waitForFinished(vqtest::kHangGuardMs));
              EXPECT_TRUE(second.waitForFinished(vqtest::kHangGuardMs));
              return second.readAllStandardOutput().trimmed();
          },
          "3" },
        { "no signal blocked",
          [](ToolProcess& p, ToolProcess&) {
              sigset_t blocked;
              sigset_t previous;
              sigemptyset(&blocked);
              sigaddset(&blocked, SIGTERM);
              sigaddset(&blocked, SIGUSR1);
              ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
              p.start(QStringLiteral("grep"),
                      { QStringLiteral("^SigBlk"), QStringLiteral("/proc/self/status") });
              ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
              EXPECT_TRUE(p.waitForFinished(vqtest::kHangGuardMs));
              return p.readAllStandardOutput().simplified();
          },
          "SigBlk: 0000000000000000" },
        { "working directory",
          [](ToolProcess& p, ToolProcess&) {
              p.setWorkingDirectory(QStringLiteral("/proc"));
              p.start(QStringLiteral("pwd"), {});
              EXPECT_TRUE(p.waitForFinished(vqtest::kHangGuardMs));
              return p.readAllStandardOutput();
          },
          "/proc\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProcess first;
        ToolProcess second;
        EXPECT_EQ(c.run(first, second), c.expected);
    }
}

// A wait ends with the program: a program that ends without what the wait
// waits for ends the wait at once, not at its time-out, and only a program
// that outlives the wait times it out.
TEST(ToolProcessTest, WaitsEndWhenTheProgramEnds)
{
    struct Case
    {
        const char* name;
        QStringList script;
        int waitMs;
        bool got;
        QProcess::ProcessState state;
        QProcess::ProcessError error;
    };
    const std::vector<Case> cases = {
        { "output from a program that writes some",
          { "-c", "echo hello; sleep 30" },
          vqtest::kHangGuardMs,
          true,
          QProcess::Running,
          QProcess::UnknownError },
        { "output from a program that ends without writing any",
          { "-c", "exit 4" },
          vqtest::kHangGuardMs,
          false,
          QProcess::NotRunning,
          QProcess::UnknownError },
        { "output from a program that outlives the wait",
          { "-c", "sleep 30" },
          200,
          false,
          QProcess::Running,
          QProcess::Timedout },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProcess process;
        process.start(QStringLiteral("sh"), c.script);
        EXPECT_EQ(process.waitForReadyRead(c.waitMs), c.got);
        EXPECT_EQ(process.state(), c.state);
        EXPECT_EQ(process.error(), c.error);
        if (c.state == QProcess::NotRunning) {
            EXPECT_EQ(process.exitCode(), 4);
        }
    }
}

// How a run ends, as the callers read it: exit code and status, the error,
// and the signals, here through the event loop without any wait call.
TEST(ToolProcessTest, EndsAndFailuresAsReportedThroughTheEventLoop)
{
    struct Case
    {
        const char* name;
        QString program;
        QStringList arguments;
        QString workingDirectory;
        QStringList signalsSeen;
        QProcess::ProcessError error;
        QString errorStart;
        QProcess::ExitStatus status;
        int exitCode;
        QByteArray output;
    };
    const QString exitWith = vqtest::fixture(QStringLiteral("tools/exit-with"));
    const std::vector<Case> cases = {
        { "exit code and output",
          exitWith,
          { "3", "hello" },
          QString(),
          { "Starting", "Running", "started", "output", "NotRunning", "finished" },
          QProcess::UnknownError,
          QString(),
          QProcess::NormalExit,
          3,
          "hello\n" },
        { "killed by a signal",
          QStringLiteral("sh"),
          { "-c", "kill -9 $$" },
          QString(),
          { "Starting", "Running", "started", "error", "NotRunning", "finished" },
          QProcess::Crashed,
          QString(),
          QProcess::CrashExit,
          9,
          "" },
        { "no such program",
          QStringLiteral("/nonexistent/vq-no-such-program"),
          {},
          QString(),
          { "Starting", "error", "NotRunning" },
          QProcess::FailedToStart,
          QStringLiteral("execve: "),
          QProcess::NormalExit,
          0,
          "" },
        { "name off the PATH",
          QStringLiteral("vq-no-such-program"),
          {},
          QString(),
          { "Starting", "error", "NotRunning" },
          QProcess::FailedToStart,
          QStringLiteral("execve: "),
          QProcess::NormalExit,
          0,
          "" },
        { "no such working directory",
          exitWith,
          {},
          QStringLiteral("/nonexistent/vq-dir"),
          { "Starting", "error", "NotRunning" },
          QProcess::FailedToStart,
          QStringLiteral("chdir: "),
          QProcess::NormalExit,
          0,
          "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProcess process;
        QStringList seen;
        QByteArray output;
        bool over = false;
        QObject::connect(&process, &ToolProcess::stateChanged, [&](QProcess::ProcessState state) {
            seen << (state == QProcess::Starting      ? "Starting"
                         : state == QProcess::Running ? "Running"
                                                      : "NotRunning");
            over = over || (state == QProcess::NotRunning && process.error() == QProcess::FailedToStart);
        });
        QObject::connect(&process, &ToolProcess::started, [&] { seen << "started"; });
        QObject::connect(&process, &ToolProcess::readyReadStandardOutput, [&] {
            if (!seen.contains("output")) {
                seen << "output";
            }
            output += process.readAllStandardOutput();
        });
        QObject::connect(&process, &ToolProcess::errorOccurred, [&] { seen << "error"; });
        QObject::connect(&process, &ToolProcess::finished, [&] {
            seen << "finished";
            over = true;
        });
        process.setWorkingDirectory(c.workingDirectory);
        process.start(c.program, c.arguments);
        EXPECT_TRUE(vqtest::waitUntil([&] { return over; }));
        EXPECT_EQ(seen, c.signalsSeen);
        EXPECT_EQ(process.state(), QProcess::NotRunning);
        EXPECT_EQ(process.error(), c.error);
        EXPECT_TRUE(process.errorString().startsWith(c.errorStart)) << process.errorString().toStdString();
        if (c.error != QProcess::FailedToStart) {
            EXPECT_EQ(process.exitStatus(), c.status);
            EXPECT_EQ(process.exitCode(), c.exitCode);
            EXPECT_GT(process.groupId(), 0);
        } else {
            EXPECT_EQ(process.groupId(), 0);
            EXPECT_FALSE(process.waitForStarted(0));
            EXPECT_FALSE(process.waitForFinished(0));
        }
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(process.processId(), 0);
    }
}

// Many threads start tools at once, as the flashes of a station do: each
// start gets its own child, arguments and pipes, and every program's output
// and exit code come back to the thread that started it.
TEST(ToolProcessTest, StressStartsFromManyThreadsAtOnce)
{
    const int threads = 16;
    const int runs = 25;
    const QString exitWith = vqtest::fixture(QStringLiteral("tools/exit-with"));
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < runs; ++r) {
                const int code = (t * runs + r) % 100;
                const QByteArray text = "thread " + QByteArray::number(t) + " run " + QByteArray::number(r);
                ToolProcess process;
                process.start(exitWith, { QString::number(code), QString::fromLatin1(text) });
                const bool ended = process.waitForFinished(vqtest::kHangGuardMs);
                if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != code
                    || process.readAllStandardOutput() != text + "\n") {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}
