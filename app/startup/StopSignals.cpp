#include "StopSignals.h"

#include <ToolProcess.h>
#include <ToolStop.h>

#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe from the handler to the event loop. It is made once and kept: a
// handler still running while an object goes must never write into a
// descriptor that was closed and reused.
int g_aiPipe[2] = { -1, -1 };
std::atomic<pid_t> g_iOwnerPid { 0 };
// Set by the first signal; a second one ends the program.
std::atomic<bool> g_bStopping { false };
// The signal of the second SIGINT or SIGTERM, which the event loop turns into
// the program's end; 0 before. A third one ends the program at once.
std::atomic<int> g_iInsisted { 0 };
// The mark of a second signal's number in the pipe.
const unsigned char kInsistedMark = 0x80;
// How long the event loop has to end the program after the second signal
// before the alarm ends it: the thread that takes the signals may be held
// (a scan's tool, the exit's last steps).
const unsigned kInsistedGraceSeconds = 2;

// The second signal's road when its thread did not end the program in time.
void onInsistedAlarm(int)
{
    if (::getpid() != g_iOwnerPid.load()) {
        return;
    }
    ToolProcess::killRunningGroups();
    ::_exit(128 + g_iInsisted.load());
}
// SIGHUP was left ignored by an object of a stopped run, not by whoever
// started the program (nohup).
std::atomic<bool> g_bHupLeftIgnored { false };

// Only async-signal-safe calls.
void onStopSignal(int p_iSignal)
{
    const int savedErrno = errno;
    if (::getpid() != g_iOwnerPid.load()) {
        // A copy of this program made by fork() that has not executed its
        // program yet (tools are started without one; their child resets
        // the handlers first): it ends as the signal's default would end it.
        ::signal(p_iSignal, SIG_DFL);
        ::raise(p_iSignal);
        errno = savedErrno;
        return;
    }
    // One exchange decides which signal is the first, whichever threads the
    // kernel hands them to at once.
    const bool stopping = g_bStopping.exchange(true);
    if (stopping && p_iSignal == SIGHUP) {
        // A hang-up repeated during the stop: the stop goes on.
        errno = savedErrno;
        return;
    }
    unsigned char number = static_cast<unsigned char>(p_iSignal);
    if (stopping) {
        int none = 0;
        if (!g_iInsisted.compare_exchange_strong(none, p_iSignal)) {
            // A third: the program ends now.
            ToolProcess::killRunningGroups();
            ::_exit(128 + p_iSignal);
        }
        // The second: the event loop records the flashes without a result,
        // then ends the program; the alarm ends it if that loop is held.
        ::alarm(kInsistedGraceSeconds);
        number |= kInsistedMark;
    }
    const ssize_t written = ::write(g_aiPipe[1], &number, 1);
    (void)written;
    errno = savedErrno;
}

bool makePipe()
{
    if (g_aiPipe[0] >= 0) {
        return true;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    g_aiPipe[0] = fds[0];
    g_aiPipe[1] = fds[1];
    return true;
}

} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    std::memset(&m_kFormerInt, 0, sizeof(m_kFormerInt));
    std::memset(&m_kFormerTerm, 0, sizeof(m_kFormerTerm));
    std::memset(&m_kFormerHup, 0, sizeof(m_kFormerHup));
    std::memset(&m_kFormerAlarm, 0, sizeof(m_kFormerAlarm));
    if (!makePipe()) {
        return;
    }
    // Signals read by an earlier object are not this one's.
    unsigned char stale[64];
    while (::read(g_aiPipe[0], stale, sizeof(stale)) > 0) { }
    g_iOwnerPid.store(::getpid());
    g_bStopping.store(false);
    g_iInsisted.store(0);

    m_pkNotifier = new QSocketNotifier(g_aiPipe[0], QSocketNotifier::Read, this);
    connect(m_pkNotifier, &QSocketNotifier::activated, this, &StopSignals::readSignals);

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &m_kFormerInt);
    ::sigaction(SIGTERM, &action, &m_kFormerTerm);
    struct sigaction alarmAction = action;
    alarmAction.sa_handler = &onInsistedAlarm;
    ::sigaction(SIGALRM, &alarmAction, &m_kFormerAlarm);
    ::sigaction(SIGHUP, nullptr, &m_kFormerHup);
    if (m_kFormerHup.sa_handler != SIG_IGN || g_bHupLeftIgnored.load()) {
        ::sigaction(SIGHUP, &action, nullptr);
        m_bHupHandled = true;
    }
    m_bInstalled = true;
}

StopSignals::~StopSignals()
{
    if (m_bInstalled) {
        ::sigaction(SIGINT, &m_kFormerInt, nullptr);
        ::sigaction(SIGTERM, &m_kFormerTerm, nullptr);
        // A second signal's alarm, when one runs, still ends the program.
        if (g_iInsisted.load() == 0) {
            ::sigaction(SIGALRM, &m_kFormerAlarm, nullptr);
        }
    }
    if (m_bHupHandled) {
        if (g_bStopping.load()) {
            // The run was stopped and is ending: a late hang-up must not
            // cut off its last lines.
            ::signal(SIGHUP, SIG_IGN);
            g_bHupLeftIgnored.store(true);
        } else {
            ::sigaction(SIGHUP, &m_kFormerHup, nullptr);
        }
    }
}

bool StopSignals::isInstalled() const
{
    return m_bInstalled;
}

QString StopSignals::signalName(int p_iSignal)
{
    return ToolStop::signalName(p_iSignal);
}

void StopSignals::takePending()
{
    if (m_bInstalled && QThread::currentThread() == thread()) {
        readSignals();
    }
}

void StopSignals::readSignals()
{
    unsigned char numbers[16];
    ssize_t count = 0;
    int first = 0;
    int insisted = 0;
    while ((count = ::read(g_aiPipe[0], numbers, sizeof(numbers))) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if ((numbers[i] & kInsistedMark) != 0) {
                insisted = numbers[i] & ~kInsistedMark;
            } else if (first == 0) {
                first = numbers[i];
            }
        }
    }
    // The second signal takes the first's place when both are read at once:
    // the stop it asks for ends the program without waiting.
    if (insisted != 0 && !m_bInsistedReported) {
        m_bReported = true;
        m_bInsistedReported = true;
        emit stopInsisted(insisted);
        return;
    }
    if (first != 0 && !m_bReported) {
        m_bReported = true;
        emit stopRequested(first);
    }
}
