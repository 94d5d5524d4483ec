// Device records: the change and loss rules of scan updates, validity, the
// property managers a device owns, and scan blocking through its scanner.

#include "Device.h"
#include "DeviceTestDoubles.h"
#include "TestUtils.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using devicetest::entry;
using devicetest::RecordingScanner;
using devicetest::ScriptedPropertyManager;

namespace {

// One row of the setData table: the entry the device is built from, the scan update applied to it,
// the out-flags and signals expected, and the fields the device must hold afterwards.
struct SetDataCase
{
    // Used as the SCOPED_TRACE label, so a failing row is named in the output.
    const char* name;
    DummyDevice initial;
    DummyDevice update;
    // Expected value of the changed out-flag; dataChanged must also be emitted exactly once when
    // it is true.
    bool changed;
    // Expected value of the connected out-flag; when false, deviceLost must be emitted once.
    bool connected;
    // What the device holds afterwards.
    DeviceState state;
    QString serial;
    DevicePlatform platform;
};

// Takes the entry by value, so the edit applies to a copy; this lets a row differ from present in
// a single field.
DummyDevice with(DummyDevice data, const std::function<void(DummyDevice&)>& edit)
{
    edit(data);
    return data;
}

TEST(DeviceTest, SetDataChangeAndLossRules)
{
    // Connected entry with the defaults of entry(): Pos, serial SER1, platform Generic, port
    // 0/3/2; most rows start from it.
    const DummyDevice present = entry(true);
    // The rows fall into three groups: fields whose difference counts as a change (state, serial
    // even in case only, platform, names, ids), differences that do not count (port, properties,
    // an empty or null serial), and the transitions between connected and disconnected, where a
    // lost entry leaves the last connected data in place.
    const std::vector<SetDataCase> cases = {
        { "absent stays absent: no change, nothing copied", entry(false),
          entry(false, Mos, QStringLiteral("OTHER"), GenericAndroid), false, false, NoState, QString(),
          NoPlatform },
        { "empty serial keeps the known one", present, entry(true, Pos, QStringLiteral("")), false, true, Pos,
          QStringLiteral("SER1"), Generic },
        { "null serial keeps the known one", present, entry(true, Pos, QString()), false, true, Pos,
          QStringLiteral("SER1"), Generic },
        { "only the port differs", present,
          with(present,
               [](DummyDevice& d) { d.port = PortNumber(0x0100000000000000ULL, PortNumber::Usb20); }),
          false, true, Pos, QStringLiteral("SER1"), Generic },
        { "only the properties differ", present,
          with(present,
               [](DummyDevice& d) { d.properties[QStringLiteral("usb.vid")] = QStringLiteral("1"); }),
          false, true, Pos, QStringLiteral("SER1"), Generic },
        { "state differs", present, entry(true, Mos), true, true, Mos, QStringLiteral("SER1"), Generic },
        { "new serial", present, entry(true, Pos, QStringLiteral("SER2")), true, true, Pos,
          QStringLiteral("SER2"), Generic },
        { "serial differs in case only", present, entry(true, Pos, QStringLiteral("ser1")), true, true, Pos,
          QStringLiteral("ser1"), Generic },
        { "platform differs", present, entry(true, Pos, QStringLiteral("SER1"), CorvaneAndroid), true, true,
          Pos, QStringLiteral("SER1"), CorvaneAndroid },
        { "product name differs in case only", present,
          with(present, [](DummyDevice& d) { d.productName = QStringLiteral("PRODUCT"); }), true, true, Pos,
          QStringLiteral("SER1"), Generic },
        { "vendor name differs", present,
          with(present, [](DummyDevice& d) { d.vendorName = QStringLiteral("Other"); }), true, true, Pos,
          QStringLiteral("SER1"), Generic },
        { "vendor id differs", present, with(present, [](DummyDevice& d) { d.vendorId = 1; }), true, true,
          Pos, QStringLiteral("SER1"), Generic },
        { "product id differs", present, with(present, [](DummyDevice& d) { d.productId = 1; }), true, true,
          Pos, QStringLiteral("SER1"), Generic },
        { "goes away: changed, last data kept", present,
          entry(false, Mos, QStringLiteral("OTHER"), GenericAndroid), true, false, Pos,
          QStringLiteral("SER1"), Generic },
        { "comes back", entry(false), present, true, true, Pos, QStringLiteral("SER1"), Generic },
    };

    // One scanner serves every row; without a scanner a device is never valid and so never
    // connected.
    RecordingScanner scanner;
    for (const SetDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device per row keeps one row's update from leaking into the next.
        Device device(c.initial, &scanner);
        QSignalSpy changedSpy(&device, &Device::dataChanged);
        QSignalSpy lostSpy(&device, &Device::deviceLost);

        // Both out-flags start as the opposite of what the row expects, so a setData that leaves
        // them untouched fails the checks below.
        bool changed = !c.changed;
        bool connected = !c.connected;
        device.setData(c.update, changed, connected);

        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(connected, c.connected);
        EXPECT_EQ(changedSpy.count(), c.changed ? 1 : 0);
        // Lost is emitted whenever the entry is not connected, also without a
        // change.
        EXPECT_EQ(lostSpy.count(), c.connected ? 0 : 1);
        // In the first row the device was built from a disconnected entry and holds NoState, a
        // null serial and NoPlatform, since nothing is taken from either entry.
        EXPECT_EQ(device.getState(), c.state);
        EXPECT_EQ(device.getSerial(), c.serial);
        EXPECT_EQ(device.getPlatform(), c.platform);
        // The port always stays the one from construction, also in the row whose update carries
        // another port.
        EXPECT_EQ(device.getPort().getId(), c.initial.port.getId());
        // Connected is expected only when the entry is connected and the device holds a known
        // platform, which rules out the first row.
        EXPECT_EQ(device.isConnected(), c.connected && c.platform != NoPlatform);
    }
}

// A connected entry given to the constructor is taken over field by field, including the port's
// alternative ports.
TEST(DeviceTest, ConstructionAppliesTheEntry)
{
    RecordingScanner scanner;
    DummyDevice data = entry(true, Mos);
    // One alternative port is added so the copied port can be checked to carry it.
    data.port.addAlternativePort(PortNumber(0x0100000000000400ULL, PortNumber::Usb30));
    const Device device(data, &scanner);
    EXPECT_EQ(device.getState(), Mos);
    EXPECT_EQ(device.getSerial(), QStringLiteral("SER1"));
    EXPECT_EQ(device.getVendorName(), QStringLiteral("Vendor"));
    EXPECT_EQ(device.getProductName(), QStringLiteral("Product"));
    EXPECT_EQ(device.getVendorId(), 0x1234);
    EXPECT_EQ(device.getProductId(), 0x5678);
    EXPECT_EQ(device.getPort().getAlternativePorts().size(), 1u);
    // getPortLocked hands out a reference to the same stored port on each call.
    EXPECT_EQ(&device.getPortLocked(), &device.getPortLocked());
    EXPECT_TRUE(device.isConnected());
    // The log handler's name and prefix are built from the port's text 0/3/2.
    EXPECT_EQ(device.getLogHandler()->getName(), QStringLiteral("Device 0/3/2"));
    EXPECT_EQ(device.getLogHandler()->getPrefix(), QStringLiteral("Port 0/3/2"));
}

// A device is valid only with a scanner, a platform in the known range and a port that is valid;
// the connected flag is expected to follow validity.
TEST(DeviceTest, ValidityNeedsScannerKnownPlatformAndValidPort)
{
    struct Case
    {
        const char* name;
        DevicePlatform platform;
        PortNumber port;
        bool withScanner;
        bool valid;
    };
    // The same port id that entry() uses, so only the field under test changes per row.
    const PortNumber usb(0x0200000000010200ULL, PortNumber::Usb20);
    // CorvaneSoc is accepted as a known platform while NoPlatform and a value cast from 8 are not;
    // an IPv4 port and a default-constructed port both count as valid, the other 64-bit USB id
    // does not.
    const std::vector<Case> cases = {
        { "usual device", Generic, usb, true, true },
        { "first platform", CorvaneSoc, usb, true, true },
        { "platform 0", NoPlatform, usb, true, false },
        { "platform 8", static_cast<DevicePlatform>(8), usb, true, false },
        { "invalid port", Generic, PortNumber(0x0100000000010000ULL, PortNumber::Usb20), true, false },
        { "IPv4 port", CorvaneAndroid, PortNumber(10, 0, 0, 1), true, true },
        { "virtual port", CorvaneSoc, PortNumber(), true, true },
        { "no scanner", Generic, usb, false, false },
    };
    RecordingScanner scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A connected entry with serial S; only its platform and port vary.
        DummyDevice data = entry(true, Pos, QStringLiteral("S"), c.platform);
        data.port = c.port;
        // The no-scanner row passes nullptr, which alone must make the device invalid.
        const Device device(data, c.withScanner ? &scanner : nullptr);
        EXPECT_EQ(device.isValid(), c.valid);
        // The connected flag is set in every case; it counts only when valid.
        EXPECT_EQ(device.isConnected(), c.valid);
    }
}

