// A scanner whose enumeration returns a scripted list of entries, whose
// rounds can be held at their start until the test lets them go, and the
// helpers that record what its rounds report.
#pragma once

#include "DeviceFilter.h"
#include "DeviceScanner.h"
#include "DeviceTestDoubles.h"

#include <TestUtils.h>

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QStringList>

#include <atomic>
#include <list>
#include <map>

namespace tethratest {

class ScriptedScanner : public DeviceScanner
{
public:
    // A gated scanner starts each round only when the test releases one.
    explicit ScriptedScanner(bool gated = false)
        : m_gated(gated)
    {
    }
    ~ScriptedScanner() override
    {
        openGate();
        stopAndWait();
    }

    // The entries every following round enumerates.
    void setEntries(const std::list<DummyDevice>& entries)
    {
        QMutexLocker locker(&m_mutex);
        m_entries = entries;
    }

    // Lets one held round go on.
    void releaseRound() { m_permits.release(); }
    // Lets every round go on from now on.
    void openGate()
    {
        m_gated = false;
        m_permits.release();
    }
    // Whether a round is held at its start.
    bool isHeld() const { return m_held.load(); }

    // Rounds completed so far (counted when the round ends).
    int rounds() const { return m_rounds.load(); }

    // Releases one round and waits until it has ended.
    bool runRound(int timeoutMs = vqtest::kHangGuardMs)
    {
        const int before = rounds();
        releaseRound();
        return vqtest::waitUntil([&] { return rounds() > before; }, timeoutMs);
    }

    // The property manager attached to the device of that serial.
    devicetest::ScriptedPropertyManager* managerOf(const QString& serial)
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_managers.find(serial);
        return it == m_managers.end() ? nullptr : it->second;
    }

    // What the round did, in order: "init", "scan", "end".
    QStringList journal() const
    {
        QMutexLocker locker(&m_mutex);
        return m_journal;
    }

    using DeviceScanner::requestRound;
    using DeviceScanner::stopAndWait;

protected:
    void initScan() override
    {
        record(QStringLiteral("init"));
        if (m_gated) {
            m_held = true;
            // A held round goes on after 30 s at the latest.
            for (int waited = 0; m_gated && waited < 30000; waited += 20) {
                if (m_permits.tryAcquire(1, 20)) {
                    break;
                }
            }
            m_held = false;
        }
    }
    void endScan() override
    {
        record(QStringLiteral("end"));
        ++m_rounds;
    }
    void scanDevices(std::list<DummyDevice>& devices) override
    {
        record(QStringLiteral("scan"));
        QMutexLocker locker(&m_mutex);
        devices.insert(devices.end(), m_entries.begin(), m_entries.end());
    }
    DevicePropertyManager* allocatePropertyManager(Device* device, const DummyDevice& entry) override
    {
        auto* manager = new devicetest::ScriptedPropertyManager(QStringLiteral("scripted"), device);
        QMutexLocker locker(&m_mutex);
        m_managers[entry.serial] = manager;
        return manager;
    }

private:
    void record(const QString& what)
    {
        QMutexLocker locker(&m_mutex);
        m_journal.push_back(what);
    }

    mutable QMutex m_mutex;
    std::list<DummyDevice> m_entries;
    std::map<QString, devicetest::ScriptedPropertyManager*> m_managers;
    QStringList m_journal;
    std::atomic<bool> m_gated;
    std::atomic<bool> m_held { false };
    QSemaphore m_permits;
    std::atomic<int> m_rounds { 0 };
};

// Claims every entry as it is, marking it connected; the scripted entries
// carry their own platform and state.
class ClaimEverythingFilter : public DeviceFilter
{
public:
    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* /*data*/) const override
    {
        for (DummyDevice& entry : in) {
            entry.connected = true;
            out.push_back(entry);
        }
        in.clear();
    }
};

// Records the device signals of a scanner or manager as "lost SERIAL",
// "updated SERIAL", "detected SERIAL".
class SignalRecorder
{
public:
    template <class Source> void listen(Source* source, Qt::ConnectionType type = Qt::DirectConnection)
    {
        QObject::connect(
            source, &Source::deviceLost, &m_context, [this](const DevicePtr& d) { add("lost", d); }, type);
        QObject::connect(
            source, &Source::deviceUpdated, &m_context, [this](const DevicePtr& d) { add("updated", d); },
            type);
        QObject::connect(
            source, &Source::deviceDetected, &m_context, [this](const DevicePtr& d) { add("detected", d); },
            type);
    }

    QStringList events() const
    {
        QMutexLocker locker(&m_mutex);
        return m_events;
    }
    std::vector<DevicePtr> devices() const
    {
        QMutexLocker locker(&m_mutex);
        return m_devices;
    }
    bool receivedOnlyOn(QThread* thread) const
    {
        QMutexLocker locker(&m_mutex);
        for (QThread* receiver : m_threads) {
            if (receiver != thread) {
                return false;
            }
        }
        return true;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_events.clear();
        m_devices.clear();
        m_threads.clear();
    }

private:
    void add(const char* what, const DevicePtr& device)
    {
        QMutexLocker locker(&m_mutex);
        m_events.push_back(QLatin1String(what) + QLatin1Char(' ')
                           + (device ? device->getSerial() : QString()));
        m_devices.push_back(device);
        m_threads.push_back(QThread::currentThread());
    }

    QObject m_context;
    mutable QMutex m_mutex;
    QStringList m_events;
    std::vector<DevicePtr> m_devices;
    std::vector<QThread*> m_threads;
};

// A connected entry on a USB port of the given id.
inline DummyDevice scripted(unsigned long long portId, const QString& serial, DeviceState state = Pos,
                            DevicePlatform platform = Generic)
{
    DummyDevice data;
    data.platform = platform;
    data.port = PortNumber(portId, PortNumber::Usb20);
    data.state = state;
    data.serial = serial;
    data.vendorId = 0x1234;
    data.productId = 0x5678;
    return data;
}

} // namespace tethratest
