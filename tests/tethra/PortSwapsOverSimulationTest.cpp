// End to end over the simulated devices: a phone whose battery is being read
// is taken off its port, and a phone is plugged into that port before the
// read ends. The scanner keeps the busy phone as away; another phone, told
// apart by a serial of the same kind (the platform's, in its main OS or in
// its boot loader), is reported as a new device once the read has ended and
// the phone that left as lost. The same phone plugged back stays the device
// it was.

#include "SimulatedStation.h"

#include "ProgramPathTool.h"

#include <AndroidDevicePropertyManager.h>
#include <AndroidDevicePropertyManagerAllocator.h>

#include <thread>

namespace {

using tethratest::Event;
using tethratest::SimulatedStation;

const QString kLeaving = QStringLiteral("OLDA1");
const QString kHeldRead = QStringLiteral("shell-dumpsys");

struct Swap
{
    const char* name; // the row's name in the test's name
    QString plugged; // the phone plugged into the port; kLeaving: the same one back
    const char* mode;
    DeviceState state; // the state it is reported in
};

// A simulated tool waited for without a time-out, for every tool of the
// station: the held read lasts as long as the test needs, and each round's
// listings and boot-mode reads end however slow a loaded machine makes them.
// With their time-outs, a round of a loaded machine gives its listing up and
// the phone plugged is not offered for the port while the read holds the one
// that left.
class PatientTool : public ProgramPathTool
{
public:
    explicit PatientTool(const QString& p_sPath)
        : ProgramPathTool(p_sPath)
    {
    }
    using ProgramPathTool::operator();
    int operator()(QString& output, const QStringList& arguments, int /*timeoutMs*/) const override
    {
        return ProgramPathTool::operator()(output, arguments, -1);
    }
};

class PortSwaps : public SimulatedStation, public ::testing::WithParamInterface<Swap>
{
protected:
    PortSwaps()
        : SimulatedStation(new PatientTool(vqtest::SimDevices::adbPath()),
                           new PatientTool(vqtest::SimDevices::fastbootPath()))
    {
    }

    void addPropertyManagers(DeviceManager& p_kManager) override
    {
        p_kManager.addPropertyManagerAllocator(new AndroidDevicePropertyManagerAllocator(
            new PatientTool(vqtest::SimDevices::adbPath()),
            new PatientTool(vqtest::SimDevices::fastbootPath()), nullptr));
    }

    static AndroidDevicePropertyManager* androidManager(const DevicePtr& device)
    {
        for (DevicePropertyManager* manager : device->getPropertyManagers()) {
            if (auto* android = dynamic_cast<AndroidDevicePropertyManager*>(manager)) {
                return android;
            }
        }
        return nullptr;
    }

    // The battery read held by the simulation: released and ended whatever
    // the test's outcome.
    struct HeldRead
    {
        HeldRead(vqtest::SimDevices& p_kSim, AndroidDevicePropertyManager* p_pkManager)
            : sim(p_kSim)
        {
            held = sim.holdToolAnswer(QStringLiteral("adb"), kHeldRead);
            reader = std::thread([this, p_pkManager] { level = p_pkManager->getBatteryLevel(); });
        }
        ~HeldRead() { release(); }
        void release()
        {
            sim.setToolDelay(QStringLiteral("adb"), kHeldRead, 0);
            if (reader.joinable()) {
                reader.join();
            }
        }
        vqtest::SimDevices& sim;
        bool held = false;
        std::thread reader;
        std::atomic<int> level { -1 };
    };

    int eventsOf(const char* kind) const
    {
        return int(std::count_if(events.begin(), events.end(),
                                 [&](const Event& event) { return event.kind == QLatin1String(kind); }));
    }
};

TEST_P(PortSwaps, AnotherPhonePluggedDuringAReadIsANewDevice)
{
    const Swap& c = GetParam();
    const bool same = c.plugged == kLeaving;
    ASSERT_TRUE(sim.add(kLeaving));
    const QString node = sim.node(kLeaving);
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    const DevicePtr phone = devices.front();
    AndroidDevicePropertyManager* android = androidManager(phone);
    ASSERT_NE(android, nullptr);
    events.clear();

    HeldRead read(sim, android);
    ASSERT_TRUE(read.held);
    ASSERT_TRUE(vqtest::waitUntil([&] { return phone->isBusy(); })) << logText();
    ASSERT_TRUE(sim.unplug(kLeaving));
    ASSERT_TRUE(waitForAway("updated"));
    events.clear();
    ASSERT_TRUE(same ? sim.plug(kLeaving) : sim.add(c.plugged, QLatin1String(c.mode), { "--node", node }));
    // Rounds enough for the phone plugged to be listed and offered for the
    // port (the second round that ends from now began after the plug), and
    // the read still holds the one that left.
    const int plugged = rounds();
    ASSERT_TRUE(vqtest::waitUntil([&] { return rounds() >= plugged + 4; })) << logText();
    ASSERT_TRUE(phone->isBusy());
    if (same) {
        EXPECT_TRUE(phone->isConnected());
        EXPECT_EQ(eventTexts(), QStringList { QStringLiteral("updated 4") });
    } else {
        // Nothing of the newcomer reached the object of the phone that left.
        EXPECT_FALSE(phone->isConnected()) << logText();
        EXPECT_EQ(phone->getSerial(), kLeaving);
        EXPECT_EQ(phone->getState(), Mos);
        EXPECT_EQ(eventTexts(), QStringList()) << logText();
    }

    read.release();
    if (same) {
        settle();
        EXPECT_EQ(eventTexts(), QStringList { QStringLiteral("updated 4") });
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().device, phone.data());
        EXPECT_TRUE(phone->isConnected());
        EXPECT_EQ(eventsOf("lost"), 0);
        return;
    }
    ASSERT_TRUE(waitFor("detected", c.state));
    settle();
    EXPECT_EQ(eventTexts(),
              (QStringList { QStringLiteral("lost 4"), QStringLiteral("detected %1").arg(c.state) }))
        << logText();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].device, phone.data());
    EXPECT_EQ(events[0].serial, kLeaving);
    EXPECT_NE(events[1].device, phone.data());
    EXPECT_EQ(events[1].serial, c.plugged);
    EXPECT_EQ(devices.back()->getPort(), phone->getPort());
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedStation, PortSwaps,
    ::testing::Values(Swap { "AnotherPhoneInItsMainOs", QStringLiteral("NEWB1"), "device", Mos },
                      Swap { "AnotherPhoneInItsBootLoader", QStringLiteral("NEWB2"), "fastboot", Pos },
                      Swap { "TheSamePhoneBack", kLeaving, "device", Mos }),
    [](const ::testing::TestParamInfo<Swap>& info) { return std::string(info.param.name); });

} // namespace
