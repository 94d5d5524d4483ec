// The flash manager without simulated devices: flash devices made by the
// tests, stand-in tools whose exit code, output and duration the tests set.
// Refusals and their one finish, a single start per idle device, stopping,
// on-demand starts, the controller's hooks, reboot refusals and failures, the
// main thread's calls while the manager's thread sits in a reboot, and the
// destructor with runs still going.

#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"
#include "ScriptedFlashCommand.h"

#include <DeviceManager.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FlashController.h>
#include <FlashManager.h>
#include <FlashRunnable.h>
#include <FlashUtils.h>
#include <FlashVersion.h>
#include <JsonObject.h>
#include <TestUtils.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace enginetest;

namespace {

QString fakeTool(const char* name)
{
    return vqtest::fixture(QStringLiteral("engine/fake-tools/")) + QLatin1String(name);
}

// The process's registry with the stand-in adb and fastboot, and the
// stand-ins' settings, for one test.
class FakeTools
{
public:
    explicit FakeTools(bool withRegistry = true)
    {
        if (withRegistry) {
            m_registry.reset(new ExternalToolManager(vqtest::binDir()));
            m_registry->setTool(QStringLiteral("adb"), fakeTool("adb"));
            m_registry->setTool(QStringLiteral("fastboot"), fakeTool("fastboot"));
            FlashUtils::m_pkManager = m_registry.get();
        }
        qputenv("VQ_FAKE_LOG", QFile::encodeName(logPath()));
    }
    ~FakeTools()
    {
        FlashUtils::m_pkManager = nullptr;
        for (const char* name : { "VQ_FAKE_LOG", "VQ_FAKE_RELEASE", "VQ_FAKE_EXIT", "VQ_FAKE_OUTPUT" }) {
            qunsetenv(name);
        }
    }

    QString logPath() const { return m_dir.path() + QStringLiteral("/calls"); }
    QString releasePath() const { return m_dir.path() + QStringLiteral("/release"); }
    QStringList calls() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void hold() { qputenv("VQ_FAKE_RELEASE", QFile::encodeName(releasePath())); }
    void release()
    {
        QFile file(releasePath());
        file.open(QIODevice::WriteOnly);
    }
    void exitWith(int code) { qputenv("VQ_FAKE_EXIT", QByteArray::number(code)); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ExternalToolManager> m_registry;
};

// A manager on the test's thread with its signals and log recorded.
struct Manager
{
    Manager()
        : recorder(*manager.getLogHandler())
    {
        events.watch(&manager, &FlashManager::flashStarted, &FlashManager::flashFinished,
                     &FlashManager::flashProgress, &FlashManager::flashInfoChanged);
    }
    bool waitFinished(int count = 1, int timeoutMs = vqtest::kHangGuardMs)
    {
        return vqtest::waitUntil([&] { return events.count(QStringLiteral("finished")) >= count; },
                                 timeoutMs);
    }
    QString entries() const { return events.entries().join(QLatin1Char('\n')); }

    FlashManager manager;
    SignalLog events;
    LogRecorder recorder;
};

LogLine line(Logger::LogLevel level, const QString& text)
{
    return { level, QString(), text };
}

std::string dump(const std::vector<LogLine>& lines)
{
    std::string text;
    for (const LogLine& l : lines) {
        text += std::to_string(int(l.level)) + " [" + l.prefix.toStdString() + "] " + l.message.toStdString()
            + "\n";
    }
    return text;
}

// The file of a configuration that only allows some platforms; the file
// lives as long as the process (a configuration only refers to it).
QSharedPointer<FlashConfiguration> forPlatforms(const QList<DevicePlatform>& platforms,
                                                const QSharedPointer<FlashConfiguration>& configuration)
{
    static std::vector<QSharedPointer<PlatformFile>> files;
    QSharedPointer<PlatformFile> file(new PlatformFile());
    file->setPlatforms(platforms);
    configuration->setFlashFileManager(file);
    files.push_back(file);
    return configuration;
}

class AnsweringController : public FlashController
{
public:
    int start = 0;
    int result = 1;
    int checkFlashStart(const FlashDevice2Ptr&) override { return start; }
    int checkFlashResult(const FlashDevice2Ptr&, FlashTypes::FlashStatus, FlashTypes::CommandType) override
    {
        return result;
    }
};

// Download-mode start (no wait for the state and no first delay) with one
// command that holds the run while the flag is set (10 s at the most).
QSharedPointer<FlashConfiguration> heldWhile(const std::atomic<bool>& hold)
{
    return makeConfiguration(DnxFw,
                             { waiting(FlashTypes::Shell, 0, 0, [&hold](const SharedPointer<FlashRunner>&) {
                                 for (int i = 0; i < 10000 && hold.load(); ++i) {
                                     QThread::msleep(1);
                                 }
                             }) });
}

} // namespace

TEST(FlashManagerTest, PlatformMismatchEndsOnceAndAnEmptyListAllowsEveryDevice)
{
    CountingScanner scanner;
    Manager m;
    const auto refused = [] {
        return forPlatforms({ SamsungAndroid }, makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0) }));
    };
    FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    EXPECT_FALSE(m.manager.startDeviceFlash(device, refused()));
    EXPECT_EQ(m.entries().toStdString(), "progress 1/1\ninfo Wrong device type\nfinished 1/15");
    EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
    EXPECT_EQ(m.recorder.count(Logger::ERROR,
                               QStringLiteral("Cannot start flash, device type does not match the platform "
                                              "specified in flash file")),
              1);

    m.events.clear();
    m.manager.rebootAndStartDeviceFlash(device, refused());
    EXPECT_EQ(m.entries().toStdString(), "started\nprogress 1/1\ninfo Wrong device type\nfinished 1/15");
    EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);

    m.events.clear();
    EXPECT_TRUE(m.manager.startDeviceFlash(
        device, forPlatforms({}, makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0) }))));
    ASSERT_TRUE(m.waitFinished());
    EXPECT_EQ(m.events.entries().last(), QStringLiteral("finished 0/3"));
    EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
}

TEST(FlashManagerTest, OnlyAnIdleDeviceStartsAndOnlyOnce)
{
    // Declared first: a run still going at the end must find it.
    std::atomic<bool> hold { true };
    CountingScanner scanner;
    Manager m;
    const auto configuration = heldWhile(hold);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        hold = true;
        m.events.clear();
        m.recorder.clear();
        FlashDevice2Ptr device = makeDevice(&scanner, Mos);
        std::atomic<int> started { 0 };
        std::thread first([&] { started += m.manager.startDeviceFlash(device, configuration) ? 1 : 0; });
        std::thread second([&] { started += m.manager.startDeviceFlash(device, configuration) ? 1 : 0; });
        first.join();
        second.join();
        EXPECT_EQ(started.load(), 1);
        EXPECT_EQ(m.recorder.count(Logger::WARNING, QStringLiteral("Device is already flashing")), 1);
        // A request while it runs is refused without a signal.
        m.manager.rebootAndStartDeviceFlash(device, configuration);
        EXPECT_EQ(
            m.recorder.count(Logger::ERROR, QStringLiteral("Cannot start flash, flash already in progress")),
            1);
        hold = false;
        ASSERT_TRUE(m.waitFinished()) << m.entries().toStdString();
        vqtest::waitUntil([] { return false; }, 30);
        EXPECT_EQ(m.events.count(QStringLiteral("finished")), 1);
        EXPECT_EQ(m.events.count(QStringLiteral("started")), 1);
        EXPECT_TRUE(vqtest::waitUntil([&] { return device->getFlashState() == FlashDevice2::Idle; }));
    }
}

TEST(FlashManagerTest, StopEndsARunningFlash)
{
    CountingScanner scanner;
    Manager m;
    FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    // The command outlasts the hang guard: only the stop ends the flash in time.
    ASSERT_TRUE(m.manager.startDeviceFlash(
        device, makeConfiguration(Mos, { waiting(FlashTypes::Adb, 0, vqtest::kOutlastsHangGuardMs) })));
    ASSERT_TRUE(vqtest::waitUntil([&] { return device->isFlashing(); }));
    vqtest::waitUntil([] { return false; }, 700); // into the command
    EXPECT_TRUE(m.manager.stopFlash(device));
    ASSERT_TRUE(m.waitFinished(1, vqtest::kHangGuardMs));
    EXPECT_EQ(m.events.entries().last(), QStringLiteral("finished 2/2"));
    EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);

    // A device being prepared (rebooting) is not stopped; nor is an idle one.
    device->setFlashState(FlashDevice2::Preparing);
    EXPECT_TRUE(m.manager.stopFlash(device));
    EXPECT_EQ(device->getFlashState(), FlashDevice2::Preparing);
    EXPECT_TRUE(m.manager.stopFlash(FlashDevice2Ptr()));
}

TEST(FlashManagerTest, StopAllEmptiesTheVirtualDevicesAndStopsFlashes)
{
    DeviceManager devices;
    devices.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
    auto* scanner = new CountingScanner();
    devices.addScanner(scanner);
    Manager m;
    m.manager.setDeviceManager(&devices);
    FlashDevice2Ptr device = makeDevice(scanner, Mos);
    scanner->setReportedDevices({ { device->getPort(), DevicePtr(device) } });
    ASSERT_TRUE(devices.createVirtualDevice());

    EXPECT_TRUE(m.manager.stopFlash());
    std::map<PortNumber, DevicePtr> all;
    devices.getDevices(all);
    EXPECT_EQ(all.size(), 1u) << "only the scanner's device";

    ASSERT_TRUE(
        m.manager.startDeviceFlash(device, makeConfiguration(Mos, { waiting(FlashTypes::Adb, 0, 60000) })));
    ASSERT_TRUE(vqtest::waitUntil([&] { return device->isFlashing(); }));
    EXPECT_TRUE(m.manager.isDeviceFlashing());
    EXPECT_EQ(m.manager.getNbDeviceConnected(Mos), 1);
    EXPECT_TRUE(m.manager.stopFlash());
    ASSERT_TRUE(m.waitFinished(1, vqtest::kHangGuardMs));
    EXPECT_EQ(m.events.entries().last().left(10), QStringLiteral("finished 2"));
    EXPECT_FALSE(m.manager.isDeviceFlashing());
    scanner->setReportedDevices({});
    m.manager.setDeviceManager(nullptr);
}

