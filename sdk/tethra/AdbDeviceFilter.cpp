/*
 * Claims a scan's Android entries for adb. Each round's data object is built from the adb tool,
 * the shared listing memory and the boot-mode cache. preScanEvent logs newly unusable devices.
 * filterDevices moves each entry whose boot mode the round resolved from the input list to the
 * output list, setting its mode, platform and connected flag. The filter deletes the adb tool in
 * its destructor, and postScanEvent deletes the round data that preScanEvent created.
 */
#include "AdbDeviceFilter.h"

#include "AdbBootModeCache.h"
#include "AdbDeviceFilterData.h"
#include "ToolListingMemory.h"

#include <vector>

namespace {

// The scan entry's attachment: the device node the enumeration gave it,
// which changes each time the device is enumerated again.
const QString kAttachmentKey = QStringLiteral("usb.driverKeyName");

QString attachmentOf(const DummyDevice& entry)
{
    const auto found = entry.properties.find(kAttachmentKey);
    return found == entry.properties.end() ? QString() : found->second;
}

} // namespace

AdbDeviceFilter::AdbDeviceFilter(DeviceManagerTool* adb, SerialConverter converter)
    : DeviceFilter(converter)
    , m_adb(adb)
    , m_listingMemory(new ToolListingMemory(QStringLiteral("adb")))
    , m_bootModes(new AdbBootModeCache())
{
    // With a null tool the server is not started.
    if (m_adb != nullptr) {
        // A stuck adb must not hold the start-up forever.
        (*m_adb)(QStringList { QStringLiteral("start-server") }, kStartServerTimeoutMs);
    }
    getLogHandler()->setName(QStringLiteral("ADB filter"));
    getLogHandler()->setPrefix(QStringLiteral("ADB filter"));
}

AdbDeviceFilter::~AdbDeviceFilter()
{
    // The filter owns the tool passed to its constructor.
    delete m_adb;
}

void AdbDeviceFilter::setUserVID(unsigned short vid)
{
    m_userVendorId = vid;
}

unsigned short AdbDeviceFilter::getUserVID() const
{
    return m_userVendorId;
}

void AdbDeviceFilter::unsetUserVID()
{
    // platformOfEntry receives this value for each entry, so entries are then matched without a
    // user vendor id.
    m_userVendorId = AndroidVendorTable::kNoUserVendorId;
}

DeviceFilterData* AdbDeviceFilter::preScanEvent() const
{
    auto* round = new AdbDeviceFilterData(getLogHandler(), m_adb, getSerialConverter(), *m_listingMemory,
                                          *m_bootModes);
    // Warnings are logged when the round is created, before any entry is filtered.
    reportUnusable(*round);
    return round;
}

void AdbDeviceFilter::reportUnusable(const AdbDeviceFilterData& round) const
{
    // A round without a listing tells nothing about the devices.
    if (!round.hasListing()) {
        return;
    }
    // The comparison with the last report and its replacement happen together under the mutex.
    QMutexLocker locker(&m_reportedMutex);
    const std::map<QString, QString>& unusable = round.getUnusableSerials();
    for (const auto& entry : unusable) {
        const auto before = m_reported.find(entry.first);
        // A serial is warned about only when it is new or its status changed. For example, one
        // warning is logged for abc unauthorized, nothing on the same status next round, and a new
        // warning if it becomes offline.
        if (before != m_reported.end() && before->second == entry.second) {
            continue;
        }
        const QString device = QStringLiteral("Device ") + entry.first;
        getLogHandler()->logMessage(
            Logger::WARNING,
            entry.second == QLatin1String("unauthorized")
                ? device + QStringLiteral(" is unauthorized: accept the USB debugging prompt on the phone")
                : device + QStringLiteral(" is offline"));
    }
    // The whole set is replaced, so a device that drops out of one listed round is warned about
    // again when it returns.
    m_reported = unusable;
}

void AdbDeviceFilter::filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                    DeviceFilterData* data) const
{
    // Data of another type gives null, and then nothing is claimed.
    const auto* round = dynamic_cast<const AdbDeviceFilterData*>(data);
    if (round == nullptr) {
        return;
    }
    // The Android entries, asked for all at once, then claimed in order.
    const SerialConverter converter = getSerialConverter();
    // The three vectors are filled in the same order, so each index ties an entry to its platform,
    // query and mode.
    std::vector<std::list<DummyDevice>::iterator> entries;
    std::vector<DevicePlatform> platforms;
    std::vector<AdbDeviceFilterData::Query> queries;
    for (auto entry = in.begin(); entry != in.end(); ++entry) {
        DevicePlatform platform = NoPlatform;
        if (AndroidVendorTable::platformOfEntry(*entry, m_userVendorId, platform)) {
            entries.push_back(entry);
            platforms.push_back(platform);
            // The query carries the converted serial, which is the form the cache and listing look
            // up.
            queries.push_back({ entry->port, converter(entry->serial), attachmentOf(*entry) });
        }
    }
    // All queries go in one call rather than one call per entry.
    const std::vector<DeviceState> modes = round->getDeviceAdbModes(queries);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entries given DnxFw stay in the input list for other filters.
        if (modes[i] == DnxFw) {
            continue;
        }
        DummyDevice& entry = *entries[i];
        entry.state = modes[i];
        entry.platform = platforms[i];
        entry.connected = true;
        out.push_back(entry);
        // Erasing from a std::list invalidates only the erased element's iterator, so the
        // iterators stored for later entries stay valid.
        in.erase(entries[i]);
    }
}

void AdbDeviceFilter::postScanEvent(DeviceFilterData* data) const
{
    // This deletes the object allocated in preScanEvent.
    delete data;
}
