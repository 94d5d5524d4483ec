// The live object that stands for one attached device. Scanners create it
// through the device factory and update it after every scan round; it is
// handed around as a DevicePtr.
#pragma once

#include "DevicePlatform.h"
#include "DeviceState.h"
#include "DummyDevice.h"
#include "PortNumber.h"
#include "SharedPointer.h"
#include "tethra_export.h"

#include <LoggedObject.h>

#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QWaitCondition>

#include <list>
#include <vector>

class DevicePropertyManager;
class DeviceScanner;

class TETHRA_EXPORT Device : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    typedef quint16 VendorID;
    typedef quint16 ProductID;

    // Starts empty (no scanner, platform 0, the virtual port, state 0), then
    // applies resetData(data, scanner).
    Device(const DummyDevice& data, DeviceScanner* scanner);
    // Waits until no property request or update still uses the property
    // managers, then deletes them.
    ~Device() override;

    // Takes effect only while the device has no scanner: stores the scanner
    // and the port of data, applies data, and names the log handler after the
    // port. The factory adopts a placeholder device this way.
    void resetData(const DummyDevice& data, DeviceScanner* scanner);
    // Applies a scan entry under the data lock. Emits dataChanged() when
    // changed, and deviceLost() whenever the entry is not connected.
    void setData(const DummyDevice& data, bool& changed, bool& connected);
    // Asks the property managers for a serial when the device has none and
    // applies the result.
    void updateDeviceDataFromProperties();

    // Appends a manager, which the device owns from then on.
    void addPropertyManager(DevicePropertyManager* manager);
    // Asks every property manager in attachment order with the same value.
    void getProperty(const QString& key, QString& value) const;
    // Starts from a null text; null when no manager answers.
    QString getProperty(const QString& key) const;
    // The attached property managers in attachment order, copied under the
    // list's lock. The device deletes them only in its destructor, so they
    // stay valid while the caller holds the device.
    std::list<DevicePropertyManager*> getPropertyManagers() const;

    // Has a scanner, a platform 1 to 7 and a port of a valid connection type.
    virtual bool isValid() const;
    // isValid() and the connected flag.
    virtual bool isConnected() const;
    // True while one of the property managers runs a command on the device.
    virtual bool isBusy() const;
    virtual DeviceState getState() const;
    virtual ProductID getProductId() const;
    virtual QString getProductName() const;
    virtual VendorID getVendorId() const;
    virtual QString getVendorName() const;
    virtual QString getSerial() const;
    // Applies a scan entry; the caller holds the data lock for writing.
    // changed: the connected flag differs, or both are connected and the
    // platform, state, ids, names or a non-empty serial differ. A
    // disconnected entry keeps the last known data. The port never changes.
    // A device away from its port (kept while busy) takes no entry that
    // shows another serial of a kind it knows one of (knownSerialLocked()):
    // that entry is another device, the object stays disconnected and the
    // scanner reports the newcomer once the port is free.
    virtual void setDataLocked(const DummyDevice& data, bool& changed, bool& connected);

    DevicePlatform getPlatform() const;
    PortNumber getPort() const;
    // The port without locking; it is fixed once the device has a scanner.
    const PortNumber& getPortLocked() const;

    // Hold off / resume the scan rounds of the device's scanner for its port.
    // Calls must be paired. Without a scanner nothing happens. Each block
    // that reached a scanner is remembered with that scanner and port, and
    // an unblock releases exactly the last one still open: a block taken
    // while the device was a placeholder (no scanner) releases nothing, even
    // once a scanner has adopted the device. An unblock without an open
    // block logs and does nothing.
    void blockScan();
    void unblockScan();

    // The device manager that made the device is going away while the
    // device is still held: releases the device's open blocks, waits for
    // block calls under way, drops the scanner and lets every property
    // manager drop what the factory owns. Later blocks do nothing and the
    // device is no longer valid.
    void detachFromManager();
    // The first step of detachFromManager() alone: later blocks do nothing
    // and the open ones are released. A block call of this device that waits
    // for a round may wait for the blocks of other devices, so the manager
    // takes this step on every device before it waits for any of them.
    void releaseScanBlocks();

signals:
    void dataChanged();
    void deviceLost();

protected:
    // The serial the device showed last in a mode whose serial is of the
    // kind of this state's (serialKindOf()); empty when it showed none, or
    // when the state shows no kind. The caller holds the data lock.
    virtual QString knownSerialLocked(DeviceState state) const;

    // Guards every data field below except the property-manager list.
    mutable QReadWriteLock m_dataLock;
    // Guards the property-manager list.
    mutable QReadWriteLock m_propertyManagerLock;

    DeviceScanner* m_scanner = nullptr;
    std::list<DevicePropertyManager*> m_propertyManagers;
    DevicePlatform m_platform = NoPlatform;
    PortNumber m_port;
    DeviceState m_state = NoState;
    QString m_serial;
    // The state the device was in when it showed m_serial.
    DeviceState m_serialState = NoState;
    QString m_vendorName;
    QString m_productName;
    VendorID m_vendorId = 0;
    ProductID m_productId = 0;
    bool m_connected = false;

private:
    // The entry shows a serial of a kind this device, away from its port,
    // knows another one of.
    bool isAnotherDeviceLocked(const DummyDevice& data) const;

    // One block that reached a scanner.
    struct OpenBlock
    {
        DeviceScanner* scanner;
        PortNumber port;
    };

    // Guards the open blocks, the count of block calls under way and the
    // detached flag. Never held while a scanner is called; taken before the
    // data lock.
    mutable QMutex m_blockMutex;
    QWaitCondition m_blockCallsEnded;
    std::vector<OpenBlock> m_openBlocks;
    int m_blockCallsUnderWay = 0;
    bool m_detached = false;
};

Q_DECLARE_METATYPE(DevicePtr)
