/*
 * Keeps the owned scanners in a set guarded by m_lock and links each one to the embedded factory.
 * Each scanner's detected, updated and lost signals are relayed through queued connections.
 * Control calls such as start, stop, rescan and block are passed to every scanner. Queries ask the
 * scanners in set order and, for getDevices, then the factory's placeholders. Block calls run on a
 * copy of the set taken under the lock, so a long block does not hold the manager's mutex.
 */
#include "DeviceManager.h"

#include "DeviceAllocatorTpl.h"
#include "DeviceScanner.h"

#include <QSemaphore>

namespace {

const char kLinkedTwice[] = "Try to link a device scanner twice to the same manager";
const char kLinkedToTwoManagers[] = "Try to link a device scanner to 2 different managers";

} // namespace

DeviceManager::DeviceManager()
    : QObject(nullptr)
    , m_factory(new DeviceAllocatorTpl<Device>())
{
    getLogHandler()->setName(QStringLiteral("DeviceManager"));
    getLogHandler()->setPrefix(QStringLiteral("DeviceManager"));
    // The factory's log output goes through this manager's log handler.
    bindLogHandlers(m_factory);
}

DeviceManager::~DeviceManager()
{
    // Every scanner finishes the round under way and stops before it is
    // deleted. Devices may outlive the manager in other holders' hands: they
    // must drop the scanners and the factory's tools before those go.
    // Detaching releases the blocks the devices hold, so a round that waits
    // for them can end; the last round may still adopt a placeholder, so the
    // devices are detached again once every scanner thread has ended.
    const std::set<DeviceScanner*> scanners = scannersCopy();
    for (DeviceScanner* scanner : scanners) {
        scanner->stopScan();
    }
    m_factory.detachDevices();
    for (DeviceScanner* scanner : scanners) {
        scanner->wait();
    }
    m_factory.detachDevices();
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        delete scanner;
    }
    m_scanners.clear();
}

void DeviceManager::addScanner(DeviceScanner* scanner)
{
    if (!scanner) {
        return;
    }
    // setManager() refuses a scanner that already has a manager. The log level tells whether it
    // was linked to this manager or to another one.
    if (!scanner->setManager(this)) {
        if (scanner->getManager() == this) {
            getLogHandler()->logMessage(Logger::WARNING, kLinkedTwice);
        } else {
            getLogHandler()->logMessage(Logger::ERROR, kLinkedToTwoManagers);
        }
        return;
    }
    // The factory is set before the scanner enters the set, so any scan it runs afterwards already
    // has a factory.
    scanner->setDeviceFactory(&m_factory);
    bool inserted = false;
    {
        QMutexLocker locker(&m_lock);
        inserted = m_scanners.insert(scanner).second;
    }
    // Signals and the log are bound only for a newly inserted scanner, so a duplicate insert does
    // not connect them twice.
    if (!inserted) {
        return;
    }
    bindLogHandlers(*scanner);
    connect(scanner, &DeviceScanner::deviceDetected, this, &DeviceManager::deviceDetected,
            Qt::QueuedConnection);
    connect(scanner, &DeviceScanner::deviceUpdated, this, &DeviceManager::deviceUpdated,
            Qt::QueuedConnection);
    connect(scanner, &DeviceScanner::deviceLost, this, &DeviceManager::deviceLost, Qt::QueuedConnection);
}

bool DeviceManager::removeScanner(DeviceScanner* scanner)
{
    // The signals and log are unbound under the lock before erasing. A null scanner skips
    // unbinding, and erase then returns false.
    QMutexLocker locker(&m_lock);
    if (scanner) {
        unbindLogHandlers(*scanner);
        disconnect(scanner, nullptr, this, nullptr);
    }
    return m_scanners.erase(scanner) > 0;
}

const std::set<DeviceScanner*>& DeviceManager::getScanners() const
{
    return m_scanners;
}

void DeviceManager::startAllScanners()
{
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        scanner->startScan();
    }
}

