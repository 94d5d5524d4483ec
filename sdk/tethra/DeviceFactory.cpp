#include "DeviceFactory.h"

#include "DeviceAllocatorTpl.h"
#include "DevicePropertyManager.h"

#include <QMutexLocker>

#include <algorithm>

DeviceFactory::DeviceFactory(DeviceAllocatorBase* allocator)
    : QObject(nullptr)
    , m_deviceAllocator(allocator != nullptr ? allocator : new DeviceAllocatorTpl<Device>())
    , m_collector(new GarbageCollector<Device>())
    , m_garbageTimer(this)
{
    m_garbageTimer.setInterval(GARBAGE_INTERVAL_MS);
    connect(&m_garbageTimer, &QTimer::timeout, this, &DeviceFactory::garbageDevices, Qt::QueuedConnection);
    m_garbageTimer.start();
}

DeviceFactory::~DeviceFactory()
{
    std::unique_ptr<GarbageCollector<Device>> collector;
    DeviceAllocatorBase* deviceAllocator = nullptr;
    std::list<DevicePropertyManagerAllocatorBase*> propertyManagerAllocators;
    std::list<DevicePtr> virtualDevices;
    {
        QMutexLocker locker(&m_lock);
        m_garbageTimer.stop();
        collector.swap(m_collector);
        deviceAllocator = m_deviceAllocator;
        m_deviceAllocator = nullptr;
        propertyManagerAllocators.swap(m_propertyManagerAllocators);
        virtualDevices.swap(m_virtualDevices);
    }
    // Destroying the collector deletes the parked devices; devices still held
    // elsewhere are deleted when their last holder lets go. The objects are
    // deleted outside the factory lock, which never holds another lock.
    collector.reset();
    delete deviceAllocator;
    for (DevicePropertyManagerAllocatorBase* allocator : propertyManagerAllocators) {
        delete allocator;
    }
    virtualDevices.clear();
}

void DeviceFactory::setDeviceAllocator(DeviceAllocatorBase* allocator)
{
    if (allocator == nullptr) {
        return;
    }
    DeviceAllocatorBase* previous = nullptr;
    {
        QMutexLocker locker(&m_lock);
        if (allocator == m_deviceAllocator) {
            return;
        }
        previous = m_deviceAllocator;
        m_deviceAllocator = allocator;
    }
    delete previous;
}

void DeviceFactory::addPropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator)
{
    if (allocator == nullptr) {
        return;
    }
    QMutexLocker locker(&m_lock);
    if (std::find(m_propertyManagerAllocators.begin(), m_propertyManagerAllocators.end(), allocator)
        == m_propertyManagerAllocators.end()) {
        m_propertyManagerAllocators.push_back(allocator);
    }
}

void DeviceFactory::removePropertyManagerAllocator(DevicePropertyManagerAllocatorBase* allocator)
{
    if (allocator == nullptr) {
        return;
    }
    QMutexLocker locker(&m_lock);
    const auto found
        = std::find(m_propertyManagerAllocators.begin(), m_propertyManagerAllocators.end(), allocator);
    if (found != m_propertyManagerAllocators.end()) {
        m_propertyManagerAllocators.erase(found);
    }
}

DevicePtr DeviceFactory::allocateDevice(const DummyDevice& data, DeviceScanner* scanner)
{
    // The allocators are installed before the scanners start, so they are
    // read here without the lock.
    if (m_deviceAllocator == nullptr || !m_collector) {
        return DevicePtr();
    }
    Device* object = m_deviceAllocator->createDevice(data, scanner);
    if (object == nullptr) {
        return DevicePtr();
    }
    DevicePtr device = m_collector->adopt(object);
    for (DevicePropertyManagerAllocatorBase* allocator : m_propertyManagerAllocators) {
        DevicePropertyManager* manager = allocator->newManager(object, data);
        if (manager != nullptr) {
            object->addPropertyManager(manager);
        }
    }
    return device;
}

DevicePtr DeviceFactory::createNewDevice(const DummyDevice& data, DeviceScanner* scanner)
{
    if (data.connected && (data.state == DnxFw || data.state == DnxOs)) {
        DevicePtr placeholder;
        {
            QMutexLocker locker(&m_lock);
            if (!m_virtualDevices.empty()) {
                placeholder = m_virtualDevices.front();
                m_virtualDevices.pop_front();
            }
        }
        if (placeholder) {
            placeholder->resetData(data, scanner);
            return placeholder;
        }
    }
    return allocateDevice(data, scanner);
}

DevicePtr DeviceFactory::createVirtualDevice()
{
    DummyDevice data;
    data.platform = CorvaneSoc;
    data.state = DnxFw;
    data.connected = false;
    data.port = PortNumber();

    DevicePtr device = allocateDevice(data, nullptr);
    if (device) {
        QMutexLocker locker(&m_lock);
        m_virtualDevices.push_back(device);
    }
    return device;
}

void DeviceFactory::unregisterVirtualDevice(DevicePtr device)
{
    if (!device) {
        getLogHandler()->logMessage(Logger::TRACE,
                                    QStringLiteral("Try to remove a null device from virtual list"));
        return;
    }
    std::list<DevicePtr> removed;
    {
        QMutexLocker locker(&m_lock);
        for (auto it = m_virtualDevices.begin(); it != m_virtualDevices.end();) {
            if (it->data() == device.data()) {
                auto next = std::next(it);
                removed.splice(removed.end(), m_virtualDevices, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    // The references are dropped after the lock: the last one parks the
    // device in the collector, which takes its own mutex.
}

void DeviceFactory::unregisterVirtualDevices()
{
    std::list<DevicePtr> removed;
    {
        QMutexLocker locker(&m_lock);
        removed.swap(m_virtualDevices);
    }
}

void DeviceFactory::getDevices(std::map<PortNumber, DevicePtr>& devices) const
{
    QMutexLocker locker(&m_lock);
    for (const DevicePtr& device : m_virtualDevices) {
        const PortNumber& port = device->getPortLocked();
        if (devices.find(port) == devices.end()) {
            devices.insert(std::make_pair(port, device));
        }
    }
}

void DeviceFactory::detachDevices()
{
    if (!m_collector) {
        return;
    }
    // Devices parked meanwhile are deleted only by collect() or by the
    // collector's destruction, both on this thread, so the pointers stay
    // valid here. Every device's blocks go first: a block call still under
    // way on one device may wait for a round held off by another's block.
    const std::set<Device*> devices = m_collector->liveObjects();
    for (Device* device : devices) {
        device->releaseScanBlocks();
    }
    for (Device* device : devices) {
        device->detachFromManager();
    }
}

void DeviceFactory::garbageDevices()
{
    if (m_collector) {
        m_collector->collect();
    }
}
