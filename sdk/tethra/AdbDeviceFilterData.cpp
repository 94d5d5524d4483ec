/*
 * Builds one scan round's view of adb. runListing runs "adb devices" once, parseListing turns the
 * output into lower-cased serials with their states plus the unauthorized or offline serials, and
 * ToolListingMemory settles a failed listing. getDeviceAdbMode and getDeviceAdbModes then answer
 * per device by reading ro.bootmode through "adb shell getprop" and mapping its text to Cos, Ros,
 * Mos or Tos, with DnxFw for anything unlisted or unrecognised. getDeviceAdbModes reads the
 * uncached USB devices on worker threads, then logs and stores results in query order.
 */
#include "AdbDeviceFilterData.h"

#include "DeviceAddress.h"

#include <QRegExp>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

// Per-command timeouts: the listing, each getprop query and the network connect.
const int kListingTimeoutMs = 1500;
const int kQueryTimeoutMs = 2000;
const int kConnectTimeoutMs = 2000;

// Runs the jobs, at most `limit` at a time, on threads of their own that
// take the next job as they finish one; returns when all have ended. A single
// job runs on the calling thread.
void runConcurrently(const std::vector<std::function<void()>>& jobs, int limit)
{
    // With zero or one job no thread is started, and an empty list returns at once.
    if (jobs.size() <= 1) {
        for (const auto& job : jobs) {
            job();
        }
        return;
    }
    // Shared job counter: each worker claims the next index by post-increment, so every job runs
    // exactly once however the workers interleave.
    std::atomic<size_t> next { 0 };
    const auto work = [&jobs, &next]() {
        for (size_t job = next++; job < jobs.size(); job = next++) {
            jobs[job]();
        }
    };
    std::vector<std::thread> workers;
    // The limit is clamped to at least 1 and to at most the job count: 3 jobs with limit 8 start 3
    // threads, and a limit of 0 still starts 1.
    const size_t count = std::min(static_cast<size_t>(std::max(1, limit)), jobs.size());
    for (size_t i = 0; i < count; ++i) {
        workers.emplace_back(work);
    }
    // Joining every worker keeps jobs and next, captured by reference, alive for as long as any
    // thread uses them.
    for (std::thread& worker : workers) {
        worker.join();
    }
}

} // namespace

// m_bootModes stays null here, so getDeviceAdbModes never reuses a boot mode and reads every
// listed USB device.
AdbDeviceFilterData::AdbDeviceFilterData(const LogHandler* handler, DeviceManagerTool* adb,
                                         DeviceFilter::SerialConverter converter)
    : m_adb(adb)
    , m_logHandler(handler)
    , m_converter(converter ? converter : &DeviceFilter::NoChangesConverter)
{
    // No earlier listing to fall back on.
    ToolListingMemory noHistory(QStringLiteral("adb"));
    runListing(noHistory);
}

AdbDeviceFilterData::AdbDeviceFilterData(const LogHandler* handler, DeviceManagerTool* adb,
                                         DeviceFilter::SerialConverter converter,
                                         ToolListingMemory& listingMemory, AdbBootModeCache& bootModes)
    : m_adb(adb)
    , m_logHandler(handler)
    , m_converter(converter ? converter : &DeviceFilter::NoChangesConverter)
    , m_bootModes(&bootModes)
{
    runListing(listingMemory);
    // Done only after the listing has settled, so the cache gets the same serials and states that
    // getDeviceAdbModes looks up.
    m_bootModes->keepListed(m_listing);
}

