// The scan rounds of a station over the simulated devices, with the
// programs' six filters: a plug into the simulated tree starts a round (the
// station's road, its notifications, not the periodic rounds), a listing
// that hangs past its time-out loses no device, and a phone's boot mode is
// read once while it stays listed.

#include <ToolListingMemory.h>

#include "SimulatedStation.h"

namespace {

// Longer than any test runs: the scanner makes no periodic round.
const int kNoPeriodicRound = 3600000;
const int kGuardMs = vqtest::kHangGuardMs;
// How often a phone is plugged in again when the round of its plug did not
// find it.
const int kPlugAttempts = 5;

class StationRounds : public tethratest::SimulatedStation
{
protected:
    bool waitDetected(const QString& serial, int times = 1)
    {
        return vqtest::waitUntil([&] { return count("detected", serial) >= times; }, kGuardMs);
    }
};

class PlugEvents : public StationRounds, public ::testing::WithParamInterface<int>
{
};

// The idle phones are found by periodic rounds, which then stop: from then
// on only the plug events start rounds. On a loaded machine a round's listing
// may time out and find nothing new, as a station's may, whose next periodic
// round then finds the phone; here the phone is plugged in again instead, so
// each round that may find it is the round of a plug.
TEST_P(PlugEvents, APlugStartsARound)
{
    const int idle = GetParam();
    const QString plugged = QStringLiteral("PLUGGED1");
    for (int i = 0; i < idle; ++i) {
        ASSERT_TRUE(sim.add(QStringLiteral("IDLE%1").arg(i), QStringLiteral("device"),
                            { QStringLiteral("--node"), QStringLiteral("1-%1").arg(i + 1) }));
    }
    ASSERT_TRUE(
        sim.add(plugged, QStringLiteral("device"), { QStringLiteral("--node"), QStringLiteral("2-1") }));
    ASSERT_TRUE(sim.unplug(plugged));
    start(50, true);
    const auto detectedIdle = [this] {
        return int(std::count_if(events.begin(), events.end(), [](const tethratest::Event& event) {
            return event.kind == QLatin1String("detected");
        }));
    };
    ASSERT_TRUE(vqtest::waitUntil([&] { return detectedIdle() == idle; }, kGuardMs)) << logText();
    scanner->setScanInterval(kNoPeriodicRound);
    // The round that ends next reads the new interval when it ends.
    manager->waitForScan(kGuardMs);

    for (int attempt = 0; attempt < kPlugAttempts && !manager->getDeviceBySerial(plugged); ++attempt) {
        if (attempt > 0) {
            const int beforeUnplug = rounds();
            ASSERT_TRUE(sim.unplug(plugged));
            ASSERT_TRUE(vqtest::waitUntil([&] { return rounds() > beforeUnplug; }, kGuardMs)) << logText();
        }
        const int before = rounds();
        ASSERT_TRUE(sim.plug(plugged));
        // The plug's round: no other is due.
        ASSERT_TRUE(vqtest::waitUntil([&] { return rounds() > before; }, kGuardMs)) << logText();
    }

    ASSERT_TRUE(waitDetected(plugged)) << logText();
    const auto found = std::find_if(events.begin(), events.end(), [&](const tethratest::Event& event) {
        return event.kind == QLatin1String("detected") && event.serial == plugged;
    });
    EXPECT_EQ(found->state, Mos);
    EXPECT_FALSE(log->messagesStartingWith(QStringLiteral("Delayed scan on plug (100 ms)")).empty());
}

INSTANTIATE_TEST_SUITE_P(IdlePhones, PlugEvents, ::testing::Values(0, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_idle";
                         });

struct HangingListing
{
    const char* tool;
    const char* mode;
    DeviceState state;
};

class ListingHangs : public StationRounds, public ::testing::WithParamInterface<HangingListing>
{
};

TEST_P(ListingHangs, PastItsTimeOutLosesNoDevice)
{
    const HangingListing& hanging = GetParam();
    const QString phone = QStringLiteral("HANGING1");
    ASSERT_TRUE(sim.add(phone, QLatin1String(hanging.mode)));
    start(100, false);
    ASSERT_TRUE(waitDetected(phone)) << logText();
    ASSERT_EQ(events.back().state, hanging.state);

    // Far past the listing's 1500 ms.
    ASSERT_TRUE(sim.setToolDelay(QLatin1String(hanging.tool), QStringLiteral("devices"), 6000));
    const QString warning = QLatin1String(ToolListingMemory::kFailedListingStart)
        + QLatin1String(hanging.tool) + QStringLiteral(" timed out")
        + QLatin1String(ToolListingMemory::kFailedListingEnd);
    ASSERT_TRUE(vqtest::waitUntil([&] { return log->count(Logger::WARNING, warning) >= 1; }, kGuardMs))
        << logText();
    ASSERT_TRUE(sim.setToolDelay(QLatin1String(hanging.tool), QStringLiteral("devices"), 0));
    const int afterDelay = rounds();
    ASSERT_TRUE(vqtest::waitUntil([&] { return rounds() > afterDelay + 1; }, kGuardMs));

    EXPECT_EQ(count("lost", phone), 0) << logText();
    EXPECT_EQ(count("updated", phone), 0) << logText();
    const DevicePtr device = manager->getDeviceBySerial(phone);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(device->getState(), hanging.state);
}

INSTANTIATE_TEST_SUITE_P(Tools, ListingHangs,
                         ::testing::Values(HangingListing { "adb", "device", Mos },
                                           HangingListing { "fastboot", "fastboot", Pos }),
                         [](const ::testing::TestParamInfo<HangingListing>& info) {
                             return std::string(info.param.tool);
                         });

TEST_F(StationRounds, APhonesBootModeIsReadOnceWhileItStaysListed)
{
    const QString phone = QStringLiteral("READONCE1");
    const QString read = QStringLiteral("adb -s ") + phone + QStringLiteral(" shell getprop ro.bootmode");
    ASSERT_TRUE(sim.add(phone, QStringLiteral("device")));
    start(50, false);
    ASSERT_TRUE(waitDetected(phone)) << logText();
    const int detectedAt = rounds();
    ASSERT_TRUE(vqtest::waitUntil([&] { return rounds() >= detectedAt + 3; }, kGuardMs));
    EXPECT_EQ(sim.commandLog(phone).count(read), 1);

    ASSERT_TRUE(sim.unplug(phone));
    ASSERT_TRUE(vqtest::waitUntil([&] { return count("lost", phone) == 1; }, kGuardMs)) << logText();
    ASSERT_TRUE(sim.plug(phone));
    ASSERT_TRUE(waitDetected(phone, 2)) << logText();
    const int backAt = rounds();
    ASSERT_TRUE(vqtest::waitUntil([&] { return rounds() >= backAt + 3; }, kGuardMs));
    EXPECT_EQ(sim.commandLog(phone).count(read), 2);
}

} // namespace
