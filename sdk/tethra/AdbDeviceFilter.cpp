#include "AdbDeviceFilter.h"

#include "AdbDeviceFilterData.h"

AdbDeviceFilter::AdbDeviceFilter(DeviceManagerTool* adb, SerialConverter converter)
    : DeviceFilter(converter)
    , m_adb(adb)
{
    if (m_adb != nullptr) {
        // A stuck adb must not hold the start-up forever.
        (*m_adb)(QStringList { QStringLiteral("start-server") }, kStartServerTimeoutMs);
    }
    getLogHandler()->setName(QStringLiteral("ADB filter"));
    getLogHandler()->setPrefix(QStringLiteral("ADB filter"));
}

AdbDeviceFilter::~AdbDeviceFilter()
{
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
    m_userVendorId = AndroidVendorTable::kNoUserVendorId;
}

DeviceFilterData* AdbDeviceFilter::preScanEvent() const
{
    auto* round = new AdbDeviceFilterData(getLogHandler(), m_adb, getSerialConverter());
    reportUnusable(*round);
    return round;
}

void AdbDeviceFilter::reportUnusable(const AdbDeviceFilterData& round) const
{
    // A round without a listing tells nothing about the devices.
    if (!round.hasListing()) {
        return;
    }
    QMutexLocker locker(&m_reportedMutex);
    const std::map<QString, QString>& unusable = round.getUnusableSerials();
    for (const auto& entry : unusable) {
        const auto before = m_reported.find(entry.first);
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
    m_reported = unusable;
}

void AdbDeviceFilter::filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                    DeviceFilterData* data) const
{
    const auto* round = dynamic_cast<const AdbDeviceFilterData*>(data);
    if (round == nullptr) {
        return;
    }
    const SerialConverter converter = getSerialConverter();
    for (auto entry = in.begin(); entry != in.end();) {
        DevicePlatform platform = NoPlatform;
        DeviceState mode = DnxFw;
        if (AndroidVendorTable::platformOfEntry(*entry, m_userVendorId, platform)) {
            mode = round->getDeviceAdbMode(entry->port, converter(entry->serial));
        }
        if (mode == DnxFw) {
            ++entry;
            continue;
        }
        entry->state = mode;
        entry->platform = platform;
        entry->connected = true;
        out.push_back(*entry);
        entry = in.erase(entry);
    }
}

void AdbDeviceFilter::postScanEvent(DeviceFilterData* data) const
{
    delete data;
}
