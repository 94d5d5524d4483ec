#include "DeviceManagerProgramTool.h"

#include <ToolProcess.h>

#include <QFileInfo>

namespace {

QString cutAtNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul >= 0 ? bytes.left(nul) : bytes);
}

} // namespace

DeviceManagerProgramTool::DeviceManagerProgramTool() = default;

DeviceManagerProgramTool::~DeviceManagerProgramTool() = default;

bool DeviceManagerProgramTool::operator()(ToolProcess& process, const QStringList& arguments) const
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
    // A program of its own group, so that one that timed out is killed
    // together with the children it started.
    ToolProcess process;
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
        process.killGroup();
        output = cutAtNul(process.readAll());
        return TimedOut;
    }

    output = cutAtNul(process.readAll());
    if (process.exitStatus() == QProcess::CrashExit) {
        return Crashed;
    }
    return process.exitCode();
}
