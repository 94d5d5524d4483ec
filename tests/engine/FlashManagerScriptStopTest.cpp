// The flash manager over a simulated phone, stopping a flash whose command's
// precondition never ends: the per-device stop ends the flash as cancelled
// within a second, the device goes back to Idle, the pool thread that ran the
// script ends, and the next flash of the same phone runs normally.

#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"
#include "ScriptedFlashCommand.h"

#include <AdbDeviceFilter.h>
#include <AndroidDevicePropertyManagerAllocator.h>
#include <DeviceManager.h>
#include <ExternalDeviceManagerTool.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FastbootDeviceFilter.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <FlashVersion.h>
#include <JsonObject.h>
#include <UsbDeviceScanner.h>

#include "SimDevices.h"
#include <TestUtils.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

const char kFlashFile[] = "engine/script-preconditions.json";

// The threads of this process that a QThreadPool started ("Thread (pooled)"
// is the name the pool gives them, which Linux keeps as the thread's name).
int pooledThreads()
{
    int count = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)") {
            ++count;
        }
    }
    return count;
}

// A command of the scripted fixture kind, read from the fixture flash file.
QSharedPointer<FlashCommand> fixtureCommand(const char* name)
{
    ScriptedFlashCommand::registerKind();
    JsonObject entries;
    if (!entries.loadFile(vqtest::fixture(QString::fromLatin1(kFlashFile)))) {
        return {};
    }
    JsonObject entry;
    if (entries.getObject(QString::fromLatin1(name), entry) != JsonObject::CONVERT_OK) {
        return {};
    }
    return FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry);
}

std::size_t attempts(const QSharedPointer<FlashCommand>& command)
{
    return static_cast<const ScriptedFlashCommand*>(command.data())->attempts().size();
}

// The simulation, adb and fastboot through the registry, a device manager
// scanning with the programs' Android filters, and a flash manager in its own
// thread whose signals and log are recorded.
class ScriptStopBench
{
public:
    ScriptStopBench()
        : m_registry(vqtest::binDir())
        , m_fastbootFilter(new ExternalDeviceManagerTool(QStringLiteral("fastboot")))
        , m_adbFilter(new ExternalDeviceManagerTool(QStringLiteral("adb")))
        , m_savedEnabled(FMConst::flashLogResultEnabled_)
    {
        m_registry.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
        m_registry.setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
        FlashUtils::m_pkManager = &m_registry;
        FMConst::flashLogResultEnabled_ = false;
        sim.exportEnvironment();

        devices.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        devices.addPropertyManagerAllocator(new AndroidDevicePropertyManagerAllocator(
            new ExternalDeviceManagerTool(QStringLiteral("adb")),
            new ExternalDeviceManagerTool(QStringLiteral("fastboot")), nullptr));
        auto* scanner = new UsbDeviceScanner(nullptr);
        scanner->addFilter(&m_fastbootFilter);
        scanner->addFilter(&m_adbFilter);
        scanner->setScanInterval(100);
        devices.addScanner(scanner);

        manager = new FlashManager();
        manager->registerFlashApiData(QStringLiteral("external-tools"), &m_registry);
        manager->setDeviceManager(&devices);
        manager->moveToThread(&m_thread);
        log.reset(new LogRecorder(*manager->getLogHandler()));
        events.watch(manager, &FlashManager::flashStarted, &FlashManager::flashFinished,
                     &FlashManager::flashProgress, &FlashManager::flashInfoChanged);
        m_thread.start();
        devices.startAllScanners();
    }

    ~ScriptStopBench()
    {
        devices.stopAllScanners();
        devices.waitForScan(10000);
        m_thread.quit();
        m_thread.wait();
        delete manager;
        FlashUtils::m_pkManager = nullptr;
        FMConst::flashLogResultEnabled_ = m_savedEnabled;
        sim.tool(QStringLiteral("adb"), { "kill-server" });
    }

    FlashDevice2Ptr waitForPhone(const QString& serial)
    {
        FlashDevice2Ptr found;
        vqtest::waitUntil(
            [&] {
                std::map<PortNumber, FlashDevice2Ptr> all;
                devices.getDevicesByType<FlashDevice2>(all);
                for (const auto& entry : all) {
                    if (entry.second->getSerial().compare(serial, Qt::CaseInsensitive) == 0
                        && entry.second->getState() == Mos && entry.second->isConnected()) {
                        found = entry.second;
                        return true;
                    }
                }
                return false;
            },
            20000);
        return found;
    }