// A firmware download started with no single device to take runs on a
// virtual device, which no scanner reports: it is a flash all the same, so the
// window shows it and offers its Stop, and the shut-down stops it.
TEST(FlashManagerTest, AVirtualDeviceFlashingCounts)
{
    DeviceManager devices;
    devices.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
    devices.addScanner(new CountingScanner());
    Manager m;
    m.manager.setDeviceManager(&devices);
    const FlashDevice2Ptr placeholder = devices.createVirtualDevice().dynamicCast<FlashDevice2>();
    ASSERT_TRUE(placeholder);
    EXPECT_FALSE(m.manager.isDeviceFlashing());

    ASSERT_TRUE(m.manager.startDeviceFlash(
        placeholder,
        makeConfiguration(DnxFw, { waiting(FlashTypes::Shell, 0, vqtest::kOutlastsHangGuardMs) })));
    ASSERT_TRUE(vqtest::waitUntil([&] { return placeholder->isFlashing(); }));
    EXPECT_TRUE(m.manager.isDeviceFlashing());
    EXPECT_TRUE(m.manager.stopFlash());
    ASSERT_TRUE(m.waitFinished(1, vqtest::kHangGuardMs));
    EXPECT_FALSE(m.manager.isDeviceFlashing());
    m.manager.setDeviceManager(nullptr);
}

// What the detection of a device starts, and what the manager tells of it
// beforehand (flashesOnDemand(), which the window says of a device it shows
// on no panel): a device whose flash is under way is flashed, though its
// detection starts nothing.
TEST(FlashManagerTest, OnDemandStartsOnlyDevicesInTheStartState)
{
    CountingScanner scanner;
    struct Case
    {
        const char* name;
        DeviceState start; // NoState: no configuration
        DeviceState device;
        FlashDevice2::FlashState flashState;
        FlashManager::FlashStartMode mode;
        bool flashes;
        bool told; // flashesOnDemand() before the detection
        const char* info; // the one INFO line, or null
    };
    const std::vector<Case> cases = {
        { "in the start state", Mos, Mos, FlashDevice2::Idle, FlashManager::OnDemandStart, true, true,
          nullptr },
        { "another state", Pos, Mos, FlashDevice2::Idle, FlashManager::OnDemandStart, false, false,
          "Cannot start on-demand flash, device must be first in 'pos' state" },
        { "charger OS configuration", Cos, Cos, FlashDevice2::Idle, FlashManager::OnDemandStart, false, false,
          "Cannot start on-demand flash, flash file start state not supported" },
        // A run refuses the test OS as its start state: no device is started.
        { "test OS configuration", Tos, Tos, FlashDevice2::Idle, FlashManager::OnDemandStart, false, false,
          "Cannot start on-demand flash, flash file start state not supported" },
        { "no configuration", NoState, Mos, FlashDevice2::Idle, FlashManager::OnDemandStart, false, false,
          "Cannot start on-demand flash, invalid flash file" },
        { "busy device", Mos, Mos, FlashDevice2::Preparing, FlashManager::OnDemandStart, false, true,
          nullptr },
        { "flashing device in another state", Pos, Mos, FlashDevice2::Flashing, FlashManager::OnDemandStart,
          false, true, nullptr },
        { "manual mode", Mos, Mos, FlashDevice2::Idle, FlashManager::ManualStart, false, false, nullptr },
        { "flashing device in manual mode", Mos, Mos, FlashDevice2::Flashing, FlashManager::ManualStart,
          false, false, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manager m;
        const auto configuration = c.start == NoState
            ? QSharedPointer<FlashConfiguration>()
            : makeConfiguration(c.start, { waiting(FlashTypes::Shell, 0) });
        m.manager.setFlashManagerMode(FlashManager::OnDemandStart, configuration);
        m.manager.setFlashManagerMode(c.mode, configuration);
        m.recorder.clear();
        FlashDevice2Ptr device = makeDevice(&scanner, c.device, c.flashState);
        EXPECT_EQ(m.manager.flashesOnDemand(device), c.told);
        ASSERT_TRUE(QMetaObject::invokeMethod(&m.manager, "onNewDevice", Qt::DirectConnection,
                                              Q_ARG(DevicePtr, DevicePtr(device))));
        if (c.flashes) {
            ASSERT_TRUE(m.waitFinished());
            EXPECT_EQ(m.events.entries().last(), QStringLiteral("finished 0/3"));
        } else {
            vqtest::waitUntil([] { return false; }, 50);
            EXPECT_EQ(m.events.entries().size(), 0);
        }
        std::vector<LogLine> expected;
        if (c.info != nullptr) {
            expected.push_back(line(Logger::INFO, QString::fromUtf8(c.info)));
        }
        std::vector<LogLine> infos;
        for (const LogLine& l : m.recorder.lines()) {
            if (l.level == Logger::INFO && l.message.startsWith(QStringLiteral("Cannot"))) {
                infos.push_back(l);
            }
        }
        EXPECT_EQ(infos, expected) << dump(m.recorder.lines());
        device->setFlashState(FlashDevice2::Idle);
    }
}

TEST(FlashManagerTest, ControllerHooks)
{
    CountingScanner scanner;
    struct Case
    {
        int start;
        int result;
        int runSucceeds;
        const char* entries;
        const char* message;
    };
    const std::vector<Case> cases = {
        { 1, 1, 1, "", nullptr },
        { 2, 1, 1, "finished 1/14", nullptr },
        { 0, 1, 0, "finished 1/3", "Flash controllers result ignored, keeping device flash result" },
        { 0, 2, 1, "finished 1/14", "Flash failed by flash controllers" },
        { 0, 0, 0, "finished 0/14", "Flash controllers force flash success" },
        { 0, 0, 1, "finished 0/3", "Flash controllers force flash success (flash already succeed)" },
        { 0, 7, 0, "finished 1/3", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.result) + "/"
                     + std::to_string(c.runSucceeds));
        Manager m;
        AnsweringController controller;
        controller.start = c.start;
        controller.result = c.result;
        m.manager.setFlashController(&controller);
        FlashDevice2Ptr device = makeDevice(&scanner, Mos);
        const bool started = m.manager.startDeviceFlash(
            device,
            makeConfiguration(
                DnxFw,
                { waiting(FlashTypes::Shell,
                          c.runSucceeds ? FlashCommand::PerformSuccess : FlashCommand::PerformError) }));
        EXPECT_EQ(started, c.start == 0);
        if (started) {
            ASSERT_TRUE(m.waitFinished());
        }
        QStringList finishes;
        for (const QString& entry : m.events.entries()) {
            if (entry.startsWith(QStringLiteral("finished"))) {
                finishes << entry;
            }
        }
        EXPECT_EQ(finishes.join(QLatin1Char('\n')).toStdString(), std::string(c.entries));
        if (c.message != nullptr) {
            EXPECT_EQ(m.recorder.count(c.result == 2                         ? Logger::ERROR
                                           : c.result == 0 && !c.runSucceeds ? Logger::INFO
                                                                             : Logger::DEBUG,
                                       QString::fromUtf8(c.message)),
                      1)
                << dump(m.recorder.lines());
        }
        EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
        m.manager.setFlashController(nullptr);
    }
}

// A start in download mode sends the device there once its run is on the
// pool, and only then: a start its controller refuses leaves it as it is.
TEST(FlashManagerTest, ADownloadModeStartRebootsOnlyWhenItsRunGoesOn)
{
    FakeTools tools;
    CountingScanner scanner;
    struct Case
    {
        int start; // the controller's answer
        const char* finishes;
        const char* reboot; // the stand-in's command line, or null when none ran
    };
    const std::vector<Case> cases = {
        { 1, "", nullptr },
        { 2, "finished 1/14", nullptr },
        { 0, "finished 0/3", "adb -s SERIAL01:5555 reboot" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        QFile::remove(tools.logPath());
        Manager m;
        AnsweringController controller;
        controller.start = c.start;
        m.manager.setFlashController(&controller);
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
        m.manager.rebootAndStartDeviceFlash(
            device, makeConfiguration(DnxFw, { waiting(FlashTypes::Shell, FlashCommand::PerformSuccess) }));
        if (c.start != 1) {
            ASSERT_TRUE(m.waitFinished()) << m.entries().toStdString();
        }
        EXPECT_TRUE(vqtest::waitUntil([&] { return device->getFlashState() == FlashDevice2::Idle; }));
        EXPECT_EQ(m.events.entries().filter(QStringLiteral("finished")).join('\n').toStdString(),
                  std::string(c.finishes));
        EXPECT_EQ(tools.calls().join('\n').toStdString(), std::string(c.reboot == nullptr ? "" : c.reboot));
        m.manager.setFlashController(nullptr);
    }
}

TEST(FlashManagerTest, RebootRefusalsAndFailuresEndWithStateResult)
{
    FakeTools tools;
    struct Case
    {
        const char* name;
        DevicePlatform platform;
        DeviceState device;
        DeviceState start;
        int toolExit;
        std::vector<LogLine> lines; // the lines from the reboot on
        const char* entries;
        const char* call; // the stand-in's command line, or null when none ran
    };
    const QString serial = QStringLiteral("SERIAL01");
    const LogLine ended = line(Logger::ERROR, "Flash failed (Command type: Initial device state)");
    const std::vector<Case> cases = {
        { "recovery OS",
          CorvaneAndroid,
          Ros,
          Mos,
          0,
          { line(Logger::INFO, "Cannot start flash from Recovery OS state"), ended },
          "finished 1/6",
          nullptr },
        { "download mode of a SoC",
          CorvaneSoc,
          DnxFw,
          Pos,
          0,
          { line(Logger::ERROR,
                 "Automatic reboot is not supported on this device, please reboot the device manually"),
            line(Logger::ERROR, "Failed to reboot the device"), ended },
          "started\nfinished 1/6",
          nullptr },
        { "test OS to main OS",
          CorvaneAndroid,
          Tos,
          Mos,
          0,
          { line(Logger::INFO, "Don't know how to reboot device " + serial + " to Main OS from 'tos'"),
            line(Logger::ERROR, "Failed to reboot the device"), ended },
          "started\nfinished 1/6",
          nullptr },
        { "test OS over adb",
          CorvaneAndroid,
          Tos,
          DnxOs,
          0,
          { line(Logger::INFO, "Don't know how to reboot device " + serial + " to DnS OS from 'tos'"),
            line(Logger::ERROR, "Failed to reboot the device"), ended },
          "started\nfinished 1/6",
          nullptr },
        { "adb failing",
          CorvaneAndroid,
          Mos,
          Pos,
          1,
          { line(Logger::INFO, "Reboot device " + serial + " with ADB..."),
            line(Logger::ERROR, "Reboot of device " + serial + " failed (1)"),
            line(Logger::ERROR, "Failed to reboot the device"), ended },
          "started\nfinished 1/6",
          "adb -s SERIAL01:5555 reboot bootloader" },
        { "fastboot to download OS",
          SamsungAndroid,
          Pos,
          DnxOs,
          3,
          { line(Logger::INFO, "Reboot device " + serial + " with Fastboot..."),
            line(Logger::ERROR, "Reboot of device " + serial + " failed (3)"),
            line(Logger::ERROR, "Failed to reboot the device"), ended },
          "started\nfinished 1/6",
          "fastboot -s tcp:SERIAL01 oem reboot dnx" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(tools.logPath());
        tools.exitWith(c.toolExit);
        Manager m;
        CountingScanner scanner;
        DummyDevice data = entry(c.device, serial);
        data.platform = c.platform;
        FlashDevice2Ptr device(new FlashDevice2(data, &scanner));
        m.manager.rebootAndStartDeviceFlash(device,
                                            makeConfiguration(c.start, { waiting(FlashTypes::Shell, 0) }));
        EXPECT_EQ(m.entries().toStdString(), std::string(c.entries));
        std::vector<LogLine> lines = m.recorder.lines();
        lines.erase(lines.begin(), std::find_if(lines.begin(), lines.end(), [](const LogLine& l) {
                        return !l.message.startsWith(QStringLiteral("Start flashing"));
                    }));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const LogLine& l) {
                                       return l.message.startsWith(QStringLiteral("Start flashing"));
                                   }),
                    lines.end());
        EXPECT_EQ(lines, c.lines) << dump(m.recorder.lines());
        EXPECT_EQ(tools.calls(),
                  c.call == nullptr ? QStringList() : QStringList { QString::fromUtf8(c.call) });
        EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
    }
}