// A device built without a scanner is a placeholder; resetData adopts an entry and a scanner only
// into such a device, and only once.
TEST(DeviceTest, ResetDataAdoptsOnlyADeviceWithoutScanner)
{
    // Platform and state are set, but the port stays default-constructed.
    DummyDevice placeholderData;
    placeholderData.platform = CorvaneSoc;
    placeholderData.state = DnxFw;
    // Without a scanner and with the default port, the log handler uses -1 in its name and prefix.
    Device device(placeholderData, nullptr);
    EXPECT_EQ(device.getLogHandler()->getName(), QStringLiteral("Device -1"));
    EXPECT_EQ(device.getLogHandler()->getPrefix(), QStringLiteral("Port -1"));
    EXPECT_FALSE(device.isValid());
    EXPECT_FALSE(device.isConnected());

    RecordingScanner scanner;
    QSignalSpy changedSpy(&device, &Device::dataChanged);
    QSignalSpy lostSpy(&device, &Device::deviceLost);
    // Adopting emits dataChanged once and no deviceLost, because the entry is connected.
    device.resetData(entry(true, DnxOs, QStringLiteral("SOC1"), CorvaneSoc), &scanner);
    EXPECT_EQ(changedSpy.count(), 1);
    EXPECT_EQ(lostSpy.count(), 0);
    EXPECT_TRUE(device.isConnected());
    EXPECT_EQ(device.getState(), DnxOs);
    // Unlike setData, resetData takes the port from the entry.
    EXPECT_EQ(device.getPort().toString(), QStringLiteral("0/3/2"));
    EXPECT_EQ(device.getLogHandler()->getName(), QStringLiteral("Device 0/3/2"));
    EXPECT_EQ(device.getLogHandler()->getPrefix(), QStringLiteral("Port 0/3/2"));

    // A second adoption is ignored: port, data and scanner stay.
    RecordingScanner otherScanner;
    // A different state, serial, port and scanner, so any field taken over would show.
    DummyDevice other = entry(true, Mos, QStringLiteral("OTHER"));
    other.port = PortNumber(0x0100000000000500ULL, PortNumber::Usb20);
    // Ignored because the device already has a scanner: no second dataChanged, state and port
    // unchanged.
    device.resetData(other, &otherScanner);
    EXPECT_EQ(changedSpy.count(), 1);
    EXPECT_EQ(device.getState(), DnxOs);
    EXPECT_EQ(device.getPort().toString(), QStringLiteral("0/3/2"));
    // The block request must go to the first scanner, which proves it was kept.
    device.blockScan();
    EXPECT_TRUE(otherScanner.calls.empty());
    EXPECT_EQ(scanner.calls.size(), 1u);
    // Paired with blockScan above; the scanner has one recorded call before this.
    device.unblockScan();
}

