// The USB tree as Linux shows it in sysfs.
#pragma once

#include "UsbTree.h"
#include "UsbWalk.h"

#include <set>
#include <string>
#include <vector>

namespace probix {

// Walks <root>/bus/usb/devices: the root hubs "usbN" are the controllers (N is
// element 0 of their paths), devices are named "N-P1.P2...", a device of class
// 09 is a hub whose children extend its name. Companion ports come from the
// "peer" links of the hubs' port folders ("<hub>-port<N>/peer").
class SysfsUsbWalker : public UsbWalker
{
public:
    explicit SysfsUsbWalker(const UsbTree& tree);

    bool walk(UsbWalkResult& result, const UsbWalkLog& log) override;

private:
    void walkHub(const std::string& name, const USBScan_PortPath& path);
    // Lists the device on a port, or walks it when it is a hub. companionPort
    // is 0 when the port has no companion.
    void walkPort(unsigned port, const USBScan_PortPath& hubPath, const std::string& deviceName,
                  const std::string& companionHub, unsigned companionPort);
    // Reads the peer link of a hub port. Returns false, after reporting it, when
    // the port must not be walked.
    bool readCompanion(const std::string& hubName, const std::vector<std::string>& interfaces, unsigned port,
                       const USBScan_PortPath& hubPath, std::string& companionHub, unsigned& companionPort);
    void readStrings(const std::string& deviceDir, const USBScan_PortPath& hubPath, unsigned port,
                     UsbDeviceEntry& entry);

    std::string m_root;
    std::string m_devicesDir;
    std::set<std::string> m_names;
    UsbWalkResult* m_result = nullptr;
    const UsbWalkLog* m_log = nullptr;
};

} // namespace probix
