// The scan round of the device scanner, driven by a scanner whose
// enumeration is scripted round by round.

#include "DeviceAllocatorTpl.h"
#include "DeviceManager.h"
#include "LogRecorder.h"
#include "ScriptedScanner.h"

#include <TestUtils.h>

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace tethratest;

namespace {

// The id of root port n of controller 0.
unsigned long long rootPort(unsigned n)
{
    // For example, rootPort(5) puts 4 in bits 8 and up, giving 0x0100000000000400. n must be at
    // least 1.
    return 0x0100000000000000ull | (static_cast<unsigned long long>(n - 1) << 8);
}

// The port's text as the scanner's log lines print it, for matching "Device lost on …" lines.
QString portText(unsigned n)
{
    return PortNumber(rootPort(n), PortNumber::Usb20).toString();
}

// Signals are recorded straight from the scanner, not through the manager. The scanner starts in
// SetUp, and each test drives it one gated round at a time through round().
class ScanRound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = std::make_unique<DeviceManager>();
        scanner = new ScriptedScanner(true);
        scanner->addFilter(&filter);
        manager->addScanner(scanner);
        log = std::make_unique<LogRecorder>(*scanner);
        reported.listen(scanner);
        scanner->startScan();
    }
    void TearDown() override
    {
        // The gate is opened first so a held round can end and stopAllScanners can join the
        // thread.
        scanner->openGate();
        manager->stopAllScanners();
        // The scanner thread logs until it has stopped, which the manager's
        // destructor waits for: the recorder goes after it.
        manager.reset();
        log.reset();
    }

    // One round over these entries.
    void round(const std::list<DummyDevice>& entries)
    {
        // The ASSERT below is fatal only to this helper: on failure the test goes on, and the next
        // expectation shows the mismatch.
        scanner->setEntries(entries);
        ASSERT_TRUE(scanner->runRound());
    }

    // It claims every entry, so each scripted entry becomes a device.
    ClaimEverythingFilter filter;
    std::unique_ptr<DeviceManager> manager;
    // The manager owns the scanner; this pointer is only borrowed.
    ScriptedScanner* scanner = nullptr;
    std::unique_ptr<LogRecorder> log;
    SignalRecorder reported;
};

TEST_F(ScanRound, ReportsLostThenUpdatedThenDetected)
{
    // Three new entries give three detections and one trace line of the totals.
    round({ scripted(rootPort(1), "A"), scripted(rootPort(2), "B"), scripted(rootPort(3), "C") });
    EXPECT_EQ(QStringList({ "detected A", "detected B", "detected C" }), reported.events());
    EXPECT_EQ(1, log->count(Logger::TRACE, "0 devices lost, 3 devices found"));
    reported.clear();

    // A and C go, B changes its state, D and E come, D listed first although
    // its port sorts after E's.
    round({ scripted(rootPort(5), "D"), scripted(rootPort(2), "B", Mos), scripted(rootPort(4), "E") });
    // Lost devices come first in port order, then the update, then detections in entry order, not
    // port order: D on port 5 before E on port 4.
    EXPECT_EQ(QStringList({ "lost A", "lost C", "updated B", "detected D", "detected E" }),
              reported.events());
    // The totals count only losses and new devices; B's change is not "found".
    EXPECT_EQ(1, log->count(Logger::TRACE, "2 devices lost, 2 devices found"));
    EXPECT_EQ(1, log->count(Logger::INFO, "Device lost on " + portText(1)));
    EXPECT_EQ(1, log->count(Logger::INFO, "Device lost on " + portText(3)));
    const PortNumber portD(rootPort(5), PortNumber::Usb20);
    EXPECT_EQ(1,
              log->count(Logger::INFO,
                         "New device detected on " + portD.toString() + " (id=" + portD.getIdString() + ")"));
    // Three devices remain: B, D and E.
    EXPECT_EQ(3, scanner->getDevicesCount());
    reported.clear();

    // Nothing changes: no signal at all.
    round({ scripted(rootPort(5), "D"), scripted(rootPort(2), "B", Mos), scripted(rootPort(4), "E") });
    EXPECT_TRUE(reported.events().isEmpty());
    // The totals line is logged even when both counts are zero.
    EXPECT_EQ(1, log->count(Logger::TRACE, "0 devices lost, 0 devices found"));
}