// Adopting a disconnected entry emits deviceLost once and no dataChanged.
TEST(DeviceTest, ResetDataOfADisconnectedEntryReportsLoss)
{
    // A default entry and no scanner make this a placeholder that resetData may adopt into.
    Device device(DummyDevice(), nullptr);
    RecordingScanner scanner;
    QSignalSpy changedSpy(&device, &Device::dataChanged);
    QSignalSpy lostSpy(&device, &Device::deviceLost);
    device.resetData(entry(false), &scanner);
    EXPECT_EQ(changedSpy.count(), 0);
    EXPECT_EQ(lostSpy.count(), 1);
}

// The device's log handler forwards to its scanner's handler, adding the port as prefix.
TEST(DeviceTest, DeviceLogsThroughItsScanner)
{
    RecordingScanner scanner;
    QStringList seen;
    // Joins prefix and message of each log line reaching the scanner's handler.
    QObject::connect(scanner.getLogHandler(), &LogHandler::newLog,
                     [&seen](Logger::LogLevel, Logger::LogLevel, QDateTime, QString prefix, QString message) {
                         seen << prefix + QStringLiteral(": ") + message;
                     });
    Device device(entry(true), &scanner);
    device.getLogHandler()->logMessage(Logger::INFO, QStringLiteral("hello"));
    // Exactly one line arrives, carrying the device's prefix Port 0/3/2.
    EXPECT_EQ(seen, QStringList { QStringLiteral("Port 0/3/2: hello") });
}

