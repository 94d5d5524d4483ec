// Claims JTAG probes by their USB vendor and product ids and, for the id
// several probes share, by their vendor and product names.
#pragma once

#include "DeviceFilter.h"
#include "tethra_export.h"

#include <QRegExp>

class TETHRA_EXPORT JTagDeviceFilter : public DeviceFilter
{
public:
    JTagDeviceFilter();
    ~JTagDeviceFilter() override;

    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* data) const override;

private:
    bool isKnownProbe(const DummyDevice& entry) const;

    // Case-insensitive, unanchored patterns: a probe is recognised by vendor
    // pattern A and product pattern A, or else by the B pair.
    QRegExp m_vendorPatternA;
    QRegExp m_productPatternA;
    QRegExp m_vendorPatternB;
    QRegExp m_productPatternB;
};
