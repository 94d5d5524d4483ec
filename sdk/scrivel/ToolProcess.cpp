#include "ToolProcess.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

// Room for the groups of the programs that run at once: 32 flashes, the
// scanners' probes and the reboots leave plenty of slack.
const int kGroupSlots = 256;
// How often a killed group is looked at while it ends.
const useconds_t kGroupPollUs = 2000;
// The stack the child runs on until it executes the program.
const size_t kChildStackBytes = 64 * 1024;
// How much is read from a pipe at once (a quarter of a pipe's room).
const int kReadChunk = 16 * 1024;
// How much one read of a channel takes at most (a pipe's room) before it
// returns: a program that keeps its pipe full never holds the reader, so the
// event loop, a wait's deadline, a stop and a reader that keeps only a tail
// all get their turn between reads.
const qint64 kReadLimit = 4 * kReadChunk;

// The groups whose program runs, 0 for a free slot; lock-free, so a signal
// handler may walk it.
std::atomic<pid_t> g_runningGroups[kGroupSlots];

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

// A pipe whose ends are both at descriptor 3 or above, so that putting them
// in place as 0, 1 and 2 in the child never overwrites one still needed.
bool makePipe(int p_aiEnds[2])
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (ends[i] < 3) {
            const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
            ::close(ends[i]);
            ends[i] = moved;
        }
    }
    if (ends[0] < 0 || ends[1] < 0) {
        if (ends[0] >= 0) {
            ::close(ends[0]);
        }
        if (ends[1] >= 0) {
            ::close(ends[1]);
        }
        return false;
    }
    p_aiEnds[0] = ends[0];
    p_aiEnds[1] = ends[1];
    return true;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// What the child needs, all prepared by the parent: the child shares the
// parent's memory and may only make system calls.
struct ChildSetup
{
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    int input = -1;
    int output = -1;
    int error = -1;
    pid_t parent = 0;
    // Written by the child when it fails; read by the parent after it
    // resumes, when the child has ended.
    int failedStep = 0;
    int failure = 0;
};

enum FailedStep
{
    NoFailure = 0,
    ChangingDirectory,
    Executing,
    SettingUp
};

// The kernel's own form of a signal action (x86-64 and arm64 alike).
struct KernelSigaction
{
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

[[noreturn]] void childFail(ChildSetup* p_pkSetup, int p_iStep)
{
    p_pkSetup->failure = errno;
    p_pkSetup->failedStep = p_iStep;
    ::syscall(SYS_exit_group, 127);
    for (;;) { }
}

// Runs in the child on its own stack, in the parent's memory, while the
// parent waits: raw system calls only, no library state touched (a lock held
// by another thread of the parent would never be released here).
int childMain(void* p_pvSetup)
{
    auto* setup = static_cast<ChildSetup*>(p_pvSetup);

    // Every caught signal back to its default action, so no handler of the
    // parent runs in the child before the program is executed (the parent
    // blocked all signals around the start). A broken pipe ends a tool as
    // usual even where this program ignores it.
    for (int sig = 1; sig < _NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) {
            continue;
        }
        KernelSigaction current;
        if (::syscall(SYS_rt_sigaction, sig, nullptr, &current, sizeof(unsigned long)) != 0) {
            continue;
        }
        if (current.handler == SIG_DFL || (current.handler == SIG_IGN && sig != SIGPIPE)) {
            continue;
        }
        KernelSigaction standard {};
        standard.handler = SIG_DFL;
        ::syscall(SYS_rt_sigaction, sig, &standard, nullptr, sizeof(unsigned long));
    }

    // A group of its own, and death with the thread that started it; a
    // parent gone already leaves nothing to run for.
    if (::syscall(SYS_setpgid, 0, 0) != 0) {
        childFail(setup, SettingUp);
    }
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (static_cast<pid_t>(::syscall(SYS_getppid)) != setup->parent) {
        childFail(setup, SettingUp);
    }

    if (::syscall(SYS_dup3, setup->input, 0, 0) < 0 || ::syscall(SYS_dup3, setup->output, 1, 0) < 0
        || ::syscall(SYS_dup3, setup->error, 2, 0) < 0) {
        childFail(setup, SettingUp);
    }
    if (setup->workingDirectory != nullptr && ::syscall(SYS_chdir, setup->workingDirectory) != 0) {
        childFail(setup, ChangingDirectory);
    }

    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(none));
    ::syscall(SYS_execve, setup->path, setup->argv, setup->envp);
    childFail(setup, Executing);
}

