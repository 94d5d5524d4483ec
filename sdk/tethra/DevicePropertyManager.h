// The base of the per-device sources of named text properties ("usb.",
// "android." and "spid." keys, "serial", "battery").
#pragma once

#include "DevicePropertyManagerAllocatorBase.h"
#include "DummyDevice.h"
#include "tethra_export.h"

#include <LoggedObject.h>

#include <QString>

class Device;

class TETHRA_EXPORT DevicePropertyManager : public LoggedObject
{
public:
    // Keeps the allocator and the device; data is for subclasses.
    DevicePropertyManager(DevicePropertyManagerAllocatorBase* allocator, Device* device,
                          const DummyDevice& data);
    ~DevicePropertyManager() override;

    // Answers key by writing value; a manager that does not know key, or
    // cannot answer it now, leaves value untouched.
    virtual void getProperty(const QString& key, QString& value) = 0;
    // Starts from a null text; null when not answered.
    virtual QString getProperty(const QString& key);
    // True while the manager runs a command on the device.
    virtual bool isBusy() const = 0;
    // The device's data was just updated from data (every update, connected
    // or not, changed or not).
    virtual void deviceUpdated(const DummyDevice& data) = 0;
    // The device manager, and with it the factory and every allocator, is
    // going away while the device is still held: the manager forgets what
    // the allocator owns (tools), so that later requests do not use it. The
    // base holds nothing of the kind.
    virtual void dropFactoryResources();

    Device* getDevice() const;
    DevicePropertyManagerAllocatorBase* getAllocator() const;

private:
    DevicePropertyManagerAllocatorBase* m_allocator;
    Device* m_device;
};
