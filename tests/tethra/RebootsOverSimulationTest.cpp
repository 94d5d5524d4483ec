// End to end over the simulated devices: the USB scanner with the programs'
// six filters follows a phone through its reboots. A busy phone stays the
// same device, an idle one is lost and found again, a phone that changes
// halves of its USB 3 socket keeps its port, and one rebooted into recovery
// is reported in the recovery OS.

#include "SimulatedStation.h"

namespace {

using tethratest::Event;
using tethratest::SimulatedStation;

const QString kPhone = QStringLiteral("SIMREBOOT1");

TEST_F(SimulatedStation, ABusyPhoneRebootedIntoFastbootStaysTheSameDevice)
{
    ASSERT_TRUE(sim.add(kPhone));
    ASSERT_TRUE(sim.setRebootLinger(kPhone, 300));
    ASSERT_TRUE(sim.holdRebootReturn(kPhone));
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    const Device* phone = events.front().device;
    events.clear();

    busy->store(true);
    ASSERT_EQ(reboot(kPhone, QStringLiteral("bootloader")), QString());
    // Off the bus until a round has seen it gone, however long rounds take.
    ASSERT_TRUE(waitForAway("updated"));
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 300));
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
    ASSERT_TRUE(sim.holdRebootReturn(kPhone));
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    const Device* phone = events.front().device;
    events.clear();

    ASSERT_EQ(reboot(kPhone, QStringLiteral("bootloader")), QString());
    // Off the bus until a round has reported it lost, however long rounds
    // take.
    ASSERT_TRUE(waitForAway("lost"));
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 300));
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

    ASSERT_EQ(reboot(kPhone, QStringLiteral("bootloader")), QString());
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
    ASSERT_TRUE(sim.holdRebootReturn(kPhone));
    start();
    ASSERT_TRUE(waitFor("detected", Mos));
    events.clear();

    ASSERT_EQ(reboot(kPhone, QStringLiteral("recovery")), QString());
    // Off the bus until a round has reported it lost, however long rounds
    // take.
    ASSERT_TRUE(waitForAway("lost"));
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 200));
    ASSERT_TRUE(waitFor("detected", Ros));
    settle();
    EXPECT_EQ(eventTexts(), (QStringList { QStringLiteral("lost 4"), QStringLiteral("detected 5") }));
    const DevicePtr phone = manager->getDeviceBySerial(kPhone);
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->getState(), Ros);
}

} // namespace