// blockScan and unblockScan are passed on to the scanner with the device's port, in call order.
TEST(DeviceTest, BlockScanGoesToTheScannerWithTheDevicePort)
{
    RecordingScanner scanner;
    Device device(entry(true), &scanner);
    device.blockScan();
    device.unblockScan();
    EXPECT_EQ(scanner.calls,
              (std::vector<QString> { QStringLiteral("block 0/3/2"), QStringLiteral("unblock 0/3/2") }));

    // Without a scanner nothing happens (and nothing crashes).
    Device placeholder(DummyDevice(), nullptr);
    // With a null scanner both calls are expected to do nothing.
    placeholder.blockScan();
    placeholder.unblockScan();
}

// getProperty asks each manager in the order it was added, passing the same value along, so a
// later manager sees what earlier ones wrote.
TEST(DeviceTest, PropertyManagersAnswerInAttachmentOrderWithOneValue)
{
    RecordingScanner scanner;
    std::vector<QString> journal;
    Device device(entry(true), &scanner);
    // The managers are created with new and handed to the device; a later test shows the device's
    // destructor deleting them.
    auto* first = new ScriptedPropertyManager(QStringLiteral("first"), &device, &journal);
    first->answeredKey = QStringLiteral("battery");
    first->answer = QStringLiteral("80");
    auto* second = new ScriptedPropertyManager(QStringLiteral("second"), &device, &journal);
    second->answeredKey = QStringLiteral("battery");
    second->answer = QStringLiteral("90");
    // The second manager writes only when the value it receives is still null.
    second->onlyWhenNull = true;
    device.addPropertyManager(first);
    device.addPropertyManager(second);

    // The second manager sees the first one's answer and keeps it.
    EXPECT_EQ(device.getProperty(QStringLiteral("battery")), QStringLiteral("80"));
    // The first manager is asked with a null value, shown as '', the second with the first's
    // answer.
    EXPECT_EQ(journal,
              (std::vector<QString> { QStringLiteral("first: get battery seen ''"),
                                      QStringLiteral("second: get battery seen '80'") }));

    // A key no manager answers gives a null QString.
    EXPECT_TRUE(device.getProperty(QStringLiteral("unknown")).isNull());

    // The overload with an in/out value passes the caller's value to the managers as it is.
    QString preset = QStringLiteral("preset");
    device.getProperty(QStringLiteral("battery"), preset);
    EXPECT_EQ(preset, QStringLiteral("80")); // the first manager overwrites
}

