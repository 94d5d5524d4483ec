// A download item's transfer beside curl, side by side in one run: Python's
// HTTP server ("python3 -m http.server") serves a file of random bytes on
// 127.0.0.1; alternately,
//   - the peer: `curl -s -o FILE URL`, which only fetches the file;
//   - a DT_FILE download item on a ThreadPool, which fetches the file and
//     computes its MD5 and SHA-1, checked against md5sum and sha1sum;
//   - for comparison only: `curl -o` followed by `md5sum` and `sha1sum` on
//     the file it wrote, which gives what the item gives.
//
// Figures and goals, for each file size:
//   - median throughput of each in MB/s (10^6 bytes per second), and the
//     item's median over curl -o's: ratio >= 0.80;
//   - the item's median over that of curl -o with both digests after it
//     (no goal);
//   - the speed of MD5 on one thread, fed from memory, which bounds the
//     item's (no goal);
//   - the largest growth of the process's resident memory over its size
//     before the first item run, over all item runs: <= 32 MiB.
//
//     download_bench            512 MB and 1 GB files, 3 runs of each
//     download_bench --quick    10 MB file, 1 run of each, figures only
//
// Then the cost of a manager's release: how long releasing 20,000 downloads
// made and never started takes, one after the other from the main thread
// (2,000 with --quick), all made first, and each released as soon as it is
// made. Its goal, at most 1.2 times the same figures of the code before a
// change, is checked by running this program of both builds alternately on
// one machine:
//
//     download_bench --releases-only     the releases alone
//
// The machine's load average is printed before and after: a shared machine
// slows every contender, so the ratios are what to compare.
//
// The exit code is 1 only when a run could not be measured or the item's
// digests are wrong; a missed goal is reported, not failed.

#include "DownloadItem.h"
#include "DownloadManager.h"
#include "ItemOnPool.h"
#include "PythonHttpServer.h"
#include "StreamDigest.h"
#include "ThreadPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const double kRatioGoal = 0.80;
// Releases cost at most this many times what they cost before a change.
const double kReleaseGoal = 1.2;
// Releases measured in a full run and in a quick one.
const int kReleases = 20000;
const int kQuickReleases = 2000;
const double kGrowthGoalMiB = 32.0;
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

// Runs the program to its end; false when it failed or did not end.
bool runTool(const QString& p_sProgram, const QStringList& p_kArguments, QByteArray* p_pkOutput = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(p_sProgram, p_kArguments);
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (p_pkOutput != nullptr) {
        *p_pkOutput = process.readAllStandardOutput();
    }
    return true;
}

// The first word a tool prints for the file; empty on failure.
QString toolDigest(const QString& p_sTool, const QString& p_sPath)
{
    QByteArray output;
    return runTool(p_sTool, { p_sPath }, &output)
        ? QString::fromLatin1(output).section(QLatin1Char(' '), 0, 0)
        : QString();
}

// Seconds curl took to write the file, and with p_bDigests also md5sum and
// sha1sum after it; negative when one failed.
double runCurl(const QString& p_sUrl, const QString& p_sOutput, bool p_bDigests)
{
    QElapsedTimer timer;
    timer.start();
    if (!runTool(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("-o"), p_sOutput, p_sUrl })) {
        return -1.0;
    }
    if (p_bDigests
        && (toolDigest(QStringLiteral("md5sum"), p_sOutput).isEmpty()
            || toolDigest(QStringLiteral("sha1sum"), p_sOutput).isEmpty())) {
        return -1.0;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Seconds the item took, until its run returned; negative when it failed or
// its digests are wrong.
double runItem(dltest::ItemPool& p_kPool, const QUrl& p_kUrl, const QString& p_sOutput, const QString& p_sMd5,
               const QString& p_sSha1)
{
    DownloadItem item(nullptr, DownloadItem::DT_FILE, QHostAddress(QHostAddress::LocalHost), p_kUrl,
                      p_sOutput, QString(), QString(), 1);
    QElapsedTimer timer;
    timer.start();
    if (!dltest::runOnPool(p_kPool, item, kRunTimeoutMs)) {
        std::fprintf(stderr, "the item did not finish\n");
        return -1.0;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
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

// MB/s of the MD5 digest on a thread of its own, fed from memory: the item
// can go no faster, since the digest of a stream is computed in order.
double md5Speed(qint64 p_iSize)
{
    const QByteArray block(int(DownloadItem::kReadBufferSize), 'm');
    StreamDigest digest(StreamDigest::Md5);
    QElapsedTimer timer;
    timer.start();
    digest.start();
    for (qint64 fed = 0; fed < p_iSize; fed += block.size()) {
        digest.addData(block);
    }
    digest.finish();
    return double(p_iSize) / 1e6 / (double(timer.nsecsElapsed()) / 1e9);
}

// A value of /proc/self/status in MiB (VmRSS, VmHWM); 0 when unknown.
double memoryMiB(const char* p_pcKey)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0.0;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(p_pcKey)) {
            return line.mid(int(qstrlen(p_pcKey))).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0.0;
}

// Resets the peak resident memory of the process to its present size; false
// where the kernel does not allow it.
bool resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
        ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
        : QStringLiteral("unknown");
}

void dropDebugOutput(QtMsgType p_eType, const QMessageLogContext&, const QString& p_sMessage)
{
    if (p_eType != QtDebugMsg && p_eType != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(p_sMessage));
    }
}

