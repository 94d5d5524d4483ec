// What a flash costs beyond its tools, measured as a user meets it.
//
// Part 1, one phone: a simulated phone in the main OS is flashed with
// overhead.json (reboot into the boot loader, two flashes, reboot, wait for
// the main OS) by `vorteqlitecli -f overhead.json`, and by
// flash-by-script.sh, which makes the same adb and fastboot calls and polls
// the listings every 100 ms. The two alternate, each over a fresh simulation;
// start to exit of each, medians and their ratio.
//   Goal: console median <= 1.10 x script median + 500 ms (the fixed delay
//   before a flash's first command).
//
// Part 2, a station: `vorteqlitecli -d -f station.json` waits for phones; N
// phones in the main OS are then plugged, and each is flashed with ten adb
// commands. Figures: the program's own CPU time (all its threads, without
// its children) per tool run it made from the first plug to the last flash's
// end (tool runs counted in the simulation's log), its resident memory
// before the plugs, at its peak and after the flashes, per running flash.
//   Goal: peak memory above idle <= 2 MB per running flash.
// Beside it, in the same run, station-by-script.sh plugs the same phones
// over a fresh simulation and makes the same ten adb calls for each in a
// job of its own: first plug to the last job's end, against the station's.
//
//     flash_overhead_bench [--runs R] [--phones N] [--program PATH]
//                          (defaults 5, 32 and the build's vorteqlitecli)
//
// Benchmarks print their figures and never fail on a goal; the exit code is
// 1 only when a run could not be measured.

#include "BenchProcess.h"

#include <functional>

using namespace vqbench;

namespace {

const char* const kSerial = "OVERHEAD1";
const char* const kFlashSuccess = "Flash success (duration=";
const double kRatioGoal = 1.10;
const double kFirstDelayMs = 500.0;
const double kMemoryPerFlashGoalMb = 2.0;
// Limits of every wait, far above the figures measured.
const int kToolTimeoutMs = 20000;
const int kRunTimeoutMs = 120000;
const int kStationTimeoutMs = 600000;

struct Setup
{
    std::string program = VQ_CLI_PROGRAM;
    int runs = 5;
    int phones = 32;
};

// A fresh simulation, HOME and working folder holding the bench's fixtures.
class Station
{
public:
    Station()
        : m_kSim("vq-bench-sim-")
        , m_kHome("vq-bench-home-")
        , m_kWork("vq-bench-work-")
    {
        if (!m_kSim.isValid() || !m_kHome.isValid() || !m_kWork.isValid()) {
            return;
        }
        std::error_code error;
        fs::copy(VQ_BENCH_FIXTURE_DIR, m_kWork.path(), fs::copy_options::recursive, error);
        if (error) {
            return;
        }
        env = simulationEnvironment(VQ_SIM_BIN_DIR, m_kSim.path(), m_kHome.path());
        m_bValid = vqsim({ "init" });
    }
    ~Station()
    {
        // Ends the reboots still pending and the simulated adb server.
        vqsim({ "stop" });
        runTool({ std::string(VQ_SIM_BIN_DIR) + "/adb", "kill-server" }, env, kToolTimeoutMs);
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    bool isValid() const { return m_bValid; }
    const std::string& work() const { return m_kWork.path(); }

    bool vqsim(std::vector<std::string> p_kArgs)
    {
        p_kArgs.insert(p_kArgs.begin(), std::string(VQ_SIM_BIN_DIR) + "/vqsim");
        return runTool(p_kArgs, env, kToolTimeoutMs);
    }

    // The lines of the simulation's log of tool calls.
    size_t toolCalls() const
    {
        std::ifstream log(m_kSim.path() + "/log");
        size_t count = 0;
        std::string line;
        while (std::getline(log, line)) {
            ++count;
        }
        return count;
    }

    // The mode of a simulated device.
    std::string mode(const std::string& p_sSerial) const
    {
        std::ifstream state(m_kSim.path() + "/devices/" + p_sSerial + "/state");
        std::string mode;
        state >> mode;
        return mode;
    }

    std::vector<std::string> env;
    int leftovers = 0;

private:
    TempDir m_kSim;
    TempDir m_kHome;
    TempDir m_kWork;
    bool m_bValid = false;
};

struct Run
{
    bool ok = false;
    double ms = 0.0;
    double cpuMs = 0.0;
    std::string failure;
    Output output;
};

// Waits for the end of a child whose output is read meanwhile; it is left a
// zombie so that its own CPU time can still be read.
bool waitEndReading(Child& p_kChild, int p_iTimeoutMs, Output& p_kOutput)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_iTimeoutMs);
    while (!waitEndKeepingZombie(p_kChild.pid, 0)) {
        if (Clock::now() >= deadline) {
            return false;
        }
        if (!drain(p_kChild, 5, p_kOutput)) {
            // The output has ended; the program follows at once.
            return waitEndKeepingZombie(p_kChild.pid, msUntil(deadline));
        }
    }
    return true;
}

