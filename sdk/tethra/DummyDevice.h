// The plain record a scan round produces for each attachment point it sees.
// Filters complete it; the device factory and Device::setData consume it.
#pragma once

#include "DevicePlatform.h"
#include "DeviceState.h"
#include "PortNumber.h"

#include <QString>

#include <map>

struct DummyDevice
{
    DevicePlatform platform = NoPlatform;
    PortNumber port; // the virtual port until the scanner sets it
    DeviceState state = NoState;
    QString serial;
    QString vendorName;
    QString productName;
    quint16 vendorId = 0;
    quint16 productId = 0;
    // Set when the entry describes a device that is present and was claimed
    // by a filter.
    bool connected = false;
    // Extra data of the scanner for the property managers ("usb." keys).
    std::map<QString, QString> properties;
};
