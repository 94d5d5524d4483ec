#include "UsbDeviceScanner.h"

#include "DeviceFilter.h"
#include "InotifyUsbHotplugSource.h"
#include "NetlinkUsbHotplugSource.h"
#include "UsbHotplugSource.h"

#include <UsbScan.h>
#include <UsbTree.h>

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const char kStartScan[] = "Start USB Scan";
const char kEndScan[] = "End USB Scan";
const char kProbixPrefix[] = "[probix] ";
const char kDirectScanOnPlug[] = "Direct scan on plug";
const char kDelayedScanOnPlug[] = "Delayed scan on plug (";
const char kDirectScanOnUnplug[] = "Direct scan on unplug";
const char kDelayedScanOnUnplug[] = "Delayed scan on unplug (";
const char kScanBlocked[] = "Scan blocked (";
const char kScanUnblocked[] = "Scan unblocked (";
const char kUnblockWithoutBlock[] = "Scan unblocked without any blocker: nothing to release";
const char kNoHotplug[]
    = "USB hotplug notifications are unavailable, devices are found by the periodic scans only (";
const char kMissingUsbTree[] = "USB tree folder %1 does not exist: no USB device can be found";
const char kDefaultRootHint[] = " (" USBSCAN_SYSFS_ROOT_VARIABLE " may name another sysfs root)";
const char kOtherRootHint[] = " (read under " USBSCAN_SYSFS_ROOT_VARIABLE ")";

// Delays above this are taken as a request for an immediate scan.
constexpr uint64_t kLongestDelay = 0xFFFFFFFF00000000ull;

// probix reports through this callback; every message goes to the scanner's
// log at TRACE, whatever level the library gave.
void logFromProbix(USBScan_LogLevel /*level*/, const wchar_t* text, void* user)
{
    if (!text || !user) {
        return;
    }
    const QString message = QString::fromWCharArray(text);
    if (message.isEmpty()) {
        return;
    }
    static_cast<const LogHandler*>(user)->logMessage(Logger::TRACE, kProbixPrefix + message);
}

// The source of the USB notifications of the tree probix lists: the kernel's
// uevents for the kernel's own tree, an inotify watch for any other tree
// (PROBIX_SYSFS_ROOT), whose nodes come and go without uevents.
UsbHotplugSource* hotplugSourceOfTheTree()
{
    const probix::UsbTree tree = probix::UsbTree::fromEnvironment();
    if (tree.kernelTree) {
        return new NetlinkUsbHotplugSource();
    }
    return new InotifyUsbHotplugSource(QFile::decodeName(tree.root.c_str()));
}

QString textOf(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

PortNumber::USBPortVersion versionOfSpeed(uint32_t speed)
{
    switch (speed) {
    case 0:
        return PortNumber::Usb11;
    case 1:
        return PortNumber::Usb20;
    case 2:
        return PortNumber::Usb30;
    default:
        return PortNumber::NoVersion;
    }
}

QString blockerText(const char* head, uint64_t count)
{
    return head + QString::number(count)
        + (count == 1 ? QLatin1String(" blocker)") : QLatin1String(" blockers)"));
}

DummyDevice entryOf(const USBScan_UsbDevice& record)
{
    const PortNumber::USBPortVersion version = versionOfSpeed(record.speed);
    DummyDevice entry;
    entry.port = PortNumber(record.portId, version);
    if (version == PortNumber::Usb30) {
        // The id of the device's own SuperSpeed path, in the library's own
        // encoding (controller index from 0), so that it agrees with the ids
        // the library gives and names no port of the next controller.
        unsigned long long usb3Id = 0;
        if (PortNumber::getUsbScanPortID(record.usb3Path.elements, record.usb3Path.count, usb3Id)) {
            entry.port.addAlternativePort(PortNumber(usb3Id, PortNumber::Usb30));
        }
    }
    entry.serial
        = record.serial ? DeviceFilter::ToLocal8BitsConverter(textOf(record.serial)) : QStringLiteral("");
    entry.vendorName = textOf(record.manufacturer);
    entry.productName = textOf(record.product);
    entry.vendorId = record.vendorId;
    entry.productId = record.productId;

    entry.properties[QStringLiteral("usb.vid")] = QString::number(record.vendorId, 16);
    entry.properties[QStringLiteral("usb.pid")] = QString::number(record.productId, 16);
    const std::pair<const char*, const wchar_t*> texts[] = {
        { "usb.serial", record.serial },
        { "usb.productName", record.product },
        { "usb.vendorName", record.manufacturer },
        { "usb.devicePath", record.deviceInstanceId },
        { "usb.driverKeyName", record.driverKeyName },
    };
    for (const auto& text : texts) {
        if (text.second) {
            entry.properties[QLatin1String(text.first)] = QString::fromWCharArray(text.second);
        }
    }
    return entry;
}

} // namespace