TEST(FlashManagerTest, WithoutRegistryARebootFailsAndTheToolCheckSaysNo)
{
    CountingScanner scanner;
    {
        FakeTools none(false);
        Manager m;
        EXPECT_FALSE(m.manager.rebootDevice(makeDevice(&scanner, Mos), Pos));
        EXPECT_EQ(m.recorder.count(Logger::ERROR, QStringLiteral("Reboot of device SERIAL01 failed (-1)")),
                  1);
        EXPECT_FALSE(m.manager.checkAndroidSDK());
    }
    FakeTools tools;
    Manager m;
    EXPECT_TRUE(m.manager.checkAndroidSDK());
    EXPECT_EQ(tools.calls(), (QStringList { QStringLiteral("fastboot help"), QStringLiteral("adb help") }));
    tools.exitWith(1);
    EXPECT_FALSE(m.manager.checkAndroidSDK());
    // Forced, a device already in the target is rebooted all the same.
    tools.exitWith(0);
    QFile::remove(tools.logPath());
    EXPECT_TRUE(m.manager.rebootDevice(makeDevice(&scanner, Mos), Mos, true));
    EXPECT_TRUE(m.manager.rebootDevice(makeDevice(&scanner, Mos), Mos));
    EXPECT_EQ(tools.calls(), QStringList { QStringLiteral("adb -s SERIAL01:5555 reboot") });
}

TEST(FlashManagerTest, MainThreadCallsAnswerWhileTheManagerThreadReboots)
{
    FakeTools tools;
    tools.hold();
    DeviceManager devices;
    auto* scanner = new CountingScanner();
    devices.addScanner(scanner);
    FlashDevice2Ptr rebooting = makeDevice(scanner, Mos);
    CountingScanner otherScanner;
    FlashDevice2Ptr other = makeDevice(&otherScanner, Mos, FlashDevice2::Idle, QStringLiteral("SERIAL02"));
    scanner->setReportedDevices({ { rebooting->getPort(), DevicePtr(rebooting) } });

    QThread thread;
    auto* manager = new FlashManager();
    manager->setDeviceManager(&devices);
    manager->moveToThread(&thread);
    thread.start();
    SignalLog events;
    events.watch(manager, &FlashManager::flashStarted, &FlashManager::flashFinished,
                 &FlashManager::flashProgress, &FlashManager::flashInfoChanged);

    const auto configuration = makeConfiguration(Pos, { waiting(FlashTypes::Shell, 0) });
    QMetaObject::invokeMethod(manager, "rebootAndStartDeviceFlash", Qt::QueuedConnection,
                              Q_ARG(FlashDevice2Ptr, rebooting), Q_ARG(FlashConfigurationPtr, configuration));
    ASSERT_TRUE(vqtest::waitUntil([&] { return tools.calls().size() == 1; }));

    // The reboot's tool is held until the test releases it, so the manager
    // thread stays in the reboot: every call below must answer while it is
    // held. A call that waited for that thread would return only once the
    // guard released the tool after the hang guard's time.
    std::mutex guardMutex;
    std::condition_variable guardWake;
    bool answered = false;
    std::atomic<bool> guardReleased { false };
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(guardMutex);
        if (!guardWake.wait_for(lock, std::chrono::milliseconds(vqtest::kHangGuardMs),
                                [&] { return answered; })) {
            guardReleased = true;
            tools.release();
        }
    });
    const auto answers = [&](const char* what, const std::function<void()>& call) {
        call();
        EXPECT_FALSE(guardReleased.load()) << what << " waited for the reboot";
    };
    answers("isDeviceFlashing", [&] { EXPECT_FALSE(manager->isDeviceFlashing()); });
    answers("startDeviceFlash of the rebooting device",
            [&] { EXPECT_FALSE(manager->startDeviceFlash(rebooting, configuration)); });
    answers("startDeviceFlash of another device", [&] {
        EXPECT_TRUE(manager->startDeviceFlash(
            other, makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0, vqtest::kOutlastsHangGuardMs) })));
    });
    // A device's own stop leaves a start in its reboot alone.
    answers("stopFlash", [&] { EXPECT_TRUE(manager->stopFlash(rebooting)); });
    answers("setFlashManagerMode",
            [&] { manager->setFlashManagerMode(FlashManager::ManualStart, configuration); });
    answers("setFlashManagerBehavior",
            [&] { manager->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_POLL_DEVICE_INFO); });
    EXPECT_EQ(manager->getFlashManagerBehavior(), FMConst::FM_BEHAVIOR_POLL_DEVICE_INFO);
    EXPECT_EQ(rebooting->getFlashState(), FlashDevice2::Preparing);
    // The cut of every flash reaches the start in its reboot too: the
    // manager's thread kills the held tool and ends the start as cut, long
    // before the tool would end by itself.
    QElapsedTimer sinceTheCut;
    sinceTheCut.start();
    answers("stopFlash of all", [&] { EXPECT_TRUE(manager->stopFlash()); });
    ASSERT_TRUE(vqtest::waitUntil([&] { return events.count(QStringLiteral("finished")) == 2; }))
        << events.entries().join('\n').toStdString();
    EXPECT_LT(sinceTheCut.elapsed(), FMConst::REBOOT_TIME_OUT / 2);
    EXPECT_EQ(events.count(QStringLiteral("finished 2/")), 2) << events.entries().join('\n').toStdString();
    EXPECT_EQ(rebooting->getFlashState(), FlashDevice2::Idle);
    {
        std::lock_guard<std::mutex> lock(guardMutex);
        answered = true;
    }
    guardWake.notify_all();
    guard.join();
    EXPECT_FALSE(guardReleased.load()) << "the reboot ended only once its tool was let go";
    EXPECT_EQ(tools.calls(), QStringList { QStringLiteral("adb -s SERIAL01:5555 reboot bootloader") });
    thread.quit();
    thread.wait();
    delete manager;
    scanner->setReportedDevices({});
}

TEST(FlashManagerTest, DestructionCancelsRunsStillGoing)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CountingScanner scanner;
        std::vector<FlashDevice2Ptr> devices;
        auto* manager = new FlashManager();
        for (int i = 0; i < 3; ++i) {
            devices.push_back(makeDevice(&scanner, i == 0 ? Pos : Mos));
            // One waits for its start state, the others sleep in a command
            // that outlasts the hang guard.
            ASSERT_TRUE(manager->startDeviceFlash(
                devices.back(),
                makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0, vqtest::kOutlastsHangGuardMs) })));
        }
        vqtest::waitUntil([&] { return devices[1]->isFlashing() && devices[2]->isFlashing(); });
        QElapsedTimer timer;
        timer.start();
        delete manager;
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        for (const FlashDevice2Ptr& device : devices) {
            EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
        }
    }
}

namespace {

// A flash device on root port n of the first controller, with a serial.
FlashDevice2Ptr deviceOnPort(DeviceScanner* scanner, unsigned n, const QString& serial);

} // namespace

// The stop of every flash goes through the attached devices first: a run it
// cancels there and that reports before the stop is through with the other
// devices still counts as cut.
TEST(FlashManagerTest, StressRunsEndingDuringTheStopCountAsCut)
{
    constexpr int kDevices = 24;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        DeviceManager devices;
        auto* scanner = new CountingScanner();
        devices.addScanner(scanner);
        Manager m;
        m.manager.setDeviceManager(&devices);
        std::map<PortNumber, DevicePtr> reported;
        std::vector<FlashDevice2Ptr> flashing;
        for (int i = 1; i <= kDevices; ++i) {
            const FlashDevice2Ptr device = deviceOnPort(scanner, i, QStringLiteral("PHONE%1").arg(i));
            reported[device->getPort()] = DevicePtr(device);
            flashing.push_back(device);
        }
        scanner->setReportedDevices(reported);
        const FlashConfigurationPtr configuration
            = makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0, 60000) });
        for (const FlashDevice2Ptr& device : flashing) {
            ASSERT_TRUE(m.manager.startDeviceFlash(device, configuration));
        }
        ASSERT_TRUE(vqtest::waitUntil([&] {
            return std::all_of(flashing.begin(), flashing.end(),
                               [](const FlashDevice2Ptr& d) { return d->isFlashing(); });
        }));

        m.manager.stopAllRuns();
        ASSERT_TRUE(m.waitFinished(kDevices)) << m.entries().toStdString();
        ASSERT_TRUE(vqtest::waitUntil([&] { return !m.manager.hasCancelledRunsToReport(); }));
        EXPECT_EQ(m.events.count(QStringLiteral("finished 2/")), kDevices);
        EXPECT_EQ(m.manager.runsCutByStop(), kDevices);
        m.manager.setDeviceManager(nullptr);
        scanner->setReportedDevices({});
    }
}