void DeviceManager::stopAllScanners()
{
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        scanner->stopScan();
    }
}

void DeviceManager::rescan()
{
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        scanner->scan();
    }
}

void DeviceManager::waitForScan(unsigned long long timeout)
{
    // Each scanner releases this semaphore once when its round ends, so count scanners need count
    // acquires. With no scanners, count is 0 and the tryAcquire below succeeds at once.
    QSemaphore done(0);
    int count = 0;
    {
        QMutexLocker locker(&m_lock);
        for (DeviceScanner* scanner : m_scanners) {
            scanner->registerWaitForScan(done);
            ++count;
        }
    }
    // Only the low 32 bits are read as a signed number. For example, 5000 gives 5000 ms, while
    // 0xFFFFFFFF gives -1, which waits without limit.
    const int milliseconds = static_cast<int>(static_cast<uint32_t>(timeout));
    if (milliseconds < 0) {
        done.acquire(count);
        return;
    }
    if (done.tryAcquire(count, milliseconds)) {
        return;
    }
    // The scanners must not release the semaphore once it is gone.
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        scanner->unregisterWaitForScan(done);
    }
}

std::set<DeviceScanner*> DeviceManager::scannersCopy() const
{
    // The copy lets callers walk the scanners after the lock is released.
    QMutexLocker locker(&m_lock);
    return m_scanners;
}

void DeviceManager::blockScan(const PortNumber& port)
{
    // A scanner's block may wait for a whole round: the manager's lock is
    // not held meanwhile, so other workers and the queries go on.
    for (DeviceScanner* scanner : scannersCopy()) {
        scanner->blockScan(port);
    }
}

void DeviceManager::unblockScan(const PortNumber& port)
{
    for (DeviceScanner* scanner : scannersCopy()) {
        scanner->unblockScan(port);
    }
}

void DeviceManager::getDevices(std::map<PortNumber, DevicePtr>& devices) const
{
    {
        // The scanners are read under the manager's lock, and the factory's placeholders are added
        // after it, under the factory's own lock. Keys already filled by a scanner keep their
        // device.
        QMutexLocker locker(&m_lock);
        for (DeviceScanner* scanner : m_scanners) {
            scanner->getDevices(devices);
        }
    }
    m_factory.getDevices(devices);
}

int DeviceManager::getDevicesCount() const
{
    QMutexLocker locker(&m_lock);
    int count = 0;
    // The counts are summed over the scanners; placeholder devices held by the factory are not
    // included.
    for (DeviceScanner* scanner : m_scanners) {
        count += scanner->getDevicesCount();
    }
    return count;
}

DevicePtr DeviceManager::getDeviceByPort(const PortNumber& port) const
{
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        // Scanners are asked in set order, and the first non-empty device wins.
        if (DevicePtr device = scanner->getDeviceByPort(port)) {
            return device;
        }
    }
    return DevicePtr();
}

DevicePtr DeviceManager::getDeviceBySerial(const QString& serial) const
{
    QMutexLocker locker(&m_lock);
    for (DeviceScanner* scanner : m_scanners) {
        if (DevicePtr device = scanner->getDeviceBySerial(serial)) {
            return device;
        }
    }
    return DevicePtr();
}

void DeviceManager::setDeviceAllocator(DeviceAllocatorBase* allocator)
{
    m_factory.setDeviceAllocator(allocator);
}

void DeviceManager::addPropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator)
{
    m_factory.addPropertyManagerAllocator(allocator);
}

void DeviceManager::removePropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator)
{
    m_factory.removePropertyManagerAllocator(allocator);
}

DevicePtr DeviceManager::createVirtualDevice()
{
    return m_factory.createVirtualDevice();
}

// Removes every placeholder entry holding this device; the device itself goes once its last holder
// lets go.
void DeviceManager::unregisterVirtualDevice(const DevicePtr& device)
{
    m_factory.unregisterVirtualDevice(device);
}

void DeviceManager::unregisterVirtualDevices()
{
    m_factory.unregisterVirtualDevices();
}
