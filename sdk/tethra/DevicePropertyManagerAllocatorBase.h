// The interface of the objects that decide which property manager, if any,
// a new device gets.
#pragma once

#include "DummyDevice.h"
#include "tethra_export.h"

class Device;
class DevicePropertyManager;

class TETHRA_EXPORT DevicePropertyManagerAllocatorBase
{
public:
    DevicePropertyManagerAllocatorBase() = default;
    virtual ~DevicePropertyManagerAllocatorBase();

    // A new manager for device, or null when this allocator attaches nothing
    // to it. The device that receives the manager owns it.
    virtual DevicePropertyManager* newManager(Device* device, const DummyDevice& data) = 0;
    // Deletes a manager this allocator made.
    virtual void dropManager(DevicePropertyManager* manager) = 0;
};
