// Claims the SoC's firmware download mode by its USB vendor and product ids.
#pragma once

#include "DeviceFilter.h"
#include "tethra_export.h"

class TETHRA_EXPORT SocDeviceFilter : public DeviceFilter
{
public:
    SocDeviceFilter();
    ~SocDeviceFilter() override;

    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* data) const override;
};
