/*
 * Walks a sysfs USB tree from the root hubs "usbN" of the devices folder and fills a UsbWalkResult
 * with the port path of each walked hub and one entry per non-hub device. walk checks the root,
 * lists the devices folder once into m_names and calls walkHub for each root hub in ascending
 * number. walkHub reads the port count, finds its children by name prefix in m_names, reads each
 * port's companion through its "peer" link and calls walkPort. walkPort reads ids and class,
 * recurses into walkHub for a hub and otherwise builds an entry. m_result and m_log are set by
 * walk and used by every other method, so walk must come first.
 */
#include "SysfsUsbWalker.h"

#include "UsbWalkLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace probix {

namespace {

    // Controllers, ports and companion ports are stored in one byte.
    constexpr unsigned kMaxNumber = 255;
    // Elements of a port path.
    constexpr unsigned kMaxPathElements = 7;
    // A sysfs attribute is at most a page; anything longer is not an attribute.
    constexpr size_t kMaxAttributeSize = 65536;
    // The device class code of a hub: walkPort walks a device with this class as a hub and never
    // lists it as a device.
    constexpr unsigned kHubClass = 0x09;

    // Parses a decimal number made only of digits, without a leading zero. Returns
    // false for anything else or for a value above max.
    bool parseNumber(const std::string& text, unsigned max, unsigned& value)
    {
        // At most 9 digits keeps result * 10 below the range of unsigned; "0" is accepted but "07"
        // is not, and "12" gives 12.
        if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) {
            return false;
        }
        unsigned result = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            result = result * 10 + static_cast<unsigned>(c - '0');
        }
        if (result > max) {
            return false;
        }
        value = result;
        return true;
    }

    // Accepts up to 8 hexadecimal characters; for example, "046d" with max 0xFFFF gives 0x46d.
    bool parseHex(const std::string& text, unsigned long max, unsigned long& value)
    {
        if (text.empty() || text.size() > 8) {
            return false;
        }
        char* end = nullptr;
        // Cleared first so that an older errno value is not taken for an overflow reported by
        // strtoul.
        errno = 0;
        const unsigned long result = std::strtoul(text.c_str(), &end, 16);
        // The first-character check refuses text that strtoul would otherwise accept, such as
        // leading blanks or a sign ("-1", " 1a").
        if (errno != 0 || end != text.c_str() + text.size() || result > max
            || !std::isxdigit(static_cast<unsigned char>(text[0]))) {
            return false;
        }
        value = result;
        return true;
    }

    // Reads one sysfs attribute without its trailing line feed and up to its first
    // NUL. Returns false with the error number in error when it cannot be read.
    bool readAttribute(const std::string& path, std::string& value, int& error)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return false;
        }
        std::string content;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                // A read cut short by a signal is simply retried.
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                ::close(fd);
                return false;
            }
            if (got == 0) {
                break;
            }
            content.append(buffer, static_cast<size_t>(got));
            // Checked after each chunk, so the text may run up to one buffer past the limit before
            // the read fails with EFBIG.
            if (content.size() > kMaxAttributeSize) {
                ::close(fd);
                error = EFBIG;
                return false;
            }
        }
        ::close(fd);
        // The text is cut at its first NUL, and then every trailing line feed is removed:
        // "abc\n\n" gives "abc", while other blanks are kept.
        const size_t nul = content.find('\0');
        if (nul != std::string::npos) {
            content.resize(nul);
        }
        while (!content.empty() && content.back() == '\n') {
            content.pop_back();
        }
        value = content;
        error = 0;
        return true;
    }

    // Appends to names without clearing it and skips "." and "..". errno is cleared before each
    // readdir, so a null entry with errno 0 marks the end of the folder and any other value a read
    // error; names read before an error stay in names.
    bool listFolder(const std::string& path, std::vector<std::string>& names, int& error)
    {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            error = errno;
            return false;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                break;
            }
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        error = errno;
        ::closedir(dir);
        return error == 0;
    }

    // Empty when realpath fails; the buffer that realpath allocates is freed once it has been
    // copied.
    std::string canonicalPath(const std::string& path)
    {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return std::string();
        }
        std::string result = resolved;
        std::free(resolved);
        return result;
    }

    // No bound is checked here: walkHub returns before walking ports once a path holds 7 elements,
    // so a path built by this function holds at most 7.
    USBScan_PortPath extendedPath(const USBScan_PortPath& path, unsigned port)
    {
        USBScan_PortPath result = path;
        result.elements[result.count] = static_cast<uint8_t>(port);
        ++result.count;
        return result;
    }

    // The speed index of a "speed" attribute in Mbit/s: "1.5" and "12" give 0,
    // "480" gives 1, "5000" and above give 2, anything else gives 0.
    uint32_t speedIndex(const std::string& speed)
    {
        char* end = nullptr;
        // "1.5" gives 1.5 Mbit/s and index 0, "480" gives 1, "10000" gives 2, and text without a
        // leading number, such as "unknown", gives 0 through the end check.
        const double mbits = std::strtod(speed.c_str(), &end);
        if (end == speed.c_str()) {
            return 0;
        }
        if (mbits >= 5000.0) {
            return 2;
        }
        if (mbits == 480.0) {
            return 1;
        }
        return 0;
    }

    // The value of one KEY=value line of a uevent file, empty when absent.
    std::string ueventValue(const std::string& uevent, const std::string& key)
    {
        // The '=' in the marker stops "DEV" from matching "DEVNAME"; since only line starts are
        // compared, "DEVNAME=bus/usb/001/002" gives "bus/usb/001/002".
        const std::string marker = key + '=';
        size_t start = 0;
        while (start < uevent.size()) {
            size_t end = uevent.find('\n', start);
            if (end == std::string::npos) {
                end = uevent.size();
            }
            if (uevent.compare(start, marker.size(), marker) == 0) {
                return uevent.substr(start + marker.size(), end - start - marker.size());
            }
            start = end + 1;
        }
        return std::string();
    }

} // namespace

