// The USB scanner with the programs' six filters, in their order, over the
// simulated devices that the download commands address: a SoC in download
// mode, a DFU device and a J-Link probe are each claimed by their own filter,
// with the serial, the ids and the USB port the commands read. A SoC that the
// download library's simulated download reboots comes back in its
// provisioning OS.

#include <DeviceManager.h>
#include <PortNumber.h>

#include "../sim/SimDevices.h"
#include "LogRecorder.h"
#include "ProgramPathTool.h"
#include "SimulatedUsbFilters.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Seen
{
    DeviceState state = NoState;
    DevicePlatform platform = NoPlatform;
    quint16 vendorId = 0;
    quint16 productId = 0;
    bool usb = false;
    bool lost = false;
};

} // namespace

TEST(DownloadDevicesOverSimulationTest, SocDfuAndJLinkDevicesAreClaimedByTheirFilters)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    const QString soc = QStringLiteral("SOC0A82");
    const QString dfu = QStringLiteral("DFU0A99");
    const QString probe = QStringLiteral("000260101");
    ASSERT_TRUE(sim.add(soc, QStringLiteral("soc")));
    ASSERT_TRUE(sim.add(dfu, QStringLiteral("dfu")));
    ASSERT_TRUE(sim.add(probe, QStringLiteral("jlink")));
    ASSERT_TRUE(sim.setRebootDelay(soc, 200));
    sim.exportEnvironment();

    // The filters outlive the manager, which stops and deletes the scanner.
    vqtest::SimulatedUsbFilters filters;
    {
        DeviceManager manager;
        filters.attachTo(manager);
        tethratest::LogRecorder log(manager);
        const auto logText = [&log] {
            std::string text;
            for (const tethratest::LogLine& line : log.lines()) {
                text += line.message.toStdString() + "\n";
            }
            return text;
        };

        // The last thing each serial was seen as.
        std::map<QString, Seen> seen;
        const auto record = [&seen](bool lost) {
            return [&seen, lost](const DevicePtr& device) {
                Seen& entry = seen[device->getSerial().toUpper()];
                entry.state = device->getState();
                entry.platform = device->getPlatform();
                entry.vendorId = device->getVendorId();
                entry.productId = device->getProductId();
                entry.usb = device->getPort().getConnectionType() == PortNumber::UsbConnection;
                entry.lost = lost;
            };
        };
        QObject::connect(&manager, &DeviceManager::deviceDetected, record(false));
        QObject::connect(&manager, &DeviceManager::deviceUpdated, record(false));
        QObject::connect(&manager, &DeviceManager::deviceLost, record(true));
        const auto has = [&seen](const QString& serial, DeviceState state, bool lost = false) {
            const auto found = seen.find(serial);
            return found != seen.end() && found->second.state == state && found->second.lost == lost;
        };

        manager.startAllScanners();
        ASSERT_TRUE(vqtest::waitUntil([&] { return has(soc, DnxFw) && has(dfu, Pos) && has(probe, Pos); }))
            << logText();

        struct Expected
        {
            QString serial;
            DevicePlatform platform;
            quint16 vendorId;
            quint16 productId;
        };
        const std::vector<Expected> expected = {
            { soc, CorvaneSoc, 0x8087, 0x0A82 },
            { dfu, Generic, 0x8087, 0x0A99 },
            { probe, Generic, 0x1366, 0x0101 },
        };
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.serial.toStdString());
            const Seen& entry = seen[e.serial];
            EXPECT_EQ(entry.platform, e.platform);
            EXPECT_EQ(entry.vendorId, e.vendorId);
            EXPECT_EQ(entry.productId, e.productId);
            EXPECT_TRUE(entry.usb);
        }

        // The download library's download of firmware and OS: the SoC leaves
        // and comes back in its provisioning OS, claimed by the fastboot filter.
        QString output;
        ASSERT_EQ(sim.run(vqtest::SimDevices::binDir() + QStringLiteral("/vqsim"),
                          { "soc-download", soc, "downloadMultiTarget", "dnx", "ifwi", "osdnx", "os", "gp",
                            soc, "" },
                          &output),
                  0)
            << output.toStdString();
        ASSERT_TRUE(vqtest::waitUntil([&] { return has(soc, Pos); })) << logText();
        EXPECT_EQ(seen[soc].platform, CorvaneAndroid);
        EXPECT_EQ(seen[soc].productId, 0x0A5E);

        manager.stopAllScanners();
    }
}