// A list of strings for the child, kept alive by the caller.
struct StringList
{
    std::vector<QByteArray> texts;
    std::vector<char*> pointers;

    void finish()
    {
        for (QByteArray& text : texts) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
    }
};

QString errorText(int p_iError)
{
    return QString::fromLocal8Bit(std::strerror(p_iError));
}

} // namespace

ToolProcess::ToolProcess(QObject* parent)
    : QIODevice(parent)
{
}

ToolProcess::~ToolProcess()
{
    // Nobody is told about the end of a program whose object goes: the
    // receivers may be going with it.
    blockSignals(true);
    if (m_eState != QProcess::NotRunning) {
        killGroup();
    }
    unregisterGroup(static_cast<pid_t>(m_llGroupId));
    closePipes();
    closeRedirections();
}

void ToolProcess::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    m_eChannelMode = mode == QProcess::MergedChannels ? QProcess::MergedChannels : QProcess::SeparateChannels;
}

void ToolProcess::setStandardOutputProcess(ToolProcess* destination)
{
    if (destination == nullptr || destination == this) {
        return;
    }
    int ends[2];
    if (!makePipe(ends)) {
        return;
    }
    closeFd(m_iOutputRedirectFd);
    closeFd(destination->m_iInputRedirectFd);
    m_iOutputRedirectFd = ends[1];
    destination->m_iInputRedirectFd = ends[0];
}

void ToolProcess::start(const QString& program, const QStringList& arguments, OpenMode mode)
{
    if (m_eState != QProcess::NotRunning) {
        qWarning("ToolProcess::start: the program is already running");
        return;
    }
    closePipes();
    m_kOutput.clear();
    m_iOutputRead = 0;
    m_kError.clear();
    m_kInput.clear();
    m_bCloseInputWhenWritten = false;
    m_eError = QProcess::UnknownError;
    m_iExitCode = 0;
    m_eExitStatus = QProcess::NormalExit;
    m_llGroupId = 0;
    setErrorString(QString());
    if (isOpen()) {
        QIODevice::close();
    }
    QIODevice::open(mode);
    m_sProgram = program;
    m_kArguments = arguments;
    m_bStartPending = true;
    m_sStartError.clear();
    setState(QProcess::Starting);

    // A bare name is looked up on this program's PATH; a path is used as
    // it stands (a relative one from the working directory).
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty()) {
            path = found;
        }
    }
    const QByteArray encodedPath = QFile::encodeName(path);
    StringList argv;
    argv.texts.push_back(encodedPath);
    for (const QString& argument : arguments) {
        argv.texts.push_back(argument.toLocal8Bit());
    }
    argv.finish();
    StringList envp;
    const bool ownEnvironment = !m_kEnvironment.isEmpty();
    if (ownEnvironment) {
        for (const QString& entry : m_kEnvironment.toStringList()) {
            envp.texts.push_back(entry.toLocal8Bit());
        }
        envp.finish();
    }
    const QByteArray directory = QFile::encodeName(m_sWorkingDirectory);

    // The start or its failure is told from the event loop or the first
    // wait, as for a child that reports back.
    auto reportLater = [this] {
        QMetaObject::invokeMethod(
            this, [this] { reportStart(); }, Qt::QueuedConnection);
    };
    auto failStart = [this, &reportLater](const QString& text) {
        m_sStartError = text;
        closePipes();
        closeRedirections();
        reportLater();
    };

    // The pipes: input, output and, unless merged, error. A pipe set up with
    // another program replaces the own one on that side.
    int input[2] = { -1, -1 };
    int output[2] = { -1, -1 };
    int error[2] = { -1, -1 };
    const bool pipesMade = (m_iInputRedirectFd >= 0 || makePipe(input))
        && (m_iOutputRedirectFd >= 0 || makePipe(output))
        && (m_eChannelMode == QProcess::MergedChannels || makePipe(error));
    if (!pipesMade) {
        const int failure = errno;
        for (int* ends : { input, output, error }) {
            closeFd(ends[0]);
            closeFd(ends[1]);
        }
        failStart(QStringLiteral("Process failed to start: ") + errorText(failure));
        return;
    }

    ChildSetup setup;
    setup.path = encodedPath.constData();
    setup.argv = argv.pointers.data();
    setup.envp = ownEnvironment ? envp.pointers.data() : environ;
    setup.workingDirectory = m_sWorkingDirectory.isEmpty() ? nullptr : directory.constData();
    setup.input = m_iInputRedirectFd >= 0 ? m_iInputRedirectFd : input[0];
    setup.output = m_iOutputRedirectFd >= 0 ? m_iOutputRedirectFd : output[1];
    setup.error = m_eChannelMode == QProcess::MergedChannels ? setup.output : error[1];
    setup.parent = ::getpid();

    void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    int pidFd = -1;
    pid_t pid = -1;
    int cloneFailure = 0;
    if (stack == MAP_FAILED) {
        cloneFailure = errno;
    } else {
        // No signal handler of ours may run in the child while it shares
        // our memory: all signals wait in this thread until the child has
        // executed the program (or ended), which is when clone() returns.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        pid = ::clone(&childMain, static_cast<char*>(stack) + kChildStackBytes,
                      CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &pidFd);
        cloneFailure = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::munmap(stack, kChildStackBytes);
    }

    // The child's ends belong to the child now.
    closeFd(input[0]);
    closeFd(output[1]);
    closeFd(error[1]);
    closeRedirections();
    m_iInputFd = input[1];
    m_iOutputFd = output[0];
    m_iErrorFd = error[0];

    if (pid < 0) {
        failStart(QStringLiteral("Process failed to start: ") + errorText(cloneFailure));
        return;
    }
    if (setup.failedStep != NoFailure) {
        // The child ended without executing the program: reap it.
        siginfo_t info;
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidFd), &info, WEXITED) != 0
               && errno == EINTR) { }
        ::close(pidFd);
        const QString reason = errorText(setup.failure);
        switch (setup.failedStep) {
        case ChangingDirectory:
            failStart(QStringLiteral("chdir: ") + reason);
            break;
        case Executing:
            failStart(QStringLiteral("execve: ") + reason);
            break;
        default:
            failStart(QStringLiteral("Process failed to start: ") + reason);
            break;
        }
        return;
    }

    m_llGroupId = pid;
    m_iPidFd = pidFd;
    registerGroup(pid);
    for (int fd : { m_iInputFd, m_iOutputFd, m_iErrorFd }) {
        if (fd >= 0) {
            setNonBlocking(fd);
        }
    }
    if (m_iInputFd >= 0 && !(mode & QIODevice::WriteOnly)) {
        closeFd(m_iInputFd);
    }
    reportLater();
}

