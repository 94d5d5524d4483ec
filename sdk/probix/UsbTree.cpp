/*
 * Turns a PROBIX_SYSFS_ROOT value into a UsbTree by normalising the root path, then derives its
 * devices folder and whether it is the kernel's own tree.
 */
#include "UsbTree.h"

#include "UsbScan.h"

#include <cstdlib>

namespace probix {

UsbTree UsbTree::fromEnvironment()
{
    return of(std::getenv(USBSCAN_SYSFS_ROOT_VARIABLE));
}

UsbTree UsbTree::of(const char* p_pcRootSetting)
{
    const std::string setting = p_pcRootSetting != nullptr && *p_pcRootSetting != '\0'
        ? p_pcRootSetting
        : USBSCAN_DEFAULT_SYSFS_ROOT;
    const bool absolute = setting.front() == '/';
    std::string root;
    size_t start = 0;
    // Splits on '/', dropping empty and "." parts: "/sys//./" leaves only "sys", giving "/sys",
    // and "a/./b/" gives "a/b"; the bound includes size so the last part is read.
    while (start <= setting.size()) {
        size_t end = setting.find('/', start);
        if (end == std::string::npos) {
            end = setting.size();
        }
        const std::string part = setting.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!root.empty() || absolute) {
                root += '/';
            }
            root += part;
        }
        start = end + 1;
    }
    if (root.empty()) {
        root = absolute ? "/" : ".";
    }
    UsbTree tree;
    tree.root = root;
    // "/" gives "//bus/usb/devices" otherwise.
    tree.devicesFolder = (root == "/" ? std::string() : root) + USBSCAN_DEVICES_FOLDER;
    // Compared after normalisation, so "/sys/" and "/sys/." also count as the kernel tree.
    tree.kernelTree = root == USBSCAN_DEFAULT_SYSFS_ROOT;
    return tree;
}

} // namespace probix
