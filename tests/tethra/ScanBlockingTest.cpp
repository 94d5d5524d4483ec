// Holding scan rounds off: the blocks a device remembers, the USB scanner's
// scan lock with nested blocks and blocks from several workers, the device
// manager's forwarding, and devices that outlive their manager.

#include "Deadlock.h"
#include "DeviceTestDoubles.h"
#include "LogRecorder.h"
#include "ScriptedScanner.h"
#include "ScriptedTool.h"
#include "WatchedUsbScanner.h"

#include "../sim/SimDevices.h"

#include <AndroidDevicePropertyManagerAllocator.h>
#include <DeviceManager.h>
#include <DfuDeviceFilter.h>
#include <SocDeviceFilter.h>

#include <TestUtils.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tethratest;
using devicetest::RecordingScanner;

namespace {

const PortNumber kUsbPort(0x0100000000000000ull, PortNumber::Usb20);
const QString kBlocked = QStringLiteral("Scan blocked (");
const QString kUnblocked = QStringLiteral("Scan unblocked (");
const QString kUnblockWithoutBlock = QStringLiteral("Scan unblocked without any blocker: nothing to release");
const QString kDeviceUnblockWithoutBlock
    = QStringLiteral("Scan unblock without an open block: nothing to release");

// Points probix at a sysfs tree for the lifetime of the object.
class SysfsRoot
{
public:
    explicit SysfsRoot(const QString& root) { qputenv("PROBIX_SYSFS_ROOT", QFile::encodeName(root)); }
    ~SysfsRoot() { qunsetenv("PROBIX_SYSFS_ROOT"); }
};

TEST(DeviceScanBlocks, ABlockTakenAsPlaceholderReleasesNothingOnceAdopted)
{
    Device device(DummyDevice(), nullptr);
    const LogRecorder log(device);
    device.blockScan(); // no scanner yet: nothing is held

    RecordingScanner scanner;
    device.resetData(devicetest::entry(true, DnxFw, QStringLiteral("SOC1"), CorvaneSoc), &scanner);
    device.unblockScan();
    EXPECT_TRUE(scanner.calls.empty());
    EXPECT_EQ(1, log.count(Logger::DEBUG, kDeviceUnblockWithoutBlock));

    // From now on the blocks reach the scanner that adopted the device.
    device.blockScan();
    device.unblockScan();
    EXPECT_EQ(scanner.calls,
              (std::vector<QString> { QStringLiteral("block 0/3/2"), QStringLiteral("unblock 0/3/2") }));
}

TEST(DeviceScanBlocks, UnblocksPairWithTheBlocksThatReachedTheScanner)
{
    RecordingScanner scanner;
    Device device(devicetest::entry(true), &scanner);
    const LogRecorder log(device);
    device.blockScan();
    device.blockScan();
    device.unblockScan();
    device.unblockScan();
    device.unblockScan(); // one too many
    EXPECT_EQ(scanner.calls,
              (std::vector<QString> { QStringLiteral("block 0/3/2"), QStringLiteral("block 0/3/2"),
                                      QStringLiteral("unblock 0/3/2"), QStringLiteral("unblock 0/3/2") }));
    EXPECT_EQ(1, log.count(Logger::DEBUG, kDeviceUnblockWithoutBlock));
}

// A manager with one watched USB scanner over an empty tree, rounds every
// 20 ms.
class ScanLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emptyTree.isValid());
        root = std::make_unique<SysfsRoot>(emptyTree.path());
        manager = std::make_unique<DeviceManager>();
        scanner = new WatchedUsbScanner();
        scanner->setScanInterval(20);
        manager->addScanner(scanner);
        log = std::make_unique<LogRecorder>(*scanner);
        manager->startAllScanners();
        ASSERT_TRUE(vqtest::waitUntil([&] { return scanner->rounds() >= 1; }));
    }
    void TearDown() override
    {
        manager->stopAllScanners();
        manager.reset();
        log.reset();
        root.reset();
    }

    // Waits until a round waits for the scan lock, and a moment longer so
    // that it surely queues.
    bool roundWaits()
    {
        const bool waits = vqtest::waitUntil([&] { return scanner->roundWaits(); });
        QThread::msleep(50);
        return waits && scanner->roundWaits();
    }

    QTemporaryDir emptyTree;
    std::unique_ptr<SysfsRoot> root;
    std::unique_ptr<DeviceManager> manager;
    WatchedUsbScanner* scanner = nullptr;
    std::unique_ptr<LogRecorder> log;
};

