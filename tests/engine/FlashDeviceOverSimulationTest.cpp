// The flash device end to end over the simulated devices: the programs' USB
// scanner and filters in a real device manager with the flash device's
// allocator. A phone in its main OS becomes a flash device whose serial is its
// platform serial; while it is being prepared for a flash, a reboot into the
// boot loader keeps the same object (updated, never lost) and ends a runner's
// wait for the provisioning OS.

#include "EngineTestDoubles.h"

#include <DeviceManager.h>
#include <FlashDevice2.h>
#include <FlashRunner.h>

#include "SimDevices.h"
#include "SimulatedUsbFilters.h"
#include <TestUtils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace enginetest;

namespace {

const QString kSerial = QStringLiteral("SIM0F1A5H");

struct Event
{
    QString kind;
    const Device* device;
    DeviceState state;
};

} // namespace

TEST(FlashDeviceOverSimulationTest, PreparedPhoneRebootsIntoFastbootAsTheSameDevice)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kSerial, QStringLiteral("device")));
    ASSERT_TRUE(sim.setRebootDelay(kSerial, 300));
    sim.exportEnvironment();

    // The filters outlive the manager, which stops and deletes the scanner.
    vqtest::SimulatedUsbFilters filters;
    {
        DeviceManager manager;
        manager.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        filters.attachTo(manager);

        std::vector<Event> events;
        int notFlashDevices = 0;
        FlashDevice2Ptr phone;
        const auto record = [&](const char* kind) {
            return [&, kind](const DevicePtr& device) {
                events.push_back({ QLatin1String(kind), device.data(), device->getState() });
                const FlashDevice2Ptr flash = device.dynamicCast<FlashDevice2>();
                if (!flash) {
                    ++notFlashDevices;
                } else if (!phone && device->getState() == Mos) {
                    phone = flash;
                }
            };
        };
        QObject::connect(&manager, &DeviceManager::deviceDetected, record("detected"));
        QObject::connect(&manager, &DeviceManager::deviceUpdated, record("updated"));
        QObject::connect(&manager, &DeviceManager::deviceLost, record("lost"));

        manager.startAllScanners();
        ASSERT_TRUE(vqtest::waitUntil([&] { return phone != nullptr; }));
        EXPECT_EQ(notFlashDevices, 0);
        std::map<PortNumber, FlashDevice2Ptr> flashDevices;
        manager.getDevicesByType<FlashDevice2>(flashDevices);
        EXPECT_EQ(static_cast<int>(flashDevices.size()), manager.getDevicesCount());

        // Main OS: the serial is the platform serial.
        EXPECT_EQ(phone->getSerial().toLower(), kSerial.toLower());
        EXPECT_EQ(phone->getPlatformSerial(), phone->getSerial());
        EXPECT_TRUE(phone->getSocSerial().isEmpty());

        // Prepared for a flash: the runner waits for the provisioning OS.
        phone->setFlashState(FlashDevice2::Preparing);
        const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, phone, nullptr, {}));
        std::atomic<int> result { -1 };
        std::thread worker([&] { result = runner->waitForDevice(Pos, vqtest::kOutlastsHangGuardMs); });
        EXPECT_FALSE(vqtest::waitUntil([&] { return result.load() >= 0; }, 300));

        events.clear();
        QString output;
        ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kSerial, "reboot", "bootloader" }, &output), 0)
            << output.toStdString();
        const bool ended = vqtest::waitUntil([&] { return result.load() >= 0; });
        if (!ended) {
            runner->cancel();
        }
        worker.join();
        ASSERT_TRUE(ended);
        EXPECT_EQ(result.load(), FlashRunner::Done);
        EXPECT_EQ(phone->getState(), Pos);
        // Let the manager's queued reports of the last round arrive.
        vqtest::waitUntil([&] { return false; }, 300);

        // Meanwhile the same object was reported updated, and nothing lost.
        bool updatedInPos = false;
        for (const Event& event : events) {
            SCOPED_TRACE(event.kind.toStdString());
            EXPECT_NE(event.kind, QStringLiteral("lost"));
            EXPECT_EQ(event.device, phone.data());
            updatedInPos = updatedInPos || (event.kind == QStringLiteral("updated") && event.state == Pos);
        }
        EXPECT_TRUE(updatedInPos);
        EXPECT_TRUE(sim.commandLog(kSerial).contains(QStringLiteral("adb -s ") + kSerial
                                                     + QStringLiteral(" reboot bootloader")));

        phone->setFlashState(FlashDevice2::Idle);
        manager.stopAllScanners();
        manager.waitForScan(10000);
        phone.reset();
        flashDevices.clear();
    }
    sim.tool(QStringLiteral("adb"), { "kill-server" });
}
