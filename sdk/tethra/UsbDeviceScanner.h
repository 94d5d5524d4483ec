// The scanner of the attached USB devices: lists them through probix, holds
// its rounds off while a USB port is blocked and scans early on USB arrivals
// and removals.
#pragma once

#include "DevicePropertyManagerAllocatorTpl.h"
#include "DeviceScanner.h"
#include "UsbPropertyManager.h"
#include "tethra_export.h"

#include <QMutex>
#include <QWaitCondition>

#include <cstdint>
#include <map>

class UsbHotplugSource;

class TETHRA_EXPORT UsbDeviceScanner : public DeviceScanner
{
    Q_OBJECT
public:
    // Listens to the platform's hotplug notifications. Build it on the main
    // thread: the notifications and the delayed scans run there.
    UsbDeviceScanner();
    // Listens to the given source instead, which the scanner owns from then
    // on; null listens to nothing.
    explicit UsbDeviceScanner(UsbHotplugSource* source);
    ~UsbDeviceScanner() override;

    // Switches the early rounds on notifications on or off.
    void setScanOnUsbEventEnabled(bool enabled);
    // Sets the delay that devicePlugged() applies.
    void setScanOnUnplugDelay(uint64_t ms);
    // Sets the delay that deviceUnplugged() applies.
    void setScanOnPlugDelay(uint64_t ms);

public slots:
    // Only USB ports block: each block holds the scan lock shared until its
    // matching unblock, so blocks nest and rounds wait for all of them. A
    // new blocker waits while a round holds or waits for the lock, except on
    // a thread that already holds a block: that round waits for it. An
    // unblock without any block logs a warning and does nothing.
    void blockScan(const PortNumber& p_kPort) override;
    void unblockScan(const PortNumber& p_kPort) override;
    // A USB device arrived or was removed: a round after the delay.
    void devicePlugged(const QString& p_sName);
    void deviceUnplugged(const QString& p_sName);

protected:
    // Takes and releases the scan lock for writing around the round.
    void initScan() override;
    void endScan() override;
    void scanDevices(std::list<DummyDevice>& devices) override;
    DevicePropertyManager* allocatePropertyManager(Device* device, const DummyDevice& entry) override;

private:
    void listenTo(UsbHotplugSource* source);
    void scanOnEvent(uint64_t delay, const char* directText, const char* delayedText);
    // The scan lock held alone, as a round holds it: waits for every blocker.
    void lockForRound();
    void unlockForRound();
    // A WARNING when the folder probix reads the USB tree from does not
    // exist, once until it exists again: without it every round lists no USB
    // device, which would otherwise look like an empty bus.
    void warnOfAMissingTree();

    UsbHotplugSource* m_hotplugSource = nullptr;
    // The scan lock: a round holds it alone, blockers share it, and a round
    // that waits keeps new blockers out. Kept as counts under a mutex so
    // that the blocks of one thread can nest without a second hold.
    QMutex m_scanLockMutex;
    QWaitCondition m_scanLockChanged;
    bool m_roundHoldsScanLock = false;
    int m_roundsWaiting = 0;
    // The blocks each thread holds; their sum is the blocker count.
    std::map<Qt::HANDLE, uint64_t> m_blocksByThread;
    DevicePropertyManagerAllocatorTpl<UsbPropertyManager> m_propertyManagerAllocator;
    bool m_scanOnUsbEvent = true;
    uint64_t m_arrivalDelay = 100;
    uint64_t m_removalDelay = 100;
    uint64_t m_blockerCount = 0;
    // Why no hotplug notification will come; logged by the first round.
    QString m_hotplugNotice;
    // The USB tree folder was missing in the last round (scanner thread only).
    bool m_usbTreeMissing = false;
};