// A receiver of the detection (the flash manager, which may log why it does
// not flash the device) finds the device's "New device detected" line
// already logged.
TEST_F(ScanRound, TheNewDeviceLineIsLoggedBeforeTheDetectionIsReported)
{
    QObject context;
    QMutex mutex;
    QStringList linesAtReport;
    // DirectConnection runs the lambda on the scanner thread during emission, so it sees the log
    // as it was at that moment. The mutex guards the list, which the test thread reads afterwards.
    QObject::connect(
        scanner, &DeviceScanner::deviceDetected, &context,
        [&](const DevicePtr& device) {
            const PortNumber port = device->getPort();
            const int lines = log->count(Logger::INFO,
                                         "New device detected on " + port.toString()
                                             + " (id=" + port.getIdString() + ")");
            QMutexLocker locker(&mutex);
            linesAtReport << device->getSerial() + ":" + QString::number(lines);
        },
        Qt::DirectConnection);
    round({ scripted(rootPort(1), "A"), scripted(rootPort(2), "B") });
    QMutexLocker locker(&mutex);
    // Each device found exactly one "New device detected" line when its detection was reported.
    EXPECT_EQ(QStringList({ "A:1", "B:1" }), linesAtReport);
}

TEST_F(ScanRound, APluggedBackDeviceIsANewObject)
{
    round({ scripted(rootPort(1), "A") });
    const DevicePtr first = scanner->getDeviceBySerial("A");
    ASSERT_TRUE(first);
    round({});
    EXPECT_EQ(QStringList({ "detected A", "lost A" }), reported.events());
    EXPECT_EQ(0, scanner->getDevicesCount());
    // The lost object stays alive through this pointer but reads as disconnected.
    EXPECT_FALSE(first->isConnected());
    round({ scripted(rootPort(1), "A") });
    const DevicePtr second = scanner->getDeviceBySerial("A");
    ASSERT_TRUE(second);
    // Plugging the device back in gives a different Device object, even on the same port with the
    // same serial.
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(QStringList({ "detected A", "lost A", "detected A" }), reported.events());
}

TEST_F(ScanRound, ABusyDeviceSurvivesItsAbsence)
{
    round({ scripted(rootPort(1), "A") });
    devicetest::ScriptedPropertyManager* busyness = scanner->managerOf("A");
    ASSERT_NE(nullptr, busyness);
    // A busy device is kept when its entry disappears, instead of being lost.
    busyness->busy = true;
    const DevicePtr device = scanner->getDeviceBySerial("A");
    const QString disconnected = "Device disconnected on " + portText(1);
    const QString reconnected = "Device reconnected on " + portText(1);
    reported.clear();

    round({});
    // Its absence shows as an update, with a debug "disconnected" line, and the device stays
    // counted.
    EXPECT_EQ(QStringList({ "updated A" }), reported.events());
    EXPECT_EQ(1, log->count(Logger::DEBUG, disconnected));
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(1, scanner->getDevicesCount());

    // Still away and busy: nothing more.
    round({});
    EXPECT_EQ(QStringList({ "updated A" }), reported.events());
    EXPECT_EQ(1, log->count(Logger::DEBUG, disconnected));

    // Back on its port it is updated again, logs "reconnected" and keeps the same object.
    round({ scripted(rootPort(1), "A") });
    EXPECT_EQ(QStringList({ "updated A", "updated A" }), reported.events());
    EXPECT_EQ(1, log->count(Logger::DEBUG, reconnected));
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(device.data(), scanner->getDeviceBySerial("A").data());

    // A second absence while busy gives another update. Once no longer busy, the next absent round
    // loses it, and that is the only "Device lost" line.
    round({});
    busyness->busy = false;
    round({});
    EXPECT_EQ(QStringList({ "updated A", "updated A", "updated A", "lost A" }), reported.events());
    EXPECT_EQ(1, log->count(Logger::INFO, "Device lost on " + portText(1)));
    EXPECT_EQ(0, scanner->getDevicesCount());
}

