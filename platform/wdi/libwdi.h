// USB driver installation with a plain C interface.
//
// On Linux a "driver" for a USB device is user-space access to it: preparing
// a driver package writes a udev rule for the device's vendor and product ids
// into the package folder, and installing it writes the same rule into the
// udev rules folder and asks udev to apply it to the attached devices. No
// kernel driver is installed or bound.
//
// The device list comes from the USB enumeration library (probix), so the
// environment variable PROBIX_SYSFS_ROOT points it at another sysfs tree. The
// udev rules folder is /etc/udev/rules.d, or the folder that the environment
// variable WDI_UDEV_RULES_DIR names.
//
// Every failure writes one line to standard error; at log level 0 every file
// written and every udevadm run writes one line as well.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the functions below.
enum wdi_error
{
    WDI_SUCCESS = 0,
    // A file or folder could not be written, or the devices could not be listed.
    WDI_ERROR_IO = -1,
    // A missing or unusable argument, or a driver type that is not supported.
    WDI_ERROR_INVALID_PARAM = -2,
    // Memory ran out.
    WDI_ERROR_RESOURCE = -3
};

// One attached USB device (never a hub). Every text is set: a text that could
// not be found is empty.
struct wdi_device_info
{
    // The next device of the list, null after the last.
    struct wdi_device_info* next;
    unsigned short vid;
    unsigned short pid;
    // Non-zero when the device has more than one interface.
    int is_composite;
    // The interface number; always 0, as a record stands for the whole device.
    unsigned char mi;
    // The product text of the device.
    char* desc;
    // The kernel driver bound to the device's first interface.
    char* driver;
    // "USB\VID_XXXX&PID_XXXX\" and the serial number, else the sysfs name.
    char* device_id;
    // "USB\VID_XXXX&PID_XXXX&REV_XXXX" with the device release number.
    char* hardware_id;
    // "USB\Class_XX&SubClass_XX&Prot_XX" with the device's class codes.
    char* compatible_id;
    // Always empty.
    char* upper_filter;
    // Always 0.
    uint64_t driver_version;
};

struct wdi_options_create_list
{
    // Both flags leave the list as it is: every device, never a hub.
    int list_all;
    int list_hubs;
    // Non-zero removes blanks and line breaks around every text.
    int trim_whitespaces;
};

struct wdi_options_prepare_driver
{
    // 0 to 3 give a rule that opens the device to user-space access; any other
    // type is refused.
    int driver_type;
};

struct wdi_options_install_driver
{
    // Not used on Linux.
    void* hWnd;
    // Not used on Linux: the rule is the same either way.
    int install_filter_driver;
    // Not used on Linux.
    uint32_t pending_install_timeout;
};

// Sets the log level: 0 writes a line per file written and per udevadm run;
// failures are written at every level. Returns WDI_SUCCESS.
int wdi_set_log_level(int level);

// Lists the attached USB devices into *list (null when there is none). The
// list stays valid until the program ends. options may be null. On a failure
// *list is null and the result is not WDI_SUCCESS.
int wdi_create_list(struct wdi_device_info** list, struct wdi_options_create_list* options);

// Creates the folder path (with its parents) and writes into it "<name>.rules",
// where inf_name is "<name>.inf": one udev rule for the device's ids. name is
// made of letters, digits, ".", "_" and "-" and is neither "." nor "..".
// options may be null (driver type 0).
int wdi_prepare_driver(struct wdi_device_info* device_info, const char* path, const char* inf_name,
                       struct wdi_options_prepare_driver* options);

// Writes the device's udev rule as "70-wireseat-<name>-<vid>_<pid>.rules" into
// the udev rules folder (which must exist), then runs "udevadm control
// --reload" and "udevadm trigger" for the device's ids when udevadm is on
// PATH. A udevadm failure is only a warning. path and options are not used.
int wdi_install_driver(struct wdi_device_info* device_info, const char* path, const char* inf_name,
                       struct wdi_options_install_driver* options);

#ifdef __cplusplus
} // extern "C"
#endif
