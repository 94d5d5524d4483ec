// A console run assembled in the test process as the controller assembles it:
// the application object holding the command line, the external-tool
// registry (adb and fastboot are the simulation's stand-ins), a device
// manager whose scanner reports the devices a test scripts, the flash manager
// in a thread of its own, and the console driver over both, with its log and
// its finished codes recorded.
//
// The run's working folder is a temporary copy of tests/fixtures/startup/cli,
// so relative paths of a command line name the fixture files.
#pragma once

#include "Cli.h"
#include "EngineTestDoubles.h"
#include "SimDevices.h"

#include <CommandRegistration.h>
#include <DeviceAllocatorTpl.h>
#include <DeviceFilter.h>
#include <DeviceManager.h>
#include <DeviceScanner.h>
#include <ExternalToolManager.h>
#include <FlashDevice2.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <MessageHandler.h>
#include <TestUtils.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>

#include <list>
#include <memory>
#include <vector>

namespace clitest {

inline QString fixtureDir()
{
    return vqtest::fixture(QStringLiteral("startup/cli"));
}

// Copies a fixture folder recursively.
inline bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

// Whether the last line of a console program's output is its exit line
// with that code.
inline bool endsWithExitLine(const QString& output, int code)
{
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    const QString tag = code == 0 ? QStringLiteral("  INFO   : ") : QStringLiteral("  ERROR  : ");
    return !lines.isEmpty()
        && lines.last().endsWith(tag + QStringLiteral("Vorteq Lite exited with code ")
                                 + QString::number(code));
}

// A scanner whose rounds report the entries the test sets, each claimed.
class ScriptedScanner : public DeviceScanner
{
public:
    ~ScriptedScanner() override { stopAndWait(); }

    void setEntries(const std::list<DummyDevice>& entries)
    {
        QMutexLocker locker(&m_mutex);
        m_entries = entries;
    }

protected:
    void initScan() override { }
    void endScan() override { }
    void scanDevices(std::list<DummyDevice>& devices) override
    {
        QMutexLocker locker(&m_mutex);
        devices.insert(devices.end(), m_entries.begin(), m_entries.end());
    }

private:
    QMutex m_mutex;
    std::list<DummyDevice> m_entries;
};

class ClaimAllFilter : public DeviceFilter
{
public:
    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData*) const override
    {
        for (DummyDevice& entry : in) {
            entry.connected = true;
            out.push_back(entry);
        }
        in.clear();
    }
};

// A scan entry: an Android device on the network port 10.0.0.`port`.
inline DummyDevice device(int port, DeviceState state, const QString& serial, quint16 vid = 0x8087,
                          quint16 pid = 0x0a5f)
{
    DummyDevice entry;
    entry.platform = CorvaneAndroid;
    entry.port = PortNumber(10, 0, 0, quint8(port));
    entry.state = state;
    entry.serial = serial;
    entry.vendorId = vid;
    entry.productId = pid;
    entry.connected = true;
    return entry;
}

class CliBench
{
public:
    // args: the command line after the program name. Without recording,
    // nothing but what the test binds receives the driver's records.
    CliBench(const QStringList& args, const std::list<DummyDevice>& devices = {}, bool record = true)
        : m_previousDir(QDir::currentPath())
        , m_registry(vqtest::SimDevices::binDir())
    {
        copyTree(fixtureDir(), m_work.path());
        QDir::setCurrent(m_work.path());

        m_arguments << QByteArray("vorteqlitecli");
        for (const QString& arg : args) {
            m_arguments << arg.toLocal8Bit();
        }
        for (QByteArray& arg : m_arguments) {
            m_argv.push_back(arg.data());
        }
        m_argv.push_back(nullptr);
        m_argc = int(m_arguments.size());
        m_app.reset(new QCoreApplication(m_argc, m_argv.data()));
        CommandRegistration::initFactories();
        MessageHandler::instance()->setShell(true);

        // A tool waiting for a device that is not simulated gives up soon.
        sim.setWaitLimit(200);
        sim.exportEnvironment();
        m_registry.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
        m_registry.setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
        FlashUtils::m_pkManager = &m_registry;

        devices_.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        scanner = new ScriptedScanner();
        scanner->addFilter(&m_filter);
        scanner->setEntries(devices);
        scanner->setScanInterval(50);
        devices_.addScanner(scanner);

        manager = new FlashManager();
        manager->registerFlashApiData(QStringLiteral("external-tools"), &m_registry);
        manager->setDeviceManager(&devices_);
        manager->moveToThread(&m_thread);
        QObject::connect(manager, &FlashManager::flashFinished, &m_context,
                         [this](FlashDevice2Ptr device, FlashTypes::FlashStatus, FlashTypes::CommandType) {
                             m_finishedSerials << (device ? device->getSerial() : QString());
                         });
        m_thread.start();

        cli.reset(new Cli(manager, &devices_));
        if (record) {
            m_log.reset(new enginetest::LogRecorder(*cli->getLogHandler()));
        }
        QObject::connect(cli.get(), &Cli::finished, &m_context, [this](int code) { codes.push_back(code); });
        devices_.startAllScanners();
    }

    ~CliBench()
    {
        cli.reset();
        devices_.stopAllScanners();
        devices_.waitForScan(10000);
        m_thread.quit();
        m_thread.wait();
        delete manager;
        FlashUtils::m_pkManager = nullptr;
        m_log.reset();
        QDir::setCurrent(m_previousDir);
        sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    }

    CliBench(const CliBench&) = delete;
    CliBench& operator=(const CliBench&) = delete;

    // init() and, when it gives 0, start().
    int run()
    {
        const int rc = cli->init();
        return rc != 0 ? rc : cli->start();
    }

    // Processes events until the driver has emitted a code.
    bool waitFinished(int timeoutMs = vqtest::kHangGuardMs)
    {
        return vqtest::waitUntil([&] { return !codes.empty(); }, timeoutMs);
    }

    // The driver's lines as "LEVEL text" with level numbers (1 ERROR ... 5 TRACE).
    bool logged(Logger::LogLevel level, const QString& text) const
    {
        return m_log && m_log->count(level, text) > 0;
    }
    QString dump() const
    {
        QStringList all;
        if (!m_log) {
            return QString();
        }
        for (const auto& line : m_log->lines()) {
            all << QString::number(int(line.level)) + QLatin1Char(' ') + line.message;
        }
        return all.join(QLatin1Char('\n'));
    }
    QStringList finishedSerials() const { return m_finishedSerials; }
    QString workDir() const { return m_work.path(); }

    vqtest::SimDevices sim;

private:
    QTemporaryDir m_work;
    QString m_previousDir;
    QList<QByteArray> m_arguments;
    std::vector<char*> m_argv;
    int m_argc = 0;
    std::unique_ptr<QCoreApplication> m_app;
    ExternalToolManager m_registry;
    ClaimAllFilter m_filter;
    QThread m_thread;
    QObject m_context;
    QStringList m_finishedSerials;
    std::unique_ptr<enginetest::LogRecorder> m_log;

public:
    DeviceManager devices_;
    ScriptedScanner* scanner = nullptr;
    FlashManager* manager = nullptr;
    std::unique_ptr<Cli> cli;
    std::vector<int> codes;
};

} // namespace clitest