TEST_F(ScanLock, AnUnblockWithoutBlockLogsAndReleasesNothing)
{
    scanner->unblockScan(kUsbPort);
    EXPECT_EQ(1, log->count(Logger::WARNING, kUnblockWithoutBlock));
    EXPECT_TRUE(log->messagesStartingWith(kUnblocked).empty());

    // The lock still works: one block holds the rounds off.
    scanner->blockScan(kUsbPort);
    EXPECT_EQ(std::vector<QString> { "Scan blocked (1 blocker)" }, log->messagesStartingWith(kBlocked));
    ASSERT_TRUE(roundWaits());
    const int rounds = scanner->rounds();
    QThread::msleep(100);
    EXPECT_EQ(rounds, scanner->rounds());
    scanner->unblockScan(kUsbPort);
    EXPECT_TRUE(vqtest::waitUntil([&] { return scanner->rounds() > rounds; }));
    EXPECT_EQ(std::vector<QString> { "Scan unblocked (0 blockers)" }, log->messagesStartingWith(kUnblocked));
}

TEST_F(ScanLock, NestedBlocksOfOneThreadDoNotWaitForAWaitingRound)
{
    // One worker thread takes both blocks; the waiting round waits for it,
    // so its second block must not wait for that round in turn.
    mustFinishWithin(vqtest::kHangGuardMs, "a worker's nested blocks", [&] {
        scanner->blockScan(kUsbPort);
        ASSERT_TRUE(roundWaits());
        scanner->blockScan(kUsbPort);
        const int rounds = scanner->rounds();
        scanner->unblockScan(kUsbPort);
        QThread::msleep(100);
        EXPECT_EQ(rounds, scanner->rounds());
        scanner->unblockScan(kUsbPort);
        EXPECT_TRUE(vqtest::waitUntil([&] { return scanner->rounds() > rounds; }));
    });
    EXPECT_EQ((std::vector<QString> { "Scan blocked (1 blocker)", "Scan blocked (2 blockers)" }),
              log->messagesStartingWith(kBlocked));
}

TEST_F(ScanLock, TwoWorkersBlockingThroughTheManagerDoNotWaitForEachOther)
{
    manager->blockScan(kUsbPort);
    ASSERT_TRUE(roundWaits());

    // A second worker's block waits for the round, which waits for the
    // first block.
    std::atomic<bool> secondBlocked { false };
    std::thread second([&] {
        manager->blockScan(kUsbPort);
        secondBlocked = true;
    });
    QThread::msleep(50);
    EXPECT_FALSE(secondBlocked.load());
    // Meanwhile the manager answers queries and the first worker can let go.
    mustFinishWithin(vqtest::kHangGuardMs, "a manager query while a block waits",
                     [&] { manager->getDevicesCount(); });
    mustFinishWithin(vqtest::kHangGuardMs, "the first worker's unblock",
                     [&] { manager->unblockScan(kUsbPort); });
    EXPECT_TRUE(vqtest::waitUntil([&] { return secondBlocked.load(); }));
    second.join();
    const int rounds = scanner->rounds();
    manager->unblockScan(kUsbPort);
    EXPECT_TRUE(vqtest::waitUntil([&] { return scanner->rounds() > rounds; }));
}

