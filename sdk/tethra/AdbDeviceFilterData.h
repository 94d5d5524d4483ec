// One scan round of the adb filter: the serials adb listed at the start of
// the round, and the boot-mode query of a listed device.
#pragma once

#include "DeviceFilter.h"
#include "DeviceFilterData.h"
#include "DeviceManagerTool.h"
#include "DeviceState.h"
#include "PortNumber.h"
#include "tethra_export.h"

#include <LogHandler.h>

#include <QString>

#include <map>
#include <set>

class TETHRA_EXPORT AdbDeviceFilterData : public DeviceFilterData
{
public:
    // Runs "adb devices" (1500 ms) and keeps the lower-cased serials listed as
    // "device" or "recovery". Without a tool nothing is listed.
    AdbDeviceFilterData(const LogHandler* handler, DeviceManagerTool* adb,
                        DeviceFilter::SerialConverter converter);
    ~AdbDeviceFilterData() override;

    // The state the device's boot mode gives (mos, cos, ros or tos), or
    // DnxFw, which here means: not an adb device in this round. A network
    // device is first connected to at its address and port 5555.
    DeviceState getDeviceAdbMode(const PortNumber& port, const QString& serial) const;

    const std::set<QString>& getListedSerials() const;
    // Whether adb printed a listing this round (false when it failed).
    bool hasListing() const;
    // The serials adb listed, as printed, in a state adb cannot use yet
    // ("unauthorized" or "offline"), with that state.
    const std::map<QString, QString>& getUnusableSerials() const;

    // Parses the output of "adb devices" into the lower-cased serials of the
    // devices in state "device" or "recovery"; other lines are logged at
    // TRACE. The serials in state "unauthorized" or "offline" go to unusable
    // (when given), as printed, with their state.
    static std::set<QString> parseListing(const QString& output, DeviceFilter::SerialConverter converter,
                                          const LogHandler* handler,
                                          std::map<QString, QString>* unusable = nullptr);

private:
    DeviceState queryBootMode(const PortNumber& port, const QString& serial) const;
    bool propertyIsOne(const QString& serial, const QString& property) const;

    std::set<QString> m_listedSerials;
    std::map<QString, QString> m_unusableSerials;
    bool m_hasListing = false;
    DeviceManagerTool* m_adb;
    const LogHandler* m_logHandler;
    DeviceFilter::SerialConverter m_converter;
};
