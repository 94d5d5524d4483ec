/*
 * Turns a USBScan scan into a linked list of wdi_device_info records. For each scanned device,
 * texts come from the scan and from sysfs attributes read under its deviceInstanceId, which is
 * used as the device's folder. Records and texts go into one ListStorage per list, appended under
 * a mutex to a global vector that is never emptied. Every pointer handed to the caller therefore
 * stays valid until the program ends.
 */
#include "UsbDeviceList.h"

#include "UsbScan.h"
#include "WdiLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace wdi {

namespace {

    // The records and texts of every list handed out. Callers never free a
    // list, so the library keeps them until the program ends.
    struct ListStorage
    {
        // Deques never move their elements on push_back, so next pointers into records and
        // character pointers into texts stay valid while the list grows.
        std::deque<wdi_device_info> records;
        std::deque<std::string> texts;
    };

    // Guards only g_storage; each list's storage is built privately and added once it is complete.
    std::mutex g_storageMutex;
    std::vector<std::unique_ptr<ListStorage>> g_storage;

    // A sysfs attribute is at most a page.
    constexpr size_t kMaxAttributeSize = 4096;

    // Each wchar_t is taken as one code point; values above 0x10FFFF and surrogates become U+FFFD.
    // For example, 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    std::string utf8FromWide(const wchar_t* text)
    {
        std::string result;
        if (text == nullptr) {
            return result;
        }
        for (; *text != L'\0'; ++text) {
            auto code = static_cast<unsigned long>(*text);
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                code = 0xFFFD;
            }
            if (code < 0x80) {
                result += static_cast<char>(code);
            } else if (code < 0x800) {
                result += static_cast<char>(0xC0 | (code >> 6));
                result += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                result += static_cast<char>(0xE0 | (code >> 12));
                result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                result += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                result += static_cast<char>(0xF0 | (code >> 18));
                result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                result += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
        return result;
    }

    bool isBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    std::string trimmed(const std::string& text)
    {
        size_t begin = 0;
        size_t end = text.size();
        while (begin < end && isBlank(text[begin])) {
            ++begin;
        }
        while (end > begin && isBlank(text[end - 1])) {
            --end;
        }
        return text.substr(begin, end - begin);
    }

    // One sysfs attribute without the blanks around it; empty when it cannot
    // be read.
    std::string readAttribute(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::string();
        }
        std::string content;
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // End of file or a read error ends the loop, and on an error the bytes read so far are
            // kept.
            if (got <= 0) {
                break;
            }
            content.append(buffer, static_cast<size_t>(got));
            // More than a page is treated as unreadable rather than cut short.
            if (content.size() > kMaxAttributeSize) {
                content.clear();
                break;
            }
        }
        ::close(fd);
        return trimmed(content);
    }

    // A hexadecimal attribute of at most digits digits, as upper-case
    // hexadecimal of exactly that many digits; empty when unreadable.
    std::string hexAttribute(const std::string& path, int digits)
    {
        const std::string text = readAttribute(path);
        // Overlong or non-hexadecimal text gives an empty result. At most four digits are parsed
        // here, so the value cannot overflow.
        if (text.empty() || text.size() > static_cast<size_t>(digits)) {
            return std::string();
        }
        unsigned long value = 0;
        for (const char c : text) {
            int digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return std::string();
            }
            value = value * 16 + static_cast<unsigned long>(digit);
        }
        char formatted[16];
        // The value is padded to the given width, so "1d" with 4 digits gives "001D".
        std::snprintf(formatted, sizeof formatted, "%0*lX", digits, value);
        return formatted;
    }

    // The number of interfaces of the device; 0 when unreadable.
    unsigned interfaceCount(const std::string& deviceDir)
    {
        const std::string text = readAttribute(deviceDir + "/bNumInterfaces");
        // At most three digits, so the count stays below 1000 and cannot overflow.
        if (text.empty() || text.size() > 3) {
            return 0;
        }
        unsigned count = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') {
                return 0;
            }
            count = count * 10 + static_cast<unsigned>(c - '0');
        }
        return count;
    }

    // The name of the driver bound to the interface folder, empty when none.
    std::string boundDriver(const std::string& interfaceDir)
    {
        char target[PATH_MAX];
        // readlink adds no NUL, so only length bytes are used. A link ending in "drivers/usbfs"
        // gives "usbfs".
        const ssize_t length = ::readlink((interfaceDir + "/driver").c_str(), target, sizeof target - 1);
        if (length <= 0) {
            return std::string();
        }
        std::string link(target, static_cast<size_t>(length));
        const size_t slash = link.rfind('/');
        return slash == std::string::npos ? link : link.substr(slash + 1);
    }

    std::string lastElement(const std::string& path)
    {
        std::string trimmedPath = path;
        // Trailing slashes are dropped, except a path that is only "/".
        // "/sys/bus/usb/devices/1-2/" gives "1-2".
        while (trimmedPath.size() > 1 && trimmedPath.back() == '/') {
            trimmedPath.pop_back();
        }
        const size_t slash = trimmedPath.rfind('/');
        return slash == std::string::npos ? trimmedPath : trimmedPath.substr(slash + 1);
    }

    struct DeviceTexts
    {
        std::string desc;
        std::string driver;
        std::string deviceId;
        std::string hardwareId;
        std::string compatibleId;
        std::string upperFilter;
    };

    // Builds the Windows-style ids, such as "USB\VID_8087&PID_0A2B&REV_0100" as hardware id. The
    // device id appends the serial, or the sysfs folder's name when there is no serial. The driver
    // is the one bound to interface 1.0, such as folder "1-2/1-2:1.0". Composite means more than
    // one interface, and the upper filter is always empty.
    DeviceTexts textsOf(const USBScan_UsbDevice& device, bool& composite)
    {
        DeviceTexts texts;
        char ids[32];
        std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X", device.vendorId, device.productId);
        texts.desc = utf8FromWide(device.product);

        const std::string deviceDir = utf8FromWide(device.deviceInstanceId);
        const std::string sysfsName = deviceDir.empty() ? std::string() : lastElement(deviceDir);
        const std::string serial = utf8FromWide(device.serial);
        const std::string instance = serial.empty() ? sysfsName : serial;
        if (!instance.empty()) {
            texts.deviceId = std::string(ids) + '\\' + instance;
        }
        composite = false;
        // Without a folder, only the description and a serial-based device id can be filled, and
        // composite stays false.
        if (deviceDir.empty()) {
            return texts;
        }
        texts.driver = boundDriver(deviceDir + '/' + sysfsName + ":1.0");
        composite = interfaceCount(deviceDir) > 1;
        const std::string revision = hexAttribute(deviceDir + "/bcdDevice", 4);
        if (!revision.empty()) {
            texts.hardwareId = std::string(ids) + "&REV_" + revision;
        }
        const std::string classCode = hexAttribute(deviceDir + "/bDeviceClass", 2);
        const std::string subClass = hexAttribute(deviceDir + "/bDeviceSubClass", 2);
        const std::string protocol = hexAttribute(deviceDir + "/bDeviceProtocol", 2);
        // The compatible id needs all three class bytes; a single unreadable one leaves it empty.
        if (!classCode.empty() && !subClass.empty() && !protocol.empty()) {
            texts.compatibleId = "USB\\Class_" + classCode + "&SubClass_" + subClass + "&Prot_" + protocol;
        }
        return texts;
    }

    // Keeps the text in the storage and returns its characters.
    char* keep(ListStorage& storage, const std::string& text, bool trim)
    {
        storage.texts.push_back(trim ? trimmed(text) : text);
        return storage.texts.back().data();
    }

    // user is the caller's std::string. Only fatal messages are kept, each replacing the previous
    // one.
    void keepLastMessage(USBScan_LogLevel level, const wchar_t* text, void* user)
    {
        if (level == USBScan_Fatal) {
            *static_cast<std::string*>(user) = utf8FromWide(text);
        }
    }

} // namespace

