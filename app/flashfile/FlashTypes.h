// The vocabulary of the flash-file model: command kinds, flash results, the
// state-name tables of each file version and the platform names.
#pragma once

#include "DevicePlatform.h"
#include "DeviceState.h"

#include <QMetaType>
#include <QString>

#include <map>

namespace FlashTypes {

// The kind of a command; a finished flash reports the kind of its last command.
enum CommandType
{
    Ifwi = 0,
    Fastboot = 1,
    Adb = 2,
    Shell = 3,
    Modem = 4,
    DeviceEnumeration = 5,
    InitialDeviceState = 6,
    Popup = 7,
    Notifier = 8,
    Sleep = 9,
    Token = 10,
    Pellum = 11,
    Dfu = 12,
    JLink = 13,
    Controller = 14,
    WrongDeviceType = 15,
    Internal = 16
};

// The result of one flash and of one configuration run.
enum FlashStatus
{
    Success = 0,
    Failed = 1,
    Cancelled = 2
};

// Selects the state-name table of a flash-file version.
enum StateMapVersion
{
    V2p0 = 0,
    V2p1 = 1,
    V2p2 = 2,
    V3p0 = 3
};

// The display name of a command kind; "Unknown" for any other value.
QString getCommandTypeName(CommandType type);

// Flash-file state name to state: seven names for 2.0, nine for the later
// versions ("dnx_fw" and "dnx_os" added beside "dnx" and "dnx_pos").
std::map<QString, DeviceState> getStateMap(StateMapVersion version);

// State to flash-file state name, in the vocabulary of that version.
std::map<DeviceState, QString> getStateNameMap(StateMapVersion version);

// The current flash-file name of a state; "Invalid state" for a state
// without name.
QString getStateName(DeviceState state);

// Platform name to platform, and the reverse; built once, shared by all callers.
const std::map<QString, DevicePlatform>& getPlatformMap();
const std::map<DevicePlatform, QString>& getPlatformNameMap();

} // namespace FlashTypes

Q_DECLARE_METATYPE(FlashTypes::FlashStatus)
Q_DECLARE_METATYPE(FlashTypes::CommandType)
