// The flash device: its waits for a device state with 64-bit time-outs, the
// serial bookkeeping per state, its change signals, the allocator and the
// typed lookups through shared pointers and the device manager.

#include "EngineTestDoubles.h"
#include "TestUtils.h"

#include <DeviceFactory.h>
#include <DeviceManager.h>
#include <FlashDevice2.h>
#include <FlashRunner.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QWeakPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace enginetest;

namespace {

// A device wait on a thread of its own.
class WaitingThread
{
public:
    WaitingThread(const FlashDevice2Ptr& device, DeviceState state, unsigned long long timeoutMs)
        : m_thread([this, device, state, timeoutMs] {
            m_result = device->waitForDevice(state, timeoutMs);
            m_finished = true;
        })
    {
    }
    ~WaitingThread()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    bool finished() const { return m_finished.load(); }
    // Waits up to timeoutMs for the thread to end.
    bool waitFinished(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_finished.load() && timer.elapsed() < timeoutMs) {
            QThread::msleep(2);
        }
        return m_finished.load();
    }
    bool result() const { return m_result.load(); }

private:
    std::atomic<bool> m_result { false };
    std::atomic<bool> m_finished { false };
    std::thread m_thread;
};

} // namespace

TEST(FlashDevice2Test, IdleDeviceAnswersFalseAtOnceEvenInTheState)
{
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Idle);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(device->waitForDevice(Mos, vqtest::kOutlastsHangGuardMs));
    EXPECT_FALSE(device->waitForDevice(Pos, vqtest::kOutlastsHangGuardMs));
    EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
}

TEST(FlashDevice2Test, BusyDeviceInTheStateAnswersTrueAtOnce)
{
    struct Case
    {
        const char* name;
        FlashDevice2::FlashState flashState;
        bool connected;
    };
    const std::vector<Case> cases = {
        { "preparing", FlashDevice2::Preparing, true },
        { "flashing", FlashDevice2::Flashing, true },
        // Disconnected in the middle of a flash: kept with its last state.
        { "flashing, disconnected", FlashDevice2::Flashing, false },
    };
    CountingScanner scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr device = makeDevice(&scanner, Pos, c.flashState);
        if (!c.connected) {
            apply(*device, entry(Pos, QString(), false));
        }
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(device->waitForDevice(Pos, vqtest::kOutlastsHangGuardMs));
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
    }
}

TEST(FlashDevice2Test, ForeverTimeOutsWaitUntilTheDeviceComes)
{
    // 4294967295 is the engine's "forever"; so is every bit set. 4294967296
    // is a finite wait of 49 days, which must not wrap to 0 ms.
    const std::vector<unsigned long long> timeouts = { 4294967295ull, 0xFFFFFFFFFFFFFFFFull, 4294967296ull };
    CountingScanner scanner;
    for (const unsigned long long timeout : timeouts) {
        SCOPED_TRACE(timeout);
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Flashing);
        WaitingThread waiter(device, Pos, timeout);
        EXPECT_FALSE(waiter.waitFinished(300));
        // Another state does not end the wait.
        apply(*device, entry(Ros, QStringLiteral("SERIAL01")));
        EXPECT_FALSE(waiter.waitFinished(100));
        apply(*device, entry(Pos, QStringLiteral("SERIAL01")));
        ASSERT_TRUE(waiter.waitFinished(vqtest::kHangGuardMs));
        EXPECT_TRUE(waiter.result());
    }
}

TEST(FlashDevice2Test, FiniteTimeOutEndsTheWaitWithFalse)
{
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Preparing);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(device->waitForDevice(Pos, 100));
    EXPECT_GE(timer.elapsed(), 95);
    EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
}