int UsbDeviceList::create(wdi_device_info*& list, bool trimWhitespaces)
{
    // list is null on every failure path.
    list = nullptr;
    std::string lastFailure;
    // The scan is freed on every return, including the out-of-memory path. The records hold copies
    // of its texts, never pointers into it.
    const std::unique_ptr<USBScan_UsbDeviceList, decltype(&USBScan_freeUsbDeviceList)> scan(
        USBScan_scanUsbDevices(&keepLastMessage, &lastFailure), &USBScan_freeUsbDeviceList);
    if (scan == nullptr) {
        WdiLog::failure("cannot list the USB devices: "
                        + (lastFailure.empty() ? std::string("unknown failure") : lastFailure));
        return WDI_ERROR_IO;
    }
    try {
        auto storage = std::make_unique<ListStorage>();
        wdi_device_info* previous = nullptr;
        // The list follows the scan's order. With no devices, list stays null, an empty storage is
        // kept, and WDI_SUCCESS is returned.
        for (uint32_t i = 0; i < scan->count; ++i) {
            const USBScan_UsbDevice& device = scan->devices[i];
            bool composite = false;
            const DeviceTexts texts = textsOf(device, composite);
            storage->records.emplace_back();
            wdi_device_info& record = storage->records.back();
            record.next = nullptr;
            record.vid = device.vendorId;
            record.pid = device.productId;
            record.is_composite = composite ? 1 : 0;
            // mi and driver_version are not derived and are always 0.
            record.mi = 0;
            record.desc = keep(*storage, texts.desc, trimWhitespaces);
            record.driver = keep(*storage, texts.driver, trimWhitespaces);
            record.device_id = keep(*storage, texts.deviceId, trimWhitespaces);
            record.hardware_id = keep(*storage, texts.hardwareId, trimWhitespaces);
            record.compatible_id = keep(*storage, texts.compatibleId, trimWhitespaces);
            record.upper_filter = keep(*storage, texts.upperFilter, trimWhitespaces);
            record.driver_version = 0;
            if (previous != nullptr) {
                previous->next = &record;
            } else {
                list = &record;
            }
            previous = &record;
        }
        const std::lock_guard<std::mutex> lock(g_storageMutex);
        g_storage.push_back(std::move(storage));
    } catch (const std::bad_alloc&) {
        // list may already point into the partly built storage, which is freed as the try block is
        // left.
        list = nullptr;
        WdiLog::failure("cannot list the USB devices: out of memory");
        return WDI_ERROR_RESOURCE;
    }
    return WDI_SUCCESS;
}

} // namespace wdi
