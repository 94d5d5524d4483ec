// The device allocator of device class T, constructed with (data, scanner).
#pragma once

#include "DeviceAllocatorBase.h"

template <class T> class DeviceAllocatorTpl : public DeviceAllocatorBase
{
public:
    Device* createDevice(const DummyDevice& data, DeviceScanner* scanner) override
    {
        return new T(data, scanner);
    }
};
