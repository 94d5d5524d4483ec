// Claims USB DFU devices by their USB vendor and product ids.
#pragma once

#include "DeviceFilter.h"
#include "tethra_export.h"

class TETHRA_EXPORT DfuDeviceFilter : public DeviceFilter
{
public:
    DfuDeviceFilter();
    ~DfuDeviceFilter() override;

    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* data) const override;
};