// Each setData call is forwarded to every manager, even when nothing changed or the device stays
// gone.
TEST(DeviceTest, EveryUpdateReachesEveryManager)
{
    RecordingScanner scanner;
    Device device(entry(true), &scanner);
    auto* manager = new ScriptedPropertyManager(QStringLiteral("m"), &device);
    device.addPropertyManager(manager);

    // The out-flags are not checked here; only the managers' view matters.
    bool changed = false;
    bool connected = false;
    device.setData(entry(true), changed, connected); // no change
    device.setData(entry(false), changed, connected); // gone
    device.setData(entry(false), changed, connected); // still gone
    // Three setData calls, three deviceUpdated calls.
    EXPECT_EQ(manager->updates.load(), 3);
    // The last update passed on is the disconnected entry.
    EXPECT_FALSE(manager->lastUpdate.connected);
}

// updateDeviceDataFromProperties takes a serial from the managers only while the device has none,
// emitting dataChanged when it does.
TEST(DeviceTest, SerialFromPropertiesOnlyWhenNoneKnown)
{
    struct Case
    {
        const char* name;
        QString knownSerial;
        QString answer;
        QString expected;
        // How many dataChanged emissions the call must cause.
        int changedSignals;
    };
    const std::vector<Case> cases = {
        { "no serial yet", QString(), QStringLiteral("FROMPROP"), QStringLiteral("FROMPROP"), 1 },
        { "serial known", QStringLiteral("SER1"), QStringLiteral("FROMPROP"), QStringLiteral("SER1"), 0 },
        { "no manager answers", QString(), QString(), QString(), 0 },
    };
    RecordingScanner scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QString() gives a device with no known serial.
        Device device(entry(true, Pos, c.knownSerial), &scanner);
        auto* manager = new ScriptedPropertyManager(QStringLiteral("m"), &device);
        manager->answeredKey = QStringLiteral("serial");
        manager->answer = c.answer;
        // With onlyWhenNull the manager writes its answer only into a null value.
        manager->onlyWhenNull = true;
        device.addPropertyManager(manager);
        QSignalSpy changedSpy(&device, &Device::dataChanged);
        QSignalSpy lostSpy(&device, &Device::deviceLost);

        // A null answer leaves the serial null and emits nothing; a known serial is kept even
        // though the manager would answer.
        device.updateDeviceDataFromProperties();
        EXPECT_EQ(device.getSerial(), c.expected);
        EXPECT_EQ(changedSpy.count(), c.changedSignals);
        EXPECT_EQ(lostSpy.count(), 0);
    }
}

// The device reports busy while at least one of its managers does, and not busy with no managers.
TEST(DeviceTest, BusyWhileAnyManagerIsBusy)
{
    RecordingScanner scanner;
    Device device(entry(true), &scanner);
    EXPECT_FALSE(device.isBusy());
    auto* idle = new ScriptedPropertyManager(QStringLiteral("idle"), &device);
    auto* working = new ScriptedPropertyManager(QStringLiteral("working"), &device);
    device.addPropertyManager(idle);
    device.addPropertyManager(working);
    EXPECT_FALSE(device.isBusy());
    // busy is atomic and read by isBusy directly, so flipping it changes the device's answer at
    // once.
    working->busy = true;
    EXPECT_TRUE(device.isBusy());
    working->busy = false;
    EXPECT_FALSE(device.isBusy());
}

// Destroying the device deletes each manager it holds, in the order they were added.
TEST(DeviceTest, DestructorDeletesTheManagers)
{
    RecordingScanner scanner;
    // Declared outside the block so it outlives the device and its managers.
    std::vector<QString> journal;
    {
        Device device(entry(true), &scanner);
        device.addPropertyManager(new ScriptedPropertyManager(QStringLiteral("a"), &device, &journal));
        device.addPropertyManager(new ScriptedPropertyManager(QStringLiteral("b"), &device, &journal));
    }
    EXPECT_EQ(journal,
              (std::vector<QString> { QStringLiteral("a: destroyed"), QStringLiteral("b: destroyed") }));
}

