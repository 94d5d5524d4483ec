#include "DeviceScanner.h"

#include "DeviceFactory.h"
#include "DeviceFilter.h"
#include "DevicePropertyManager.h"

#include <algorithm>
#include <utility>

namespace {

const char kScannerStarted[] = "Device scanner started";
const char kScannerStopped[] = "Device scanner stopped";
const char kDeviceReconnected[] = "Device reconnected on ";
const char kDeviceDisconnected[] = "Device disconnected on ";
const char kDeviceLost[] = "Device lost on ";
const char kNewDevice[] = "New device detected on ";

// The interval value that setScanInterval() ignores.
constexpr uint64_t kIgnoredInterval = 0xFFFFFFFFFFFFFFFFull;

unsigned long pauseOf(uint64_t interval)
{
    return static_cast<unsigned long>(static_cast<uint32_t>(interval));
}

} // namespace

DeviceScanner::DeviceScanner()
    : QThread(nullptr)
{
}

DeviceScanner::~DeviceScanner()
{
    stopAndWait();
    QMutexLocker locker(&m_mutex);
    m_waiters.clear();
    m_filters.clear();
    m_devices.clear();
}

void DeviceScanner::stopAndWait()
{
    {
        QMutexLocker locker(&m_mutex);
        m_flags |= StopRequested;
    }
    // A tool the round is waiting for is ended at once: the round then ends
    // quickly, whatever the tool prints.
    requestInterruption();
    m_wake.wakeAll();
    wait();
}

QMutex& DeviceScanner::scannerMutex() const
{
    return m_mutex;
}

DeviceManager* DeviceScanner::getManager() const
{
    QMutexLocker locker(&m_mutex);
    return m_manager;
}

bool DeviceScanner::setManager(DeviceManager* manager)
{
    QMutexLocker locker(&m_mutex);
    if (m_manager) {
        return false;
    }
    m_manager = manager;
    return true;
}

void DeviceScanner::setDeviceFactory(DeviceFactory* factory)
{
    m_factory = factory;
}

void DeviceScanner::addFilter(DeviceFilter* filter)
{
    if (!filter) {
        return;
    }
    bindLogHandlers(*filter);
    QMutexLocker locker(&m_mutex);
    if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end()) {
        m_filters.push_back(filter);
    }
}

void DeviceScanner::removeFilter(DeviceFilter* filter)
{
    QMutexLocker locker(&m_mutex);
    m_filters.remove(filter);
}

std::list<DeviceFilter*> DeviceScanner::getFilters() const
{
    QMutexLocker locker(&m_mutex);
    return m_filters;
}

void DeviceScanner::setScanInterval(uint64_t p_ullInterval)
{
    if (p_ullInterval == kIgnoredInterval) {
        return;
    }
    QMutexLocker locker(&m_mutex);
    m_scanInterval = p_ullInterval;
}

void DeviceScanner::startScan()
{
    QMutexLocker locker(&m_mutex);
    if (m_flags & Running) {
        return;
    }
    // A thread that has left its loop clears the running flag a moment before
    // it ends, and QThread::start() does nothing until it has ended: wait for
    // it, or the scanner would count as running without a thread. The thread
    // only logs its last line by then, without this mutex.
    if (isRunning() && QThread::currentThread() != this) {
        locker.unlock();
        wait();
        locker.relock();
        if (m_flags & Running) {
            return;
        }
    }
    m_flags &= ~StopRequested;
    m_flags |= Running;
    start(QThread::InheritPriority);
}

void DeviceScanner::stopScan()
{
    {
        QMutexLocker locker(&m_mutex);
        m_flags |= StopRequested;
    }
    // A tool the round is waiting for is ended at once: the round then ends
    // quickly, whatever the tool prints.
    requestInterruption();
    m_wake.wakeAll();
}

void DeviceScanner::scan()
{
    m_wake.wakeAll();
}

void DeviceScanner::requestRound()
{
    QMutexLocker locker(&m_mutex);
    m_flags |= RoundRequested;
    m_wake.wakeAll();
}

void DeviceScanner::blockScan(const PortNumber& /*p_kPort*/) { }

void DeviceScanner::unblockScan(const PortNumber& /*p_kPort*/) { }

void DeviceScanner::registerWaitForScan(QSemaphore& semaphore)
{
    QMutexLocker locker(&m_mutex);
    if (m_flags & Running) {
        m_waiters.push_back(&semaphore);
    } else {
        semaphore.release();
    }
}

void DeviceScanner::unregisterWaitForScan(QSemaphore& semaphore)
{
    QMutexLocker locker(&m_mutex);
    m_waiters.remove(&semaphore);
}

void DeviceScanner::releaseWaitersLocked()
{
    for (QSemaphore* waiter : m_waiters) {
        waiter->release();
    }
    m_waiters.clear();
}

void DeviceScanner::getDevices(std::map<PortNumber, DevicePtr>& devices) const
{
    QMutexLocker locker(&m_mutex);
    for (const auto& entry : m_devices) {
        devices.insert(entry);
    }
}

int DeviceScanner::getDevicesCount() const
{
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_devices.size());
}

DevicePtr DeviceScanner::getDeviceBySerial(const QString& serial) const
{
    const QString wanted = serial.toLower();
    QMutexLocker locker(&m_mutex);
    for (const auto& entry : m_devices) {
        if (entry.second->getSerial().toLower() == wanted) {
            return entry.second;
        }
    }
    return DevicePtr();
}

DevicePtr DeviceScanner::getDeviceByPort(const PortNumber& port) const
{
    QMutexLocker locker(&m_mutex);
    for (const auto& entry : m_devices) {
        if (entry.second->getPort() == port) {
            return entry.second;
        }
    }
    return DevicePtr();
}