namespace {

    // Stands for the first serial it was seen with: the entry of another serial
    // on its port is refused (the device counts as gone), as a device being
    // flashed refuses a newcomer on its port.
    class OneSerialDevice : public Device
    {
    public:
        OneSerialDevice(const DummyDevice& data, DeviceScanner* scanner)
            : Device(data, scanner)
            , m_serial(data.serial)
        {
        }
        void setDataLocked(const DummyDevice& data, bool& changed, bool& connected) override
        {
            // A connected entry with another serial is swapped for a default DummyDevice before
            // the base class sees it. Entries with the first serial, and disconnected ones, pass
            // through unchanged.
            Device::setDataLocked(data.connected && data.serial != m_serial ? DummyDevice() : data, changed,
                                  connected);
        }

    private:
        const QString m_serial;
    };

} // namespace

// An entry a known busy device refuses makes no device while that one holds
// the port; the round that drops the known device makes the newcomer's.
TEST_F(ScanRound, ARefusedEntryBecomesADeviceOnceItsPortIsFree)
{
    // The allocator is set before the first round, so A is made as a OneSerialDevice.
    manager->setDeviceAllocator(new DeviceAllocatorTpl<OneSerialDevice>());
    round({ scripted(rootPort(1), "A") });
    devicetest::ScriptedPropertyManager* busyness = scanner->managerOf("A");
    ASSERT_NE(nullptr, busyness);
    busyness->busy = true;
    reported.clear();

    // B's entry on A's port is refused while A is busy: A only gets its absence update, and no
    // device is made for B.
    round({ scripted(rootPort(1), "B") });
    EXPECT_EQ(QStringList({ "updated A" }), reported.events());
    EXPECT_EQ(1, scanner->getDevicesCount());
    EXPECT_FALSE(scanner->getDeviceBySerial("B"));

    busyness->busy = false;
    // Once A is not busy, the same round loses A and then detects B on the freed port.
    round({ scripted(rootPort(1), "B") });
    EXPECT_EQ(QStringList({ "updated A", "lost A", "detected B" }), reported.events());
    ASSERT_TRUE(scanner->getDeviceBySerial("B"));
    EXPECT_TRUE(scanner->getDeviceBySerial("B")->isConnected());
}

TEST_F(ScanRound, MatchesAnEntryToAKeyThroughTheEntrysAlternatives)
{
    round({ scripted(rootPort(1), "A") });
    const DevicePtr device = scanner->getDeviceBySerial("A");
    reported.clear();

    // The same device seen on the other half of its socket: its entry names
    // the stored key among its alternatives.
    DummyDevice otherHalf = scripted(rootPort(9), "A");
    otherHalf.port.addAlternativePort(PortNumber(rootPort(1), PortNumber::Usb20));
    round({ otherHalf });
    // No event at all: the entry matched the stored device through its alternative port.
    EXPECT_TRUE(reported.events().isEmpty());
    EXPECT_EQ(device.data(), scanner->getDeviceBySerial("A").data());
    std::map<PortNumber, DevicePtr> devices;
    scanner->getDevices(devices);
    ASSERT_EQ(1u, devices.size());
    // The stored key stays the first port; it is not replaced by the entry's own port.
    EXPECT_EQ(rootPort(1), devices.begin()->first.getId());
}

