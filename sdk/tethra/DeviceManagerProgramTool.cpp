#include "DeviceManagerProgramTool.h"

#include <ToolProcess.h>
#include <ToolStop.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// How often a run that waits for its program looks whether its thread was
// asked to stop.
const int kStopPollMs = 100;

// The last bytes of a program's output, at most a given amount of whole
// lines: a program that prints without end costs a bounded amount of memory,
// and the listing a tool prints after any amount of other text is kept.
class OutputTail
{
public:
    explicit OutputTail(int limit)
        : m_limit(limit)
    {
    }

    void append(const QByteArray& bytes)
    {
        m_bytes += bytes;
        // Cut once twice the bound is reached, so that each byte is moved a
        // bounded number of times.
        if (m_bytes.size() > 2 * m_limit) {
            cut();
        }
    }

    QByteArray take()
    {
        if (m_bytes.size() > m_limit) {
            cut();
        }
        return std::move(m_bytes);
    }

private:
    // Keeps the last bytes within the bound that start a line.
    void cut()
    {
        const int from = m_bytes.size() - m_limit;
        const int lineStart = m_bytes.indexOf('\n', from - 1);
        m_bytes.remove(0, lineStart < 0 ? m_bytes.size() : lineStart + 1);
    }

    const int m_limit;
    QByteArray m_bytes;
};

QString cutAtNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul >= 0 ? bytes.left(nul) : bytes);
}

// The runs a stop signal ended, for every runner of the process.
QMutex& stopEndedMutex()
{
    static QMutex mutex;
    return mutex;
}

DeviceManagerProgramTool::StopEndedRuns& stopEnded()
{
    static DeviceManagerProgramTool::StopEndedRuns runs;
    return runs;
}

} // namespace

DeviceManagerProgramTool::StopEndedRuns DeviceManagerProgramTool::stopEndedRuns()
{
    QMutexLocker locker(&stopEndedMutex());
    return stopEnded();
}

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

    // The output is read while the program runs and only its tail is kept;
    // the wait ends at the time-out or when the thread is asked to stop.
    const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                : QDeadlineTimer(timeoutMs));
    const QThread* const thread = QThread::currentThread();
    OutputTail tail(kKeptOutputBytes);
    bool finished = false;
    for (;;) {
        tail.append(process.readAll());
        if (process.state() == QProcess::NotRunning) {
            finished = true;
            break;
        }
        if (deadline.hasExpired() || thread->isInterruptionRequested()) {
            break;
        }
        const qint64 left = deadline.remainingTime();
        process.waitForReadyRead(
            static_cast<int>(left < 0 ? kStopPollMs : std::min<qint64>(left, kStopPollMs)));
    }
    if (finished && process.error() == QProcess::FailedToStart) {
        return NotLaunched;
    }

    if (!finished) {
        // End the program and whatever it started, then keep what it printed
        // until then.
        process.killGroup();
        tail.append(process.readAll());
        output = cutAtNul(tail.take());
        return TimedOut;
    }

    output = cutAtNul(tail.take());
    const int stopSignal = ToolStop::signalOf(process);
    if (stopSignal != 0) {
        QMutexLocker locker(&stopEndedMutex());
        StopEndedRuns& runs = stopEnded();
        ++runs.count;
        runs.lastProgram = process.program();
        runs.lastSignal = stopSignal;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        return Crashed;
    }
    return process.exitCode();
}