// Two workers let go of their blocks at once: however long the first one
// takes to log its line, the last line logged tells that no blocker is left.
TEST(ScanLockLog, TheLastUnblockLoggedTellsTheCountThatHolds)
{
    WatchedUsbScanner scanner;
    std::atomic<bool> firstLogging { false };
    QSemaphore secondDone;
    // Connected before the recorder: the first worker's line is recorded
    // once this has returned. It gives the second worker half a second to
    // get its unblock logged meanwhile, which it must not manage.
    const QMetaObject::Connection slowLine = QObject::connect(
        scanner.getLogHandler(), &LogHandler::newLog, scanner.getLogHandler(),
        [&](Logger::LogLevel, Logger::LogLevel, QDateTime, QString, QString message) {
            if (message == QStringLiteral("Scan unblocked (1 blocker)")) {
                firstLogging = true;
                secondDone.tryAcquire(1, 500);
            }
        },
        Qt::DirectConnection);
    const LogRecorder log(scanner);

    QSemaphore bothBlocked;
    QSemaphore go;
    std::thread first([&] {
        scanner.blockScan(kUsbPort);
        bothBlocked.release();
        go.acquire();
        scanner.unblockScan(kUsbPort);
    });
    std::thread second([&] {
        scanner.blockScan(kUsbPort);
        bothBlocked.release();
        go.acquire();
        vqtest::waitUntil([&] { return firstLogging.load(); });
        scanner.unblockScan(kUsbPort);
        secondDone.release();
    });
    ASSERT_TRUE(bothBlocked.tryAcquire(2, vqtest::kHangGuardMs));
    go.release(2);
    first.join();
    second.join();
    QObject::disconnect(slowLine);

    EXPECT_TRUE(firstLogging.load());
    EXPECT_EQ((std::vector<QString> { "Scan unblocked (1 blocker)", "Scan unblocked (0 blockers)" }),
              log.messagesStartingWith(kUnblocked));
}

// The battery answer of the scripted adb for device SER1 in main OS.
std::shared_ptr<ScriptedTool::Record> batteryRecord()
{
    auto record = std::make_shared<ScriptedTool::Record>();
    record->answer(QStringLiteral("-s SER1 shell dumpsys battery"), 0, QStringLiteral("  level: 42\n"));
    return record;
}

TEST(DeviceLifetime, DevicesOutlivingTheManagerReachNeitherItsScannerNorItsTools)
{
    const auto adbRecord = batteryRecord();
    const auto fastbootRecord = std::make_shared<ScriptedTool::Record>();
    ClaimEverythingFilter filter;
    DevicePtr device;
    {
        DeviceManager manager;
        manager.addPropertyManagerAllocator(new AndroidDevicePropertyManagerAllocator(
            new ScriptedTool(adbRecord), new ScriptedTool(fastbootRecord), nullptr));
        auto* scanner = new ScriptedScanner(true);
        scanner->addFilter(&filter);
        scanner->setEntries({ scripted(0x0100000000000000ull, QStringLiteral("SER1"), Mos, CorvaneAndroid) });
        manager.addScanner(scanner);
        manager.startAllScanners();
        ASSERT_TRUE(scanner->runRound());
        device = manager.getDeviceBySerial(QStringLiteral("SER1"));
        ASSERT_TRUE(device);
        EXPECT_EQ(QStringLiteral("42"), device->getProperty(QStringLiteral("battery")));
        scanner->openGate();
        manager.stopAllScanners();
    }
    const int adbCalls = adbRecord->takeCalls().size();
    EXPECT_EQ(1, adbCalls);

    // The scanner and the tools are gone: nothing reaches them any more.
    device->blockScan();
    device->unblockScan();
    EXPECT_FALSE(device->isValid());
    EXPECT_TRUE(device->getProperty(QStringLiteral("battery")).isNull());
    EXPECT_TRUE(adbRecord->takeCalls().isEmpty());
    EXPECT_TRUE(fastbootRecord->takeCalls().isEmpty());
}