void ToolProcess::reportStart()
{
    if (!m_bStartPending) {
        return;
    }
    m_bStartPending = false;
    if (!m_sStartError.isEmpty()) {
        setError(QProcess::FailedToStart, m_sStartError);
        setState(QProcess::NotRunning);
        return;
    }
    // The program's output and end come through the event loop of this
    // object's thread from now on, where it has one (a thread without one
    // gets them in the waits only).
    if (QAbstractEventDispatcher::instance(thread()) != nullptr) {
        if (m_iOutputFd >= 0) {
            m_pkOutputNotifier = new QSocketNotifier(m_iOutputFd, QSocketNotifier::Read, this);
            connect(m_pkOutputNotifier, &QSocketNotifier::activated, this,
                    [this] { readChannel(Output, kReadLimit); });
        }
        if (m_iErrorFd >= 0) {
            m_pkErrorNotifier = new QSocketNotifier(m_iErrorFd, QSocketNotifier::Read, this);
            connect(m_pkErrorNotifier, &QSocketNotifier::activated, this,
                    [this] { readChannel(Error, kReadLimit); });
        }
        if (m_iInputFd >= 0) {
            m_pkInputNotifier = new QSocketNotifier(m_iInputFd, QSocketNotifier::Write, this);
            m_pkInputNotifier->setEnabled(!m_kInput.isEmpty());
            connect(m_pkInputNotifier, &QSocketNotifier::activated, this, [this] { writeInput(); });
        }
        m_pkEndNotifier = new QSocketNotifier(m_iPidFd, QSocketNotifier::Read, this);
        connect(m_pkEndNotifier, &QSocketNotifier::activated, this, [this] { processEnded(); });
    }
    setState(QProcess::Running);
    emit started();
}

