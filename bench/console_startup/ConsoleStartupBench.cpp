// Start-up of the console program: vorteqlitecli -f ok.json over an empty
// simulation (stand-in adb and fastboot, no device), in a temporary HOME.
//
// Figures and goals:
//   - start to the line "Waiting for devices ...": median of the runs <= 300 ms;
//   - resident memory (VmRSS) while it waits, some seconds after the start:
//     <= 30 MB;
//   - beside them, the median start of Debian's "fastboot --version" (no
//     goal), the machine's yardstick.
//
//     console_startup_bench [--runs N] [--rss-wait-ms MS]    (default 10 and 5000)

#include "SimDevices.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const qint64 kStartGoalMs = 300;
const long kRssGoalKb = 30 * 1024;
const char* const kWaiting = "Waiting for devices ...";

int argument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0) {
            return std::max(1, atoi(argv[i + 1]));
        }
    }
    return fallback;
}

qint64 median(std::vector<qint64> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// VmRSS of a process in kB; -1 when it cannot be read.
long residentKb(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// One start of the console program: the time to the waiting line (-1 when
// it never came within 10 s) and, when rssWaitMs > 0, its VmRSS that long
// after the start.
qint64 startOnce(const QProcessEnvironment& env, const QString& workDir, int rssWaitMs, long* rssKb)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(VQ_CLI_PROGRAM), { QStringLiteral("-f"), QStringLiteral("ok.json") });
    QByteArray output;
    qint64 elapsed = -1;
    while (timer.elapsed() < 10000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(5);
        output += process.readAll();
        if (output.contains(kWaiting)) {
            elapsed = timer.elapsed();
            break;
        }
    }
    if (rssWaitMs > 0 && elapsed >= 0 && rssKb != nullptr) {
        while (timer.elapsed() < rssWaitMs && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(50);
            process.readAll();
        }
        *rssKb = residentKb(process.processId());
    }
    stop(process);
    return elapsed;
}

qint64 fastbootVersionOnce(const QString& fastboot)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(fastboot, { QStringLiteral("--version") });
    if (!process.waitForFinished(10000)) {
        stop(process);
        return -1;
    }
    return timer.elapsed();
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argument(argc, argv, "--runs", 10);
    const int rssWaitMs = argument(argc, argv, "--rss-wait-ms", 5000);
    QCoreApplication app(argc, argv);

    vqtest::SimDevices sim;
    QTemporaryDir home;
    QTemporaryDir work;
    if (!sim.isValid() || !home.isValid() || !work.isValid()
        || !QFile::copy(vqtest::fixture(QStringLiteral("startup/cli/ok.json")), work.path() + "/ok.json")) {
        std::fprintf(stderr, "cannot prepare the simulation\n");
        return 1;
    }
    QDir(work.path()).mkpath(QStringLiteral("images"));
    QFile::copy(vqtest::fixture(QStringLiteral("startup/cli/images/boot.img")),
                work.path() + "/images/boot.img");
    QProcessEnvironment env = sim.environment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    std::vector<qint64> starts;
    long rssKb = -1;
    for (int i = 0; i < runs; ++i) {
        const bool last = i + 1 == runs;
        const qint64 elapsed = startOnce(env, work.path(), last ? rssWaitMs : 0, last ? &rssKb : nullptr);
        if (elapsed < 0) {
            std::fprintf(stderr, "run %d: no \"%s\" within 10 s\n", i + 1, kWaiting);
            return 1;
        }
        starts.push_back(elapsed);
    }
    sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });

    // The machine's own fastboot, not the stand-in.
    const QString fastboot = QStandardPaths::findExecutable(QStringLiteral("fastboot"));
    std::vector<qint64> yardstick;
    if (!fastboot.isEmpty()) {
        for (int i = 0; i < runs; ++i) {
            const qint64 elapsed = fastbootVersionOnce(fastboot);
            if (elapsed >= 0) {
                yardstick.push_back(elapsed);
            }
        }
    }

    const qint64 startMedian = median(starts);
    std::printf("console start to \"%s\": median %lld ms over %d runs (goal <= %lld ms)\n", kWaiting,
                static_cast<long long>(startMedian), runs, static_cast<long long>(kStartGoalMs));
    std::printf("resident memory %d ms after the start: %ld kB (goal <= %ld kB)\n", rssWaitMs, rssKb,
                kRssGoalKb);
    if (yardstick.empty()) {
        std::printf("fastboot --version: not available\n");
    } else {
        std::printf("fastboot --version: median %lld ms (yardstick, no goal)\n",
                    static_cast<long long>(median(yardstick)));
    }

    bool ok = true;
    if (startMedian > kStartGoalMs) {
        std::printf("FAIL: start above its goal\n");
        ok = false;
    }
    if (rssKb < 0 || rssKb > kRssGoalKb) {
        std::printf("FAIL: resident memory above its goal or unreadable\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