// The run ends on its own thread while the stop still logs its cancel
// ("Canceling flash..." at TRACE) through the run's handler: its command
// goes on once cancelled until the stop's record is being written, and the
// writer of that record takes its time. The run must not be deleted before
// the record has been written, whichever way the stop comes (deleted
// meanwhile, the handler the record is passing through would be gone under
// it).
TEST(FlashManagerTest, ARunEndingWhileTheStopLogsItsCancelOutlivesTheRecord)
{
    // How long the writer holds the record: far longer than the run then
    // takes to end and be deleted when nothing holds it back.
    constexpr int kHoldMs = 300;
    // Waits without handling events (the writer runs inside the stop).
    const auto holdUntil = [](const std::function<bool()>& condition, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < timeoutMs) {
            QThread::msleep(1);
        }
    };
    struct Case
    {
        const char* name;
        // Stops the flash of the device; may delete the manager.
        std::function<void(std::unique_ptr<FlashManager>&, const FlashDevice2Ptr&)> stop;
    };
    const std::vector<Case> cases = {
        { "stopAllRuns", [](std::unique_ptr<FlashManager>& m, const FlashDevice2Ptr&) { m->stopAllRuns(); } },
        { "stopFlash", [](std::unique_ptr<FlashManager>& m, const FlashDevice2Ptr&) { m->stopFlash(); } },
        { "stopFlash of the device",
          [](std::unique_ptr<FlashManager>& m, const FlashDevice2Ptr& d) { m->stopFlash(d); } },
        { "cancelRunOf, the console's cancel",
          [](std::unique_ptr<FlashManager>& m, const FlashDevice2Ptr& d) { m->cancelRunOf(d); } },
        { "destruction of the manager",
          [](std::unique_ptr<FlashManager>& m, const FlashDevice2Ptr&) { m.reset(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> deleted { false };
        std::atomic<int> held { 0 };
        std::atomic<int> deletedWhileHeld { 0 };
        DeviceManager devices;
        auto* scanner = new CountingScanner();
        devices.addScanner(scanner);
        const FlashDevice2Ptr device = deviceOnPort(scanner, 1, QStringLiteral("PHONE1"));
        scanner->setReportedDevices({ { device->getPort(), DevicePtr(device) } });
        QObject writer;
        auto manager = std::make_unique<FlashManager>();
        manager->setDeviceManager(&devices);
        const Qt::HANDLE stopThread = QThread::currentThreadId();
        QObject::connect(
            manager->getLogHandler(), &LogHandler::newLog, &writer,
            [&](Logger::LogLevel, Logger::LogLevel level, QDateTime, QString, QString message) {
                if (level != Logger::TRACE || message != QLatin1String("Canceling flash...")
                    || QThread::currentThreadId() != stopThread) {
                    return;
                }
                ++held;
                holdUntil([&] { return deleted.load(); }, kHoldMs);
                if (deleted.load()) {
                    ++deletedWhileHeld;
                }
            },
            Qt::DirectConnection);
        const auto command = waiting(FlashTypes::Shell, 0, 0, [&](const SharedPointer<FlashRunner>& runner) {
            holdUntil([&] { return runner->isCancelled(); }, vqtest::kHangGuardMs);
            holdUntil([&] { return held.load() > 0; }, vqtest::kHangGuardMs);
        });
        ASSERT_TRUE(manager->startDeviceFlash(device, makeConfiguration(DnxFw, { command })));
        {
            // Not kept: the last reference to the runner goes with the run.
            const FlashRunnerPtr runner = device->getFlashFile();
            ASSERT_TRUE(runner);
            QObject::connect(
                runner->getParent(), &QObject::destroyed, &writer, [&] { deleted = true; },
                Qt::DirectConnection);
        }
        ASSERT_TRUE(vqtest::waitUntil([&] { return device->isFlashing(); }));

        c.stop(manager, device);
        ASSERT_TRUE(vqtest::waitUntil([&] { return deleted.load(); }));
        EXPECT_EQ(held.load(), 1);
        EXPECT_EQ(deletedWhileHeld.load(), 0);
        EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
        manager.reset();
        scanner->setReportedDevices({});
    }
}

namespace {

FlashDevice2Ptr deviceOnPort(DeviceScanner* scanner, unsigned n, const QString& serial)
{
    DummyDevice data = entry(Mos, serial);
    data.port = PortNumber(0x0100000000000000ull | (static_cast<unsigned long long>(n - 1) << 8),
                           PortNumber::Usb20);
    return FlashDevice2Ptr(new FlashDevice2(data, scanner));
}

// A manager bound to a device manager whose scanner reports two devices on
// ports 1 and 2 showing the given serials.
struct TwoDevices
{
    TwoDevices(const QString& firstSerial, const QString& secondSerial)
        : first(deviceOnPort(scanner, 1, firstSerial))
        , second(deviceOnPort(scanner, 2, secondSerial))
    {
        devices.addScanner(scanner);
        scanner->setReportedDevices(
            { { first->getPort(), DevicePtr(first) }, { second->getPort(), DevicePtr(second) } });
        m.manager.setDeviceManager(&devices);
    }
    ~TwoDevices()
    {
        m.manager.setDeviceManager(nullptr);
        scanner->setReportedDevices({});
    }

    DeviceManager devices;
    CountingScanner* scanner = new CountingScanner(); // owned by the device manager
    FlashDevice2Ptr first;
    FlashDevice2Ptr second;
    Manager m;
};

} // namespace

// The tools address a device by its serial: a device showing the serial of
// one being flashed is refused with the initial-state result, and the
// running flash goes on; devices without a serial are told apart by port.
TEST(FlashManagerTest, DeviceShowingTheSerialOfOneBeingFlashedIsRefused)
{
    struct Case
    {
        const char* name;
        const char* running;
        const char* second;
        bool throughReboot; // rebootAndStartDeviceFlash, else startDeviceFlash
        bool refused;
    };
    const std::vector<Case> cases = {
        { "same serial", "TWIN", "TWIN", false, true },
        { "same serial, reboot and start", "TWIN", "TWIN", true, true },
        { "other serial", "PHONEA", "PHONEB", false, false },
        { "serial in another case", "twin", "TWIN", false, false },
        { "no serials", "", "", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> hold { true };
        TwoDevices two(QString::fromLatin1(c.running), QString::fromLatin1(c.second));
        Manager& m = two.m;
        const FlashDevice2Ptr& running = two.first;
        const FlashDevice2Ptr& second = two.second;
        const auto configuration = heldWhile(hold);
        ASSERT_TRUE(m.manager.startDeviceFlash(running, configuration));
        ASSERT_TRUE(vqtest::waitUntil([&] { return running->isFlashing(); }));

        const QString text
            = QStringLiteral("Another device with serial %1 is already being flashed (port %2)")
                  .arg(QString::fromLatin1(c.second), running->getPort().toString());
        if (c.throughReboot) {
            m.manager.rebootAndStartDeviceFlash(second,
                                                makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0) }));
        } else {
            EXPECT_EQ(m.manager.startDeviceFlash(second, configuration), !c.refused);
        }
        EXPECT_EQ(m.recorder.count(Logger::ERROR, text), c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(m.events.entries().filter(QStringLiteral("finished")), QStringList { "finished 1/6" });
            EXPECT_EQ(second->getFlashState(), FlashDevice2::Idle);
            EXPECT_TRUE(running->isFlashing()) << "the running flash goes on";
        }
        hold = false;
        ASSERT_TRUE(m.waitFinished(2)) << m.entries().toStdString();
        EXPECT_TRUE(vqtest::waitUntil([&] {
            return running->getFlashState() == FlashDevice2::Idle
                && second->getFlashState() == FlashDevice2::Idle;
        }));
        const QStringList entries = m.events.entries();
        EXPECT_EQ(entries.filter(QStringLiteral("finished 0/3")).size(), c.refused ? 1 : 2)
            << m.entries().toStdString();
    }
}

// Two devices showing one serial started at the same moment: exactly one
// flashes.
TEST(FlashManagerTest, OfTwoDevicesShowingOneSerialStartedAtOnceOneFlashes)
{
    std::atomic<bool> hold { true };
    const auto configuration = heldWhile(hold);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        hold = true;
        TwoDevices twins(QStringLiteral("TWIN"), QStringLiteral("TWIN"));
        std::atomic<int> started { 0 };
        std::thread first(
            [&] { started += twins.m.manager.startDeviceFlash(twins.first, configuration) ? 1 : 0; });
        std::thread second(
            [&] { started += twins.m.manager.startDeviceFlash(twins.second, configuration) ? 1 : 0; });
        first.join();
        second.join();
        EXPECT_EQ(started.load(), 1);
        hold = false;
        ASSERT_TRUE(twins.m.waitFinished(2)) << twins.m.entries().toStdString();
        EXPECT_EQ(twins.m.events.entries().filter(QStringLiteral("finished 1/6")).size(), 1);
        EXPECT_EQ(twins.m.events.entries().filter(QStringLiteral("finished 0/3")).size(), 1);
        EXPECT_TRUE(vqtest::waitUntil([&] {
            return twins.first->getFlashState() == FlashDevice2::Idle
                && twins.second->getFlashState() == FlashDevice2::Idle;
        }));
    }
}

// The stop of every flash: runs flashing or still waiting for their device
// are cancelled and counted until each has reported its end; a start asked
// for afterwards is refused before it claims its device, which stays idle.
TEST(FlashManagerTest, StopOfEveryRunCancelsAndCountsThemUntilReported)
{
    CountingScanner scanner;
    Manager m;
    // One sleeps in a command, one waits for a start state it never reaches.
    const FlashDevice2Ptr flashing = makeDevice(&scanner, Mos);
    const FlashDevice2Ptr waiting_ = makeDevice(&scanner, Pos);
    for (const FlashDevice2Ptr& device : { flashing, waiting_ }) {
        ASSERT_TRUE(m.manager.startDeviceFlash(
            device, makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0, 60000) })));
    }
    ASSERT_TRUE(vqtest::waitUntil([&] { return flashing->isFlashing() && waiting_->isFlashing(); }));
    EXPECT_FALSE(m.manager.hasCancelledRunsToReport());

    EXPECT_EQ(m.manager.stopAllRuns(), 2);
    ASSERT_TRUE(m.waitFinished(2, 5000)) << m.entries().toStdString();
    ASSERT_TRUE(vqtest::waitUntil([&] { return !m.manager.hasCancelledRunsToReport(); }));
    EXPECT_EQ(m.events.count(QStringLiteral("finished 2/")), 2) << m.entries().toStdString();

    const FlashDevice2Ptr late = makeDevice(&scanner, Mos);
    const auto configuration = makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0, 60000) });
    EXPECT_FALSE(m.manager.startDeviceFlash(late, configuration));
    m.manager.rebootAndStartDeviceFlash(late, configuration);
    EXPECT_EQ(late->getFlashState(), FlashDevice2::Idle);
    EXPECT_FALSE(m.manager.hasFlashUnderWay());
    EXPECT_EQ(m.events.count(QStringLiteral("started")), 2) << m.entries().toStdString();
    EXPECT_EQ(m.events.count(QStringLiteral("finished")), 2) << m.entries().toStdString();
    EXPECT_EQ(
        m.recorder.count(Logger::INFO, QStringLiteral("Cannot start flash, every flash has been stopped")),
        2);
    EXPECT_EQ(m.manager.stopAllRuns(), 0);
}

