/*
 * Claims USB DFU entries, chosen by vendor and product id, through the shared USB claim. Each
 * claimed entry is marked as a Generic device in Pos mode.
 */
#include "DfuDeviceFilter.h"

namespace {

// True only for that one vendor id paired with either of the two product ids.
bool isDfuDevice(const DummyDevice& entry)
{
    return entry.vendorId == 0x8087 && (entry.productId == 0x0A99 || entry.productId == 0x0ABA);
}

} // namespace

DfuDeviceFilter::DfuDeviceFilter()
{
    getLogHandler()->setName(QStringLiteral("DFU Device Filter"));
}

DfuDeviceFilter::~DfuDeviceFilter() = default;

void DfuDeviceFilter::filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                    DeviceFilterData* /*data*/) const
{
    claimUsbEntries(in, out, isDfuDevice, Generic, Pos);
}
