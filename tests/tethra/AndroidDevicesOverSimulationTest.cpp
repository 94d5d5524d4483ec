// The USB scanner with the programs' six filters, in their order, over the
// simulated devices: an Android device is detected in its main OS, found in
// its provisioning OS after a reboot into fastboot, and lost when unplugged.
// Then the real adb and fastboot, where installed, list no device.

#include <AdbDeviceFilter.h>
#include <AdbDeviceFilterData.h>
#include <DeviceManager.h>
#include <FastbootDeviceFilterData.h>

#include "../sim/SimDevices.h"
#include "LogRecorder.h"
#include "ProgramPathTool.h"
#include "SimulatedUsbFilters.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Event
{
    QString kind;
    DeviceState state;
    DevicePlatform platform;
    QString serial;
};

const QString kSerial = QStringLiteral("SIM0A5F01");

// A TCP port of the loopback interface that nothing listens on now; 0 when
// none could be found.
quint16 unusedTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Sets an environment variable of this process until the object goes.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

} // namespace

TEST(AndroidDevicesOverSimulationTest, DetectedRebootedIntoFastbootAndLost)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kSerial, QStringLiteral("device")));
    ASSERT_TRUE(sim.setRebootDelay(kSerial, 300));
    sim.exportEnvironment();

    // The filters outlive the manager, which stops and deletes the scanner.
    vqtest::SimulatedUsbFilters filters;
    {
        DeviceManager manager;
        filters.attachTo(manager);
        tethratest::LogRecorder log(manager);
        // What the scanner and its filters logged, shown when a wait fails.
        const auto logText = [&log] {
            std::string text;
            for (const tethratest::LogLine& line : log.lines()) {
                text += line.message.toStdString() + "\n";
            }
            return text;
        };

        std::vector<Event> events;
        DevicePtr current;
        const auto record = [&](const char* kind) {
            return [&events, &current, kind](const DevicePtr& device) {
                events.push_back(
                    { QLatin1String(kind), device->getState(), device->getPlatform(), device->getSerial() });
                current = device;
            };
        };
        QObject::connect(&manager, &DeviceManager::deviceDetected, record("detected"));
        QObject::connect(&manager, &DeviceManager::deviceUpdated, record("updated"));
        QObject::connect(&manager, &DeviceManager::deviceLost, record("lost"));
        const auto seen = [&events](const char* kind, DeviceState state) {
            return std::any_of(events.begin(), events.end(), [&](const Event& e) {
                return e.kind == QLatin1String(kind) && e.state == state;
            });
        };

        manager.startAllScanners();

        // Main OS: claimed by the adb filter.
        ASSERT_TRUE(vqtest::waitUntil([&] { return seen("detected", Mos); })) << logText();
        EXPECT_EQ(events.front().platform, CorvaneAndroid);
        EXPECT_EQ(events.front().serial.toLower(), kSerial.toLower());
        EXPECT_FALSE(current->getProperty(QStringLiteral("battery")).isEmpty());
        EXPECT_EQ(current->getProperty(QStringLiteral("android.ro.bootmode")).trimmed(),
                  QStringLiteral("normal"));

        // Rebooted into fastboot: the idle device is lost, and found again in
        // the provisioning OS, claimed by the fastboot filter.
        events.clear();
        current.reset();
        QString output;
        ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kSerial, "reboot", "bootloader" }, &output), 0)
            << output.toStdString();
        ASSERT_TRUE(vqtest::waitUntil([&] { return seen("detected", Pos); })) << logText();
        EXPECT_TRUE(seen("lost", Mos));
        EXPECT_FALSE(seen("updated", Pos));
        EXPECT_EQ(current->getPlatform(), CorvaneAndroid);
        EXPECT_TRUE(sim.commandLog(kSerial).contains(QStringLiteral("adb -s ") + kSerial
                                                     + QStringLiteral(" reboot bootloader")));

        // Unplugged: lost.
        events.clear();
        current.reset();
        ASSERT_TRUE(sim.unplug(kSerial));
        ASSERT_TRUE(vqtest::waitUntil([&] { return seen("lost", Pos); })) << logText();
        EXPECT_EQ(manager.getDevicesCount(), 0);

        manager.stopAllScanners();
        current.reset();
        events.clear();
    }
    sim.tool(QStringLiteral("adb"), { "kill-server" });
}

TEST(AndroidDevicesOverSimulationTest, RealToolsListNoDevice)
{
    const QString adbPath = QStringLiteral("/usr/bin/adb");
    const QString fastbootPath = QStringLiteral("/usr/bin/fastboot");
    if (!QFileInfo(adbPath).isExecutable() || !QFileInfo(fastbootPath).isExecutable()) {
        GTEST_SKIP() << "adb and fastboot are not installed";
    }
    // A server of our own on a port nobody uses: the machine's own server
    // (port 5037) is neither used nor stopped.
    const quint16 port = unusedTcpPort();
    ASSERT_NE(port, 0);
    const QByteArray portText = QByteArray::number(port);
    const ScopedVariable serverPort("ANDROID_ADB_SERVER_PORT", portText);
    // The server writes its log into the temporary folder: the test's HOME
    // holds it, so that nothing is left in the machine's own.
    const ScopedVariable logFolder("TMPDIR", QFile::encodeName(QDir::homePath()));
    {
        // Nothing is attached to a build machine: both listings are empty.
        ProgramPathTool adb(adbPath);
        const AdbDeviceFilter filter(new ProgramPathTool(adbPath));
        QString output;
        const int result = adb(output, { QStringLiteral("devices") }, 15000);
        EXPECT_EQ(result, 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("List of devices attached"))) << output.toStdString();
        EXPECT_TRUE(AdbDeviceFilterData::parseListing(output, nullptr, nullptr).empty());

        ProgramPathTool fastboot(fastbootPath);
        LogHandler handler;
        FastbootDeviceFilterData listing(&handler, &fastboot, nullptr);
        EXPECT_TRUE(listing.getListedSerials().empty());
    }
    // Stop the server this test started, and only that one.
    QProcess kill;
    kill.start(adbPath,
               { QStringLiteral("-P"), QString::fromLatin1(portText), QStringLiteral("kill-server") });
    ASSERT_TRUE(kill.waitForFinished(vqtest::kHangGuardMs));
    EXPECT_EQ(kill.exitCode(), 0) << kill.readAll().toStdString();
}