TEST_F(ScanRound, TheKeysAlternativesDoNotMatchAnEntry)
{
    DummyDevice withAlternative = scripted(rootPort(1), "A");
    withAlternative.port.addAlternativePort(PortNumber(rootPort(9), PortNumber::Usb20));
    round({ withAlternative });
    const DevicePtr device = scanner->getDeviceBySerial("A");
    reported.clear();

    // The new entry's port is only an alternative of the stored key, which does not count as a
    // match. So A is lost and a new object is detected.
    round({ scripted(rootPort(9), "A") });
    EXPECT_EQ(QStringList({ "lost A", "detected A" }), reported.events());
    EXPECT_NE(device.data(), scanner->getDeviceBySerial("A").data());
}

TEST_F(ScanRound, ASecondEntryOnTheSamePortMakesNoDevice)
{
    round({ scripted(rootPort(1), "FIRST"), scripted(rootPort(1), "SECOND") });
    // Only the first entry on a port becomes a device; the second is neither reported nor counted.
    EXPECT_EQ(QStringList({ "detected FIRST" }), reported.events());
    EXPECT_EQ(1, scanner->getDevicesCount());
    EXPECT_FALSE(scanner->getDeviceBySerial("SECOND"));
}

TEST_F(ScanRound, FindsDevicesByPortAndSerial)
{
    DummyDevice withAlternative = scripted(rootPort(1), "Serial-A");
    withAlternative.port.addAlternativePort(PortNumber(rootPort(9), PortNumber::Usb30));
    round({ withAlternative, scripted(rootPort(2), "Serial-B") });

    // A null serial means no device may be found on that port.
    struct Case
    {
        const char* name;
        PortNumber port;
        const char* serial;
    };
    const std::vector<Case> byPort = {
        { "own id", PortNumber(rootPort(1), PortNumber::Usb20), "Serial-A" },
        { "alternative", PortNumber(rootPort(9), PortNumber::Usb30), "Serial-A" },
        { "second", PortNumber(rootPort(2), PortNumber::Usb20), "Serial-B" },
        { "unknown", PortNumber(rootPort(3), PortNumber::Usb20), nullptr },
    };
    for (const Case& test : byPort) {
        // SCOPED_TRACE names the failing case in the test output.
        SCOPED_TRACE(test.name);
        const DevicePtr found = scanner->getDeviceByPort(test.port);
        if (!test.serial) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(QString(test.serial), found->getSerial());
    }
    // Lookups by serial ignore case in both directions.
    const std::pair<const char*, const char*> bySerial[]
        = { { "serial-b", "Serial-B" }, { "SERIAL-A", "Serial-A" } };
    for (const auto& test : bySerial) {
        SCOPED_TRACE(test.first);
        const DevicePtr found = scanner->getDeviceBySerial(test.first);
        ASSERT_TRUE(found);
        EXPECT_EQ(QString(test.second), found->getSerial());
    }
    EXPECT_FALSE(scanner->getDeviceBySerial("Serial-C"));
}

TEST_F(ScanRound, UnclaimedEntriesAreDropped)
{
    // With no filter left, no entry is claimed and the round makes nothing.
    scanner->removeFilter(&filter);
    round({ scripted(rootPort(1), "A") });
    EXPECT_TRUE(reported.events().isEmpty());
    EXPECT_EQ(0, scanner->getDevicesCount());
}

TEST_F(ScanRound, ASemaphoreRegisteredDuringARoundIsReleasedAtItsEnd)
{
    // Wait until a round is under way and held, so the registration falls inside it.
    ASSERT_TRUE(vqtest::waitUntil([&] { return scanner->isHeld(); }));
    QSemaphore done;
    scanner->registerWaitForScan(done);
    // The semaphore is not released while the round is still held.
    EXPECT_FALSE(done.tryAcquire(1, 50));
    scanner->releaseRound();
    EXPECT_TRUE(done.tryAcquire(1, vqtest::kHangGuardMs));
    EXPECT_EQ(1, scanner->rounds());

    // A withdrawn semaphore is left alone.
    QSemaphore withdrawn;
    scanner->registerWaitForScan(withdrawn);
    scanner->unregisterWaitForScan(withdrawn);
    ASSERT_TRUE(scanner->runRound());
    // The unregistered semaphore got no release from the round that followed.
    EXPECT_EQ(0, withdrawn.available());
}

