// One scan round of the fastboot filter: the serials fastboot listed during
// the round, and the mode query of a device.
#pragma once

#include "DeviceFilter.h"
#include "DeviceFilterData.h"
#include "DeviceManagerTool.h"
#include "DeviceState.h"
#include "PortNumber.h"
#include "ToolListingMemory.h"
#include "tethra_export.h"

#include <LogHandler.h>

#include <QString>

#include <set>

class TETHRA_EXPORT FastbootDeviceFilterData : public DeviceFilterData
{
public:
    // Runs the round's first listing ("fastboot devices"). A listing that
    // fails or times out lists nothing and logs a WARNING. The handler must
    // not be null.
    FastbootDeviceFilterData(const LogHandler* handler, DeviceManagerTool* fastboot,
                             DeviceFilter::SerialConverter converter);
    // The same for a filter that keeps its last completed listing from one
    // round to the next: a first listing that fails or times out gives the
    // devices of that one.
    FastbootDeviceFilterData(const LogHandler* handler, DeviceManagerTool* fastboot,
                             DeviceFilter::SerialConverter converter, ToolListingMemory& listingMemory);
    ~FastbootDeviceFilterData() override;

    // Runs one listing ("-s" "tcp:"address "devices", or "devices" for an empty
    // address, 1500 ms) and adds the lower-cased serials found; other lines
    // are logged at TRACE.
    void addDeviceByIp(const QString& address);

    // Pos for a listed device, or DnxFw, which here means: not a fastboot
    // device in this round. A network entry not listed yet is looked up with
    // a listing addressed to it.
    DeviceState getDeviceFastbootMode(const PortNumber& port, const QString& serial);

    const std::set<QString>& getListedSerials() const;

private:
    void runFirstListing(ToolListingMemory& listingMemory);
    // Runs one listing; its serials go to `listed`, the runner's result is
    // returned.
    int runListing(const QString& address, ToolListingMemory::Listing& listed);

    DeviceManagerTool* m_fastboot;
    DeviceFilter::SerialConverter m_converter;
    const LogHandler* m_logHandler;
    std::set<QString> m_listedSerials;
};
