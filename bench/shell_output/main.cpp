// An outside-program command whose tool floods its output, read by one
// attempt with no capture flag, each case side by side with the same tool
// piped into wc -l:
//   - N lines of 80 bytes on standard output (10^6 by default); goal: the
//     attempt takes at most 5 times the pipe's time;
//   - N/2 lines of 80 bytes on standard error (40 MB by default); goal 3 times;
//   - one line of 40 x N bytes without a line end (40 MB); goal 3 times.
// For each case the process's peak memory stays within 32 MiB of what it was
// when the case began. The runner logs as in the programs: its handler is
// bound into the message log, which writes nothing below INFO, as in the
// console program without "-l".
//
// Usage: bench_shell_output [N]; a count other than the default only prints
// the figures (ctest runs it small).

#include <ExternalToolManager.h>
#include <FlashRunner.h>
#include <LogHandler.h>
#include <LoggerBridge.h>
#include <MessageHandler.h>
#include <ShellFlashCommand.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

const long long kDefaultLines = 1000000;
const double kMaxMemoryMiB = 32.0;

struct Case
{
    const char* name;
    const char* mode;
    // The tool's count from N: lines, or bytes of the one line.
    long long (*count)(long long lines);
    // What wc -l counts: the lines, none for a line without end.
    long long (*counted)(long long count);
    double maxRatio;
};

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long long statusKb(const char* p_pcField)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray head = QByteArray(p_pcField) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(head)) {
            return line.mid(head.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Sets the peak memory back to the memory in use, so each case measures its
// own peak.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

// The tool piped into wc -l, both channels into the pipe; the milliseconds
// it took, -1 on failure.
qint64 timePipe(const QString& p_sTool, const QStringList& p_kArguments, long long& p_llCounted)
{
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("/bin/sh"),
                QStringList { QStringLiteral("-c"), QStringLiteral("\"$@\" 2>&1 | wc -l"),
                              QStringLiteral("sh"), p_sTool }
                    + p_kArguments);
    if (!shell.waitForFinished(600000) || shell.exitCode() != 0) {
        shell.kill();
        shell.waitForFinished(5000);
        return -1;
    }
    const qint64 elapsed = timer.elapsed();
    p_llCounted = shell.readAllStandardOutput().trimmed().toLongLong();
    return elapsed;
}

// One attempt of the command; the milliseconds it took, -1 on failure.
qint64 timeAttempt(const ShellFlashCommand& p_kCommand, const FlashRunnerPtr& p_kRunner)
{
    QElapsedTimer timer;
    timer.start();
    QString message;
    const int result = p_kCommand.performCommand(p_kRunner, FlashDevice2Ptr(), 1, message);
    const qint64 elapsed = timer.elapsed();
    if (result != 0) {
        std::fprintf(stderr, "attempt failed (%d): %s\n", result, qPrintable(message));
        return -1;
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long long lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : kDefaultLines;
    const bool full = lines == kDefaultLines;
    const QString tool = QStringLiteral(VQ_BENCH_TOOL);

    ExternalToolManager tools(QCoreApplication::applicationDirPath());
    tools.setTool(QStringLiteral("lines"), tool);
    FlashRunner::ApiDataMap api;
    api.insert({ QStringLiteral("external-tools"), &tools });
    // The programs' road of a run's log: the runner's handler forwarded by
    // its parent's, which the message log's bridge writes.
    MessageHandler::instance();
    LogHandler parent;
    LoggerBridge bridge(nullptr);
    bridge.bind(parent);
    const FlashRunnerPtr runner(new FlashRunner(nullptr, &parent, FlashDevice2Ptr(), nullptr, api));

    const std::vector<Case> cases = {
        { "standard output, lines of 80 bytes", "stdout", [](long long n) { return n; },
          [](long long c) { return c; }, 5.0 },
        { "standard error, lines of 80 bytes", "stderr", [](long long n) { return n / 2; },
          [](long long c) { return c; }, 3.0 },
        { "one line without end", "noend", [](long long n) { return n * 40; }, [](long long) { return 0LL; },
          3.0 },
    };

    bool met = true;
    std::printf("shell_output (N = %lld)\n", lines);
    for (const Case& c : cases) {
        const long long count = c.count(lines);
        const QStringList arguments { QString::number(count), QString::fromLatin1(c.mode) };
        const ShellFlashCommand command(new ShellFlashCommand::ShellFlashCommandData(
            nullptr, QStringLiteral("lines"), arguments, ShellFlashCommand::NO_TIMEOUT, 1, QString(), true));

        resetPeak();
        const long long startKb = statusKb("VmRSS");
        // The best of three of each, alternating, so both see the same machine.
        qint64 pipeMs = -1;
        qint64 attemptMs = -1;
        long long counted = -1;
        for (int round = 0; round < 3; ++round) {
            const qint64 pipe = timePipe(tool, arguments, counted);
            const qint64 attempt = timeAttempt(command, runner);
            if (pipe < 0 || attempt < 0) {
                return 2;
            }
            pipeMs = pipeMs < 0 ? pipe : std::min(pipeMs, pipe);
            attemptMs = attemptMs < 0 ? attempt : std::min(attemptMs, attempt);
        }
        const long long peakKb = statusKb("VmHWM");
        const double ratio = double(attemptMs) / double(std::max<qint64>(pipeMs, 1));
        const double memoryMiB = double(peakKb - startKb) / 1024.0;

        std::printf("- %s: %lld %s (wc -l counted %lld)\n", c.name, count,
                    qstrcmp(c.mode, "noend") == 0 ? "bytes" : "lines", counted);
        std::printf("  tool | wc -l:      %lld ms\n", static_cast<long long>(pipeMs));
        std::printf("  one attempt:       %lld ms\n", static_cast<long long>(attemptMs));
        std::printf("  ratio:             %.2f (goal <= %.1f)\n", ratio, c.maxRatio);
        std::printf("  peak memory:       %.1f MiB above the start (goal <= %.0f MiB)\n", memoryMiB,
                    kMaxMemoryMiB);
        if (counted != c.counted(count)) {
            return 2;
        }
        met = met && ratio <= c.maxRatio && memoryMiB <= kMaxMemoryMiB;
    }
    if (!full) {
        std::printf("(small run: goals not judged)\n");
        return 0;
    }
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}