struct Figures
{
    double ratio = 0.0;
    double growthMiB = 0.0;
};

// Serves a file of p_iSize bytes and measures the three contenders on it;
// false when a run could not be measured.
bool measure(qint64 p_iSize, int p_iRuns, double p_dStartMiB, Figures& p_kFigures)
{
    QTemporaryDir dir;
    const QString served = dir.filePath(QStringLiteral("served"));
    const QString file = QDir(served).filePath(QStringLiteral("payload.bin"));
    if (!dir.isValid() || !QDir().mkpath(served) || !QDir().mkpath(dir.filePath(QStringLiteral("out")))
        || !writeRandomFile(file, p_iSize)) {
        std::fprintf(stderr, "cannot write the served file\n");
        return false;
    }
    const QString md5 = toolDigest(QStringLiteral("md5sum"), file);
    const QString sha1 = toolDigest(QStringLiteral("sha1sum"), file);
    PythonHttpServer server(served);
    if (md5.isEmpty() || sha1.isEmpty() || server.port() == 0) {
        std::fprintf(stderr, "cannot digest or serve the file\n");
        return false;
    }
    const QString curlUrl = QStringLiteral("http://127.0.0.1:%1/payload.bin").arg(server.port());
    const QUrl url(QStringLiteral("http://localhost:%1/payload.bin").arg(server.port()));
    const QString curlOutput = dir.filePath(QStringLiteral("out/curl.bin"));
    const QString itemOutput = dir.filePath(QStringLiteral("out/item.bin"));

    dltest::ItemPool pool;
    pool.setMaxThreadCount(1);
    std::vector<double> curl;
    std::vector<double> item;
    std::vector<double> curlDigests;
    const double megabytes = double(p_iSize) / 1e6;
    const auto removeOutputs = [&] {
        QFile::remove(curlOutput);
        QFile::remove(itemOutput);
    };
    for (int run = 0; run < p_iRuns; ++run) {
        // Each contender writes a new file, so that none pays for replacing
        // the file of the one before.
        removeOutputs();
        const double curlSeconds = runCurl(curlUrl, curlOutput, false);
        const double itemSeconds = runItem(pool, url, itemOutput, md5, sha1);
        p_kFigures.growthMiB = std::max(p_kFigures.growthMiB, memoryMiB("VmHWM:") - p_dStartMiB);
        removeOutputs();
        const double curlDigestsSeconds = runCurl(curlUrl, curlOutput, true);
        if (curlSeconds <= 0.0 || itemSeconds <= 0.0 || curlDigestsSeconds <= 0.0) {
            std::fprintf(stderr, "run %d could not be measured\n", run + 1);
            return false;
        }
        curl.push_back(megabytes / curlSeconds);
        item.push_back(megabytes / itemSeconds);
        curlDigests.push_back(megabytes / curlDigestsSeconds);
        std::printf("  run %d: curl -o %.0f MB/s, item %.0f MB/s, curl -o + md5sum + sha1sum %.0f MB/s\n",
                    run + 1, curl.back(), item.back(), curlDigests.back());
        std::fflush(stdout);
    }
    p_kFigures.ratio = median(item) / median(curl);
    std::printf("  medians: curl -o %.0f MB/s, item %.0f MB/s, curl -o + md5sum + sha1sum %.0f MB/s\n",
                median(curl), median(item), median(curlDigests));
    std::printf("  MD5 on one thread, from memory: %.0f MB/s\n",
                md5Speed(std::min<qint64>(p_iSize, 256 * 1000 * 1000)));
    std::printf("  item / (curl -o + md5sum + sha1sum): %.2f\n", median(item) / median(curlDigests));
    return true;
}

