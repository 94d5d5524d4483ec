// Start of the console program, as a user starts it, over an empty
// simulation: `vorteqlitecli -f ok.json` with the simulated adb and fastboot
// first on PATH, VQ_SIM_DIR at a fresh simulation without devices,
// PROBIX_SYSFS_ROOT at its sysfs tree, a fresh HOME and the offscreen platform.
//
// Figures and goals:
//   - start of the process to its line "Waiting for devices ...", median of
//     the runs: <= 300 ms;
//   - resident memory (VmRSS) of the last run, a while after that line: <= 30 MB;
//   - beside them, the median start to exit of Debian's `fastboot --version`
//     in the same runs, as the yardstick of the machine (no goal).
//
//     console_startup_bench            10 runs, memory 5 s after the line, goals checked
//     console_startup_bench --quick    2 runs, memory 1 s after the line, figures only
//     --program PATH                   another build of the console program
//
// Every process started runs in a process group of its own, which is ended
// after its run; the bench is the subreaper of its descendants, so anything
// that left the group is ended and reaped too. A goal missed is printed; the
// exit code is 1 only when a run could not be measured.

#include "BenchProcess.h"

using namespace vqbench;

namespace {

const char* const kDebianFastboot = "/usr/bin/fastboot";
const double kStartGoalMs = 300.0;
const double kMemoryGoalMb = 30.0;
// Limits of every wait: hang guards only, far above the figures measured
// even on a busy machine (the simulation's shell tools alone took over 10 s
// there).
const int kLineTimeoutMs = 120000;
const int kToolTimeoutMs = 120000;

struct ConsoleRun
{
    bool ok = false;
    double startMs = 0.0;
    long residentKb = -1;
    std::string failure;
    Output output;
};

// One start of the console program over a fresh empty simulation and HOME;
// with a memory delay, VmRSS is read that long after the waiting line.
ConsoleRun runConsole(const std::string& p_sProgram, int p_iMemoryDelayMs, int* p_piLeftovers)
{
    ConsoleRun run;
    TempDir sim("vq-bench-sim-");
    TempDir home("vq-bench-home-");
    TempDir work("vq-bench-work-");
    if (!sim.isValid() || !home.isValid() || !work.isValid()
        || !copyFiles(VQ_CLI_FIXTURE_DIR, work.path(), { "ok.json", "images/boot.img" })) {
        run.failure = "cannot prepare the temporary folders";
        return run;
    }
    const std::vector<std::string> env = simulationEnvironment(VQ_SIM_BIN_DIR, sim.path(), home.path());
    const std::string vqsim = std::string(VQ_SIM_BIN_DIR) + "/vqsim";
    if (!runTool({ vqsim, "init" }, env, kToolTimeoutMs)) {
        run.failure = "vqsim init failed";
        return run;
    }

    Child child = spawn({ p_sProgram, "-f", "ok.json" }, env, work.path(), true);
    if (child.pid <= 0) {
        run.failure = "cannot start " + p_sProgram;
    } else if (!waitForLine(child, kWaitingForDevicesLine, kLineTimeoutMs, run.output)) {
        run.failure = "no line \"Waiting for devices ...\" within " + std::to_string(kLineTimeoutMs / 1000)
            + " s (or the program ended)";
    } else {
        run.startMs = msSince(child.started);
        if (p_iMemoryDelayMs <= 0) {
            run.ok = true;
        } else if (!drain(child, p_iMemoryDelayMs, run.output)) {
            run.failure = "the program ended before its memory was read";
        } else {
            run.residentKb = residentKb(child.pid);
            run.ok = run.residentKb > 0;
            if (!run.ok) {
                run.failure = "cannot read VmRSS of the program";
            }
        }
    }
    *p_piLeftovers += endChild(child);
    // Ends reboots the simulation may still have pending (none without devices).
    runTool({ vqsim, "stop" }, env, kToolTimeoutMs);
    return run;
}

// One start of Debian's fastboot to its exit; the time in ms, or -1.
double runYardstick(int* p_piLeftovers)
{
    Child child = spawn({ kDebianFastboot, "--version" }, environment({}, {}), std::string(), false);
    if (child.pid <= 0) {
        return -1.0;
    }
    const int code = waitExit(child.pid, kToolTimeoutMs);
    const double ms = msSince(child.started);
    child.reaped = code != -2;
    *p_piLeftovers += endChild(child);
    return code == 0 ? ms : -1.0;
}

void report(const std::string& p_sFigure, double p_dValue, const char* p_pcUnit, const std::string& p_sGoal,
            const char* p_pcVerdict)
{
    printf("%-58s %9.2f %-3s %-16s %s\n", p_sFigure.c_str(), p_dValue, p_pcUnit, p_sGoal.c_str(),
           p_pcVerdict);
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::string program = VQ_CLI_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--program") == 0) {
            program = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--quick] [--program PATH]\n", argv[0]);
            return 2;
        }
    }
    const int runs = quick ? 2 : 10;
    const int memoryDelayMs = quick ? 1000 : 5000;

    // Orphans of the programs started come to this process, so none is left.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (access(kDebianFastboot, X_OK) != 0) {
        fprintf(stderr, "%s is missing (Debian package fastboot)\n", kDebianFastboot);
        return 1;
    }

    printf("console start: %s -f ok.json over an empty simulation, %d runs%s; load average %.2f\n",
           program.c_str(), runs, quick ? " (quick: figures only)" : "", loadAverage());
    std::vector<double> starts;
    std::vector<double> yardsticks;
    long memoryKb = -1;
    int leftovers = 0;
    for (int i = 0; i < runs; ++i) {
        const double yardstick = runYardstick(&leftovers);
        if (yardstick < 0) {
            fprintf(stderr, "run %d: %s --version failed\n", i + 1, kDebianFastboot);
            return 1;
        }
        yardsticks.push_back(yardstick);

        const bool last = i == runs - 1;
        const ConsoleRun run = runConsole(program, last ? memoryDelayMs : 0, &leftovers);
        if (!run.ok) {
            fprintf(stderr, "run %d: %s\n--- output of the program ---\n%s\n---\n", i + 1,
                    run.failure.c_str(), run.output.text.c_str());
            return 1;
        }
        starts.push_back(run.startMs);
        if (last) {
            memoryKb = run.residentKb;
        }
        printf("  run %2d: start to \"Waiting for devices ...\" %8.2f ms, fastboot --version %7.2f ms\n",
               i + 1, run.startMs, yardstick);
    }

    const double startMs = median(starts);
    const double memoryMb = double(memoryKb) / 1024.0;
    const double yardstickMs = median(yardsticks);
    const bool startMet = startMs <= kStartGoalMs;
    const bool memoryMet = memoryMb <= kMemoryGoalMb;
    auto verdict = [quick](bool p_bMet) { return quick ? "(not checked)" : p_bMet ? "ok" : "MISSED"; };
    const std::string medianOf = ", median of " + std::to_string(runs);
    report("start to \"Waiting for devices ...\"" + medianOf, startMs, "ms", "goal <= 300 ms",
           verdict(startMet));
    report("resident memory (VmRSS) " + std::to_string(memoryDelayMs / 1000) + " s after that line", memoryMb,
           "MB", "goal <= 30 MB", verdict(memoryMet));
    report("yardstick: Debian fastboot --version" + medianOf, yardstickMs, "ms", "no goal", "");
    const bool noneLeft = livingChildren().empty();
    printf("processes ended outside a run's process group: %d; child processes left: %s\n", leftovers,
           noneLeft ? "none" : "SOME");
    if (!quick) {
        printf("%s\n", startMet && memoryMet ? "goals met" : "goals missed");
    }
    return noneLeft ? 0 : 1;
}
