// The arguments that point adb and fastboot at one device: one table of
// tools, serials and ports with the arguments each gives.

#include <DeviceAddress.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Builder = std::function<QStringList()>;

// Turns the C string into a QString and asks DeviceAddress for adb's arguments.
QStringList adb(const char* serial, PortNumber::ConnectionType connection)
{
    return DeviceAddress::adb(QString::fromUtf8(serial), connection);
}

// The same for fastboot's arguments.
QStringList fastboot(const char* serial, PortNumber::ConnectionType connection)
{
    return DeviceAddress::fastboot(QString::fromUtf8(serial), connection);
}

} // namespace

TEST(DeviceAddressTest, ArgumentsOfEachToolSerialAndPort)
{
    struct Case
    {
        const char* name;
        // Built only when the case runs, so each case's trace names the failing one.
        Builder build;
        QStringList expected;
    };
    const PortNumber::ConnectionType usb = PortNumber::UsbConnection;
    const PortNumber::ConnectionType network = PortNumber::Ipv4Connection;
    // A USB serial is passed as it is, even when it looks like an address; adb adds its port 5555
    // only when none is given, and fastboot adds "tcp:" only once; "-i" with the vendor id appears
    // only when forced.
    const std::vector<Case> cases = {
        { "adb, USB serial", [&] { return adb("0123ABCD", usb); }, { "-s", "0123ABCD" } },
        { "adb, USB serial that looks like an address",
          [&] { return adb("10.0.0.7", usb); },
          { "-s", "10.0.0.7" } },
        { "adb, network address", [&] { return adb("10.0.0.7", network); }, { "-s", "10.0.0.7:5555" } },
        { "adb, network address with adb's port",
          [&] { return adb("10.0.0.7:5555", network); },
          { "-s", "10.0.0.7:5555" } },
        { "fastboot, USB serial", [&] { return fastboot("0123ABCD", usb); }, { "-s", "0123ABCD" } },
        { "fastboot, network address",
          [&] { return fastboot("10.0.0.7", network); },
          { "-s", "tcp:10.0.0.7" } },
        { "fastboot, network address with the prefix",
          [&] { return fastboot("tcp:10.0.0.7", network); },
          { "-s", "tcp:10.0.0.7" } },
        { "vendor id forced",
          [] { return DeviceAddress::fastbootVendor(true, QStringLiteral("0x8087")); },
          { "-i", "0x8087" } },
        { "vendor id not forced",
          [] { return DeviceAddress::fastbootVendor(false, QStringLiteral("0x8087")); },
          {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build(), c.expected);
    }
}

TEST(DeviceAddressTest, ToolsReachUsbAndNetworkPortsOnly)
{
    // USB and IPv4 ports can be reached by the tools; virtual and invalid ones cannot.
    EXPECT_TRUE(DeviceAddress::isToolReachable(PortNumber::UsbConnection));
    EXPECT_TRUE(DeviceAddress::isToolReachable(PortNumber::Ipv4Connection));
    EXPECT_FALSE(DeviceAddress::isToolReachable(PortNumber::VirtualConnection));
    EXPECT_FALSE(DeviceAddress::isToolReachable(PortNumber::InvalidConnection));
}