// A controller that holds every successful run in its result check until
// released, as a run that has finished its commands but not reported yet.
class HoldingSuccessController : public FlashController
{
public:
    std::atomic<bool> hold { true };
    std::atomic<int> held { 0 };
    int checkFlashStart(const FlashDevice2Ptr&) override { return 0; }
    int checkFlashResult(const FlashDevice2Ptr&, FlashTypes::FlashStatus p_eStatus,
                         FlashTypes::CommandType) override
    {
        if (p_eStatus == FlashTypes::Success) {
            ++held;
            for (int i = 0; i < 30000 && hold.load(); ++i) {
                QThread::msleep(1);
            }
        }
        return 1;
    }
};

// A stop counts as cut only the runs that end cancelled: one that had
// finished its commands and not yet reported keeps its success.
TEST(FlashManagerTest, AStopCutsOnlyTheRunsThatEndCancelled)
{
    CountingScanner scanner;
    HoldingSuccessController controller;
    Manager m;
    m.manager.setFlashController(&controller);
    const FlashDevice2Ptr finishing = makeDevice(&scanner, DnxFw);
    const FlashDevice2Ptr running = makeDevice(&scanner, Mos);
    ASSERT_TRUE(
        m.manager.startDeviceFlash(finishing, makeConfiguration(DnxFw, { waiting(FlashTypes::Shell, 0) })));
    ASSERT_TRUE(vqtest::waitUntil([&] { return controller.held.load() == 1; }));
    ASSERT_TRUE(m.manager.startDeviceFlash(running,
                                           makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0, 60000) })));
    ASSERT_TRUE(vqtest::waitUntil([&] { return running->isFlashing(); }));
    EXPECT_EQ(m.manager.runsCutByStop(), 0);

    // Neither has reported its end when the stop comes.
    EXPECT_EQ(m.manager.stopAllRuns(), 2);
    controller.hold = false;
    ASSERT_TRUE(m.waitFinished(2, 30000)) << m.entries().toStdString();
    ASSERT_TRUE(vqtest::waitUntil([&] { return !m.manager.hasCancelledRunsToReport(); }));
    EXPECT_EQ(m.events.count(QStringLiteral("finished 0/")), 1) << m.entries().toStdString();
    EXPECT_EQ(m.events.count(QStringLiteral("finished 2/")), 1) << m.entries().toStdString();
    EXPECT_EQ(m.manager.runsCutByStop(), 1);
    m.manager.setFlashController(nullptr);
}

// The stop of every flash while another thread keeps starting flashes: every
// run, started before or after the stop, ends as cancelled, reports it and
// counts as cut; none keeps running its one-minute command.
TEST(FlashManagerTest, StressStopRacingStarts)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        CountingScanner scanner;
        Manager m;
        std::vector<FlashDevice2Ptr> devices;
        for (int i = 0; i < 40; ++i) {
            devices.push_back(makeDevice(&scanner, Mos));
        }
        const FlashConfigurationPtr configuration
            = makeConfiguration(Mos, { waiting(FlashTypes::Shell, 0, 60000) });
        std::atomic<int> started { 0 };
        std::thread starter([&] {
            for (const FlashDevice2Ptr& device : devices) {
                started += m.manager.startDeviceFlash(device, configuration) ? 1 : 0;
            }
        });
        while (started.load() < 20) {
            QThread::yieldCurrentThread();
        }
        m.manager.stopAllRuns();
        starter.join();
        ASSERT_TRUE(m.waitFinished(started.load(), 10000)) << m.entries().toStdString();
        EXPECT_EQ(m.events.count(QStringLiteral("finished 2/")), started.load());
        // A run counts as reported just after its flashFinished.
        EXPECT_TRUE(vqtest::waitUntil([&] { return !m.manager.hasCancelledRunsToReport(); }));
        // Every one of them was cut by the stop, also those that ended while
        // the stop was still going through the devices.
        EXPECT_EQ(m.manager.runsCutByStop(), started.load());
        for (const FlashDevice2Ptr& device : devices) {
            EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
        }
    }
}

namespace {

// A controller that holds every start in its check until released, as a
// start on its way to the pool.
class HoldingStartController : public FlashController
{
public:
    std::atomic<bool> hold { true };
    std::atomic<int> held { 0 };
    int checkFlashStart(const FlashDevice2Ptr&) override
    {
        ++held;
        for (int i = 0; i < 30000 && hold.load(); ++i) {
            QThread::msleep(1);
        }
        return 0;
    }
    int checkFlashResult(const FlashDevice2Ptr&, FlashTypes::FlashStatus, FlashTypes::CommandType) override
    {
        return 3;
    }
};

// A controller whose start check handles the events of its thread, as one
// asking the operator would.
class EventsHandlingController : public FlashController
{
public:
    int checkFlashStart(const FlashDevice2Ptr&) override
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return 0;
    }
    int checkFlashResult(const FlashDevice2Ptr&, FlashTypes::FlashStatus, FlashTypes::CommandType) override
    {
        return 3;
    }
};

// Where the start of the flash is when it is cancelled.
enum class StartMoment
{
    // In the stop check its reboot-and-start makes on the calling thread
    // before it touches the device (the console driver starts its flash so,
    // on the thread that takes the stop signals).
    InTheStopCheckBeforeTheReboot,
    // In its reboot, on the manager's thread (the window starts a flash so).
    InItsReboot,
    // In its reboot on the calling thread, which takes the cancel through
    // its stop check only once the reboot has returned, failed (the
    // console's reboot, its tool killed with the program by a service
    // manager's stop).
    InAFailingRebootOnItsOwnThread,
    // Between the claim of its device and the pool (an on-demand start).
    OnItsWayToThePool,
    // The same for a start in download mode, which reboots the device once
    // its run is on the pool.
    OnItsWayToThePoolInDownloadMode,
    // In the events a flash controller's start check handles on the calling
    // thread.
    InAControllersStartCheck,
};

struct ClaimedCase
{
    const char* name;
    StartMoment moment;
    // The operator's stop of every flash, else the console's cancel of its
    // one flash.
    bool stop;
    // What the manager emits; empty: one cancelled end, looked at alone.
    const char* entries;
    const char* reboot; // the stand-in's command line, or null when none ran
};

} // namespace

