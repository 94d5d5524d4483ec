// The library's hub object: owns the device factory and the scanners, relays
// their device signals to its own thread and answers queries over all of
// them.
#pragma once

#include "Device.h"
#include "DeviceFactory.h"
#include "PortNumber.h"
#include "tethra_export.h"

#include <LoggedObject.h>

#include <QMutex>
#include <QObject>

#include <map>
#include <set>

class DeviceAllocatorBase;
class DevicePropertyManagerAllocatorBase;
class DeviceScanner;

class TETHRA_EXPORT DeviceManager : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    DeviceManager();
    // Lets every scanner finish its round under way and stop, detaches the
    // devices still held elsewhere (their open blocks are released, they
    // drop their scanner and tools), then deletes the scanners and the
    // factory.
    ~DeviceManager() override;

    // Links the scanner to this manager and its factory and takes ownership;
    // its device signals are relayed through queued connections. A scanner
    // that already has a manager is refused with a log line.
    void addScanner(DeviceScanner* scanner);
    // Unlinks the scanner's signals and log; it is not deleted and cannot be
    // added again. True when it was one of this manager's scanners.
    bool removeScanner(DeviceScanner* scanner);
    // For reading on the manager's thread.
    const std::set<DeviceScanner*>& getScanners() const;

    // Returns once every scanner has finished the round under way or its next
    // one, or after `timeout` milliseconds; only the low 32 bits count, as a
    // signed number, and a negative value waits without limit.
    void waitForScan(unsigned long long timeout);

    // Hold the rounds of every scanner off while the port is in use; calls
    // must be paired. The scanners are called without the manager's lock.
    void blockScan(const PortNumber& port);
    void unblockScan(const PortNumber& port);

    // Every scanner's devices, then the oldest placeholder under the virtual
    // port; keys already in `devices` keep their value.
    void getDevices(std::map<PortNumber, DevicePtr>& devices) const;
    // Devices of all scanners; placeholders are not counted.
    int getDevicesCount() const;
    // The first scanner's answer, in scanner order; empty when none has one.
    DevicePtr getDeviceByPort(const PortNumber& port) const;
    DevicePtr getDeviceBySerial(const QString& serial) const;
    // Every live device of class T of every scanner, in scanner order, under
    // its port; a port already in `devices` keeps its device. Placeholders
    // are not included.
    template <class T> void getDevicesByType(std::map<PortNumber, SharedPointer<T>>& devices) const;

    // Factory pass-throughs.
    void setDeviceAllocator(DeviceAllocatorBase* allocator);
    void addPropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator);
    void removePropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator);
    DevicePtr createVirtualDevice();
    void unregisterVirtualDevice(const DevicePtr& device);
    void unregisterVirtualDevices();

signals:
    void deviceDetected(const DevicePtr& p_spkDevice);
    void deviceUpdated(const DevicePtr& p_spkDevice);
    void deviceLost(const DevicePtr& p_spkDevice);

public slots:
    void startAllScanners();
    void stopAllScanners();
    // Wakes every scanner for an immediate round.
    void rescan();

private:
    // The scanner set as it is now, taken under the lock.
    std::set<DeviceScanner*> scannersCopy() const;

    mutable QMutex m_lock;
    std::set<DeviceScanner*> m_scanners;
    DeviceFactory m_factory;
};

#include "DeviceScanner.h"

template <class T> void DeviceManager::getDevicesByType(std::map<PortNumber, SharedPointer<T>>& devices) const
{
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        std::map<PortNumber, DevicePtr> scannerDevices;
        scanner->getDevices(scannerDevices);
        for (const auto& entry : scannerDevices) {
            const SharedPointer<T> device = entry.second.template dynamicCast<T>();
            if (device) {
                devices.insert(std::make_pair(entry.first, device));
            }
        }
    }
}
