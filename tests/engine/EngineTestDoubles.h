// Test doubles of the engine tests: a scanner that never scans but counts the
// scan blocks of its devices and can report a fixed device map, a recorder of
// log lines, a tool runner with a fixed program path, and helpers to make
// flash devices in a given state.
#pragma once

#include <DeviceScanner.h>
#include <DummyDevice.h>
#include <FlashDevice2.h>
#include <LogHandler.h>
#include <LoggedObject.h>
#include <ProgramPathTool.h>
#include <RecordedLines.h>

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>

#include <map>
#include <vector>

namespace enginetest {

// A scanner that is never started: it gives devices a scanner, counts what
// they ask of it and reports the device map a test gives it.
class CountingScanner : public DeviceScanner
{
public:
    ~CountingScanner() override { stopAndWait(); }

    void blockScan(const PortNumber&) override
    {
        QMutexLocker locker(&m_countMutex);
        ++m_blocks;
    }
    void unblockScan(const PortNumber&) override
    {
        QMutexLocker locker(&m_countMutex);
        ++m_unblocks;
    }
    int blocks() const
    {
        QMutexLocker locker(&m_countMutex);
        return m_blocks;
    }
    int unblocks() const
    {
        QMutexLocker locker(&m_countMutex);
        return m_unblocks;
    }

    // The map getDevices() reports from now on.
    void setReportedDevices(const std::map<PortNumber, DevicePtr>& devices) { m_reported = devices; }
    void getDevices(std::map<PortNumber, DevicePtr>& devices) const override
    {
        devices.insert(m_reported.begin(), m_reported.end());
    }
    int getDevicesCount() const override { return int(m_reported.size()); }

protected:
    void initScan() override { }
    void endScan() override { }
    void scanDevices(std::list<DummyDevice>&) override { }

private:
    mutable QMutex m_countMutex;
    int m_blocks = 0;
    int m_unblocks = 0;
    std::map<PortNumber, DevicePtr> m_reported;
};

struct LogLine
{
    Logger::LogLevel level;
    QString prefix;
    QString message;

    bool operator==(const LogLine& other) const { return level == other.level && message == other.message; }
};

// Records the records a log handler emits, from whichever thread logs them.
class LogRecorder : public vqtest::RecordedLines<LogLine>
{
public:
    explicit LogRecorder(const LogHandler& handler)
    {
        recordHandler(handler, [](Logger::LogLevel level, const QString& prefix, const QString& message) {
            return LogLine { level, prefix, message };
        });
    }

    int count(Logger::LogLevel level, const QString& message) const
    {
        int result = 0;
        for (const LogLine& line : lines()) {
            result += (line.level == level && line.message == message) ? 1 : 0;
        }
        return result;
    }
};

// The port the helper devices sit on.
inline PortNumber testPort()
{
    return PortNumber(10, 0, 0, 7);
}

// A USB port of the first controller's hub.
inline PortNumber usbPort(unsigned char port)
{
    unsigned long long id = 0;
    PortNumber::getUsbPortID(std::vector<unsigned char> { 1, port }, id);
    return PortNumber(id, PortNumber::Usb20);
}

// A scan entry of a connected Android device.
inline DummyDevice entry(DeviceState state, const QString& serial, bool connected = true)
{
    DummyDevice data;
    data.platform = CorvaneAndroid;
    data.port = testPort();
    data.state = state;
    data.serial = serial;
    data.connected = connected;
    return data;
}

// Applies a scan entry as a scanner does.
inline void apply(FlashDevice2& device, const DummyDevice& data)
{
    bool changed = false;
    bool connected = false;
    device.setData(data, changed, connected);
}

// A flash device on the test port in the state, deleted with its last holder.
inline FlashDevice2Ptr makeDevice(DeviceScanner* scanner, DeviceState state,
                                  FlashDevice2::FlashState flashState = FlashDevice2::Idle,
                                  const QString& serial = QStringLiteral("SERIAL01"))
{
    FlashDevice2Ptr device(new FlashDevice2(entry(state, serial), scanner));
    device->setFlashState(flashState);
    return device;
}

} // namespace enginetest