// A flash counts from the claim of its device: a cancel that comes while its
// start goes on ends it as cancelled before anything more is done to the
// device, and a stop counts it as cut and waits for its report until it is
// in. A stop taken in the start's stop check cannot wait for that start: it
// ends the flash itself.
TEST(FlashManagerTest, AFlashIsCancelledFromTheClaimOfItsDevice)
{
    const char* const cancelledBeforeTheDevice = "info Flash cancelled\nfinished 2/5";
    const char* const cancelledInTheReboot = "started\ninfo Flash cancelled\nfinished 2/5";
    const char* const rebooted = "adb -s SERIAL01:5555 reboot bootloader";
    const std::vector<ClaimedCase> cases = {
        { "stop in the start's stop check", StartMoment::InTheStopCheckBeforeTheReboot, true,
          cancelledBeforeTheDevice, nullptr },
        { "console's cancel in the start's stop check", StartMoment::InTheStopCheckBeforeTheReboot, false,
          cancelledBeforeTheDevice, nullptr },
        { "stop during the reboot", StartMoment::InItsReboot, true, cancelledInTheReboot, rebooted },
        { "console's cancel during the reboot", StartMoment::InItsReboot, false, cancelledInTheReboot,
          rebooted },
        { "stop after a failing reboot on its own thread", StartMoment::InAFailingRebootOnItsOwnThread, true,
          cancelledInTheReboot, rebooted },
        { "console's cancel after a failing reboot on its own thread",
          StartMoment::InAFailingRebootOnItsOwnThread, false, cancelledInTheReboot, rebooted },
        { "stop on the way to the pool", StartMoment::OnItsWayToThePool, true, "", nullptr },
        { "console's cancel on the way to the pool", StartMoment::OnItsWayToThePool, false, "", nullptr },
        { "stop on the way to the pool in download mode", StartMoment::OnItsWayToThePoolInDownloadMode, true,
          cancelledInTheReboot, nullptr },
        { "console's cancel on the way to the pool in download mode",
          StartMoment::OnItsWayToThePoolInDownloadMode, false, cancelledInTheReboot, nullptr },
        { "stop in a controller's start check", StartMoment::InAControllersStartCheck, true,
          cancelledBeforeTheDevice, nullptr },
        { "console's cancel in a controller's start check", StartMoment::InAControllersStartCheck, false,
          cancelledBeforeTheDevice, nullptr },
    };
    for (const ClaimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        CountingScanner scanner;
        HoldingStartController controller;
        EventsHandlingController handlingController;
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
        // The run would wait a minute in its command.
        const DeviceState start = c.moment == StartMoment::OnItsWayToThePoolInDownloadMode ? DnxFw
            : c.moment == StartMoment::OnItsWayToThePool || c.moment == StartMoment::InAControllersStartCheck
            ? Mos
            : Pos;
        const FlashConfigurationPtr configuration
            = makeConfiguration(start, { waiting(FlashTypes::Shell, 0, 60000) });
        auto manager = std::make_unique<FlashManager>();
        SignalLog events;
        events.watch(manager.get(), &FlashManager::flashStarted, &FlashManager::flashFinished,
                     &FlashManager::flashProgress, &FlashManager::flashInfoChanged);
        // What the stop or the cancel finds when it has been made.
        int stopped = -1;
        bool toReport = false;
        int cut = -1;
        const auto cancel = [&] {
            if (c.stop) {
                stopped = manager->stopAllRuns();
            } else {
                manager->cancelRunOf(device);
            }
            toReport = manager->hasCancelledRunsToReport();
            cut = manager->runsCutByStop();
        };

        QThread thread;
        switch (c.moment) {
        case StartMoment::InTheStopCheckBeforeTheReboot: {
            bool taken = false;
            manager->setStopCheck([&] {
                if (!taken) {
                    taken = true;
                    cancel();
                }
            });
            manager->rebootAndStartDeviceFlash(device, configuration);
            break;
        }
        case StartMoment::InItsReboot:
            tools.hold();
            manager->moveToThread(&thread);
            thread.start();
            QMetaObject::invokeMethod(manager.get(), "rebootAndStartDeviceFlash", Qt::QueuedConnection,
                                      Q_ARG(FlashDevice2Ptr, device),
                                      Q_ARG(FlashConfigurationPtr, configuration));
            EXPECT_TRUE(vqtest::waitUntil([&] { return tools.calls().size() == 1; }));
            cancel();
            tools.release();
            break;
        case StartMoment::InAFailingRebootOnItsOwnThread: {
            tools.hold();
            tools.exitWith(1);
            // The cancel comes for this thread while the reboot holds it, and
            // is taken there through the stop check.
            std::atomic<bool> pending { false };
            manager->setStopCheck([&] {
                if (pending.exchange(false)) {
                    cancel();
                }
            });
            std::thread stopper([&] {
                vqtest::waitUntil([&] { return tools.calls().size() == 1; });
                pending = true;
                tools.release();
            });
            manager->rebootAndStartDeviceFlash(device, configuration);
            stopper.join();
            break;
        }
        case StartMoment::OnItsWayToThePool:
        case StartMoment::OnItsWayToThePoolInDownloadMode: {
            manager->setFlashController(&controller);
            const bool throughReboot = c.moment == StartMoment::OnItsWayToThePoolInDownloadMode;
            std::thread starter([&] {
                if (throughReboot) {
                    manager->rebootAndStartDeviceFlash(device, configuration);
                } else {
                    manager->startDeviceFlash(device, configuration);
                }
            });
            EXPECT_TRUE(vqtest::waitUntil([&] { return controller.held.load() == 1; }));
            cancel();
            controller.hold = false;
            starter.join();
            break;
        }
        case StartMoment::InAControllersStartCheck: {
            manager->setFlashController(&handlingController);
            QObject context;
            QMetaObject::invokeMethod(&context, cancel, Qt::QueuedConnection);
            manager->startDeviceFlash(device, configuration);
            break;
        }
        }

        // Taken in the start's stop check (or a controller's events), the stop
        // has ended the flash before it returned; otherwise the flash is
        // still to report.
        const bool endedByTheStop = c.stop
            && (c.moment == StartMoment::InTheStopCheckBeforeTheReboot
                || c.moment == StartMoment::InAFailingRebootOnItsOwnThread
                || c.moment == StartMoment::InAControllersStartCheck);
        EXPECT_EQ(stopped, c.stop ? 1 : -1);
        EXPECT_EQ(toReport, !endedByTheStop);
        EXPECT_EQ(cut, c.stop ? 1 : 0);
        EXPECT_TRUE(vqtest::waitUntil([&] { return events.count(QStringLiteral("finished")) == 1; }))
            << events.entries().join('\n').toStdString();
        EXPECT_TRUE(vqtest::waitUntil([&] { return !manager->hasCancelledRunsToReport(); }));
        if (*c.entries != '\0') {
            EXPECT_EQ(events.entries().join('\n').toStdString(), std::string(c.entries));
        } else {
            EXPECT_EQ(events.count(QStringLiteral("finished 2/")), 1)
                << events.entries().join('\n').toStdString();
        }
        EXPECT_EQ(manager->runsCutByStop(), c.stop ? 1 : 0);
        EXPECT_EQ(tools.calls().join('\n').toStdString(), std::string(c.reboot == nullptr ? "" : c.reboot));
        EXPECT_TRUE(vqtest::waitUntil([&] { return device->getFlashState() == FlashDevice2::Idle; }));
        // Once everything has settled: the flash ended once.
        EXPECT_EQ(events.count(QStringLiteral("finished")), 1) << events.entries().join('\n').toStdString();
        if (thread.isRunning()) {
            thread.quit();
            thread.wait();
        }
        manager.reset();
    }
}

namespace {

// What the manager reports of each device, in the order it reports it: the
// start ("SERIAL start"), the reboot's return ("SERIAL rebooted") and the
// run's own start ("SERIAL run").
class StartOrder
{
public:
    explicit StartOrder(FlashManager* manager)
    {
        QObject::connect(
            manager, &FlashManager::flashStarted, &m_context,
            [this](FlashDevice2Ptr device) {
                add(device, device->getFlashState() == FlashDevice2::Flashing ? "run" : "start");
            },
            Qt::DirectConnection);
        QObject::connect(
            manager, &FlashManager::flashInfoChanged, &m_context,
            [this](FlashDevice2Ptr device, QString text) {
                if (text == QStringLiteral("Rebooting ...")) {
                    add(device, "rebooted");
                }
            },
            Qt::DirectConnection);
    }
    QStringList entries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }

private:
    void add(const FlashDevice2Ptr& device, const char* what)
    {
        QMutexLocker locker(&m_mutex);
        m_entries << device->getSerial() + QLatin1Char(' ') + QLatin1String(what);
    }
    QObject m_context;
    mutable QMutex m_mutex;
    QStringList m_entries;
};

// A scanner whose device list, asked for on one thread, first runs a step of
// the test: a stop going through the devices does so between its marks.
class SteppingScanner : public CountingScanner
{
public:
    void armOn(QThread* thread, std::function<void()> step)
    {
        m_thread = thread;
        m_step = std::move(step);
    }
    void getDevices(std::map<PortNumber, DevicePtr>& devices) const override
    {
        if (m_step && QThread::currentThread() == m_thread) {
            const std::function<void()> step = std::move(m_step);
            m_step = nullptr;
            step();
        }
        CountingScanner::getDevices(devices);
    }

private:
    QThread* m_thread = nullptr;
    mutable std::function<void()> m_step;
};

} // namespace

// Three phones started together on the manager's thread, each reboot held
// until the test lets it go: the first phone's run starts as soon as its own
// reboot has returned, while the second's is still held, and the starts run
// in the order they were asked for, one after the other.
TEST(FlashManagerTest, StartsAskedForDuringARebootRunAfterItInTheirOrder)
{
    FakeTools tools;
    QTemporaryDir releases;
    qputenv("VQ_FAKE_RELEASE_DIR", QFile::encodeName(releases.path()));
    const auto release = [&](const char* serial) {
        QFile file(releases.filePath(QLatin1String(serial)));
        file.open(QIODevice::WriteOnly);
    };
    CountingScanner scanner;
    std::vector<FlashDevice2Ptr> devices;
    for (const char* serial : { "SERIAL01", "SERIAL02", "SERIAL03" }) {
        devices.push_back(makeDevice(&scanner, Mos, FlashDevice2::Idle, QLatin1String(serial)));
    }
    QThread thread;
    auto* manager = new FlashManager();
    manager->moveToThread(&thread);
    thread.start();
    // Whatever the test found, the reboots are let go and the runs stopped.
    struct End
    {
        ~End()
        {
            for (const char* serial : { "SERIAL01", "SERIAL02", "SERIAL03" }) {
                release(serial);
            }
            manager->stopAllRuns();
            vqtest::waitUntil([&] { return !manager->hasFlashUnderWay(); });
            thread.quit();
            thread.wait();
            delete manager;
            qunsetenv("VQ_FAKE_RELEASE_DIR");
        }
        const std::function<void(const char*)> release;
        FlashManager* manager;
        QThread& thread;
    } end { release, manager, thread };
    StartOrder order(manager);
    // The run waits for the provisioning OS, which these devices never show,
    // until it is stopped.
    const auto configuration = makeConfiguration(Pos, { waiting(FlashTypes::Shell, 0) });
    for (const FlashDevice2Ptr& device : devices) {
        QMetaObject::invokeMethod(manager, "rebootAndStartDeviceFlash", Qt::QueuedConnection,
                                  Q_ARG(FlashDevice2Ptr, device),
                                  Q_ARG(FlashConfigurationPtr, configuration));
    }
    ASSERT_TRUE(vqtest::waitUntil([&] { return !tools.calls().isEmpty(); }));
    release("SERIAL01");
    ASSERT_TRUE(vqtest::waitUntil([&] { return order.entries().contains(QStringLiteral("SERIAL01 run")); }))
        << order.entries().join('\n').toStdString();
    // The second reboot is still held: the first run did not wait for it.
    EXPECT_FALSE(order.entries().contains(QStringLiteral("SERIAL02 rebooted")))
        << order.entries().join('\n').toStdString();
    ASSERT_TRUE(vqtest::waitUntil([&] { return tools.calls().size() >= 2; }));
    // The third start waits for the second.
    QStringList sorted = order.entries();
    sorted.sort();
    EXPECT_EQ(sorted.join('\n').toStdString(),
              "SERIAL01 rebooted\nSERIAL01 run\nSERIAL01 start\nSERIAL02 start");
    release("SERIAL02");
    ASSERT_TRUE(vqtest::waitUntil([&] { return devices[1]->isFlashing(); }));
    release("SERIAL03");
    ASSERT_TRUE(vqtest::waitUntil([&] { return devices[2]->isFlashing(); }));
    EXPECT_EQ(tools.calls().join('\n').toStdString(),
              "adb -s SERIAL01:5555 reboot bootloader\nadb -s SERIAL02:5555 reboot bootloader\n"
              "adb -s SERIAL03:5555 reboot bootloader");
    // Each start is through (its device rebooted) before the next begins.
    EXPECT_EQ(
        order.entries().filter(QRegularExpression(QStringLiteral("start|rebooted"))).join('\n').toStdString(),
        "SERIAL01 start\nSERIAL01 rebooted\nSERIAL02 start\nSERIAL02 rebooted\nSERIAL03 start\n"
        "SERIAL03 rebooted");
}

