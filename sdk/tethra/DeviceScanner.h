// The scanner thread: enumerates attachment points, lets its filters claim
// them, keeps the claimed devices in a map keyed by port and reports what
// changed in each round.
#pragma once

#include "Device.h"
#include "DummyDevice.h"
#include "PortNumber.h"
#include "tethra_export.h"

#include <LoggedObject.h>

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

#include <cstdint>
#include <list>
#include <map>

class DeviceFactory;
class DeviceFilter;
class DeviceManager;
class DevicePropertyManager;

class TETHRA_EXPORT DeviceScanner : public QThread, public LoggedObject
{
    Q_OBJECT
public:
    DeviceScanner();
    // Stops the thread and waits for it. A subclass must already have done so
    // in its own destructor, since a running round calls its overrides.
    ~DeviceScanner() override;

    DeviceManager* getManager() const;
    // Links the scanner to its manager; true only for the first manager.
    bool setManager(DeviceManager* manager);
    // Stores the factory that makes this scanner's devices; set while linking,
    // before the thread runs.
    void setDeviceFactory(DeviceFactory* factory);

    // Appends a filter (null ignored, each filter once), binding its log
    // handler to the scanner's. Takes effect from the next round; the filter
    // stays owned by the caller.
    void addFilter(DeviceFilter* filter);
    // Removes the filter. A round already under way still uses it, so it may
    // be deleted only after that round has ended.
    void removeFilter(DeviceFilter* filter);
    // The filters in the order each round runs them.
    std::list<DeviceFilter*> getFilters() const;

    // The semaphore is released once when the round under way (or, between
    // rounds, the next one) ends; at once when the scanner is not running.
    void registerWaitForScan(QSemaphore& semaphore);
    // Withdraws a semaphore whose waiter gave up.
    void unregisterWaitForScan(QSemaphore& semaphore);

    // Adds every (port, device) of the map to `devices`; keys already there
    // keep their value.
    virtual void getDevices(std::map<PortNumber, DevicePtr>& devices) const;
    virtual int getDevicesCount() const;
    // The first device, in port order, whose serial equals `serial` ignoring
    // case.
    virtual DevicePtr getDeviceBySerial(const QString& serial) const;
    // The first device, in port order, whose port equals `port` in the
    // device port's sense, so its alternative ports count.
    virtual DevicePtr getDeviceByPort(const PortNumber& port) const;

    // A new device for a scan entry through the factory; empty without a
    // manager.
    DevicePtr createNewDevice(const DummyDevice& entry);
    // Applies a scan entry to a device (nothing for an empty pointer).
    void updateDevice(const DevicePtr& device, const DummyDevice& entry, bool& changed, bool& connected);

signals:
    void deviceDetected(const DevicePtr& p_spkDevice);
    void deviceUpdated(const DevicePtr& p_spkDevice);
    void deviceLost(const DevicePtr& p_spkDevice);

public slots:
    // All ones is ignored; any other value applies from the next pause.
    void setScanInterval(uint64_t p_ullInterval);
    // Starts the thread unless it is running. A stopped thread that is still
    // ending is waited for first.
    void startScan();
    // Asks the thread to end after the round under way, whose outside tools
    // are ended at once (interruption of the thread); does not wait.
    void stopScan();
    // Wakes a sleeping thread for an immediate round. A wake during a round
    // is lost.
    void scan();
    // Hold scan rounds off while a port is in use; the base does nothing.
    virtual void blockScan(const PortNumber& p_kPort);
    virtual void unblockScan(const PortNumber& p_kPort);

protected:
    // The scan loop.
    void run() override;

    // The bracket around the filters and the enumeration of each round.
    virtual void initScan() = 0;
    virtual void endScan() = 0;
    // Appends one unclaimed entry per attachment point found.
    virtual void scanDevices(std::list<DummyDevice>& devices) = 0;
    // One more property manager for a newly created device; the base gives
    // none.
    virtual DevicePropertyManager* allocatePropertyManager(Device* device, const DummyDevice& entry);

    // Asks the thread to stop and waits until it has ended. Subclass
    // destructors call it before they tear down what their overrides use.
    void stopAndWait();

    // Asks for a round as scan() does, for a change seen outside the rounds
    // (a USB arrival or removal): a sleeping thread starts one at once, and
    // a request made while a round runs is kept, so that the next round
    // follows that one without the pause. A round may have enumerated before
    // the change, so the request is never lost.
    void requestRound();

    // The scanner mutex, for subclasses that count under it.
    QMutex& scannerMutex() const;

private:
    enum Flag : unsigned
    {
        StopRequested = 1u << 0,
        Running = 1u << 1,
        // A round was asked for since the last round started.
        RoundRequested = 1u << 2
    };

    DevicePtr createNewDeviceLocked(const DummyDevice& entry);
    void releaseWaitersLocked();

    mutable QMutex m_mutex;
    DeviceManager* m_manager = nullptr;
    DeviceFactory* m_factory = nullptr;
    std::map<PortNumber, DevicePtr> m_devices;
    std::list<DeviceFilter*> m_filters;
    uint64_t m_scanInterval = 0;
    QWaitCondition m_wake;
    std::list<QSemaphore*> m_waiters;
    unsigned m_flags = 0;
};
