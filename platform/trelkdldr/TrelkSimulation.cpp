#include "TrelkSimulation.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

// Runs a program found on PATH with the arguments (no shell), standard input
// from /dev/null, and collects its two output channels until it ends or the
// time-out passes; then it is killed with its process group.
ChildResult runChild(const std::vector<std::string>& args, int timeoutMs)
{
    ChildResult result;
    int outPipe[2] = { -1, -1 };
    int errPipe[2] = { -1, -1 };
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        closeFd(outPipe[0]);
        closeFd(outPipe[1]);
        return result;
    }

    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // Its own process group, so that a time-out ends whatever it started;
    // no blocked or ignored signals inherited from this process.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (spawned != 0) {
        result.error = spawned;
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return result;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fds[2] = { outPipe[0], errPipe[0] };
    std::string* texts[2] = { &result.out, &result.err };
    bool timedOut = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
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
        const int ready = ::poll(polled, count, left);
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

    int status = 0;
    bool reaped = false;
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
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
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
                                                   const std::vector<std::string>& call)
{
    std::vector<std::string> args = { "vqsim", "soc-download", serial };
    args.insert(args.end(), call.begin(), call.end());
    const ChildResult child = runChild(args, kTimeoutMs);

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