UsbDeviceScanner::UsbDeviceScanner()
    : UsbDeviceScanner(nullptr)
{
    UsbHotplugSource* source = hotplugSourceOfTheTree();
    listenTo(source);
    if (!source->open()) {
        // Said in the first round, once the scanner's log is linked.
        m_hotplugNotice = QLatin1String(kNoHotplug) + source->errorString() + QLatin1Char(')');
    }
}

UsbDeviceScanner::UsbDeviceScanner(UsbHotplugSource* source)
{
    getLogHandler()->setName(QStringLiteral("USB Device Scanner"));
    getLogHandler()->setPrefix(QStringLiteral("USB Scan"));
    listenTo(source);
}

UsbDeviceScanner::~UsbDeviceScanner()
{
    // A round calls this class's overrides: it must be over, and no other
    // one may start, before any of it is torn down.
    stopAndWait();
    lockForRound();
    delete m_hotplugSource;
    m_hotplugSource = nullptr;
    unlockForRound();
}

void UsbDeviceScanner::lockForRound()
{
    QMutexLocker locker(&m_scanLockMutex);
    ++m_roundsWaiting;
    while (m_roundHoldsScanLock || m_blockerCount != 0) {
        m_scanLockChanged.wait(&m_scanLockMutex);
    }
    --m_roundsWaiting;
    m_roundHoldsScanLock = true;
}

void UsbDeviceScanner::unlockForRound()
{
    QMutexLocker locker(&m_scanLockMutex);
    m_roundHoldsScanLock = false;
    m_scanLockChanged.wakeAll();
}

void UsbDeviceScanner::listenTo(UsbHotplugSource* source)
{
    m_hotplugSource = source;
    if (!source) {
        return;
    }
    bindLogHandlers(*source);
    connect(source, &UsbHotplugSource::devicePlugged, this, &UsbDeviceScanner::devicePlugged,
            Qt::DirectConnection);
    connect(source, &UsbHotplugSource::deviceUnplugged, this, &UsbDeviceScanner::deviceUnplugged,
            Qt::DirectConnection);
}

void UsbDeviceScanner::setScanOnUsbEventEnabled(bool enabled)
{
    m_scanOnUsbEvent = enabled;
}

void UsbDeviceScanner::setScanOnUnplugDelay(uint64_t ms)
{
    m_arrivalDelay = ms;
}

void UsbDeviceScanner::setScanOnPlugDelay(uint64_t ms)
{
    m_removalDelay = ms;
}

void UsbDeviceScanner::devicePlugged(const QString& /*p_sName*/)
{
    scanOnEvent(m_arrivalDelay, kDirectScanOnPlug, kDelayedScanOnPlug);
}

void UsbDeviceScanner::deviceUnplugged(const QString& /*p_sName*/)
{
    scanOnEvent(m_removalDelay, kDirectScanOnUnplug, kDelayedScanOnUnplug);
}

void UsbDeviceScanner::scanOnEvent(uint64_t delay, const char* directText, const char* delayedText)
{
    if (!m_scanOnUsbEvent) {
        return;
    }
    // The round of an event is never lost to a round under way, which may
    // have enumerated before the change (requestRound).
    if (delay == 0 || delay > kLongestDelay) {
        getLogHandler()->logMessage(Logger::TRACE, directText);
        requestRound();
        return;
    }
    getLogHandler()->logMessage(Logger::TRACE, delayedText + QString::number(delay) + QLatin1String(" ms)"));
    // Qt timers take an int: a longer delay waits as long as a timer can.
    const uint32_t milliseconds = static_cast<uint32_t>(delay);
    QTimer::singleShot(static_cast<int>(std::min<uint32_t>(milliseconds, std::numeric_limits<int>::max())),
                       this, &UsbDeviceScanner::requestRound);
}

