// The device records of the driver-installation library, read through the USB
// enumeration library and the device's sysfs folder.
#pragma once

#include "libwdi.h"

namespace wdi {

class UsbDeviceList
{
public:
    // Lists the attached devices (never a hub) as a chain of records that
    // stays valid until the program ends; null when there is none. Returns
    // WDI_SUCCESS, or an error code with list set to null.
    static int create(wdi_device_info*& list, bool trimWhitespaces);
};

} // namespace wdi
