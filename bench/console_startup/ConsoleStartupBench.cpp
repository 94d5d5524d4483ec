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
//
// Every process started runs in a process group of its own, which is ended
// after its run; the bench is the subreaper of its descendants, so anything
// that left the group is ended and reaped too. The exit code is 1 when a goal
// is missed (full mode) or a run could not be measured.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The message the console driver logs once it waits for devices; the log
// handler writes it after the time stamp and the level.
const char* const kWaitingLine = "INFO   : Waiting for devices ...";
const char* const kDebianFastboot = "/usr/bin/fastboot";
const double kStartGoalMs = 300.0;
const double kMemoryGoalMb = 30.0;
// Limits of every wait: hang guards only, far above the figures measured
// even on a busy machine (the simulation's shell tools alone took over 10 s
// there).
const int kLineTimeoutMs = 120000;
const int kToolTimeoutMs = 120000;
const int kEndGraceMs = 3000;
// Output kept of a run, for the message when it fails.
const size_t kOutputKept = 16384;

double msSince(Clock::time_point p_kStart)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - p_kStart).count();
}

int msUntil(Clock::time_point p_kDeadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p_kDeadline - Clock::now());
    return int(std::max<long long>(0, left.count()));
}

double median(std::vector<double> p_kValues)
{
    if (p_kValues.empty()) {
        return 0.0;
    }
    std::sort(p_kValues.begin(), p_kValues.end());
    const size_t middle = p_kValues.size() / 2;
    return p_kValues.size() % 2 ? p_kValues[middle] : (p_kValues[middle - 1] + p_kValues[middle]) / 2.0;
}

// A folder under the temporary folder, removed with its contents.
class TempDir
{
public:
    explicit TempDir(const char* p_pcPrefix)
    {
        std::error_code error;
        std::string pattern
            = (fs::temp_directory_path(error) / (std::string(p_pcPrefix) + "XXXXXX")).string();
        if (!error && mkdtemp(pattern.data())) {
            m_sPath = pattern;
        }
    }
    ~TempDir()
    {
        if (!m_sPath.empty()) {
            std::error_code error;
            fs::remove_all(m_sPath, error);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool isValid() const { return !m_sPath.empty(); }
    const std::string& path() const { return m_sPath; }

private:
    std::string m_sPath;
};

using Variables = std::vector<std::pair<std::string, std::string>>;

// This process's environment with the given variables set and the others
// named removed.
std::vector<std::string> environment(const Variables& p_kSet, const std::vector<std::string>& p_kUnset)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(p_kSet.begin(), p_kSet.end(),
                                          [&](const std::pair<std::string, std::string>& variable) {
                                              return variable.first == name;
                                          })
            || std::find(p_kUnset.begin(), p_kUnset.end(), name) != p_kUnset.end();
        if (!replaced) {
            result.push_back(text);
        }
    }
    for (const auto& variable : p_kSet) {
        result.push_back(variable.first + "=" + variable.second);
    }
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& p_kStrings)
{
    std::vector<char*> result;
    for (std::string& text : p_kStrings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// A child process leading a process group of its own; its standard output and
// error go to one pipe when captured, else to /dev/null.
struct Child
{
    pid_t pid = -1;
    int output = -1;
    bool reaped = false;
    Clock::time_point started;
};

Child spawn(std::vector<std::string> p_kArgs, std::vector<std::string> p_kEnvironment,
            const std::string& p_sWorkDir, bool p_bCapture)
{
    Child child;
    int fds[2] = { -1, -1 };
    if (p_bCapture && pipe2(fds, O_CLOEXEC) != 0) {
        return child;
    }
    // Everything the child needs is prepared before the fork.
    std::vector<char*> args = pointers(p_kArgs);
    std::vector<char*> variables = pointers(p_kEnvironment);
    const pid_t parent = getpid();
    child.started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The program must not outlive a bench that is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(126);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(p_bCapture ? fds[1] : null, STDOUT_FILENO);
        dup2(p_bCapture ? fds[1] : null, STDERR_FILENO);
        if (!p_sWorkDir.empty() && chdir(p_sWorkDir.c_str()) != 0) {
            _exit(126);
        }
        execve(args[0], args.data(), variables.data());
        _exit(127);
    }
    if (p_bCapture) {
        close(fds[1]);
    }
    if (pid < 0) {
        if (p_bCapture) {
            close(fds[0]);
        }
        return child;
    }
    // Also set here, so no signal to the group can come before the child's own call.
    setpgid(pid, pid);
    child.pid = pid;
    child.output = p_bCapture ? fds[0] : -1;
    return child;
}

// Waits for a child's exit within the time-out; its exit code, or -1.
int waitExit(pid_t p_iPid, int p_iTimeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_iTimeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(p_iPid, &status, WNOHANG);
        if (done == p_iPid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 || Clock::now() >= deadline) {
            return -2;
        }
        usleep(1000);
    }
}

