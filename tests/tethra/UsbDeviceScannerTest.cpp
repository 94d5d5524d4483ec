// The USB scanner over fixture sysfs trees, its scan lock and its early
// rounds on hotplug notifications.

#include "UsbDeviceScanner.h"
#include "DeviceManager.h"
#include "DfuDeviceFilter.h"
#include "JLinkDeviceFilter.h"
#include "LogRecorder.h"
#include "ScriptedScanner.h"
#include "SocDeviceFilter.h"
#include "UsbHotplugSource.h"

#include <TestUtils.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using namespace tethratest;

namespace {

// Path of a sysfs tree fixture; the name is appended to the "sysfs-tethra-" prefix.
QString sysfsFixture(const char* name)
{
    return vqtest::fixture(QStringLiteral("sysfs-tethra-") + QLatin1String(name));
}

// Points probix at a sysfs tree for the lifetime of the object.
class SysfsRoot
{
public:
    // The variable is set for as long as the object lives. The destructor unsets it rather than
    // restoring an earlier value, so scanners must be created and run within that lifetime.
    explicit SysfsRoot(const QString& root) { qputenv("PROBIX_SYSFS_ROOT", QFile::encodeName(root)); }
    ~SysfsRoot() { qunsetenv("PROBIX_SYSFS_ROOT"); }
};

// Notifications on demand.
class FakeHotplugSource : public UsbHotplugSource
{
public:
    // Both signals carry the same fixed device path and are emitted from the caller's thread.
    void plug() { emit devicePlugged(QStringLiteral("/devices/fake/usb1/1-1")); }
    void unplug() { emit deviceUnplugged(QStringLiteral("/devices/fake/usb1/1-1")); }
};

// The USB scanner with its enumeration callable from the test.
class ProbedUsbScanner : public UsbDeviceScanner
{
public:
    using UsbDeviceScanner::scanDevices;
    using UsbDeviceScanner::UsbDeviceScanner;

