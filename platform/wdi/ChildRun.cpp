/*
 * Starts a program with posix_spawn in a process group of its own, then polls it with a
 * non-blocking waitpid every 5 ms until it ends or its deadline passes. On time-out the whole
 * group is killed and the child reaped, so no zombie is left. The wait status becomes a Result
 * whose reason names the failure. findOnPath walks PATH by hand and returns the first regular
 * executable file it finds.
 */
#include "ChildRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace wdi {

namespace {

    // How often the child is looked at while it runs.
    constexpr auto kPollInterval = std::chrono::milliseconds(5);

    // The state seen by one non-blocking look at the child.
    enum class Wait
    {
        Running,
        Ended,
        Failed
    };

    // Collects the child once it ended; error holds the error number of a
    // failed wait.
    Wait reap(pid_t pid, int& status, int& error)
    {
        // The loop repeats only when waitpid is interrupted by a signal; every other answer
        // returns at once.
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                return Wait::Ended;
            }
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done < 0) {
                error = errno;
                return Wait::Failed;
            }
            // With WNOHANG, a result of 0 means the child has not ended yet.
            return Wait::Running;
        }
    }

    // Used after SIGKILL, where the child is sure to end; interruptions are retried, and any other
    // error simply stops the wait.
    void reapBlocking(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }

} // namespace

ChildRun::Result ChildRun::run(const std::string& program, const std::vector<std::string>& arguments,
                               int timeoutMs)
{
    Result result;
    std::vector<char*> argv;
    // argv[0] is the program's path itself. The casts only meet posix_spawn's signature; the
    // strings outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard error is not redirected, so the child writes its messages to ours.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A process group of its own, so that a time-out ends whatever it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // SIGPIPE is reset to its default in the child, because a signal this process ignores would
    // stay ignored across exec. The empty mask keeps the child from inheriting the calling
    // thread's blocked signals.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigmask(&attributes, &noMask);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno.
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        result.reason = std::string("cannot start: ") + std::strerror(error);
        return result;
    }

    // steady_clock, so a change of the wall clock neither shortens nor stretches the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    int waitError = 0;
    for (;;) {
        const Wait state = reap(pid, status, waitError);
        if (state == Wait::Failed) {
            result.reason = std::string("cannot wait for it: ") + std::strerror(waitError);
            return result;
        }
        if (state == Wait::Ended) {
            break;
        }
        // The negative pid kills every process in the child's group, and the second call kills the
        // child itself. The blocking reap then collects it.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            reapBlocking(pid);
            // For example, 30000 ms gives "timed out after 30 s" and 500 ms gives "timed out after
            // 500 ms". Seconds are truncated, so 1500 ms gives "1 s".
            const int seconds = timeoutMs / 1000;
            result.reason = seconds > 0 ? "timed out after " + std::to_string(seconds) + " s"
                                        : "timed out after " + std::to_string(timeoutMs) + " ms";
            return result;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // A child that neither exited nor was killed by a signal is reported as "ended abnormally".
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) {
            result.succeeded = true;
        } else {
            result.reason = "exit code " + std::to_string(WEXITSTATUS(status));
        }
    } else if (WIFSIGNALED(status)) {
        result.reason = "killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        result.reason = "ended abnormally";
    }
    return result;
}

std::string ChildRun::findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::string();
    }
    const std::string folders = path;
    size_t start = 0;
    // The "<=" also visits the empty entry after a trailing colon, which is then skipped. For PATH
    // "/usr/bin:/bin", "/usr/bin" is looked at with start 9, then "/bin"; start becomes 14, past
    // the size of 13, and the loop ends.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') {
            continue;
        }
        const std::string candidate = folder + '/' + name;
        struct stat info
        {
        };
        // stat follows symbolic links, so a link to an executable file counts. access checks
        // execution rights for the real user and group.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

} // namespace wdi
