// The device manager: linking scanners, relaying their signals, queries over
// all scanners, waits for rounds and the factory pass-throughs.

#include "DeviceManager.h"
#include "DeviceAllocatorTpl.h"
#include "DeviceManagerLib.h"
#include "LogRecorder.h"
#include "ScriptedScanner.h"

#include <TestUtils.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tethratest;

namespace {

// n counts from 1 and lands in bits 8 and up under a fixed top byte of 0x01: rootPort(1) is
// 0x0100000000000000 and rootPort(3) is 0x0100000000000200.
unsigned long long rootPort(unsigned n)
{
    return 0x0100000000000000ull | (static_cast<unsigned long long>(n - 1) << 8);
}

// Each test gets a fresh manager. TearDown opens every scanner's gate before stopping them, so no
// scanner is still held in a round when the manager stops and is destroyed.
class ManagedScanners : public ::testing::Test
{
protected:
    void SetUp() override { manager = std::make_unique<DeviceManager>(); }
    void TearDown() override
    {
        for (ScriptedScanner* scanner : scanners) {
            scanner->openGate();
        }
        manager->stopAllScanners();
        manager.reset();
    }

    // The manager gets the raw pointer and the fixture keeps a copy for TearDown. A test that
    // removes a scanner from the manager also pops it from this list and takes ownership itself,
    // as ARemovedScannerNoLongerReports does.
    ScriptedScanner* addScanner(const std::list<DummyDevice>& entries = {})
    {
        auto* scanner = new ScriptedScanner(true);
        scanner->addFilter(&filter);
        scanner->setEntries(entries);
        manager->addScanner(scanner);
        scanners.push_back(scanner);
        return scanner;
    }