// Only stores the two folders; nothing is read until walk.
SysfsUsbWalker::SysfsUsbWalker(const UsbTree& tree)
    : m_root(tree.root)
    , m_devicesDir(tree.devicesFolder)
{
}

bool SysfsUsbWalker::walk(UsbWalkResult& result, const UsbWalkLog& log)
{
    // Clearing m_names keeps names from an earlier walk out of this one's child lookups.
    m_result = &result;
    m_log = &log;
    m_names.clear();

    static const char* const kListFailure = "Cannot fetch USB root hub list";
    struct stat rootInfo
    {
    };
    // A root that is missing or not a folder is fatal, unlike a missing devices folder.
    if (::stat(m_root.c_str(), &rootInfo) != 0) {
        log.failure(USBScan_Fatal, kListFailure, errno);
        return false;
    }
    if (!S_ISDIR(rootInfo.st_mode)) {
        log.failure(USBScan_Fatal, kListFailure, ENOTDIR);
        return false;
    }
    std::vector<std::string> names;
    int error = 0;
    // A missing devices folder returns true having walked nothing.
    if (!listFolder(m_devicesDir, names, error)) {
        // A system without a USB bus has no bus/usb folder at all: that is an
        // empty tree, not a failure.
        if (error == ENOENT) {
            return true;
        }
        log.failure(USBScan_Fatal, kListFailure, error);
        return false;
    }
    // m_names keeps the names in order, which lets walkHub find a hub's children with lower_bound.
    m_names.insert(names.begin(), names.end());

    std::vector<unsigned> controllers;
    bool ignored = false;
    for (const std::string& name : m_names) {
        // "usb0", "usb01" and a bare "usb" are skipped silently. The UINT_MAX / 10 limit lets a
        // number such as 300 parse, so that "usb300" is counted as ignored and warned about rather
        // than dropped unseen.
        if (name.compare(0, 3, "usb") != 0) {
            continue;
        }
        unsigned number = 0;
        if (!parseNumber(name.substr(3), UINT_MAX / 10, number) || number == 0) {
            continue;
        }
        if (number > kMaxNumber) {
            ignored = true;
            continue;
        }
        controllers.push_back(number);
    }
    // Numeric order, so usb2 is walked before usb10 even though the names sort the other way.
    std::sort(controllers.begin(), controllers.end());

    for (const unsigned number : controllers) {
        const std::string name = "usb" + std::to_string(number);
        // The resolved path is only written to the trace log; the walk itself goes by the name.
        std::string controllerPath = canonicalPath(m_devicesDir + '/' + name);
        if (controllerPath.empty()) {
            controllerPath = m_devicesDir + '/' + name;
        }
        log.message(USBScan_Trace, "Controller path: " + controllerPath);
        // The controller number is the first element of every port path under it.
        USBScan_PortPath path {};
        path.elements[0] = static_cast<uint8_t>(number);
        path.count = 1;
        walkHub(name, path);
    }
    if (ignored) {
        log.message(USBScan_Warning, "Ignoring host controller after id 255");
    }
    return true;
}

