#include "ToolStop.h"

#include "ToolProcess.h"

#include <QFileInfo>

#include <signal.h>

namespace {

// The code a shell exits with when the command it ran was killed by the
// signal.
const int cs_iShellSignalBase = 128;

bool isStopSignal(int p_iSignal)
{
    return p_iSignal == SIGINT || p_iSignal == SIGTERM || p_iSignal == SIGHUP;
}

} // namespace

const int ToolStop::WAIT_MS;

int ToolStop::signalOf(const ToolProcess& p_kProcess)
{
    if (p_kProcess.state() != QProcess::NotRunning) {
        return 0;
    }
    // A program killed by a signal has its number as exit code.
    const int code = p_kProcess.exitCode();
    const int signal = p_kProcess.exitStatus() == QProcess::CrashExit ? code : code - cs_iShellSignalBase;
    return isStopSignal(signal) ? signal : 0;
}

QString ToolStop::signalName(int p_iSignal)
{
    switch (p_iSignal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(p_iSignal);
    }
}

QString ToolStop::waitingText(const QString& p_sProgram, int p_iSignal)
{
    return QStringLiteral("%1 ended by %2: waiting up to %3 ms for the program's own stop")
        .arg(QFileInfo(p_sProgram).fileName(), signalName(p_iSignal))
        .arg(WAIT_MS);
}
