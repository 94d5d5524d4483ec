// The property manager that answers the "usb." properties the USB scanner
// records in each scan entry.
#pragma once

#include "DevicePropertyManager.h"
#include "tethra_export.h"

#include <QReadWriteLock>
#include <QString>

#include <map>

class TETHRA_EXPORT UsbPropertyManager : public DevicePropertyManager
{
public:
    // An empty map, then deviceUpdated(data).
    UsbPropertyManager(DevicePropertyManagerAllocatorBase* allocator, Device* device,
                       const DummyDevice& data);
    ~UsbPropertyManager() override;

    using DevicePropertyManager::getProperty;
    // Never overrides an earlier answer (a value that is not null). "serial"
    // reads "usb.serial", "port" reads "usb.port", "usb." keys are read as
    // they are; other keys are not answered.
    void getProperty(const QString& key, QString& value) override;
    // Always false.
    bool isBusy() const override;
    // Replaces the stored map by the entry's "usb." pairs; an entry without
    // any keeps what the last USB scan recorded.
    void deviceUpdated(const DummyDevice& data) override;

private:
    // Lookups and replacements of the map come from different threads while
    // the device holds its own locks only for reading.
    mutable QReadWriteLock m_lock;
    std::map<QString, QString> m_properties;
};
