#include "FlashDevice2.h"

#include "FlashDeviceThreadWorker.h"
#include "FlashRunner.h"
#include "FlashTimeout.h"

#include <DeviceScanner.h>

#include <QEventLoop>
#include <QReadLocker>
#include <QWriteLocker>

namespace {

const int cs_iRegisterFlashDevice2Ptr = qRegisterMetaType<FlashDevice2Ptr>("FlashDevice2Ptr");
const int cs_iRegisterFlashDevice2PtrPointer = qRegisterMetaType<FlashDevice2Ptr*>("FlashDevice2Ptr*");
const int cs_iRegisterFlashState = qRegisterMetaType<FlashDevice2::FlashState>("FlashDevice2::FlashState");

// The abort flag of waits that nothing but a wake-up ends.
const std::atomic<bool> cs_kNeverAbort { false };

} // namespace

FlashDevice2::FlashDevice2(const DummyDevice& p_kData, DeviceScanner* p_pkScanner)
    : Device(p_kData, p_pkScanner)
{
    // Nobody else sees the object yet: no lock. The Device constructor ran
    // its own setDataLocked; this one records the first serial.
    bool changed = false;
    bool connected = false;
    FlashDevice2::setDataLocked(p_kData, changed, connected);
}

FlashDevice2::~FlashDevice2()
{
    SharedPointer<FlashRunner> runner;
    {
        QWriteLocker locker(&m_dataLock);
        m_kWaiters.clear();
        m_sPlatformSerial.clear();
        m_sSocSerial.clear();
        runner.swap(m_kRunner);
    }
    // Released outside the lock: a runner's destructor cancels, which may
    // reach back into a device.
    runner.reset();
}

FlashDevice2::FlashState FlashDevice2::getFlashState() const
{
    QReadLocker locker(&m_dataLock);
    return m_eFlashState;
}

void FlashDevice2::setFlashState(FlashState p_eState)
{
    DeviceScanner* rescan = nullptr;
    {
        QWriteLocker locker(&m_dataLock);
        m_eFlashState = p_eState;
        if (p_eState == Idle && !m_sNewcomerSerial.isEmpty()) {
            rescan = m_scanner;
        }
    }
    emit dataChanged();
    // The flash of a device whose port another one took is over: the next
    // round drops this object and reports the newcomer as a new device.
    if (rescan != nullptr) {
        rescan->scan();
    }
}

bool FlashDevice2::testAndSetFlashState(FlashState p_eExpected, FlashState p_eState)
{
    {
        QWriteLocker locker(&m_dataLock);
        if (m_eFlashState != p_eExpected) {
            return false;
        }
        m_eFlashState = p_eState;
    }
    emit dataChanged();
    return true;
}

bool FlashDevice2::cancelFlashOf(const FlashRunner* p_pkRunner)
{
    {
        QWriteLocker locker(&m_dataLock);
        if (m_kRunner.data() != p_pkRunner || m_eFlashState != Flashing) {
            return false;
        }
        m_eFlashState = Preparing;
    }
    emit dataChanged();
    return true;
}

bool FlashDevice2::isFlashing() const
{
    QReadLocker locker(&m_dataLock);
    return m_eFlashState == Flashing;
}

bool FlashDevice2::isBusy() const
{
    if (Device::isBusy()) {
        return true;
    }
    QReadLocker locker(&m_dataLock);
    return m_eFlashState != Idle;
}

QString FlashDevice2::getSocSerial() const
{
    QReadLocker locker(&m_dataLock);
    return m_sSocSerial;
}

QString FlashDevice2::getPlatformSerial() const
{
    QReadLocker locker(&m_dataLock);
    return m_sPlatformSerial;
}

SharedPointer<FlashRunner> FlashDevice2::getFlashFile() const
{
    QReadLocker locker(&m_dataLock);
    return m_kRunner;
}

void FlashDevice2::setFlashFile(const SharedPointer<FlashRunner>& p_kRunner)
{
    SharedPointer<FlashRunner> previous;
    {
        QWriteLocker locker(&m_dataLock);
        if (m_kRunner == p_kRunner) {
            return;
        }
        previous = m_kRunner;
        m_kRunner = p_kRunner;
    }
    // The old runner may go with its last reference here, outside the lock:
    // its destructor cancels, which takes this device's lock.
    previous.reset();
    emit dataChanged();
}

bool FlashDevice2::isReplaced() const
{
    QReadLocker locker(&m_dataLock);
    return !m_sNewcomerSerial.isEmpty();
}

bool FlashDevice2::replacementFor(const FlashRunner* p_pkRunner, QString& p_sOldSerial, QString& p_sNewSerial,
                                  bool& p_bFirst)
{
    QWriteLocker locker(&m_dataLock);
    if (m_sNewcomerSerial.isEmpty() || m_kRunner.data() != p_pkRunner) {
        return false;
    }
    p_bFirst = !m_bReplacementReported;
    m_bReplacementReported = true;
    p_sOldSerial = m_sPlatformSerial;
    p_sNewSerial = m_sNewcomerSerial;
    return true;
}

