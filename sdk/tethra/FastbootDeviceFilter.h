// Recognises Android devices in their boot loader's fastboot mode: the
// provisioning OS, or the OS download mode for the DnX product id.
#pragma once

#include "AndroidVendorTable.h"
#include "DeviceFilter.h"
#include "DeviceManagerTool.h"
#include "tethra_export.h"

#include <memory>

class ToolListingMemory;

class TETHRA_EXPORT FastbootDeviceFilter : public DeviceFilter
{
public:
    // The product id of the OS download mode unless setDnxPID() changes it.
    static const unsigned short kDefaultDnxProductId = 0x0A65;

    // Owns fastboot (may be null: the filter then claims nothing). Runs
    // nothing.
    explicit FastbootDeviceFilter(DeviceManagerTool* fastboot, SerialConverter converter = nullptr);
    ~FastbootDeviceFilter() override;

    // One more vendor id treated as Android (generic_android).
    void setUserVID(unsigned short vid);
    void unsetUserVID();
    // The user vendor id; AndroidVendorTable::kNoUserVendorId when none is set.
    unsigned short getUserVID() const;
    // The product id whose claimed entries get dnx_os instead of pos.
    void setDnxPID(unsigned short pid);

    // Lists the devices fastboot sees for this round. A listing that fails or
    // times out is no listing: the round keeps the devices of the last one
    // that completed and logs a WARNING.
    DeviceFilterData* preScanEvent() const override;
    // Claims every Android entry whose serial fastboot listed.
    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* data) const override;
    void postScanEvent(DeviceFilterData* data) const override;

private:
    DeviceManagerTool* m_fastboot;
    unsigned short m_userVendorId = AndroidVendorTable::kNoUserVendorId;
    unsigned short m_dnxProductId = kDefaultDnxProductId;
    // Kept from one round to the next.
    std::unique_ptr<ToolListingMemory> m_listingMemory;
};
