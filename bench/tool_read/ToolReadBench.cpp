// A tool's output read at once with readAll() once the tool has ended, as a
// caller that waits for the end and then takes everything does: for each
// size S MB (4, 8, 16 and 32 by default) a tool writes S MB to its standard
// output, the wait for its end gathers it, and readAll() is timed, the best
// of three runs. Each figure also gives the time per MB.
//
// Goal: readAll() grows with what it returns and no faster: the largest size
// takes at most 4 times the time per MB of the smallest (1 ms per MB at
// least), room for what the caches and the allocator cost a large output; a
// read that moves what is left at each piece takes 8 times and more.
//
//     tool_read_bench [S ...]   (default 4 8 16 32)
//
// Sizes other than the default only print the figures (ctest runs it small).

#include <ToolProcess.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const std::vector<int> kDefaultSizesMb = { 4, 8, 16, 32 };
const double kMaxGrowth = 4.0;
const double kFloorMsPerMb = 1.0;
const int kRuns = 3;

// The time readAll() took for the output of one run of the tool, in ms; -1
// when the tool failed or the output was not whole.
double readAllMs(int p_iSizeMb)
{
    ToolProcess process;
    process.start(QStringLiteral("head"),
                  { QStringLiteral("-c"), QString::number(qint64(p_iSizeMb) * 1024 * 1024),
                    QStringLiteral("/dev/zero") },
                  QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    const QByteArray output = process.readAll();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return output.size() == qint64(p_iSizeMb) * 1024 * 1024 ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    }
    const bool judged = sizes.empty();
    if (judged) {
        sizes = kDefaultSizesMb;
    }
    std::printf("tool_read: readAll() of a tool's whole output, best of %d\n", kRuns);
    std::vector<double> perMb;
    for (const int size : sizes) {
        double best = -1;
        for (int run = 0; run < kRuns; ++run) {
            const double ms = readAllMs(size);
            if (ms < 0) {
                std::printf("  %d MB: the tool's output was not read whole\n", size);
                return 2;
            }
            best = best < 0 ? ms : std::min(best, ms);
        }
        perMb.push_back(best / size);
        std::printf("  %3d MB: %8.1f ms (%.2f ms per MB)\n", size, best, best / size);
    }
    const double growth = perMb.back() / std::max(perMb.front(), kFloorMsPerMb);
    std::printf("  time per MB, largest against smallest: %.2f (goal <= %.1f)\n", growth, kMaxGrowth);
    if (!judged) {
        std::printf("  (sizes of your own: goal not judged)\n");
        return 0;
    }
    const bool met = growth <= kMaxGrowth;
    std::printf("  %s\n", met ? "goal met" : "GOAL MISSED");
    return met ? 0 : 1;
}
