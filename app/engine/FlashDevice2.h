// The flash engine's device: a Device that also knows whether a flash runs on
// it, which runner runs that flash, the serials it showed in download mode and
// in its operating system, and which threads wait for it to reach a state.
// The same object survives the reboots of a flash; each data change wakes the
// threads waiting for the device's new state.
#pragma once

#include <Device.h>
#include <DeviceAllocatorTpl.h>
#include <DeviceState.h>
#include <SharedPointer.h>

#include <QMetaType>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <map>
#include <set>

class FlashRunner;

class FlashDevice2 : public Device
{
    Q_OBJECT
public:
    enum FlashState
    {
        Idle = 0, // no flash on the device
        Preparing = 1, // a flash is being started or cancelled
        Flashing = 2 // a run executes on the device
    };

    // The battery level is not known.
    static const quint8 UnknownBatteryLevel = 255;

    // Builds the Device part, then applies this class's setDataLocked to the
    // same data once more so that the serial bookkeeping sees the first data.
    FlashDevice2(const DummyDevice& p_kData, DeviceScanner* p_pkScanner);
    ~FlashDevice2() override;

    FlashState getFlashState() const;
    // Stores the state, then emits dataChanged(), also when it is unchanged.
    void setFlashState(FlashState p_eState);
    // Sets the state only when it is p_eExpected, in one step under the data
    // lock; emits dataChanged() when it did. False when the state differed.
    bool testAndSetFlashState(FlashState p_eExpected, FlashState p_eState);
    // Flashing -> Preparing, only while p_pkRunner is the attached runner: a
    // runner that a newer run replaced leaves the device alone. Emits
    // dataChanged() when the state changed.
    bool cancelFlashOf(const FlashRunner* p_pkRunner);
    virtual bool isFlashing() const;
    // Device::isBusy(), or a flash state other than Idle.
    bool isBusy() const override;

    // The last non-empty serial seen in dnx_fw or dnx_os.
    QString getSocSerial() const;
    // The last non-empty serial seen in pos, mos, ros, cos or tos.
    QString getPlatformSerial() const;

    // The runner of the flash that runs or last ran on the device.
    SharedPointer<FlashRunner> getFlashFile() const;
    // Attaches a runner and emits dataChanged(); nothing when it is the one
    // already attached.
    void setFlashFile(const SharedPointer<FlashRunner>& p_kRunner);

    // Applies a scan entry (data lock held for writing), records the entry's
    // serial as SoC or platform serial and wakes the waiters of the device's
    // state. During a flash, an entry whose platform serial differs from the
    // non-empty one recorded is another device on the same port: the object
    // keeps the data of the device it flashes, counts as disconnected from
    // then on and takes no entry again (see replacementFor). Outside a flash
    // an away device refuses another SoC or platform serial than the one
    // recorded, as any device does (Device::setDataLocked).
    void setDataLocked(const DummyDevice& p_kData, bool& p_bChanged, bool& p_bConnected) override;

    // Another device took the port during a flash.
    bool isReplaced() const;
    // True when another device took the port and p_pkRunner is the attached
    // runner. p_bFirst is set for the first such answer only (the change is
    // reported once), with the platform serial of the device that left and
    // that of the newcomer.
    bool replacementFor(const FlashRunner* p_pkRunner, QString& p_sOldSerial, QString& p_sNewSerial,
                        bool& p_bFirst);

    // Waits, with a condition of its own, until the device is in the state;
    // see the overload.
    virtual bool waitForDevice(DeviceState p_eState, unsigned long long p_ullTimeoutMs);
    // True when the device is in the state or a wake-up of the condition comes
    // before the time-out (64-bit ms; all ones and 4294967295 wait without
    // limit). False at once while the flash state is Idle.
    virtual bool waitForDevice(QWaitCondition& p_kCondition, DeviceState p_eState,
                               unsigned long long p_ullTimeoutMs);
    // The same wait, given up at once when p_kAbort is set: the flag is read
    // under the data lock before blocking, so a canceller that sets it and
    // then calls wakeWaiter() can never fall between the check and the wait.
    virtual bool waitForDevice(QWaitCondition& p_kCondition, DeviceState p_eState,
                               unsigned long long p_ullTimeoutMs, const std::atomic<bool>& p_kAbort);
    // Wakes a condition under the data lock, so that a waiter of the overload
    // above is either not yet past its check or already blocked.
    void wakeWaiter(QWaitCondition& p_kCondition);

    // Asks a device in the main OS whether crash logs wait to be uploaded,
    // on a worker thread while the caller's events go on: 0 no check made,
    // 1 adb or the device's tool failed, 2 the tool refused the arguments,
    // 3 an answer line is malformed, 4 no pending logs, 5 pending logs.
    int checkPendingLogs();

protected:
    // The recorded SoC or platform serial; none during a flash, whose own
    // rule tells devices apart.
    QString knownSerialLocked(DeviceState p_eState) const override;

private:
    FlashState m_eFlashState = Idle;
    quint8 m_ucBatteryLevel = UnknownBatteryLevel;
    SharedPointer<FlashRunner> m_kRunner;
    QString m_sPlatformSerial;
    QString m_sSocSerial;
    // The platform serial of the device that took the port during a flash;
    // empty while the object stands for the device on its port.
    QString m_sNewcomerSerial;
    bool m_bReplacementReported = false;
    // Wait conditions of the threads waiting for each state; not owned.
    std::map<DeviceState, std::set<QWaitCondition*>> m_kWaiters;
};

typedef SharedPointer<FlashDevice2> FlashDevice2Ptr;

Q_DECLARE_METATYPE(FlashDevice2Ptr)
Q_DECLARE_METATYPE(FlashDevice2Ptr*)
Q_DECLARE_METATYPE(FlashDevice2::FlashState)