// A stop counts from its first step: a reboot that fails after the stop has
// marked the runs, before it has marked the claims, ends the flash as cut,
// not as a device-state failure. A reboot that fails with no stop stays one.
TEST(FlashManagerTest, ARebootFailingOnceAStopHasBegunIsACut)
{
    for (const bool stop : { true, false }) {
        SCOPED_TRACE(stop ? "stop" : "no stop");
        FakeTools tools;
        tools.hold();
        tools.exitWith(1);
        DeviceManager deviceManager;
        auto* scanner = new SteppingScanner();
        deviceManager.addScanner(scanner);
        const FlashDevice2Ptr device = makeDevice(scanner, Mos);
        QThread thread;
        auto* manager = new FlashManager();
        manager->setDeviceManager(&deviceManager);
        manager->moveToThread(&thread);
        thread.start();
        SignalLog events;
        events.watch(manager, &FlashManager::flashStarted, &FlashManager::flashFinished,
                     &FlashManager::flashProgress, &FlashManager::flashInfoChanged);
        QMetaObject::invokeMethod(manager, "rebootAndStartDeviceFlash", Qt::QueuedConnection,
                                  Q_ARG(FlashDevice2Ptr, device),
                                  Q_ARG(FlashConfigurationPtr, makeConfiguration(Pos, {})));
        ASSERT_TRUE(vqtest::waitUntil([&] { return tools.calls().size() == 1; }));
        // The reboot fails while the stop goes through the devices, and the
        // start has ended before the stop goes on.
        const auto failTheReboot = [&] {
            tools.release();
            EXPECT_TRUE(vqtest::waitUntil([&] { return events.count(QStringLiteral("finished")) == 1; }));
        };
        if (stop) {
            scanner->armOn(QThread::currentThread(), failTheReboot);
            manager->stopAllRuns();
        } else {
            failTheReboot();
        }
        ASSERT_TRUE(vqtest::waitUntil([&] { return events.count(QStringLiteral("finished")) == 1; }));
        EXPECT_EQ(events.entries().filter(QStringLiteral("finished")).join('\n').toStdString(),
                  stop ? "finished 2/5" : "finished 1/6");
        EXPECT_EQ(manager->runsCutByStop(), stop ? 1 : 0);
        thread.quit();
        thread.wait();
        delete manager;
        scanner->setReportedDevices({});
    }
}

// A download-mode start cut after its run is handed to the pool, before its
// reboot (by a direct listener of the run's start): the device is sent
// nothing, and the flash ends once, as cancelled.
TEST(FlashManagerTest, ADownloadModeStartCutBeforeItsRebootSendsTheDeviceNothing)
{
    FakeTools tools;
    CountingScanner scanner;
    Manager m;
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
    QObject context;
    QObject::connect(
        &m.manager, &FlashManager::flashStarted, &context,
        [&](FlashDevice2Ptr started) { m.manager.cancelRunOf(started); }, Qt::DirectConnection);
    m.manager.rebootAndStartDeviceFlash(device,
                                        makeConfiguration(DnxFw, { waiting(FlashTypes::Shell, 0, 60000) }));
    ASSERT_TRUE(m.waitFinished()) << m.entries().toStdString();
    EXPECT_TRUE(vqtest::waitUntil([&] { return device->getFlashState() == FlashDevice2::Idle; }));
    EXPECT_EQ(m.events.count(QStringLiteral("finished")), 1) << m.entries().toStdString();
    EXPECT_EQ(m.events.count(QStringLiteral("finished 2/")), 1) << m.entries().toStdString();
    EXPECT_EQ(tools.calls().join('\n').toStdString(), "");
}