void SysfsUsbWalker::walkHub(const std::string& name, const USBScan_PortPath& path)
{
    const std::string hubDir = m_devicesDir + '/' + name;
    if (path.count >= kMaxPathElements) {
        // Its ports would need an eighth path element.
        m_log->portMessage(USBScan_Error, path, 0, "Hub too deep. Ignoring the ports of " + hubDir);
        return;
    }
    m_log->portMessage(USBScan_Trace, path, 0, "Walk into " + hubDir);

    // The hub's own folder holds its interfaces ("1-2:1.0"), which hold the
    // port folders. A hub whose folder cannot be listed cannot be walked.
    std::vector<std::string> entries;
    int error = 0;
    // The listing is only used for the interface folders, whose names contain ':'.
    if (!listFolder(hubDir, entries, error)) {
        m_log->portFailure(USBScan_Error, path, 0, "Fail to fetch handle to hub", error);
        return;
    }
    std::vector<std::string> interfaces;
    for (const std::string& entry : entries) {
        if (entry.find(':') != std::string::npos) {
            interfaces.push_back(entry);
        }
    }
    // The sorted order decides which interface readCompanion tries first.
    std::sort(interfaces.begin(), interfaces.end());

    // The hub's port count is its node information: without it the hub is
    // neither walked nor known as the hub of a companion port.
    static const char* const kHubNodeFailure = "Fail to fetch hub node information";
    unsigned portCount = 0;
    std::string maxChild;
    if (!readAttribute(hubDir + "/maxchild", maxChild, error)) {
        m_log->portFailure(USBScan_Error, path, 0, kHubNodeFailure, error);
        return;
    }
    // A port count above 255, or one that is not a plain number, refuses the hub before it is
    // recorded in m_result->hubs.
    if (!parseNumber(maxChild, kMaxNumber, portCount)) {
        m_log->portFailure(USBScan_Error, path, 0, kHubNodeFailure, EINVAL);
        return;
    }
    m_result->hubs.emplace(name, path);

    // Children of a root hub "usbN" are "N-P", children of hub "X" are "X.P".
    std::string childPrefix;
    // For root hub path {1} the prefix is "1-"; for hub "1-2" it is "1-2.". "1-2.3" then gives
    // port 3, while "1-2.3.1" and "1-2:1.0" fail parseNumber and are skipped, so only direct
    // children are kept.
    if (path.count == 1) {
        childPrefix = std::to_string(path.elements[0]) + '-';
    } else {
        childPrefix = name + '.';
    }
    std::map<unsigned, std::string> children;
    // Starts at the first name not below the prefix and stops at the first that does not begin
    // with it.
    for (auto it = m_names.lower_bound(childPrefix);
         it != m_names.end() && it->compare(0, childPrefix.size(), childPrefix) == 0; ++it) {
        unsigned port = 0;
        if (parseNumber(it->substr(childPrefix.size()), kMaxNumber, port) && port != 0) {
            children.emplace(port, *it);
        }
    }

    // Ports without a device are those up to the hub's port count that have no
    // child. The companion port is read first, for an empty port as well.
    unsigned lastPort = portCount;
    if (!children.empty()) {
        // Child folders beyond the port count are still walked: port count 4 with a child on port
        // 6 walks ports 1 to 6.
        lastPort = std::max(lastPort, children.rbegin()->first);
    }
    for (unsigned port = 1; port <= lastPort; ++port) {
        std::string companionHub;
        unsigned companionPort = 0;
        // When the companion cannot be read, the port is skipped entirely, even if a device is
        // attached to it.
        if (!readCompanion(name, interfaces, port, path, companionHub, companionPort)) {
            continue;
        }
        const auto child = children.find(port);
        if (child == children.end()) {
            m_log->portMessage(USBScan_Trace, path, port, "Ignoring disconnected device");
            continue;
        }
        walkPort(port, path, child->second, companionHub, companionPort);
    }
    m_log->portMessage(USBScan_Trace, path, 0, "Leave " + name);
}

