// Recognises Android devices that adb can talk to and tells which of their
// operating systems runs: main, charger, recovery or test OS.
#pragma once

#include "AndroidVendorTable.h"
#include "DeviceFilter.h"
#include "DeviceManagerTool.h"
#include "tethra_export.h"

#include <QMutex>
#include <QString>

#include <map>
#include <memory>

class AdbBootModeCache;
class AdbDeviceFilterData;
class ToolListingMemory;

class TETHRA_EXPORT AdbDeviceFilter : public DeviceFilter
{
public:
    // How long the constructor lets "adb start-server" run.
    static const int kStartServerTimeoutMs = 10000;

    // Owns adb (may be null: the filter then claims nothing). With a tool,
    // starts adb's server, waiting at most kStartServerTimeoutMs.
    explicit AdbDeviceFilter(DeviceManagerTool* adb, SerialConverter converter = nullptr);
    ~AdbDeviceFilter() override;

    // One more vendor id treated as Android (generic_android).
    void setUserVID(unsigned short vid);
    void unsetUserVID();
    // The user vendor id; AndroidVendorTable::kNoUserVendorId when none is set.
    unsigned short getUserVID() const;

    // Lists the devices adb sees for this round. A listing that fails or
    // times out is no listing: the round keeps the devices of the last one
    // that completed and logs a WARNING.
    DeviceFilterData* preScanEvent() const override;
    // Claims every Android entry whose serial adb listed, in the state its
    // boot mode gives. A boot mode is read once while adb keeps listing the
    // device in the same state on the same USB attachment; the boot modes
    // of devices new to the round are read concurrently.
    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* data) const override;
    void postScanEvent(DeviceFilterData* data) const override;

private:
    // Warns once about each serial adb lists as unauthorized or offline, when
    // it comes into that state; again only after it left it.
    void reportUnusable(const AdbDeviceFilterData& round) const;

    DeviceManagerTool* m_adb;
    unsigned short m_userVendorId = AndroidVendorTable::kNoUserVendorId;
    // Kept from one round to the next.
    std::unique_ptr<ToolListingMemory> m_listingMemory;
    std::unique_ptr<AdbBootModeCache> m_bootModes;
    // The unusable serials of the last listing, with their state.
    mutable QMutex m_reportedMutex;
    mutable std::map<QString, QString> m_reported;
};
