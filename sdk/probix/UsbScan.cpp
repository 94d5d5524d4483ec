/*
 * Runs one scan for the C interface: a sysfs walker fills a UsbWalkResult, which is then packed
 * into one calloc'd block of fixed-layout records whose strings are separate malloc'd wide copies.
 * The static asserts pin the record layout that C callers read. Whatever USBScan_scanUsbDevices
 * returns must go back through USBScan_freeUsbDeviceList, which releases each record's strings
 * before the block. Every message goes through one UsbWalkLog bound to the caller's callback and
 * user pointer.
 */
#include "UsbScan.h"

#include "SysfsUsbWalker.h"
#include "USBScanLib.h"
#include "UsbWalkLog.h"
#include "WideText.h"
#include "probix_build_date.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// A field moved or resized would shift what C callers read, so these checks fail the build first.
static_assert(sizeof(USBScan_PortPath) == 8, "a port path is eight bytes");
static_assert(offsetof(USBScan_UsbDevice, portId) == 16, "record layout");
static_assert(offsetof(USBScan_UsbDevice, serial) == 32, "record layout");
static_assert(offsetof(USBScan_UsbDeviceList, devices) == 8, "list layout");

namespace {

// Packs element k minus one into byte k for up to seven elements and the count minus one into byte
// 7; path 2/3/1 gives bytes 1, 2 and 0 with byte 7 = 2, so the id 0x0200000000000201.
uint64_t portIdOf(const USBScan_PortPath& path)
{
    uint64_t id = 0;
    const unsigned count = path.count < 7 ? path.count : 7;
    for (unsigned k = 0; k < count; ++k) {
        id |= static_cast<uint64_t>(static_cast<uint8_t>(path.elements[k] - 1)) << (8 * k);
    }
    id |= static_cast<uint64_t>(static_cast<uint8_t>(path.count - 1)) << 56;
    return id;
}

// A copy of the text from the library's heap, null when empty or when memory
// runs out.
wchar_t* copyText(const std::string& text)
{
    if (text.empty()) {
        return nullptr;
    }
    const std::wstring wide = probix::wideFromUtf8(text);
    // The size includes the terminator, which wmemcpy copies too; a failed malloc leaves the field
    // null with no message.
    auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
    }
    return copy;
}

void fillRecord(const probix::UsbDeviceEntry& entry, const probix::UsbWalkResult& walk,
                USBScan_UsbDevice& record)
{
    // Speed index 2 is SuperSpeed, so the device's own path goes to usb3Path; path fields not set
    // here stay zero because the block comes from calloc.
    const bool superSpeed = entry.speed == 2;
    if (superSpeed) {
        record.usb3Path = entry.path;
    } else {
        record.usb2Path = entry.path;
    }
    record.portId = portIdOf(entry.path);

    // The companion path is the companion hub's recorded path plus the companion port, built only
    // when that hub was walked and has room for one more element: hub path 1/2 and port 3 give
    // 1/2/3.
    if (entry.companionPort != 0 && !entry.companionHub.empty()) {
        const auto hub = walk.hubs.find(entry.companionHub);
        if (hub != walk.hubs.end() && hub->second.count < 7) {
            USBScan_PortPath companion = hub->second;
            companion.elements[companion.count] = entry.companionPort;
            ++companion.count;
            if (superSpeed) {
                record.usb2Path = companion;
                record.portId = portIdOf(companion);
            } else {
                record.usb3Path = companion;
            }
        }
    }

    record.hasCompanionPort = entry.hasCompanionPort ? 1 : 0;
    record.speed = entry.speed;
    record.vendorId = entry.vendorId;
    record.productId = entry.productId;
    record.serial = copyText(entry.serial);
    record.manufacturer = copyText(entry.manufacturer);
    record.product = copyText(entry.product);
    record.deviceInstanceId = copyText(entry.deviceInstanceId);
    record.driverKeyName = copyText(entry.driverKeyName);
}

USBScan_UsbDeviceList* buildList(const probix::UsbWalkResult& walk, const probix::UsbWalkLog& log)
{
    const size_t count = walk.devices.size();
    // One calloc holds the header and all records, so a count of 0 still yields a valid zeroed
    // block, and every reserved field reads zero.
    auto* list = static_cast<USBScan_UsbDeviceList*>(
        std::calloc(1, sizeof(USBScan_UsbDeviceList) + count * sizeof(USBScan_UsbDevice)));
    if (list == nullptr) {
        log.failure(USBScan_Fatal, "Fail to allocate memory for detected device list", ENOMEM);
        return nullptr;
    }
    list->count = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        fillRecord(walk.devices[i], walk, list->devices[i]);
    }
    if (count == 0) {
        log.message(USBScan_Info, "No device found");
    } else if (count == 1) {
        log.message(USBScan_Info, "One device found");
    } else {
        log.message(USBScan_Info, std::to_string(count) + " devices found");
    }
    return list;
}

} // namespace

USBScan_UsbDeviceList* USBScan_scanUsbDevices(USBScan_LogCallback callback, void* user)
{
    // The log lives on the stack for the whole scan; the callback is only called during this call.
    const probix::UsbWalkLog log(callback, user);
    try {
        // The kernel's device tree, unless the environment names another one
        // (tests and simulated devices use small copies).
        probix::SysfsUsbWalker walker(probix::UsbTree::fromEnvironment());
        probix::UsbWalkResult walk;
        // A false walk means the controller list could not be read; the walker has already
        // reported it, so nothing more is sent here.
        if (!walker.walk(walk, log)) {
            return nullptr;
        }
        return buildList(walk, log);
    } catch (const std::bad_alloc&) {
        // No exception may leave a C function.
        log.failure(USBScan_Fatal, "Fail to allocate memory for detected device list", ENOMEM);
        return nullptr;
    }
}

void USBScan_freeUsbDeviceList(USBScan_UsbDeviceList* list)
{
    if (list == nullptr) {
        return;
    }
    // free does nothing on a null pointer, so strings that were empty or failed to copy need no
    // check.
    for (uint32_t i = 0; i < list->count; ++i) {
        USBScan_UsbDevice& record = list->devices[i];
        std::free(record.serial);
        std::free(record.manufacturer);
        std::free(record.product);
        std::free(record.deviceInstanceId);
        std::free(record.driverKeyName);
    }
    std::free(list);
}

// The static string lives until the program ends, so the returned pointer stays valid across
// calls.
const char* USBScan_getVersion(void)
{
    // Joined once, at the first call: the date is not a literal.
    static const std::string text = std::string("USB Scan library v1.3.0.0 built on ") + PROBIX_BUILD_DATE;
    return text.c_str();
}
