// The fastboot, adb and wait-for-device commands against the simulated
// devices of tests/sim, and the real fastboot of the system refusing the
// forced vendor id.

#include "CommandsTestSupport.h"

#include <DeviceManager.h>
#include <FMConst.h>

#include "SimDevices.h"
#include "SimulatedUsbFilters.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace commandstest;

namespace {

// These tests run the fastboot, adb and waitForDevice commands through a TestRun against
// vqtest::SimDevices, which registers a serial in a given state, exports its environment and keeps
// a per-serial commandLog of each tool line it received. Each test checks that log for the exact
// options put in front of the configured arguments, or for the serial used. ForcedFastbootOptions
// sets both FMConst fastboot globals for the lifetime of one test and puts the old values back.
// The waitForDevice test runs a real DeviceManager with simulated USB filters, so the phone's
// state changes arrive from the scanner. The last test uses the system fastboot and is skipped
// when it is absent.
const QString kSerial = QStringLiteral("SIMC0MMAND5");

// Restores the fastboot settings a test changes.
struct ForcedFastbootOptions
{
    // The old values are read in the member initializers before the globals are overwritten, so
    // the destructor restores them even when an ASSERT leaves the test early.
    ForcedFastbootOptions()
        : vendorId(FMConst::FORCE_FASTBOOT_VENDOR_ID)
        , sparsing(FMConst::FORCE_FASTBOOT_SPARSING)
    {
        FMConst::FORCE_FASTBOOT_VENDOR_ID = true;
        FMConst::FORCE_FASTBOOT_SPARSING = true;
    }
    ~ForcedFastbootOptions()
    {
        FMConst::FORCE_FASTBOOT_VENDOR_ID = vendorId;
        FMConst::FORCE_FASTBOOT_SPARSING = sparsing;
    }
    bool vendorId;
    bool sparsing;
};

} // namespace

TEST(SimulatedDevicesTest, FastbootFlashReachesTheDeviceWithTheForcedOptions)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kSerial, QStringLiteral("fastboot")));
    sim.exportEnvironment();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("boot.img"));
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("boot image");
    }

    // Created before the command runs, so the expected line below carries both forced options.
    ForcedFastbootOptions forced;
    TestRun run(device(kSerial, Pos));
    // Points the command at the simulated fastboot, whose calls land in commandLog.
    run.tools.setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
    const QByteArray json = "{\"tool\": \"fastboot\", \"description\": \"d\", \"args\": \"flash boot "
        + image.toUtf8() + "\", \"timeout\": 20000, \"retry\": 1}";
    const QSharedPointer<FlashCommand> flash = command(json.constData());
    ASSERT_TRUE(flash);
    EXPECT_EQ(flash->execute(run.runner, run.runner->getDevice()), 0) << describe(run.recorder.lines());
    ASSERT_FALSE(sim.commandLog(kSerial).isEmpty());
    // The expected order is the forced options, then -s with the serial, then the configured
    // arguments.
    EXPECT_EQ(sim.commandLog(kSerial).last(),
              QStringLiteral("fastboot -i 0x8087 -S 100M -s ") + kSerial + QStringLiteral(" flash boot ")
                  + image);
}

TEST(SimulatedDevicesTest, AdbReachesTheDeviceByItsPlatformSerial)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kSerial, QStringLiteral("device")));
    sim.exportEnvironment();
    // Seen since in its download mode under another serial: adb still
    // addresses the serial of its operating system.
    const FlashDevice2Ptr phone = device(kSerial, Mos);
    DummyDevice download;
    download.platform = CorvaneAndroid;
    download.port = usbPort();
    download.state = DnxOs;
    download.serial = QStringLiteral("SOCSERIAL");
    download.connected = true;
    bool changed = false;
    bool connected = false;
    // Taking data in the DnxOs state with another serial changes getSerial but leaves the platform
    // serial at kSerial, as the two asserts check.
    phone->setData(download, changed, connected);
    ASSERT_EQ(phone->getSerial(), QStringLiteral("SOCSERIAL"));
    ASSERT_EQ(phone->getPlatformSerial(), kSerial);
    TestRun run(phone);
    run.tools.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
    const QSharedPointer<FlashCommand> getprop
        = command("{\"tool\": \"adb\", \"description\": \"d\", \"args\": \"shell getprop ro.serialno\", "
                  "\"timeout\": 20000, "
                  "\"retry\": 1}");
    ASSERT_TRUE(getprop);
    EXPECT_EQ(getprop->execute(run.runner, run.runner->getDevice()), 0) << describe(run.recorder.lines());
    // adb is addressed by the platform serial kSerial, not by SOCSERIAL.
    EXPECT_TRUE(sim.commandLog(kSerial).contains(QStringLiteral("adb -s ") + kSerial
                                                 + QStringLiteral(" shell getprop ro.serialno")));
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, kSerial), 1);
    // Stops the adb server the command started, so it does not outlive the test.
    sim.tool(QStringLiteral("adb"), { "kill-server" });
}

