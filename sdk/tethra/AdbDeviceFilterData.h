// One scan round of the adb filter: the serials adb listed at the start of
// the round, and the boot-mode query of a listed device.
#pragma once

#include "AdbBootModeCache.h"
#include "DeviceFilter.h"
#include "DeviceFilterData.h"
#include "DeviceManagerTool.h"
#include "DeviceState.h"
#include "PortNumber.h"
#include "ToolListingMemory.h"
#include "tethra_export.h"

#include <LogHandler.h>

#include <QString>

#include <map>
#include <set>
#include <vector>

class TETHRA_EXPORT AdbDeviceFilterData : public DeviceFilterData
{
public:
    // The most boot-mode reads of one round that run at once.
    static const int kMaxConcurrentReads = 8;

    // One device whose state a round asks for: its port, its serial (as the
    // filter's converter gave it) and its USB attachment (the device node
    // the scan gave, "usb.driverKeyName"; empty when unknown).
    struct Query
    {
        PortNumber port;
        QString serial;
        QString attachment;
    };

    // Runs "adb devices" (1500 ms) and keeps the lower-cased serials listed as
    // "device" or "recovery". A listing that fails or times out lists
    // nothing and logs a WARNING. Without a tool nothing is listed.
    AdbDeviceFilterData(const LogHandler* handler, DeviceManagerTool* adb,
                        DeviceFilter::SerialConverter converter);
    // The same for a filter that keeps, from one round to the next, its last
    // completed listing (a listing that fails or times out gives the devices
    // of that one) and the boot modes it read (reused by
    // getDeviceAdbModes()).
    AdbDeviceFilterData(const LogHandler* handler, DeviceManagerTool* adb,
                        DeviceFilter::SerialConverter converter, ToolListingMemory& listingMemory,
                        AdbBootModeCache& bootModes);
    ~AdbDeviceFilterData() override;

    // The state the device's boot mode gives (mos, cos, ros or tos), or
    // DnxFw, which here means: not an adb device in this round. A network
    // device is first connected to at its address and port 5555.
    DeviceState getDeviceAdbMode(const PortNumber& port, const QString& serial) const;

    // The states of the devices, in their order, each as getDeviceAdbMode()
    // gives it, and its failures logged in that order. A USB device whose
    // boot mode this filter read while adb kept listing it in the same state
    // on the same attachment is not asked again; the others are asked
    // concurrently, at most kMaxConcurrentReads at a time.
    std::vector<DeviceState> getDeviceAdbModes(const std::vector<Query>& queries) const;

    const std::set<QString>& getListedSerials() const;
    // Whether adb printed a listing this round (false when it failed).
    bool hasListing() const;
    // The serials adb listed, as printed, in a state adb cannot use yet
    // ("unauthorized" or "offline"), with that state.
    const std::map<QString, QString>& getUnusableSerials() const;

    // Parses the output of "adb devices" into the lower-cased serials of the
    // devices in state "device" or "recovery"; other lines are logged at
    // TRACE. When `states` is given, it receives each of those serials with
    // its state. The serials in state "unauthorized" or "offline" go to
    // unusable (when given), as printed, with their state.
    static std::set<QString> parseListing(const QString& output, DeviceFilter::SerialConverter converter,
                                          const LogHandler* handler,
                                          ToolListingMemory::Listing* states = nullptr,
                                          std::map<QString, QString>* unusable = nullptr);

private:
    // What one boot-mode query found, before anything is logged.
    struct BootModeRead
    {
        DeviceState mode = DnxFw;
        // ro.bootmode could not be read.
        bool fetchFailed = false;
    };

    void runListing(ToolListingMemory& listingMemory);
    BootModeRead readBootMode(const QString& serial) const;
    // The read's state, its failure logged with the port.
    DeviceState stateOfRead(const PortNumber& port, const BootModeRead& read) const;
    bool propertyIsOne(const QString& serial, const QString& property) const;

    std::set<QString> m_listedSerials;
    // The listed serials with their adb states.
    ToolListingMemory::Listing m_listing;
    std::map<QString, QString> m_unusableSerials;
    bool m_hasListing = false;
    DeviceManagerTool* m_adb;
    const LogHandler* m_logHandler;
    DeviceFilter::SerialConverter m_converter;
    AdbBootModeCache* m_bootModes = nullptr;
};