TEST(DeviceLifetime, TheManagerReleasesTheBlocksOfTheDevicesItLeavesBehind)
{
    const SysfsRoot root(vqtest::fixture(QStringLiteral("sysfs-tethra-mixed")));
    SocDeviceFilter soc;
    auto manager = std::make_unique<DeviceManager>();
    auto* scanner = new WatchedUsbScanner();
    scanner->addFilter(&soc);
    scanner->setScanInterval(20);
    manager->addScanner(scanner);
    manager->startAllScanners();
    DevicePtr device;
    ASSERT_TRUE(vqtest::waitUntil([&] {
        device = manager->getDeviceBySerial(QStringLiteral("SOC0001"));
        return bool(device);
    }));
    device->blockScan();
    ASSERT_TRUE(vqtest::waitUntil([&] { return scanner->roundWaits(); }));

    // The open block would hold the manager's last round, and with it the
    // destructor, forever.
    mustFinishWithin(vqtest::kHangGuardMs, "the manager's destructor", [&] { manager.reset(); });
    device->unblockScan();
    device->blockScan();
    device->unblockScan();
    EXPECT_FALSE(device->isConnected());
}

// One device's block waits for a round that another device's open block
// holds off while the manager goes: the manager must release every device's
// blocks before it waits for any block call under way.
TEST(DeviceLifetime, TheManagerGoesWhileOneDevicesBlockWaitsForAnothers)
{
    const SysfsRoot root(vqtest::fixture(QStringLiteral("sysfs-tethra-mixed")));
    SocDeviceFilter soc;
    DfuDeviceFilter dfu;
    auto manager = std::make_unique<DeviceManager>();
    auto* scanner = new WatchedUsbScanner();
    scanner->addFilter(&soc);
    scanner->addFilter(&dfu);
    scanner->setScanInterval(20);
    manager->addScanner(scanner);
    manager->startAllScanners();
    ASSERT_TRUE(vqtest::waitUntil([&] { return manager->getDevicesCount() == 2; }));
    std::map<PortNumber, DevicePtr> found;
    manager->getDevices(found);
    ASSERT_EQ(2u, found.size());
    DevicePtr waiting = found.begin()->second;
    DevicePtr holding = std::next(found.begin())->second;
    // The manager takes the devices in address order: the one whose block
    // waits comes first.
    if (holding.data() < waiting.data()) {
        std::swap(waiting, holding);
    }

    holding->blockScan();
    ASSERT_TRUE(vqtest::waitUntil([&] { return scanner->roundWaits(); }));
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        waiting->blockScan();
        waiting->unblockScan();
        returned = true;
    });
    QThread::msleep(50);
    EXPECT_FALSE(returned.load());

    mustFinishWithin(vqtest::kHangGuardMs, "the manager's destructor", [&] { manager.reset(); });
    worker.join();
    EXPECT_TRUE(returned.load());
    holding->unblockScan();
}

} // namespace

namespace {

// Two flash workers block and unblock through the manager and through a
// device, with nested blocks, while rounds run every 50 ms; a placeholder
// blocked before a round adopts it is unblocked after. Nothing hangs, no
// round runs while a block is held, and the last unblock logged is the one
// that left no blocker. The workers go on until the adoption has happened,
// rounds have run beside them and both have cycled many times, however busy
// the machine; at least two seconds.
TEST(ScanBlockingStress, TwoWorkersNestedBlocksAndAnAdoptedPlaceholder)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    sim.exportEnvironment();
    SocDeviceFilter soc;
    std::atomic<int> heldBlocks { 0 };
    auto manager = std::make_unique<DeviceManager>();
    auto* scanner = new WatchedUsbScanner(&heldBlocks);
    scanner->addFilter(&soc);
    scanner->setScanInterval(50);
    manager->addScanner(scanner);
    const LogRecorder log(*scanner);
    manager->startAllScanners();
    const DevicePtr placeholder = manager->createVirtualDevice();
    ASSERT_TRUE(placeholder);

