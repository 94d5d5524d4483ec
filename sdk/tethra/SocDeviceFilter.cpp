/*
 * Recognises the SoC's firmware download mode by a fixed table of product ids for each of the
 * vendor ids 0x8086 and 0x8087. The test is handed to claimUsbEntries together with CorvaneSoc and
 * DnxFw.
 */
#include "SocDeviceFilter.h"

#include <algorithm>
#include <array>

namespace {

// The product ids of the SoC's firmware download mode, per vendor id.
const std::array<quint16, 6> kVendor8086Products = { 0x09EE, 0x0A2C, 0x0A52, 0xE004, 0xE005, 0xE006 };
const std::array<quint16, 8> kVendor8087Products
    = { 0x07F4, 0x07F6, 0x07F7, 0x0A82, 0x0A84, 0x0A86, 0x0A88, 0x0A8A };

template <size_t N> bool contains(const std::array<quint16, N>& ids, quint16 id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool isDownloadMode(const DummyDevice& entry)
{
    // The vendor picks the table, so a product id counts only under its own vendor: 0x8087 with
    // product 0x0A2C is not matched.
    switch (entry.vendorId) {
    case 0x8086:
        return contains(kVendor8086Products, entry.productId);
    case 0x8087:
        return contains(kVendor8087Products, entry.productId);
    default:
        return false;
    }
}

} // namespace

SocDeviceFilter::SocDeviceFilter()
{
    getLogHandler()->setName(QStringLiteral("SOC filter"));
    getLogHandler()->setPrefix(QStringLiteral("SOC filter"));
}

SocDeviceFilter::~SocDeviceFilter() = default;

void SocDeviceFilter::filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                    DeviceFilterData* /*data*/) const
{
    // The filter data is not consulted.
    claimUsbEntries(in, out, isDownloadMode, CorvaneSoc, DnxFw);
}
