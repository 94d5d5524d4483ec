/*
 * Registers the two enum types with Qt's meta-type system when the program loads, and maps device
 * states, platforms and command types to and from their names. State names come from one table:
 * the first seven entries form the older set, and the last two are second names for two of those
 * states. Name-to-state lookups therefore accept both names, while state-to-name lookups must pick
 * one. Platform maps are built once and returned by reference; state maps are rebuilt on each
 * call.
 */
#include "FlashTypes.h"

#include <QDebug>

#include <utility>

namespace {

// Registering under these names lets the enums travel through QVariant and queued signal
// connections.
const int registerFlashTypesFlashStatus
    = qRegisterMetaType<FlashTypes::FlashStatus>("FlashTypes::FlashStatus");
const int registerFlashTypesCommandType
    = qRegisterMetaType<FlashTypes::CommandType>("FlashTypes::CommandType");

// The seven 2.0 names come first; the last two are the 2.1 names of the same states.
struct StateName
{
    const char* name;
    DeviceState state;
};
constexpr StateName kStateData[] = {
    { "dnx", DnxFw }, { "dnx_pos", DnxOs }, { "cos", Cos },      { "mos", Mos },      { "pos", Pos },
    { "ros", Ros },   { "tos", Tos },       { "dnx_fw", DnxFw }, { "dnx_os", DnxOs },
};
// The number of leading table entries that belong to V2p0, so those entries must stay first in the
// table.
constexpr size_t kV2p0StateCount = 7;

struct PlatformName
{
    const char* name;
    DevicePlatform platform;
};
constexpr PlatformName kPlatformData[] = {
    { "corvane_soc", CorvaneSoc },
    { "corvane_android", CorvaneAndroid },
    { "samsung_android", SamsungAndroid },
    { "corvane_windows", CorvaneWindows },
    { "generic_windows", GenericWindows },
    { "generic_android", GenericAndroid },
    { "generic", Generic },
};

} // namespace

namespace FlashTypes {

QString getCommandTypeName(CommandType type)
{
    static const char* const kData[] = {
        "Ifwi",
        "Fastboot",
        "ADB",
        "Shell",
        "Modem",
        "Device enumeration",
        "Initial device state",
        "Popup",
        "Notifier",
        "Sleep",
        "Token",
        "PELLUM",
        "DFU",
        "JLink",
        "Controller",
        "Wrong device type",
        "Internal",
    };
    const int value = int(type);
    // Values past the table, e.g. int(type) == 17 with 17 names, give "Unknown"; the names must
    // keep the order of the enum's values.
    if (value < 0 || value >= int(sizeof(kData) / sizeof(kData[0]))) {
        return QStringLiteral("Unknown");
    }
    return QString::fromLatin1(kData[value]);
}

std::map<QString, DeviceState> getStateMap(StateMapVersion version)
{
    // V2p0 takes only the first seven names; every other version also accepts "dnx_fw" and
    // "dnx_os".
    const size_t count = version == V2p0 ? kV2p0StateCount : sizeof(kStateData) / sizeof(kStateData[0]);
    std::map<QString, DeviceState> map;
    for (size_t i = 0; i < count; ++i) {
        map.emplace(QString::fromLatin1(kStateData[i].name), kStateData[i].state);
    }
    return map;
}

std::map<DeviceState, QString> getStateNameMap(StateMapVersion version)
{
    std::map<DeviceState, QString> map;
    if (version == V2p0) {
        for (size_t i = 0; i < kV2p0StateCount; ++i) {
            map.emplace(kStateData[i].state, QString::fromLatin1(kStateData[i].name));
        }
        return map;
    }
    // Later versions: the 2.1 names take the place of "dnx" and "dnx_pos".
    const size_t count = sizeof(kStateData) / sizeof(kStateData[0]);
    // emplace keeps the first key inserted, so walking backwards makes the later table entry win:
    // DnxFw maps to "dnx_fw", not "dnx".
    for (size_t i = count; i-- > 0;) {
        map.emplace(kStateData[i].state, QString::fromLatin1(kStateData[i].name));
    }
    return map;
}

QString getStateName(DeviceState state)
{
    // Uses the V3p0 names, e.g. DnxOs gives "dnx_os".
    const std::map<DeviceState, QString> names = getStateNameMap(V3p0);
    const auto it = names.find(state);
    if (it == names.end()) {
        qDebug() << "Invalid state" << int(state);
        return QStringLiteral("Invalid state");
    }
    return it->second;
}

const std::map<QString, DevicePlatform>& getPlatformMap()
{
    // Built on the first call; every later call returns the same map.
    static const std::map<QString, DevicePlatform> s_kPlatformMap = [] {
        std::map<QString, DevicePlatform> map;
        for (const PlatformName& entry : kPlatformData) {
            map.emplace(QString::fromLatin1(entry.name), entry.platform);
        }
        return map;
    }();
    return s_kPlatformMap;
}

const std::map<DevicePlatform, QString>& getPlatformNameMap()
{
    static const std::map<DevicePlatform, QString> s_kPlatformMap = [] {
        std::map<DevicePlatform, QString> map;
        for (const PlatformName& entry : kPlatformData) {
            map.emplace(entry.platform, QString::fromLatin1(entry.name));
        }
        return map;
    }();
    return s_kPlatformMap;
}

} // namespace FlashTypes