TEST(SimulatedDevicesTest, WaitForDeviceSeesThePhoneBackInTheBootLoader)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kSerial, QStringLiteral("device")));
    // Sets a reboot delay, so the phone does not reach its new state at the moment reboot returns.
    ASSERT_TRUE(sim.setRebootDelay(kSerial, 300));
    sim.exportEnvironment();

    // Declared outside the block, so the filters outlive the manager attached to them.
    vqtest::SimulatedUsbFilters filters;
    {
        DeviceManager manager;
        // Makes detected devices FlashDevice2 objects, which the dynamicCast in the handler needs.
        manager.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        filters.attachTo(manager);

        FlashDevice2Ptr phone;
        // Received on this thread, where the test reads the pointer.
        QObject::connect(&manager, &DeviceManager::deviceDetected, &manager, [&](const DevicePtr& found) {
            const FlashDevice2Ptr flash = found.dynamicCast<FlashDevice2>();
            // Keeps only the first device found in Mos; later detections are ignored.
            if (flash && !phone && flash->getState() == Mos) {
                phone = flash;
            }
        });
        manager.startAllScanners();
        ASSERT_TRUE(vqtest::waitUntil([&] { return phone != nullptr; }));
        phone->setFlashState(FlashDevice2::Preparing);

        // The run lives until the scanner has stopped: the device reports
        // its changes to the runner from the scanner's thread.
        auto run = std::make_unique<TestRun>(phone);
        run->tools.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
        // Starts at -1, so a wait that never ran cannot pass the check against 0.
        int waited = -1;
        {
            const QSharedPointer<FlashCommand> reboot
                = command("{\"tool\": \"adb\", \"description\": \"d\", \"args\": \"reboot bootloader\", "
                          "\"timeout\": 20000, "
                          "\"retry\": 1}");
            const QSharedPointer<FlashCommand> wait
                = command("{\"tool\": \"waitForDevice\", \"description\": \"d\", \"state\": \"pos\", "
                          "\"timeout\": 20000}");
            ASSERT_TRUE(reboot && wait);
            EXPECT_EQ(reboot->execute(run->runner, phone), 0) << describe(run->recorder.lines());
            waited = wait->execute(run->runner, phone);
        }
        EXPECT_EQ(waited, 0);
        // The same pointer now reports Pos, updated by the scanner after the reboot.
        EXPECT_EQ(phone->getState(), Pos);
        EXPECT_TRUE(sim.commandLog(kSerial).contains(QStringLiteral("adb -s ") + kSerial
                                                     + QStringLiteral(" reboot bootloader")));

        // The order matters: the scanner stops and finishes its scan before the run and the phone
        // are released.
        phone->setFlashState(FlashDevice2::Idle);
        manager.stopAllScanners();
        manager.waitForScan(10000);
        run.reset();
        phone.reset();
    }
    // Run after the manager is destroyed, so no scanner is still using adb.
    sim.tool(QStringLiteral("adb"), { "kill-server" });
}

TEST(SimulatedDevicesTest, SystemFastbootRefusesTheForcedVendorId)
{
    const QString fastboot = QStringLiteral("/usr/bin/fastboot");
    if (!QFile::exists(fastboot)) {
        GTEST_SKIP() << "the system's fastboot is not installed";
    }
    ForcedFastbootOptions forced;
    TestRun run(device(kSerial, Pos));
    run.tools.setTool(QStringLiteral("fastboot"), fastboot);
    const QSharedPointer<FlashCommand> getvar
        = command("{\"tool\": \"fastboot\", \"description\": \"d\", \"args\": \"getvar product\", "
                  "\"timeout\": 10000, \"retry\": "
                  "2}");
    ASSERT_TRUE(getvar);
    // With retry 2, each attempt is refused on -i, so execute returns 2 and exactly two debug
    // lines carry the refusal.
    EXPECT_EQ(getvar->execute(run.runner, run.runner->getDevice()), 2);
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, fastboot + QStringLiteral(": invalid option -- 'i'")), 2)
        << describe(run.recorder.lines());
}
