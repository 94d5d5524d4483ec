// End to end over the simulated devices: the USB scanner with the programs'
// six filters follows a phone through its reboots. A busy phone stays the
// same device, an idle one is lost and found again, a phone that changes
// halves of its USB 3 socket keeps its port, and one rebooted into recovery
// is reported in the recovery OS.

#include <DeviceManager.h>
#include <DevicePropertyManager.h>
#include <DevicePropertyManagerAllocatorBase.h>

#include "../sim/SimDevices.h"
#include "LogRecorder.h"
#include "ProgramPathTool.h"
#include "SimulatedUsbFilters.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

const QString kPhone = QStringLiteral("SIMREBOOT1");

// Makes every device busy while the shared flag is set, as a flash under
// way does.
class BusyFlagManager : public DevicePropertyManager
{
public:
    BusyFlagManager(DevicePropertyManagerAllocatorBase* allocator, Device* device, const DummyDevice& data,
                    std::shared_ptr<std::atomic<bool>> busy)
        : DevicePropertyManager(allocator, device, data)
        , m_busy(std::move(busy))
    {
    }
    void getProperty(const QString& /*key*/, QString& /*value*/) override { }
    bool isBusy() const override { return m_busy->load(); }
    void deviceUpdated(const DummyDevice& /*data*/) override { }

private:
    std::shared_ptr<std::atomic<bool>> m_busy;
};

class BusyFlagAllocator : public DevicePropertyManagerAllocatorBase
{
public:
    explicit BusyFlagAllocator(std::shared_ptr<std::atomic<bool>> busy)
        : m_busy(std::move(busy))
    {
    }
    DevicePropertyManager* newManager(Device* device, const DummyDevice& data) override
    {
        return new BusyFlagManager(this, device, data, m_busy);
    }
    void dropManager(DevicePropertyManager* manager) override { delete manager; }

private:
    std::shared_ptr<std::atomic<bool>> m_busy;
};

struct Event
{
    QString kind;
    const Device* device;
    DeviceState state;
    bool connected;
};

// One flashing station over the simulation: the programs' filters in their
// order on one USB scanner, rounds every 50 ms, the manager's signals
// recorded on this thread.
class SimulatedStation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.isValid());
        sim.exportEnvironment();
    }
    void TearDown() override
    {
        if (manager) {
            manager->stopAllScanners();
            manager.reset();
        }
        log.reset();
        sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    }

    void start()
    {
        manager = std::make_unique<DeviceManager>();
        filters.addPropertyManagers(*manager);
        manager->addPropertyManagerAllocator(new BusyFlagAllocator(busy));
        filters.addScanner(*manager, 50);
        log = std::make_unique<tethratest::LogRecorder>(*manager);
        for (const auto& signal : { std::make_pair("detected", &DeviceManager::deviceDetected),
                                    std::make_pair("updated", &DeviceManager::deviceUpdated),
                                    std::make_pair("lost", &DeviceManager::deviceLost) }) {
            const QString kind = QLatin1String(signal.first);
            QObject::connect(
                manager.get(), signal.second, manager.get(), [this, kind](const DevicePtr& device) {
                    events.push_back({ kind, device.data(), device->getState(), device->isConnected() });
                    devices.push_back(device);
                });
        }
        manager->startAllScanners();
    }

    // Waits for an event of that kind in that state; on failure the log
    // tells what the scanner saw.
    ::testing::AssertionResult waitFor(const char* kind, DeviceState state)
    {
        const bool seen = vqtest::waitUntil([&] {
            return std::any_of(events.begin(), events.end(), [&](const Event& event) {
                return event.kind == QLatin1String(kind) && event.state == state && event.connected;
            });
        });
        if (seen) {
            return ::testing::AssertionSuccess();
        }
        std::string text;
        for (const tethratest::LogLine& line : log->lines()) {
            text += line.message.toStdString() + "\n";
        }
        return ::testing::AssertionFailure() << "no " << kind << " event in state " << state << "\n" << text;
    }

    // A few more rounds, so that a late event would show.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            manager->waitForScan(5000);
        }
        vqtest::waitUntil([] { return false; }, 100);
    }

    // The events, as "kind state" texts.
    QStringList eventTexts() const
    {
        QStringList texts;
        for (const Event& event : events) {
            texts << event.kind + QLatin1Char(' ') + QString::number(event.state);
        }
        return texts;
    }

    QString reboot(const QString& target)
    {
        QString output;
        QStringList args { QStringLiteral("-s"), kPhone, QStringLiteral("reboot") };
        if (!target.isEmpty()) {
            args << target;
        }
        const int result = sim.tool(QStringLiteral("adb"), args, &output);
        return result == 0 ? QString() : output;
    }

    vqtest::SimDevices sim;
    vqtest::SimulatedUsbFilters filters;
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<tethratest::LogRecorder> log;
    std::vector<Event> events;
    std::vector<DevicePtr> devices;
};

