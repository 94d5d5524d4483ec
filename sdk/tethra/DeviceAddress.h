// How adb and fastboot are told which device a run is for. Every place that
// runs either tool for one device (the engine's tool runners, the flash
// commands, the discovery filters and the Android property manager) takes
// its arguments here, so that a new transport or a change of form is made
// once.
#pragma once

#include "PortNumber.h"
#include "tethra_export.h"

#include <QString>
#include <QStringList>

class TETHRA_EXPORT DeviceAddress
{
public:
    DeviceAddress() = delete;

    // Whether the tools can be pointed at a device on a port of this kind:
    // USB and the network can, the virtual port and an invalid one cannot.
    static bool isToolReachable(PortNumber::ConnectionType connection);

    // adb names a network device by its address and adb's port 5555; the
    // port is appended only when the text does not already end with it.
    static QString adbNetworkSerial(const QString& address);
    // fastboot names a network device "tcp:" followed by its address (and a
    // port when not fastboot's own); the prefix is added only when the text
    // does not already begin with it.
    static QString fastbootNetworkSerial(const QString& address);

    // adb on one device: "-s" and the serial, adb's network serial on an
    // IPv4 port.
    static QStringList adb(const QString& serial, PortNumber::ConnectionType connection);
    // fastboot on one device: "-s" and the serial, fastboot's network serial
    // on an IPv4 port.
    static QStringList fastboot(const QString& serial, PortNumber::ConnectionType connection);
    // fastboot's vendor-id switch: "-i" and the id while it is forced,
    // nothing otherwise. It goes before every other argument.
    static QStringList fastbootVendor(bool forced, const QString& vendorId);
};