    const auto holdFor = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    std::atomic<bool> placeholderBlocked { false };
    std::atomic<bool> placeholderUnblocked { false };
    std::atomic<bool> stop { false };
    std::atomic<int> firstCycles { 0 };
    std::atomic<int> secondCycles { 0 };
    const int kMinimumRunMs = 2000;
    const int kMinimumCycles = 50;
    const int kMinimumRounds = 5;
    const auto firstWorker = [&] {
        // Blocked while still a placeholder: no scanner, nothing is held.
        placeholder->blockScan();
        placeholderBlocked = true;
        bool unblocked = false;
        while (!stop) {
            manager->blockScan(kUsbPort);
            ++heldBlocks;
            if (unblocked) {
                placeholder->blockScan(); // nested, now through its scanner
            } else {
                manager->blockScan(kUsbPort); // nested
            }
            holdFor(2);
            if (unblocked) {
                placeholder->unblockScan();
            } else {
                manager->unblockScan(kUsbPort);
            }
            --heldBlocks;
            manager->unblockScan(kUsbPort);
            if (!unblocked && placeholder->isConnected()) {
                // Adopted meanwhile: this must release nothing.
                placeholder->unblockScan();
                unblocked = true;
                placeholderUnblocked = true;
            }
            ++firstCycles;
            holdFor(3);
        }
    };
    const auto secondWorker = [&] {
        while (!stop) {
            manager->blockScan(kUsbPort);
            ++heldBlocks;
            holdFor(1);
            manager->blockScan(kUsbPort); // nested: a round may wait meanwhile
            holdFor(1);
            manager->unblockScan(kUsbPort);
            --heldBlocks;
            manager->unblockScan(kUsbPort);
            ++secondCycles;
            holdFor(3);
        }
    };

    bool everythingHappened = false;
    int roundsBefore = 0;
    mustFinishWithin(2 * vqtest::kHangGuardMs, "two workers blocking scans", [&] {
        std::thread first(firstWorker);
        std::thread second(secondWorker);
        if (vqtest::waitUntil([&] { return placeholderBlocked.load(); })) {
            QElapsedTimer clock;
            clock.start();
            roundsBefore = scanner->rounds();
            // A device in firmware download mode: the next round adopts the
            // placeholder for it.
            EXPECT_TRUE(sim.add(QStringLiteral("SOCSTRESS"), QStringLiteral("soc")));
            everythingHappened = vqtest::waitUntil([&] {
                return clock.elapsed() >= kMinimumRunMs && placeholderUnblocked
                    && scanner->rounds() > roundsBefore + kMinimumRounds && firstCycles >= kMinimumCycles
                    && secondCycles >= kMinimumCycles;
            });
        }
        stop = true;
        first.join();
        second.join();
    });
    ASSERT_TRUE(placeholderBlocked.load());
    EXPECT_TRUE(everythingHappened) << "adopted and unblocked: " << placeholderUnblocked.load()
                                    << ", rounds beside the workers: " << scanner->rounds() - roundsBefore
                                    << ", cycles: " << firstCycles.load() << " and " << secondCycles.load();
    EXPECT_TRUE(placeholder->isConnected());
    EXPECT_EQ(0, scanner->roundsDuringBlocks());
    EXPECT_TRUE(log.messagesStartingWith(kUnblockWithoutBlock).empty());
    const std::vector<QString> unblocks = log.messagesStartingWith(kUnblocked);
    ASSERT_FALSE(unblocks.empty());
    EXPECT_EQ(QStringLiteral("Scan unblocked (0 blockers)"), unblocks.back());
    manager->stopAllScanners();
    manager.reset();
}

} // namespace
