// The adb serial of a device reached over the network.
#pragma once

#include <QString>

// adb names a network device by its address and adb's port 5555; the port is
// appended only when the text does not already end with it.
inline QString adbNetworkSerial(const QString& address)
{
    static const QLatin1String kPortSuffix(":5555");
    return address.endsWith(kPortSuffix) ? address : address + kPortSuffix;
}