TEST(FlashDevice2Test, SerialsAreRecordedPerStateFromTheIncomingEntry)
{
    struct Step
    {
        const char* name;
        FlashDevice2::FlashState flashState;
        DeviceState state;
        QString serial;
        bool connected;
        QString socSerial;
        QString platformSerial;
    };
    const QString soc = QStringLiteral("SOC0001");
    const QString os = QStringLiteral("OS0001");
    // One device goes through every step in order; the first entry is the
    // one it was made from (disconnected, in state 0, without serial).
    const std::vector<Step> steps = {
        { "download mode: SoC serial", FlashDevice2::Idle, DnxFw, soc, true, soc, "" },
        { "dnx_os counts as download mode", FlashDevice2::Idle, DnxOs, soc, true, soc, "" },
        // An entry without serial in the main OS: the device keeps the SoC
        // serial as its serial, which must not become the platform serial.
        { "main OS without serial records nothing", FlashDevice2::Flashing, Mos, "", true, soc, "" },
        { "main OS with serial: platform serial", FlashDevice2::Flashing, Mos, os, true, soc, os },
        { "an empty serial replaces neither", FlashDevice2::Flashing, DnxFw, "", true, soc, os },
        // An idle device that stays takes a new platform serial; during a
        // flash, or once it was away, another one is another device
        // (AnotherSerialOnThePort...).
        { "provisioning OS serial", FlashDevice2::Idle, Pos, QStringLiteral("POS02"), true, soc,
          QStringLiteral("POS02") },
        { "state 0 records nothing", FlashDevice2::Flashing, NoState, QStringLiteral("X"), true, soc,
          QStringLiteral("POS02") },
        { "test OS serial", FlashDevice2::Idle, Tos, QStringLiteral("TOS03"), true, soc,
          QStringLiteral("TOS03") },
        { "disconnected idle device records nothing", FlashDevice2::Idle, Tos, QStringLiteral("TOS04"), false,
          soc, QStringLiteral("TOS03") },
        // A flash follows its device into download mode, whatever it shows there.
        { "new SoC serial", FlashDevice2::Flashing, DnxOs, QStringLiteral("SOC0002"), true,
          QStringLiteral("SOC0002"), QStringLiteral("TOS03") },
    };
    CountingScanner scanner;
    DummyDevice first = entry(NoState, QString(), false);
    FlashDevice2Ptr device(new FlashDevice2(first, &scanner));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        device->setFlashState(step.flashState);
        apply(*device, entry(step.state, step.serial, step.connected));
        EXPECT_EQ(device->getSocSerial(), step.socSerial);
        EXPECT_EQ(device->getPlatformSerial(), step.platformSerial);
    }
}

TEST(FlashDevice2Test, FirstEntryIsRecordedByTheConstructor)
{
    CountingScanner scanner;
    const FlashDevice2Ptr device(new FlashDevice2(entry(Mos, QStringLiteral("OS0001")), &scanner));
    EXPECT_EQ(device->getPlatformSerial(), QStringLiteral("OS0001"));
    EXPECT_TRUE(device->getSocSerial().isEmpty());
    EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
    EXPECT_FALSE(device->getFlashFile());
}

TEST(FlashDevice2Test, ChangeSignals)
{
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    QSignalSpy changes(device.data(), &Device::dataChanged);

    // The same state still emits.
    device->setFlashState(FlashDevice2::Idle);
    EXPECT_EQ(changes.count(), 1);
    device->setFlashState(FlashDevice2::Flashing);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(device->isFlashing());
    EXPECT_TRUE(device->isBusy());

    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
    changes.clear();
    device->setFlashFile(runner);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(device->getFlashFile(), runner);
    // The runner already attached: nothing.
    device->setFlashFile(runner);
    EXPECT_EQ(changes.count(), 1);
    device->setFlashFile(FlashRunnerPtr());
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(device->getFlashFile());

    device->setFlashState(FlashDevice2::Idle);
    EXPECT_FALSE(device->isBusy());
}

TEST(FlashDevice2Test, AllocatorMakesFlashDevicesAndReleasedOnesDoNotCast)
{
    DeviceFactory factory(new DeviceAllocatorTpl<FlashDevice2>());
    DevicePtr device = factory.allocateDevice(entry(Mos, QStringLiteral("OS0001")), nullptr);
    ASSERT_TRUE(device);
    QWeakPointer<Device> weak = device;

    FlashDevice2Ptr flash = device.dynamicCast<FlashDevice2>();
    ASSERT_TRUE(flash);
    EXPECT_EQ(flash->getPlatformSerial(), QStringLiteral("OS0001"));

    // The cast shares the counts: the device lives on through it.
    device.reset();
    EXPECT_TRUE(weak.toStrongRef());
    flash.reset();

    // Released: parked by the factory, no longer handed out.
    const DevicePtr released(weak.toStrongRef());
    EXPECT_FALSE(released.dynamicCast<FlashDevice2>());

    // A plain device is not a flash device.
    const DevicePtr plain(new Device(entry(Mos, QStringLiteral("OS0002")), nullptr));
    EXPECT_FALSE(plain.dynamicCast<FlashDevice2>());
}

