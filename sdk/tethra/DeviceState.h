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

// What a serial shown in a mode belongs to: in the download modes the SoC
// shows a serial of its own, in the other modes the platform does. One
// device may so show two serials; two serials of one kind are two devices.
enum class SerialKind
{
    None,
    Soc,
    Platform
};

inline SerialKind serialKindOf(DeviceState state)
{
    if (state == DnxFw || state == DnxOs) {
        return SerialKind::Soc;
    }
    if (state >= Pos && state <= Tos) {
        return SerialKind::Platform;
    }
    return SerialKind::None;
}

Q_DECLARE_METATYPE(DeviceState)