// Seconds the manager took to release p_iCount downloads made and never
// started, from this thread; negative when one was not made. With
// p_bAllFirst all are made before the first release, so that each release
// also walks what the manager keeps of the others; otherwise each is
// released as soon as it is made, which shows the release's own road.
double releaseNeverStarted(int p_iCount, bool p_bAllFirst)
{
    QTemporaryDir dir;
    DownloadManager manager(1);
    const auto make = [&dir, &manager](int p_iIndex) {
        const QFile output(dir.filePath(QStringLiteral("never%1.bin").arg(p_iIndex)));
        const DownloadItemPtr item = manager.downloadSimpleFile(
            QUrl(QStringLiteral("http://localhost:1/never%1.bin").arg(p_iIndex)),
            QHostAddress(QHostAddress::LocalHost), output, DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD);
        return item.isNull() ? DownloadManager::DownloadId(0) : item->getId();
    };
    std::vector<DownloadManager::DownloadId> ids;
    ids.reserve(size_t(p_iCount));
    qint64 nanoseconds = 0;
    for (int i = 0; i < p_iCount; ++i) {
        ids.push_back(make(i));
        if (ids.back() == 0) {
            return -1.0;
        }
        if (!p_bAllFirst) {
            QElapsedTimer timer;
            timer.start();
            manager.releaseDownload(ids.back());
            nanoseconds += timer.nsecsElapsed();
        }
    }
    if (p_bAllFirst) {
        QElapsedTimer timer;
        timer.start();
        for (const DownloadManager::DownloadId id : ids) {
            manager.releaseDownload(id);
        }
        nanoseconds = timer.nsecsElapsed();
    }
    return manager.getDownloads().isEmpty() ? double(nanoseconds) / 1e9 : -1.0;
}

// Prints the cost of releases; false when it could not be measured.
bool measureReleases(int p_iCount)
{
    for (const bool allFirst : { true, false }) {
        const double seconds = releaseNeverStarted(p_iCount, allFirst);
        if (seconds <= 0.0) {
            std::fprintf(stderr, "the releases could not be measured\n");
            return false;
        }
        std::printf("releases of downloads never started, %s: %d in %.2f s, %.1f us each\n",
                    allFirst ? "all made first" : "each as soon as made", p_iCount, seconds,
                    seconds * 1e6 / double(p_iCount));
    }
    std::printf("  goal: at most %.1f times the figures of the code before a change, run alternately\n",
                kReleaseGoal);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(&dropDebugOutput);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    if (app.arguments().contains(QStringLiteral("--releases-only"))) {
        std::printf("load average before: %s\n", qPrintable(loadAverage()));
        const bool measured = measureReleases(kReleases);
        std::printf("load average after: %s\n", qPrintable(loadAverage()));
        return measured ? 0 : 1;
    }
    const std::vector<qint64> sizes = quick ? std::vector<qint64> { 10 * 1000 * 1000 }
                                            : std::vector<qint64> { 512 * 1000 * 1000, 1000 * 1000 * 1000 };
    const int runs = quick ? 1 : 3;

    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    const bool peakReset = resetPeakMemory();
    const double startMiB = memoryMiB(peakReset ? "VmHWM:" : "VmRSS:");
    bool met = true;
    for (const qint64 size : sizes) {
        std::printf("file: %.0f MB, %d runs of each, alternating\n", double(size) / 1e6, runs);
        Figures figures;
        if (!measure(size, runs, startMiB, figures)) {
            return 1;
        }
        if (quick) {
            std::printf("  ratio item / curl -o: %.2f\n", figures.ratio);
            std::printf("  resident memory growth%s: %.1f MiB\n", peakReset ? "" : " (peak of the process)",
                        figures.growthMiB);
            continue;
        }
        const bool ratioMet = figures.ratio >= kRatioGoal;
        const bool growthMet = figures.growthMiB <= kGrowthGoalMiB;
        met = met && ratioMet && growthMet;
        std::printf("  ratio item / curl -o: %.2f (goal >= %.2f: %s)\n", figures.ratio, kRatioGoal,
                    ratioMet ? "met" : "NOT met");
        std::printf("  resident memory growth%s: %.1f MiB (goal <= %.0f MiB: %s)\n",
                    peakReset ? "" : " (peak of the process)", figures.growthMiB, kGrowthGoalMiB,
                    growthMet ? "met" : "NOT met");
    }
    if (!measureReleases(quick ? kQuickReleases : kReleases)) {
        return 1;
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    if (!quick) {
        std::printf("goals: %s\n", met ? "met" : "NOT met");
    }
    return 0;
}
