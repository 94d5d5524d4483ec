/*
 * Claims each USB entry with vendor id 0x1366 and product id 0x0101 or 0x0105 with Generic and
 * Pos; no round data is used.
 */
#include "JLinkDeviceFilter.h"

namespace {

bool isJLinkProbe(const DummyDevice& entry)
{
    return entry.vendorId == 0x1366 && (entry.productId == 0x0101 || entry.productId == 0x0105);
}

} // namespace

JLinkDeviceFilter::JLinkDeviceFilter() = default;

JLinkDeviceFilter::~JLinkDeviceFilter() = default;

void JLinkDeviceFilter::filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                      DeviceFilterData* /*data*/) const
{
    claimUsbEntries(in, out, isJLinkProbe, Generic, Pos);
}
