/*
 * Wraps ToolProcess with an optional running limit: a single-shot timer armed at each start and
 * stopped at finish marks the run as timed out and stops it. succeeded() needs a finished run, no
 * timeout, a normal exit and code 0. stop() signals the process group, when one is known, before
 * killing; commandLine quotes each part for log lines.
 */
#include "DialogToolProcess.h"

#include <limits>

DialogToolProcess::DialogToolProcess(QObject* p_pkParent)
    : ToolProcess(p_pkParent)
{
    m_kLimit.setSingleShot(true);
    connect(&m_kLimit, &QTimer::timeout, this, [this]() {
        m_bTimedOut = true;
        stop();
    });
    connect(this, &ToolProcess::started, this, &DialogToolProcess::onToolStarted);
    connect(this, &ToolProcess::finished, this, [this]() {
        m_kLimit.stop();
        m_bFinished = true;
    });
}

void DialogToolProcess::setTimeLimit(qint64 p_iLimitMs)
{
    m_iLimitMs = p_iLimitMs;
}

void DialogToolProcess::onToolStarted()
{
    // Reset at every start, so a reused process reports only its latest run.
    m_bTimedOut = false;
    m_bFinished = false;
    if (m_iLimitMs > 0) {
        // A timer counts in int milliseconds; longer limits are cut to the
        // longest it can count (more than 24 days).
        m_kLimit.start(static_cast<int>(qMin<qint64>(m_iLimitMs, std::numeric_limits<int>::max())));
    }
}

void DialogToolProcess::stop()
{
    if (state() == QProcess::NotRunning) {
        return;
    }
    const qint64 group = groupId();
    if (group > 0) {
        signalGroup(group);
    }
    kill();
}

bool DialogToolProcess::succeeded() const
{
    return m_bFinished && !m_bTimedOut && exitStatus() == QProcess::NormalExit && exitCode() == 0;
}

QString DialogToolProcess::commandLine(const QString& p_sProgram, const QStringList& p_kArgs)
{
    QStringList quoted { QLatin1Char('"') + p_sProgram + QLatin1Char('"') };
    for (const QString& arg : p_kArgs) {
        quoted << QLatin1Char('"') + arg + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(' '));
}
