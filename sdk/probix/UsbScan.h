// USB device enumeration with a plain C interface.
//
// One call of USBScan_scanUsbDevices walks every USB host controller, hub and
// port of the machine and returns one block that lists every connected device
// that is not a hub, with its hub port path, the path of its companion port
// (the other half of the same USB 3 socket), a 64-bit port id, its speed, its
// ids and strings. The block and every string in it belong to the library:
// release them only with USBScan_freeUsbDeviceList.
//
// On Linux the devices are read from sysfs under "/sys", or under the folder
// that the environment variable PROBIX_SYSFS_ROOT names.
#pragma once

#include "probix_export.h"

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// The environment variable that names another sysfs root, and the root read
// without it.
#define USBSCAN_SYSFS_ROOT_VARIABLE "PROBIX_SYSFS_ROOT"
#define USBSCAN_DEFAULT_SYSFS_ROOT "/sys"
// The folder under the root that holds the root hubs and the devices.
#define USBSCAN_DEVICES_FOLDER "/bus/usb/devices"

#ifdef __cplusplus
extern "C" {
#endif

// A hub port path: element 0 is the host controller's number (from 1), element
// 1 the port on its root hub, each further element the port on the next hub
// down (ports count from 1). Unused elements are zero.
typedef struct USBScan_PortPath
{
    uint8_t elements[7];
    // Number of elements used, 0 to 7.
    uint8_t count;
} USBScan_PortPath;

// Speed index of a device.
//   0: USB 1.x (low or full speed)
//   1: USB 2.0 (high speed)
//   2: USB 3.0 (SuperSpeed and faster)

// One connected device. Strings are NUL-terminated wide strings, or null when
// the text was empty or could not be read.
typedef struct USBScan_UsbDevice
{
    // The device's own path when it is not at SuperSpeed; for a SuperSpeed
    // device the path of its USB 2 companion port when found, else all zero.
    USBScan_PortPath usb2Path;
    // The device's own path when it is at SuperSpeed; for any other device the
    // path of its companion port when found, else all zero.
    USBScan_PortPath usb3Path;
    // The port id of the device's own path: byte k (byte 0 least significant)
    // is element k minus one, byte 7 is the element count minus one. A
    // SuperSpeed device with a found companion carries the id of the USB 2
    // companion path, so both halves of a socket give the same id.
    uint64_t portId;
    // 1 when the port reports a companion port, or when the device runs at
    // SuperSpeed; 0 otherwise.
    uint32_t hasCompanionPort;
    // The speed index (above).
    uint32_t speed;
    wchar_t* serial;
    uint16_t vendorId;
    uint16_t reserved1;
    wchar_t* manufacturer;
    uint16_t productId;
    uint16_t reserved2;
    wchar_t* product;
    // The device's sysfs path.
    wchar_t* deviceInstanceId;
    // The device's node ("/dev/bus/usb/001/002").
    wchar_t* driverKeyName;
    uint32_t reserved3;
} USBScan_UsbDevice;

// The block USBScan_scanUsbDevices returns: count records in the order the walk
// found the devices (controllers in order, each hub's ports in ascending order,
// a hub's devices before the next port of its parent).
typedef struct USBScan_UsbDeviceList
{
    uint32_t count;
    uint32_t reserved;
    USBScan_UsbDevice devices[];
} USBScan_UsbDeviceList;

// Levels of the log callback, in the order of the logging library's levels.
typedef enum USBScan_LogLevel
{
    USBScan_Fatal = 0,
    USBScan_Error = 1,
    USBScan_Warning = 2,
    USBScan_Info = 3,
    USBScan_Debug = 4,
    USBScan_Trace = 5
} USBScan_LogLevel;

// Receives one complete message; text is valid only during the call. user is
// the pointer given to USBScan_scanUsbDevices.
typedef void (*USBScan_LogCallback)(USBScan_LogLevel level, const wchar_t* text, void* user);

// Lists the USB devices present now, on the calling thread. callback may be
// null. Returns null only when the controller list cannot be read or the block
// cannot be allocated; a list with count 0 is a normal result.
PROBIX_EXPORT USBScan_UsbDeviceList* USBScan_scanUsbDevices(USBScan_LogCallback callback, void* user);

// Frees the list and every string in it. A null list does nothing.
PROBIX_EXPORT void USBScan_freeUsbDeviceList(USBScan_UsbDeviceList* list);

// "USB Scan library v<version> built on <build date>".
PROBIX_EXPORT const char* USBScan_getVersion(void);

#ifdef __cplusplus
} // extern "C"
#endif
