// The Android property manager: battery with its cache and state gating,
// "android." properties, SPID reading and formatting, command addressing.

#include <AndroidDevicePropertyManager.h>
#include <AndroidDevicePropertyManagerAllocator.h>
#include <Device.h>
#include <SpidDatabase.h>
#include <UsbPropertyManager.h>

#include "DeviceTestDoubles.h"
#include "ScriptedTool.h"
#include "TestUtils.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

// The exact command text the manager sends for the battery; the scripted answers and the counts
// below are looked up by this text, so it must match the manager's arguments word for word.
const QString kSerial = QStringLiteral("SeRiAl1");
const QString kBattery = QStringLiteral("-s SeRiAl1 shell dumpsys battery");

// Builds a device entry, by default connected on USB 2.0 port 1 with kSerial; the USB vendor and
// product names set here are what the manager reports whenever no SPID names are known.
DummyDevice entry(DeviceState state, bool connected = true,
                  const PortNumber& port = PortNumber(1, PortNumber::Usb20), const QString& serial = kSerial)
{
    DummyDevice data;
    data.platform = GenericAndroid;
    data.port = port;
    data.state = state;
    data.serial = serial;
    data.vendorName = QStringLiteral("Usb Vendor");
    data.productName = QStringLiteral("Usb Product");
    data.vendorId = 0x18D1;
    data.productId = 0x4EE7;
    data.connected = connected;
    return data;
}

// The adb command that reads one file under /sys/spid on the kSerial device, for example
// spidCat("hardware_id").
QString spidCat(const char* file)
{
    return QStringLiteral("-s SeRiAl1 shell cat /sys/spid/") + QLatin1String(file);
}

// One device in the given state with one Android manager over scripted
// tools; the device owns the manager.
class AndroidManagerTest : public ::testing::Test
{
protected:
    // Each call replaces the previous device, so the case loops start every case with a fresh
    // manager and empty caches; the device takes the manager, so the raw pointer kept here is
    // never deleted by the fixture.
    void setUpDevice(const DummyDevice& data, SpidDatabase* database = nullptr)
    {
        device.reset(new Device(data, &scanner));
        manager = new AndroidDevicePropertyManager(nullptr, device.get(), data, database, &adbTool,
                                                   &fastbootTool);
        device->addPropertyManager(manager);
    }

    // Feeds new data to the device as a scan round would; the changed and connected results are
    // not looked at.
    void moveTo(const DummyDevice& data)
    {
        bool changed = false;
        bool connected = false;
        device->setData(data, changed, connected);
    }

    // The records are shared with the tools handed to the manager, so the test can still script
    // answers and read the calls after the manager owns the tools.
    std::shared_ptr<ScriptedTool::Record> adb = std::make_shared<ScriptedTool::Record>();
    std::shared_ptr<ScriptedTool::Record> fastboot = std::make_shared<ScriptedTool::Record>();
    ScriptedTool adbTool { adb };
    ScriptedTool fastbootTool { fastboot };
    devicetest::RecordingScanner scanner;
    std::unique_ptr<Device> device;
    AndroidDevicePropertyManager* manager = nullptr;
};

} // namespace

TEST_F(AndroidManagerTest, BatteryIsReadAndCached)
{
    // The answer is scripted before the device exists, so the first property request already finds
    // it.
    adb->answer(
        kBattery, 0,
        QStringLiteral("Current Battery Service state:\n  AC powered: false\n  level: 87\n  scale: 100\n"));
    setUpDevice(entry(Mos));

    // The battery property gives the level as text and costs one command with a 5000 ms timeout.
    EXPECT_EQ(device->getProperty(QStringLiteral("battery")), QStringLiteral("87"));
    EXPECT_EQ(adb->count(kBattery), 1);
    EXPECT_EQ(adb->timeoutOf(kBattery), 5000);
    adb->takeCalls();

    // Both calls are served from the reading taken for the property above.
    EXPECT_EQ(manager->getBatteryLevel(), 87);
    EXPECT_EQ(manager->getBatteryLevel(), 87);
    EXPECT_EQ(adb->count(kBattery), 1); // the second call ran no command

    // A scan round forgets the reading.
    moveTo(entry(Mos));
    // A level of 300 does not fit the 8-bit level: 300 & 0xFF gives 44.
    adb->answer(kBattery, 0, QStringLiteral("level: 300\n"));
    EXPECT_EQ(manager->getBatteryLevel(), 300 & 0xFF);
    EXPECT_EQ(adb->count(kBattery), 2);
}

