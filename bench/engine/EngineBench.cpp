// Flashes of many simulated phones at once, started as the console program
// starts them (rebootAndStartDeviceFlash called on the main thread), with the
// programs' USB scanner and filters, the manager in its own thread, the
// application log in a file and a result file per flash. Each flash runs a
// configuration of fixture commands that wait 20 ms each; every command has a
// precondition with two references and a comparison,
// ${mode} == "fast" && ${serial} != "x", "mode" being a parameter of the
// configuration and "serial" the phone's, so each run's script engine is
// part of the figures.
//
// Figures and goals:
//   - first request to last flashFinished, against one phone alone: <= 1.15x;
//   - the engine's own time per command of each flash: (start to end - 500 ms
//     first delay - the commands' own waits) / commands <= 5 ms;
//   - peak memory while the flashes run <= idle + 2 MB per running flash;
//   - every flash succeeds (the precondition holds on every command);
//   - threads back to their count afterwards, and no child process left;
//   - median time of one evaluation of the precondition, in a run of one of
//     the phones with the same configuration <= 0.5 ms;
//   - then every phone flashed again with M commands that each run the
//     simulated adb once through the runner: the bench's own CPU time (all
//     its threads but the main one, which drives the runs, and without its
//     children) per tool run it made meanwhile,
//     the scan rounds' listings included (tool runs counted in the
//     simulation's log), and the peak memory above idle per running flash.
//
// Goals missed are printed and never fail the run; the exit code is 1 only
// when a figure could not be measured, a flash failed or a child process was
// left.
//
//     engine_bench [--devices N] [--commands M] [--evaluations E]
//                                                  (default 32, 40 and 2000)

#include "SimDevices.h"

#include <AdbDeviceFilter.h>
#include <AndroidDevicePropertyManagerAllocator.h>
#include <DeviceManager.h>
#include <DfuDeviceFilter.h>
#include <ExternalDeviceManagerTool.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FastbootDeviceFilter.h>
#include <FlashCommand.h>
#include <FlashConfiguration.h>
#include <FlashDevice2.h>
#include <FlashManager.h>
#include <FlashParameter.h>
#include <FlashParameterValueString.h>
#include <FlashRunner.h>
#include <FlashScriptEngine.h>
#include <FlashUtils.h>
#include <JLinkDeviceFilter.h>
#include <JTagDeviceFilter.h>
#include <MessageHandler.h>
#include <SocDeviceFilter.h>
#include <ToolProcess.h>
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
#include <sys/resource.h>
#include <unistd.h>

namespace {

const qint64 kFirstDelayMs = 500;
const qint64 kCommandWaitMs = 20;
const char kPrecondition[] = "${mode} == \"fast\" && ${serial} != \"x\"";

// A command that evaluates the precondition, then sleeps through the runner
// (so a cancel ends it) and succeeds.
class PreconditionedCommand : public FlashCommand
{
public:
    explicit PreconditionedCommand(unsigned long long sleepMs)
        : FlashCommand(new FlashCommandData(QString(), QString::fromLatin1(kPrecondition), false, false))
        , m_sleepMs(sleepMs)
    {
    }

    QString getLogCommand(const SharedPointer<FlashRunner>&) const override { return QString(); }
    QString getLogCommand(const FlashConfiguration&) const override { return QString(); }
    FlashTypes::CommandType getType() const override { return FlashTypes::Shell; }
    bool isMandatory() const override { return true; }
    unsigned long long getTimeout() const override { return ~0ULL; }
    JsonObject toJson() const override { return getJsonBase(); }
    QString getToolId() const override { return QStringLiteral("preconditioned"); }
    QString getToolParameters() const override { return QString(); }
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<FlashCommand>(new PreconditionedCommand(m_sleepMs));
    }
    int performCommand(const SharedPointer<FlashRunner>& runner, const SharedPointer<FlashDevice2>&,
                       unsigned long long, QString&) const override
    {
        return runner->sleep(m_sleepMs) == FlashRunner::Cancelled ? PerformCancelled : PerformSuccess;
    }
    JsonObjectList getJsonEditorInterfaceImpl() const override { return getJsonEditorInterfaceTemplate(); }

private:
    unsigned long long m_sleepMs;
};