void ToolProcess::setState(QProcess::ProcessState state)
{
    if (m_eState == state) {
        return;
    }
    m_eState = state;
    emit stateChanged(state);
}

void ToolProcess::setError(QProcess::ProcessError error, const QString& text)
{
    m_eError = error;
    setErrorString(text);
    emit errorOccurred(error);
}

bool ToolProcess::readChannel(Channel channel, qint64 p_llLimit)
{
    int& fd = channel == Output ? m_iOutputFd : m_iErrorFd;
    if (fd < 0) {
        return false;
    }
    QByteArray& buffer = channel == Output ? m_kOutput : m_kError;
    if (channel == Output) {
        dropReadOutput();
    }
    qint64 left = p_llLimit;
    bool gotData = false;
    bool open = true;
    char chunk[kReadChunk];
    while (left > 0) {
        const ssize_t wanted = static_cast<ssize_t>(std::min<qint64>(left, sizeof(chunk)));
        const ssize_t got = ::read(fd, chunk, static_cast<size_t>(wanted));
        if (got > 0) {
            buffer.append(chunk, static_cast<int>(got));
            gotData = true;
            left -= got;
            if (got < wanted) {
                // The pipe is empty for now.
                break;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of the pipe, or an error other than "nothing now".
        open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    if (!open) {
        QSocketNotifier*& notifier = channel == Output ? m_pkOutputNotifier : m_pkErrorNotifier;
        delete notifier;
        notifier = nullptr;
        closeFd(fd);
    }
    if (gotData) {
        if (channel == Output) {
            emit readyReadStandardOutput();
            emit readyRead();
        } else {
            emit readyReadStandardError();
        }
    }
    return gotData;
}

bool ToolProcess::readLeftOver(Channel channel)
{
    const int fd = channel == Output ? m_iOutputFd : m_iErrorFd;
    if (fd < 0) {
        return false;
    }
    // What the pipe holds now, at most a full pipe: a process of the group
    // that outlives the program and goes on writing adds nothing to it.
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) {
        return false;
    }
    return readChannel(channel, queued);
}

void ToolProcess::dropReadOutput()
{
    // What was handed out leaves the buffer once it is at least half of it,
    // so each byte is moved at most once.
    if (m_iOutputRead > 0 && m_iOutputRead >= m_kOutput.size() - m_iOutputRead) {
        m_kOutput.remove(0, m_iOutputRead);
        m_iOutputRead = 0;
    }
}

bool ToolProcess::writeInput()
{
    if (m_iInputFd < 0) {
        return false;
    }
    while (!m_kInput.isEmpty()) {
        const ssize_t sent = ::write(m_iInputFd, m_kInput.constData(), static_cast<size_t>(m_kInput.size()));
        if (sent > 0) {
            m_kInput.remove(0, static_cast<int>(sent));
            emit bytesWritten(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // The program closed its input: what is left cannot be sent.
        m_kInput.clear();
        delete m_pkInputNotifier;
        m_pkInputNotifier = nullptr;
        closeFd(m_iInputFd);
        return false;
    }
    if (m_pkInputNotifier != nullptr) {
        m_pkInputNotifier->setEnabled(!m_kInput.isEmpty());
    }
    if (m_kInput.isEmpty() && m_bCloseInputWhenWritten) {
        delete m_pkInputNotifier;
        m_pkInputNotifier = nullptr;
        closeFd(m_iInputFd);
    }
    return true;
}

void ToolProcess::processEnded()
{
    if (m_iPidFd < 0) {
        return;
    }
    // Zeroed: should the program have been reaped elsewhere, its end counts
    // as a crash without a code.
    siginfo_t info {};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_iPidFd), &info, WEXITED | WNOHANG)
        != 0) {
        if (errno == EINTR) {
            return;
        }
    } else if (info.si_pid == 0) {
        // Not ended yet (a wake-up without an end).
        return;
    }
    // What the program wrote before it ended is read before its end is told.
    readLeftOver(Output);
    readLeftOver(Error);
    delete m_pkEndNotifier;
    m_pkEndNotifier = nullptr;
    closeFd(m_iPidFd);
    unregisterGroup(static_cast<pid_t>(m_llGroupId));

    const bool crashed = info.si_code != CLD_EXITED;
    m_iExitCode = info.si_status;
    m_eExitStatus = crashed ? QProcess::CrashExit : QProcess::NormalExit;
    if (crashed) {
        setError(QProcess::Crashed, QStringLiteral("Process crashed"));
    }
    closePipes();
    setState(QProcess::NotRunning);
    emit readChannelFinished();
    emit finished(m_iExitCode, m_eExitStatus);
}

void ToolProcess::waitOnce(int p_iTimeoutMs, bool* p_pbRead, bool* p_pbEnded)
{
    pollfd fds[4];
    int count = 0;
    auto add = [&](int fd, short events) {
        if (fd >= 0) {
            fds[count].fd = fd;
            fds[count].events = events;
            fds[count].revents = 0;
            ++count;
        }
    };
    add(m_iOutputFd, POLLIN);
    add(m_iErrorFd, POLLIN);
    add(m_kInput.isEmpty() ? -1 : m_iInputFd, POLLOUT);
    add(m_iPidFd, POLLIN);
    if (count == 0 || ::poll(fds, static_cast<nfds_t>(count), p_iTimeoutMs) <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        if (fds[i].fd == m_iOutputFd) {
            const bool got = readChannel(Output, kReadLimit);
            if (p_pbRead != nullptr) {
                *p_pbRead = *p_pbRead || got;
            }
        } else if (fds[i].fd == m_iErrorFd) {
            readChannel(Error, kReadLimit);
        } else if (fds[i].fd == m_iInputFd) {
            writeInput();
        } else if (fds[i].fd == m_iPidFd) {
            processEnded();
            if (p_pbEnded != nullptr) {
                *p_pbEnded = m_eState == QProcess::NotRunning;
            }
        }
    }
}

bool ToolProcess::waitForStarted(int msecs)
{
    Q_UNUSED(msecs)
    // The start is known as soon as start() returns: only its report waits.
    reportStart();
    return m_eState == QProcess::Running;
}

bool ToolProcess::waitForFinished(int msecs)
{
    if (m_eState == QProcess::NotRunning || !waitForStarted(msecs)) {
        return false;
    }
    return waitUntil(msecs, [](bool, bool ended) { return ended; });
}

bool ToolProcess::waitForReadyRead(int msecs)
{
    if (m_eState == QProcess::NotRunning || !waitForStarted(msecs)) {
        return false;
    }
    // Output read together with the end counts: it is there to be read.
    return waitUntil(msecs, [](bool read, bool) { return read; });
}

bool ToolProcess::waitForBytesWritten(int msecs)
{
    if (m_eState == QProcess::NotRunning || !waitForStarted(msecs)) {
        return false;
    }
    if (m_kInput.isEmpty() || m_iInputFd < 0) {
        return m_kInput.isEmpty();
    }
    return waitUntil(msecs, [this](bool, bool) { return m_kInput.isEmpty() || m_iInputFd < 0; })
        && m_kInput.isEmpty();
}

void ToolProcess::setWaitLook(std::function<bool()> p_fGoOn, int p_iEveryMs)
{
    m_fWaitLook = std::move(p_fGoOn);
    m_iWaitLookMs = std::max(p_iEveryMs, 1);
}

bool ToolProcess::waitUntil(int p_iTimeoutMs, const std::function<bool(bool, bool)>& p_kDone)
{
    const QDeadlineTimer deadline(p_iTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                   : QDeadlineTimer(p_iTimeoutMs));
    // At least one look, also with no time at all.
    for (;;) {
        const qint64 left = deadline.remainingTime();
        int slice = left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, INT_MAX));
        if (m_fWaitLook && (slice < 0 || slice > m_iWaitLookMs)) {
            slice = m_iWaitLookMs;
        }
        bool read = false;
        bool ended = false;
        waitOnce(slice, &read, &ended);
        if (p_kDone(read, ended)) {
            return true;
        }
        if (m_eState == QProcess::NotRunning) {
            return false;
        }
        if (deadline.hasExpired()) {
            m_eError = QProcess::Timedout;
            setErrorString(QStringLiteral("Process operation timed out"));
            return false;
        }
        // A copy: the look may set another one.
        const std::function<bool()> look = m_fWaitLook;
        if (look && !look()) {
            m_eError = QProcess::Timedout;
            setErrorString(QStringLiteral("Process operation ended by its caller"));
            return false;
        }
    }
}