// A filter that records its calls and hands itself round data.
class RoundDataFilter : public DeviceFilter
{
public:
    // Per-round data whose destructor records its name, so a test can see which filter's data was
    // destroyed.
    struct Data : DeviceFilterData
    {
        explicit Data(QStringList* deleted, QString name)
            : deleted(deleted)
            , name(std::move(name))
        {
        }
        ~Data() override { deleted->push_back(name); }
        QStringList* deleted;
        QString name;
    };

    RoundDataFilter(QString name, QStringList* journal)
        : m_name(std::move(name))
        , m_journal(journal)
    {
    }

    // A new Data is made on every pre-scan call. `deleted` is mutable because this method is
    // const.
    DeviceFilterData* preScanEvent() const override
    {
        m_journal->push_back(m_name + " pre");
        return new Data(&deleted, m_name);
    }
    // It leaves both lists untouched and only logs the name of the data it received, or "?" if
    // that data is not a Data.
    void filterDevices(std::list<DummyDevice>& /*in*/, std::list<DummyDevice>& /*out*/,
                       DeviceFilterData* data) const override
    {
        const auto* own = dynamic_cast<Data*>(data);
        m_journal->push_back(m_name + " filter " + (own ? own->name : QStringLiteral("?")));
    }
    // The data made in preScanEvent is deleted here; the destructor then records it in `deleted`.
    void postScanEvent(DeviceFilterData* data) const override
    {
        m_journal->push_back(m_name + " post");
        delete data;
    }

    mutable QStringList deleted;

private:
    QString m_name;
    QStringList* m_journal;
};

TEST(ScanRoundFilters, GetTheirRoundDataBackInFilterOrder)
{
    QStringList journal;
    RoundDataFilter first("first", &journal);
    RoundDataFilter second("second", &journal);
    {
        // The manager is scoped so the scanner is stopped and destroyed before the journal is
        // checked.
        DeviceManager manager;
        auto* scanner = new ScriptedScanner(true);
        scanner->addFilter(&first);
        scanner->addFilter(&second);
        // Adding `first` a second time does not make it run twice: the expected journal shows each
        // filter once per round.
        scanner->addFilter(&first);
        manager.addScanner(scanner);
        scanner->startScan();
        ASSERT_TRUE(scanner->runRound());
        scanner->stopScan();
        // The gate is opened after the stop request so the thread can leave its loop; wait then
        // joins it.
        scanner->openGate();
        ASSERT_TRUE(scanner->wait(vqtest::kHangGuardMs));
        // The scanner's own steps around the filters.
        EXPECT_EQ(QStringList({ "init", "scan", "end" }), scanner->journal().mid(0, 3));
    }
    EXPECT_EQ(QStringList({ "first pre", "second pre", "first filter first", "second filter second",
                            "first post", "second post" }),
              journal.mid(0, 6));
    // Each filter's own data was the first one it saw deleted.
    EXPECT_EQ(QStringList({ "first" }), first.deleted.mid(0, 1));
    EXPECT_EQ(QStringList({ "second" }), second.deleted.mid(0, 1));
}

TEST(ScanRoundWithoutManager, CreatesNoDevice)
{
    ClaimEverythingFilter filter;
    ScriptedScanner scanner(true);
    scanner.addFilter(&filter);
    SignalRecorder reported;
    reported.listen(&scanner);
    scanner.setEntries({ scripted(rootPort(1), "A") });
    scanner.startScan();
    ASSERT_TRUE(scanner.runRound());
    EXPECT_EQ(0, scanner.getDevicesCount());
    EXPECT_TRUE(reported.events().isEmpty());
    // Without a manager, createNewDevice returns null, so a round creates nothing.
    EXPECT_FALSE(scanner.createNewDevice(scripted(rootPort(1), "A")));
}

