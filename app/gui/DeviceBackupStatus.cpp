/*
 * Implements the status property helpers. Every adb call goes through BackgroundCall::run with a
 * plain pointer to the device. pollWhileRunning runs a local QEventLoop between reads, so
 * cancel(), arriving as a slot during that loop or during a read, can quit the pause. It also sets
 * the flag that is checked after every read and every pause. The running limit is one process-wide
 * atomic shared by all instances.
 */
#include "DeviceBackupStatus.h"

#include "BackgroundCall.h"

#include <FlashUtils.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <utility>

namespace {

// Shared by every instance and read by any thread through the atomic.
std::atomic<qint64> g_iRunningLimitMs { DeviceBackupStatus::DEFAULT_RUNNING_LIMIT_MS };

struct AdbResult
{
    // -1 stays when the call gives no code of its own.
    int code = -1;
    QString output;
};

} // namespace

const QString DeviceBackupStatus::PROPERTY = QStringLiteral("sys.backup_status");
const QString DeviceBackupStatus::RUNNING = QStringLiteral("running");
const QString DeviceBackupStatus::DONE = QStringLiteral("done");

qint64 DeviceBackupStatus::runningLimitMs()
{
    return g_iRunningLimitMs;
}

void DeviceBackupStatus::setRunningLimitMs(qint64 p_iLimitMs)
{
    // 0 or a negative value restores 30 minutes, that is 1,800,000 ms.
    g_iRunningLimitMs = p_iLimitMs > 0 ? p_iLimitMs : DEFAULT_RUNNING_LIMIT_MS;
}

DeviceBackupStatus::DeviceBackupStatus(QObject* p_pkParent)
    : QObject(p_pkParent)
{
}

void DeviceBackupStatus::setDevice(const SharedPointer<FlashDevice2>& p_kDevice)
{
    m_kDevice = p_kDevice;
}

int DeviceBackupStatus::runAdb(const QStringList& p_kArgs, int p_iTimeoutMs, bool p_bLog,
                               QString* p_psOutput) const
{
    // The device lives on this thread: the call only gets a plain pointer,
    // kept valid by this reference until it has returned.
    const SharedPointer<FlashDevice2> device = m_kDevice;
    const Device* target = device.data();
    // The lambda captures copies of the arguments, so it does not reach back into this object.
    const AdbResult result = BackgroundCall::run([target, p_kArgs, p_iTimeoutMs, p_bLog]() {
        AdbResult call;
        call.code
            = FlashUtils::executeAdbCmd(target, p_kArgs, p_iTimeoutMs, p_bLog, nullptr, call.output, nullptr);
        return call;
    });
    if (p_psOutput != nullptr) {
        *p_psOutput = result.output;
    }
    return result.code;
}

QString DeviceBackupStatus::read(int p_iTimeoutMs, bool p_bLog) const
{
    QString output;
    runAdb({ QStringLiteral("shell"), QStringLiteral("getprop"), PROPERTY }, p_iTimeoutMs, p_bLog, &output);
    // An answer such as " Running\n" becomes "running", which compares equal to RUNNING.
    return output.trimmed().toLower();
}

DeviceBackupStatus::PollEnd DeviceBackupStatus::pollWhileRunning(int p_iReadTimeoutMs, bool p_bLog,
                                                                 QString& p_sAnswer)
{
    // Reset on entry, so a cancel from an earlier polling does not end this one.
    m_bCancelled = false;
    QElapsedTimer running;
    running.start();
    for (;;) {
        p_sAnswer = read(p_iReadTimeoutMs, p_bLog);
        if (m_bCancelled) {
            return Cancelled;
        }
        if (p_sAnswer != RUNNING) {
            return Answered;
        }
        // The limit is read on every round, so a new limit applies to a polling already running.
        if (running.elapsed() >= runningLimitMs()) {
            return TimedOut;
        }
        QEventLoop pause;
        QTimer::singleShot(POLL_INTERVAL_MS, &pause, &QEventLoop::quit);
        // Exposed only while the pause runs, so cancel() quits nothing outside it.
        m_pkPause = &pause;
        pause.exec();
        m_pkPause = nullptr;
        if (m_bCancelled) {
            return Cancelled;
        }
    }
}

void DeviceBackupStatus::cancel()
{
    m_bCancelled = true;
    if (m_pkPause != nullptr) {
        m_pkPause->quit();
    }
}
