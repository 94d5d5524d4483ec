#include "TrelkSimulation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The exit code with which the simulation refuses a download; it then prints
// CODE:TEXT.
const int kRefusedExitCode = 2;
// Output beyond this is not kept: the command prints a line or two.
const std::size_t kMaxOutput = 65536;

using Clock = std::chrono::steady_clock;

struct ChildResult
{
    enum class Kind
    {
        Exited,
        NotStarted,
        TimedOut,
        Crashed
    };
    Kind kind = Kind::NotStarted;
    int exitCode = -1;
    int error = 0;
    std::string out;
    std::string err;
};

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The file a program name stands for, looked up on PATH as execvp() looks it
// up when it holds no "/"; empty when there is none.
std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end > start ? folders.substr(start, end - start) : std::string(".");
        const std::string candidate = folder + "/" + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end >= folders.size()) {
            return std::string();
        }
        start = end + 1;
    }
}

// What the child needs, made before it exists: after fork() it only makes
// async-signal-safe calls.
struct ChildSetup
{
    const char* path;
    char* const* argv;
    int out;
    int err;
    // Where the child writes why it could not execute the program.
    int report;
    pid_t parent;
};

[[noreturn]] void childFail(const ChildSetup& setup)
{
    const int error = errno;
    const ssize_t written = ::write(setup.report, &error, sizeof error);
    (void)written;
    ::_exit(127);
}

[[noreturn]] void childMain(const ChildSetup& setup)
{
    // No handler of this process runs in the program, and the stop signals
    // and a broken pipe end it as usual even where this process ignores
    // them (the parent blocked every signal around fork()).
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) {
            continue;
        }
        struct sigaction current;
        if (::sigaction(sig, nullptr, &current) != 0) {
            continue;
        }
        const bool always = sig == SIGPIPE || sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
        if (current.sa_handler == SIG_DFL || (current.sa_handler == SIG_IGN && !always)) {
            continue;
        }
        struct sigaction standard;
        std::memset(&standard, 0, sizeof standard);
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(sig, &standard, nullptr);
    }
    // A group of its own, so that an end of the download ends whatever it
    // started; and death with the thread that started it, so that a caller
    // killed in the middle of a download (a front end cut by its own caller)
    // leaves no download running. A parent gone already leaves nothing to
    // run for.
    if (::setpgid(0, 0) != 0) {
        childFail(setup);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != setup.parent) {
        ::_exit(127);
    }
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(setup.out, STDOUT_FILENO) < 0
        || ::dup2(setup.err, STDERR_FILENO) < 0) {
        childFail(setup);
    }
    if (input != STDIN_FILENO) {
        ::close(input);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.path, setup.argv, environ);
    childFail(setup);
}

// Kills the child's process group and reaps the child.
void endChild(pid_t pid, int& status)
{
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}