TEST(ScanLoop, LogsItsStartAndStopAndReleasesWaitersWhenItEnds)
{
    ScriptedScanner scanner(true);
    LogRecorder log(scanner);
    scanner.startScan();
    ASSERT_TRUE(vqtest::waitUntil([&] { return scanner.isHeld(); }));
    QSemaphore done;
    scanner.registerWaitForScan(done);
    // The stop is requested while a round is held, so that round still completes.
    scanner.stopScan();
    // A start while the thread still runs does nothing.
    scanner.startScan();
    // Releasing the held round lets the loop see the stop request and end.
    scanner.releaseRound();
    ASSERT_TRUE(scanner.wait(vqtest::kHangGuardMs));
    EXPECT_EQ(1, scanner.rounds());
    // Ending the loop released the semaphore registered during the last round.
    EXPECT_EQ(1, done.available());
    EXPECT_EQ(1, log.count(Logger::TRACE, "Device scanner started"));
    EXPECT_EQ(1, log.count(Logger::TRACE, "Device scanner stopped"));

    // Once ended, it can start again; a stopped scanner answers waits at once.
    QSemaphore atOnce;
    scanner.registerWaitForScan(atOnce);
    // A scanner that is not running releases a newly registered semaphore at once.
    EXPECT_EQ(1, atOnce.available());
    scanner.startScan();
    ASSERT_TRUE(scanner.runRound());
    EXPECT_EQ(2, log.count(Logger::TRACE, "Device scanner started"));
}

// The thread of a stopped scanner clears its running flag, and so answers
// waits at once, a moment before it has ended. A start in that moment must
// still give a running scanner.
TEST(ScanLoop, AStartWhileTheStoppedThreadWindsDownRunsAgain)
{
    ScriptedScanner scanner(true);
    QSemaphore windingDown;
    std::atomic<bool> heldOnce { false };
    // Holds the thread in its last log line, after the flag was cleared.
    const QMetaObject::Connection hold = QObject::connect(
        scanner.getLogHandler(), &LogHandler::newLog, scanner.getLogHandler(),
        [&](Logger::LogLevel, Logger::LogLevel, QDateTime, QString, QString message) {
            // exchange makes sure only the first "stopped" line holds the thread. A later stop
            // during cleanup passes straight through.
            if (message == QLatin1String("Device scanner stopped") && !heldOnce.exchange(true)) {
                windingDown.release();
                // The thread is held here for 300 ms with its running flag already cleared.
                QThread::msleep(300);
            }
        },
        Qt::DirectConnection);
    scanner.startScan();
    ASSERT_TRUE(scanner.runRound());
    scanner.stopScan();
    scanner.releaseRound();
    ASSERT_TRUE(windingDown.tryAcquire(1, vqtest::kHangGuardMs));
    QSemaphore notRunning;
    scanner.registerWaitForScan(notRunning);
    // Mid-wind-down the scanner already counts as not running.
    EXPECT_EQ(1, notRunning.available());

    // This start falls inside the 300 ms window, yet it must still produce a running round.
    scanner.startScan();
    EXPECT_TRUE(scanner.runRound());
    // The hold is dropped so the thread can stop freely when the scanner is destroyed.
    QObject::disconnect(hold);
}

TEST(ScanLoop, AStartClearsAnEarlierStopRequest)
{
    ScriptedScanner scanner(true);
    // The earlier stop request must not cancel the start that follows.
    scanner.stopScan();
    scanner.startScan();
    EXPECT_TRUE(vqtest::waitUntil([&] { return scanner.isHeld(); }));
    ASSERT_TRUE(scanner.runRound());
    EXPECT_TRUE(scanner.isRunning());
}