// Looks for "<interface>/<hub>-port<N>/peer" in each interface in turn. A missing link moves on to
// the next interface; when no interface has one, the result is true and the outputs stay as they
// were, so companionPort stays 0.
bool SysfsUsbWalker::readCompanion(const std::string& hubName, const std::vector<std::string>& interfaces,
                                   unsigned port, const USBScan_PortPath& hubPath, std::string& companionHub,
                                   unsigned& companionPort)
{
    const std::string hubDir = m_devicesDir + '/' + hubName;
    const std::string portName = hubName + "-port" + std::to_string(port);
    for (const std::string& interface : interfaces) {
        const std::string peer = hubDir + '/' + interface + '/' + portName + "/peer";
        char target[PATH_MAX];
        // One byte is kept free because readlink does not end the text with a NUL.
        const ssize_t length = ::readlink(peer.c_str(), target, sizeof target - 1);
        if (length < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                continue;
            }
            m_log->portFailure(USBScan_Error, hubPath, port, "Fail to fetch port connector properties",
                               errno);
            return false;
        }
        target[length] = '\0';
        // The link ends in the peer's port folder, "<hub>-port<N>".
        std::string peerName = target;
        const size_t slash = peerName.rfind('/');
        if (slash != std::string::npos) {
            peerName.erase(0, slash + 1);
        }
        const size_t mark = peerName.rfind("-port");
        // A name without "-port", one starting with it, or one with an unusable or zero number
        // gives true without a companion.
        if (mark == std::string::npos || mark == 0) {
            return true;
        }
        unsigned number = 0;
        if (!parseNumber(peerName.substr(mark + 5), UINT_MAX / 10, number) || number == 0) {
            return true;
        }
        // A companion port must fit in one byte; a larger one makes the caller skip the port.
        if (number > kMaxNumber) {
            m_log->portMessage(USBScan_Error, hubPath, port,
                               "Companion port too high. Cannot handle port number > 16 (here "
                                   + std::to_string(number) + ")");
            return false;
        }
        companionHub = peerName.substr(0, mark);
        companionPort = number;
        return true;
    }
    return true;
}

