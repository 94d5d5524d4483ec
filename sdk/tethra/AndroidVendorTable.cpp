/*
 * Maps a USB vendor id, or a whole scan entry, to the Android platform it stands for. The checks
 * run in a fixed order, and the first one that matches wins. A false result leaves the platform
 * untouched.
 */
#include "AndroidVendorTable.h"

#include <algorithm>
#include <iterator>

namespace {

// Searched linearly with std::find, so the order of the ids does not matter.
const unsigned short kGenericAndroidVendors[]
    = { 0x0451, 0x0502, 0x05C6, 0x0955, 0x0B05, 0x0BB4, 0x0FCE, 0x18D1, 0x1D4D, 0x22B8, 0x2314, 0x413C };

} // namespace

bool AndroidVendorTable::platformOf(unsigned short vendorId, unsigned short userVendorId,
                                    DevicePlatform& platform)
{
    if (vendorId == 0x04E8) {
        platform = SamsungAndroid;
        return true;
    }
    if (vendorId == 0x8086 || vendorId == 0x8087) {
        platform = CorvaneAndroid;
        return true;
    }
    if (std::find(std::begin(kGenericAndroidVendors), std::end(kGenericAndroidVendors), vendorId)
        != std::end(kGenericAndroidVendors)) {
        platform = GenericAndroid;
        return true;
    }
    // The user vendor id is checked last, so it never overrides an id that an earlier check
    // already claims. For example, a user id of 0x04E8 still gives SamsungAndroid.
    if (userVendorId != kNoUserVendorId && vendorId == userVendorId) {
        platform = GenericAndroid;
        return true;
    }
    return false;
}

bool AndroidVendorTable::platformOfEntry(const DummyDevice& entry, unsigned short userVendorId,
                                         DevicePlatform& platform)
{
    switch (entry.port.getConnectionType()) {
    case PortNumber::UsbConnection:
        return platformOf(entry.vendorId, userVendorId, platform);
    // The vendor id of a network entry is ignored.
    case PortNumber::Ipv4Connection:
        platform = CorvaneAndroid;
        return true;
    default:
        return false;
    }
}
