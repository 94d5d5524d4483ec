// Where the USB tree is read: the sysfs root that PROBIX_SYSFS_ROOT names, or
// "/sys" without it, and the folder of its devices under that root. The walk,
// the hotplug watch and the scanner's warnings all take the tree from here,
// so that they read, watch and name the same folder.
#pragma once

#include "probix_export.h"

#include <string>

namespace probix {

struct PROBIX_EXPORT UsbTree
{
    // The root with repeated and trailing separators and "." parts left out
    // ("/sys/" and "/sys/." are "/sys"); ".." parts stay, since a link in
    // the path decides where they lead.
    std::string root;
    // The folder of the root hubs and devices: root + "/bus/usb/devices".
    std::string devicesFolder;
    // Whether the root is the kernel's own tree ("/sys"), whose changes come
    // as uevents, not as file-system events.
    bool kernelTree = false;

    // The tree of the environment as it is now.
    static UsbTree fromEnvironment();
    // The tree for a value of PROBIX_SYSFS_ROOT; null or empty: not set.
    static UsbTree of(const char* p_pcRootSetting);
};

} // namespace probix