    // Every scanner shares this filter. Without a claiming filter a round drops its entries (see
    // UnclaimedEntriesAreDropped in the scanner tests).
    ClaimEverythingFilter filter;
    std::unique_ptr<DeviceManager> manager;
    std::vector<ScriptedScanner*> scanners;
};

TEST_F(ManagedScanners, RelayTheRoundsSignalsInOrderOnTheManagersThread)
{
    ScriptedScanner* scanner = addScanner({ scripted(rootPort(1), "A"), scripted(rootPort(2), "B") });
    SignalRecorder relayed;
    relayed.listen(manager.get(), Qt::AutoConnection);
    manager->startAllScanners();
    ASSERT_TRUE(scanner->runRound());
    ASSERT_TRUE(vqtest::waitUntil([&] { return relayed.events().size() >= 2; }));

    // In the second round A is gone, B stays on port 2 in a new state and C appears on port 3.
    // That makes five events in all, with lost before updated before detected.
    scanner->setEntries({ scripted(rootPort(2), "B", Mos), scripted(rootPort(3), "C") });
    ASSERT_TRUE(scanner->runRound());
    ASSERT_TRUE(vqtest::waitUntil([&] { return relayed.events().size() >= 5; }));
    EXPECT_EQ(QStringList({ "detected A", "detected B", "lost A", "updated B", "detected C" }),
              relayed.events());
    // The scanner runs on its own thread, but the manager relays with AutoConnection, so every
    // signal reaches the recorder on the test's thread.
    EXPECT_TRUE(relayed.receivedOnlyOn(QThread::currentThread()));
}

TEST_F(ManagedScanners, RefuseToLinkAScannerTwice)
{
    LogRecorder log(*manager);
    ScriptedScanner* scanner = addScanner({ scripted(rootPort(1), "A") });
    // Linking the same scanner again only logs a warning; the scanner list still holds one entry.
    manager->addScanner(scanner);
    EXPECT_EQ(1, log.count(Logger::WARNING, "Try to link a device scanner twice to the same manager"));
    EXPECT_EQ(1u, manager->getScanners().size());

    DeviceManager other;
    LogRecorder otherLog(other);
    // A second manager refuses the scanner with an error, and the scanner keeps its first manager.
    other.addScanner(scanner);
    EXPECT_EQ(1, otherLog.count(Logger::ERROR, "Try to link a device scanner to 2 different managers"));
    EXPECT_TRUE(other.getScanners().empty());
    EXPECT_EQ(manager.get(), scanner->getManager());

    SignalRecorder relayed;
    relayed.listen(manager.get(), Qt::AutoConnection);
    SignalRecorder relayedByOther;
    relayedByOther.listen(&other, Qt::AutoConnection);
    manager->startAllScanners();
    ASSERT_TRUE(scanner->runRound());
    ASSERT_TRUE(vqtest::waitUntil([&] { return !relayed.events().isEmpty(); }));
    // Once the first event is in, pending queued events are flushed so that a stray relay to
    // either manager would show up before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList({ "detected A" }), relayed.events());
    EXPECT_TRUE(relayedByOther.events().isEmpty());
}

TEST_F(ManagedScanners, AnswerQueriesOverAllScanners)
{
    DummyDevice usb2Half = scripted(rootPort(1), "Serial-A");
    // The device also answers to this Usb30 port, so a lookup by it must find Serial-A even though
    // its main port is Usb20.
    usb2Half.port.addAlternativePort(PortNumber(0x0100000000000001ull, PortNumber::Usb30));
    ScriptedScanner* first = addScanner({ usb2Half });
    ScriptedScanner* second
        = addScanner({ scripted(rootPort(2), "Serial-B"), scripted(rootPort(3), "Serial-C") });
    manager->startAllScanners();
    ASSERT_TRUE(first->runRound());
    ASSERT_TRUE(second->runRound());

    EXPECT_EQ(3, manager->getDevicesCount());
    const DevicePtr byUsb3Port
        = manager->getDeviceByPort(PortNumber(0x0100000000000001ull, PortNumber::Usb30));
    ASSERT_TRUE(byUsb3Port);
    EXPECT_EQ(QStringLiteral("Serial-A"), byUsb3Port->getSerial());
    const DevicePtr byPort = manager->getDeviceByPort(PortNumber(rootPort(3), PortNumber::Usb20));
    ASSERT_TRUE(byPort);
    EXPECT_EQ(QStringLiteral("Serial-C"), byPort->getSerial());
    EXPECT_FALSE(manager->getDeviceByPort(PortNumber(rootPort(4), PortNumber::Usb20)));
    // Serial lookup ignores case: "SERIAL-b" finds "Serial-B".
    const DevicePtr bySerial = manager->getDeviceBySerial("SERIAL-b");
    ASSERT_TRUE(bySerial);
    EXPECT_EQ(QStringLiteral("Serial-B"), bySerial->getSerial());
    EXPECT_FALSE(manager->getDeviceBySerial("Serial-D"));

    // The oldest placeholder joins the snapshot under the virtual port, but
    // not the count.
    const DevicePtr older = manager->createVirtualDevice();
    const DevicePtr younger = manager->createVirtualDevice();
    std::map<PortNumber, DevicePtr> devices;
    manager->getDevices(devices);
    // The three scanned devices plus one placeholder make 4 keys.
    ASSERT_EQ(4u, devices.size());
    EXPECT_EQ(older.data(), devices[PortNumber()].data());
    EXPECT_EQ(3, manager->getDevicesCount());

    // Keys the caller already has keep their value.
    std::map<PortNumber, DevicePtr> prefilled;
    prefilled[PortNumber(rootPort(2), PortNumber::Usb20)] = younger;
    manager->getDevices(prefilled);
    EXPECT_EQ(younger.data(), prefilled[PortNumber(rootPort(2), PortNumber::Usb20)].data());

    // With the older placeholder gone, the younger one takes the virtual key.
    manager->unregisterVirtualDevice(older);
    devices.clear();
    manager->getDevices(devices);
    EXPECT_EQ(younger.data(), devices[PortNumber()].data());
    // Once every placeholder is unregistered, the virtual key is absent from the snapshot.
    manager->unregisterVirtualDevices();
    devices.clear();
    manager->getDevices(devices);
    EXPECT_EQ(0u, devices.count(PortNumber()));
}

TEST_F(ManagedScanners, ARemovedScannerNoLongerReports)
{
    ScriptedScanner* kept = addScanner({ scripted(rootPort(1), "KEPT") });
    ScriptedScanner* removed = addScanner({ scripted(rootPort(2), "REMOVED") });
    SignalRecorder relayed;
    relayed.listen(manager.get(), Qt::AutoConnection);
    manager->startAllScanners();
    ASSERT_TRUE(kept->runRound());

    // Removal reports true only once. A second removal, or a null pointer, gives false.
    EXPECT_TRUE(manager->removeScanner(removed));
    EXPECT_FALSE(manager->removeScanner(removed));
    EXPECT_FALSE(manager->removeScanner(nullptr));
    // The fixture must not touch this scanner any more, and the test now owns it and deletes it at
    // the end.
    scanners.pop_back();
    std::unique_ptr<ScriptedScanner> owned(removed);
    // The removed scanner still runs rounds and counts its device, but the manager neither relays
    // that device nor counts it.
    ASSERT_TRUE(removed->runRound());
    EXPECT_EQ(1, removed->getDevicesCount());
    ASSERT_TRUE(vqtest::waitUntil([&] { return !relayed.events().isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList({ "detected KEPT" }), relayed.events());
    std::map<PortNumber, DevicePtr> devices;
    manager->getDevices(devices);
    EXPECT_EQ(1u, devices.size());
    EXPECT_EQ(1, manager->getDevicesCount());
    // It keeps its links and can never join a manager again.
    EXPECT_EQ(manager.get(), removed->getManager());
    // Adding it back changes nothing, so the manager keeps one scanner.
    manager->addScanner(removed);
    EXPECT_EQ(1u, manager->getScanners().size());
    // The gate is opened and the thread stopped before `owned` deletes the scanner.
    removed->openGate();
    removed->stopAndWait();
}

TEST_F(ManagedScanners, WaitForScanEndsWithTheRoundOrTheTimeOut)
{
    // Without scanners, and with scanners that do not run, at once.
    manager->waitForScan(0xFFFFFFFFFFFFFFFFull);
    ScriptedScanner* scanner = addScanner();
    manager->waitForScan(0xFFFFFFFFFFFFFFFFull);

    manager->startAllScanners();
    // A held scanner has a round under way that only releaseRound ends.
    ASSERT_TRUE(vqtest::waitUntil([&] { return scanner->isHeld(); }));
    QElapsedTimer timer;
    timer.start();
    // A timeout of 0 returns at once, even with a round under way.
    manager->waitForScan(0);
    EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);

    // Only the low 32 bits count: this is 100 ms.
    timer.restart();
    manager->waitForScan(0x0000000100000064ull);
    EXPECT_GE(timer.elapsed(), 90);
    EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
    // The held round never finished during the 100 ms wait.
    EXPECT_EQ(0, scanner->rounds());

    // All ones: until the round under way ends.
    std::atomic<bool> returned { false };
    std::thread waiter([&] {
        manager->waitForScan(0xFFFFFFFFFFFFFFFFull);
        returned = true;
    });
    // After 100 ms the waiter must still be blocked, because the round is still held.
    QThread::msleep(100);
    EXPECT_FALSE(returned.load());
    scanner->releaseRound();
    const bool ended = vqtest::waitUntil([&] { return returned.load(); });
    // If the waiter never returned, the gate is opened so that join does not hang the suite.
    if (!ended) {
        scanner->openGate();
    }
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(1, scanner->rounds());
}

TEST_F(ManagedScanners, APlaceholderIsAdoptedByTheFirstDownloadModeDevice)
{
    ScriptedScanner* scanner = addScanner({ scripted(rootPort(1), "SOC", DnxFw, CorvaneSoc) });
    const DevicePtr placeholder = manager->createVirtualDevice();
    EXPECT_FALSE(placeholder->isConnected());
    SignalRecorder relayed;
    relayed.listen(manager.get(), Qt::AutoConnection);
    manager->startAllScanners();
    ASSERT_TRUE(scanner->runRound());
    ASSERT_TRUE(vqtest::waitUntil([&] { return !relayed.events().isEmpty(); }));
    // The relayed device is the placeholder object itself, not a new one, and it now carries the
    // scanned port.
    EXPECT_EQ(placeholder.data(), relayed.devices().front().data());
    EXPECT_TRUE(placeholder->isConnected());
    EXPECT_EQ(rootPort(1), placeholder->getPort().getId());
}

// A Device subclass that only lets dynamicCast tell which allocator made a device.
class MarkedDevice : public Device
{
public:
    using Device::Device;
};

TEST_F(ManagedScanners, MakeDevicesWithTheInstalledAllocator)
{
    manager->setDeviceAllocator(new DeviceAllocatorTpl<MarkedDevice>());
    // Passing nullptr leaves the installed allocator in place: the device below is still a
    // MarkedDevice.
    manager->setDeviceAllocator(nullptr);
    ScriptedScanner* scanner = addScanner({ scripted(rootPort(1), "A") });
    manager->startAllScanners();
    ASSERT_TRUE(scanner->runRound());
    const DevicePtr device = manager->getDeviceBySerial("A");
    ASSERT_TRUE(device);
    EXPECT_TRUE(device.dynamicCast<MarkedDevice>());
}

TEST(DeviceManagerLib, GivesTheLibrarysVersionAndBuildDate)
{
    EXPECT_STREQ("1.0.0.0", DeviceManagerLib::getVersion());
    EXPECT_STREQ("1.0.0.0", DeviceManagerLib_getVersion());
    EXPECT_STREQ(DeviceManagerLib::getBuildDate(), DeviceManagerLib_getBuildDate());
    // The expected form is a weekday name, a month name, a day with an ordinal suffix, a
    // four-digit year, then a 24-hour time and UTC.
    const QRegularExpression form(QStringLiteral(
        "^[A-Z][a-z]+day [A-Z][a-z]+ [0-9]{1,2}(st|nd|rd|th) [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2} UTC$"));
    // On failure the actual build date string is printed.
    EXPECT_TRUE(form.match(QString::fromLatin1(DeviceManagerLib::getBuildDate())).hasMatch())
        << DeviceManagerLib::getBuildDate();
}

} // namespace
