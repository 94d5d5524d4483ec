// Test doubles for the device records: a scanner that never scans and only
// records block requests, and a property manager whose answers, busy flag and
// updates are scripted and recorded.
#pragma once

#include "Device.h"
#include "DevicePropertyManager.h"
#include "DeviceScanner.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace devicetest {

// A scanner that is never started; it only gives devices a scanner and
// records what they ask of it.
class RecordingScanner : public DeviceScanner
{
public:
    ~RecordingScanner() override { stopAndWait(); }

    void blockScan(const PortNumber& p_kPort) override
    {
        QMutexLocker locker(&m_callsMutex);
        calls.push_back(QStringLiteral("block ") + p_kPort.toString());
    }
    void unblockScan(const PortNumber& p_kPort) override
    {
        QMutexLocker locker(&m_callsMutex);
        calls.push_back(QStringLiteral("unblock ") + p_kPort.toString());
    }

    std::vector<QString> calls;

protected:
    void initScan() override { }
    void endScan() override { }
    void scanDevices(std::list<DummyDevice>&) override { }

private:
    QMutex m_callsMutex;
};

// Answers one key with a fixed text, optionally only while the value is
// still null, and records every call in a shared journal.
class ScriptedPropertyManager : public DevicePropertyManager
{
public:
    ScriptedPropertyManager(const QString& name, Device* device, std::vector<QString>* journal = nullptr)
        : DevicePropertyManager(nullptr, device, DummyDevice())
        , m_name(name)
        , m_journal(journal)
    {
    }
    ~ScriptedPropertyManager() override
    {
        record(QStringLiteral("destroyed"));
        if (onDestroyed) {
            onDestroyed();
        }
    }

    using DevicePropertyManager::getProperty;
    void getProperty(const QString& key, QString& value) override
    {
        record(QStringLiteral("get ") + key + QStringLiteral(" seen '") + value + QStringLiteral("'"));
        if (whileAsked) {
            whileAsked();
        }
        if (key == answeredKey && (!onlyWhenNull || value.isNull())) {
            value = answer;
        }
    }
    bool isBusy() const override { return busy.load(); }
    void deviceUpdated(const DummyDevice& data) override
    {
        ++updates;
        lastUpdate = data;
        record(QStringLiteral("updated"));
    }

    QString answeredKey;
    QString answer;
    bool onlyWhenNull = false;
    std::atomic<bool> busy { false };
    std::atomic<int> updates { 0 };
    DummyDevice lastUpdate;
    // Runs inside getProperty, before the answer is written.
    std::function<void()> whileAsked;
    std::function<void()> onDestroyed;

private:
    void record(const QString& what)
    {
        if (m_journal != nullptr) {
            m_journal->push_back(m_name + QStringLiteral(": ") + what);
        }
    }

    QString m_name;
    std::vector<QString>* m_journal;
};

// A scan entry with the usual fields filled.
inline DummyDevice entry(bool connected, DeviceState state = Pos,
                         const QString& serial = QStringLiteral("SER1"), DevicePlatform platform = Generic)
{
    DummyDevice data;
    data.platform = platform;
    data.port = PortNumber(0x0200000000010200ULL, PortNumber::Usb20); // 0/3/2
    data.state = state;
    data.serial = serial;
    data.vendorName = QStringLiteral("Vendor");
    data.productName = QStringLiteral("Product");
    data.vendorId = 0x1234;
    data.productId = 0x5678;
    data.connected = connected;
    return data;
}

} // namespace devicetest
