// Flashes that wait for their tools at once, as 16 to 32 phones flashing do:
// each of R runners (one per thread, as each flash has its worker) runs M
// attempts of an outside-program command whose tool sleeps and prints
// nothing. The figure is the program's own CPU time (user and system of every
// thread, the tools' own time not counted) per tool run, for a tool of 10 ms
// and for one of T ms, measured alternately, the best of three rounds each.
// Their difference is what waiting for a tool costs; the rest is the start
// of a tool (making its process above all).
//
// Goal: waiting costs at most 1 ms of the program's CPU per second a tool
// runs.
//
//     tool_wait_bench [--runners R] [--runs M] [--tool-ms T]   (default 32, 4, 2000)
//
// A run other than the default only prints the figures (ctest runs it small).

#include <ExternalToolManager.h>
#include <FlashRunner.h>
#include <ShellFlashCommand.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

const int kShortToolMs = 10;
const double kMaxWaitCpuMsPerSecond = 1.0;

double ownCpuMs()
{
    rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    ::getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
}

int option(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return std::atoi(argv[i + 1]);
        }
    }
    return fallback;
}

struct Pass
{
    double cpuPerRunMs = 0;
    qint64 wallMs = 0;
    int failures = 0;
};

// Every runner runs its attempts on a thread of its own.
Pass runPass(const std::vector<FlashRunnerPtr>& runners, int runs, int toolMs, ExternalToolManager& tools)
{
    FlashRunner::ApiDataMap api;
    api.insert({ QStringLiteral("external-tools"), &tools });
    const ShellFlashCommand command(new ShellFlashCommand::ShellFlashCommandData(
        nullptr, QStringLiteral("sleeper"), { QString::number(toolMs / 1000.0, 'f', 3) }, 60000, 1, QString(),
        true));
    std::atomic<int> failures { 0 };
    const double cpuBefore = ownCpuMs();
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (const FlashRunnerPtr& runner : runners) {
        threads.emplace_back([&, runner] {
            for (int m = 0; m < runs; ++m) {
                QString message;
                if (command.performCommand(runner, FlashDevice2Ptr(), 1, message) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Pass pass;
    pass.wallMs = wall.elapsed();
    pass.cpuPerRunMs = (ownCpuMs() - cpuBefore) / double(runners.size() * size_t(runs));
    pass.failures = failures.load();
    return pass;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runnerCount = option(argc, argv, "--runners", 32);
    const int runs = option(argc, argv, "--runs", 4);
    const int toolMs = std::max(option(argc, argv, "--tool-ms", 2000), kShortToolMs + 1);
    const bool full = argc == 1;

    ExternalToolManager tools(QCoreApplication::applicationDirPath());
    tools.setTool(QStringLiteral("sleeper"), QStandardPaths::findExecutable(QStringLiteral("sleep")));
    FlashRunner::ApiDataMap api;
    api.insert({ QStringLiteral("external-tools"), &tools });
    // The runners (each with its script engine) are made before the
    // measurement: only the tool runs count.
    std::vector<FlashRunnerPtr> runners;
    for (int r = 0; r < runnerCount; ++r) {
        runners.emplace_back(new FlashRunner(nullptr, nullptr, FlashDevice2Ptr(), nullptr, api));
    }

    Pass best[2];
    const int lengths[2] = { kShortToolMs, toolMs };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i) {
            const Pass pass = runPass(runners, runs, lengths[i], tools);
            if (pass.failures != 0) {
                std::printf("  %d runs failed\n", pass.failures);
                return 2;
            }
            if (round == 0 || pass.cpuPerRunMs < best[i].cpuPerRunMs) {
                best[i] = pass;
            }
        }
    }
    const double waitingPerSecond
        = std::max(0.0, best[1].cpuPerRunMs - best[0].cpuPerRunMs) / ((toolMs - kShortToolMs) / 1000.0);

    std::printf("tool_wait: %d runners x %d runs, best of 3\n", runnerCount, runs);
    std::printf("  own CPU per run of a %d ms tool:   %.3f ms (wall %lld ms)\n", kShortToolMs,
                best[0].cpuPerRunMs, static_cast<long long>(best[0].wallMs));
    std::printf("  own CPU per run of a %d ms tool: %.3f ms (wall %lld ms)\n", toolMs, best[1].cpuPerRunMs,
                static_cast<long long>(best[1].wallMs));
    std::printf("  waiting: %.3f ms of CPU per second a tool runs (goal <= %.1f)\n", waitingPerSecond,
                kMaxWaitCpuMsPerSecond);
    if (!full) {
        std::printf("  (small run: goals not judged)\n");
        return 0;
    }
    const bool met = waitingPerSecond <= kMaxWaitCpuMsPerSecond;
    std::printf("  %s\n", met ? "goal met" : "GOAL MISSED");
    return met ? 0 : 1;
}
