/*
 * Claims USB entries that are in fastboot mode. preScanEvent gives each round a
 * FastbootDeviceFilterData built from the tool, the serial converter and a listing memory that
 * lasts across rounds. filterDevices asks that data for each entry's mode and moves the matching
 * entries from in to out, and postScanEvent deletes the data.
 */
#include "FastbootDeviceFilter.h"

#include "FastbootDeviceFilterData.h"
#include "ToolListingMemory.h"

FastbootDeviceFilter::FastbootDeviceFilter(DeviceManagerTool* fastboot, SerialConverter converter)
    : DeviceFilter(converter)
    , m_fastboot(fastboot)
    , m_listingMemory(new ToolListingMemory(QStringLiteral("fastboot")))
{
    getLogHandler()->setName(QStringLiteral("Fastboot filter"));
    getLogHandler()->setPrefix(QStringLiteral("Fastboot filter"));
}

FastbootDeviceFilter::~FastbootDeviceFilter()
{
    // The filter owns the fastboot tool it was given.
    delete m_fastboot;
}

void FastbootDeviceFilter::setUserVID(unsigned short vid)
{
    m_userVendorId = vid;
}

unsigned short FastbootDeviceFilter::getUserVID() const
{
    return m_userVendorId;
}

void FastbootDeviceFilter::unsetUserVID()
{
    m_userVendorId = AndroidVendorTable::kNoUserVendorId;
}

void FastbootDeviceFilter::setDnxPID(unsigned short pid)
{
    m_dnxProductId = pid;
}

DeviceFilterData* FastbootDeviceFilter::preScanEvent() const
{
    return new FastbootDeviceFilterData(getLogHandler(), m_fastboot, getSerialConverter(), *m_listingMemory);
}

void FastbootDeviceFilter::filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                         DeviceFilterData* data) const
{
    auto* round = dynamic_cast<FastbootDeviceFilterData*>(data);
    if (round == nullptr) {
        return;
    }
    const SerialConverter converter = getSerialConverter();
    for (auto entry = in.begin(); entry != in.end();) {
        DevicePlatform platform = NoPlatform;
        // Starts at a mode that is never claimed, so an entry whose platform the vendor table does
        // not find stays in in.
        DeviceState mode = DnxFw;
        if (AndroidVendorTable::platformOfEntry(*entry, m_userVendorId, platform)) {
            mode = round->getDeviceFastbootMode(entry->port, converter(entry->serial));
        }
        // Entries that are not claimed stay in the list, where the filters that run after this one
        // can still claim them.
        if (mode != Pos) {
            ++entry;
            continue;
        }
        // For example, after setDnxPID(p), an entry with product id p is claimed as DnxOs and
        // every other entry as Pos.
        entry->state = entry->productId == m_dnxProductId ? DnxOs : Pos;
        entry->platform = platform;
        entry->connected = true;
        out.push_back(*entry);
        // erase returns the next entry, so the loop goes on without an increment.
        entry = in.erase(entry);
    }
}

void FastbootDeviceFilter::postScanEvent(DeviceFilterData* data) const
{
    // Frees the round data that preScanEvent made for this round.
    delete data;
}
