// The flash manager over the simulated devices, as the programs run it: the
// simulation, adb and fastboot through the external-tool registry, a device
// manager whose USB scanner uses the programs' filters, and a flash manager
// in its own thread whose signals and log are recorded.
#pragma once

#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"

#include <AdbDeviceFilter.h>
#include <AndroidDevicePropertyManagerAllocator.h>
#include <DeviceManager.h>
#include <DfuDeviceFilter.h>
#include <ExternalDeviceManagerTool.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FastbootDeviceFilter.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <JLinkDeviceFilter.h>
#include <JTagDeviceFilter.h>
#include <SocDeviceFilter.h>
#include <UsbDeviceScanner.h>

#include "SimDevices.h"
#include <TestUtils.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QThread>

#include <initializer_list>
#include <memory>

namespace enginetest {

class SimulatedManagerBench
{
public:
    // Which of the programs' filters the scanner uses.
    enum Filters
    {
        // Fastboot and adb only.
        AndroidFilters,
        // The SoC, fastboot, adb, DFU, J-Link and JTAG filters.
        AllFilters
    };

    // How the scanner finds changes.
    enum Scanning
    {
        // A round every 100 ms.
        FrequentRounds,
        // As a station: a round on every plug event of the simulated tree,
        // and periodic rounds too far apart to come during a test.
        PlugEventsOnly
    };

    // With p_bResultFiles each finished flash leaves its result file in a
    // folder of the bench; without, no result file is written.
    SimulatedManagerBench(Filters p_eFilters, bool p_bResultFiles, Scanning p_eScanning = FrequentRounds)
        : m_registry(vqtest::binDir())
        , m_fastbootFilter(new ExternalDeviceManagerTool(QStringLiteral("fastboot")))
        , m_adbFilter(new ExternalDeviceManagerTool(QStringLiteral("adb")))
        , m_savedEnabled(FMConst::flashLogResultEnabled_)
        , m_savedFolder(FMConst::logDirectory_)
        , m_savedPattern(FMConst::flashLogResultFileNamePattern_)
    {
        m_registry.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
        m_registry.setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
        FlashUtils::m_pkManager = &m_registry;
        FMConst::flashLogResultEnabled_ = p_bResultFiles;
        if (p_bResultFiles) {
            m_results.reset(new QTemporaryDir());
            FMConst::logDirectory_ = m_results->path();
            // Two flashes of one phone can end within a millisecond; their results differ.
            FMConst::flashLogResultFileNamePattern_
                = QStringLiteral("${serial}_${errno}_${24h}-${minute}-${second}.${msecond}.xml");
        }
        sim.exportEnvironment();

        devices.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        devices.addPropertyManagerAllocator(new AndroidDevicePropertyManagerAllocator(
            new ExternalDeviceManagerTool(QStringLiteral("adb")),
            new ExternalDeviceManagerTool(QStringLiteral("fastboot")), nullptr));
        auto* scanner
            = p_eScanning == PlugEventsOnly ? new UsbDeviceScanner() : new UsbDeviceScanner(nullptr);
        if (p_eFilters == AllFilters) {
            for (DeviceFilter* filter : std::initializer_list<DeviceFilter*> {
                     &m_soc, &m_fastbootFilter, &m_adbFilter, &m_dfu, &m_jlink, &m_jtag }) {
                scanner->addFilter(filter);
            }
        } else {
            scanner->addFilter(&m_fastbootFilter);
            scanner->addFilter(&m_adbFilter);
        }
        scanner->setScanInterval(p_eScanning == PlugEventsOnly ? 3600000 : 100);
        devices.addScanner(scanner);

        manager = new FlashManager();
        manager->registerFlashApiData(QStringLiteral("external-tools"), &m_registry);
        manager->setDeviceManager(&devices);
        manager->moveToThread(&m_thread);
        m_recorder.reset(new LogRecorder(*manager->getLogHandler()));
        events.watch(manager, &FlashManager::flashStarted, &FlashManager::flashFinished,
                     &FlashManager::flashProgress, &FlashManager::flashInfoChanged);
        m_thread.start();
        devices.startAllScanners();
    }

    ~SimulatedManagerBench()
    {
        devices.stopAllScanners();
        devices.waitForScan(10000);
        m_thread.quit();
        m_thread.wait();
        delete manager;
        FlashUtils::m_pkManager = nullptr;
        FMConst::flashLogResultEnabled_ = m_savedEnabled;
        FMConst::logDirectory_ = m_savedFolder;
        FMConst::flashLogResultFileNamePattern_ = m_savedPattern;
        sim.tool(QStringLiteral("adb"), { "kill-server" });
    }

    SimulatedManagerBench(const SimulatedManagerBench&) = delete;
    SimulatedManagerBench& operator=(const SimulatedManagerBench&) = delete;

    // The flash device of that serial once the scanner reports it in the state.
    FlashDevice2Ptr waitForDevice(const QString& serial, DeviceState state,
                                  int timeoutMs = vqtest::kHangGuardMs)
    {
        FlashDevice2Ptr found;
        vqtest::waitUntil(
            [&] {
                std::map<PortNumber, FlashDevice2Ptr> all;
                devices.getDevicesByType<FlashDevice2>(all);
                for (const auto& entry : all) {
                    if (entry.second->getSerial().compare(serial, Qt::CaseInsensitive) == 0
                        && entry.second->getState() == state && entry.second->isConnected()) {
                        found = entry.second;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    void rebootAndStart(const FlashDevice2Ptr& device,
                        const QSharedPointer<FlashConfiguration>& configuration)
    {
        QMetaObject::invokeMethod(manager, "rebootAndStartDeviceFlash", Qt::QueuedConnection,
                                  Q_ARG(FlashDevice2Ptr, device),
                                  Q_ARG(FlashConfigurationPtr, configuration));
    }

    bool waitFinished(int count, int timeoutMs = vqtest::kHangGuardMs)
    {
        return vqtest::waitUntil([&] { return events.count(QStringLiteral("finished")) >= count; },
                                 timeoutMs);
    }

    QStringList finishes() const
    {
        QStringList result;
        for (const QString& entry : events.entries()) {
            if (entry.startsWith(QStringLiteral("finished"))) {
                result << entry;
            }
        }
        return result;
    }

    int logCount(Logger::LogLevel level, const QString& text) const { return m_recorder->count(level, text); }

    // The result files the finished flashes left (none without result files).
    int resultFiles() const
    {
        if (!m_results) {
            return 0;
        }
        int count = 0;
        QDirIterator it(m_results->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // Declared in the order they must outlive each other: the simulation's
    // environment is used until the rest is gone, and the filters outlive
    // the device manager, which stops and deletes the scanner.
    vqtest::SimDevices sim;

private:
    std::unique_ptr<QTemporaryDir> m_results;
    ExternalToolManager m_registry;
    SocDeviceFilter m_soc;
    FastbootDeviceFilter m_fastbootFilter;
    AdbDeviceFilter m_adbFilter;
    DfuDeviceFilter m_dfu;
    JLinkDeviceFilter m_jlink;
    JTagDeviceFilter m_jtag;

public:
    DeviceManager devices;
    FlashManager* manager = nullptr;
    SignalLog events;

private:
    QThread m_thread;
    std::unique_ptr<LogRecorder> m_recorder;
    bool m_savedEnabled;
    QString m_savedFolder;
    QString m_savedPattern;
};

} // namespace enginetest