// Children of this process (direct, or orphans handed to it as subreaper)
// that are still alive.
std::vector<pid_t> livingChildren()
{
    std::vector<pid_t> result;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool child = false;
        bool zombie = false;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) {
                zombie = line.find('Z') != std::string::npos;
            } else if (line.rfind("PPid:", 0) == 0) {
                child = line.substr(line.find_first_not_of(" \t", 5)) == self;
            }
        }
        if (child && !zombie) {
            result.push_back(pid_t(std::stol(name)));
        }
    }
    return result;
}

// Ends a child's process group (TERM, then KILL after a grace time) unless
// the child has already been reaped, and reaps every descendant handed to
// this process. Returns the number of processes still alive outside the
// group that had to be killed.
int endChild(Child& p_kChild)
{
    if (p_kChild.output >= 0) {
        close(p_kChild.output);
        p_kChild.output = -1;
    }
    if (p_kChild.pid > 0 && !p_kChild.reaped) {
        // The leader is not reaped yet, so its group id cannot have been reused.
        kill(-p_kChild.pid, SIGTERM);
        if (waitExit(p_kChild.pid, kEndGraceMs) == -2) {
            kill(-p_kChild.pid, SIGKILL);
            waitpid(p_kChild.pid, nullptr, 0);
        }
        // Members of the group still running (tools the program had started).
        kill(-p_kChild.pid, SIGKILL);
    }
    p_kChild.pid = -1;

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kEndGraceMs);
    while (Clock::now() < deadline) {
        const pid_t done = waitpid(-1, nullptr, WNOHANG);
        if (done < 0) {
            return 0; // no child left
        }
        if (done == 0) {
            usleep(2000);
        }
    }
    const std::vector<pid_t> left = livingChildren();
    for (pid_t pid : left) {
        kill(pid, SIGKILL);
    }
    while (waitpid(-1, nullptr, 0) > 0) { }
    return int(left.size());
}

// Runs a helper to its end (output discarded); true on exit code 0.
bool runTool(const std::vector<std::string>& p_kArgs, const std::vector<std::string>& p_kEnvironment,
             int* p_piLeftovers)
{
    Child child = spawn(p_kArgs, p_kEnvironment, std::string(), false);
    if (child.pid <= 0) {
        return false;
    }
    const int code = waitExit(child.pid, kToolTimeoutMs);
    child.reaped = code != -2;
    *p_piLeftovers += endChild(child);
    return code == 0;
}

void keepOutput(std::string& p_sOutput, const char* p_pcData, size_t p_uSize)
{
    p_sOutput.append(p_pcData, p_uSize);
    if (p_sOutput.size() > 2 * kOutputKept) {
        p_sOutput.erase(0, p_sOutput.size() - kOutputKept);
    }
}