    void rebootAndStart(const FlashDevice2Ptr& device,
                        const QSharedPointer<FlashConfiguration>& configuration)
    {
        QMetaObject::invokeMethod(manager, "rebootAndStartDeviceFlash", Qt::QueuedConnection,
                                  Q_ARG(FlashDevice2Ptr, device),
                                  Q_ARG(FlashConfigurationPtr, configuration));
    }

    QStringList finishes() const { return events.entries().filter(QRegExp(QStringLiteral("^finished "))); }

    // Declared first: the filters and the device manager use the simulation's
    // environment until they are gone.
    vqtest::SimDevices sim;

private:
    ExternalToolManager m_registry;
    FastbootDeviceFilter m_fastbootFilter;
    AdbDeviceFilter m_adbFilter;

public:
    DeviceManager devices;
    FlashManager* manager = nullptr;
    SignalLog events;
    std::unique_ptr<LogRecorder> log;

private:
    QThread m_thread;
    bool m_savedEnabled;
};

} // namespace

TEST(FlashManagerScriptStopTest, StopEndsAnEndlessPreconditionAndTheNextFlashRuns)
{
    const QString serial = QStringLiteral("SIMSPIN1");
    ScriptStopBench bench;
    ASSERT_TRUE(bench.sim.isValid());
    ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device")));
    const FlashDevice2Ptr phone = bench.waitForPhone(serial);
    ASSERT_TRUE(phone);
    const int poolThreadsBefore = pooledThreads();

    const QSharedPointer<FlashCommand> spinning = fixtureCommand("spins-forever");
    ASSERT_TRUE(spinning);
    bench.rebootAndStart(phone, makeConfiguration(Mos, { spinning }));
    ASSERT_TRUE(vqtest::waitUntil([&] {
        return bench.log->count(Logger::DEBUG, QStringLiteral("Evaluating precondition : while(true){}"))
            == 1;
    }));
    ASSERT_EQ(phone->getFlashState(), FlashDevice2::Flashing);
    ASSERT_EQ(pooledThreads(), poolThreadsBefore + 1) << "the run's pool thread is seen";
    // The script is well inside its loop.
    QThread::msleep(50);

    QElapsedTimer timer;
    timer.start();
    bench.manager->stopFlash(phone);
    ASSERT_TRUE(vqtest::waitUntil([&] { return !bench.finishes().isEmpty(); }, 1000))
        << "the flash still runs a second after the stop";
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 2/3") });
    EXPECT_EQ(attempts(spinning), 0u) << "the command's work never ran";
    EXPECT_EQ(bench.log->count(Logger::DEBUG,
                               QStringLiteral("Exception line 0: Error: Script evaluation cancelled")),
              1);
    EXPECT_TRUE(vqtest::waitUntil([&] { return phone->getFlashState() == FlashDevice2::Idle; }, 1000));
    EXPECT_FALSE(bench.manager->isDeviceFlashing());
    // A pool thread still evaluating would never expire.
    EXPECT_TRUE(vqtest::waitUntil([&] { return pooledThreads() == poolThreadsBefore; }, 1000))
        << pooledThreads() << " pool threads, " << poolThreadsBefore << " before the flash";

    // The same phone flashes normally afterwards.
    bench.events.clear();
    const QSharedPointer<FlashCommand> plain = fixtureCommand("always");
    ASSERT_TRUE(plain);
    bench.rebootAndStart(phone, makeConfiguration(Mos, { plain }));
    ASSERT_TRUE(vqtest::waitUntil([&] { return !bench.finishes().isEmpty(); }, 10000));
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 0/3") });
    EXPECT_EQ(attempts(plain), 1u);
    EXPECT_TRUE(vqtest::waitUntil([&] { return phone->getFlashState() == FlashDevice2::Idle; }, 1000));
    EXPECT_TRUE(vqtest::waitUntil([&] { return pooledThreads() == poolThreadsBefore; }, 1000));
}