// Runs a program found on PATH with the arguments (no shell), standard input
// from /dev/null, and collects its two output channels until it ends or the
// time-out passes; then it is killed with its process group. While it runs,
// working (when set) is called every kWorkingPeriodMs.
ChildResult runChild(const std::vector<std::string>& args, int timeoutMs,
                     const std::function<void()>& working)
{
    ChildResult result;
    const std::string path = findProgram(args.front());
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    int outPipe[2] = { -1, -1 };
    int errPipe[2] = { -1, -1 };
    int reportPipe[2] = { -1, -1 };
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0
        || ::pipe2(reportPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        for (int* pipe : { outPipe, errPipe, reportPipe }) {
            closeFd(pipe[0]);
            closeFd(pipe[1]);
        }
        return result;
    }

    const ChildSetup setup = { path.c_str(), argv.data(), outPipe[1], errPipe[1], reportPipe[1], ::getpid() };
    sigset_t all;
    sigset_t former;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &former);
    const pid_t pid = ::fork();
    if (pid == 0) {
        childMain(setup);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &former, nullptr);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    closeFd(reportPipe[1]);
    if (pid < 0) {
        result.error = forkError;
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        closeFd(reportPipe[0]);
        return result;
    }
    // The group exists from here on, whichever of the two makes it first.
    ::setpgid(pid, pid);

    // The report pipe closes when the program is executed, or carries why it
    // was not.
    int childError = 0;
    ssize_t reported = 0;
    do {
        reported = ::read(reportPipe[0], &childError, sizeof childError);
    } while (reported < 0 && errno == EINTR);
    closeFd(reportPipe[0]);
    int status = 0;
    if (reported == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        result.error = childError;
        return result;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::chrono::milliseconds period(TrelkSimulation::kWorkingPeriodMs);
    Clock::time_point nextCall = Clock::now() + period;
    // Calls working once its moment has come.
    const auto keepWorking = [&]() {
        if (working && Clock::now() >= nextCall) {
            working();
            nextCall = Clock::now() + period;
        }
    };
    const auto untilNextCall = [&]() {
        if (!working) {
            return TrelkSimulation::kWorkingPeriodMs;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(nextCall - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };

    int fds[2] = { outPipe[0], errPipe[0] };
    std::string* texts[2] = { &result.out, &result.err };
    bool timedOut = false;
    bool reaped = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        keepWorking();
        pollfd polled[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) {
                polled[count] = { fds[i], POLLIN, 0 };
                which[count++] = i;
            }
        }
        const int left = remainingMs(deadline);
        if (left == 0) {
            timedOut = true;
            break;
        }
        const int ready = ::poll(polled, count, std::min(left, untilNextCall()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            timedOut = true;
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (polled[k].revents == 0) {
                continue;
            }
            const int i = which[k];
            char buffer[4096];
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                closeFd(fds[i]);
                continue;
            }
            if (texts[i]->size() < kMaxOutput) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    closeFd(fds[0]);
    closeFd(fds[1]);

    while (!timedOut) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) {
            // Reaped elsewhere: its result is lost.
            result.kind = ChildResult::Kind::Crashed;
            return result;
        }
        if (remainingMs(deadline) == 0) {
            timedOut = true;
            break;
        }
        keepWorking();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
        endChild(pid, status);
        result.kind = ChildResult::Kind::TimedOut;
        return result;
    }
    if (WIFEXITED(status)) {
        result.kind = ChildResult::Kind::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.kind = ChildResult::Kind::Crashed;
    }
    return result;
}

std::string firstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// A code of CODE:TEXT: decimal or 0x-hexadecimal, 32 bits.
bool parseCode(const std::string& text, uint32_t& code)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) {
        return false;
    }
    uint64_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    if (value > UINT32_MAX) {
        return false;
    }
    code = static_cast<uint32_t>(value);
    return true;
}

} // namespace

bool TrelkSimulation::isActive()
{
    const char* dir = std::getenv("VQ_SIM_DIR");
    return dir && *dir;
}

TrelkSimulation::Outcome TrelkSimulation::download(const std::string& serial,
                                                   const std::vector<std::string>& call,
                                                   const std::function<void()>& working)
{
    // The caller hears from the download as it begins, before the device is
    // touched.
    if (working) {
        working();
    }
    std::vector<std::string> args = { "vqsim", "soc-download", serial };
    args.insert(args.end(), call.begin(), call.end());
    const ChildResult child = runChild(args, kTimeoutMs, working);

    Outcome outcome;
    outcome.code = 1;
    switch (child.kind) {
    case ChildResult::Kind::NotStarted:
        outcome.text
            = std::string("the simulated download cannot start vqsim: ") + std::strerror(child.error);
        return outcome;
    case ChildResult::Kind::TimedOut:
        outcome.text = "the simulated download did not end within " + std::to_string(kTimeoutMs) + " ms";
        return outcome;
    case ChildResult::Kind::Crashed:
        outcome.text = "the simulated download ended abnormally";
        return outcome;
    case ChildResult::Kind::Exited:
        break;
    }
    if (child.exitCode == 0) {
        outcome.success = true;
        outcome.code = 0;
        return outcome;
    }
    if (child.exitCode == kRefusedExitCode) {
        const std::string line = firstLine(child.out);
        const auto colon = line.find(':');
        if (colon != std::string::npos && parseCode(line.substr(0, colon), outcome.code)) {
            outcome.text = line.substr(colon + 1);
            return outcome;
        }
        outcome.code = 1;
    }
    const std::string reason = firstLine(child.err);
    outcome.text = "the simulated download failed (vqsim exit code " + std::to_string(child.exitCode) + ")"
        + (reason.empty() ? std::string() : ": " + reason);
    return outcome;
}
