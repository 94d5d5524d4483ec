// Flashes of many simulated phones at once, started as the console program
// starts them (rebootAndStartDeviceFlash called on the main thread), with the
// programs' USB scanner and filters, the manager in its own thread, the
// application log in a file and a result file per flash. Each flash runs a
// configuration of fixture commands that wait 20 ms each.
//
// Figures and goals:
//   - first request to last flashFinished, against one phone alone: <= 1.15x;
//   - the engine's own time per command of each flash: (start to end - 500 ms
//     first delay - the commands' own waits) / commands <= 5 ms;
//   - peak memory while the flashes run <= idle + 2 MB per running flash;
//   - threads back to their count afterwards, and no child process left.
//
//     engine_bench [--devices N] [--commands M]     (default 32 and 40)

#include "EngineRunSupport.h"
#include "SimDevices.h"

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
#include <MessageHandler.h>
#include <SocDeviceFilter.h>
#include <UsbDeviceScanner.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

using namespace enginetest;

namespace {

const qint64 kFirstDelayMs = 500;
const qint64 kCommandWaitMs = 20;

// A number of /proc/self/status ("VmRSS" in kB, "Threads").
long statusValue(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

// The processes whose parent is this one.
int childProcesses()
{
    const QByteArray self = QByteArray::number(qint64(getpid()));
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        count += (fields.size() > 1 && fields[1] == self) ? 1 : 0;
    }
    return count;
}

struct Times
{
    qint64 requested = -1;
    qint64 started = -1;
    qint64 finished = -1;
};

int argument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0) {
            return std::max(1, atoi(argv[i + 1]));
        }
    }
    return fallback;
}