TEST_F(AndroidManagerTest, BatteryAnswers)
{
    // result is the tool's exit code or DeviceManagerTool::Crashed or TimedOut; level 255 is the
    // manager's "unknown".
    struct Case
    {
        const char* name;
        int result;
        QString output;
        QString property; // null: not answered
        quint8 level;
    };
    // Any failing result, and any output without a level line, leaves the level at 255 even when
    // the output holds one; with two level lines the first wins, 12 not 99.
    const std::vector<Case> cases = {
        { "no level line", 0, QStringLiteral("Battery service unavailable\n"), QString(), 255 },
        { "tool failed", 1, QStringLiteral("level: 50\n"), QString(), 255 },
        { "tool crashed", DeviceManagerTool::Crashed, QStringLiteral("level: 50\n"), QString(), 255 },
        { "tool timed out", DeviceManagerTool::TimedOut, QStringLiteral("level: 50\n"), QString(), 255 },
        { "first match counts", 0, QStringLiteral("level: 12\nlevel: 99\n"), QStringLiteral("12"), 12 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adb->answer(kBattery, c.result, c.output);
        // A new manager per case, so no case sees the cached reading of the one before.
        setUpDevice(entry(Mos));
        // Pre-filled so the check below can tell that an unanswered request leaves the value as it
        // was.
        QString value = QStringLiteral("earlier");
        manager->getProperty(QStringLiteral("battery"), value);
        EXPECT_EQ(value, c.property.isNull() ? QStringLiteral("earlier") : c.property);
        EXPECT_EQ(manager->getBatteryLevel(), c.level);
    }
}

TEST_F(AndroidManagerTest, StatesWithoutBattery)
{
    struct Case
    {
        const char* name;
        DummyDevice data;
    };
    // Only Mos with a connected device reads the battery over adb; the fastboot query is off by
    // default, so the provisioning OS reads nothing either.
    const std::vector<Case> cases = {
        { "provisioning OS", entry(Pos) },
        { "recovery OS", entry(Ros) },
        { "charger OS", entry(Cos) },
        { "disconnected", entry(Mos, false) },
    };
    adb->answer(kBattery, 0, QStringLiteral("level: 87\n"));
    // Both tools are scripted to succeed, so an empty call list below shows the state gate alone
    // stopped them.
    fastboot->answer(QStringLiteral("-s SeRiAl1 oem get_batt_info"), 0, QStringLiteral("level: 50\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpDevice(c.data);
        EXPECT_EQ(manager->getBatteryLevel(), 255);
        EXPECT_TRUE(device->getProperty(QStringLiteral("battery")).isNull());
        // The state gate holds for the "android." properties as well.
        EXPECT_TRUE(device->getProperty(QStringLiteral("android.ro.bootmode")).isNull());
        EXPECT_TRUE(adb->takeCalls().isEmpty());
        EXPECT_TRUE(fastboot->takeCalls().isEmpty());
    }
}

// With the query enabled, the level is taken from the "(bootloader) level: 64" line of the
// fastboot output.
TEST_F(AndroidManagerTest, FastbootBatteryQueryWhenEnabled)
{
    const QString query = QStringLiteral("-s SeRiAl1 oem get_batt_info");
    fastboot->answer(query, 0, QStringLiteral("(bootloader) level: 64\nOKAY\n"));
    setUpDevice(entry(Pos));
    EXPECT_FALSE(manager->isFastbootBatteryQueryEnabled());
    manager->setFastbootBatteryQueryEnabled(true);
    EXPECT_EQ(manager->getBatteryLevel(), 64);

    // A device that refuses the command is never asked again.
    fastboot->answer(query, 0, QStringLiteral("FAILED (remote: unknown OEM command)\n"));
    // The scan round forgets the level, so the query runs again and meets the FAILED answer even
    // though the exit code is 0.
    moveTo(entry(Pos));
    EXPECT_EQ(manager->getBatteryLevel(), 255);
    EXPECT_FALSE(manager->isFastbootBatteryQueryEnabled());
    fastboot->takeCalls();
    // With the query switched off by that refusal, the next request runs no fastboot command.
    EXPECT_EQ(manager->getBatteryLevel(), 255);
    EXPECT_TRUE(fastboot->takeCalls().isEmpty());
}

TEST_F(AndroidManagerTest, AndroidProperties)
{
    // The part after "android." goes to getprop; dots, underscores and hyphens are accepted.
    adb->answer(QStringLiteral("-s SeRiAl1 shell getprop ro.bootmode"), 0, QStringLiteral("normal\r\n"));
    adb->answer(QStringLiteral("-s SeRiAl1 shell getprop ro.boot_mode-2"), 0, QStringLiteral("x\n"));
    setUpDevice(entry(Mos));
    // The getprop output is returned as it is, line ending included, not trimmed.
    EXPECT_EQ(device->getProperty(QStringLiteral("android.ro.bootmode")), QStringLiteral("normal\r\n"));
    EXPECT_EQ(adb->timeoutOf(QStringLiteral("-s SeRiAl1 shell getprop ro.bootmode")), 5000);
    EXPECT_EQ(device->getProperty(QStringLiteral("android.ro.boot_mode-2")), QStringLiteral("x\n"));
    EXPECT_TRUE(device->getProperty(QStringLiteral("android.ro.unknown")).isNull()); // the tool fails
    adb->takeCalls();

    // Names that are not plain never reach the device's shell.
    for (const char* name :
         { "android.", "android.a;reboot", "android.a b", "android.$(id)", "Android.ro.x" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(device->getProperty(QLatin1String(name)).isNull());
    }
    EXPECT_TRUE(adb->takeCalls().isEmpty());
}

TEST_F(AndroidManagerTest, CommandAddressing)
{
    struct Case
    {
        const char* name;
        DummyDevice data;
        bool viaAdb;
        // An empty expected text means the manager refuses to address the device: it returns -1,
        // leaves the output alone and runs nothing.
        QString expected; // empty: no command, -1
    };
    // The network cases keep the address in the serial, with or without a port.
    const PortNumber network(10, 0, 0, 5);
    // adb addresses the device in Mos and Cos but not Pos, fastboot in Pos and Tos but not Mos;
    // over the network adb adds ":5555" when no port is given and fastboot adds "tcp:" and keeps
    // any port.
    const std::vector<Case> cases = {
        { "adb, USB, mos", entry(Mos), true, QStringLiteral("-s SeRiAl1 x") },
        { "adb, USB, cos", entry(Cos), true, QStringLiteral("-s SeRiAl1 x") },
        { "adb, pos", entry(Pos), true, QString() },
        { "adb, network", entry(Mos, true, network, QStringLiteral("10.0.0.5")), true,
          QStringLiteral("-s 10.0.0.5:5555 x") },
        { "adb, network with port", entry(Mos, true, network, QStringLiteral("10.0.0.5:5555")), true,
          QStringLiteral("-s 10.0.0.5:5555 x") },
        { "fastboot, USB, pos", entry(Pos), false, QStringLiteral("-s SeRiAl1 x") },
        { "fastboot, tos", entry(Tos), false, QStringLiteral("-s SeRiAl1 x") },
        { "fastboot, mos", entry(Mos), false, QString() },
        { "fastboot, network", entry(Pos, true, network, QStringLiteral("10.0.0.5")), false,
          QStringLiteral("-s tcp:10.0.0.5 x") },
        { "fastboot, network with port", entry(Pos, true, network, QStringLiteral("10.0.0.5:5554")), false,
          QStringLiteral("-s tcp:10.0.0.5:5554 x") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpDevice(c.data);
        auto& record = c.viaAdb ? adb : fastboot;
        // For the refused cases this scripts an answer to the empty text, which is never asked
        // for.
        record->answer(c.expected, 0, QStringLiteral("ok"));
        QString output = QStringLiteral("untouched");
        const int result = c.viaAdb ? manager->adb(QStringList { QStringLiteral("x") }, 100, output)
                                    : manager->fastboot(QStringList { QStringLiteral("x") }, 100, output);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(output, QStringLiteral("untouched"));
            EXPECT_TRUE(record->takeCalls().isEmpty());
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(record->takeCalls(), QStringList { c.expected });
        }
    }

    // No tool: -1.
    DummyDevice data = entry(Mos);
    // A manager kept on the stack and never given to the device, built with no tools at all.
    Device lonely(data, &scanner);
    AndroidDevicePropertyManager bare(nullptr, &lonely, data, nullptr, nullptr, nullptr);
    QString output;
    // Without a tool the result is -1 even for an empty argument list.
    EXPECT_EQ(bare.adb(QStringList(), 100, output), -1);
    EXPECT_EQ(bare.fastboot(QStringList(), 100, output), -1);
}

namespace {

// A tool that blocks until released, to hold a command open.
class GateTool : public DeviceManagerTool
{
public:
    // Signals that a command has started, then blocks until the test releases it, and answers
    // level 40; the semaphores are mutable because the call is const.
    int operator()(QString& output, const QStringList&, int) const override
    {
        started.release();
        release.acquire();
        output = QStringLiteral("level: 40\n");
        return 0;
    }
    using DeviceManagerTool::operator();
    mutable QSemaphore started;
    mutable QSemaphore release;
};

} // namespace

TEST(AndroidManagerBusyTest, BusyWhileACommandRuns)
{
    GateTool gate;
    devicetest::RecordingScanner scanner;
    const DummyDevice data = entry(Mos);
    Device device(data, &scanner);
    auto* manager = new AndroidDevicePropertyManager(nullptr, &device, data, nullptr, &gate, nullptr);
    device.addPropertyManager(manager);
    EXPECT_FALSE(manager->isBusy());

    // This thread's battery read blocks inside the gate, holding a command open.
    QThread* reader = QThread::create([manager] { manager->getBatteryLevel(); });
    reader->start();
    // Waits until the command is really running, bounded so a broken gate fails instead of
    // hanging.
    ASSERT_TRUE(gate.started.tryAcquire(1, vqtest::kHangGuardMs));
    EXPECT_TRUE(manager->isBusy());
    // The device reports busy while any of its managers is busy.
    EXPECT_TRUE(device.isBusy());
    // A busy device runs no command: an unknown level stays unknown.
    EXPECT_EQ(manager->getBatteryLevel(), 255);
    gate.release.release();
    ASSERT_TRUE(reader->wait(vqtest::kHangGuardMs));
    delete reader;
    EXPECT_FALSE(manager->isBusy());
    // The reading the blocked command finished with is now cached.
    EXPECT_EQ(manager->getBatteryLevel(), 40);
}

TEST_F(AndroidManagerTest, SpidIsReadNamedAndFormatted)
{
    SpidDatabase database(vqtest::fixture(QStringLiteral("tethra/spid-database.xml")));
    adb->answer(spidCat("vendor_id"), 0, QStringLiteral("1A2B\n"));
    // An answer without a line ending is accepted too.
    adb->answer(spidCat("platform_family_id"), 0, QStringLiteral("1"));
    // An id of more than four digits keeps its low 16 bits.
    adb->answer(spidCat("product_line_id"), 0, QStringLiteral(" 10002 \n"));
    adb->answer(spidCat("hardware_id"), 0, QStringLiteral("3\n"));
    setUpDevice(entry(Mos), &database);

    // Nothing is read when the device is set up; SPID is read at the first request for it.
    EXPECT_FALSE(manager->isSpidValid());
    EXPECT_EQ(manager->getVendorName(), QStringLiteral("Usb Vendor"));
    // Each id is given as four lowercase hex digits, zero-padded: 1 becomes "0001".
    const std::vector<std::pair<const char*, const char*>> keys = {
        { "spid.vendor_id", "1a2b" },          { "spid.platform_family", "Falcon" },
        { "spid.platform_family_id", "0001" }, { "spid.product_line", "Falcon Phone" },
        { "spid.product_line_id", "0002" },    { "spid.hardware", "Rev C" },
        { "spid.hardware_id", "0003" },
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.first);
        EXPECT_EQ(device->getProperty(QLatin1String(key.first)), QLatin1String(key.second));
    }
    // There is no vendor-name property; the vendor name only comes through getVendorName.
    EXPECT_TRUE(device->getProperty(QStringLiteral("spid.vendor")).isNull());
    EXPECT_TRUE(manager->isSpidValid());
    EXPECT_EQ(manager->getVendorName(), QStringLiteral("Acme"));
    EXPECT_EQ(manager->getProductName(), QStringLiteral("Falcon Phone"));
    EXPECT_EQ(manager->getPlatformName(), QStringLiteral("Falcon"));
    EXPECT_EQ(manager->getHardwareName(), QStringLiteral("Rev C"));
    EXPECT_EQ(manager->getVendorId(), 0x1A2B);
    // Once SPID is valid the product id is the product line id, 2, not the USB product id.
    EXPECT_EQ(manager->getProductId(), 2);
    // Read once per stay in mos.
    EXPECT_EQ(adb->count(spidCat("vendor_id")), 1);
    EXPECT_EQ(adb->timeoutOf(spidCat("hardware_id")), 5000);

    // Leaving mos clears the names at the next request; the ids stay.
    moveTo(entry(Cos));
    // Outside Mos the SPID properties are not served, and the names fall back to the USB ones.
    EXPECT_TRUE(device->getProperty(QStringLiteral("spid.vendor_id")).isNull());
    EXPECT_FALSE(manager->isSpidValid());
    EXPECT_EQ(manager->getVendorName(), QStringLiteral("Usb Vendor"));
    EXPECT_EQ(manager->getProductName(), QStringLiteral("Usb Product"));
    EXPECT_EQ(manager->getVendorId(), 0x1A2B);

    moveTo(entry(Mos));
    EXPECT_EQ(device->getProperty(QStringLiteral("spid.hardware")), QStringLiteral("Rev C"));
    // Coming back to Mos reads the files again.
    EXPECT_EQ(adb->count(spidCat("vendor_id")), 2);
}

TEST_F(AndroidManagerTest, UnreadableOrUnknownSpidStopsTheReading)
{
    struct Case
    {
        const char* name;
        int result;
        QString vendorOutput;
    };
    // The vendor output is rejected when the tool fails, when it holds several words even with
    // exit code 0, when it is not hexadecimal, or when the database does not know it.
    const std::vector<Case> cases = {
        { "error message", 1, QStringLiteral("cat: /sys/spid/vendor_id: No such file or directory\n") },
        { "several words despite exit code 0", 0, QStringLiteral("no such file\n") },
        { "not hexadecimal", 0, QStringLiteral("XYZ\n") },
        { "unknown to the database", 0, QStringLiteral("7777\n") },
    };
    SpidDatabase database(vqtest::fixture(QStringLiteral("tethra/spid-database.xml")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adb->answer(spidCat("vendor_id"), c.result, c.vendorOutput);
        adb->answer(spidCat("platform_family_id"), 0, QStringLiteral("1\n"));
        adb->answer(spidCat("product_line_id"), 0, QStringLiteral("2\n"));
        adb->answer(spidCat("hardware_id"), 0, QStringLiteral("3\n"));
        setUpDevice(entry(Mos), &database);
        EXPECT_TRUE(device->getProperty(QStringLiteral("spid.vendor_id")).isNull());
        // After the rejected read no other SPID file is read, and a later request does not try
        // again while the device stays in Mos.
        adb->takeCalls();
        EXPECT_TRUE(device->getProperty(QStringLiteral("spid.hardware")).isNull());
        EXPECT_TRUE(adb->takeCalls().isEmpty());
    }
}

TEST_F(AndroidManagerTest, TimedOutSpidReadIsRetried)
{
    SpidDatabase database(vqtest::fixture(QStringLiteral("tethra/spid-database.xml")));
    // Unlike the failures above, a time-out is not remembered, and its partial output "1A" is not
    // used.
    adb->answer(spidCat("vendor_id"), DeviceManagerTool::TimedOut, QStringLiteral("1A"));
    setUpDevice(entry(Mos), &database);
    EXPECT_TRUE(device->getProperty(QStringLiteral("spid.vendor_id")).isNull());
    adb->answer(spidCat("vendor_id"), 0, QStringLiteral("1A2B\n"));
    adb->answer(spidCat("platform_family_id"), 0, QStringLiteral("1\n"));
    adb->answer(spidCat("product_line_id"), 0, QStringLiteral("2\n"));
    adb->answer(spidCat("hardware_id"), 0, QStringLiteral("3\n"));
    EXPECT_EQ(device->getProperty(QStringLiteral("spid.vendor_id")), QStringLiteral("1a2b"));
}

// Without a database no SPID command runs, the vendor name stays the USB one and there is no
// platform name.
TEST_F(AndroidManagerTest, WithoutDatabaseSpidIsNeverRead)
{
    setUpDevice(entry(Mos));
    EXPECT_TRUE(device->getProperty(QStringLiteral("spid.vendor_id")).isNull());
    EXPECT_TRUE(adb->takeCalls().isEmpty());
    EXPECT_EQ(manager->getVendorName(), QStringLiteral("Usb Vendor"));
    EXPECT_TRUE(manager->getPlatformName().isNull());
}

TEST(AndroidManagerAllocatorTest, MakesAndDropsOnlyAndroidManagers)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    AndroidDevicePropertyManagerAllocator allocator(new ScriptedTool(record), new ScriptedTool(record),
                                                    nullptr);
    devicetest::RecordingScanner scanner;
    const DummyDevice data = entry(Mos);
    Device device(data, &scanner);
    // The manager made is an Android one, tied to this allocator and this device.
    DevicePropertyManager* manager = allocator.newManager(&device, data);
    ASSERT_NE(dynamic_cast<AndroidDevicePropertyManager*>(manager), nullptr);
    EXPECT_EQ(manager->getAllocator(), &allocator);
    EXPECT_EQ(manager->getDevice(), &device);

    UsbPropertyManager usb(nullptr, &device, data);
    // Dropping a manager of another kind, or null, changes nothing.
    allocator.dropManager(&usb); // not an Android manager: left alone
    allocator.dropManager(nullptr);
    allocator.dropManager(manager);
}
