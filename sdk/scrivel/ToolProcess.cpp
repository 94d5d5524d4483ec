#include "ToolProcess.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Room for the groups of the programs that run at once: 32 flashes, the
// scanners' probes and the reboots leave plenty of slack.
const int kGroupSlots = 256;
// How often a killed group is looked at while it ends.
const useconds_t kGroupPollUs = 2000;

// The groups whose program runs, 0 for a free slot; lock-free, so a signal
// handler may walk it.
std::atomic<pid_t> g_runningGroups[kGroupSlots];

// The process that forks, recorded just before each fork.
std::atomic<pid_t> g_forkingPid { 0 };

void registerGroup(pid_t p_iGroup)
{
    if (p_iGroup <= 0) {
        return;
    }
    for (std::atomic<pid_t>& slot : g_runningGroups) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, p_iGroup)) {
            return;
        }
    }
    // A full table only costs the emergency exit this group: the program
    // still has the death signal.
}

void unregisterGroup(pid_t p_iGroup)
{
    if (p_iGroup <= 0) {
        return;
    }
    for (std::atomic<pid_t>& slot : g_runningGroups) {
        pid_t expected = p_iGroup;
        if (slot.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

void beforeFork()
{
    g_forkingPid.store(::getpid());
}

// Runs in every forked copy of this program right after the fork, before the
// toolkit's start-up handshake makes the copy wait for its parent: should the
// parent die in between, the copy dies with it instead of waiting forever.
// Only async-signal-safe calls.
void inForkedChild()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_forkingPid.load()) {
        ::_exit(127);
    }
    // A stop signal meant for this program must not run its handler in the
    // copy: until the tool is executed, the copy ends as by default.
    struct sigaction standard;
    std::memset(&standard, 0, sizeof(standard));
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGINT, &standard, nullptr);
    ::sigaction(SIGTERM, &standard, nullptr);
}

void installForkHook()
{
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(&beforeFork, nullptr, &inForkedChild); });
}

// The state and the process group of a process from /proc/<pid>/stat; false
// when it cannot be read (the process is gone).
bool readStat(const char* p_pcPid, char& p_cState, long& p_lGroup)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%s/stat", p_pcPid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[512];
    const ssize_t length = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (length <= 0) {
        return false;
    }
    buffer[length] = '\0';
    // The command name in parentheses may hold anything: the fields follow
    // the last closing parenthesis.
    const char* end = std::strrchr(buffer, ')');
    if (end == nullptr) {
        return false;
    }
    long parent = 0;
    return std::sscanf(end + 1, " %c %ld %ld", &p_cState, &parent, &p_lGroup) == 3;
}

} // namespace

ToolProcess::ToolProcess(QObject* parent)
    : QProcess(parent)
    , m_llParentPid(::getpid())
{
    installForkHook();
    connect(
        this, &QProcess::started, this, [this] { onStarted(); }, Qt::DirectConnection);
    connect(
        this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] { onEnded(); },
        Qt::DirectConnection);
}

ToolProcess::~ToolProcess()
{
    if (state() != QProcess::NotRunning) {
        killGroup();
    }
    unregisterGroup(static_cast<pid_t>(m_llGroupId));
}

void ToolProcess::close()
{
    if (state() != QProcess::NotRunning) {
        killGroup();
    }
    QProcess::close();
}

qint64 ToolProcess::groupId()
{
    if (m_llGroupId == 0 && state() != QProcess::NotRunning) {
        m_llGroupId = processId();
    }
    return m_llGroupId;
}

bool ToolProcess::killGroup(int p_iTimeoutMs)
{
    const qint64 group = groupId();
    const bool ended = endGroup(*this, group, p_iTimeoutMs);
    unregisterGroup(static_cast<pid_t>(group));
    return ended;
}

bool ToolProcess::end(QProcess& p_kProcess, int p_iTimeoutMs)
{
    if (p_kProcess.state() == QProcess::NotRunning) {
        return true;
    }
    if (auto* tool = dynamic_cast<ToolProcess*>(&p_kProcess)) {
        tool->killGroup(p_iTimeoutMs);
    } else {
        p_kProcess.kill();
        p_kProcess.waitForFinished(p_iTimeoutMs);
    }
    return p_kProcess.state() == QProcess::NotRunning;
}

bool ToolProcess::endGroup(QProcess& p_kProcess, qint64 p_llGroupId, int p_iTimeoutMs)
{
    if (p_llGroupId <= 0) {
        return p_kProcess.state() == QProcess::NotRunning;
    }
    QElapsedTimer timer;
    timer.start();
    // The group may outlive its program (a wrapper's child): it is killed
    // whether the program still runs or not. The program itself is hit
    // directly only while it is not reaped, so its id cannot belong to
    // another process yet.
    ::kill(-static_cast<pid_t>(p_llGroupId), SIGKILL);
    if (p_kProcess.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(p_llGroupId), SIGKILL);
        p_kProcess.waitForFinished(p_iTimeoutMs);
    }
    const int left = std::max(0, p_iTimeoutMs - static_cast<int>(timer.elapsed()));
    return waitForGroupEnd(p_llGroupId, left) && p_kProcess.state() == QProcess::NotRunning;
}

void ToolProcess::signalGroup(qint64 p_llGroupId)
{
    if (p_llGroupId <= 0) {
        return;
    }
    ::kill(-static_cast<pid_t>(p_llGroupId), SIGKILL);
    ::kill(static_cast<pid_t>(p_llGroupId), SIGKILL);
}

bool ToolProcess::waitForGroupEnd(qint64 p_llGroupId, int p_iTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (isGroupAlive(p_llGroupId)) {
        if (timer.elapsed() >= p_iTimeoutMs) {
            return false;
        }
        ::usleep(kGroupPollUs);
    }
    return true;
}

bool ToolProcess::isGroupAlive(qint64 p_llGroupId)
{
    if (p_llGroupId <= 0) {
        return false;
    }
    // No process at all in the group: the quick answer.
    if (::kill(-static_cast<pid_t>(p_llGroupId), 0) != 0 && errno == ESRCH) {
        return false;
    }
    // Killed members that nobody has reaped yet are zombies, still in the
    // group: only a live member counts.
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return true;
    }
    bool alive = false;
    while (!alive) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr) {
            break;
        }
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        char state = 0;
        long group = 0;
        if (readStat(entry->d_name, state, group) && group == p_llGroupId && state != 'Z' && state != 'X') {
            alive = true;
        }
    }
    ::closedir(proc);
    return alive;
}

void ToolProcess::killRunningGroups()
{
    for (std::atomic<pid_t>& slot : g_runningGroups) {
        const pid_t group = slot.load();
        if (group > 0) {
            ::kill(-group, SIGKILL);
            ::kill(group, SIGKILL);
        }
    }
}

void ToolProcess::setupChildProcess()
{
    ::setpgid(0, 0);
    // The fork hook armed it already; a toolkit that starts children without
    // fork() gets it here.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(m_llParentPid)) {
        ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

void ToolProcess::onStarted()
{
    m_llGroupId = processId();
    registerGroup(static_cast<pid_t>(m_llGroupId));
}

void ToolProcess::onEnded()
{
    // What is left of the group (a daemon the tool started on purpose, such
    // as adb's server) is no longer a running program: the emergency exit
    // leaves it alone.
    unregisterGroup(static_cast<pid_t>(m_llGroupId));
}
