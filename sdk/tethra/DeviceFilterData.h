// The base of the data a device filter builds for one scan round.
#pragma once

#include "tethra_export.h"

// A filter that returns such an object from preScanEvent() receives it back in
// filterDevices() and postScanEvent(), and deletes it in postScanEvent().
class TETHRA_EXPORT DeviceFilterData
{
public:
    DeviceFilterData() = default;
    virtual ~DeviceFilterData();

    DeviceFilterData(const DeviceFilterData&) = delete;
    DeviceFilterData& operator=(const DeviceFilterData&) = delete;
};
