/*
 * Builds one round's set of serials that fastboot lists. Each constructor runs a "devices" listing
 * at once, and getDeviceFastbootMode() later answers from that set. It runs an extra addressed
 * listing only for network entries the set lacks. runListing() parses the output into lower-cased
 * serials. runFirstListing() passes them through a ToolListingMemory so a failed first listing can
 * fall back, while addDeviceByIp() adds its finds directly.
 */
#include "FastbootDeviceFilterData.h"

#include "DeviceAddress.h"

#include <QRegExp>
#include <QStringList>

namespace {

// Passed to the runner for every listing, addressed or not.
const int kListingTimeoutMs = 1500;
// The state of every serial fastboot lists.
const QString kFastbootState = QStringLiteral("fastboot");

} // namespace

FastbootDeviceFilterData::FastbootDeviceFilterData(const LogHandler* handler, DeviceManagerTool* fastboot,
                                                   DeviceFilter::SerialConverter converter)
    : m_fastboot(fastboot)
    , m_converter(converter ? converter : &DeviceFilter::NoChangesConverter)
    , m_logHandler(handler)
{
    // No earlier listing to fall back on.
    ToolListingMemory noHistory(QStringLiteral("fastboot"));
    runFirstListing(noHistory);
}

FastbootDeviceFilterData::FastbootDeviceFilterData(const LogHandler* handler, DeviceManagerTool* fastboot,
                                                   DeviceFilter::SerialConverter converter,
                                                   ToolListingMemory& listingMemory)
    : m_fastboot(fastboot)
    , m_converter(converter ? converter : &DeviceFilter::NoChangesConverter)
    , m_logHandler(handler)
{
    runFirstListing(listingMemory);
}

void FastbootDeviceFilterData::runFirstListing(ToolListingMemory& listingMemory)
{
    // A null runner leaves the set empty, so every query answers DnxFw.
    if (m_fastboot == nullptr) {
        return;
    }
    ToolListingMemory::Listing listed;
    const int result = runListing(QString(), listed);
    // settle() chooses between this listing and the remembered one; only the serials are kept and
    // the states are dropped.
    for (const auto& serial : listingMemory.settle(result, std::move(listed), m_logHandler)) {
        m_listedSerials.insert(serial.first);
    }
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
    // An addressed listing only adds what it found, whatever its result.
    ToolListingMemory::Listing listed;
    runListing(address, listed);
    for (const auto& serial : listed) {
        m_listedSerials.insert(serial.first);
    }
}

int FastbootDeviceFilterData::runListing(const QString& address, ToolListingMemory::Listing& listed)
{
    QStringList arguments;
    if (!address.isEmpty()) {
        arguments << DeviceAddress::fastboot(address, PortNumber::Ipv4Connection);
    }
    arguments << QStringLiteral("devices");
    QString output;
    const int result = (*m_fastboot)(output, arguments, kListingTimeoutMs);
    // An empty output has no lines to parse; the runner's result still goes back for settle().
    if (output.isEmpty()) {
        return result;
    }

    // A device line ends in "fastboot" after whitespace: "abc123\tfastboot" captures "abc123", and
    // any other line is skipped.
    QRegExp linePattern(QStringLiteral("^\\s*(.+)\\s+fastboot\\s*$"), Qt::CaseSensitive, QRegExp::RegExp);
    // A serial made only of question marks names no device and is dropped.
    const QRegExp unknownSerial(QStringLiteral("^\\?+$"), Qt::CaseSensitive, QRegExp::RegExp);
    // Asked once: a listing may hold many lines, and the text of a line that
    // nobody writes is not built.
    const bool traceLines = m_logHandler != nullptr && m_logHandler->isLoggable(Logger::TRACE);
    for (const QString& rawLine : output.split(QLatin1Char('\n'))) {
        const QString line = m_converter(rawLine);
        if (linePattern.indexIn(line) < 0) {
            if (traceLines) {
                m_logHandler->logMessage(
                    Logger::TRACE, QStringLiteral("Ignoring fastboot line \"") + line + QLatin1Char('"'));
            }
            continue;
        }
        const QString serial = linePattern.cap(1);
        if (unknownSerial.exactMatch(serial)) {
            if (traceLines) {
                m_logHandler->logMessage(
                    Logger::TRACE, QStringLiteral("Ignoring fastboot line(2) \"") + line + QLatin1Char('"'));
            }
            continue;
        }
        // Lower-cased so lookups ignore case; a serial listed twice keeps one entry.
        listed[serial.toLower()] = kFastbootState;
    }
    return result;
}

DeviceState FastbootDeviceFilterData::getDeviceFastbootMode(const PortNumber& port, const QString& serial)
{
    const QString converted = m_converter(serial);
    // The converted serial is lower-cased to match the listed keys.
    if (m_listedSerials.count(converted.toLower()) != 0) {
        return Pos;
    }
    // Only network entries get an addressed listing; any other unlisted entry is DnxFw at once.
    if (port.getConnectionType() != PortNumber::Ipv4Connection) {
        return DnxFw;
    }
    addDeviceByIp(serial);
    return m_listedSerials.count(converted) != 0 ? Pos : DnxFw;
}
