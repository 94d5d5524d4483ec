// Reading the kernel's uevent messages into USB arrivals and removals.

#include "NetlinkUsbHotplugSource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every field is followed by its own NUL byte, so the message ends in '\0' and an empty field list
// gives an empty array, the shape of a kernel uevent datagram as the parser receives it.
QByteArray uevent(std::initializer_list<const char*> fields)
{
    QByteArray message;
    for (const char* field : fields) {
        message.append(field);
        message.append('\0');
    }
    return message;
}

// One parser input with the action and device name it must produce; deviceName is an empty string
// for rows that are not an arrival or removal.
struct UeventCase
{
    const char* name;
    QByteArray message;
    NetlinkUsbHotplugSource::UeventAction action;
    const char* deviceName;
};

// Only add and remove headers on the usb subsystem with DEVTYPE=usb_device count; bind,
// interfaces, other subsystems, a missing DEVTYPE, a header without '@' and an empty message all
// give OtherEvent.
TEST(NetlinkUsbHotplugSource, ReadsArrivalsAndRemovalsOfWholeUsbDevices)
{
    // The same path appears after the '@' of the header and in DEVPATH, and the arrival and
    // removal rows expect it back as the name.
    const char* const devicePath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const std::vector<UeventCase> cases = {
        { "arrival",
          uevent({ "add@/devices/pci0000:00/0000:00:14.0/usb1/1-2", "ACTION=add",
                   "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2", "SUBSYSTEM=usb", "MAJOR=189",
                   "MINOR=1", "DEVNAME=bus/usb/001/002", "DEVTYPE=usb_device", "PRODUCT=8086/a2c/1",
                   "SEQNUM=4711" }),
          NetlinkUsbHotplugSource::UsbDeviceAdded, devicePath },
        { "removal",
          uevent({ "remove@/devices/pci0000:00/0000:00:14.0/usb1/1-2", "ACTION=remove",
                   "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2", "SUBSYSTEM=usb",
                   "DEVTYPE=usb_device" }),
          NetlinkUsbHotplugSource::UsbDeviceRemoved, devicePath },
        { "driver bound",
          uevent({ "bind@/devices/pci0000:00/0000:00:14.0/usb1/1-2", "ACTION=bind",
                   "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2", "SUBSYSTEM=usb",
                   "DEVTYPE=usb_device" }),
          NetlinkUsbHotplugSource::OtherEvent, "" },
        { "interface of a device",
          uevent({ "add@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "ACTION=add",
                   "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "SUBSYSTEM=usb",
                   "DEVTYPE=usb_interface" }),
          NetlinkUsbHotplugSource::OtherEvent, "" },
        { "other subsystem",
          uevent({ "add@/devices/virtual/block/loop0", "ACTION=add", "DEVPATH=/devices/virtual/block/loop0",
                   "SUBSYSTEM=block", "DEVTYPE=disk" }),
          NetlinkUsbHotplugSource::OtherEvent, "" },
        { "usb without a device type",
          uevent({ "add@/devices/x/usb1/1-2", "ACTION=add", "DEVPATH=/devices/x/usb1/1-2", "SUBSYSTEM=usb" }),
          NetlinkUsbHotplugSource::OtherEvent, "" },
        { "not a kernel header",
          uevent({ "libudev", "ACTION=add", "DEVPATH=/devices/x/usb1/1-2", "SUBSYSTEM=usb",
                   "DEVTYPE=usb_device" }),
          NetlinkUsbHotplugSource::OtherEvent, "" },
        { "empty", QByteArray(), NetlinkUsbHotplugSource::OtherEvent, "" },
    };
    // SCOPED_TRACE labels any failure with the row's name, since all rows run inside one test.
    for (const UeventCase& test : cases) {
        SCOPED_TRACE(test.name);
        QString name;
        EXPECT_EQ(test.action, NetlinkUsbHotplugSource::parseUevent(test.message, name));
        // Rows that give OtherEvent expect the name to stay empty, so the parser must not fill it
        // for events it rejects.
        EXPECT_EQ(QString::fromUtf8(test.deviceName), name);
    }
}

} // namespace
