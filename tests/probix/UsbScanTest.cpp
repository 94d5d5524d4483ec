// The USB enumeration library against small sysfs trees.

#include "UsbScan.h"
#include "USBScanLib.h"

#include "TestUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One message as the scan library delivered it, so that whole runs can be compared in order with
// ==.
struct Message
{
    int level;
    std::wstring text;

    bool operator==(const Message& other) const { return level == other.level && text == other.text; }
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure output; the
// wide text goes through QString to reach a narrow stream.
void PrintTo(const Message& message, std::ostream* out)
{
    *out << message.level << " \"" << QString::fromStdWString(message.text).toStdString() << '"';
}

// Has the C callback signature the library takes. user is the vector passed alongside this
// function to USBScan_scanUsbDevices, and the text is copied into a std::wstring so the stored
// message does not depend on the library's buffer.
void collect(USBScan_LogLevel level, const wchar_t* text, void* user)
{
    // The level is stored as an int, so Message can compare and print it without knowing the enum.
    static_cast<std::vector<Message>*>(user)->push_back({ level, text });
}

using ListPtr = std::unique_ptr<USBScan_UsbDeviceList, decltype(&USBScan_freeUsbDeviceList)>;

// The result of one scan. The list is released with USBScan_freeUsbDeviceList when the Scan goes
// away, and it is null when the scan failed.
struct Scan
{
    ListPtr list { nullptr, &USBScan_freeUsbDeviceList };
    std::vector<Message> messages;
};

// Points the library at a folder through PROBIX_SYSFS_ROOT. The variable is set for the whole
// process, so it also affects later scans until another test sets or unsets it.
Scan scanRoot(const QString& root)
{
    // The path is encoded with the file-name encoding so that non-ASCII folder names still reach
    // the library as valid paths.
    qputenv("PROBIX_SYSFS_ROOT", QFile::encodeName(root));
    Scan scan;
    scan.list.reset(USBScan_scanUsbDevices(&collect, &scan.messages));
    return scan;
}

// Scans one of the named test fixture trees.
Scan scanTree(const QString& tree)
{
    return scanRoot(vqtest::fixture(tree));
}

// The folder in a fixture tree that holds the controller and device entries, which is where the
// scan expects them under the root.
QString devicesDir(const QString& tree)
{
    return vqtest::fixture(tree) + QStringLiteral("/bus/usb/devices");
}

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// Returns the used elements of a path, capped at 7 so an out-of-range count never reads past the
// element array. An empty result means a count of zero.
std::vector<int> elementsOf(const USBScan_PortPath& path)
{
    std::vector<int> elements;
    for (int i = 0; i < path.count && i < 7; ++i) {
        elements.push_back(path.elements[i]);
    }
    return elements;
}

// Unused elements of a path are zero.
bool tailIsZero(const USBScan_PortPath& path)
{
    // When count is 7 the loop does not run, and a full path passes.
    for (int i = path.count; i < 7; ++i) {
        if (path.elements[i] != 0) {
            return false;
        }
    }
    return true;
}

// Maps null to the text "<null>" so a null field and a string field can be compared with EXPECT_EQ
// and a mismatch still prints readably.
std::wstring textOf(const wchar_t* text)
{
    return text == nullptr ? std::wstring(L"<null>") : std::wstring(text);
}

// Exact match of level and text; the position in the run is not checked.
bool contains(const std::vector<Message>& messages, const Message& wanted)
{
    for (const Message& message : messages) {
        if (message == wanted) {
            return true;
        }
    }
    return false;
}

// Fixes the binary layout of the records on a 64-bit build, so a field that is moved or resized
// fails here. Each path is 8 bytes, so usb3Path starts at 8. hasCompanionPort and speed are 4
// bytes each, at 24 and 28. The strings follow at 8-byte steps. devices starts at 8 while the
// whole list struct is 8 bytes, so the records lie beyond the struct's own size, right after its
// header.
TEST(UsbScanLayout, RecordHasThePointerSizedLayout)
{
    EXPECT_EQ(sizeof(USBScan_PortPath), 8u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, usb2Path), 0u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, usb3Path), 8u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, portId), 16u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, hasCompanionPort), 24u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, speed), 28u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, serial), 32u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, vendorId), 40u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, manufacturer), 48u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, productId), 56u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, product), 64u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, deviceInstanceId), 72u);
    EXPECT_EQ(offsetof(USBScan_UsbDevice, driverKeyName), 80u);
    EXPECT_EQ(sizeof(USBScan_UsbDevice), 96u);
    EXPECT_EQ(offsetof(USBScan_UsbDeviceList, devices), 8u);
    EXPECT_EQ(sizeof(USBScan_UsbDeviceList), 8u);
}