// The window's Stop crossing the starts it asks for: the engine's thread
// works through queued starts, each rebooting its phone, while the main
// thread cuts every flash at a different moment each round and at once asks
// for every phone again, as an operator pressing Stop and Start does. A
// start whose ask the cut dropped never runs, not even in place of an ask
// made after the cut: every phone asked for after the cut flashes that
// ask's configuration. Every flash ends as cut, and nothing is left under
// way.
TEST(FlashManagerTest, StressCutsCrossingAskedStarts)
{
    constexpr int kPhones = 8;
    constexpr int kRounds = 15;
    FakeTools tools;
    CountingScanner scanner;
    std::vector<FlashDevice2Ptr> phones;
    for (int i = 1; i <= kPhones; ++i) {
        phones.push_back(makeDevice(&scanner, Mos, FlashDevice2::Idle,
                                    QStringLiteral("SERIAL%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    QThread thread;
    auto* manager = new FlashManager();
    LogRecorder recorder(*manager->getLogHandler());
    SignalLog events;
    events.watch(manager, &FlashManager::flashStarted, &FlashManager::flashFinished,
                 &FlashManager::flashProgress, &FlashManager::flashInfoChanged);
    manager->moveToThread(&thread);
    thread.start();
    struct End
    {
        ~End()
        {
            manager->stopAllRuns();
            vqtest::waitUntil([&] { return !manager->hasFlashUnderWay(); });
            thread.quit();
            thread.wait();
            delete manager;
        }
        FlashManager* manager;
        QThread& thread;
    } end { manager, thread };

    // Asks for every idle phone and queues its start, as the window does;
    // the phones asked for.
    const auto askAll = [&](const FlashConfigurationPtr& configuration) {
        std::vector<FlashDevice2Ptr> asked;
        for (const FlashDevice2Ptr& phone : phones) {
            const quint64 ask = manager->askStart(phone);
            if (ask == 0) {
                continue;
            }
            asked.push_back(phone);
            QMetaObject::invokeMethod(
                manager,
                [manager, phone, configuration, ask] {
                    manager->rebootAndStartDeviceFlash(phone, configuration, ask);
                },
                Qt::QueuedConnection);
        }
        return asked;
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Each run waits for the provisioning OS, which these phones never
        // show, until it is cut.
        const FlashConfigurationPtr before = makeConfiguration(Pos, { waiting(FlashTypes::Shell, 0) });
        const FlashConfigurationPtr after = makeConfiguration(Pos, { waiting(FlashTypes::Shell, 0) });
        ASSERT_EQ(askAll(before).size(), size_t(kPhones));
        // Before any start has run, among the reboots, or once runs wait.
        QThread::usleep(static_cast<unsigned long>(round * 4000 % 60000));
        manager->stopFlash();
        const std::vector<FlashDevice2Ptr> asked = askAll(after);
        ASSERT_TRUE(vqtest::waitUntil([&] {
            return std::all_of(asked.begin(), asked.end(), [&](const FlashDevice2Ptr& phone) {
                const FlashRunnerPtr runner = phone->getFlashFile();
                return phone->isFlashing() && runner && runner->getConfiguration() == after;
            });
        })) << recorder.lines().size();
        manager->stopFlash();
        ASSERT_TRUE(vqtest::waitUntil([&] {
            return !manager->hasFlashUnderWay()
                && std::all_of(phones.begin(), phones.end(), [](const FlashDevice2Ptr& phone) {
                       return phone->getFlashState() == FlashDevice2::Idle;
                   });
        }));
    }
    EXPECT_EQ(recorder.count(Logger::ERROR, QStringLiteral("Cannot start flash, flash already in progress")),
              0);
    EXPECT_EQ(events.count(QStringLiteral("finished")), events.count(QStringLiteral("finished 2/")))
        << events.entries().join('\n').toStdString();
    EXPECT_EQ(manager->flashesCut(), events.count(QStringLiteral("finished")));
}

namespace {

// The ends a manager reports, per device, from any thread; it outlives the
// manager it watches, whose destruction waits for the runs still going.
class EndsByDevice
{
public:
    void watch(FlashManager& manager)
    {
        QObject::connect(
            &manager, &FlashManager::flashFinished, &manager,
            [this](FlashDevice2Ptr device, FlashTypes::FlashStatus status, FlashTypes::CommandType) {
                QMutexLocker locker(&m_mutex);
                m_ends[device.data()] << int(status);
            },
            Qt::DirectConnection);
    }
    // The statuses reported for the device, in order.
    QList<int> of(const FlashDevice2Ptr& device) const
    {
        QMutexLocker locker(&m_mutex);
        const auto found = m_ends.find(device.data());
        return found == m_ends.end() ? QList<int>() : found->second;
    }

private:
    mutable QMutex m_mutex;
    std::map<const FlashDevice2*, QList<int>> m_ends;
};

} // namespace

// The program ends while a cut flash still runs (its command does not look
// at its cancel) or its start is still in a step (a controller's check): the
// flash is recorded as cut now, with a line naming its device, and counts as
// cut when a stop cut it; when its run or start goes on later, what it
// reports is dropped, so the flash keeps that one result, and a start
// recorded so never starts its run.
TEST(FlashManagerTest, AFlashStillRunningAtTheEndIsRecordedAsCutOnce)
{
    const struct
    {
        const char* name;
        bool inItsStart;
        bool stop;
    } cases[] = {
        { "a run ignoring its cancel, stopped", false, true },
        { "a run ignoring its cancel, cancelled alone", false, false },
        { "a start in a controller's check, stopped", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingScanner scanner;
        EndsByDevice ends;
        SignalLog events;
        std::atomic<bool> hold { true };
        HoldingStartController controller;
        std::unique_ptr<FlashManager> manager(new FlashManager());
        ends.watch(*manager);
        events.watch(manager.get(), &FlashManager::flashStarted, &FlashManager::flashFinished,
                     &FlashManager::flashProgress, &FlashManager::flashInfoChanged);
        std::unique_ptr<LogRecorder> recorder(new LogRecorder(*manager->getLogHandler()));
        const FlashDevice2Ptr device
            = makeDevice(&scanner, DnxFw, FlashDevice2::Idle, QStringLiteral("SOC7"));
        std::thread starter;
        if (c.inItsStart) {
            manager->setFlashController(&controller);
            starter = std::thread([&] { manager->startDeviceFlash(device, heldWhile(hold)); });
            ASSERT_TRUE(vqtest::waitUntil([&] { return controller.held.load() == 1; }));
        } else {
            ASSERT_TRUE(manager->startDeviceFlash(device, heldWhile(hold)));
            ASSERT_TRUE(vqtest::waitUntil([&] { return device->getFlashFile() && device->isFlashing(); }));
        }
        if (c.stop) {
            EXPECT_EQ(manager->stopAllRuns(), 1);
        } else {
            manager->cancelRunOf(device);
        }
        EXPECT_TRUE(manager->hasCancelledRunsToReport());

        EXPECT_EQ(manager->recordCancelledFlashesAsCut(), 1);
        EXPECT_EQ(ends.of(device), QList<int>({ FlashTypes::Cancelled }));
        EXPECT_FALSE(manager->hasCancelledRunsToReport());
        EXPECT_FALSE(manager->hasFlashUnderWay());
        EXPECT_EQ(manager->runsCutByStop(), c.stop ? 1 : 0);
        EXPECT_EQ(recorder->count(Logger::WARNING, FlashManager::CUT_WHILE_RUNNING_MESSAGE.arg("SOC7")), 1);
        EXPECT_EQ(manager->recordCancelledFlashesAsCut(), 0);

        // The run or start goes on, then the manager goes (it waits for its
        // runs): nothing more is reported.
        hold = false;
        controller.hold = false;
        if (starter.joinable()) {
            starter.join();
        }
        recorder.reset();
        manager->setFlashController(nullptr);
        manager.reset();
        EXPECT_EQ(ends.of(device), QList<int>({ FlashTypes::Cancelled }));
        EXPECT_EQ(events.count(QStringLiteral("started")), c.inItsStart ? 0 : 1)
            << events.entries().join('\n').toStdString();
    }
}

namespace {

// A controller that keeps a run a moment in its result check, as a run
// relaying its end, and counts the runs that came.
class SlowResultController : public FlashController
{
public:
    std::atomic<int> entered { 0 };
    int checkFlashStart(const FlashDevice2Ptr&) override { return 0; }
    int checkFlashResult(const FlashDevice2Ptr&, FlashTypes::FlashStatus, FlashTypes::CommandType) override
    {
        ++entered;
        QThread::msleep(5);
        return 1;
    }
};

} // namespace

// Runs ignoring their cancel end on their own threads while the program ends
// and records every cut flash still running: each flash has exactly one
// result, whether its run reported it (before the record, or while it was
// being made) or the record did, and each counts once as cut.
TEST(FlashManagerTest, StressRunsEndingWhileTheCutFlashesAreRecordedHaveOneResultEach)
{
    constexpr int kDevices = 24;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CountingScanner scanner;
        EndsByDevice ends;
        std::atomic<bool> hold { true };
        SlowResultController controller;
        std::unique_ptr<FlashManager> manager(new FlashManager());
        manager->setFlashController(&controller);
        ends.watch(*manager);
        std::vector<FlashDevice2Ptr> devices;
        for (int i = 0; i < kDevices; ++i) {
            devices.push_back(
                makeDevice(&scanner, DnxFw, FlashDevice2::Idle, QStringLiteral("SOC%1").arg(i)));
            ASSERT_TRUE(manager->startDeviceFlash(devices.back(), heldWhile(hold)));
        }
        ASSERT_TRUE(vqtest::waitUntil([&] {
            return std::all_of(devices.begin(), devices.end(),
                               [](const FlashDevice2Ptr& d) { return d->getFlashFile() && d->isFlashing(); });
        }));
        EXPECT_EQ(manager->stopAllRuns(), kDevices);

        // The record comes once the first run relays its end: some may have
        // reported, some are relaying their end, some still run.
        hold = false;
        while (controller.entered.load() == 0) {
            QThread::yieldCurrentThread();
        }
        const int recorded = manager->recordCancelledFlashesAsCut();
        ASSERT_TRUE(vqtest::waitUntil([&] { return !manager->hasCancelledRunsToReport(); }));
        EXPECT_EQ(manager->runsCutByStop(), kDevices);
        manager->setFlashController(nullptr);
        manager.reset();
        for (const FlashDevice2Ptr& device : devices) {
            EXPECT_EQ(ends.of(device), QList<int>({ FlashTypes::Cancelled }))
                << device->getSerial().toStdString();
        }
        EXPECT_LE(recorded, kDevices);
    }
}

// Runs still waiting for a pool thread when every flash is stopped (the pool
// holds one thread here, taken by a run held in its command): each ends as
// cancelled once its turn comes, without starting (no line says it starts,
// no started signal, its command never runs), and counts as cut.
TEST(FlashManagerTest, ARunCutBeforeItBeginsStartsNothing)
{
    const int savedThreads = FMConst::MAX_THREAD_COUNT;
    FMConst::MAX_THREAD_COUNT = 1;
    struct Restore
    {
        ~Restore() { FMConst::MAX_THREAD_COUNT = threads; }
        int threads;
    } restore { savedThreads };
    CountingScanner scanner;
    Manager m;
    std::atomic<bool> hold { true };
    std::atomic<int> commandsRun { 0 };
    const auto counted = makeConfiguration(
        DnxFw,
        { waiting(FlashTypes::Shell, 0, 0, [&](const SharedPointer<FlashRunner>&) { ++commandsRun; }) });
    const FlashDevice2Ptr first = makeDevice(&scanner, DnxFw, FlashDevice2::Idle, QStringLiteral("SOC1"));
    ASSERT_TRUE(m.manager.startDeviceFlash(first, heldWhile(hold)));
    ASSERT_TRUE(vqtest::waitUntil([&] { return first->isFlashing(); }));
    std::vector<FlashDevice2Ptr> queued;
    for (int i = 2; i <= 3; ++i) {
        queued.push_back(makeDevice(&scanner, DnxFw, FlashDevice2::Idle, QStringLiteral("SOC%1").arg(i)));
        ASSERT_TRUE(m.manager.startDeviceFlash(queued.back(), counted));
    }

    EXPECT_EQ(m.manager.stopAllRuns(), 3);
    hold = false;
    ASSERT_TRUE(m.waitFinished(3)) << m.entries().toStdString();
    EXPECT_EQ(m.recorder.count(Logger::INFO, QStringLiteral("Starting flash ...")), 1)
        << dump(m.recorder.lines());
    EXPECT_EQ(m.events.count(QStringLiteral("started")), 1) << m.entries().toStdString();
    EXPECT_EQ(m.events.count(QStringLiteral("finished 2/")), 3) << m.entries().toStdString();
    EXPECT_EQ(commandsRun.load(), 0);
    ASSERT_TRUE(vqtest::waitUntil([&] { return !m.manager.hasFlashUnderWay(); }));
    EXPECT_EQ(m.manager.flashesCut(), 3);
    for (const FlashDevice2Ptr& device : queued) {
        EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle) << device->getSerial().toStdString();
    }
}

// The record of the cut flashes at the program's end writes every result on
// its way too: those of runs that reported their end before it (queued to
// the result log's thread, which handles no event meanwhile) and those it
// records, before it returns.
TEST(FlashManagerTest, TheRecordOfTheCutFlashesWritesEveryResultOnItsWay)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ResultLogSettings results(folder.path());
    CountingScanner scanner;
    std::atomic<bool> holdReported { true };
    std::atomic<bool> holdRunning { true };
    std::unique_ptr<FlashManager> manager(new FlashManager());
    std::vector<FlashDevice2Ptr> devices;
    for (int i = 0; i < 4; ++i) {
        devices.push_back(makeDevice(&scanner, DnxFw, FlashDevice2::Idle, QStringLiteral("SOC%1").arg(i)));
        ASSERT_TRUE(manager->startDeviceFlash(devices.back(), heldWhile(i < 2 ? holdReported : holdRunning)));
    }
    ASSERT_TRUE(vqtest::waitUntil([&] {
        return std::all_of(devices.begin(), devices.end(),
                           [](const FlashDevice2Ptr& d) { return d->isFlashing(); });
    }));
    EXPECT_EQ(manager->stopAllRuns(), 4);
    // Two runs report their end (their results wait in this thread's queue);
    // two still run.
    holdReported = false;
    ASSERT_TRUE(vqtest::waitUntil([&] {
        return std::count_if(
                   devices.begin(), devices.end(),
                   [](const FlashDevice2Ptr& d) { return d->getFlashState() == FlashDevice2::Idle; })
            == 2;
    }));
    ASSERT_TRUE(vqtest::waitUntil([&] { return manager->flashesCut() == 2; }));

    EXPECT_EQ(manager->recordCancelledFlashesAsCut(), 2);
    QStringList files;
    QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    EXPECT_EQ(files.size(), 4) << files.join(QLatin1Char('\n')).toStdString();

    holdRunning = false;
    manager.reset();
}

// Runs that try their command again and again (a command that asks for a
// retry at every attempt) while every flash is stopped: once the stop's
// first step has returned, no run starts, and no command or retry of any run
// begins; every flash ends as cancelled and counts as cut.
TEST(FlashManagerTest, StressNothingBeginsOnceTheStopIsHeard)
{
    ScriptedFlashCommand::registerKind();
    JsonObject entry;
    ASSERT_TRUE(entry.loadMemory(
        QByteArray(R"({"tool": "scripted", "description": "", "logCommand": "x", "codes": [4]})")));
    constexpr int kDevices = 12;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CountingScanner scanner;
        Manager m;
        std::vector<FlashDevice2Ptr> devices;
        for (int i = 0; i < kDevices; ++i) {
            // A command of its own for each run: the scripted kind records its attempts.
            devices.push_back(
                makeDevice(&scanner, DnxFw, FlashDevice2::Idle, QStringLiteral("SOC%1").arg(i)));
            ASSERT_TRUE(m.manager.startDeviceFlash(
                devices.back(),
                makeConfiguration(
                    DnxFw,
                    { FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry) })));
        }
        // A moment into the tries of every run, varied by round.
        ASSERT_TRUE(vqtest::waitUntil([&] {
            return m.recorder.count(Logger::INFO, QStringLiteral("Retrying `x` command"))
                >= kDevices * (1 + round % 4);
        }));

        m.manager.haltAllRuns();
        m.manager.getLogHandler()->logMessage(Logger::INFO, QStringLiteral("halted"));
        m.manager.stopAllRuns();
        ASSERT_TRUE(m.waitFinished(kDevices)) << m.entries().toStdString();

        const std::vector<LogLine> lines = m.recorder.lines();
        const auto halted = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
            return line.message == QLatin1String("halted");
        });
        ASSERT_NE(halted, lines.end());
        for (auto it = halted; it != lines.end(); ++it) {
            EXPECT_FALSE(it->message.startsWith(QLatin1String("Running `"))
                         || it->message.startsWith(QLatin1String("Retrying `"))
                         || it->message == QLatin1String("Starting flash ..."))
                << it->message.toStdString();
        }
        EXPECT_EQ(m.events.count(QStringLiteral("finished 2/")), kDevices) << m.entries().toStdString();
        ASSERT_TRUE(vqtest::waitUntil([&] { return !m.manager.hasFlashUnderWay(); }));
        EXPECT_EQ(m.manager.flashesCut(), kDevices);
    }
}