// Reaps a child left a zombie by waitEndReading; its exit code or -1.
int reap(Child& p_kChild)
{
    int status = 0;
    waitpid(p_kChild.pid, &status, 0);
    p_kChild.reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The phone's flash, checked the same for both: in the main OS at the end.
bool flashedAndBack(Station& p_kStation, Run& p_kRun)
{
    if (p_kStation.mode(kSerial) != "device") {
        p_kRun.failure = "the phone is in mode " + p_kStation.mode(kSerial) + " at the end";
        return false;
    }
    return true;
}

Run runConsole(const Setup& p_kSetup, int* p_piLeftovers)
{
    Run run;
    Station station;
    if (!station.isValid() || !station.vqsim({ "add", kSerial, "device" })) {
        run.failure = "cannot prepare the simulation";
        return run;
    }
    Child child = spawn({ p_kSetup.program, "-f", "overhead.json" }, station.env, station.work(), true);
    if (child.pid <= 0) {
        run.failure = "cannot start " + p_kSetup.program;
    } else if (!waitEndReading(child, kRunTimeoutMs, run.output)) {
        run.failure = "the program did not end within " + std::to_string(kRunTimeoutMs / 1000) + " s";
    } else {
        run.ms = msSince(child.started);
        run.cpuMs = ownCpuMs(child.pid);
        const int code = reap(child);
        if (code != 0) {
            run.failure = "the program ended with code " + std::to_string(code);
        } else {
            run.ok = flashedAndBack(station, run);
        }
    }
    station.leftovers += endChild(child);
    *p_piLeftovers += station.leftovers;
    return run;
}

Run runScript(int* p_piLeftovers)
{
    Run run;
    Station station;
    if (!station.isValid() || !station.vqsim({ "add", kSerial, "device" })) {
        run.failure = "cannot prepare the simulation";
        return run;
    }
    Child child = spawn({ "/bin/bash", station.work() + "/flash-by-script.sh", kSerial,
                          station.work() + "/images/boot.img", station.work() + "/images/system.img" },
                        station.env, station.work(), true);
    if (child.pid <= 0) {
        run.failure = "cannot start the script";
    } else if (!waitEndReading(child, kRunTimeoutMs, run.output)) {
        run.failure = "the script did not end within " + std::to_string(kRunTimeoutMs / 1000) + " s";
    } else {
        run.ms = msSince(child.started);
        const int code = reap(child);
        if (code != 0) {
            run.failure = "the script ended with code " + std::to_string(code);
        } else {
            run.ok = flashedAndBack(station, run);
        }
    }
    station.leftovers += endChild(child);
    *p_piLeftovers += station.leftovers;
    return run;
}

struct StationFigures
{
    bool ok = false;
    std::string failure;
    Output output;
    double cpuMsPerToolRun = 0.0;
    size_t toolRuns = 0;
    long idleKb = -1;
    long peakKb = -1;
    long afterKb = -1;
    double seconds = 0.0;
};

// The station's phones, in the main OS and unplugged; false when they cannot
// be added.
bool addUnpluggedPhones(Station& p_kStation, int p_iPhones, std::vector<std::string>& p_kSerials)
{
    bool added = p_kStation.isValid();
    for (int i = 0; added && i < p_iPhones; ++i) {
        char serial[32];
        snprintf(serial, sizeof(serial), "STATION%03d", i);
        p_kSerials.push_back(serial);
        // Bus 1 has 15 ports; the others go to further buses.
        const std::string node = std::to_string(1 + i / 15) + "-" + std::to_string(1 + i % 15);
        added = p_kStation.vqsim({ "add", serial, "device", "--node", node })
            && p_kStation.vqsim({ "unplug", serial });
    }
    return added;
}

// A station of unplugged phones for one run: the body starts its child and
// measures; the child is then ended and its leftovers counted.
StationFigures
onStation(const Setup& p_kSetup, int* p_piLeftovers,
          const std::function<Child(Station&, const std::vector<std::string>&, StationFigures&)>& p_kRun)
{
    StationFigures figures;
    Station station;
    std::vector<std::string> serials;
    if (!addUnpluggedPhones(station, p_kSetup.phones, serials)) {
        figures.failure = "cannot prepare the simulation";
        return figures;
    }
    Child child = p_kRun(station, serials, figures);
    station.leftovers += endChild(child);
    *p_piLeftovers += station.leftovers;
    return figures;
}

StationFigures runStation(const Setup& p_kSetup, int* p_piLeftovers)
{
    return onStation(
        p_kSetup, p_piLeftovers,
        [&](Station& station, const std::vector<std::string>& serials, StationFigures& figures) {
            Child child
                = spawn({ p_kSetup.program, "-d", "-f", "station.json" }, station.env, station.work(), true);
            if (child.pid <= 0) {
                figures.failure = "cannot start " + p_kSetup.program;
            } else if (!waitForText(child, kWaitingForDevicesLine, true, kRunTimeoutMs, figures.output)
                       || !drain(child, 1000, figures.output)) {
                figures.failure = "the program did not wait for devices";
            } else {
                figures.idleKb = residentKb(child.pid);
                figures.peakKb = figures.idleKb;
                const double cpuBefore = ownCpuMs(child.pid);
                const size_t callsBefore = station.toolCalls();
                const Clock::time_point start = Clock::now();
                for (const std::string& serial : serials) {
                    station.vqsim({ "plug", serial });
                    drain(child, 1, figures.output);
                }
                int flashed = 0;
                const Clock::time_point deadline
                    = Clock::now() + std::chrono::milliseconds(kStationTimeoutMs);
                while (flashed < p_kSetup.phones && Clock::now() < deadline) {
                    if (waitForText(child, kFlashSuccess, false, 20, figures.output)) {
                        ++flashed;
                    }
                    figures.peakKb = std::max(figures.peakKb, residentKb(child.pid));
                }
                figures.seconds = msSince(start) / 1000.0;
                const double cpuAfter = ownCpuMs(child.pid);
                figures.toolRuns = station.toolCalls() - callsBefore;
                // Memory a while after the flashes, once the finished runs are released.
                drain(child, 2000, figures.output);
                figures.afterKb = residentKb(child.pid);
                if (flashed < p_kSetup.phones) {
                    figures.failure = std::to_string(flashed) + " of " + std::to_string(p_kSetup.phones)
                        + " phones flashed within " + std::to_string(kStationTimeoutMs / 1000) + " s";
                } else {
                    figures.cpuMsPerToolRun
                        = (cpuAfter - cpuBefore) / double(std::max<size_t>(1, figures.toolRuns));
                    figures.ok = cpuBefore >= 0 && cpuAfter >= 0;
                }
            }
            return child;
        });
}

// The same phones plugged and served by the shell loop: first plug to the
// last job's end, and the tool runs it made.
StationFigures runStationScript(const Setup& p_kSetup, int* p_piLeftovers)
{
    return onStation(
        p_kSetup, p_piLeftovers,
        [&](Station& station, const std::vector<std::string>& serials, StationFigures& figures) {
            std::vector<std::string> args { "/bin/bash", station.work() + "/station-by-script.sh" };
            args.insert(args.end(), serials.begin(), serials.end());
            const size_t callsBefore = station.toolCalls();
            Child child = spawn(args, station.env, station.work(), true);
            if (child.pid <= 0) {
                figures.failure = "cannot start the station script";
            } else if (!waitEndReading(child, kStationTimeoutMs, figures.output)) {
                figures.failure = "the station script did not end within "
                    + std::to_string(kStationTimeoutMs / 1000) + " s";
            } else {
                figures.seconds = msSince(child.started) / 1000.0;
                figures.toolRuns = station.toolCalls() - callsBefore;
                const int code = reap(child);
                if (code != 0) {
                    figures.failure = "the station script ended with code " + std::to_string(code);
                } else {
                    figures.ok = true;
                }
            }
            return child;
        });
}

// Part 1: the console program and the script in turns; false when a run
// could not be measured.
bool measureOneFlash(const Setup& p_kSetup, int* p_piLeftovers)
{
    printf("one phone flashed from the main OS, console and script alternating, %d runs each\n",
           p_kSetup.runs);
    std::vector<double> consoleMs;
    std::vector<double> scriptMs;
    std::vector<double> consoleCpuMs;
    for (int i = 0; i < p_kSetup.runs; ++i) {
        const Run console = runConsole(p_kSetup, p_piLeftovers);
        if (!console.ok) {
            fprintf(stderr, "console run %d: %s\n--- output ---\n%s\n---\n", i + 1, console.failure.c_str(),
                    console.output.text.c_str());
            return false;
        }
        const Run script = runScript(p_piLeftovers);
        if (!script.ok) {
            fprintf(stderr, "script run %d: %s\n--- output ---\n%s\n---\n", i + 1, script.failure.c_str(),
                    script.output.text.c_str());
            return false;
        }
        consoleMs.push_back(console.ms);
        consoleCpuMs.push_back(console.cpuMs);
        scriptMs.push_back(script.ms);
        printf("  run %d: console %8.1f ms (own CPU %6.1f ms), script %8.1f ms\n", i + 1, console.ms,
               console.cpuMs, script.ms);
    }
    const double console = median(consoleMs);
    const double script = median(scriptMs);
    const double allowed = kRatioGoal * script + kFirstDelayMs;
    printf("%-52s %9.1f ms\n", "console program, median", console);
    printf("%-52s %9.1f ms\n", "console program's own CPU time, median", median(consoleCpuMs));
    printf("%-52s %9.1f ms\n", "shell script, median", script);
    printf("%-52s %9.2f x   goal <= %.2f x + %.0f ms (<= %.1f ms): %s\n", "console against script",
           console / script, kRatioGoal, kFirstDelayMs, allowed, console <= allowed ? "ok" : "MISSED");
    printf("\n");

    return true;
}

int positive(const char* p_pcText)
{
    return std::max(1, std::atoi(p_pcText));
}

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 < argc && option == "--runs") {
            // 0 measures the station only.
            setup.runs = std::max(0, std::atoi(argv[++i]));
        } else if (i + 1 < argc && option == "--phones") {
            setup.phones = positive(argv[++i]);
        } else if (i + 1 < argc && option == "--program") {
            setup.program = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--runs R] [--phones N] [--program PATH]\n", argv[0]);
            return 2;
        }
    }
    // Orphans of the programs started come to this process, so none is left.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int leftovers = 0;

    printf("program: %s; load average at the start: %.2f\n", setup.program.c_str(), loadAverage());
    if (setup.runs > 0 && !measureOneFlash(setup, &leftovers)) {
        return 1;
    }

    printf("station: %d phones in the main OS plugged into a waiting console program (-d), ten adb commands "
           "each\n",
           setup.phones);
    const StationFigures station = runStation(setup, &leftovers);
    if (!station.ok) {
        fprintf(stderr, "station run: %s\n--- output ---\n%s\n---\n", station.failure.c_str(),
                station.output.text.c_str());
        return 1;
    }
    const double perFlashMb = double(station.peakKb - station.idleKb) / 1024.0 / setup.phones;
    printf("%-52s %9.1f s\n", "first plug to last flash's end", station.seconds);
    printf("%-52s %9zu\n", "tool runs in that time", station.toolRuns);
    printf("%-52s %9.3f ms\n", "program's own CPU time per tool run", station.cpuMsPerToolRun);
    printf("%-52s %9.1f MB\n", "resident memory before the plugs", double(station.idleKb) / 1024.0);
    printf("%-52s %9.1f MB\n", "resident memory at its peak", double(station.peakKb) / 1024.0);
    printf("%-52s %9.1f MB\n", "resident memory 2 s after the flashes", double(station.afterKb) / 1024.0);
    printf("%-52s %9.3f MB  goal <= %.1f MB: %s\n", "peak above idle per running flash", perFlashMb,
           kMemoryPerFlashGoalMb, perFlashMb <= kMemoryPerFlashGoalMb ? "ok" : "MISSED");
    printf("%-52s %9.3f MB\n", "left after the flashes, per flash",
           double(station.afterKb - station.idleKb) / 1024.0 / setup.phones);

    printf("beside it: a shell loop plugging the same phones, a job per phone with the same ten adb calls\n");
    const StationFigures script = runStationScript(setup, &leftovers);
    if (!script.ok) {
        fprintf(stderr, "station script: %s\n--- output ---\n%s\n---\n", script.failure.c_str(),
                script.output.text.c_str());
        return 1;
    }
    printf("%-52s %9.1f s\n", "shell loop, first plug to last job's end", script.seconds);
    printf("%-52s %9zu\n", "tool runs of the shell loop", script.toolRuns);
    printf("%-52s %9.2f x\n", "station program against shell loop", station.seconds / script.seconds);

    leftovers += reapOrphans();
    const bool noneLeft = livingChildren().empty();
    printf("processes ended outside a run's process group: %d; child processes left: %s\n", leftovers,
           noneLeft ? "none" : "SOME");
    printf("load average at the end: %.2f\n", loadAverage());
    return noneLeft ? 0 : 1;
}