// A command that runs the simulated adb once through the runner, as the
// commands of a flash run their tools.
class ToolCommand : public PreconditionedCommand
{
public:
    ToolCommand()
        : PreconditionedCommand(0)
    {
    }
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<FlashCommand>(new ToolCommand());
    }
    int performCommand(const SharedPointer<FlashRunner>& runner, const SharedPointer<FlashDevice2>& device,
                       unsigned long long, QString&) const override
    {
        ToolProcess process;
        const int result = runner->runExternalProgram(
            process, vqtest::SimDevices::adbPath(),
            { QStringLiteral("-s"), device->getSerial(), QStringLiteral("get-state") }, 30000,
            QIODevice::ReadWrite);
        if (result == FlashRunner::Cancelled) {
            return PerformCancelled;
        }
        return result == FlashRunner::Done && process.exitCode() == 0 ? PerformSuccess : PerformError;
    }
};

// The configuration of every flash: the commands and the parameter "mode"
// with "fast" chosen.
QSharedPointer<FlashConfiguration> benchConfiguration(int commandCount, bool runTools = false)
{
    std::map<QString, FlashParameterValueString*> options;
    for (const char* option : { "fast", "slow" }) {
        options[QString::fromLatin1(option)] = new FlashParameterValueString(
            QString::fromLatin1(option), QString::fromLatin1(option), QString());
    }
    std::map<QString, QSharedPointer<FlashParameter>> parameters;
    parameters[QStringLiteral("mode")] = QSharedPointer<FlashParameter>(
        new FlashParameter(QStringLiteral("mode"), QStringLiteral("mode"), options));
    QSharedPointer<FlashConfiguration> configuration(new FlashConfiguration(
        Mos, FlashConfiguration::Enabled, QStringLiteral("conf"), QStringLiteral("conf"), QString(),
        QString(), QString(), false, parameters, { { QStringLiteral("mode"), QStringLiteral("fast") } }));
    for (int i = 0; i < commandCount; ++i) {
        configuration->appendCommand(
            runTools ? QSharedPointer<FlashCommand>(new ToolCommand())
                     : QSharedPointer<FlashCommand>(new PreconditionedCommand(kCommandWaitMs)));
    }
    return configuration;
}

// The median time in ms of one evaluation of the precondition as a command
// evaluates it, in a run of the device with the configuration; negative when
// an evaluation does not give true.
double medianEvaluationMs(const FlashDevice2Ptr& device,
                          const QSharedPointer<FlashConfiguration>& configuration, int evaluations)
{
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, device, configuration, {}));
    const QString script = FlashScriptEngine::escapeFlashParameters(QString::fromLatin1(kPrecondition));
    std::vector<qint64> times;
    times.reserve(size_t(evaluations));
    QElapsedTimer timer;
    // The first evaluation creates the run's engine; it is not counted.
    for (int i = -1; i < evaluations; ++i) {
        QScriptValue result;
        int line = 0;
        timer.start();
        const bool ok = runner->executeScript(script, result, line, {});
        const qint64 elapsed = timer.nsecsElapsed();
        if (!ok || !result.isBool() || !result.toBool()) {
            fprintf(stderr, "the precondition gave %s\n", qPrintable(result.toString()));
            return -1;
        }
        if (i >= 0) {
            times.push_back(elapsed);
        }
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return double(times[times.size() / 2]) / 1e6;
}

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