// Reads a child's output until a line ends with the text; false when the
// output ends or the time-out passes first.
bool waitForLine(Child& p_kChild, const std::string& p_sText, int p_iTimeoutMs, std::string& p_sOutput)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_iTimeoutMs);
    size_t lineStart = p_sOutput.size();
    for (;;) {
        // Complete lines read so far.
        for (size_t end = p_sOutput.find('\n', lineStart); end != std::string::npos;
             end = p_sOutput.find('\n', lineStart)) {
            const std::string line = p_sOutput.substr(lineStart, end - lineStart);
            lineStart = end + 1;
            if (line.size() >= p_sText.size()
                && line.compare(line.size() - p_sText.size(), p_sText.size(), p_sText) == 0) {
                return true;
            }
        }
        pollfd entry = { p_kChild.output, POLLIN, 0 };
        const int ready = poll(&entry, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t count = read(p_kChild.output, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        const size_t before = p_sOutput.size();
        keepOutput(p_sOutput, buffer, size_t(count));
        if (p_sOutput.size() < before) {
            lineStart = 0; // trimmed: look at what is kept again
        }
    }
}

// Reads and keeps a child's output for a while, so it never blocks on a full
// pipe; false when the output ends first (the program has ended).
bool drain(Child& p_kChild, int p_iMs, std::string& p_sOutput)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_iMs);
    while (Clock::now() < deadline) {
        pollfd entry = { p_kChild.output, POLLIN, 0 };
        const int ready = poll(&entry, 1, msUntil(deadline));
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = read(p_kChild.output, buffer, sizeof(buffer));
        if (count == 0 || (count < 0 && errno != EINTR)) {
            return false;
        }
        if (count > 0) {
            keepOutput(p_sOutput, buffer, size_t(count));
        }
    }
    return true;
}

// VmRSS of a process in kB, or -1.
long residentKb(pid_t p_iPid)
{
    std::ifstream status("/proc/" + std::to_string(p_iPid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

bool copyFixture(const std::string& p_sWorkDir)
{
    const fs::path fixtures(VQ_CLI_FIXTURE_DIR);
    std::error_code error;
    fs::create_directories(fs::path(p_sWorkDir) / "images", error);
    fs::copy_file(fixtures / "ok.json", fs::path(p_sWorkDir) / "ok.json", error);
    if (error) {
        return false;
    }
    fs::copy_file(fixtures / "images" / "boot.img", fs::path(p_sWorkDir) / "images" / "boot.img", error);
    return !error;
}

struct ConsoleRun
{
    bool ok = false;
    double startMs = 0.0;
    long residentKb = -1;
    std::string failure;
    std::string output;
};

// One start of the console program over a fresh empty simulation and HOME;
// with a memory delay, VmRSS is read that long after the waiting line.
ConsoleRun runConsole(int p_iMemoryDelayMs, int* p_piLeftovers)
{
    ConsoleRun run;
    TempDir sim("vq-bench-sim-");
    TempDir home("vq-bench-home-");
    TempDir work("vq-bench-work-");
    if (!sim.isValid() || !home.isValid() || !work.isValid() || !copyFixture(work.path())) {
        run.failure = "cannot prepare the temporary folders";
        return run;
    }
    const std::string path = std::string(VQ_SIM_BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
    const std::vector<std::string> env
        = environment({ { "PATH", path },
                        { "VQ_SIM_DIR", sim.path() },
                        { "PROBIX_SYSFS_ROOT", sim.path() + "/sys" },
                        { "HOME", home.path() },
                        { "QT_QPA_PLATFORM", "offscreen" } },
                      // Settings and caches go under the temporary HOME; no device is chosen beforehand.
                      { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "ANDROID_SERIAL" });
    const std::string vqsim = std::string(VQ_SIM_BIN_DIR) + "/vqsim";
    if (!runTool({ vqsim, "init" }, env, p_piLeftovers)) {
        run.failure = "vqsim init failed";
        return run;
    }

    Child child = spawn({ VQ_CLI_PROGRAM, "-f", "ok.json" }, env, work.path(), true);
    if (child.pid <= 0) {
        run.failure = "cannot start " VQ_CLI_PROGRAM;
    } else if (!waitForLine(child, kWaitingLine, kLineTimeoutMs, run.output)) {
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
    runTool({ vqsim, "stop" }, env, p_piLeftovers);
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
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

    printf("console start: %s -f ok.json over an empty simulation, %d runs%s\n", VQ_CLI_PROGRAM, runs,
           quick ? " (quick: figures only)" : "");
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
        const ConsoleRun run = runConsole(last ? memoryDelayMs : 0, &leftovers);
        if (!run.ok) {
            fprintf(stderr, "run %d: %s\n--- output of the program ---\n%s\n---\n", i + 1,
                    run.failure.c_str(), run.output.c_str());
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
    if (!noneLeft) {
        return 1;
    }
    if (quick) {
        return 0;
    }
    const bool met = startMet && memoryMet;
    printf("%s\n", met ? "goals met" : "goals missed");
    return met ? 0 : 1;
}
