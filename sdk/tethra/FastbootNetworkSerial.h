// The fastboot serial of a device reached over the network.
#pragma once

#include <QString>

// fastboot names a network device "tcp:" followed by its address and, when
// not fastboot's default one, its port; an address that already carries the
// prefix is taken as it is.
inline QString fastbootNetworkSerial(const QString& address)
{
    static const QLatin1String kTcpPrefix("tcp:");
    return address.startsWith(kTcpPrefix) ? address : kTcpPrefix + address;
}