    // Runs one enumeration in the calling thread, not in the scanner's thread, and copies the list
    // in walk order so that tests can index the entries.
    std::vector<DummyDevice> listEntries()
    {
        std::list<DummyDevice> entries;
        scanDevices(entries);
        return std::vector<DummyDevice>(entries.begin(), entries.end());
    }
};

// Rounds a USB scanner has completed, counted from its log.
int roundsIn(const LogRecorder& log)
{
    // One "End USB Scan" TRACE line is logged per completed round, so the count only grows while
    // the recorder is attached.
    return log.count(Logger::TRACE, QStringLiteral("End USB Scan"));
}

QString property(const DummyDevice& entry, const char* key)
{
    // A missing key gives a null QString, so comparing it with expected text fails visibly instead
    // of reading past the map.
    const auto it = entry.properties.find(QLatin1String(key));
    return it == entry.properties.end() ? QString() : it->second;
}

struct EntryCase
{
    const char* name;
    unsigned long long portId;
    PortNumber::USBPortVersion version;
    const char* serial;
    const char* vendorName; // null: no text
    const char* productName;
    quint16 vendorId;
    quint16 productId;
    const char* driverKeyName;
    const char* devicePath; // relative to the fixture's devices folder
};

// Lists the mixed fixture in one synchronous round and checks all three entries field by field, in
// walk order. Every entry comes out unconnected, with no platform, no state and no alternative
// port; classification is left to the filters.
TEST(UsbDeviceScannerEntries, ListTheDevicesOfASysfsTree)
{
    const SysfsRoot root(sysfsFixture("mixed"));
    ProbedUsbScanner scanner(nullptr);
    LogRecorder log(scanner);
    const std::vector<DummyDevice> entries = scanner.listEntries();

    const std::vector<EntryCase> expected = {
        { "soc on root port 1", 0x0100000000000000ull, PortNumber::Usb20, "SOC0001", "Corvane",
          "Download Mode", 0x8086, 0x0A2C, "/dev/bus/usb/001/002", "1-1" },
        { "dfu without strings behind a hub", 0x0200000000020100ull, PortNumber::Usb11, "", nullptr, nullptr,
          0x8087, 0x0A99, "/dev/bus/usb/001/004", "1-2.3" },
        { "unknown device on root port 4", 0x0100000000000300ull, PortNumber::Usb11, "", "Logitech",
          "USB Receiver", 0x046D, 0xC52B, "/dev/bus/usb/001/005", "1-4" },
    };
    // ASSERT stops the test before entries[i] is read past the end of a shorter list.
    ASSERT_EQ(expected.size(), entries.size());
    // canonicalFilePath resolves links, so the expected usb.devicePath is the real folder of the
    // fixture.
    const QString devicesDir = QFileInfo(sysfsFixture("mixed") + "/bus/usb/devices").canonicalFilePath();
    for (size_t i = 0; i < expected.size(); ++i) {
        const EntryCase& want = expected[i];
        const DummyDevice& got = entries[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(want.portId, got.port.getId());
        EXPECT_EQ(want.version, got.port.getUSBVersion());
        EXPECT_TRUE(got.port.getAlternativePorts().empty());
        EXPECT_EQ(NoPlatform, got.platform);
        EXPECT_EQ(NoState, got.state);
        EXPECT_FALSE(got.connected);
        EXPECT_EQ(QString::fromUtf8(want.serial), got.serial);
        // An empty expected serial stands for a device with no serial string; the scanner must
        // then give an empty serial and no usb.serial property.
        EXPECT_TRUE(got.serial.isEmpty() == (*want.serial == '\0'));
        // Absent vendor and product texts must come out as null strings, not empty ones, and their
        // properties must not exist at all.
        EXPECT_EQ(want.vendorName == nullptr, got.vendorName.isNull());
        EXPECT_EQ(want.productName == nullptr, got.productName.isNull());
        if (want.vendorName) {
            EXPECT_EQ(QString::fromUtf8(want.vendorName), got.vendorName);
            EXPECT_EQ(got.vendorName, property(got, "usb.vendorName"));
        } else {
            EXPECT_EQ(0u, got.properties.count("usb.vendorName"));
        }
        if (want.productName) {
            EXPECT_EQ(QString::fromUtf8(want.productName), got.productName);
            EXPECT_EQ(got.productName, property(got, "usb.productName"));
        } else {
            EXPECT_EQ(0u, got.properties.count("usb.productName"));
        }
        if (*want.serial) {
            EXPECT_EQ(got.serial, property(got, "usb.serial"));
        } else {
            EXPECT_EQ(0u, got.properties.count("usb.serial"));
        }
        EXPECT_EQ(want.vendorId, got.vendorId);
        EXPECT_EQ(want.productId, got.productId);
        // QString::number with base 16 writes lowercase digits without padding, as the scanner's
        // properties are expected to hold.
        EXPECT_EQ(QString::number(want.vendorId, 16), property(got, "usb.vid"));
        EXPECT_EQ(QString::number(want.productId, 16), property(got, "usb.pid"));
        EXPECT_EQ(QString::fromUtf8(want.driverKeyName), property(got, "usb.driverKeyName"));
        EXPECT_EQ(devicesDir + '/' + want.devicePath, property(got, "usb.devicePath"));
        // Every property the scanner sets carries the "usb." prefix.
        for (const auto& pair : got.properties) {
            EXPECT_TRUE(pair.first.startsWith("usb.")) << pair.first.toStdString();
        }
    }
    // Ids print without leading zeros: 0x0a99 is a99.
    EXPECT_EQ(QStringLiteral("a99"), property(entries[1], "usb.pid"));

    // One listEntries call is one round: one start line and one end line.
    EXPECT_EQ(1, log.count(Logger::TRACE, "Start USB Scan"));
    EXPECT_EQ(1, log.count(Logger::TRACE, "End USB Scan"));
    // The library's own messages come at TRACE, whatever their level there.
    EXPECT_EQ(1, log.count(Logger::TRACE, "[probix] 3 devices found"));
    // Every line of the round, the library's included, is logged at TRACE.
    for (const LogLine& line : log.lines()) {
        EXPECT_EQ(Logger::TRACE, line.level) << line.message.toStdString();
    }
}

TEST(UsbDeviceScannerEntries, GiveASuperSpeedDeviceItsOwnPortAsAlternativeInTheLibrarysEncoding)
{
    const SysfsRoot root(sysfsFixture("usb3-companion"));
    ProbedUsbScanner scanner(nullptr);
    const std::vector<DummyDevice> entries = scanner.listEntries();
    // Three devices: one on each half of a USB 3 socket's controller pair, and one on a third
    // controller.
    ASSERT_EQ(3u, entries.size());

    // Walk order: controller 1 (the USB 2 half), 2 (the USB 3 half), 3.
    const DummyDevice& highSpeed = entries[0];
    const DummyDevice& superSpeed = entries[1];
    const DummyDevice& nextController = entries[2];
    EXPECT_EQ(QStringLiteral("HIGH0001"), highSpeed.serial);
    EXPECT_EQ(QStringLiteral("SUPER0001"), superSpeed.serial);
    EXPECT_EQ(QStringLiteral("NEXT0001"), nextController.serial);

    // The SuperSpeed device carries the id of its USB 2 companion (1/1), and
    // its own USB 3 path 2/1 as alternative, with controller 2 stored as
    // index 1 like every id the library gives.
    EXPECT_EQ(0x0100000000000000ull, superSpeed.port.getId());
    EXPECT_EQ(PortNumber::Usb30, superSpeed.port.getUSBVersion());
    ASSERT_EQ(1u, superSpeed.port.getAlternativePorts().size());
    const PortNumber& alternative = *superSpeed.port.getAlternativePorts().begin();
    EXPECT_EQ(0x0100000000000001ull, alternative.getId());
    EXPECT_EQ(PortNumber::Usb30, alternative.getUSBVersion());

    // The device on port 1 of controller 3 is another device.
    EXPECT_EQ(0x0100000000000002ull, nextController.port.getId());
    // Equality is checked in both directions, because the SuperSpeed port has an alternative and
    // the other port does not.
    EXPECT_FALSE(superSpeed.port == nextController.port);
    EXPECT_FALSE(nextController.port == superSpeed.port);

    // High speed never gets an alternative, even with a known USB 3 peer.
    EXPECT_EQ(PortNumber::Usb20, highSpeed.port.getUSBVersion());
    // A high-speed device keeps an empty alternative set.
    EXPECT_TRUE(highSpeed.port.getAlternativePorts().empty());
    EXPECT_TRUE(nextController.port.getAlternativePorts().empty());
}

// A sysfs root that does not exist gives an empty list. The round still logs its start and end
// lines, plus the library's own message about the root hub list.
TEST(UsbDeviceScannerEntries, AnUnreadableTreeGivesNoEntry)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const SysfsRoot root(empty.path() + "/missing");
    ProbedUsbScanner scanner(nullptr);
    LogRecorder log(scanner);
    EXPECT_TRUE(scanner.listEntries().empty());
    EXPECT_EQ(1, log.count(Logger::TRACE, "Start USB Scan"));
    EXPECT_EQ(1, log.count(Logger::TRACE, "End USB Scan"));
    EXPECT_EQ(1u, log.messagesStartingWith("[probix] Cannot fetch USB root hub list").size());
}

// A missing USB tree folder looks like an empty bus to every round: the
// scanner says so once at WARNING, naming the folder, until it is there again.
TEST(UsbDeviceScannerEntries, AMissingUsbTreeFolderIsAWarningOnce)
{
    // Each case runs three rounds on a new scanner and expects at most one WARNING, so repeats
    // within those rounds are not logged again.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString underRoot = QStringLiteral(" (read under PROBIX_SYSFS_ROOT)");
    const QString warning = QStringLiteral("USB tree folder %1/bus/usb/devices does not exist: no USB device "
                                           "can be found");
    struct Case
    {
        const char* name;
        QString root; // empty: PROBIX_SYSFS_ROOT is not set
        QString expected; // the one WARNING, empty for none
    };
    // Compared as a folder below, to work out whether the machine's own tree should produce a
    // warning.
    const QString systemTree = QStringLiteral("/sys/bus/usb/devices");
    const std::vector<Case> cases = {
        { "root missing", scratch.filePath("missing"), warning.arg(scratch.filePath("missing")) + underRoot },
        { "root without a USB bus", scratch.path(), warning.arg(scratch.path()) + underRoot },
        // The folder named is the one probix reads, its root cleaned.
        { "root with repeated and trailing separators", scratch.path() + QStringLiteral("//missing/./"),
          warning.arg(scratch.filePath("missing")) + underRoot },
        { "a tree", sysfsFixture("mixed"), QString() },
        // The machine's own tree: there on a station, absent in a container.
        { "the machine's tree", QString(),
          QFileInfo(systemTree).isDir() ? QString()
                                        : warning.arg(QStringLiteral("/sys"))
                  + QStringLiteral(" (PROBIX_SYSFS_ROOT may name another sysfs root)") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no SysfsRoot the variable stays unset and the scanner reads the machine's /sys.
        std::unique_ptr<SysfsRoot> root(c.root.isEmpty() ? nullptr : new SysfsRoot(c.root));
        ProbedUsbScanner scanner(nullptr);
        LogRecorder log(scanner);
        for (int round = 0; round < 3; ++round) {
            scanner.listEntries();
        }
        const auto warnings = log.messagesAt(Logger::WARNING);
        // ASSERT comes before front() so that an empty vector is never read.
        ASSERT_EQ(warnings.size(), c.expected.isEmpty() ? 0u : 1u);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(warnings.front(), c.expected);
        }
    }

    // Once the folder is there the warning is over; gone again, it comes again.
    const SysfsRoot root(scratch.path());
    ProbedUsbScanner scanner(nullptr);
    LogRecorder log(scanner);
    scanner.listEntries();
    const QString folder = scratch.filePath(QStringLiteral("bus/usb/devices"));
    // Once the folder exists, the next two rounds add no warning.
    ASSERT_TRUE(QDir().mkpath(folder));
    scanner.listEntries();
    scanner.listEntries();
    EXPECT_EQ(log.messagesAt(Logger::WARNING).size(), 1u);
    // Removing the folder again makes the next round warn a second time.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    scanner.listEntries();
    EXPECT_EQ(log.messagesAt(Logger::WARNING).size(), 2u);
}

// Copies a fixture tree, links included, so that a test can change it.
bool copyTree(const QString& from, const QString& to)
{
    // Hidden is included so that dot files are copied. Subdirectories walks the whole tree, with a
    // parent folder listed before its contents, so mkpath always comes first.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + '/' + QDir(from).relativeFilePath(source);
        // Links are tested first: isDir follows a link, so a link to a folder would otherwise be
        // copied as a real folder.
        if (info.isSymLink()) {
            // The link keeps its target text as it stands: a relative target resolves inside the
            // copy, and an absolute one still points into the fixture.
            if (!QFile::link(QFile::symLinkTarget(source), target)) {
                return false;
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                return false;
            }
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

// A manager with one USB scanner that takes notifications from a fake
// source, and the SoC, DFU and J-Link filters.
class UsbScanning : public ::testing::Test
{
protected:
    // The interval defaults to an hour, so after the first round only rescan() and hotplug events
    // start rounds.
    void startOver(const QString& sysfsRoot, uint64_t interval = 3600000)
    {
        // The root is set before the scanner is created and kept until TearDown, so every round
        // reads the same tree.
        root = std::make_unique<SysfsRoot>(sysfsRoot);
        manager = std::make_unique<DeviceManager>();
        hotplug = new FakeHotplugSource();
        scanner = new UsbDeviceScanner(hotplug);
        scanner->addFilter(&soc);
        scanner->addFilter(&dfu);
        scanner->addFilter(&jlink);
        scanner->setScanInterval(interval);
        manager->addScanner(scanner);
        // The recorder listens to the manager's device signals for the test's checks.
        reported.listen(manager.get(), Qt::AutoConnection);

        // Hold the first round at its start, so that the wait surely covers
        // it, and record the log from its end on.
        const PortNumber anyUsbPort(0, PortNumber::Usb20);
        // The block comes before startAllScanners, so the first round cannot end before the
        // semaphore is registered to see it.
        scanner->blockScan(anyUsbPort);
        manager->startAllScanners();
        QSemaphore firstRound;
        scanner->registerWaitForScan(firstRound);
        scanner->unblockScan(anyUsbPort);
        // The end of the first round releases the semaphore; the test fails if this does not
        // happen within the guard time.
        ASSERT_TRUE(firstRound.tryAcquire(1, vqtest::kHangGuardMs));
        // The scanner's mutex is held from the end of a round until the
        // thread sleeps: once a registration has passed it, a wake is no
        // longer lost.
        QSemaphore probe;
        // Registering takes the scanner's mutex, so this pair returns only once the first round's
        // post-round section is over.
        scanner->registerWaitForScan(probe);
        scanner->unregisterWaitForScan(probe);
        // The log starts here, so round counts in the tests exclude the first round.
        log = std::make_unique<LogRecorder>(*scanner);
    }
    void TearDown() override
    {
        // The scanners are stopped before the recorder and manager are destroyed, and the root is
        // reset last, so no round runs against an unset root.
        if (manager) {
            manager->stopAllScanners();
        }
        log.reset();
        manager.reset();
        root.reset();
    }

    // Wakes the scanner and waits for the round and its relayed signals.
    bool rescan()
    {
        // Counts rounds from the log rather than by signals, so a round that reports nothing still
        // counts.
        const int before = roundsIn(*log);
        manager->rescan();
        return vqtest::waitUntil([&] { return roundsIn(*log) > before; });
    }

    SocDeviceFilter soc;
    DfuDeviceFilter dfu;
    JLinkDeviceFilter jlink;
    std::unique_ptr<SysfsRoot> root;
    std::unique_ptr<DeviceManager> manager;
    FakeHotplugSource* hotplug = nullptr;
    UsbDeviceScanner* scanner = nullptr;
    std::unique_ptr<LogRecorder> log;
    SignalRecorder reported;
};

TEST_F(UsbScanning, FindsTheClaimedDevicesWithTheirUsbProperties)
{
    startOver(sysfsFixture("mixed"));
    // Only two of the mixed tree's three entries become devices: the SoC one and the DFU one,
    // whose serial is empty.
    ASSERT_TRUE(vqtest::waitUntil([&] { return reported.events().size() >= 2; }));
    EXPECT_EQ(QStringList({ "detected SOC0001", "detected " }), reported.events());
    EXPECT_EQ(2, manager->getDevicesCount());

    // The lookup is given in lowercase while the device's serial is uppercase, and the device is
    // still found.
    const DevicePtr soc = manager->getDeviceBySerial("soc0001");
    ASSERT_TRUE(soc);
    EXPECT_EQ(CorvaneSoc, soc->getPlatform());
    EXPECT_EQ(DnxFw, soc->getState());
    EXPECT_TRUE(soc->isConnected());
    EXPECT_EQ(QStringLiteral("8086"), soc->getProperty("usb.vid"));
    EXPECT_EQ(QStringLiteral("a2c"), soc->getProperty("usb.pid"));
    EXPECT_EQ(QStringLiteral("SOC0001"), soc->getProperty("serial"));
    EXPECT_EQ(QStringLiteral("Download Mode"), soc->getProperty("usb.productName"));

    const DevicePtr dfuDevice
        = manager->getDeviceByPort(PortNumber(0x0200000000020100ull, PortNumber::Usb11));
    ASSERT_TRUE(dfuDevice);
    EXPECT_EQ(Generic, dfuDevice->getPlatform());
    EXPECT_EQ(Pos, dfuDevice->getState());
    // The DFU device's serial property is null because its USB entry had no serial.
    EXPECT_TRUE(dfuDevice->getProperty("serial").isNull());
    EXPECT_EQ(QStringLiteral("/dev/bus/usb/001/004"), dfuDevice->getProperty("usb.driverKeyName"));

    // The device no filter knows is no device.
    EXPECT_FALSE(manager->getDeviceByPort(PortNumber(0x0100000000000300ull, PortNumber::Usb11)));
}

TEST_F(UsbScanning, ReportsADeviceThatLeavesTheTreeAsLost)
{
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    // A copy lets the test delete a device folder without touching the fixture.
    ASSERT_TRUE(copyTree(sysfsFixture("mixed"), copy.path()));
    startOver(copy.path());
    ASSERT_TRUE(vqtest::waitUntil([&] { return reported.events().size() >= 2; }));
    const DevicePtr dfuDevice
        = manager->getDeviceByPort(PortNumber(0x0200000000020100ull, PortNumber::Usb11));
    ASSERT_TRUE(dfuDevice);
    reported.clear();

    // Deleting the device's folder makes the next round lose it; the device object stays the same,
    // now marked disconnected.
    ASSERT_TRUE(QDir(copy.path() + "/bus/usb/devices/1-2.3").removeRecursively());
    ASSERT_TRUE(rescan());
    ASSERT_TRUE(vqtest::waitUntil([&] { return !reported.events().isEmpty(); }));
    EXPECT_EQ(QStringList({ "lost " }), reported.events());
    EXPECT_EQ(dfuDevice.data(), reported.devices().front().data());
    EXPECT_FALSE(dfuDevice->isConnected());
    EXPECT_EQ(1, manager->getDevicesCount());
    EXPECT_EQ(
        1,
        log->count(Logger::INFO,
                   "Device lost on " + PortNumber(0x0200000000020100ull, PortNumber::Usb11).toString()));
}

TEST_F(UsbScanning, FindsASuperSpeedDeviceByItsUsb3PortAndNotByTheNextController)
{
    startOver(sysfsFixture("usb3-companion"));
    // The three devices of the tree must be reported before their ports are looked up.
    ASSERT_TRUE(vqtest::waitUntil([&] { return reported.events().size() >= 3; }));

    struct Case
    {
        const char* name;
        PortNumber port;
        const char* serial;
    };
    // The SuperSpeed device answers on both its companion's USB 2 id and its own USB 3 id, while
    // port 1 of controller 3 is a different device.
    const std::vector<Case> cases = {
        { "usb 2 half of socket 1", PortNumber(0x0100000000000000ull, PortNumber::Usb20), "SUPER0001" },
        { "usb 3 half of socket 1", PortNumber(0x0100000000000001ull, PortNumber::Usb30), "SUPER0001" },
        { "root port 1 of controller 3", PortNumber(0x0100000000000002ull, PortNumber::Usb20), "NEXT0001" },
        { "usb 2 half of socket 2", PortNumber(0x0100000000000100ull, PortNumber::Usb20), "HIGH0001" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const DevicePtr device = manager->getDeviceByPort(test.port);
        ASSERT_TRUE(device);
        EXPECT_EQ(QString::fromUtf8(test.serial), device->getSerial());
    }
}

TEST_F(UsbScanning, NestedBlocksHoldRoundsOffUntilTheLastRelease)
{
    startOver(sysfsFixture("mixed"));
    const PortNumber usbPort(0x0100000000000000ull, PortNumber::Usb20);
    const QString blocked = QStringLiteral("Scan blocked (");
    const QString unblocked = QStringLiteral("Scan unblocked (");

    // Blocks of other ports do nothing at all.
    manager->blockScan(PortNumber(10, 0, 0, 1));
    manager->blockScan(PortNumber());
    manager->unblockScan(PortNumber(10, 0, 0, 1));
    manager->unblockScan(PortNumber());
    EXPECT_TRUE(log->messagesStartingWith(blocked).empty());
    EXPECT_TRUE(log->messagesStartingWith(unblocked).empty());

    // The scanner sleeps between rounds now.
    const int rounds = roundsIn(*log);
    // A block through the manager and one made directly on the scanner add up to one count of
    // blockers.
    manager->blockScan(usbPort);
    scanner->blockScan(usbPort);
    EXPECT_EQ((std::vector<QString> { "Scan blocked (1 blocker)", "Scan blocked (2 blockers)" }),
              log->messagesStartingWith(blocked));

    manager->rescan();
    // 150 ms gives a round time to start if the block were not holding it; no round may run until
    // both blocks are released.
    QThread::msleep(150);
    EXPECT_EQ(rounds, roundsIn(*log));
    scanner->unblockScan(usbPort);
    QThread::msleep(150);
    EXPECT_EQ(rounds, roundsIn(*log));
    manager->unblockScan(usbPort);
    // Releasing the last block lets the rescan requested while blocked run.
    EXPECT_TRUE(vqtest::waitUntil([&] { return roundsIn(*log) > rounds; }));
    EXPECT_EQ((std::vector<QString> { "Scan unblocked (1 blocker)", "Scan unblocked (0 blockers)" }),
              log->messagesStartingWith(unblocked));

    // A device blocks through its own scanner.
    const DevicePtr device = manager->getDeviceBySerial("SOC0001");
    ASSERT_TRUE(device);
    // The device's block reaches this scanner, which logs a third "Scan blocked" line.
    device->blockScan();
    device->unblockScan();
    EXPECT_EQ(3u, log->messagesStartingWith(blocked).size());
}

// One hotplug event, the delays set before it, and the expected first log line and minimum time to
// the round.
struct HotplugCase
{
    const char* name;
    bool arrival;
    bool enabled;
    uint64_t plugDelay; // setScanOnPlugDelay: the removal delay
    uint64_t unplugDelay; // setScanOnUnplugDelay: the arrival delay
    // minimumMs is 10 ms under the delay to allow for timer slack.
    const char* message; // null: no line and no round
    int minimumMs;
};

class UsbHotplug : public UsbScanning, public ::testing::WithParamInterface<HotplugCase>
{
};

TEST_P(UsbHotplug, ScansAfterTheDelayOfTheEvent)
{
    const HotplugCase& test = GetParam();
    startOver(sysfsFixture("mixed"));
    scanner->setScanOnUsbEventEnabled(test.enabled);
    scanner->setScanOnPlugDelay(test.plugDelay);
    scanner->setScanOnUnplugDelay(test.unplugDelay);
    // Cleared so that the front line of the log is the scanner's reaction to the event.
    log->clear();

    QElapsedTimer timer;
    timer.start();
    if (test.arrival) {
        hotplug->plug();
    } else {
        hotplug->unplug();
    }
    // With scanning on events disabled, no line and no round may follow within 200 ms.
    // processEvents delivers any queued signal first.
    if (!test.message) {
        QThread::msleep(200);
        QCoreApplication::processEvents();
        EXPECT_EQ(0, roundsIn(*log));
        EXPECT_TRUE(log->lines().empty());
        return;
    }
    ASSERT_FALSE(log->lines().empty());
    EXPECT_EQ(Logger::TRACE, log->lines().front().level);
    EXPECT_EQ(QString::fromUtf8(test.message), log->lines().front().message);
    ASSERT_TRUE(vqtest::waitUntil([&] { return roundsIn(*log) >= 1; }));
    // A delayed round must not end before its delay has passed.
    EXPECT_GE(timer.elapsed(), test.minimumMs);
}

// As the struct notes, an arrival waits for the value set by setScanOnUnplugDelay and a removal
// for the value set by setScanOnPlugDelay: removal_with_options sets 500 through
// setScanOnPlugDelay and logs 500 ms. An arrival delay of 0xFFFFFFFF00000001 is logged as a direct
// scan.
INSTANTIATE_TEST_SUITE_P(
    Events, UsbHotplug,
    ::testing::Values(
        HotplugCase { "arrival_default", true, true, 100, 100, "Delayed scan on plug (100 ms)", 90 },
        HotplugCase { "removal_default", false, true, 100, 100, "Delayed scan on unplug (100 ms)", 90 },
        HotplugCase { "arrival_without_delay", true, true, 100, 0, "Direct scan on plug", 0 },
        HotplugCase { "removal_without_delay", false, true, 0, 100, "Direct scan on unplug", 0 },
        HotplugCase { "arrival_huge_delay_is_direct", true, true, 100, 0xFFFFFFFF00000001ull,
                      "Direct scan on plug", 0 },
        // The options' defaults: plug delay 500, unplug delay 100.
        HotplugCase { "arrival_with_options", true, true, 500, 100, "Delayed scan on plug (100 ms)", 90 },
        HotplugCase { "removal_with_options", false, true, 500, 100, "Delayed scan on unplug (500 ms)", 490 },
        HotplugCase { "arrival_when_off", true, false, 100, 100, nullptr, 0 },
        HotplugCase { "removal_when_off", false, false, 100, 100, nullptr, 0 }),
    [](const ::testing::TestParamInfo<HotplugCase>& info) { return std::string(info.param.name); });

// Lowers the limit of open files so that the next descriptor cannot be
// opened, for the lifetime of the object.
class NoFreeDescriptor
{
public:
    // dup(0) returns the lowest free descriptor number. Closing it and setting the soft limit to
    // that number puts every free descriptor at or above the limit, so the next open fails. If dup
    // fails, the limit is not lowered and isActive reports false.
    NoFreeDescriptor()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = ::dup(0);
        if (lowestFree >= 0) {
            ::close(lowestFree);
            rlimit lowered = m_saved;
            lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
            m_active = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        }
    }
    // The saved limit is restored whether or not it was lowered.
    ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool isActive() const { return m_active; }

private:
    rlimit m_saved {};
    bool m_active = false;
};

// The notice must end with a reason in parentheses after this prefix.
const QString kNoHotplugNotice = QStringLiteral(
    "USB hotplug notifications are unavailable, devices are found by the periodic scans only (");

// The scanner is constructed while no descriptor is free, so it cannot open its notification
// socket. The limit is restored before the rounds start, and periodic rounds alone must still find
// SOC0001, with the notice logged exactly once.
TEST(UsbDeviceScannerLifetime, WithoutTheKernelSocketTheRoundsAloneFindDevices)
{
    const SysfsRoot root(sysfsFixture("mixed"));
    SocDeviceFilter soc;
    DeviceManager manager;
    UsbDeviceScanner* scanner = nullptr;
    {
        const NoFreeDescriptor noDescriptor;
        ASSERT_TRUE(noDescriptor.isActive());
        // Only construction happens under the lowered limit; starting and scanning run after it is
        // restored.
        scanner = new UsbDeviceScanner();
    }
    scanner->addFilter(&soc);
    manager.addScanner(scanner);
    LogRecorder log(*scanner);
    manager.startAllScanners();
    ASSERT_TRUE(vqtest::waitUntil([&] { return roundsIn(log) >= 2; }));
    const std::vector<QString> notices = log.messagesStartingWith(kNoHotplugNotice);
    ASSERT_EQ(1u, notices.size());
    EXPECT_TRUE(notices.front().endsWith(')'));
    // The text in parentheses must be longer than a single character.
    EXPECT_GT(notices.front().size(), kNoHotplugNotice.size() + 1);
    EXPECT_TRUE(manager.getDeviceBySerial("SOC0001"));
}

TEST(UsbDeviceScannerLifetime, TheManagerDeletesARunningScanner)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // The empty root gives rounds that find nothing, so the scanner is mid-round or between rounds
    // whenever the manager goes out of scope.
    const SysfsRoot root(empty.path());
    DeviceManager manager;
    // No filter is added and no interval is set, so rounds run at the scanner's default interval.
    auto* scanner = new UsbDeviceScanner();
    manager.addScanner(scanner);
    LogRecorder log(*scanner);
    manager.startAllScanners();
    EXPECT_TRUE(vqtest::waitUntil([&] { return roundsIn(log) >= 2; }));
    // Rounds follow each other without pause while the manager deletes the
    // scanner.
}

} // namespace
