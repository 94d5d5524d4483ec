// Attaches an Android property manager to every device the factory creates.
#pragma once

#include "DeviceManagerTool.h"
#include "DevicePropertyManagerAllocatorBase.h"
#include "SpidDatabase.h"
#include "tethra_export.h"

class TETHRA_EXPORT AndroidDevicePropertyManagerAllocator : public DevicePropertyManagerAllocatorBase
{
public:
    // Owns adb and fastboot; the database stays with its creator. Any may be
    // null.
    AndroidDevicePropertyManagerAllocator(DeviceManagerTool* adb, DeviceManagerTool* fastboot,
                                          SpidDatabase* database);
    ~AndroidDevicePropertyManagerAllocator() override;

    AndroidDevicePropertyManagerAllocator(const AndroidDevicePropertyManagerAllocator&) = delete;
    AndroidDevicePropertyManagerAllocator& operator=(const AndroidDevicePropertyManagerAllocator&) = delete;

    // A new AndroidDevicePropertyManager for the device; never null.
    DevicePropertyManager* newManager(Device* device, const DummyDevice& data) override;
    // Deletes manager when it is an AndroidDevicePropertyManager.
    void dropManager(DevicePropertyManager* manager) override;

private:
    DeviceManagerTool* m_adb;
    DeviceManagerTool* m_fastboot;
    SpidDatabase* m_database;
};
