#include "DeviceManagerProgramTool.h"

#include <QFileInfo>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// How long a killed program may take to be reaped.
const int kReapTimeoutMs = 5000;

// A process that starts its program in a process group of its own, so that a
// program that timed out can be killed together with the children it started.
class GroupLeaderProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

QString cutAtNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul >= 0 ? bytes.left(nul) : bytes);
}

} // namespace

DeviceManagerProgramTool::DeviceManagerProgramTool() = default;

DeviceManagerProgramTool::~DeviceManagerProgramTool() = default;

bool DeviceManagerProgramTool::operator()(QProcess& process, const QStringList& arguments) const
{
    const QString path = getProgramPath();
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) {
        return false;
    }
    // The file that was checked is the file that runs: a bare name would
    // otherwise be searched on the PATH.
    process.start(info.absoluteFilePath(), arguments, QIODevice::ReadWrite);
    return true;
}

int DeviceManagerProgramTool::operator()(QString& output, const QStringList& arguments, int timeoutMs) const
{
    GroupLeaderProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!(*this)(process, arguments)) {
        return NotLaunched;
    }

    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished && process.error() == QProcess::FailedToStart) {
        return NotLaunched;
    }

    if (!finished) {
        // End the program and whatever it started, then keep what it printed
        // until then.
        const qint64 pid = process.processId();
        if (pid > 0) {
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        }
        process.kill();
        process.waitForFinished(kReapTimeoutMs);
        output = cutAtNul(process.readAll());
        return TimedOut;
    }

    output = cutAtNul(process.readAll());
    if (process.exitStatus() == QProcess::CrashExit) {
        return Crashed;
    }
    return process.exitCode();
}
