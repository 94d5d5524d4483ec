// An outside-program command whose tool writes N lines of 80 bytes (10^6 by
// default), read by one attempt with no capture flag, side by side with the
// same tool piped into wc -l. Goals: the attempt takes at most 5 times the
// pipe's time, and the process's peak memory stays within 32 MiB of what it
// was at the start. Usage: bench_shell_output [N]; a count other than the
// default only prints the figures (ctest runs it small).

#include <ExternalToolManager.h>
#include <FlashRunner.h>
#include <ShellFlashCommand.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

const long long kDefaultLines = 1000000;
const double kMaxRatio = 5.0;
const double kMaxMemoryMiB = 32.0;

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

// The tool piped into wc -l; the milliseconds it took, -1 on failure.
qint64 timePipe(const QString& p_sTool, long long p_llLines, long long& p_llCounted)
{
    QProcess producer;
    QProcess counter;
    producer.setStandardOutputProcess(&counter);
    QElapsedTimer timer;
    timer.start();
    counter.start(QStringLiteral("wc"), { QStringLiteral("-l") });
    producer.start(p_sTool, { QString::number(p_llLines) });
    if (!producer.waitForFinished(600000) || !counter.waitForFinished(600000)) {
        producer.kill();
        counter.kill();
        return -1;
    }
    const qint64 elapsed = timer.elapsed();
    p_llCounted = counter.readAllStandardOutput().trimmed().toLongLong();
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
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, FlashDevice2Ptr(), nullptr, api));
    const ShellFlashCommand command(new ShellFlashCommand::ShellFlashCommandData(
        nullptr, QStringLiteral("lines"), { QString::number(lines) }, ShellFlashCommand::NO_TIMEOUT, 1,
        QString(), true));

    const long long startKb = statusKb("VmRSS");
    // The best of three of each, alternating, so both see the same machine.
    qint64 pipeMs = -1;
    qint64 attemptMs = -1;
    long long counted = 0;
    for (int round = 0; round < 3; ++round) {
        const qint64 pipe = timePipe(tool, lines, counted);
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

    std::printf("shell_output: %lld lines of 80 bytes (wc -l counted %lld)\n", lines, counted);
    std::printf("  tool | wc -l:      %lld ms\n", static_cast<long long>(pipeMs));
    std::printf("  one attempt:       %lld ms\n", static_cast<long long>(attemptMs));
    std::printf("  ratio:             %.2f (goal <= %.1f)\n", ratio, kMaxRatio);
    std::printf("  peak memory:       %.1f MiB above the start (goal <= %.0f MiB)\n", memoryMiB,
                kMaxMemoryMiB);
    if (counted != lines) {
        return 2;
    }
    if (!full) {
        std::printf("  (small run: goals not judged)\n");
        return 0;
    }
    const bool met = ratio <= kMaxRatio && memoryMiB <= kMaxMemoryMiB;
    std::printf("  %s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}