void AdbDeviceFilterData::runListing(ToolListingMemory& listingMemory)
{
    // Without a tool every set stays empty and m_hasListing stays false.
    if (m_adb == nullptr) {
        return;
    }
    QString output;
    const int result = (*m_adb)(output, QStringList { QStringLiteral("devices") }, kListingTimeoutMs);
    // Only a completed listing tells which devices are unusable.
    m_hasListing = result == 0;
    ToolListingMemory::Listing listed;
    parseListing(output, m_converter, m_logHandler, &listed, &m_unusableSerials);
    // settle gets the raw result along with the parsed devices, so after a failure m_listing can
    // hold the devices of the last completed listing while m_hasListing is false.
    m_listing = listingMemory.settle(result, std::move(listed), m_logHandler);
    // m_listedSerials mirrors the keys of the settled listing, not those of this output alone.
    for (const auto& serial : m_listing) {
        m_listedSerials.insert(serial.first);
    }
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
                                                    ToolListingMemory::Listing* states,
                                                    std::map<QString, QString>* unusable)
{
    std::set<QString> serials;
    // Empty output lists nothing and touches neither states nor unusable.
    if (output.isEmpty()) {
        return serials;
    }
    if (converter == nullptr) {
        converter = &DeviceFilter::NoChangesConverter;
    }
    QStringList lines = output.split(QLatin1Char('\n'));
    lines.removeFirst(); // adb's header line
    // The last whitespace-separated word is the state and everything before it is the serial:
    // "0123ABCD\tdevice" gives serial "0123ABCD" and state "device", stored as "0123abcd".
    QRegExp linePattern(QStringLiteral("^\\s*(.+)\\s+(\\S+)\\s*$"), Qt::CaseSensitive, QRegExp::RegExp);
    const QRegExp unknownSerial(QStringLiteral("^\\?+$"), Qt::CaseSensitive, QRegExp::RegExp);
    // Asked once: a listing may hold many lines, and the text of a line that
    // nobody writes is not built.
    const bool traceLines = handler != nullptr && handler->isLoggable(Logger::TRACE);
    for (const QString& rawLine : lines) {
        // The converter sees each whole raw line, serial and state together, before it is matched.
        const QString line = converter(rawLine);
        if (line.isEmpty()) {
            continue;
        }
        if (linePattern.indexIn(line) < 0) {
            if (traceLines) {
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
                if (states != nullptr) {
                    (*states)[serial.toLower()] = state;
                }
            }
        } else {
            if (traceLines) {
                handler->logMessage(Logger::TRACE,
                                    QStringLiteral("Ignoring ADB line(2) \"") + line + QLatin1Char('"'));
            }
            // Only these two states are recorded as unusable, keyed by the serial as printed, not
            // lower-cased; a later line for the same serial overwrites the earlier state.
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
        // Membership is tested lower-cased, but the boot mode is read with the serial as given.
        if (m_listedSerials.count(serial.toLower()) == 0) {
            return DnxFw;
        }
        return stateOfRead(port, readBootMode(serial));
    case PortNumber::Ipv4Connection: {
        // A network device is addressed by its address and adb's port; it
        // counts as listed when adb lists that address once connected.
        const QString address = DeviceAddress::adbNetworkSerial(serial);
        (*m_adb)(QStringList { QStringLiteral("connect"), address }, kConnectTimeoutMs);
        QString output;
        (*m_adb)(output, QStringList { QStringLiteral("devices") }, kListingTimeoutMs);
        const std::set<QString> listed = parseListing(output, m_converter, m_logHandler);
        // The address passes through the same converter and lower-casing as each listed line, so
        // both sides are compared in the same form.
        if (listed.count(m_converter(address).toLower()) == 0) {
            return DnxFw;
        }
        return stateOfRead(port, readBootMode(address));
    }
    default:
        return DnxFw;
    }
}

std::vector<DeviceState> AdbDeviceFilterData::getDeviceAdbModes(const std::vector<Query>& queries) const
{
    // Every slot starts as DnxFw, which unlisted devices and connection types other than USB and
    // IPv4 keep.
    std::vector<DeviceState> modes(queries.size(), DnxFw);
    if (m_adb == nullptr) {
        return modes;
    }
    // The USB devices listed whose boot mode is not known are read first,
    // together; results and failures are then taken in the devices' order.
    std::vector<BootModeRead> reads(queries.size());
    std::vector<bool> toRead(queries.size(), false);
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < queries.size(); ++i) {
        const Query& query = queries[i];
        // Network devices are left for the second pass, where they are answered one at a time.
        if (query.port.getConnectionType() != PortNumber::UsbConnection) {
            continue;
        }
        const auto listed = m_listing.find(query.serial.toLower());
        if (listed == m_listing.end()) {
            continue;
        }
        // A cache hit writes the mode straight into modes[i], and no read is needed.
        if (m_bootModes != nullptr
            && m_bootModes->find(listed->first, listed->second, query.attachment, modes[i])) {
            continue;
        }
        toRead[i] = true;
        // Each job writes only its own reads[i], so the workers need no lock; query and reads
        // outlive the jobs because runConcurrently returns only after every job has ended.
        jobs.push_back([this, &reads, &query, i]() { reads[i] = readBootMode(query.serial); });
    }
    runConcurrently(jobs, kMaxConcurrentReads);

    // This pass runs on the calling thread in query order, so error logs and cache updates follow
    // the order of the devices, whatever order the reads finished in.
    for (size_t i = 0; i < queries.size(); ++i) {
        const Query& query = queries[i];
        if (toRead[i]) {
            modes[i] = stateOfRead(query.port, reads[i]);
            // Only a recognised mode is remembered; a failed or unrecognised read stays out of the
            // cache and is read again next round.
            if (m_bootModes != nullptr && modes[i] != DnxFw) {
                const QString serial = query.serial.toLower();
                // at() cannot throw here: toRead[i] is set only for serials found in m_listing.
                m_bootModes->remember(serial, m_listing.at(serial), query.attachment, modes[i]);
            }
        } else if (query.port.getConnectionType() == PortNumber::Ipv4Connection) {
            modes[i] = getDeviceAdbMode(query.port, query.serial);
        }
    }
    return modes;
}