// One expected record. The rows of a TreeCase are in the order the scan must list the devices.
struct ExpectedDevice
{
    // The sysfs name of the device, for its instance id.
    const char* name;
    // An empty vector means that path must have a count of zero and all elements zero.
    std::vector<int> usb2Path;
    std::vector<int> usb3Path;
    // Compared in hex on failure, where each byte matches one path element as the comment above
    // the instantiation explains.
    uint64_t portId;
    uint32_t hasCompanionPort;
    uint32_t speed;
    uint16_t vendorId;
    uint16_t productId;
    const wchar_t* serial;
    const wchar_t* manufacturer;
    const wchar_t* product;
    // nullptr means the record's field must be null, which textOf turns into "<null>" on both
    // sides.
    const wchar_t* driverKeyName;
};

struct TreeCase
{
    const char* tree;
    std::vector<ExpectedDevice> devices;
};

void PrintTo(const TreeCase& treeCase, std::ostream* out)
{
    *out << treeCase.tree;
}

// Empty fixture class; it only carries the TreeCase parameter.
class UsbScanTree : public ::testing::TestWithParam<TreeCase>
{
};

// Walks the list in order against the table. The instance id is not in the table because it is the
// canonical path of the device's folder, which depends on where the fixtures are and resolves any
// links in the tree.
TEST_P(UsbScanTree, ListsTheDevicesInWalkOrder)
{
    const TreeCase& treeCase = GetParam();
    const Scan scan = scanTree(QString::fromLatin1(treeCase.tree));
    ASSERT_NE(scan.list, nullptr);
    EXPECT_EQ(scan.list->reserved, 0u);
    // ASSERT keeps the indexing below within the list.
    ASSERT_EQ(scan.list->count, treeCase.devices.size());
    for (size_t i = 0; i < treeCase.devices.size(); ++i) {
        const ExpectedDevice& expected = treeCase.devices[i];
        const USBScan_UsbDevice& record = scan.list->devices[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(elementsOf(record.usb2Path), expected.usb2Path);
        EXPECT_EQ(elementsOf(record.usb3Path), expected.usb3Path);
        EXPECT_TRUE(tailIsZero(record.usb2Path));
        EXPECT_TRUE(tailIsZero(record.usb3Path));
        // Worked example: for 1-2.4 the path is {1,2,4}, so byte 0 is 0, byte 1 is 1, byte 2 is 3
        // and byte 7 is 3-1=2, giving 0x0200000000030100. The SuperSpeed device 2-3 with no USB 2
        // path takes {2,3} from usb3Path: 0x0100000000000201.
        EXPECT_EQ(record.portId, expected.portId) << std::hex << record.portId;
        EXPECT_EQ(record.hasCompanionPort, expected.hasCompanionPort);
        EXPECT_EQ(record.speed, expected.speed);
        EXPECT_EQ(record.vendorId, expected.vendorId);
        EXPECT_EQ(record.productId, expected.productId);
        // The reserved words must be zero on every record, not just left as they happen to be.
        EXPECT_EQ(record.reserved1, 0u);
        EXPECT_EQ(record.reserved2, 0u);
        EXPECT_EQ(record.reserved3, 0u);
        EXPECT_EQ(textOf(record.serial), textOf(expected.serial));
        EXPECT_EQ(textOf(record.manufacturer), textOf(expected.manufacturer));
        EXPECT_EQ(textOf(record.product), textOf(expected.product));
        EXPECT_EQ(textOf(record.driverKeyName), textOf(expected.driverKeyName));
        const QString devicePath = devicesDir(QString::fromLatin1(treeCase.tree)) + QLatin1Char('/')
            + QString::fromLatin1(expected.name);
        // The device's folder is built from the non-canonical devices folder and its sysfs name,
        // then canonicalised to match what the library reports.
        EXPECT_EQ(textOf(record.deviceInstanceId), wide(QFileInfo(devicePath).canonicalFilePath()));
    }
}

// Port ids: byte k is element k minus one, byte 7 the element count minus one.
INSTANTIATE_TEST_SUITE_P(
    Trees, UsbScanTree,
    ::testing::Values(
        // Devices on a hub come before the next port of the root hub.
        TreeCase { "sysfs-hub-behind-hub",
                   {
                       { "1-1",
                         { 1, 1 },
                         {},
                         0x0100000000000000,
                         0,
                         0,
                         0x046d,
                         0xc077,
                         nullptr,
                         L"Logitech",
                         L"USB Optical Mouse",
                         L"/dev/bus/usb/001/002" },
                       { "1-2.1",
                         { 1, 2, 1 },
                         {},
                         0x0200000000000100,
                         0,
                         1,
                         0x0483,
                         0x5740,
                         L"3671399E3033",
                         L"Acm\u00e9",
                         L"Virtual COM Port",
                         L"/dev/bus/usb/001/004" },
                       { "1-2.4",
                         { 1, 2, 4 },
                         {},
                         0x0200000000030100,
                         0,
                         1,
                         0x18d1,
                         0x4ee7,
                         L"ABC123",
                         L"Corvane",
                         L"Pixel",
                         L"/dev/bus/usb/001/005" },
                       { "1-3",
                         { 1, 3 },
                         {},
                         0x0100000000000200,
                         0,
                         1,
                         0x0781,
                         0x5581,
                         L"4C530001",
                         L"SanDisk",
                         L"Ultra",
                         L"/dev/bus/usb/001/006" },
                   } },
        // A high-speed device with its USB 3 companion, a SuperSpeed device
        // with its USB 2 companion (which gives the port id), and a SuperSpeed
        // device whose companion hub was never walked.
        TreeCase { "sysfs-superspeed-companion",
                   {
                       { "1-2",
                         { 1, 2 },
                         { 2, 2 },
                         0x0100000000000100,
                         1,
                         1,
                         0x18d1,
                         0xd00d,
                         L"HS0002",
                         L"Corvane",
                         L"Android",
                         L"/dev/bus/usb/001/003" },
                       { "2-1",
                         { 1, 1 },
                         { 2, 1 },
                         0x0100000000000000,
                         1,
                         2,
                         0x0bda,
                         0x9210,
                         L"SS0001",
                         L"Realtek",
                         L"RTL9210",
                         L"/dev/bus/usb/002/002" },
                       { "2-3",
                         {},
                         { 2, 3 },
                         0x0100000000000201,
                         1,
                         2,
                         0x0781,
                         0x5581,
                         L"SS0003",
                         L"SanDisk",
                         L"Extreme",
                         L"/dev/bus/usb/002/003" },
                   } },
        // Speed index and companion flag of each link speed, without peers.
        TreeCase { "sysfs-speeds",
                   {
                       { "1-1",
                         { 1, 1 },
                         {},
                         0x0100000000000000,
                         0,
                         0,
                         1,
                         1,
                         L"L",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/002" },
                       { "1-2",
                         { 1, 2 },
                         {},
                         0x0100000000000100,
                         0,
                         0,
                         1,
                         2,
                         L"F",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/003" },
                       { "1-3",
                         { 1, 3 },
                         {},
                         0x0100000000000200,
                         0,
                         1,
                         1,
                         3,
                         L"H",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/004" },
                       { "1-4",
                         {},
                         { 1, 4 },
                         0x0100000000000300,
                         1,
                         2,
                         1,
                         4,
                         L"S",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/005" },
                       { "1-5",
                         {},
                         { 1, 5 },
                         0x0100000000000400,
                         1,
                         2,
                         1,
                         5,
                         L"SP",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/006" },
                       { "1-6",
                         {},
                         { 1, 6 },
                         0x0100000000000500,
                         1,
                         2,
                         1,
                         6,
                         L"SP2",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/007" },
                   } },
        TreeCase { "sysfs-no-strings",
                   {
                       { "1-1",
                         { 1, 1 },
                         {},
                         0x0100000000000000,
                         0,
                         0,
                         0x0483,
                         0xdf11,
                         nullptr,
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/002" },
                   } },
        TreeCase { "sysfs-empty-bus", {} },
        // Controllers in numeric order; usb300 is beyond the last number a
        // path can hold.
        TreeCase { "sysfs-two-controllers",
                   {
                       { "1-1",
                         { 1, 1 },
                         {},
                         0x0100000000000000,
                         0,
                         1,
                         0x0001,
                         0x0001,
                         L"one",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/002" },
                       { "2-1",
                         { 2, 1 },
                         {},
                         0x0100000000000001,
                         0,
                         1,
                         0x0002,
                         0x0001,
                         L"two",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/002/002" },
                       { "10-1",
                         { 10, 1 },
                         {},
                         0x0100000000000009,
                         0,
                         1,
                         0x0010,
                         0x0001,
                         L"ten",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/010/002" },
                   } },
        // A device with seven path elements is listed; the hub beside it,
        // whose ports would need an eighth, is not walked.
        TreeCase { "sysfs-deep-hubs",
                   {
                       { "1-1.1.1.1.1.2",
                         { 1, 1, 1, 1, 1, 1, 2 },
                         {},
                         0x0601000000000000,
                         0,
                         1,
                         0x18d1,
                         0x4ee7,
                         L"Deepest",
                         nullptr,
                         nullptr,
                         L"/dev/bus/usb/001/009" },
                   } },
        // Missing or bad attributes: 1-3 has no speed, 1-4 a companion port
        // above 255, 1-5 a bad vendor id, 1-8 no device class; the others are
        // listed without what could not be read. The controller usb2 cannot be
        // opened and usb3 has no port count, so 3-1 is not listed and the
        // companion port of 1-1 on usb3 has no path.
        TreeCase {
            "sysfs-faulty-ports",
            {
                { "1-1",
                  { 1, 1 },
                  {},
                  0x0100000000000000,
                  1,
                  1,
                  1,
                  1,
                  L"S1",
                  nullptr,
                  nullptr,
                  L"/dev/bus/usb/001/002" },
                { "1-2", { 1, 2 }, {}, 0x0100000000000100, 0, 1, 1, 2, L"S2", L"Maker", L"Thing", nullptr },
                { "1-6", { 1, 6 }, {}, 0x0100000000000500, 0, 1, 1, 6, L"S6", L"Maker", L"Thing", nullptr },
                { "1-7",
                  { 1, 7 },
                  {},
                  0x0100000000000600,
                  0,
                  1,
                  1,
                  7,
                  nullptr,
                  L"Maker",
                  L"Thing\ufffd",
                  L"/dev/bus/usb/001/008" },
            } }),
    [](const ::testing::TestParamInfo<TreeCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so the
        // dashes in tree names become underscores.
        std::string name = info.param.tree;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

// Compares the whole run in order. It shows that the walk enters hub 1-2 and lists all of its
// ports before moving on to port 1/3 of the root hub. The controller path is canonical, but the
// "Walk into" lines use the devices folder exactly as it was built.
TEST(UsbScanMessages, WalkOfAHubBehindAHub)
{
    const Scan scan = scanTree(QStringLiteral("sysfs-hub-behind-hub"));
    ASSERT_NE(scan.list, nullptr);
    const QString dir = devicesDir(QStringLiteral("sysfs-hub-behind-hub"));
    // The trace levels for disconnected ports and the single summary line with the count are part
    // of the expected run.
    const std::vector<Message> expected = {
        { USBScan_Trace,
          wide(QStringLiteral("Controller path: ") + QFileInfo(dir + "/usb1").canonicalFilePath()) },
        { USBScan_Trace, wide(QStringLiteral("[Port 1] Walk into ") + dir + "/usb1") },
        // The mouse on port 1 has no serial.
        { USBScan_Warning, L"[Port 1/1] Fail to fetch serial : No such file or directory" },
        { USBScan_Info, L"[Port 1/1] Device found" },
        { USBScan_Trace, wide(QStringLiteral("[Port 1/2] Walk into ") + dir + "/1-2") },
        { USBScan_Info, L"[Port 1/2/1] Device found" },
        { USBScan_Trace, L"[Port 1/2/2] Ignoring disconnected device" },
        { USBScan_Trace, L"[Port 1/2/3] Ignoring disconnected device" },
        { USBScan_Info, L"[Port 1/2/4] Device found" },
        { USBScan_Trace, L"[Port 1/2] Leave 1-2" },
        { USBScan_Info, L"[Port 1/3] Device found" },
        { USBScan_Trace, L"[Port 1/4] Ignoring disconnected device" },
        { USBScan_Trace, L"[Port 1] Leave usb1" },
        { USBScan_Info, L"4 devices found" },
    };
    // Whole-vector equality also proves that nothing else was reported and that the order is as
    // listed.
    EXPECT_EQ(scan.messages, expected);
}

// Messages that must appear (present) or must not appear (absent) in one scan. Order is not
// checked here, unlike in the exact-run test above.
struct MessageCase
{
    const char* tree;
    std::vector<Message> present;
    std::vector<Message> absent;
};

void PrintTo(const MessageCase& messageCase, std::ostream* out)
{
    *out << messageCase.tree;
}

class UsbScanReports : public ::testing::TestWithParam<MessageCase>
{
};

// Checks that each report has its level and its "[Port ...]" prefix. It also requires every
// message to be non-empty, on any tree.
TEST_P(UsbScanReports, ReportsWithLevelAndPrefix)
{
    const MessageCase& messageCase = GetParam();
    const Scan scan = scanTree(QString::fromLatin1(messageCase.tree));
    ASSERT_NE(scan.list, nullptr);
    for (const Message& wanted : messageCase.present) {
        EXPECT_TRUE(contains(scan.messages, wanted))
            << ::testing::PrintToString(wanted) << " in " << ::testing::PrintToString(scan.messages);
    }
    for (const Message& unwanted : messageCase.absent) {
        EXPECT_FALSE(contains(scan.messages, unwanted))
            << ::testing::PrintToString(unwanted) << " in " << ::testing::PrintToString(scan.messages);
    }
    for (const Message& message : scan.messages) {
        EXPECT_FALSE(message.text.empty());
    }
}

// In the faulty-ports tree, the absent list confirms that a controller whose hub could not be
// opened or read is never left, and that its ports are neither ignored nor found. Port 1/9 reports
// its companion error instead of being ignored as disconnected.
INSTANTIATE_TEST_SUITE_P(
    Trees, UsbScanReports,
    ::testing::Values(
        MessageCase { "sysfs-empty-bus",
                      {
                          { USBScan_Trace, L"[Port 1/1] Ignoring disconnected device" },
                          { USBScan_Trace, L"[Port 1/2] Ignoring disconnected device" },
                          { USBScan_Info, L"No device found" },
                      },
                      {} },
        MessageCase { "sysfs-no-strings",
                      {
                          { USBScan_Warning, L"[Port 1/1] USB Language ID not supported" },
                          { USBScan_Info, L"[Port 1/1] Device found" },
                          { USBScan_Info, L"One device found" },
                      },
                      {} },
        MessageCase { "sysfs-two-controllers",
                      {
                          { USBScan_Warning, L"Ignoring host controller after id 255" },
                          { USBScan_Info, L"[Port 10/1] Device found" },
                          { USBScan_Info, L"3 devices found" },
                      },
                      {} },
        MessageCase { "sysfs-deep-hubs",
                      {
                          { USBScan_Info, L"[Port 1/1/1/1/1/1/2] Device found" },
                      },
                      {} },
        MessageCase {
            "sysfs-faulty-ports",
            {
                { USBScan_Debug, L"[Port 1/1] Fail to fetch vendor name : No such file or directory" },
                { USBScan_Debug, L"[Port 1/1] Fail to fetch product name : No such file or directory" },
                { USBScan_Warning, L"[Port 1/2] Fail to fetch Driver Key Name : No such file or directory" },
                { USBScan_Error, L"[Port 1/3] Fail to fetch node informations : No such file or directory" },
                { USBScan_Error,
                  L"[Port 1/4] Companion port too high. Cannot handle port number > 16 (here 300)" },
                { USBScan_Error, L"[Port 1/5] Fail to fetch node informations : Invalid argument" },
                { USBScan_Warning, L"[Port 1/6] Fail to fetch Driver Key Name : No data available" },
                { USBScan_Warning, L"[Port 1/7] Fail to fetch serial : No such file or directory" },
                { USBScan_Error, L"[Port 1/8] Fail to fetch node informations : No such file or directory" },
                // A companion port is read before the port's connection.
                { USBScan_Error,
                  L"[Port 1/9] Companion port too high. Cannot handle port number > 16 (here 400)" },
                { USBScan_Error, L"[Port 2] Fail to fetch handle to hub : Not a directory" },
                { USBScan_Error, L"[Port 3] Fail to fetch hub node information : No such file or directory" },
                { USBScan_Info, L"4 devices found" },
            },
            {
                { USBScan_Trace, L"[Port 1/9] Ignoring disconnected device" },
                { USBScan_Trace, L"[Port 2] Leave usb2" },
                { USBScan_Trace, L"[Port 3] Leave usb3" },
                { USBScan_Trace, L"[Port 3/1] Ignoring disconnected device" },
                { USBScan_Info, L"[Port 3/1] Device found" },
            } }),
    [](const ::testing::TestParamInfo<MessageCase>& info) {
        // Same dash-to-underscore naming as the tree suite.
        std::string name = info.param.tree;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

// Ports of the hub at 1-1.1.1.1.1.1 would need an eighth path element, so it is reported by its
// folder path, built without canonicalising, and its ports are not walked.
TEST(UsbScanMessages, HubTooDeepIsReportedAndSkipped)
{
    const Scan scan = scanTree(QStringLiteral("sysfs-deep-hubs"));
    ASSERT_NE(scan.list, nullptr);
    const QString hub = devicesDir(QStringLiteral("sysfs-deep-hubs")) + QStringLiteral("/1-1.1.1.1.1.1");
    EXPECT_TRUE(
        contains(scan.messages,
                 { USBScan_Error,
                   wide(QStringLiteral("[Port 1/1/1/1/1/1/1] Hub too deep. Ignoring the ports of ") + hub) }))
        << ::testing::PrintToString(scan.messages);
}

// Sets the variable directly instead of using scanRoot, which always passes collect. With no
// callback and no user pointer, nothing can be recorded, yet the list must still hold the 4
// devices of this tree.
TEST(UsbScanMessages, NullCallbackReportsNothingAndStillLists)
{
    qputenv("PROBIX_SYSFS_ROOT", QFile::encodeName(vqtest::fixture(QStringLiteral("sysfs-hub-behind-hub"))));
    ListPtr list(USBScan_scanUsbDevices(nullptr, nullptr), &USBScan_freeUsbDeviceList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 4u);
}

// A root that does not exist gives a null list and exactly one Fatal message that ends with the
// system error text.
TEST(UsbScanRoot, MissingRootCannotBeListed)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const Scan scan = scanRoot(temp.path() + QStringLiteral("/absent"));
    EXPECT_EQ(scan.list, nullptr);
    EXPECT_EQ(scan.messages,
              (std::vector<Message> {
                  { USBScan_Fatal, L"Cannot fetch USB root hub list : No such file or directory" } }));
}

// mkpath creates only bus/usb; devices is then created as an empty regular file, so opening it as
// a folder fails with "Not a directory".
TEST(UsbScanRoot, UnreadableDeviceFolderCannotBeListed)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("bus/usb")));
    QFile notAFolder(temp.path() + QStringLiteral("/bus/usb/devices"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    const Scan scan = scanRoot(temp.path());
    EXPECT_EQ(scan.list, nullptr);
    EXPECT_EQ(
        scan.messages,
        (std::vector<Message> { { USBScan_Fatal, L"Cannot fetch USB root hub list : Not a directory" } }));
}

// Unlike the missing root above, this root exists but has no bus/usb/devices, and it gives an
// empty list instead of null.
TEST(UsbScanRoot, SystemWithoutUsbBusGivesAnEmptyList)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const Scan scan = scanRoot(temp.path());
    ASSERT_NE(scan.list, nullptr);
    EXPECT_EQ(scan.list->count, 0u);
    EXPECT_EQ(scan.messages, (std::vector<Message> { { USBScan_Info, L"No device found" } }));
}

// Uses the default root. The count and the messages are only checked when the host has no USB
// devices folder; otherwise they depend on the machine's hardware.
TEST(UsbScanRoot, RealSystemScanSucceeds)
{
    qunsetenv("PROBIX_SYSFS_ROOT");
    std::vector<Message> messages;
    ListPtr list(USBScan_scanUsbDevices(&collect, &messages), &USBScan_freeUsbDeviceList);
    ASSERT_NE(list, nullptr) << ::testing::PrintToString(messages);
    if (!QFileInfo::exists(QStringLiteral("/sys/bus/usb/devices"))) {
        EXPECT_EQ(list->count, 0u);
        EXPECT_EQ(messages, (std::vector<Message> { { USBScan_Info, L"No device found" } }));
    }
}

// Each call reads the tree afresh: a device node that appears or disappears
// between calls is seen by the next call.
TEST(UsbScanRoot, PluggingBetweenScansIsSeen)
{
    // The fixture is copied file by file into a temporary tree, keeping the relative paths, so the
    // test can add and remove a device without touching the fixture.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString source = vqtest::fixture(QStringLiteral("sysfs-empty-bus"));
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = temp.path() + file.mid(source.size());
        // QDir::Files copies only files, so each file's parent folder has to be created first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(QFile::copy(file, target));
    }
    const QString device = temp.path() + QStringLiteral("/bus/usb/devices/1-2");
    // The files of device 1-3 from another fixture serve as the attributes of a new device placed
    // at 1-2.
    const QString model = devicesDir(QStringLiteral("sysfs-hub-behind-hub")) + QStringLiteral("/1-3");

    // The first scan of the copied bus must list nothing.
    EXPECT_EQ(scanRoot(temp.path()).list->count, 0u);

    ASSERT_TRUE(QDir().mkpath(device));
    // Only the model's plain files are copied into the new device folder.
    for (const QString& name : QDir(model).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(model + QLatin1Char('/') + name, device + QLatin1Char('/') + name));
    }
    const Scan plugged = scanRoot(temp.path());
    ASSERT_NE(plugged.list, nullptr);
    ASSERT_EQ(plugged.list->count, 1u);
    // The added device is listed at port 2 of controller 1.
    EXPECT_EQ(elementsOf(plugged.list->devices[0].usb2Path), (std::vector<int> { 1, 2 }));

    // Once the folder is removed, the next scan no longer lists the device.
    ASSERT_TRUE(QDir(device).removeRecursively());
    EXPECT_EQ(scanRoot(temp.path()).list->count, 0u);
}

// Freeing null must return without effect.
TEST(UsbScanFree, NullListIsHarmless)
{
    USBScan_freeUsbDeviceList(nullptr);
}

// The C++ and C entry points must return the same version and build date. USBScan_getVersion joins
// them into one sentence, and the date must pass the shared build-date format check.
TEST(UsbScanVersion, VersionTextsAndTwins)
{
    EXPECT_STREQ(USBScanLib::getVersion(), "1.3.0.0");
    EXPECT_STREQ(USBScanLib_getVersion(), USBScanLib::getVersion());
    EXPECT_STREQ(USBScanLib_getBuildDate(), USBScanLib::getBuildDate());
    EXPECT_TRUE(vqtest::isBuildDateText(USBScanLib::getBuildDate())) << USBScanLib::getBuildDate();
    EXPECT_EQ(std::string(USBScan_getVersion()),
              std::string("USB Scan library v1.3.0.0 built on ") + USBScanLib::getBuildDate());
}

} // namespace