bool report(const char* figure, double value, const char* unit, const char* goal, bool met)
{
    printf("%-44s %10.2f %-3s goal %-24s %s\n", figure, value, unit, goal, met ? "ok" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    const int deviceCount = argument(argc, argv, "--devices", 32);
    const int commandCount = argument(argc, argv, "--commands", 40);

    // Nothing of the machine's own state is touched: a HOME of its own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vq-bench-home-XXXXXX"));
    if (!home.isValid()) {
        fprintf(stderr, "cannot create a temporary HOME\n");
        return 1;
    }
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    vqtest::SimDevices sim;
    if (!sim.isValid()) {
        fprintf(stderr, "cannot set the simulated devices up\n");
        return 1;
    }
    QStringList serials;
    for (int i = 0; i < deviceCount; ++i) {
        const QString serial = QStringLiteral("BENCH%1").arg(i, 3, 10, QLatin1Char('0'));
        // Bus 1 has 15 ports; the others go to further buses.
        const int bus = 1 + i / 15;
        const int port = 1 + i % 15;
        if (!sim.add(serial, QStringLiteral("device"),
                     { QStringLiteral("--node"), QStringLiteral("%1-%2").arg(bus).arg(port) })) {
            fprintf(stderr, "cannot add %s\n", qPrintable(serial));
            return 1;
        }
        serials << serial;
    }
    sim.exportEnvironment();

    ExternalToolManager registry(vqtest::binDir());
    registry.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
    registry.setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
    FlashUtils::m_pkManager = &registry;
    MessageHandler::instance()->setLogFile(home.path() + QStringLiteral("/application.log"));
    FMConst::flashLogResultEnabled_ = true;
    FMConst::logDirectory_ = home.path() + QStringLiteral("/results");

    SocDeviceFilter soc;
    FastbootDeviceFilter fastboot(new ExternalDeviceManagerTool(QStringLiteral("fastboot")));
    AdbDeviceFilter adb(new ExternalDeviceManagerTool(QStringLiteral("adb")));
    DfuDeviceFilter dfu;
    JLinkDeviceFilter jlink;
    JTagDeviceFilter jtag;
    bool allMet = true;
    {
        DeviceManager devices;
        devices.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        devices.addPropertyManagerAllocator(new AndroidDevicePropertyManagerAllocator(
            new ExternalDeviceManagerTool(QStringLiteral("adb")),
            new ExternalDeviceManagerTool(QStringLiteral("fastboot")), nullptr));
        auto* scanner = new UsbDeviceScanner(nullptr);
        for (DeviceFilter* filter :
             std::initializer_list<DeviceFilter*> { &soc, &fastboot, &adb, &dfu, &jlink, &jtag }) {
            scanner->addFilter(filter);
        }
        scanner->setScanInterval(200);
        devices.addScanner(scanner);

        QThread managerThread;
        auto* manager = new FlashManager();
        manager->registerFlashApiData(QStringLiteral("external-tools"), &registry);
        manager->setDeviceManager(&devices);
        manager->moveToThread(&managerThread);
        managerThread.start();

        QElapsedTimer clock;
        clock.start();
        QMutex timesMutex;
        std::map<const FlashDevice2*, Times> times;
        int finishedCount = 0;
        QObject::connect(
            manager, &FlashManager::flashStarted, manager,
            [&](FlashDevice2Ptr device) {
                QMutexLocker locker(&timesMutex);
                times[device.data()].started = clock.elapsed();
            },
            Qt::DirectConnection);
        QObject::connect(
            manager, &FlashManager::flashFinished, manager,
            [&](FlashDevice2Ptr device, FlashTypes::FlashStatus status, FlashTypes::CommandType) {
                QMutexLocker locker(&timesMutex);
                times[device.data()].finished = clock.elapsed();
                ++finishedCount;
                if (status != FlashTypes::Success) {
                    fprintf(stderr, "flash of %s ended with status %d\n", qPrintable(device->getSerial()),
                            int(status));
                }
            },
            Qt::DirectConnection);
        const auto finished = [&] {
            QMutexLocker locker(&timesMutex);
            return finishedCount;
        };

        devices.startAllScanners();
        std::vector<FlashDevice2Ptr> phones;
        const bool detected = vqtest::waitUntil(
            [&] {
                std::map<PortNumber, FlashDevice2Ptr> all;
                devices.getDevicesByType<FlashDevice2>(all);
                phones.clear();
                for (const auto& entry : all) {
                    if (entry.second->getState() == Mos && entry.second->isConnected()) {
                        phones.push_back(entry.second);
                    }
                }
                return int(phones.size()) == deviceCount;
            },
            180000);
        printf("%d simulated phones detected in %.1f s\n", int(phones.size()), clock.elapsed() / 1000.0);
        if (!detected) {
            fprintf(stderr, "not every phone was detected\n");
            allMet = false;
        } else {
            std::vector<QSharedPointer<FlashCommand>> commands;
            for (int i = 0; i < commandCount; ++i) {
                commands.push_back(waiting(FlashTypes::Shell, 0, kCommandWaitMs));
            }
            const auto configuration = makeConfiguration(Mos, commands);

            // One phone alone.
            const qint64 aloneStart = clock.elapsed();
            manager->rebootAndStartDeviceFlash(phones.front(), configuration);
            vqtest::waitUntil([&] { return finished() == 1; }, 120000);
            qint64 alone = 0;
            {
                QMutexLocker locker(&timesMutex);
                alone = times[phones.front().data()].finished - aloneStart;
                times.clear();
            }
            // The pool's idle threads end at once; let them go.
            vqtest::waitUntil([] { return false; }, 300);
            const long threadsBefore = statusValue("Threads");
            const long idleKb = statusValue("VmRSS");

            // Every phone, requested one after the other.
            long peakKb = idleKb;
            const qint64 firstRequest = clock.elapsed();
            for (const FlashDevice2Ptr& phone : phones) {
                {
                    QMutexLocker locker(&timesMutex);
                    times[phone.data()].requested = clock.elapsed();
                }
                manager->rebootAndStartDeviceFlash(phone, configuration);
                peakKb = std::max(peakKb, statusValue("VmRSS"));
            }
            vqtest::waitUntil(
                [&] {
                    peakKb = std::max(peakKb, statusValue("VmRSS"));
                    return finished() == deviceCount + 1;
                },
                300000);
            qint64 lastFinish = 0;
            double worstPerCommand = 0;
            double sumPerCommand = 0;
            {
                QMutexLocker locker(&timesMutex);
                for (const auto& entry : times) {
                    lastFinish = std::max(lastFinish, entry.second.finished);
                    const double perCommand = double(entry.second.finished - entry.second.started
                                                     - kFirstDelayMs - commandCount * kCommandWaitMs)
                        / commandCount;
                    worstPerCommand = std::max(worstPerCommand, perCommand);
                    sumPerCommand += perCommand;
                }
            }
            const qint64 all = lastFinish - firstRequest;
            const bool threadsBack
                = vqtest::waitUntil([&] { return statusValue("Threads") <= threadsBefore; }, 5000);
            const long threadsAfter = statusValue("Threads");

            printf("%d phones, %d commands of %lld ms each\n", deviceCount, commandCount,
                   static_cast<long long>(kCommandWaitMs));
            printf("%-44s %10lld ms\n", "one phone alone, request to finish", static_cast<long long>(alone));
            printf("%-44s %10lld ms\n", "all phones, first request to last finish",
                   static_cast<long long>(all));
            allMet = report("all phones against one alone", double(all) / double(std::max<qint64>(1, alone)),
                            "x", "<= 1.15", all <= alone * 115 / 100)
                && allMet;
            allMet = report("engine time per command, worst phone", worstPerCommand, "ms", "<= 5",
                            worstPerCommand <= 5)
                && allMet;
            report("engine time per command, mean", sumPerCommand / std::max<size_t>(1, times.size()), "ms",
                   "(info)", true);
            const double growthMb = double(peakKb - idleKb) / 1024.0;
            allMet = report("peak memory above idle", growthMb, "MB",
                            qPrintable(QStringLiteral("<= %1 (2 per flash)").arg(2 * deviceCount)),
                            growthMb <= 2.0 * deviceCount)
                && allMet;
            allMet = report("threads after the flashes", double(threadsAfter), "",
                            qPrintable(QStringLiteral("<= %1 (before)").arg(threadsBefore)), threadsBack)
                && allMet;
        }

        devices.stopAllScanners();
        devices.waitForScan(10000);
        managerThread.quit();
        managerThread.wait();
        delete manager;
        phones.clear();
    }
    sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    const int children = childProcesses();
    allMet = report("child processes left", double(children), "", "0", children == 0) && allMet;
    FlashUtils::m_pkManager = nullptr;
    MessageHandler::instance()->setLogFile(QString());
    return allMet ? 0 : 1;
}
