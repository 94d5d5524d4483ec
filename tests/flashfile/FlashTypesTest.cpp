/*
 * Checks the fixed name tables of FlashTypes and the Qt meta type registrations. Command types
 * outside the named range, such as 17 and -1, are named "Unknown". Device-state maps depend on the
 * format version: V2p0 has seven names, and later versions add "dnx_fw" and "dnx_os" beside "dnx"
 * and "dnx_pos". Platform maps are returned by reference to the same object on each call.
 */
#include "FlashTypes.h"

#include <gtest/gtest.h>

TEST(FlashTypesTest, CommandTypeNames)
{
    const std::vector<std::pair<int, QString>> cases = {
        { 0, "Ifwi" },      { 2, "ADB" },      { 5, "Device enumeration" },
        { 11, "PELLUM" },   { 12, "DFU" },     { 15, "Wrong device type" },
        { 16, "Internal" }, { 17, "Unknown" }, { -1, "Unknown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(FlashTypes::getCommandTypeName(FlashTypes::CommandType(c.first)), c.second);
    }
}

TEST(FlashTypesTest, StateMapsByVersion)
{
    // V2p0 knows only "dnx" and "dnx_pos" for the two download states.
    const std::map<QString, DeviceState> v20 = FlashTypes::getStateMap(FlashTypes::V2p0);
    EXPECT_EQ(v20.size(), 7u);
    EXPECT_EQ(v20.count("dnx_fw"), 0u);
    EXPECT_EQ(v20.count("dnx_os"), 0u);
    EXPECT_EQ(v20.at("dnx"), DnxFw);
    EXPECT_EQ(v20.at("dnx_pos"), DnxOs);
    for (FlashTypes::StateMapVersion version : { FlashTypes::V2p1, FlashTypes::V2p2, FlashTypes::V3p0 }) {
        SCOPED_TRACE(int(version));
        const std::map<QString, DeviceState> map = FlashTypes::getStateMap(version);
        EXPECT_EQ(map.size(), 9u);
        EXPECT_EQ(map.at("dnx"), DnxFw);
        EXPECT_EQ(map.at("dnx_fw"), DnxFw);
        EXPECT_EQ(map.at("dnx_pos"), DnxOs);
        EXPECT_EQ(map.at("dnx_os"), DnxOs);
        EXPECT_EQ(map.at("tos"), Tos);
    }
    // The reverse map names each state in its own version's words: under V2p0, DnxFw is "dnx", and
    // from V2p1 on it is "dnx_fw".
    EXPECT_EQ(FlashTypes::getStateNameMap(FlashTypes::V2p0).at(DnxFw), "dnx");
    EXPECT_EQ(FlashTypes::getStateNameMap(FlashTypes::V2p0).at(DnxOs), "dnx_pos");
    EXPECT_EQ(FlashTypes::getStateNameMap(FlashTypes::V2p1).at(DnxFw), "dnx_fw");
    EXPECT_EQ(FlashTypes::getStateNameMap(FlashTypes::V3p0).at(DnxOs), "dnx_os");
}

TEST(FlashTypesTest, StateNames)
{
    // Both 0 and 8, the values just outside the named states, give "Invalid state".
    const std::vector<std::pair<int, QString>> cases = {
        { 0, "Invalid state" }, { 1, "dnx_fw" }, { 2, "dnx_os" }, { 3, "pos" },           { 4, "mos" },
        { 5, "ros" },           { 6, "cos" },    { 7, "tos" },    { 8, "Invalid state" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(FlashTypes::getStateName(DeviceState(c.first)), c.second);
    }
}

TEST(FlashTypesTest, PlatformMaps)
{
    const std::map<QString, DevicePlatform>& map = FlashTypes::getPlatformMap();
    // Equal addresses show that one shared map is returned rather than a new one per call.
    EXPECT_EQ(&map, &FlashTypes::getPlatformMap());
    EXPECT_EQ(map.size(), 7u);
    EXPECT_EQ(map.at("corvane_windows"), CorvaneWindows);
    EXPECT_EQ(map.at("generic"), Generic);
    const std::map<DevicePlatform, QString>& names = FlashTypes::getPlatformNameMap();
    EXPECT_EQ(&names, &FlashTypes::getPlatformNameMap());
    EXPECT_EQ(names.size(), 7u);
    // NoPlatform has no name, so the name map holds seven platforms, as the forward map does.
    EXPECT_EQ(names.count(NoPlatform), 0u);
    EXPECT_EQ(names.at(SamsungAndroid), "samsung_android");
}

TEST(FlashTypesTest, MetaTypesAreRegistered)
{
    // QMetaType::type gives 0 for a name that was never registered.
    EXPECT_NE(QMetaType::type("FlashTypes::FlashStatus"), 0);
    EXPECT_NE(QMetaType::type("FlashTypes::CommandType"), 0);
    EXPECT_NE(QMetaType::type("FlashConfigurationPtr"), 0);
}