QByteArray ToolProcess::readAllStandardOutput()
{
    // Standard output is what the device reads: what it holds in its own
    // buffer comes first.
    return readAll();
}

QByteArray ToolProcess::readAllStandardError()
{
    QByteArray bytes;
    bytes.swap(m_kError);
    return bytes;
}

void ToolProcess::closeWriteChannel()
{
    m_bCloseInputWhenWritten = true;
    if (m_kInput.isEmpty()) {
        delete m_pkInputNotifier;
        m_pkInputNotifier = nullptr;
        closeFd(m_iInputFd);
    }
}

void ToolProcess::kill()
{
    if (m_eState != QProcess::NotRunning && m_llGroupId > 0) {
        ::kill(static_cast<pid_t>(m_llGroupId), SIGKILL);
    }
}

void ToolProcess::terminate()
{
    if (m_eState != QProcess::NotRunning && m_llGroupId > 0) {
        ::kill(static_cast<pid_t>(m_llGroupId), SIGTERM);
    }
}

void ToolProcess::close()
{
    emit aboutToClose();
    if (m_eState != QProcess::NotRunning) {
        killGroup();
    }
    closePipes();
    m_kOutput.clear();
    m_iOutputRead = 0;
    m_kError.clear();
    m_kInput.clear();
    QIODevice::close();
}