// A property request that is still running when the device is deleted keeps
// its manager alive until it returns.
TEST(DeviceTest, DestructorWaitsForPropertyRequestsUnderWay)
{
    RecordingScanner scanner;
    // Created on the heap so another thread can delete it while a request runs.
    auto* device = new Device(entry(true), &scanner);
    auto* manager = new ScriptedPropertyManager(QStringLiteral("m"), device);
    manager->answeredKey = QStringLiteral("battery");
    manager->answer = QStringLiteral("50");

    // entered tells the test the request is inside the manager; release lets that request finish.
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> requestDone { false };
    std::atomic<bool> destroyedWhileRequestRan { false };
    // Blocks the request inside the manager; the timeout keeps a broken destructor from hanging
    // the test forever.
    manager->whileAsked = [&]() {
        entered.release();
        release.tryAcquire(1, vqtest::kHangGuardMs);
        // Set inside the request: the destructor may run as soon as
        // getProperty has released the manager list.
        requestDone = true;
    };
    // True if the manager is destroyed before its request finished.
    manager->onDestroyed = [&]() { destroyedWhileRequestRan = !requestDone.load(); };
    device->addPropertyManager(manager);

    QString value;
    std::thread requester([&]() { value = device->getProperty(QStringLiteral("battery")); });
    // The deletion starts only once the request is under way.
    ASSERT_TRUE(entered.tryAcquire(1, vqtest::kHangGuardMs));

    std::atomic<bool> deleted { false };
    // Deletes from another thread because the destructor is expected to block.
    std::thread deleter([&]() {
        delete device;
        deleted = true;
    });
    // Give a destructor that would not wait the chance to run first.
    QThread::msleep(20);
    // The destructor must still be waiting for the blocked request.
    EXPECT_FALSE(deleted.load());
    release.release();
    // The requester is joined first; the deleter can only finish after the request returned.
    requester.join();
    deleter.join();
    // The request completes with its answer, and the manager outlived it.
    EXPECT_EQ(value, QStringLiteral("50"));
    EXPECT_TRUE(deleted.load());
    EXPECT_FALSE(destroyedWhileRequestRan.load());
}

// Scan updates, property requests, busy checks and new managers arrive from
// different threads at once. Run under ThreadSanitizer this shows that the
// manager list and the managers' own data are guarded.
TEST(DeviceTest, ConcurrentUpdatesRequestsAndAttachments)
{
    RecordingScanner scanner;
    Device device(entry(true), &scanner);
    // One manager from the start, so updates and requests have a manager to reach.
    device.addPropertyManager(new ScriptedPropertyManager(QStringLiteral("first"), &device));

    // Enough rounds for the threads to overlap many times.
    const int rounds = 2000;
    std::atomic<bool> stop { false };
    // Every third round sends a disconnected entry; state and serial change every round.
    std::thread updater([&]() {
        for (int i = 0; i < rounds; ++i) {
            bool changed = false;
            bool connected = false;
            device.setData(entry(i % 3 != 0, (i % 2) != 0 ? Mos : Pos, QString::number(i)), changed,
                           connected);
        }
    });
    // 50 managers added while the others run; every even-indexed one is busy.
    std::thread attacher([&]() {
        for (int i = 0; i < 50; ++i) {
            auto* manager = new ScriptedPropertyManager(QStringLiteral("late"), &device);
            manager->busy = (i % 2) == 0;
            device.addPropertyManager(manager);
        }
    });
    // Runs until the other two threads are done, so reads overlap every update and attachment.
    std::thread reader([&]() {
        int busySeen = 0;
        while (!stop.load()) {
            busySeen += device.isBusy() ? 1 : 0;
            device.getProperty(QStringLiteral("serial"));
            device.getSerial();
            device.isConnected();
        }
        (void)busySeen;
    });
    updater.join();
    attacher.join();
    // Set only after the writers have joined.
    stop = true;
    reader.join();
    // Busy managers were added, so the device must report busy at the end.
    EXPECT_TRUE(device.isBusy());
}

} // namespace