DevicePtr DeviceScanner::createNewDevice(const DummyDevice& entry)
{
    QMutexLocker locker(&m_mutex);
    return createNewDeviceLocked(entry);
}

DevicePtr DeviceScanner::createNewDeviceLocked(const DummyDevice& entry)
{
    if (!m_manager || !m_factory) {
        return DevicePtr();
    }
    return m_factory->createNewDevice(entry, this);
}

void DeviceScanner::updateDevice(const DevicePtr& device, const DummyDevice& entry, bool& changed,
                                 bool& connected)
{
    if (device) {
        device->setData(entry, changed, connected);
    }
}

DevicePropertyManager* DeviceScanner::allocatePropertyManager(Device* /*device*/,
                                                              const DummyDevice& /*entry*/)
{
    return nullptr;
}

void DeviceScanner::run()
{
    getLogHandler()->logMessage(Logger::TRACE, kScannerStarted);
    m_mutex.lock();
    m_flags |= Running;
    while (!(m_flags & StopRequested)) {
        // This round serves every request made so far.
        m_flags &= ~RoundRequested;
        m_mutex.unlock();
        initScan();

        // The filters of this round, each with its round data.
        std::list<std::pair<DeviceFilter*, DeviceFilterData*>> filters;
        m_mutex.lock();
        for (DeviceFilter* filter : m_filters) {
            filters.emplace_back(filter, nullptr);
        }
        m_mutex.unlock();

        for (auto& filter : filters) {
            filter.second = filter.first->preScanEvent();
        }
        std::list<DummyDevice> scanned;
        scanDevices(scanned);
        std::list<DummyDevice> found;
        for (auto& filter : filters) {
            filter.first->filterDevices(scanned, found, filter.second);
        }

        std::list<DevicePtr> lost;
        std::list<DevicePtr> updated;
        std::list<DevicePtr> detected;
        // Entries a known device refused: it stands for a device that left
        // its port, and the entry is another device.
        std::list<DummyDevice> refused;
        m_mutex.lock();
        // Merge the claimed entries into the known devices.
        for (auto known = m_devices.begin(); known != m_devices.end();) {
            const PortNumber& key = known->first;
            const DevicePtr device = known->second;
            DummyDevice data;
            for (auto entry = found.begin(); entry != found.end(); ++entry) {
                // The entry's alternatives may name the key; the key's own
                // alternatives are not searched for the entry.
                if (!(entry->port != key)) {
                    data = *entry;
                    found.erase(entry);
                    break;
                }
            }
            const bool wasConnected = device->isConnected();
            bool changed = false;
            bool connected = false;
            updateDevice(device, data, changed, connected);
            if (data.connected && !connected) {
                refused.push_back(data);
            }
            if (connected) {
                if (changed) {
                    if (!wasConnected) {
                        device->getLogHandler()->logMessage(Logger::DEBUG,
                                                            kDeviceReconnected + key.toString());
                    }
                    updated.push_back(device);
                }
                ++known;
            } else if (device->isBusy()) {
                if (changed) {
                    device->getLogHandler()->logMessage(Logger::DEBUG, kDeviceDisconnected + key.toString());
                    updated.push_back(device);
                }
                ++known;
            } else {
                device->getLogHandler()->logMessage(Logger::INFO, kDeviceLost + key.toString());
                lost.push_back(device);
                known = m_devices.erase(known);
            }
        }
        // A refused entry becomes a device of its own once its port is free.
        for (const DummyDevice& entry : refused) {
            if (m_devices.find(entry.port) == m_devices.end()) {
                found.push_back(entry);
            }
        }
        // Create the devices of the entries no known device matched.
        for (const DummyDevice& entry : found) {
            if (!entry.connected || !m_manager) {
                continue;
            }
            DevicePtr device = createNewDeviceLocked(entry);
            if (!device) {
                continue;
            }
            if (!m_devices.emplace(entry.port, device).second) {
                continue;
            }
            if (DevicePropertyManager* manager = allocatePropertyManager(device.data(), entry)) {
                device->addPropertyManager(manager);
            }
            detected.push_back(device);
        }
        for (auto& filter : filters) {
            filter.first->postScanEvent(filter.second);
        }
        filters.clear();
        m_mutex.unlock();

        getLogHandler()->logMessage(Logger::TRACE,
                                    QString::number(lost.size()) + QLatin1String(" devices lost, ")
                                        + QString::number(detected.size()) + QLatin1String(" devices found"));
        for (const DevicePtr& device : lost) {
            emit deviceLost(device);
        }
        for (const DevicePtr& device : updated) {
            emit deviceUpdated(device);
        }
        for (const DevicePtr& device : detected) {
            // Logged before the report: what a receiver logs about the new
            // device (an on-demand start, a refusal) then follows this line.
            const PortNumber port = device->getPort();
            device->getLogHandler()->logMessage(Logger::INFO,
                                                kNewDevice + port.toString() + QLatin1String(" (id=")
                                                    + port.getIdString() + QLatin1Char(')'));
            emit deviceDetected(device);
        }
        endScan();

        m_mutex.lock();
        releaseWaitersLocked();
        lost.clear();
        updated.clear();
        detected.clear();
        if (m_flags & StopRequested) {
            break;
        }
        const unsigned long pause = pauseOf(m_scanInterval);
        if (pause && !(m_flags & RoundRequested)) {
            m_wake.wait(&m_mutex, pause);
        }
    }
    m_flags &= ~Running;
    releaseWaitersLocked();
    m_mutex.unlock();
    getLogHandler()->logMessage(Logger::TRACE, kScannerStopped);
}
