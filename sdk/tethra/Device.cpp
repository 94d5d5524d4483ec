#include "Device.h"

#include "DevicePropertyManager.h"
#include "DeviceScanner.h"

#include <QMutexLocker>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

namespace {

const int cs_iRegisterDeviceState = qRegisterMetaType<DeviceState>("DeviceState");
const int cs_iRegisterDevicePlatform = qRegisterMetaType<DevicePlatform>("DevicePlatform");
const int cs_iRegisterDevicePtr = qRegisterMetaType<DevicePtr>("DevicePtr");
const int cs_iRegisterVendorID = qRegisterMetaType<Device::VendorID>("Device::VendorID");
const int cs_iRegisterProductID = qRegisterMetaType<Device::ProductID>("Device::ProductID");

const char kUnblockWithoutBlock[] = "Scan unblock without an open block: nothing to release";

bool isKnownPlatform(DevicePlatform platform)
{
    return platform >= CorvaneSoc && platform <= Generic;
}

} // namespace

Device::Device(const DummyDevice& data, DeviceScanner* scanner)
    : QObject(nullptr)
    // A property manager may ask the device about itself (isBusy, another
    // property) while a request already holds the manager list for reading;
    // a recursive lock keeps that nested read from queueing behind a writer.
    , m_propertyManagerLock(QReadWriteLock::Recursive)
{
    resetData(data, scanner);
}

Device::~Device()
{
    // Every property request and scan update still under way holds the
    // manager list for reading. A plain lockForWrite would make new readers
    // queue behind us, so poll, giving the processor away between attempts.
    while (!m_propertyManagerLock.tryLockForWrite()) {
        QThread::yieldCurrentThread();
    }
    m_dataLock.lockForWrite();
    for (DevicePropertyManager* manager : m_propertyManagers) {
        delete manager;
    }
    m_propertyManagers.clear();
    m_dataLock.unlock();
    m_propertyManagerLock.unlock();
}

void Device::resetData(const DummyDevice& data, DeviceScanner* scanner)
{
    bool changed = false;
    bool connected = false;
    {
        QWriteLocker locker(&m_dataLock);
        if (m_scanner != nullptr) {
            return;
        }
        if (scanner != nullptr) {
            // The device logs through the scanner that reports it.
            scanner->bindLogHandlers(*this);
        }
        m_scanner = scanner;
        m_port = data.port;
        setDataLocked(data, changed, connected);
        const QString portText = m_port.toString();
        getLogHandler()->setName(QStringLiteral("Device ") + portText);
        getLogHandler()->setPrefix(QStringLiteral("Port ") + portText);
    }
    if (changed) {
        emit dataChanged();
    }
    if (!connected) {
        emit deviceLost();
    }
}

void Device::setData(const DummyDevice& data, bool& changed, bool& connected)
{
    {
        QWriteLocker locker(&m_dataLock);
        changed = false;
        connected = false;
        setDataLocked(data, changed, connected);
    }
    if (changed) {
        emit dataChanged();
    }
    if (!connected) {
        emit deviceLost();
    }
}

void Device::setDataLocked(const DummyDevice& data, bool& changed, bool& connected)
{
    if (isAnotherDeviceLocked(data)) {
        // The object goes on as the device that left, away: nothing of the
        // newcomer reaches it, so what holds the object (a window, a flash,
        // a property read) never takes one device for the other.
        Device::setDataLocked(DummyDevice(), changed, connected);
        return;
    }
    if (m_connected != data.connected) {
        changed = true;
    } else if (m_connected && data.connected) {
        if (m_platform != data.platform || m_state != data.state || m_productId != data.productId
            || m_productName != data.productName || m_vendorId != data.vendorId
            || m_vendorName != data.vendorName || (!data.serial.isEmpty() && m_serial != data.serial)) {
            changed = true;
        }
    }

    if (data.connected) {
        m_platform = data.platform;
        m_state = data.state;
        m_productId = data.productId;
        m_productName = data.productName;
        m_vendorId = data.vendorId;
        m_vendorName = data.vendorName;
        if (!data.serial.isEmpty()) {
            m_serial = data.serial;
            m_serialState = data.state;
        }
    }

    m_connected = data.connected;
    connected = data.connected;

    QReadLocker managersLocker(&m_propertyManagerLock);
    for (DevicePropertyManager* manager : m_propertyManagers) {
        manager->deviceUpdated(data);
    }
}

QString Device::knownSerialLocked(DeviceState state) const
{
    const SerialKind kind = serialKindOf(state);
    return kind != SerialKind::None && serialKindOf(m_serialState) == kind ? m_serial : QString();
}

bool Device::isAnotherDeviceLocked(const DummyDevice& data) const
{
    // A device that is here takes every entry of its port: a serial that
    // changes while it stays is its own (a phone that reports another one).
    if (m_connected || !data.connected || data.serial.isEmpty()) {
        return false;
    }
    const QString known = knownSerialLocked(data.state);
    return !known.isEmpty() && known != data.serial;
}

void Device::updateDeviceDataFromProperties()
{
    DummyDevice current;
    {
        QReadLocker locker(&m_dataLock);
        current.platform = m_platform;
        current.port = m_port;
        current.state = m_state;
        current.serial = m_serial;
        current.vendorName = m_vendorName;
        current.productName = m_productName;
        current.vendorId = m_vendorId;
        current.productId = m_productId;
        current.connected = m_connected;
    }

    getProperty(QStringLiteral("serial"), current.serial);

    bool changed = false;
    bool connected = false;
    {
        QWriteLocker locker(&m_dataLock);
        setDataLocked(current, changed, connected);
    }
    if (changed) {
        emit dataChanged();
    }
}

