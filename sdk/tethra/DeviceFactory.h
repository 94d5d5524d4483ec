// Makes every device of the system through an installed allocator, attaches
// the registered property managers, keeps placeholder (virtual) devices and
// deletes released devices on its own thread every 20 seconds.
#pragma once

#include "Device.h"
#include "DeviceAllocatorBase.h"
#include "DevicePropertyManagerAllocatorBase.h"
#include "DummyDevice.h"
#include "GarbageCollector.h"
#include "PortNumber.h"
#include "tethra_export.h"

#include <LoggedObject.h>

#include <QMutex>
#include <QObject>
#include <QTimer>

#include <list>
#include <map>
#include <memory>

class DeviceScanner;

class TETHRA_EXPORT DeviceFactory : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    // The interval of the deletion timer.
    static const int GARBAGE_INTERVAL_MS = 20000;

    // Owns allocator from then on. A null allocator makes plain devices.
    explicit DeviceFactory(DeviceAllocatorBase* allocator);
    // Deletes the parked devices, the allocators, and releases the
    // placeholders; devices still held are deleted when their last holder
    // lets go.
    ~DeviceFactory() override;

    // Replaces (and deletes) the current allocator; null is ignored.
    void setDeviceAllocator(DeviceAllocatorBase* allocator);
    // Appends allocator unless listed; the factory owns it. Null is ignored.
    void addPropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator);
    // Removes the first occurrence; ownership returns to the caller.
    void removePropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator);

    // Makes a device with the allocator, wraps it in a pointer whose last
    // release parks it for deferred deletion, and attaches one manager from
    // each property-manager allocator. Empty when the allocator makes none.
    Q_INVOKABLE DevicePtr allocateDevice(const DummyDevice& data, DeviceScanner* scanner);
    // What a scanner calls for a new scan entry: a connected entry in state
    // dnx_fw or dnx_os takes over the oldest placeholder; otherwise a new
    // device is allocated.
    DevicePtr createNewDevice(const DummyDevice& data, DeviceScanner* scanner);
    // A placeholder in dnx_fw on the virtual port, without scanner.
    DevicePtr createVirtualDevice();
    // Removes every placeholder entry holding that device.
    void unregisterVirtualDevice(DevicePtr device);
    void unregisterVirtualDevices();
    // Adds the oldest placeholder under the virtual port unless the map
    // already has that key.
    void getDevices(std::map<PortNumber, DevicePtr>& devices) const;
    // Detaches every device still held from the manager that owns this
    // factory (Device::detachFromManager); run on the factory's thread
    // before the scanners and the factory go.
    void detachDevices();

public slots:
    // Deletes every device released since the last run.
    void garbageDevices();

private:
    mutable QMutex m_lock;
    DeviceAllocatorBase* m_deviceAllocator;
    std::list<DevicePropertyManagerAllocatorBase*> m_propertyManagerAllocators;
    std::list<DevicePtr> m_virtualDevices;
    std::unique_ptr<GarbageCollector<Device>> m_collector;
    // A child of the factory, so it lives on the factory's thread.
    QTimer m_garbageTimer;
};