TEST_F(SimulatedStation, ABusyPhoneRebootedIntoFastbootStaysTheSameDevice)
{
    ASSERT_TRUE(sim.add(kPhone));
    ASSERT_TRUE(sim.setRebootLinger(kPhone, 300));
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 300));
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    const Device* phone = events.front().device;
    events.clear();

    busy->store(true);
    ASSERT_EQ(reboot(QStringLiteral("bootloader")), QString());
    ASSERT_TRUE(waitFor("updated", Pos));
    settle();
    // Away while busy: updated (disconnected), then updated again, in the
    // provisioning OS; never lost, never detected again.
    EXPECT_EQ(eventTexts(), (QStringList { QStringLiteral("updated 4"), QStringLiteral("updated 3") }));
    for (const Event& event : events) {
        EXPECT_EQ(event.device, phone);
    }
    EXPECT_FALSE(events.front().connected);
    EXPECT_TRUE(events.back().connected);
    busy->store(false);
}

TEST_F(SimulatedStation, AnIdlePhoneRebootedIntoFastbootIsLostAndFoundAgain)
{
    ASSERT_TRUE(sim.add(kPhone));
    ASSERT_TRUE(sim.setRebootLinger(kPhone, 300));
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 300));
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    const Device* phone = events.front().device;
    events.clear();

    ASSERT_EQ(reboot(QStringLiteral("bootloader")), QString());
    ASSERT_TRUE(waitFor("detected", Pos));
    settle();
    EXPECT_EQ(eventTexts(), (QStringList { QStringLiteral("lost 4"), QStringLiteral("detected 3") }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].device, phone);
    EXPECT_NE(events[1].device, phone);
}

TEST_F(SimulatedStation, APhoneMovingToTheUsb2HalfOfItsSocketIsFoundByTheSamePort)
{
    ASSERT_TRUE(sim.addSuperSpeedHub(2, 1));
    ASSERT_TRUE(sim.add(kPhone, QStringLiteral("device"), { "--node", "1-3" }));
    ASSERT_TRUE(sim.setUsbSpeed(kPhone, QStringLiteral("5000"), QStringLiteral("device")));
    ASSERT_EQ(sim.node(kPhone), QStringLiteral("2-3"));
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    const PortNumber port = devices.front()->getPort();
    EXPECT_EQ(port.getUSBVersion(), PortNumber::Usb30);

    ASSERT_EQ(reboot(QStringLiteral("bootloader")), QString());
    ASSERT_TRUE(waitFor("detected", Pos));
    EXPECT_EQ(sim.node(kPhone), QStringLiteral("1-3"));
    const DevicePtr found = manager->getDeviceByPort(port);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getState(), Pos);
    EXPECT_EQ(found->getPort().getId(), port.getId());
    EXPECT_EQ(found->getPort().getUSBVersion(), PortNumber::Usb20);
}

TEST_F(SimulatedStation, APhoneRebootedIntoRecoveryIsReportedInRecovery)
{
    ASSERT_TRUE(sim.add(kPhone));
    ASSERT_TRUE(sim.setRebootLinger(kPhone, 200));
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 200));
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    events.clear();

    ASSERT_EQ(reboot(QStringLiteral("recovery")), QString());
    ASSERT_TRUE(waitFor("detected", Ros));
    settle();
    EXPECT_EQ(eventTexts(), (QStringList { QStringLiteral("lost 4"), QStringLiteral("detected 5") }));
    const DevicePtr phone = manager->getDeviceBySerial(kPhone);
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->getState(), Ros);
}

} // namespace