// The CPU time in ms the engine has used: this process's own, all its
// threads, less the calling thread's (the bench's main thread, which drives
// the runs and polls for their ends).
double engineCpuMs()
{
    const auto ms = [](const rusage& usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    rusage process {};
    rusage thread {};
    getrusage(RUSAGE_SELF, &process);
    getrusage(RUSAGE_THREAD, &thread);
    return ms(process) - ms(thread);
}

// The tool calls the simulation has logged so far.
int toolCalls(const vqtest::SimDevices& sim)
{
    QFile log(sim.dir() + QStringLiteral("/log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return log.readAll().count('\n');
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
    printf("%-44s %10.3f %-3s goal %-24s %s\n", figure, value, unit, goal, met ? "ok" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    const int deviceCount = argument(argc, argv, "--devices", 32);
    const int commandCount = argument(argc, argv, "--commands", 40);
    const int evaluationCount = argument(argc, argv, "--evaluations", 2000);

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
    bool measured = true;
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
        int failedCount = 0;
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
                    ++failedCount;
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
            measured = false;
        } else {
            const auto configuration = benchConfiguration(commandCount);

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

            printf("%d phones, %d commands of %lld ms each, precondition %s\n", deviceCount, commandCount,
                   static_cast<long long>(kCommandWaitMs), kPrecondition);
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
            int failed = 0;
            {
                QMutexLocker locker(&timesMutex);
                failed = failedCount;
            }
            allMet = report("flashes that did not succeed", double(failed), "", "0", failed == 0) && allMet;
            // A flash that fails makes the run unsound, whatever the load.
            measured = measured && failed == 0;
            const double evaluationMs = medianEvaluationMs(phones.front(), configuration, evaluationCount);
            allMet = report("one precondition evaluation, median", evaluationMs, "ms", "<= 0.5",
                            evaluationMs >= 0 && evaluationMs <= 0.5)
                && allMet;

            // Every phone again, each command running the simulated adb once.
            const auto toolConfiguration = benchConfiguration(commandCount, true);
            vqtest::waitUntil([] { return false; }, 300);
            const int finishedBefore = finished();
            const long toolIdleKb = statusValue("VmRSS");
            long toolPeakKb = toolIdleKb;
            const int callsBefore = toolCalls(sim);
            const double cpuBefore = engineCpuMs();
            for (const FlashDevice2Ptr& phone : phones) {
                manager->rebootAndStartDeviceFlash(phone, toolConfiguration);
            }
            // Sampled every 25 ms, so that the bench's own polling costs little
            // of the CPU time measured.
            QElapsedTimer toolClock;
            toolClock.start();
            while (finished() < finishedBefore + deviceCount && toolClock.elapsed() < 600000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::msleep(25);
                toolPeakKb = std::max(toolPeakKb, statusValue("VmRSS"));
            }
            const bool toolsDone = finished() == finishedBefore + deviceCount;
            const double cpuMs = engineCpuMs() - cpuBefore;
            const int calls = toolCalls(sim) - callsBefore;
            measured = measured && toolsDone && calls > 0;
            printf("%d phones, %d commands each running adb once\n", deviceCount, commandCount);
            printf("%-44s %10d\n", "tool runs meanwhile (listings included)", calls);
            report("engine's CPU time per tool run", cpuMs / std::max(1, calls), "ms", "(info)", true);
            const double toolGrowthMb = double(toolPeakKb - toolIdleKb) / 1024.0 / deviceCount;
            allMet = report("peak memory above idle per running flash", toolGrowthMb, "MB", "<= 2",
                            toolGrowthMb <= 2.0)
                && allMet;
            int failedAll = 0;
            {
                QMutexLocker locker(&timesMutex);
                failedAll = failedCount;
            }
            allMet = report("tool flashes that did not succeed", double(failedAll - failed), "", "0",
                            failedAll == failed)
                && allMet;
            measured = measured && failedAll == failed;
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
    report("child processes left", double(children), "", "0", children == 0);
    FlashUtils::m_pkManager = nullptr;
    MessageHandler::instance()->setLogFile(QString());
    printf("%s\n", allMet ? "goals met" : "goals missed");
    return measured && children == 0 ? 0 : 1;
}