void UsbDeviceScanner::initScan()
{
    if (!m_hotplugNotice.isEmpty()) {
        getLogHandler()->logMessage(Logger::DEBUG, m_hotplugNotice);
        m_hotplugNotice.clear();
    }
    lockForRound();
}

void UsbDeviceScanner::endScan()
{
    unlockForRound();
}

void UsbDeviceScanner::blockScan(const PortNumber& p_kPort)
{
    if (p_kPort.getConnectionType() != PortNumber::UsbConnection) {
        return;
    }
    {
        QMutexLocker locker(&m_scanLockMutex);
        const Qt::HANDLE thread = QThread::currentThreadId();
        // A thread that holds a block already is not held off by a waiting
        // round: that round waits for this very thread.
        if (m_blocksByThread.count(thread) == 0) {
            while (m_roundHoldsScanLock || m_roundsWaiting != 0) {
                m_scanLockChanged.wait(&m_scanLockMutex);
            }
        }
        ++m_blocksByThread[thread];
        const uint64_t count = ++m_blockerCount;
        // Logged under the lock: the lines of several workers then come in
        // the order their counts changed, and the last one tells the count
        // that holds.
        getLogHandler()->logMessage(Logger::TRACE, blockerText(kScanBlocked, count));
    }
}

void UsbDeviceScanner::unblockScan(const PortNumber& p_kPort)
{
    if (p_kPort.getConnectionType() != PortNumber::UsbConnection) {
        return;
    }
    {
        QMutexLocker locker(&m_scanLockMutex);
        if (m_blockerCount == 0) {
            locker.unlock();
            getLogHandler()->logMessage(Logger::WARNING, kUnblockWithoutBlock);
            return;
        }
        // A block is normally released by the thread that took it; one
        // released elsewhere gives up a hold of another thread.
        auto holder = m_blocksByThread.find(QThread::currentThreadId());
        if (holder == m_blocksByThread.end() || holder->second == 0) {
            holder = std::find_if(
                m_blocksByThread.begin(), m_blocksByThread.end(),
                [](const std::pair<const Qt::HANDLE, uint64_t>& entry) { return entry.second != 0; });
        }
        if (holder != m_blocksByThread.end() && --holder->second == 0) {
            m_blocksByThread.erase(holder);
        }
        const uint64_t count = --m_blockerCount;
        if (count == 0) {
            m_scanLockChanged.wakeAll();
        }
        // Under the lock, as for blocks.
        getLogHandler()->logMessage(Logger::TRACE, blockerText(kScanUnblocked, count));
    }
}

DevicePropertyManager* UsbDeviceScanner::allocatePropertyManager(Device* device, const DummyDevice& entry)
{
    return new UsbPropertyManager(&m_propertyManagerAllocator, device, entry);
}

void UsbDeviceScanner::warnOfAMissingTree()
{
    // The folder probix lists the USB tree from.
    const probix::UsbTree tree = probix::UsbTree::fromEnvironment();
    const QString folder = QFile::decodeName(tree.devicesFolder.c_str());
    const bool missing = !QFileInfo(folder).isDir();
    if (missing && !m_usbTreeMissing) {
        getLogHandler()->logMessage(Logger::WARNING,
                                    QString::fromLatin1(kMissingUsbTree).arg(folder)
                                        + QLatin1String(tree.kernelTree ? kDefaultRootHint : kOtherRootHint));
    }
    m_usbTreeMissing = missing;
}

void UsbDeviceScanner::scanDevices(std::list<DummyDevice>& devices)
{
    getLogHandler()->logMessage(Logger::TRACE, kStartScan);
    warnOfAMissingTree();
    USBScan_UsbDeviceList* list = USBScan_scanUsbDevices(&logFromProbix, getLogHandler());
    if (list) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const USBScan_UsbDevice& record = list->devices[i];
            if (PortNumber(record.portId, PortNumber::NoVersion).getConnectionType()
                != PortNumber::UsbConnection) {
                continue;
            }
            devices.push_back(entryOf(record));
        }
        USBScan_freeUsbDeviceList(list);
    }
    getLogHandler()->logMessage(Logger::TRACE, kEndScan);
}
