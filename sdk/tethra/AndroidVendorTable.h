// The USB vendor ids that the adb and fastboot filters treat as Android
// devices, and the platform each gives.
#pragma once

#include "DevicePlatform.h"
#include "DummyDevice.h"
#include "tethra_export.h"

class TETHRA_EXPORT AndroidVendorTable
{
public:
    AndroidVendorTable() = delete;

    // The value of a user vendor id that is not set.
    static const unsigned short kNoUserVendorId = 0xFFFF;

    // The platform of an entry of vendorId: samsung_android, corvane_android
    // or generic_android; the user vendor id, when set and not in the table,
    // gives generic_android. False for any other vendor.
    static bool platformOf(unsigned short vendorId, unsigned short userVendorId, DevicePlatform& platform);

    // Whether an Android tool may list the scan entry, and with which
    // platform: a USB entry by its vendor as above, an IPv4 entry always as
    // corvane_android; false for any other entry.
    static bool platformOfEntry(const DummyDevice& entry, unsigned short userVendorId,
                                DevicePlatform& platform);
};