DeviceState AdbDeviceFilterData::stateOfRead(const PortNumber& port, const BootModeRead& read) const
{
    // Logging here rather than in readBootMode keeps concurrent reads from logging; the calling
    // thread does it.
    if (read.fetchFailed && m_logHandler != nullptr) {
        m_logHandler->logMessage(
            Logger::ERROR,
            QStringLiteral("Cannot fetch ro.bootmode android property on device connected on ")
                + port.toString());
    }
    return read.mode;
}

AdbDeviceFilterData::BootModeRead AdbDeviceFilterData::readBootMode(const QString& serial) const
{
    BootModeRead read;
    QString output;
    const int result = (*m_adb)(output,
                                QStringList { QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                              QStringLiteral("getprop"), QStringLiteral("ro.bootmode") },
                                kQueryTimeoutMs);
    // A failed getprop keeps DnxFw and marks the failure for stateOfRead to log.
    if (result != 0) {
        read.fetchFailed = true;
        return read;
    }
    // Matched by substring in this order, so the first word the value contains decides: a value
    // holding "charger" gives Cos before "main" is looked at.
    const QString bootMode = output.trimmed().toLower();
    if (bootMode.contains(QLatin1String("charger"))) {
        read.mode = Cos;
    } else if (bootMode.contains(QLatin1String("fota"))) {
        read.mode = Ros;
    } else if (bootMode.contains(QLatin1String("main")) || bootMode.contains(QLatin1String("normal"))) {
        read.mode = Mos;
    } else if (bootMode.contains(QLatin1String("fastboot"))) {
        // fastboot counts as Tos only when ro.manufacturing reads 1, otherwise DnxFw.
        read.mode = propertyIsOne(serial, QStringLiteral("ro.manufacturing")) ? Tos : DnxFw;
    } else if (bootMode.contains(QLatin1String("unknown"))) {
        // "unknown" counts as Mos only once sys.boot_completed reads 1.
        read.mode = propertyIsOne(serial, QStringLiteral("sys.boot_completed")) ? Mos : DnxFw;
    }
    // A value that matches none of the words, an empty one included, gives DnxFw without a logged
    // failure.
    return read;
}

bool AdbDeviceFilterData::propertyIsOne(const QString& serial, const QString& property) const
{
    QString output;
    const int result = (*m_adb)(output,
                                QStringList { QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                              QStringLiteral("getprop"), property },
                                kQueryTimeoutMs);
    // Trimmed, so "1\n" counts; a failed command or any other text gives false.
    return result == 0 && output.trimmed() == QLatin1String("1");
}
