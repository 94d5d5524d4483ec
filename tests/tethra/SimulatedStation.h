// One flashing station over the simulated devices: the programs' six filters
// in their order on one USB scanner, the Android property managers, a flag
// that makes every device busy as a flash under way does, and the device
// manager's signals and log recorded on this thread. For the tests of the
// device library that follow phones through plugs, reboots and slow tools.
#pragma once

#include <DeviceManager.h>
#include <DevicePropertyManager.h>
#include <DevicePropertyManagerAllocatorBase.h>

#include "../sim/SimDevices.h"
#include "LogRecorder.h"
#include "SimulatedUsbFilters.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tethratest {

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
    QString serial;
    DeviceState state;
    bool connected;
};

// The station; start() builds it once the test has set the simulation up.
class SimulatedStation : public ::testing::Test
{
protected:
    SimulatedStation() = default;
    // The scanner's filters run adb and fastboot through these runners,
    // which they own.
    SimulatedStation(DeviceManagerTool* p_pkAdb, DeviceManagerTool* p_pkFastboot)
        : filters(p_pkAdb, p_pkFastboot)
    {
    }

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

    // Rounds every p_iIntervalMs; with p_bPlugEvents also a round on each
    // plug event of the simulated tree, as a station scans.
    void start(int p_iIntervalMs = 50, bool p_bPlugEvents = false)
    {
        manager = std::make_unique<DeviceManager>();
        addPropertyManagers(*manager);
        manager->addPropertyManagerAllocator(new BusyFlagAllocator(busy));
        scanner = filters.addScanner(*manager, p_iIntervalMs, p_bPlugEvents);
        log = std::make_unique<LogRecorder>(*manager);
        for (const auto& signal : { std::make_pair("detected", &DeviceManager::deviceDetected),
                                    std::make_pair("updated", &DeviceManager::deviceUpdated),
                                    std::make_pair("lost", &DeviceManager::deviceLost) }) {
            const QString kind = QLatin1String(signal.first);
            QObject::connect(manager.get(), signal.second, manager.get(),
                             [this, kind](const DevicePtr& device) {
                                 events.push_back({ kind, device.data(), device->getSerial(),
                                                    device->getState(), device->isConnected() });
                                 devices.push_back(device);
                             });
        }
        manager->startAllScanners();
    }

    // The Android property managers, which read through the simulated tools.
    virtual void addPropertyManagers(DeviceManager& p_kManager) { filters.addPropertyManagers(p_kManager); }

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
        return ::testing::AssertionFailure() << "no " << kind << " event in state " << state << "\n"
                                             << logText();
    }

    // Waits for an event of that kind of a device no longer on the bus (an
    // idle one is lost, a busy one updated as disconnected); on failure the
    // log tells what the scanner saw.
    ::testing::AssertionResult waitForAway(const char* kind)
    {
        const bool seen = vqtest::waitUntil([&] {
            return std::any_of(events.begin(), events.end(), [&](const Event& event) {
                return event.kind == QLatin1String(kind) && !event.connected;
            });
        });
        if (seen) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no " << kind << " event of a device away\n" << logText();
    }

    // How many events of that kind the device of that serial had.
    int count(const char* kind, const QString& serial) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const Event& event) {
            return event.kind == QLatin1String(kind) && event.serial == serial;
        }));
    }

    // Rounds ended so far.
    int rounds() const
    {
        int ended = 0;
        for (const LogLine& line : log->lines()) {
            ended += line.message.endsWith(QLatin1String(" devices found")) ? 1 : 0;
        }
        return ended;
    }

    // What the scanner saw, for a failure's message.
    std::string logText() const
    {
        std::string text;
        for (const LogLine& line : log->lines()) {
            text += line.message.toStdString() + "\n";
        }
        return text;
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

    // Reboots the phone through the simulated adb; its error text, empty on
    // success.
    QString reboot(const QString& serial, const QString& target)
    {
        QString output;
        QStringList args { QStringLiteral("-s"), serial, QStringLiteral("reboot") };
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
    // The manager's one scanner, which the manager owns.
    UsbDeviceScanner* scanner = nullptr;
    std::unique_ptr<LogRecorder> log;
    std::vector<Event> events;
    std::vector<DevicePtr> devices;
};

} // namespace tethratest
