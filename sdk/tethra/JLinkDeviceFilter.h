// Claims J-Link probes by their USB vendor and product ids.
#pragma once

#include "DeviceFilter.h"
#include "tethra_export.h"

class TETHRA_EXPORT JLinkDeviceFilter : public DeviceFilter
{
public:
    JLinkDeviceFilter();
    ~JLinkDeviceFilter() override;

    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* data) const override;
};
