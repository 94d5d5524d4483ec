// The mode a device is in.
#pragma once

#include <QMetaType>

// The words of each mode in flash files are "dnx_fw", "dnx_os", "pos", "mos",
// "ros", "cos" and "tos".
enum DeviceState
{
    NoState = 0,
    DnxFw = 1, // SoC firmware download mode
    DnxOs = 2, // OS download mode
    Pos = 3, // provisioning OS
    Mos = 4, // main OS
    Ros = 5, // recovery OS
    Cos = 6, // charger OS
    Tos = 7 // test OS
};

Q_DECLARE_METATYPE(DeviceState)