qint64 ToolProcess::bytesAvailable() const
{
    return m_kOutput.size() - m_iOutputRead + QIODevice::bytesAvailable();
}

qint64 ToolProcess::bytesToWrite() const
{
    return m_kInput.size();
}

bool ToolProcess::canReadLine() const
{
    return m_kOutput.indexOf('\n', m_iOutputRead) >= 0 || QIODevice::canReadLine();
}

bool ToolProcess::atEnd() const
{
    return m_kOutput.size() == m_iOutputRead && m_iOutputFd < 0 && QIODevice::atEnd();
}

qint64 ToolProcess::readData(char* data, qint64 maxSize)
{
    const int count = static_cast<int>(std::min<qint64>(maxSize, m_kOutput.size() - m_iOutputRead));
    if (count == 0) {
        // Nothing more will come once the program's output has ended.
        return m_iOutputFd < 0 && m_eState == QProcess::NotRunning ? -1 : 0;
    }
    // What is handed out stays where it is: only the offset moves, so that
    // reading a large output in pieces costs what it holds and no more.
    std::memcpy(data, m_kOutput.constData() + m_iOutputRead, static_cast<size_t>(count));
    m_iOutputRead += count;
    if (m_iOutputRead == m_kOutput.size()) {
        m_kOutput.clear();
        m_iOutputRead = 0;
    }
    return count;
}

qint64 ToolProcess::writeData(const char* data, qint64 size)
{
    if (m_iInputFd < 0 || m_bCloseInputWhenWritten) {
        return -1;
    }
    m_kInput.append(data, static_cast<int>(size));
    if (m_pkInputNotifier != nullptr) {
        m_pkInputNotifier->setEnabled(true);
    }
    return size;
}

void ToolProcess::closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void ToolProcess::closePipes()
{
    delete m_pkInputNotifier;
    m_pkInputNotifier = nullptr;
    delete m_pkOutputNotifier;
    m_pkOutputNotifier = nullptr;
    delete m_pkErrorNotifier;
    m_pkErrorNotifier = nullptr;
    closeFd(m_iInputFd);
    closeFd(m_iOutputFd);
    closeFd(m_iErrorFd);
}

void ToolProcess::closeRedirections()
{
    closeFd(m_iInputRedirectFd);
    closeFd(m_iOutputRedirectFd);
}

bool ToolProcess::killGroup(int p_iTimeoutMs)
{
    // A start not reported yet is settled first: a failed one has no group.
    reportStart();
    const qint64 group = groupId();
    const bool ended = endGroup(*this, group, p_iTimeoutMs);
    unregisterGroup(static_cast<pid_t>(group));
    return ended;
}

bool ToolProcess::end(ToolProcess& p_kProcess, int p_iTimeoutMs)
{
    if (p_kProcess.state() == QProcess::NotRunning) {
        return true;
    }
    p_kProcess.killGroup(p_iTimeoutMs);
    return p_kProcess.state() == QProcess::NotRunning;
}

bool ToolProcess::endGroup(ToolProcess& p_kProcess, qint64 p_llGroupId, int p_iTimeoutMs)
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
