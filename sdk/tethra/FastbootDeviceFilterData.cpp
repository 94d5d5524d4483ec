#include "FastbootDeviceFilterData.h"

#include "FastbootNetworkSerial.h"

#include <QRegExp>
#include <QStringList>

namespace {

const int kListingTimeoutMs = 1500;

} // namespace

FastbootDeviceFilterData::FastbootDeviceFilterData(const LogHandler* handler, DeviceManagerTool* fastboot,
                                                   DeviceFilter::SerialConverter converter)
    : m_fastboot(fastboot)
    , m_converter(converter ? converter : &DeviceFilter::NoChangesConverter)
    , m_logHandler(handler)
{
    addDeviceByIp(QString());
}

FastbootDeviceFilterData::~FastbootDeviceFilterData() = default;

const std::set<QString>& FastbootDeviceFilterData::getListedSerials() const
{
    return m_listedSerials;
}

void FastbootDeviceFilterData::addDeviceByIp(const QString& address)
{
    if (m_fastboot == nullptr) {
        return;
    }
    QStringList arguments;
    if (!address.isEmpty()) {
        // This platform's fastboot addresses a network device with "-s tcp:".
        arguments << QStringLiteral("-s") << fastbootNetworkSerial(address);
    }
    arguments << QStringLiteral("devices");
    QString output;
    (*m_fastboot)(output, arguments, kListingTimeoutMs);
    if (output.isEmpty()) {
        return;
    }

    QRegExp linePattern(QStringLiteral("^\\s*(.+)\\s+fastboot\\s*$"), Qt::CaseSensitive, QRegExp::RegExp);
    const QRegExp unknownSerial(QStringLiteral("^\\?+$"), Qt::CaseSensitive, QRegExp::RegExp);
    for (const QString& rawLine : output.split(QLatin1Char('\n'))) {
        const QString line = m_converter(rawLine);
        if (linePattern.indexIn(line) < 0) {
            if (m_logHandler != nullptr) {
                m_logHandler->logMessage(
                    Logger::TRACE, QStringLiteral("Ignoring fastboot line \"") + line + QLatin1Char('"'));
            }
            continue;
        }
        const QString serial = linePattern.cap(1);
        if (unknownSerial.exactMatch(serial)) {
            if (m_logHandler != nullptr) {
                m_logHandler->logMessage(
                    Logger::TRACE, QStringLiteral("Ignoring fastboot line(2) \"") + line + QLatin1Char('"'));
            }
            continue;
        }
        m_listedSerials.insert(serial.toLower());
    }
}

DeviceState FastbootDeviceFilterData::getDeviceFastbootMode(const PortNumber& port, const QString& serial)
{
    const QString converted = m_converter(serial);
    if (m_listedSerials.count(converted.toLower()) != 0) {
        return Pos;
    }
    if (port.getConnectionType() != PortNumber::Ipv4Connection) {
        return DnxFw;
    }
    addDeviceByIp(serial);
    return m_listedSerials.count(converted) != 0 ? Pos : DnxFw;
}
