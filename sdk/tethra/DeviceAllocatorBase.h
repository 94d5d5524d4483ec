// The interface of the objects that make the device objects, so that the
// programs can have the factory make their own subclass of Device.
#pragma once

#include "DummyDevice.h"
#include "tethra_export.h"

class Device;
class DeviceScanner;

class TETHRA_EXPORT DeviceAllocatorBase
{
public:
    DeviceAllocatorBase() = default;
    virtual ~DeviceAllocatorBase();

    // A new device made from data, owned by the caller.
    virtual Device* createDevice(const DummyDevice& data, DeviceScanner* scanner) = 0;
};