// Intervals are applied in order. With `paused` set, the scanner must sleep after its first round.
struct IntervalCase
{
    const char* name;
    std::vector<uint64_t> intervals;
    bool paused;
};

class ScanInterval : public ::testing::TestWithParam<IntervalCase>
{
};

TEST_P(ScanInterval, PausesBetweenRoundsByItsLow32Bits)
{
    ScriptedScanner scanner;
    for (uint64_t interval : GetParam().intervals) {
        scanner.setScanInterval(interval);
    }
    scanner.startScan();
    if (GetParam().paused) {
        ASSERT_TRUE(vqtest::waitUntil([&] { return scanner.rounds() >= 1; }));
        // No second round shows up within 200 ms of the first, so the pause holds.
        QThread::msleep(200);
        EXPECT_EQ(1, scanner.rounds());
        // A wake while it sleeps starts a round at once.
        scanner.scan();
        EXPECT_TRUE(vqtest::waitUntil([&] { return scanner.rounds() >= 2; }));
    } else {
        // Without a pause, rounds follow one another, so five arrive quickly.
        EXPECT_TRUE(vqtest::waitUntil([&] { return scanner.rounds() >= 5; }));
    }
}

// 0x100000000 has zero low 32 bits, so it means no pause. All ones leaves the earlier value: 0
// stays no pause, and 3600000 (one hour) stays an hour.
INSTANTIATE_TEST_SUITE_P(
    Values, ScanInterval,
    ::testing::Values(IntervalCase { "default", {}, false },
                      IntervalCase { "all_ones_is_ignored", { 0, 0xFFFFFFFFFFFFFFFFull }, false },
                      IntervalCase { "high_bits_only_are_no_pause", { 0x100000000ull }, false },
                      IntervalCase { "one_hour", { 3600000 }, true },
                      IntervalCase { "all_ones_keeps_the_pause", { 3600000, 0xFFFFFFFFFFFFFFFFull }, true }),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

TEST(ScanLoop, AWakeDuringARoundIsLost)
{
    ScriptedScanner scanner(true);
    scanner.setScanInterval(3600000);
    scanner.startScan();
    ASSERT_TRUE(vqtest::waitUntil([&] { return scanner.isHeld(); }));
    // This wake comes during the held round, so it is lost: after the round the scanner sleeps its
    // full hour.
    scanner.scan();
    ASSERT_TRUE(scanner.runRound());
    scanner.openGate();
    QThread::msleep(200);
    // Only the first round ran in 200 ms, which confirms the wake was lost.
    EXPECT_EQ(1, scanner.rounds());
    // A wake while the scanner sleeps starts the next round.
    scanner.scan();
    EXPECT_TRUE(vqtest::waitUntil([&] { return scanner.rounds() >= 2; }));
}

TEST(ScanLoop, ARoundRequestedDuringARoundFollowsItWithoutThePause)
{
    // A change seen while a round runs may come after its enumeration: the
    // round that follows must see it.
    ScriptedScanner scanner(true);
    scanner.setScanInterval(3600000);
    scanner.startScan();
    ASSERT_TRUE(vqtest::waitUntil([&] { return scanner.isHeld(); }));
    // Unlike scan(), this request during the held round is kept.
    scanner.requestRound();
    ASSERT_TRUE(scanner.runRound());
    // The gate is opened so the next round runs on its own.
    scanner.openGate();
    EXPECT_TRUE(vqtest::waitUntil([&] { return scanner.rounds() >= 2; }));
    // One request, one round more.
    QThread::msleep(200);
    // Only one extra round ran, after which the scanner went back to its hour-long pause.
    EXPECT_EQ(2, scanner.rounds());
    // Between rounds it wakes the sleeping thread.
    scanner.requestRound();
    EXPECT_TRUE(vqtest::waitUntil([&] { return scanner.rounds() >= 3; }));
}

} // namespace
