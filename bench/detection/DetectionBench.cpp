// How soon a phone plugged in is seen, measured as a user meets it: the
// console program `vorteqlitecli -f ok.json --os-sn NOSUCHSERIAL` waits for a
// phone that never comes, over a simulation holding a number of phones idle
// in the main OS and one more phone that is plugged and unplugged again at
// random moments (up to 2.1 s apart, so the plugs fall anywhere between the
// program's periodic scan rounds). For each plug, the time from the plug
// (the end of `vqsim plug`, which makes the node appear as its last step)
// to the program's line "New device detected on ..."; after each plug the
// phone is unplugged and its "Device lost on" line awaited.
//
// Figures, for each count of idle phones: median and 95th percentile of the
// plug to "New device detected"; plugs not seen within 15 s are counted and
// left out of the figures.
//   Goal: 95th percentile <= 250 ms.
//
//     detection_bench [--plugs P] [--idle N[,N...]] [--program PATH]
//                     (defaults 20, "0,8" and the build's vorteqlitecli)
//
// Benchmarks print their figures and never fail on a goal; the exit code is
// 1 only when a run could not be measured.

#include "BenchProcess.h"

#include <random>
#include <sstream>

using namespace vqbench;

namespace {

const char* const kPlugged = "DETECT1";
const char* const kDetectedText = "New device detected on ";
const char* const kLostText = "Device lost on ";
const double kP95GoalMs = 250.0;
const int kLongestPauseMs = 2100;
const int kSeenLimitMs = 15000;
const int kToolTimeoutMs = 20000;
const int kStartTimeoutMs = 60000;

struct Setup
{
    std::string program = VQ_CLI_PROGRAM;
    int plugs = 20;
    std::vector<int> idleCounts { 0, 8 };
};

struct Figures
{
    bool ok = false;
    std::string failure;
    Output output;
    std::vector<double> latencies;
    int unseen = 0;
};

Figures measure(const Setup& p_kSetup, int p_iIdle, std::mt19937& p_kRandom, int* p_piLeftovers)
{
    Figures figures;
    TempDir sim("vq-bench-sim-");
    TempDir home("vq-bench-home-");
    TempDir work("vq-bench-work-");
    if (!sim.isValid() || !home.isValid() || !work.isValid()
        || !copyFiles(VQ_CLI_FIXTURE_DIR, work.path(), { "ok.json", "images/boot.img" })) {
        figures.failure = "cannot prepare the temporary folders";
        return figures;
    }
    const std::vector<std::string> env = simulationEnvironment(VQ_SIM_BIN_DIR, sim.path(), home.path());
    const std::string vqsim = std::string(VQ_SIM_BIN_DIR) + "/vqsim";
    bool ready = runTool({ vqsim, "init" }, env, kToolTimeoutMs);
    for (int i = 0; ready && i < p_iIdle; ++i) {
        const std::string serial = "IDLE" + std::to_string(i);
        ready = runTool({ vqsim, "add", serial, "device", "--node", "1-" + std::to_string(i + 1) }, env,
                        kToolTimeoutMs);
    }
    ready = ready && runTool({ vqsim, "add", kPlugged, "device", "--node", "2-1" }, env, kToolTimeoutMs)
        && runTool({ vqsim, "unplug", kPlugged }, env, kToolTimeoutMs);
    if (!ready) {
        figures.failure = "cannot prepare the simulation";
        return figures;
    }

    Child child = spawn({ p_kSetup.program, "-f", "ok.json", "--os-sn", "NOSUCHSERIAL", "--timeout", "0" },
                        env, work.path(), true);
    // The idle phones may be found before the program says it waits.
    int detected = 0;
    bool started = child.pid > 0;
    while (started && detected < p_iIdle) {
        started = waitForText(child, kDetectedText, false, kStartTimeoutMs, figures.output);
        detected += started ? 1 : 0;
    }
    figures.output.rescan();
    started = started && waitForText(child, kWaitingForDevicesLine, true, kStartTimeoutMs, figures.output);
    if (!started) {
        figures.failure = "the program did not find the idle phones";
    } else {
        std::uniform_int_distribution<int> pause(0, kLongestPauseMs);
        figures.ok = true;
        for (int i = 0; figures.ok && i < p_kSetup.plugs; ++i) {
            drain(child, pause(p_kRandom), figures.output);
            figures.output.skipToEnd();
            if (!runTool({ vqsim, "plug", kPlugged }, env, kToolTimeoutMs)) {
                figures.failure = "vqsim plug failed";
                figures.ok = false;
                break;
            }
            const Clock::time_point plugged = Clock::now();
            if (waitForText(child, kDetectedText, false, kSeenLimitMs, figures.output)) {
                figures.latencies.push_back(msSince(plugged));
            } else {
                ++figures.unseen;
                // Seen late, or never: the next plug starts from a known state.
                waitForText(child, kDetectedText, false, 4 * kSeenLimitMs, figures.output);
            }
            if (!runTool({ vqsim, "unplug", kPlugged }, env, kToolTimeoutMs)
                || !waitForText(child, kLostText, false, 4 * kSeenLimitMs, figures.output)) {
                figures.failure = "the unplugged phone was not reported lost";
                figures.ok = false;
            }
        }
    }
    *p_piLeftovers += endChild(child);
    runTool({ vqsim, "stop" }, env, kToolTimeoutMs);
    runTool({ std::string(VQ_SIM_BIN_DIR) + "/adb", "kill-server" }, env, kToolTimeoutMs);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 < argc && option == "--plugs") {
            setup.plugs = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && option == "--idle") {
            setup.idleCounts.clear();
            std::stringstream list(argv[++i]);
            std::string count;
            while (std::getline(list, count, ',')) {
                setup.idleCounts.push_back(std::max(0, std::min(14, std::atoi(count.c_str()))));
            }
        } else if (i + 1 < argc && option == "--program") {
            setup.program = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--plugs P] [--idle N[,N...]] [--program PATH]\n", argv[0]);
            return 2;
        }
    }
    // Orphans of the programs started come to this process, so none is left.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The same moments on every run of the bench.
    std::mt19937 random(20251214);
    int leftovers = 0;

    printf("program: %s; load average at the start: %.2f\n", setup.program.c_str(), loadAverage());
    printf("%d plugs at random moments, plug to \"New device detected\"\n", setup.plugs);
    for (const int idle : setup.idleCounts) {
        const Figures figures = measure(setup, idle, random, &leftovers);
        if (!figures.ok) {
            fprintf(stderr, "%d idle phones: %s\n--- output ---\n%s\n---\n", idle, figures.failure.c_str(),
                    figures.output.text.c_str());
            return 1;
        }
        const double p95 = percentile(figures.latencies, 0.95);
        printf(
            "  %2d phones idle in the main OS: median %8.1f ms, p95 %8.1f ms, unseen within %d s: %d of %d;"
            " goal p95 <= %.0f ms: %s\n",
            idle, median(figures.latencies), p95, kSeenLimitMs / 1000, figures.unseen, setup.plugs,
            kP95GoalMs, figures.unseen == 0 && p95 <= kP95GoalMs ? "ok" : "MISSED");
    }
    leftovers += reapOrphans();
    const bool noneLeft = livingChildren().empty();
    printf("processes ended outside a run's process group: %d; child processes left: %s\n", leftovers,
           noneLeft ? "none" : "SOME");
    printf("load average at the end: %.2f\n", loadAverage());
    return noneLeft ? 0 : 1;
}