void SysfsUsbWalker::walkPort(unsigned port, const USBScan_PortPath& hubPath, const std::string& deviceName,
                              const std::string& companionHub, unsigned companionPort)
{
    // What the connection itself tells: speed, ids and device class.
    static const char* const kNodeFailure = "Fail to fetch node informations";
    const std::string deviceDir = m_devicesDir + '/' + deviceName;
    std::string speed;
    std::string vendor;
    std::string product;
    std::string deviceClass;
    int error = 0;
    // The reads stop at the first failure, so error holds the errno of that read.
    if (!readAttribute(deviceDir + "/speed", speed, error)
        || !readAttribute(deviceDir + "/idVendor", vendor, error)
        || !readAttribute(deviceDir + "/idProduct", product, error)
        || !readAttribute(deviceDir + "/bDeviceClass", deviceClass, error)) {
        m_log->portFailure(USBScan_Error, hubPath, port, kNodeFailure, error);
        return;
    }
    unsigned long vendorId = 0;
    unsigned long productId = 0;
    unsigned long classCode = 0;
    // The ids must fit in 16 bits and the class code in 8; otherwise the port is skipped with
    // EINVAL.
    if (!parseHex(vendor, 0xFFFF, vendorId) || !parseHex(product, 0xFFFF, productId)
        || !parseHex(deviceClass, 0xFF, classCode)) {
        m_log->portFailure(USBScan_Error, hubPath, port, kNodeFailure, EINVAL);
        return;
    }
    const USBScan_PortPath ownPath = extendedPath(hubPath, port);

    // A hub is walked in place of being listed, one path element deeper; walkHub's depth check
    // bounds this recursion.
    if (classCode == kHubClass) {
        walkHub(deviceName, ownPath);
        return;
    }

    UsbDeviceEntry entry;
    std::string uevent;
    // A missing uevent file or DEVNAME line is only a warning, and driverKeyName keeps its
    // default.
    if (!readAttribute(deviceDir + "/uevent", uevent, error)) {
        m_log->portFailure(USBScan_Warning, hubPath, port, "Fail to fetch Driver Key Name", error);
    } else {
        const std::string node = ueventValue(uevent, "DEVNAME");
        if (node.empty()) {
            m_log->portFailure(USBScan_Warning, hubPath, port, "Fail to fetch Driver Key Name", ENODATA);
        } else {
            entry.driverKeyName = "/dev/" + node;
        }
    }
    // Empty when realpath fails.
    entry.deviceInstanceId = canonicalPath(deviceDir);
    readStrings(deviceDir, hubPath, port, entry);

    entry.speed = speedIndex(speed);
    entry.path = ownPath;
    // Without a peer link the entry still counts as having a companion port when its speed index
    // is 2, with companionHub and companionPort left at their defaults.
    if (companionPort != 0) {
        entry.companionPort = static_cast<uint8_t>(companionPort);
        entry.companionHub = companionHub;
        entry.hasCompanionPort = true;
    } else {
        entry.hasCompanionPort = entry.speed == 2;
    }
    // parseHex bounded both values to 0xFFFF, so the casts keep the full value.
    entry.vendorId = static_cast<uint16_t>(vendorId);
    entry.productId = static_cast<uint16_t>(productId);
    m_result->devices.push_back(entry);
    m_log->portMessage(USBScan_Info, ownPath, 0, "Device found");
}

void SysfsUsbWalker::readStrings(const std::string& deviceDir, const USBScan_PortPath& hubPath, unsigned port,
                                 UsbDeviceEntry& entry)
{
    struct StringAttribute
    {
        const char* file;
        std::string* value;
        USBScan_LogLevel level;
        const char* failure;
    };
    const StringAttribute attributes[] = {
        { "serial", &entry.serial, USBScan_Warning, "Fail to fetch serial" },
        { "manufacturer", &entry.manufacturer, USBScan_Debug, "Fail to fetch vendor name" },
        { "product", &entry.product, USBScan_Debug, "Fail to fetch product name" },
    };
    // A device without any string descriptor shows none of the three files.
    bool anyPresent = false;
    for (const StringAttribute& attribute : attributes) {
        struct stat info
        {
        };
        // A file counts as present when stat succeeds or fails for any reason other than ENOENT,
        // such as EACCES.
        if (::stat((deviceDir + '/' + attribute.file).c_str(), &info) == 0 || errno != ENOENT) {
            anyPresent = true;
        }
    }
    // With none of the three files, a single warning is written and the three strings keep their
    // defaults.
    if (!anyPresent) {
        m_log->portMessage(USBScan_Warning, hubPath, port, "USB Language ID not supported");
        return;
    }
    for (const StringAttribute& attribute : attributes) {
        int error = 0;
        // Each string is read on its own: one that fails is cleared and logged at its own level,
        // Warning for the serial and Debug for the names, while the others are still read.
        if (!readAttribute(deviceDir + '/' + attribute.file, *attribute.value, error)) {
            attribute.value->clear();
            m_log->portFailure(attribute.level, hubPath, port, attribute.failure, error);
        }
    }
}

} // namespace probix
