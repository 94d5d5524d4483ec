// Child processes for the benchmarks that run the programs as a user runs
// them: each program started leads a process group of its own, dies with the
// bench, and is ended with everything it started; its output is read through
// a pipe, its memory and its own CPU time from /proc. Header-only, POSIX.
#pragma once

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
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vqbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The line the console program logs once it waits for devices, as the log
// handler writes it after the time stamp.
const char* const kWaitingForDevicesLine = "INFO   : Waiting for devices ...";
// How long a program may take to end once asked to.
const int kEndGraceMs = 3000;
// Output kept of a run, for the message when it fails.
const size_t kOutputKept = 16384;

inline double msSince(Clock::time_point p_kStart)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - p_kStart).count();
}

inline int msUntil(Clock::time_point p_kDeadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p_kDeadline - Clock::now());
    return int(std::max<long long>(0, left.count()));
}

inline double median(std::vector<double> p_kValues)
{
    if (p_kValues.empty()) {
        return 0.0;
    }
    std::sort(p_kValues.begin(), p_kValues.end());
    const size_t middle = p_kValues.size() / 2;
    return p_kValues.size() % 2 ? p_kValues[middle] : (p_kValues[middle - 1] + p_kValues[middle]) / 2.0;
}

// The value below which the given share of the values lie (nearest rank).
inline double percentile(std::vector<double> p_kValues, double p_dShare)
{
    if (p_kValues.empty()) {
        return 0.0;
    }
    std::sort(p_kValues.begin(), p_kValues.end());
    const double rank = p_dShare * double(p_kValues.size());
    size_t index = size_t(rank);
    if (double(index) < rank) {
        ++index;
    }
    return p_kValues[std::min(p_kValues.size() - 1, index == 0 ? 0 : index - 1)];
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
inline std::vector<std::string> environment(const Variables& p_kSet, const std::vector<std::string>& p_kUnset)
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

// The environment of a program over a simulation: the simulated tools first
// on PATH, the simulation's folder and sysfs tree, a HOME of its own and the
// offscreen platform; no device chosen beforehand.
inline std::vector<std::string> simulationEnvironment(const std::string& p_sSimBinDir,
                                                      const std::string& p_sSimDir,
                                                      const std::string& p_sHome)
{
    const std::string path = p_sSimBinDir + ":" + (getenv("PATH") ? getenv("PATH") : "");
    return environment({ { "PATH", path },
                         { "VQ_SIM_DIR", p_sSimDir },
                         { "PROBIX_SYSFS_ROOT", p_sSimDir + "/sys" },
                         { "HOME", p_sHome },
                         { "QT_QPA_PLATFORM", "offscreen" } },
                       { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "ANDROID_SERIAL" });
}

inline std::vector<char*> pointers(std::vector<std::string>& p_kStrings)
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

inline Child spawn(std::vector<std::string> p_kArgs, std::vector<std::string> p_kEnvironment,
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

// Waits for a child's exit within the time-out; its exit code, -1 when it did
// not exit normally, -2 when the time-out passed.
inline int waitExit(pid_t p_iPid, int p_iTimeoutMs)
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

// Numbers of /proc/<pid>/stat after the command's closing parenthesis: field
// 3 (the state) is element 0.
inline std::vector<std::string> statFields(pid_t p_iPid)
{
    std::ifstream file("/proc/" + std::to_string(p_iPid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    while (rest >> field) {
        fields.push_back(field);
    }
    return fields;
}

// Waits for a child's exit within the time-out and leaves it a zombie, so that
// /proc still shows what it used. True when it has ended.
inline bool waitEndKeepingZombie(pid_t p_iPid, int p_iTimeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_iTimeoutMs);
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof(info));
        if (waitid(P_PID, id_t(p_iPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return false;
        }
        if (info.si_pid == p_iPid) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        usleep(1000);
    }
}

// The CPU time in ms a process used itself, all its threads together and
// without its children (utime and stime of /proc/<pid>/stat); -1 when
// unreadable. Read from a zombie it is the whole life's figure.
inline double ownCpuMs(pid_t p_iPid)
{
    const std::vector<std::string> fields = statFields(p_iPid);
    // utime and stime are fields 14 and 15.
    if (fields.size() < 13) {
        return -1.0;
    }
    const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Children of this process (direct, or orphans handed to it as subreaper)
// that are still alive.
inline std::vector<pid_t> livingChildren()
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

// Reaps every descendant handed to this process (as its subreaper) within a
// grace time and kills those still alive then; call it only while no child
// is meant to run. Returns the number of processes that had to be killed.
inline int reapOrphans()
{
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

// Ends a child's process group (TERM, then KILL after a grace time) unless
// the child has already been reaped. With p_bReapAll, then reapOrphans().
// Returns the number of processes still alive outside the group that had to
// be killed.
inline int endChild(Child& p_kChild, bool p_bReapAll = true)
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
    return p_bReapAll ? reapOrphans() : 0;
}

// Runs a helper to its end within the time-out (output discarded); true on
// exit code 0. Other children of this process are left alone.
inline bool runTool(const std::vector<std::string>& p_kArgs, const std::vector<std::string>& p_kEnvironment,
                    int p_iTimeoutMs)
{
    Child child = spawn(p_kArgs, p_kEnvironment, std::string(), false);
    if (child.pid <= 0) {
        return false;
    }
    const int code = waitExit(child.pid, p_iTimeoutMs);
    child.reaped = code != -2;
    endChild(child, false);
    return code == 0;
}

// What a child printed: the text read so far and where its next line to
// look at starts. Lines already looked at are dropped once the text grows
// long (a tail is kept for the message of a failure); lines not looked at
// yet are never dropped.
struct Output
{
    std::string text;
    size_t lineStart = 0;

    // Looks at the lines read from now on only.
    void skipToEnd() { lineStart = text.size(); }
    // Looks at every line kept again.
    void rescan() { lineStart = 0; }
};

inline void keepOutput(Output& p_kOutput, const char* p_pcData, size_t p_uSize)
{
    p_kOutput.text.append(p_pcData, p_uSize);
    if (p_kOutput.text.size() > 2 * kOutputKept) {
        const size_t dropped = std::min(p_kOutput.lineStart, p_kOutput.text.size() - kOutputKept);
        p_kOutput.text.erase(0, dropped);
        p_kOutput.lineStart -= dropped;
    }
}

// Reads what a child printed until a complete line holds the text (at its end
// when p_bAtEnd, anywhere otherwise); false when the output ends or the
// time-out passes first. Each line is looked at once, across calls.
inline bool waitForText(Child& p_kChild, const std::string& p_sText, bool p_bAtEnd, int p_iTimeoutMs,
                        Output& p_kOutput)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_iTimeoutMs);
    for (;;) {
        // Complete lines read so far.
        for (size_t end = p_kOutput.text.find('\n', p_kOutput.lineStart); end != std::string::npos;
             end = p_kOutput.text.find('\n', p_kOutput.lineStart)) {
            const std::string line = p_kOutput.text.substr(p_kOutput.lineStart, end - p_kOutput.lineStart);
            p_kOutput.lineStart = end + 1;
            const bool found = p_bAtEnd ? line.size() >= p_sText.size()
                    && line.compare(line.size() - p_sText.size(), p_sText.size(), p_sText) == 0
                                        : line.find(p_sText) != std::string::npos;
            if (found) {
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
        keepOutput(p_kOutput, buffer, size_t(count));
    }
}

// Reads a child's output until a line ends with the text; false when the
// output ends or the time-out passes first.
inline bool waitForLine(Child& p_kChild, const std::string& p_sText, int p_iTimeoutMs, Output& p_kOutput)
{
    return waitForText(p_kChild, p_sText, true, p_iTimeoutMs, p_kOutput);
}

// Reads and keeps a child's output for a while, so it never blocks on a full
// pipe; false when the output ends first (the program has ended).
inline bool drain(Child& p_kChild, int p_iMs, Output& p_kOutput)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_iMs);
    do {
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
            keepOutput(p_kOutput, buffer, size_t(count));
        }
    } while (Clock::now() < deadline);
    return true;
}

// A field of a process's status in kB ("VmRSS", "VmHWM"), or -1.
inline long statusKb(pid_t p_iPid, const char* p_pcField)
{
    std::ifstream status("/proc/" + std::to_string(p_iPid) + "/status");
    const std::string head = std::string(p_pcField) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(head, 0) == 0) {
            return std::atol(line.c_str() + head.size());
        }
    }
    return -1;
}

// VmRSS of a process in kB, or -1.
inline long residentKb(pid_t p_iPid)
{
    return statusKb(p_iPid, "VmRSS");
}

// Copies files, named relative to one folder, into another, making the
// folders they need; false when one cannot be copied.
inline bool copyFiles(const fs::path& p_kFrom, const fs::path& p_kTo,
                      const std::vector<std::string>& p_kFiles)
{
    for (const std::string& file : p_kFiles) {
        std::error_code error;
        fs::create_directories((p_kTo / file).parent_path(), error);
        fs::copy_file(p_kFrom / file, p_kTo / file, fs::copy_options::overwrite_existing, error);
        if (error) {
            return false;
        }
    }
    return true;
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
inline double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = -1.0;
    file >> load;
    return load;
}

} // namespace vqbench
