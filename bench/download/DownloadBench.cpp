// A download item's transfer against the machine's own yardstick, side by
// side in one run: Python's HTTP server ("python3 -m http.server") serves one
// file of random bytes on 127.0.0.1; alternately,
//   - the yardstick: `curl -s URL | tee >(md5sum >/dev/null) | sha1sum`,
//     run through bash, which fetches the file and computes both digests;
//   - a DT_FILE download item on a ThreadPool, whose MD5 and SHA-1 are
//     checked against those of md5sum and sha1sum.
//
// Figures and goals:
//   - median throughput of each in MB/s (10^6 bytes per second), and the
//     item's median over the yardstick's: ratio >= 0.80;
//   - peak resident memory of the process over the item runs: <= 64 MiB.
//
//     download_bench            200 MB file, 5 runs of each, goals shown
//     download_bench --quick    10 MB file, 1 run of each, figures only
//
// The exit code is 1 only when a run could not be measured or the item's
// digests are wrong; a missed goal is reported, not failed.

#include "DownloadItem.h"
#include "PythonHttpServer.h"
#include "ThreadPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const double kRatioGoal = 0.80;
const double kPeakGoalMiB = 64.0;
// Limit of every wait, far above the figures measured.
const int kRunTimeoutMs = 600000;

double median(std::vector<double> p_kValues)
{
    if (p_kValues.empty()) {
        return 0.0;
    }
    std::sort(p_kValues.begin(), p_kValues.end());
    const size_t middle = p_kValues.size() / 2;
    return p_kValues.size() % 2 ? p_kValues[middle] : (p_kValues[middle - 1] + p_kValues[middle]) / 2.0;
}

bool writeRandomFile(const QString& p_sPath, qint64 p_iSize)
{
    QFile file(p_sPath);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < p_iSize; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 size = std::min<qint64>(block.size(), p_iSize - written);
        if (file.write(block.constData(), size) != size) {
            return false;
        }
    }
    return file.flush();
}

// The first word a tool prints for the file; empty on failure.
QString toolDigest(const QString& p_sTool, const QString& p_sPath)
{
    QProcess process;
    process.start(p_sTool, { p_sPath });
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return QString();
    }
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Seconds the yardstick took; negative when it failed.
double runYardstick(const QString& p_sUrl)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("bash"),
                  { QStringLiteral("-c"),
                    QStringLiteral("curl -s '%1' | tee >(md5sum >/dev/null) | sha1sum").arg(p_sUrl) });
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return -1.0;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Seconds the item took; negative when it failed or its digests are wrong.
double runItem(ThreadPool& p_kPool, const QUrl& p_kUrl, const QString& p_sOutput, const QString& p_sMd5,
               const QString& p_sSha1)
{
    DownloadItem item(nullptr, DownloadItem::DT_FILE, QHostAddress(QHostAddress::LocalHost), p_kUrl,
                      p_sOutput, QString(), QString(), 1);
    item.setAutoDelete(false);
    item.changeStatus(DownloadManager::DS_PENDING, QStringLiteral("Pending download"), true);
    QSemaphore finished;
    QObject::connect(
        &item, &DownloadItem::downloadFinished, &item,
        [&finished](DownloadManager::DownloadId, DownloadManager::DownloadStatus) { finished.release(); },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    if (!p_kPool.start(&item) || !finished.tryAcquire(1, kRunTimeoutMs)) {
        std::fprintf(stderr, "the item did not finish\n");
        return -1.0;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    p_kPool.waitForFinish();
    QCoreApplication::processEvents();
    if (item.getStatus() != DownloadManager::DS_SUCCESS) {
        std::fprintf(stderr, "the item ended with %d: %s\n", int(item.getStatus()),
                     qPrintable(item.getStatusMessage()));
        return -1.0;
    }
    if (item.getMD5() != p_sMd5 || item.getSha1() != p_sSha1) {
        std::fprintf(stderr, "wrong digests: %s %s, expected %s %s\n", qPrintable(item.getMD5()),
                     qPrintable(item.getSha1()), qPrintable(p_sMd5), qPrintable(p_sSha1));
        return -1.0;
    }
    return seconds;
}

// Resets the peak resident memory of the process; false where the kernel
// does not allow it.
bool resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Peak resident memory (VmHWM) in MiB.
double peakMemoryMiB()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0.0;
}

void dropDebugOutput(QtMsgType p_eType, const QMessageLogContext&, const QString& p_sMessage)
{
    if (p_eType != QtDebugMsg && p_eType != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(p_sMessage));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(&dropDebugOutput);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const qint64 size = quick ? 10 * 1000 * 1000 : 200 * 1000 * 1000;
    const int runs = quick ? 1 : 5;

    QTemporaryDir dir;
    const QString served = dir.filePath(QStringLiteral("served"));
    const QString file = QDir(served).filePath(QStringLiteral("payload.bin"));
    if (!dir.isValid() || !QDir().mkpath(served) || !writeRandomFile(file, size)) {
        std::fprintf(stderr, "cannot write the served file\n");
        return 1;
    }
    const QString md5 = toolDigest(QStringLiteral("md5sum"), file);
    const QString sha1 = toolDigest(QStringLiteral("sha1sum"), file);
    PythonHttpServer server(served);
    if (md5.isEmpty() || sha1.isEmpty() || server.port() == 0) {
        std::fprintf(stderr, "cannot digest or serve the file\n");
        return 1;
    }
    const QUrl url(QStringLiteral("http://localhost:%1/payload.bin").arg(server.port()));
    const QString output = dir.filePath(QStringLiteral("out/payload.bin"));

    ThreadPool pool;
    pool.setMaxThreadCount(1);
    std::vector<double> yardstick;
    std::vector<double> item;
    const bool peakReset = resetPeakMemory();
    for (int run = 0; run < runs; ++run) {
        const double yardstickSeconds
            = runYardstick(QStringLiteral("http://127.0.0.1:%1/payload.bin").arg(server.port()));
        const double itemSeconds = runItem(pool, url, output, md5, sha1);
        if (yardstickSeconds <= 0.0 || itemSeconds <= 0.0) {
            std::fprintf(stderr, "run %d could not be measured\n", run + 1);
            return 1;
        }
        yardstick.push_back(double(size) / 1e6 / yardstickSeconds);
        item.push_back(double(size) / 1e6 / itemSeconds);
        std::printf("run %d: yardstick %.0f MB/s, item %.0f MB/s\n", run + 1, yardstick.back(), item.back());
    }
    const double ratio = median(item) / median(yardstick);
    const double peak = peakMemoryMiB();
    std::printf("file: %.0f MB, %d runs of each, alternating\n", double(size) / 1e6, runs);
    std::printf("yardstick (curl | tee >(md5sum) | sha1sum): median %.0f MB/s\n", median(yardstick));
    std::printf("download item on a ThreadPool: median %.0f MB/s\n", median(item));
    if (quick) {
        std::printf("ratio item/yardstick: %.2f\n", ratio);
        std::printf("peak resident memory%s: %.1f MiB\n",
                    peakReset ? " over the item runs" : " of the process", peak);
        return 0;
    }
    std::printf("ratio item/yardstick: %.2f (goal >= %.2f: %s)\n", ratio, kRatioGoal,
                ratio >= kRatioGoal ? "met" : "NOT met");
    std::printf("peak resident memory%s: %.1f MiB (goal <= %.0f MiB: %s)\n",
                peakReset ? " over the item runs" : " of the process", peak, kPeakGoalMiB,
                peak <= kPeakGoalMiB ? "met" : "NOT met");
    return 0;
}
