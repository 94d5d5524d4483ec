/*
 * Builds the arguments that point adb or fastboot at one device. A network address is rewritten
 * into each tool's own serial form. A USB serial is passed through unchanged.
 */
#include "DeviceAddress.h"

namespace {

const QString kSerialOption = QStringLiteral("-s");
const QString kVendorOption = QStringLiteral("-i");
const QLatin1String kAdbNetworkPort(":5555");
const QLatin1String kFastbootNetworkPrefix("tcp:");

} // namespace

bool DeviceAddress::isToolReachable(PortNumber::ConnectionType connection)
{
    return connection == PortNumber::UsbConnection || connection == PortNumber::Ipv4Connection;
}

QString DeviceAddress::adbNetworkSerial(const QString& address)
{
    return address.endsWith(kAdbNetworkPort) ? address : address + kAdbNetworkPort;
}

QString DeviceAddress::fastbootNetworkSerial(const QString& address)
{
    return address.startsWith(kFastbootNetworkPrefix) ? address : kFastbootNetworkPrefix + address;
}

QStringList DeviceAddress::adb(const QString& serial, PortNumber::ConnectionType connection)
{
    return { kSerialOption, connection == PortNumber::Ipv4Connection ? adbNetworkSerial(serial) : serial };
}

QStringList DeviceAddress::fastboot(const QString& serial, PortNumber::ConnectionType connection)
{
    return { kSerialOption,
             connection == PortNumber::Ipv4Connection ? fastbootNetworkSerial(serial) : serial };
}

QStringList DeviceAddress::fastbootVendor(bool forced, const QString& vendorId)
{
    // An empty list when the switch is not forced, so a caller can always put the result in front
    // of its other arguments.
    return forced ? QStringList { kVendorOption, vendorId } : QStringList();
}
