// The flash manager over the simulated devices, as the programs run it: the
// manager in a thread of its own, the USB scanner with the programs' filters
// and the flash device's allocator in a real device manager, adb and fastboot
// found through the external-tool registry. Reboots into the start state and
// the flashes that follow, refusals, on-demand starts, stops, and the result
// file each finished flash leaves.

#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"
#include "SimulatedManagerBench.h"

#include <FlashManager.h>
#include <FlashUtils.h>

#include "SimDevices.h"
#include <TestUtils.h>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

QSharedPointer<FlashConfiguration> oneCommand(DeviceState start, unsigned long long sleepMs = 0)
{
    return makeConfiguration(start, { waiting(FlashTypes::Shell, 0, sleepMs) });
}

bool hasLine(const QStringList& lines, const QString& part)
{
    for (const QString& line : lines) {
        if (line.contains(part)) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(FlashManagerOverSimulationTest, RebootsIntoTheStartStateAndFlashesTheSameDevice)
{
    const QString serial = QStringLiteral("SIMPH0NE1");
    // The second argument and the plug-event mode are passed to the bench as they stand; the
    // shared bench also keeps the manager on its own thread with the simulator's adb and fastboot
    // registered.
    SimulatedManagerBench bench(SimulatedManagerBench::AllFilters, true);
    ASSERT_TRUE(bench.sim.isValid());
    ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device")));
    // The flash device the bench finds for this serial in the main OS state; a null pointer ends
    // the test.
    const FlashDevice2Ptr phone = bench.waitForDevice(serial, Mos);
    ASSERT_TRUE(phone);

    // Main OS to the provisioning OS through adb.
    bench.rebootAndStart(phone, oneCommand(Pos));
    ASSERT_TRUE(bench.waitFinished(1));
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 0/3") });
    EXPECT_TRUE(bench.sim.commandLog(serial).contains(QStringLiteral("adb -s ") + serial
                                                      + QStringLiteral(" reboot bootloader")));
    // Raw pointers are compared, so this holds only if the flash device that went into the reboot
    // is the very object found after it, not a new one made for the same serial.
    EXPECT_EQ(bench.waitForDevice(serial, Pos).data(), phone.data()) << "the same flash device";
    EXPECT_TRUE(vqtest::waitUntil([&] { return phone->getFlashState() == FlashDevice2::Idle; }));
    // Once a flash has finished and the device is idle again, it keeps no runner.
    EXPECT_FALSE(phone->getFlashFile()) << "the runner is detached";

    // Provisioning OS to the download OS through fastboot.
    bench.rebootAndStart(phone, oneCommand(DnxOs));
    ASSERT_TRUE(bench.waitFinished(2));
    EXPECT_EQ(bench.finishes().last(), QStringLiteral("finished 0/3"));
    EXPECT_TRUE(bench.sim.commandLog(serial).contains(QStringLiteral("fastboot -s ") + serial
                                                      + QStringLiteral(" oem reboot dnx")));
    EXPECT_EQ(bench.waitForDevice(serial, DnxOs).data(), phone.data());
    // Each finished flash leaves one result file, so two flashes must leave exactly two.
    EXPECT_TRUE(vqtest::waitUntil([&] { return bench.resultFiles() == 2; })) << "one result file per flash";
}

// A station's road: the phone's return from its reboot is a plug event of the
// simulated tree, whose round wakes the waiting flash; no periodic round
// comes during the test.
TEST(FlashManagerOverSimulationTest, APhoneBackFromARebootIsSeenByItsWaitingFlash)
{
    const QString serial = QStringLiteral("SIMPLUG01");
    // The second argument is false and periodic rounds are off, so only a plug event can make the
    // phone's return visible to the waiting flash.
    SimulatedManagerBench bench(SimulatedManagerBench::AllFilters, false,
                                SimulatedManagerBench::PlugEventsOnly);
    ASSERT_TRUE(bench.sim.isValid());
    ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device")));
    const FlashDevice2Ptr phone = bench.waitForDevice(serial, Mos);
    ASSERT_TRUE(phone);

    // Into the boot loader for the flash, and back to the main OS within it.
    bench.rebootAndStart(phone, oneCommand(Pos));
    ASSERT_TRUE(bench.waitFinished(1));
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 0/3") });
    // The phone is now in the boot loader, so reaching the main OS goes through fastboot's plain
    // reboot; the log line is compared whole with contains().
    bench.rebootAndStart(phone, oneCommand(Mos));
    ASSERT_TRUE(bench.waitFinished(2));
    EXPECT_EQ(bench.finishes().last(), QStringLiteral("finished 0/3"));
    EXPECT_TRUE(bench.sim.commandLog(serial).contains(QStringLiteral("fastboot -s ") + serial
                                                      + QStringLiteral(" reboot")));
}

TEST(FlashManagerOverSimulationTest, RebootRefusalsAndFailures)
{
    SimulatedManagerBench bench(SimulatedManagerBench::AllFilters, true);
    ASSERT_TRUE(bench.sim.isValid());
    // The started field tells whether a started signal is expected. A null finish marks the
    // download-mode case, which is stopped by hand instead of ending on its own.
    struct Case
    {
        const char* serial;
        QStringList extra;
        DeviceState detected;
        DeviceState start;
        const char* log; // the message logged, with %1 the serial
        Logger::LogLevel level;
        const char* finish;
        bool started;
    };
    const std::vector<Case> cases = {
        { "SIMTOS01",
          { "ro.bootmode=fastboot", "ro.manufacturing=1" },
          Tos,
          Mos,
          "Don't know how to reboot device %1 to Main OS from 'tos'",
          Logger::INFO,
          "finished 1/6",
          true },
        { "SIMTOS02",
          { "ro.bootmode=fastboot", "ro.manufacturing=1" },
          Tos,
          DnxFw,
          "Don't know how to reboot device %1, state is 'tos'",
          Logger::INFO,
          nullptr,
          true },
        { "SIMROS01",
          { "ro.bootmode=fota" },
          Ros,
          Mos,
          "Cannot start flash from Recovery OS state",
          Logger::INFO,
          "finished 1/6",
          false },
    };
    // All three devices are plugged before any is flashed, so each case finds its device already
    // detected.
    for (const Case& c : cases) {
        const QString serial = QString::fromLatin1(c.serial);
        ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device"), c.extra));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const QString serial = QString::fromLatin1(c.serial);
        const FlashDevice2Ptr device = bench.waitForDevice(serial, c.detected);
        ASSERT_TRUE(device);
        // The three cases share one bench, so the recorded signals are cleared before each case
        // and the counts below see only that case.
        bench.events.clear();
        // Only the download-mode case gets a one-minute command, so its run is still flashing when
        // the test stops it; the other cases end before any command runs.
        bench.rebootAndStart(device, oneCommand(c.start, c.start == DnxFw ? 60000 : 0));
        if (c.finish != nullptr) {
            ASSERT_TRUE(bench.waitFinished(1, vqtest::kHangGuardMs));
            EXPECT_EQ(bench.finishes(), QStringList { QString::fromLatin1(c.finish) });
        } else {
            // Download-mode start: the run starts before the reboot, whose
            // refusal is ignored; the run is then stopped.
            ASSERT_TRUE(vqtest::waitUntil([&] { return device->isFlashing(); }));
            // The condition is never true, so this is only a 200 ms pause that gives the run time
            // to settle into its command.
            vqtest::waitUntil([] { return false; }, 200);
            bench.manager->stopFlash(device);
            ASSERT_TRUE(bench.waitFinished(1, vqtest::kHangGuardMs));
            // Only the "finished 2" prefix is compared; the number after the slash is left
            // unchecked.
            EXPECT_EQ(bench.finishes().last().left(10), QStringLiteral("finished 2"));
        }
        // The recovery OS case is refused before any started signal, while the test OS cases do
        // emit one.
        EXPECT_EQ(bench.events.count(QStringLiteral("started")) > 0, c.started);
        const QString text = QString::fromUtf8(c.log);
        // The serial is filled in only when the expected message has a %1 slot; the recovery OS
        // message has none, so it is matched as written.
        EXPECT_EQ(bench.logCount(c.level,
                                 text.contains(QStringLiteral("%1")) ? text.arg(device->getSerial()) : text),
                  1);
        // hasLine() matches substrings, so any adb or fastboot command containing "reboot" would
        // fail this check.
        EXPECT_FALSE(hasLine(bench.sim.commandLog(serial), QStringLiteral("reboot"))) << "no reboot sent";
        EXPECT_TRUE(vqtest::waitUntil([&] { return device->getFlashState() == FlashDevice2::Idle; }));
    }
}

TEST(FlashManagerOverSimulationTest, SamsungPhoneRebootsIntoItsDownloaderAndOnlyOneOfTwoRequestsRuns)
{
    const QString serial = QStringLiteral("SIMSAM01");
    SimulatedManagerBench bench(SimulatedManagerBench::AllFilters, true);
    ASSERT_TRUE(bench.sim.isValid());
    // The extra USB arguments given to the simulator make the manager see the phone as
    // SamsungAndroid, which the next check confirms.
    ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device"), { "--usb", "device=04e8:6860" }));
    const FlashDevice2Ptr phone = bench.waitForDevice(serial, Mos);
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->getPlatform(), SamsungAndroid);
    const auto configuration = oneCommand(Pos);
    bench.rebootAndStart(phone, configuration);
    // The second request reuses the same configuration while the first is still in progress, and
    // is refused with the ERROR line counted below.
    bench.rebootAndStart(phone, configuration);
    ASSERT_TRUE(bench.waitFinished(1));
    // A 300 ms pause, so a second finish would have time to show up if the second request had run.
    vqtest::waitUntil([] { return false; }, 300);
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 0/3") });
    EXPECT_EQ(bench.logCount(Logger::ERROR, QStringLiteral("Cannot start flash, flash already in progress")),
              1);
    // Exactly one reboot command is sent: the download reboot of the one request that ran.
    const QStringList reboots = bench.sim.commandLog(serial).filter(QStringLiteral("reboot"));
    EXPECT_EQ(reboots,
              QStringList { QStringLiteral("adb -s ") + serial + QStringLiteral(" reboot downloader") });
}

TEST(FlashManagerOverSimulationTest, FailingAdbIsReported)
{
    const QString serial = QStringLiteral("SIMFAIL1");
    SimulatedManagerBench bench(SimulatedManagerBench::AllFilters, true);
    ASSERT_TRUE(bench.sim.isValid());
    ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device")));
    const FlashDevice2Ptr phone = bench.waitForDevice(serial, Mos);
    ASSERT_TRUE(phone);
    // From now on "adb" is a stand-in that fails.
    qputenv("VQ_FAKE_EXIT", "1");
    FlashUtils::m_pkManager->setTool(QStringLiteral("adb"),
                                     vqtest::fixture(QStringLiteral("engine/fake-tools/adb")));
    bench.rebootAndStart(phone, oneCommand(Pos));
    ASSERT_TRUE(bench.waitFinished(1, vqtest::kHangGuardMs));
    // Cleared once the flash has ended, so later uses of the environment in this process see no
    // forced exit.
    qunsetenv("VQ_FAKE_EXIT");
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 1/6") });
    EXPECT_EQ(bench.logCount(Logger::ERROR,
                             QStringLiteral("Reboot of device %1 failed (1)").arg(phone->getSerial())),
              1);
    EXPECT_EQ(bench.logCount(Logger::ERROR, QStringLiteral("Failed to reboot the device")), 1);
    // The registry is shared by the whole process, so adb is pointed back at the simulator's tool
    // for the tests that follow.
    FlashUtils::m_pkManager->setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
}

TEST(FlashManagerOverSimulationTest, OnDemandFlashesOnlyPhonesPluggedInTheStartState)
{
    SimulatedManagerBench bench(SimulatedManagerBench::AllFilters, true);
    ASSERT_TRUE(bench.sim.isValid());
    // In on-demand mode a detected device in the configuration's start state is flashed with no
    // start call; here that state is the main OS.
    bench.manager->setFlashManagerMode(FlashManager::OnDemandStart, oneCommand(Mos));
    ASSERT_TRUE(bench.sim.add(QStringLiteral("SIMOND01"), QStringLiteral("device")));
    ASSERT_TRUE(bench.waitFinished(1));
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 0/3") });

    // A phone in fastboot is detected in the provisioning OS state, not the main OS, so it is
    // refused with an INFO line and sent no reboot.
    ASSERT_TRUE(bench.sim.add(QStringLiteral("SIMOND02"), QStringLiteral("fastboot")));
    ASSERT_TRUE(bench.waitForDevice(QStringLiteral("SIMOND02"), Pos));
    EXPECT_TRUE(vqtest::waitUntil([&] {
        return bench.logCount(Logger::INFO,
                              QStringLiteral("Cannot start on-demand flash, device must be first in "
                                             "'mos' state"))
            == 1;
    }));
    EXPECT_FALSE(hasLine(bench.sim.commandLog(QStringLiteral("SIMOND02")), QStringLiteral("reboot")));

    // A charger-OS configuration starts nothing.
    bench.manager->setFlashManagerMode(FlashManager::OnDemandStart, oneCommand(Cos));
    ASSERT_TRUE(
        bench.sim.add(QStringLiteral("SIMOND03"), QStringLiteral("device"), { "ro.bootmode=charger" }));
    ASSERT_TRUE(bench.waitForDevice(QStringLiteral("SIMOND03"), Cos));
    EXPECT_TRUE(vqtest::waitUntil([&] {
        return bench.logCount(
                   Logger::INFO,
                   QStringLiteral("Cannot start on-demand flash, flash file start state not supported"))
            == 1;
    }));
    // A 300 ms pause with nothing to wait for, so a late finish from either refused phone would
    // still be counted.
    vqtest::waitUntil([] { return false; }, 300);
    EXPECT_EQ(bench.finishes().size(), 1);
    // Only the flash that ran leaves a result file; the two on-demand refusals leave none.
    EXPECT_TRUE(vqtest::waitUntil([&] { return bench.resultFiles() == 1; }));
}

TEST(FlashManagerOverSimulationTest, StopsAndPlatformMismatch)
{
    const QString serial = QStringLiteral("SIMSTOP1");
    SimulatedManagerBench bench(SimulatedManagerBench::AllFilters, true);
    ASSERT_TRUE(bench.sim.isValid());
    ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device")));
    const FlashDevice2Ptr phone = bench.waitForDevice(serial, Mos);
    ASSERT_TRUE(phone);

    // The console's way: a direct call on the main thread.
    // The command outlasts the hang guard: only the stop ends the flash in time.
    ASSERT_TRUE(bench.manager->startDeviceFlash(phone, oneCommand(Mos, vqtest::kOutlastsHangGuardMs)));
    ASSERT_TRUE(vqtest::waitUntil([&] { return phone->isFlashing(); }));
    EXPECT_TRUE(bench.manager->isDeviceFlashing());
    // A 700 ms pause so the stop lands while the run is inside its command.
    vqtest::waitUntil([] { return false; }, 700);
    bench.manager->stopFlash(phone);
    ASSERT_TRUE(bench.waitFinished(1, vqtest::kHangGuardMs));
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 2/3") });

    // stopFlash() empties the virtual devices.
    ASSERT_TRUE(bench.devices.createVirtualDevice());
    EXPECT_TRUE(bench.manager->stopFlash());
    std::map<PortNumber, DevicePtr> all;
    bench.devices.getDevices(all);
    for (const auto& entry : all) {
        EXPECT_FALSE(entry.first.isVirtualPort());
    }

    // A file for another platform.
    auto configuration = oneCommand(Mos);
    // A file that allows only CorvaneSoc, which this phone is not, so the start is refused at once
    // with its progress, info and finish signals.
    QSharedPointer<PlatformFile> file(new PlatformFile());
    file->setPlatforms({ CorvaneSoc });
    configuration->setFlashFileManager(file);
    bench.events.clear();
    EXPECT_FALSE(bench.manager->startDeviceFlash(phone, configuration));
    EXPECT_EQ(bench.events.entries().join(QLatin1Char('\n')).toStdString(),
              "progress 1/1\ninfo Wrong device type\nfinished 1/15");
    EXPECT_EQ(phone->getFlashState(), FlashDevice2::Idle);
    // The refused start leaves a result file of its own, beside the one from the stopped flash.
    EXPECT_TRUE(vqtest::waitUntil([&] { return bench.resultFiles() == 2; }));
}