void Device::addPropertyManager(DevicePropertyManager* manager)
{
    if (manager == nullptr) {
        return;
    }
    QWriteLocker locker(&m_propertyManagerLock);
    m_propertyManagers.push_back(manager);
    bindLogHandlers(*manager);
}

void Device::getProperty(const QString& key, QString& value) const
{
    QReadLocker locker(&m_propertyManagerLock);
    for (DevicePropertyManager* manager : m_propertyManagers) {
        manager->getProperty(key, value);
    }
}

QString Device::getProperty(const QString& key) const
{
    QString value;
    getProperty(key, value);
    return value;
}

std::list<DevicePropertyManager*> Device::getPropertyManagers() const
{
    QReadLocker locker(&m_propertyManagerLock);
    return m_propertyManagers;
}

bool Device::isValid() const
{
    QReadLocker locker(&m_dataLock);
    return m_scanner != nullptr && isKnownPlatform(m_platform)
        && m_port.getConnectionType() != PortNumber::InvalidConnection;
}

bool Device::isConnected() const
{
    if (!isValid()) {
        return false;
    }
    QReadLocker locker(&m_dataLock);
    return m_connected;
}

bool Device::isBusy() const
{
    // The manager list is guarded by its own lock; the data lock does not
    // keep addPropertyManager or the destructor away from it.
    QReadLocker locker(&m_propertyManagerLock);
    for (const DevicePropertyManager* manager : m_propertyManagers) {
        if (manager->isBusy()) {
            return true;
        }
    }
    return false;
}

DeviceState Device::getState() const
{
    QReadLocker locker(&m_dataLock);
    return m_state;
}

Device::ProductID Device::getProductId() const
{
    QReadLocker locker(&m_dataLock);
    return m_productId;
}

QString Device::getProductName() const
{
    QReadLocker locker(&m_dataLock);
    return m_productName;
}

Device::VendorID Device::getVendorId() const
{
    QReadLocker locker(&m_dataLock);
    return m_vendorId;
}

QString Device::getVendorName() const
{
    QReadLocker locker(&m_dataLock);
    return m_vendorName;
}

QString Device::getSerial() const
{
    QReadLocker locker(&m_dataLock);
    return m_serial;
}

DevicePlatform Device::getPlatform() const
{
    QReadLocker locker(&m_dataLock);
    return m_platform;
}

PortNumber Device::getPort() const
{
    QReadLocker locker(&m_dataLock);
    return m_port;
}

const PortNumber& Device::getPortLocked() const
{
    return m_port;
}

void Device::blockScan()
{
    DeviceScanner* scanner = nullptr;
    PortNumber port;
    {
        QMutexLocker blocks(&m_blockMutex);
        if (m_detached) {
            return;
        }
        {
            QReadLocker locker(&m_dataLock);
            scanner = m_scanner;
            port = m_port;
        }
        if (scanner == nullptr) {
            return;
        }
        // The scanner stays alive while a call is under way: detaching waits
        // for it before the manager deletes its scanners.
        ++m_blockCallsUnderWay;
    }
    // Called without any lock of the device: the block may wait for a round,
    // and the scan lock comes first in the lock order.
    scanner->blockScan(port);

    QMutexLocker blocks(&m_blockMutex);
    if (m_detached) {
        // Detached while the block waited: nobody will release it later.
        blocks.unlock();
        scanner->unblockScan(port);
        blocks.relock();
    } else {
        m_openBlocks.push_back({ scanner, port });
    }
    if (--m_blockCallsUnderWay == 0) {
        m_blockCallsEnded.wakeAll();
    }
}

void Device::unblockScan()
{
    OpenBlock block { nullptr, PortNumber() };
    {
        QMutexLocker blocks(&m_blockMutex);
        if (m_detached) {
            // Detaching released the open blocks already.
            return;
        }
        if (m_openBlocks.empty()) {
            blocks.unlock();
            getLogHandler()->logMessage(Logger::DEBUG, kUnblockWithoutBlock);
            return;
        }
        block = m_openBlocks.back();
        m_openBlocks.pop_back();
        ++m_blockCallsUnderWay;
    }
    block.scanner->unblockScan(block.port);

    QMutexLocker blocks(&m_blockMutex);
    if (--m_blockCallsUnderWay == 0) {
        m_blockCallsEnded.wakeAll();
    }
}

void Device::releaseScanBlocks()
{
    std::vector<OpenBlock> open;
    {
        QMutexLocker blocks(&m_blockMutex);
        m_detached = true;
        open.swap(m_openBlocks);
    }
    for (auto block = open.rbegin(); block != open.rend(); ++block) {
        block->scanner->unblockScan(block->port);
    }
}

void Device::detachFromManager()
{
    releaseScanBlocks();
    {
        // A block that still waits for a round ends once the blocks above
        // are gone, and then releases itself.
        QMutexLocker blocks(&m_blockMutex);
        while (m_blockCallsUnderWay != 0) {
            m_blockCallsEnded.wait(&m_blockMutex);
        }
    }
    {
        QWriteLocker locker(&m_dataLock);
        m_scanner = nullptr;
    }
    QReadLocker managers(&m_propertyManagerLock);
    for (DevicePropertyManager* manager : m_propertyManagers) {
        manager->dropFactoryResources();
    }
}
