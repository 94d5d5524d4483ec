/*
 * Runs an external tool in its own process group with an optional time limit that is armed when
 * the process reports it started. A timeout or a stop kills the whole group. succeeded() holds
 * only after a normal exit with code 0 that no timeout caused.
 */
#include "ToolProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <limits>

namespace {

// How long a stopped tool may take to be reaped.
const int kReapTimeoutMs = 5000;

} // namespace

ToolProcess::ToolProcess(QObject* p_pkParent)
    : QProcess(p_pkParent)
{
    m_kLimit.setSingleShot(true);
    connect(&m_kLimit, &QTimer::timeout, this, [this]() {
        // Marked before stopping, so the finish that follows counts as a failure.
        m_bTimedOut = true;
        stop();
    });
    connect(this, &QProcess::started, this, &ToolProcess::onStarted);
    connect(this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this]() {
        m_kLimit.stop();
        m_bFinished = true;
    });
}

ToolProcess::~ToolProcess()
{
    if (state() != QProcess::NotRunning) {
        stop();
        waitForFinished(kReapTimeoutMs);
    }
}

void ToolProcess::setTimeLimit(qint64 p_iLimitMs)
{
    m_iLimitMs = p_iLimitMs;
}

void ToolProcess::onStarted()
{
    // Reset at each start, so a reused process is judged only by its latest run.
    m_bTimedOut = false;
    m_bFinished = false;
    if (m_iLimitMs > 0) {
        // A timer counts in int milliseconds; longer limits are cut to the
        // longest it can count (more than 24 days).
        m_kLimit.start(static_cast<int>(qMin<qint64>(m_iLimitMs, std::numeric_limits<int>::max())));
    }
}

void ToolProcess::stop()
{
    if (state() == QProcess::NotRunning) {
        return;
    }
    const qint64 pid = processId();
    if (pid > 0) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    }
    kill();
}

bool ToolProcess::succeeded() const
{
    return m_bFinished && !m_bTimedOut && exitStatus() == QProcess::NormalExit && exitCode() == 0;
}

// Runs in the child before the tool starts: the child leads a new process group, which stop()
// signals, and it receives SIGKILL when its parent dies.
void ToolProcess::setupChildProcess()
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

QString ToolProcess::commandLine(const QString& p_sProgram, const QStringList& p_kArgs)
{
    QStringList quoted { QLatin1Char('"') + p_sProgram + QLatin1Char('"') };
    for (const QString& arg : p_kArgs) {
        quoted << QLatin1Char('"') + arg + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(' '));
}