void FlashDevice2::setDataLocked(const DummyDevice& p_kData, bool& p_bChanged, bool& p_bConnected)
{
    // A flash follows one device through its reboots by its port. A serial
    // that appears where there was none (download mode, then the platform)
    // is the same device; one platform serial replaced by another is not.
    if (m_sNewcomerSerial.isEmpty() && m_eFlashState != Idle && p_kData.connected
        && serialKindOf(p_kData.state) == SerialKind::Platform && !p_kData.serial.isEmpty()
        && !m_sPlatformSerial.isEmpty() && p_kData.serial != m_sPlatformSerial) {
        m_sNewcomerSerial = p_kData.serial;
        p_bChanged = true;
    }
    if (!m_sNewcomerSerial.isEmpty()) {
        // Nothing of the newcomer reaches this object, so no command of the
        // flash can address it: the object goes on as the device that left.
        Device::setDataLocked(DummyDevice(), p_bChanged, p_bConnected);
        return;
    }
    Device::setDataLocked(p_kData, p_bChanged, p_bConnected);
    if (!m_connected && m_eFlashState == Idle) {
        return;
    }
    // The serial of the entry just applied, not the one the device kept: an
    // entry without serial must not file the old download-mode serial as
    // the platform serial (or the reverse).
    if (!p_kData.serial.isEmpty()) {
        const SerialKind kind = serialKindOf(m_state);
        QString* kept = kind == SerialKind::Soc ? &m_sSocSerial
            : kind == SerialKind::Platform      ? &m_sPlatformSerial
                                                : nullptr;
        if (kept != nullptr && p_kData.serial != *kept) {
            *kept = p_kData.serial;
            p_bChanged = true;
        }
    }
    for (QWaitCondition* condition : m_kWaiters[m_state]) {
        condition->wakeAll();
    }
}

QString FlashDevice2::knownSerialLocked(DeviceState p_eState) const
{
    // During a flash the rule above decides: a flash follows its device
    // into download mode, where it may show a SoC serial not seen before.
    if (m_eFlashState != Idle) {
        return QString();
    }
    switch (serialKindOf(p_eState)) {
    case SerialKind::Soc:
        return m_sSocSerial;
    case SerialKind::Platform:
        return m_sPlatformSerial;
    case SerialKind::None:
        break;
    }
    return QString();
}

bool FlashDevice2::waitForDevice(DeviceState p_eState, unsigned long long p_ullTimeoutMs)
{
    QWaitCondition condition;
    return waitForDevice(condition, p_eState, p_ullTimeoutMs);
}

bool FlashDevice2::waitForDevice(QWaitCondition& p_kCondition, DeviceState p_eState,
                                 unsigned long long p_ullTimeoutMs)
{
    return waitForDevice(p_kCondition, p_eState, p_ullTimeoutMs, cs_kNeverAbort);
}

bool FlashDevice2::waitForDevice(QWaitCondition& p_kCondition, DeviceState p_eState,
                                 unsigned long long p_ullTimeoutMs, const std::atomic<bool>& p_kAbort)
{
    const QDeadlineTimer deadline = FlashTimeout::deadline(p_ullTimeoutMs);
    QWriteLocker locker(&m_dataLock);
    if (m_eFlashState == Idle) {
        return false;
    }
    if (m_state == p_eState) {
        return true;
    }
    if (p_kAbort.load()) {
        return false;
    }
    m_kWaiters[p_eState].insert(&p_kCondition);
    // A wake-up comes from setDataLocked while the device is in the state, or
    // from the owner of the condition; the state is not compared again.
    const bool woken = p_kCondition.wait(&m_dataLock, deadline);
    m_kWaiters[p_eState].erase(&p_kCondition);
    return woken;
}

void FlashDevice2::wakeWaiter(QWaitCondition& p_kCondition)
{
    QWriteLocker locker(&m_dataLock);
    p_kCondition.wakeAll();
}

int FlashDevice2::checkPendingLogs()
{
    QString serial;
    DeviceScanner* scanner = nullptr;
    {
        QReadLocker locker(&m_dataLock);
        serial = m_sPlatformSerial;
        scanner = m_scanner;
    }
    if (serial.isEmpty() || getState() != Mos) {
        return 0;
    }
    int result = 0;
    auto* worker = new FlashDeviceThreadWorker(scanner, serial, &result);
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start(QThread::InheritPriority);
    // The worker's end is queued into this loop, so it is seen even when the
    // worker finishes before the loop runs.
    loop.exec();
    worker->wait(100);
    if (!worker->isFinished()) {
        worker->wait();
    }
    delete worker;

    if (getState() != Mos) {
        if (scanner != nullptr) {
            scanner->scan();
        }
        waitForDevice(Mos, 500);
    }
    return result;
}
