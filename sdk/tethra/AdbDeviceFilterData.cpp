#include "AdbDeviceFilterData.h"

#include "AdbNetworkSerial.h"

#include <QRegExp>
#include <QStringList>

namespace {

const int kListingTimeoutMs = 1500;
const int kQueryTimeoutMs = 2000;
const int kConnectTimeoutMs = 2000;

} // namespace

AdbDeviceFilterData::AdbDeviceFilterData(const LogHandler* handler, DeviceManagerTool* adb,
                                         DeviceFilter::SerialConverter converter)
    : m_adb(adb)
    , m_logHandler(handler)
    , m_converter(converter ? converter : &DeviceFilter::NoChangesConverter)
{
    if (m_adb == nullptr) {
        return;
    }
    QString output;
    (*m_adb)(output, QStringList { QStringLiteral("devices") }, kListingTimeoutMs);
    m_hasListing = !output.isEmpty();
    m_listedSerials = parseListing(output, m_converter, m_logHandler, &m_unusableSerials);
}

AdbDeviceFilterData::~AdbDeviceFilterData() = default;

const std::set<QString>& AdbDeviceFilterData::getListedSerials() const
{
    return m_listedSerials;
}

bool AdbDeviceFilterData::hasListing() const
{
    return m_hasListing;
}

const std::map<QString, QString>& AdbDeviceFilterData::getUnusableSerials() const
{
    return m_unusableSerials;
}

std::set<QString> AdbDeviceFilterData::parseListing(const QString& output,
                                                    DeviceFilter::SerialConverter converter,
                                                    const LogHandler* handler,
                                                    std::map<QString, QString>* unusable)
{
    std::set<QString> serials;
    if (output.isEmpty()) {
        return serials;
    }
    if (converter == nullptr) {
        converter = &DeviceFilter::NoChangesConverter;
    }
    QStringList lines = output.split(QLatin1Char('\n'));
    lines.removeFirst(); // adb's header line
    QRegExp linePattern(QStringLiteral("^\\s*(.+)\\s+(\\S+)\\s*$"), Qt::CaseSensitive, QRegExp::RegExp);
    const QRegExp unknownSerial(QStringLiteral("^\\?+$"), Qt::CaseSensitive, QRegExp::RegExp);
    for (const QString& rawLine : lines) {
        const QString line = converter(rawLine);
        if (line.isEmpty()) {
            continue;
        }
        if (linePattern.indexIn(line) < 0) {
            if (handler != nullptr) {
                handler->logMessage(Logger::TRACE,
                                    QStringLiteral("Ignoring ADB line \"") + line + QLatin1Char('"'));
            }
            continue;
        }
        const QString state = linePattern.cap(2);
        if (state == QLatin1String("device") || state == QLatin1String("recovery")) {
            const QString serial = linePattern.cap(1);
            if (!unknownSerial.exactMatch(serial)) {
                serials.insert(serial.toLower());
            }
        } else {
            if (handler != nullptr) {
                handler->logMessage(Logger::TRACE,
                                    QStringLiteral("Ignoring ADB line(2) \"") + line + QLatin1Char('"'));
            }
            if (unusable != nullptr
                && (state == QLatin1String("unauthorized") || state == QLatin1String("offline"))) {
                (*unusable)[linePattern.cap(1)] = state;
            }
        }
    }
    return serials;
}

DeviceState AdbDeviceFilterData::getDeviceAdbMode(const PortNumber& port, const QString& serial) const
{
    if (m_adb == nullptr) {
        return DnxFw;
    }
    switch (port.getConnectionType()) {
    case PortNumber::UsbConnection:
        if (m_listedSerials.count(serial.toLower()) == 0) {
            return DnxFw;
        }
        return queryBootMode(port, serial);
    case PortNumber::Ipv4Connection: {
        // A network device is addressed by its address and adb's port; it
        // counts as listed when adb lists that address once connected.
        const QString address = adbNetworkSerial(serial);
        (*m_adb)(QStringList { QStringLiteral("connect"), address }, kConnectTimeoutMs);
        QString output;
        (*m_adb)(output, QStringList { QStringLiteral("devices") }, kListingTimeoutMs);
        const std::set<QString> listed = parseListing(output, m_converter, m_logHandler);
        if (listed.count(m_converter(address).toLower()) == 0) {
            return DnxFw;
        }
        return queryBootMode(port, address);
    }
    default:
        return DnxFw;
    }
}

DeviceState AdbDeviceFilterData::queryBootMode(const PortNumber& port, const QString& serial) const
{
    QString output;
    const int result = (*m_adb)(output,
                                QStringList { QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                              QStringLiteral("getprop"), QStringLiteral("ro.bootmode") },
                                kQueryTimeoutMs);
    if (result != 0) {
        if (m_logHandler != nullptr) {
            m_logHandler->logMessage(
                Logger::ERROR,
                QStringLiteral("Cannot fetch ro.bootmode android property on device connected on ")
                    + port.toString());
        }
        return DnxFw;
    }
    const QString bootMode = output.trimmed().toLower();
    if (bootMode.contains(QLatin1String("charger"))) {
        return Cos;
    }
    if (bootMode.contains(QLatin1String("fota"))) {
        return Ros;
    }
    if (bootMode.contains(QLatin1String("main")) || bootMode.contains(QLatin1String("normal"))) {
        return Mos;
    }
    if (bootMode.contains(QLatin1String("fastboot"))) {
        return propertyIsOne(serial, QStringLiteral("ro.manufacturing")) ? Tos : DnxFw;
    }
    if (bootMode.contains(QLatin1String("unknown"))) {
        return propertyIsOne(serial, QStringLiteral("sys.boot_completed")) ? Mos : DnxFw;
    }
    return DnxFw;
}

bool AdbDeviceFilterData::propertyIsOne(const QString& serial, const QString& property) const
{
    QString output;
    const int result = (*m_adb)(output,
                                QStringList { QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                              QStringLiteral("getprop"), property },
                                kQueryTimeoutMs);
    return result == 0 && output.trimmed() == QLatin1String("1");
}