TEST(FlashDevice2Test, DevicesByTypeKeepTheFirstScannersDevice)
{
    auto* scannerA = new CountingScanner();
    auto* scannerB = new CountingScanner();
    const PortNumber shared(10, 0, 0, 1);
    const PortNumber plainPort(10, 0, 0, 2);
    const PortNumber onlyB(10, 0, 0, 3);
    const PortNumber preset(10, 0, 0, 4);
    const FlashDevice2Ptr deviceA(new FlashDevice2(entry(Mos, QStringLiteral("A")), nullptr));
    const FlashDevice2Ptr deviceB(new FlashDevice2(entry(Mos, QStringLiteral("B")), nullptr));
    const FlashDevice2Ptr deviceB2(new FlashDevice2(entry(Pos, QStringLiteral("B2")), nullptr));
    const FlashDevice2Ptr deviceB3(new FlashDevice2(entry(Pos, QStringLiteral("B3")), nullptr));
    const DevicePtr plain(new Device(entry(Mos, QStringLiteral("P")), nullptr));
    scannerA->setReportedDevices({ { shared, deviceA }, { plainPort, plain } });
    scannerB->setReportedDevices({ { shared, deviceB }, { onlyB, deviceB2 }, { preset, deviceB3 } });

    DeviceManager manager;
    manager.addScanner(scannerA);
    manager.addScanner(scannerB);
    // The manager walks its scanners in set order.
    const FlashDevice2Ptr expectedShared = *manager.getScanners().begin() == scannerA ? deviceA : deviceB;

    const FlashDevice2Ptr presetDevice(new FlashDevice2(entry(Ros, QStringLiteral("R")), nullptr));
    std::map<PortNumber, FlashDevice2Ptr> devices = { { preset, presetDevice } };
    manager.getDevicesByType<FlashDevice2>(devices);

    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[shared], expectedShared);
    EXPECT_EQ(devices[onlyB], deviceB2);
    EXPECT_EQ(devices[preset], presetDevice);
    EXPECT_EQ(devices.count(plainPort), 0u);
}

// During a flash the device object follows one phone through its reboots by
// its port: a platform serial that changes from one non-empty value to
// another is another phone, whose data never reaches the object; a serial
// that appears where there was none is the same phone.
// Outside a flash, a device kept on its port while away (a property read
// under way) takes no entry that shows another serial of a kind it knows one
// of: the object stays the away device, which the scanner later reports lost,
// and the entry another device.
TEST(FlashDevice2Test, AnotherSerialOnThePortDuringAFlashOrWhileAwayIsAnotherDevice)
{
    struct Case
    {
        const char* name;
        FlashDevice2::FlashState flashState;
        DummyDevice first; // the entry the device is made from
        bool away; // the device leaves its port before the next entry
        DummyDevice next;
        bool replaced; // during a flash: for good
        bool connected; // afterwards
        QString serial; // the device's serial afterwards
    };
    const QString a = QStringLiteral("PHONEA");
    const QString b = QStringLiteral("PHONEB");
    const std::vector<Case> cases = {
        { "flashing, another serial in pos", FlashDevice2::Flashing, entry(Pos, a), false, entry(Pos, b),
          true, false, a },
        { "flashing, main OS then another serial in pos", FlashDevice2::Flashing, entry(Mos, a), false,
          entry(Pos, b), true, false, a },
        { "being prepared, another serial", FlashDevice2::Preparing, entry(Mos, a), false, entry(Mos, b),
          true, false, a },
        { "flashing, the SoC serial then the platform serial", FlashDevice2::Flashing, entry(DnxFw, a), false,
          entry(Pos, b), false, true, b },
        { "flashing, the same serial back", FlashDevice2::Flashing, entry(Mos, a), false, entry(Pos, a),
          false, true, a },
        { "flashing, an entry without serial", FlashDevice2::Flashing, entry(Mos, a), false,
          entry(Pos, QString()), false, true, a },
        { "flashing, another serial in download mode", FlashDevice2::Flashing, entry(Mos, a), false,
          entry(DnxOs, b), false, true, b },
        { "flashing, away, a SoC serial not seen before", FlashDevice2::Flashing, entry(DnxFw, a), true,
          entry(DnxOs, b), false, true, b },
        { "idle, another serial", FlashDevice2::Idle, entry(Mos, a), false, entry(Mos, b), false, true, b },
        { "idle, away, another platform serial", FlashDevice2::Idle, entry(Mos, a), true, entry(Pos, b),
          false, false, a },
        { "idle, away, another SoC serial", FlashDevice2::Idle, entry(DnxFw, a), true, entry(DnxFw, b), false,
          false, a },
        { "idle, away, the same serial back in another mode", FlashDevice2::Idle, entry(Mos, a), true,
          entry(Pos, a), false, true, a },
        { "idle, away, back showing a serial of the other kind", FlashDevice2::Idle, entry(Mos, a), true,
          entry(DnxOs, b), false, true, b },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingScanner scanner;
        FlashDevice2Ptr device(new FlashDevice2(c.first, &scanner));
        device->setFlashState(c.flashState);
        const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, nullptr, {}));
        device->setFlashFile(runner);
        if (c.away) {
            apply(*device, DummyDevice());
            ASSERT_FALSE(device->isConnected());
        }
        QSignalSpy changes(device.data(), &Device::dataChanged);
        apply(*device, c.next);
        EXPECT_EQ(device->isReplaced(), c.replaced);
        EXPECT_EQ(device->isConnected(), c.connected);
        EXPECT_EQ(device->getSerial(), c.serial);
        EXPECT_GE(changes.count(), c.replaced ? 1 : 0);
        if (c.replaced) {
            // The old phone coming back changes nothing: the object stays gone.
            apply(*device, entry(Pos, a));
            EXPECT_FALSE(device->isConnected());
        }
        device->setFlashFile(FlashRunnerPtr());
    }
}
