// The allocator of property managers of class T.
#pragma once

#include "DevicePropertyManager.h"
#include "DevicePropertyManagerAllocatorBase.h"

template <class T> class DevicePropertyManagerAllocatorTpl : public DevicePropertyManagerAllocatorBase
{
public:
    // A new T made with this allocator, the device and the data; never null.
    DevicePropertyManager* newManager(Device* device, const DummyDevice& data) override
    {
        return new T(this, device, data);
    }

    // Deletes manager when it is a T; anything else is left alone.
    void dropManager(DevicePropertyManager* manager) override
    {
        if (dynamic_cast<T*>(manager) != nullptr) {
            delete manager;
        }
    }
};
