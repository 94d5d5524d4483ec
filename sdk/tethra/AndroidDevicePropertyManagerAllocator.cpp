/*
 * Creates and deletes Android property managers for the device factory. Every manager it makes
 * gets this allocator and the same adb tool, fastboot tool and SPID database, and holds them
 * without owning them. The allocator deletes the two tools when it is destroyed; it never deletes
 * the database.
 */
#include "AndroidDevicePropertyManagerAllocator.h"

#include "AndroidDevicePropertyManager.h"

AndroidDevicePropertyManagerAllocator::AndroidDevicePropertyManagerAllocator(DeviceManagerTool* adb,
                                                                             DeviceManagerTool* fastboot,
                                                                             SpidDatabase* database)
    : m_adb(adb)
    , m_fastboot(fastboot)
    , m_database(database)
{
}

AndroidDevicePropertyManagerAllocator::~AndroidDevicePropertyManagerAllocator()
{
    // Only the tools are deleted here, and the database is left to its creator. Deleting null does
    // nothing, so a missing tool is fine.
    delete m_adb;
    delete m_fastboot;
}

DevicePropertyManager* AndroidDevicePropertyManagerAllocator::newManager(Device* device,
                                                                         const DummyDevice& data)
{
    return new AndroidDevicePropertyManager(this, device, data, m_database, m_adb, m_fastboot);
}

void AndroidDevicePropertyManagerAllocator::dropManager(DevicePropertyManager* manager)
{
    // A manager of any other type is left alone, so a foreign manager passed here is not freed.
    if (dynamic_cast<AndroidDevicePropertyManager*>(manager) != nullptr) {
        delete manager;
    }
}
