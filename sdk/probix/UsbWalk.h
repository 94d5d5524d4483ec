// What a walk of the USB tree collects before it becomes the exported device
// list, and the interface of the walk itself.
#pragma once

#include "UsbScan.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace probix {

class UsbWalkLog;

// One connected device that is not a hub. Texts are UTF-8.
struct UsbDeviceEntry
{
    USBScan_PortPath path {};
    // The port number of the companion port, 0 when none.
    uint8_t companionPort = 0;
    // The name of the hub that holds the companion port.
    std::string companionHub;
    bool hasCompanionPort = false;
    uint32_t speed = 0;
    std::string deviceInstanceId;
    std::string serial;
    std::string manufacturer;
    std::string product;
    std::string driverKeyName;
    uint16_t vendorId = 0xFFFF;
    uint16_t productId = 0xFFFF;
};

struct UsbWalkResult
{
    // The devices in walk order.
    std::vector<UsbDeviceEntry> devices;
    // Every hub walked, by name; the first path of a name stays.
    std::map<std::string, USBScan_PortPath> hubs;
};

// The source of the USB tree: one implementation per platform.
class UsbWalker
{
public:
    virtual ~UsbWalker() = default;

    // Walks every controller, hub and port into result, reporting through log.
    // Returns false, after reporting it, when the controller list cannot be read;
    // every other failure is reported and skipped.
    virtual bool walk(UsbWalkResult& result, const UsbWalkLog& log) = 0;
};

} // namespace probix
