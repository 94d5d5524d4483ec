// The firmware-download, DFU and J-Link commands over the simulated devices
// of tests/sim, found by the real USB scanner and its filters: a SoC in
// download mode flashed in-process through the download library (and a
// cancel during its download, in-process and through trelkburn), a DFU
// device through the simulated dfu-util, a J-Link probe through the
// simulated J-Link commander.

#include "DownloadTestSupport.h"

#include <DFUFlashCommand.h>
#include <DeviceManager.h>
#include <FlashUtils.h>
#include <JLinkFlashCommand.h>
#include <TrelkFlashCommand.h>

#include "ProcessProbe.h"
#include "SimDevices.h"
#include "SimulatedUsbFilters.h"

#include <ToolProcess.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

using namespace commandstest;

namespace {

// The simulation's devices as the programs see them: the USB scanner with
// the programs' filters, flash devices by serial as last detected or updated.
class ScannedDevices
{
public:
    // The allocator makes every detected device a FlashDevice2, so the dynamicCast in record
    // succeeds. The filters are attached before the scanners start. The slots are connected
    // without a context object, so they run on the emitting thread, which is why m_devices is
    // guarded by m_mutex.
    ScannedDevices()
        : m_manager(new DeviceManager())
    {
        m_manager->setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        m_filters.attachTo(*m_manager);
        const auto record = [this](const DevicePtr& found) {
            const FlashDevice2Ptr flash = found.dynamicCast<FlashDevice2>();
            if (flash) {
                QMutexLocker locker(&m_mutex);
                // Keys are upper-cased so waitFor matches serials in any case. A later detection
                // or update of the same serial replaces the entry, so the map holds the latest
                // device object.
                m_devices[flash->getSerial().toUpper()] = flash;
            }
        };
        QObject::connect(m_manager.get(), &DeviceManager::deviceDetected, record);
        QObject::connect(m_manager.get(), &DeviceManager::deviceUpdated, record);
        m_manager->startAllScanners();
    }
    // The scanner stops before the devices are released and the manager goes.
    ~ScannedDevices()
    {
        // The scanners stop and the scan is given up to 10 s to finish, so record can no longer
        // run. Only then are the devices cleared under the lock and the manager deleted.
        m_manager->stopAllScanners();
        m_manager->waitForScan(10000);
        {
            QMutexLocker locker(&m_mutex);
            m_devices.clear();
        }
        m_manager.reset();
    }
    ScannedDevices(const ScannedDevices&) = delete;
    ScannedDevices& operator=(const ScannedDevices&) = delete;

    // The device with the serial once it is seen in the state; null after 20 s.
    FlashDevice2Ptr waitFor(const QString& serial, DeviceState state)
    {
        // The check polls under the lock until the device is present in the wanted state. If that
        // never happens within 20 s, result stays null and the caller's ASSERT fails.
        FlashDevice2Ptr result;
        vqtest::waitUntil(
            [&] {
                QMutexLocker locker(&m_mutex);
                const auto found = m_devices.find(serial.toUpper());
                if (found != m_devices.end() && found->second->getState() == state) {
                    result = found->second;
                }
                return result != nullptr;
            },
            20000);
        return result;
    }

private:
    // The filters outlive the manager, which deletes the scanner.
    vqtest::SimulatedUsbFilters m_filters;
    // Members are destroyed in reverse order, so this manager, declared after m_filters, goes
    // first, as the filters require.
    std::unique_ptr<DeviceManager> m_manager;
    QMutex m_mutex;
    std::map<QString, FlashDevice2Ptr> m_devices;
};

// The simulation's tool calls of one stand-in.
QStringList callsOf(const vqtest::SimDevices& sim, const QString& toolName)
{
    // Keeps only the tool-log entries that begin with the tool name and a space, for example
    // "dfu-util -a 0 -D … -d 8087:0a99".
    return sim.toolLog().filter(QRegularExpression(QStringLiteral("^") + toolName + QStringLiteral(" ")));
}

// True only if the file opened and every byte of content was written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The args go verbatim into a JSON string. For example, ("dfuDownloader", "-a 0 -D /t/fw.bin", 1)
// gives {"tool": "dfuDownloader", "description": "Download", "args": "-a 0 -D /t/fw.bin",
// "timeout": 20000, "retry": 1}. The command is then made through the registry as a 3.0 entry.
QSharedPointer<FlashCommand> shellEntry(const char* tool, const QString& args, int retry)
{
    const QByteArray json = QByteArray("{\"tool\": \"") + tool
        + "\", \"description\": \"Download\", \"args\": \"" + args.toUtf8()
        + "\", \"timeout\": 20000, \"retry\": " + QByteArray::number(retry) + "}";
    return command(json.constData());
}

} // namespace

// The SoC reboots 200 ms after its download. The environment is exported before the scanner starts
// so that the scanner sees the simulation. DownloadSettings(true) selects the in-process download,
// and the empty TrelkScript keeps a journal of the library's calls.
TEST(DownloadSimulationTest, SocDownloadedInProcessComesBackInItsProvisioningOs)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    const QString serial = QStringLiteral("SOC0A82");
    ASSERT_TRUE(sim.add(serial, QStringLiteral("soc")));
    ASSERT_TRUE(sim.setRebootDelay(serial, 200));
    sim.exportEnvironment();
    DownloadSettings settings(true);
    TrelkScript script { QByteArray() };

    ScannedDevices devices;
    const FlashDevice2Ptr soc = devices.waitFor(serial, DnxFw);
    ASSERT_TRUE(soc);
    {
        // The run lives in its own scope, so its runner is released before the device is awaited
        // in its new state.
        TestRun run(soc);
        const QSharedPointer<FlashCommand> download = command(
            R"({"tool": "trelkDownloader", "ifwi": "ifwi.bin", "ifwi_dnx": "dnx.bin", "os": "os.img",
                "os_dnx": "osdnx.bin", "gpflag": "GP7"})");
        ASSERT_TRUE(download);
        EXPECT_EQ(download->execute(run.runner, soc), 0) << describe(run.recorder.lines());
        EXPECT_EQ(run.recorder.count(Logger::INFO, QStringLiteral("TRELK-STATUS--Error Code: 0 - Success")),
                  1);
    }
    // The library call lists dnx, ifwi, os_dnx, os and gpflag in that order, then the serial and
    // an empty quoted argument, whatever order the JSON keys had.
    EXPECT_EQ(sim.commandLog(serial),
              QStringList {
                  QStringLiteral("trelk-dldr-api downloadMultiTarget dnx.bin ifwi.bin osdnx.bin os.img GP7 ")
                  + serial + QStringLiteral(" ''") });
    // After the reboot delay the scanner reports the same serial in the Pos state.
    EXPECT_TRUE(devices.waitFor(serial, Pos));
    EXPECT_EQ(script.journal().filter(QStringLiteral("download")).size(), 1);
}

// The simulated failure code 0x1F comes back as decimal 31 together with its text. Three attempts
// mean three library calls and three status warnings, with a retry warning between them, so two in
// all. The SoC stays in its "soc" state.
TEST(DownloadSimulationTest, SocThatFailsGivesItsCodeAndTextAfterThreeAttempts)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    const QString serial = QStringLiteral("SOCFAIL1");
    ASSERT_TRUE(sim.add(serial, QStringLiteral("soc")));
    ASSERT_TRUE(sim.setDownloadFailure(serial, QStringLiteral("0x1F"), QStringLiteral("fuse mismatch")));
    sim.exportEnvironment();
    DownloadSettings settings(true);

    ScannedDevices devices;
    const FlashDevice2Ptr soc = devices.waitFor(serial, DnxFw);
    ASSERT_TRUE(soc);
    TestRun run(soc);
    QScopedPointer<TrelkFlashCommand> download(
        new TrelkFlashCommand(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"), QString(), QString(),
                              QStringLiteral("GP7"), QString(), QString(), false));
    QString message;
    EXPECT_EQ(download->performCommand(run.runner, soc, 1, message), 1);
    EXPECT_EQ(message, QStringLiteral("Trelk API exited with error code 31 (fuse mismatch)"));
    EXPECT_EQ(sim.commandLog(serial).size(), 3);
    EXPECT_EQ(run.recorder.count(Logger::WARNING, QStringLiteral("Retry IFW Flashing - Serial: ") + serial),
              2);
    EXPECT_EQ(
        run.recorder.count(Logger::WARNING, QStringLiteral("TRELK-STATUS--Error Code: 31 - fuse mismatch")),
        3);
    EXPECT_EQ(sim.state(serial), QStringLiteral("soc"));
}

// The image is 5000 bytes, so 100 % is 5000 / 1024 = 4.88 kB. The device is the one the scanner
// found, and the simulated dfu-util is given to the run's registry.
TEST(DownloadSimulationTest, DfuDownloadAddressesTheDeviceAndReportsProgress)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    const QString serial = QStringLiteral("DFU0A99");
    ASSERT_TRUE(sim.add(serial, QStringLiteral("dfu")));
    sim.exportEnvironment();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    ASSERT_TRUE(writeFile(image, QByteArray(5000, 'x')));

    ScannedDevices devices;
    const FlashDevice2Ptr dfu = devices.waitFor(serial, Pos);
    ASSERT_TRUE(dfu);
    TestRun run(dfu);
    run.tools.setTool(QStringLiteral("dfuDownloader"), vqtest::SimDevices::dfuUtilPath());
    ProgressRecorder progress(*run.runner);
    // The recorder is cleared once the run exists, so it holds only what this download reports.
    progress.clear();
    const QSharedPointer<FlashCommand> download
        = shellEntry("dfuDownloader", QStringLiteral("-a 0 -D ") + image, 1);
    ASSERT_TRUE(download);
    QString message;
    EXPECT_EQ(download->performCommand(run.runner, dfu, 1, message), 0) << describe(run.recorder.lines());
    const QStringList calls = callsOf(sim, QStringLiteral("dfu-util"));
    ASSERT_EQ(calls.size(), 1);
    // The ids appended by deviceSpecificParameters are those of the scanned device, 8087:0a99.
    EXPECT_TRUE(calls.first().endsWith(QStringLiteral(" -d 8087:0a99"))) << calls.first().toStdString();
    EXPECT_EQ(sim.flashed(serial).size(), 1);

    const QStringList values = progress.values();
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.last(), QStringLiteral("100/100"));
    for (const QString& value : values) {
        EXPECT_TRUE(value.endsWith(QLatin1String("/100"))) << value.toStdString();
    }
    ASSERT_FALSE(progress.infos().isEmpty());
    EXPECT_EQ(progress.infos().last(), QStringLiteral("Download\nProgress : 100% => 4.88 kB"));
    // "Download done." is dropped by the parser, as in the DfuProgressLines test. The tool's other
    // text lines, such as "Done!" and its version banner, are logged once each.
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("Progress : 100% => 4.88 kB")), 1);
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("Download done.")), 0);
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("Done!")), 1);
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("dfu-util 0.11")), 1);
}

// The device is built directly, not scanned, so the "no device" case still has a device to address
// while the simulation has none. With retry 2 the tool runs twice and execute ends with
// ExecuteError.
TEST(DownloadSimulationTest, DfuFailuresAreRetriedAndFail)
{
    struct FailCase
    {
        const char* name;
        // The device: in the simulation (with a failure percentage) or not.
        bool present;
        int failPercent;
    };
    const std::vector<FailCase> cases = { { "breaks off at 40 %", true, 40 }, { "no device", false, 0 } };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::SimDevices sim;
        ASSERT_TRUE(sim.isValid());
        const QString serial = QStringLiteral("DFUFAIL");
        if (c.present) {
            ASSERT_TRUE(sim.add(serial, QStringLiteral("dfu")));
            ASSERT_TRUE(sim.setDfuFailPercent(serial, c.failPercent));
        }
        sim.exportEnvironment();
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("fw.bin"));
        ASSERT_TRUE(writeFile(image, QByteArray(5000, 'x')));
        const FlashDevice2Ptr dfu = usbIdDevice(serial, 0x8087, 0x0A99);
        TestRun run(dfu);
        run.tools.setTool(QStringLiteral("dfuDownloader"), vqtest::SimDevices::dfuUtilPath());
        const QSharedPointer<FlashCommand> download
            = shellEntry("dfuDownloader", QStringLiteral("-a 0 -D ") + image, 2);
        ASSERT_TRUE(download);
        EXPECT_EQ(download->execute(run.runner, dfu), FlashCommand::ExecuteError)
            << describe(run.recorder.lines());
        // The tool's "Error during download" lines never reach the log, while in the present case
        // each attempt logs its last progress: 40 % of 5000 bytes is 2000 / 1024 = 1.95 kB, once
        // per attempt.
        EXPECT_EQ(callsOf(sim, QStringLiteral("dfu-util")).size(), 2);
        EXPECT_EQ(
            run.recorder.countStartingWith(Logger::DEBUG, QStringLiteral("dfu-util: Error during download")),
            0);
        if (c.present) {
            EXPECT_TRUE(sim.flashed(serial).isEmpty());
            EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("Progress : 40% => 1.95 kB")), 2);
        } else {
            EXPECT_EQ(run.recorder.count(Logger::DEBUG,
                                         QStringLiteral("dfu-util: No DFU capable USB device available")),
                      2);
        }
    }
}

TEST(DownloadSimulationTest, DfuVersionFromTheSimulatedTool)
{
    // The process registry is swapped by hand here, as ProcessRegistry does in the other test
    // file, and put back at the end.
    ExternalToolManager tools(vqtest::binDir());
    ExternalToolManager* const old = FlashUtils::m_pkManager;
    FlashUtils::m_pkManager = &tools;
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    sim.exportEnvironment();
    tools.setTool(QStringLiteral("dfuDownloader"), vqtest::SimDevices::dfuUtilPath());
    EXPECT_EQ(DFUFlashCommand::toolVersion(), QStringLiteral("0.11"));
    tools.setTool(QStringLiteral("jlinkDownloader"), vqtest::SimDevices::jlinkPath());
    EXPECT_EQ(JLinkFlashCommand::toolVersion(), QStringLiteral("7.96"));
    FlashUtils::m_pkManager = old;
}

// Two simulated probes exist, and only the one whose serial the scanner found is addressed through
// "-SelectEmuBySN". The script names fw.hex without a folder.
TEST(DownloadSimulationTest, JLinkRunsTheScriptInItsFolderOnTheSelectedProbe)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    const QString serial = QStringLiteral("000260101");
    ASSERT_TRUE(sim.add(serial, QStringLiteral("jlink")));
    ASSERT_TRUE(sim.add(QStringLiteral("000260202"), QStringLiteral("jlink")));
    sim.exportEnvironment();
    QTemporaryDir dir;
    const QString scripts = dir.filePath(QStringLiteral("scripts"));
    ASSERT_TRUE(QDir().mkpath(scripts));
    ASSERT_TRUE(writeFile(scripts + QStringLiteral("/fw.hex"), "hex"));
    const QString script = scripts + QStringLiteral("/program.jlink");
    ASSERT_TRUE(writeFile(script, "loadfile fw.hex 0x08000000\nr\ng\nexit\n"));

    ScannedDevices devices;
    const FlashDevice2Ptr probe = devices.waitFor(serial, Pos);
    ASSERT_TRUE(probe);
    TestRun run(probe);
    run.tools.setTool(QStringLiteral("jlinkDownloader"), vqtest::SimDevices::jlinkPath());
    const QSharedPointer<FlashCommand> program
        = shellEntry("jlinkDownloader", QStringLiteral("-device X -if SWD -speed 4000 ") + script, 1);
    ASSERT_TRUE(program);
    QString message;
    EXPECT_EQ(program->performCommand(run.runner, probe, 1, message), 0) << describe(run.recorder.lines());
    // The probe's selection comes before the configured arguments, and the script path is last.
    EXPECT_EQ(callsOf(sim, QStringLiteral("JLinkExe")),
              QStringList { QStringLiteral("JLinkExe -SelectEmuBySN ") + serial
                            + QStringLiteral(" -device X -if SWD -speed 4000 ") + script });
    // The relative file of the script was found in the script's folder.
    EXPECT_EQ(sim.flashed(serial),
              QStringList { QStringLiteral("0x08000000\t")
                            + QFileInfo(scripts + QStringLiteral("/fw.hex")).canonicalFilePath()
                            + QStringLiteral("\t3") });
    EXPECT_TRUE(sim.flashed(QStringLiteral("000260202")).isEmpty());
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("J-Link>loadfile fw.hex 0x08000000")), 1);
}

// The probe is built directly, and the simulated devices are added, but no scanner runs.
TEST(DownloadSimulationTest, JLinkRefusesWhatItCannotRun)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    const QString serial = QStringLiteral("000260101");
    ASSERT_TRUE(sim.add(serial, QStringLiteral("jlink")));
    QTemporaryDir dir;
    struct RefusalCase
    {
        const char* name;
        QString args;
        // The tool as configured; "JLinkExe" is looked up on PATH.
        QString tool;
        QString message;
    };
    const QString notAFile = QStringLiteral("The script parameter in JLink command is not a file");
    const std::vector<RefusalCase> cases = {
        { "a folder", dir.path(), vqtest::SimDevices::jlinkPath(), notAFile },
        { "a missing script", dir.filePath(QStringLiteral("missing.jlink")), vqtest::SimDevices::jlinkPath(),
          notAFile },
        { "no JLinkExe on PATH", dir.path(), QStringLiteral("JLinkExe"),
          QStringLiteral("Tool 'jlinkDownloader' not found") },
    };
    // PATH without the simulation's tools.
    sim.exportEnvironment();
    // PATH is replaced after the export, so a bare "JLinkExe" cannot resolve to the simulated
    // tool.
    qputenv("PATH", "/usr/bin:/bin");
    const FlashDevice2Ptr probe = device(serial, Pos);
    // The third case also passes a folder as the script, yet it gets the not-found message. So the
    // tool is looked up before the script is checked, and with retry 3 no case ever calls
    // JLinkExe.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRun run(probe);
        run.tools.setTool(QStringLiteral("jlinkDownloader"), c.tool);
        const QSharedPointer<FlashCommand> program = shellEntry("jlinkDownloader", c.args, 3);
        ASSERT_TRUE(program);
        QString message;
        EXPECT_EQ(program->performCommand(run.runner, probe, 1, message), 1);
        EXPECT_EQ(message, c.message);
    }
    EXPECT_TRUE(callsOf(sim, QStringLiteral("JLinkExe")).isEmpty());
}

// A flash's cancel during its firmware download. Through trelkburn the
// download is cut (trelkburn killed with its group, the library's child with
// it), the command ends as cancelled and the SoC is never written to the end.
// In-process the library is not interrupted: its status callback only logs,
// on the calling thread or on the library's own, and nothing crosses the
// library; the download goes on (held until it has been heard from twice
// after the cancel) to its end, here a success, and is not tried again.
TEST(DownloadSimulationTest, ACancelDuringTheFirmwareDownloadEndsTheCommand)
{
    const struct
    {
        const char* name;
        bool onDemand;
        bool ownThread;
    } cases[] = {
        { "in-process, statuses on the calling thread", true, false },
        { "in-process, statuses on the library's own thread", true, true },
        { "through trelkburn", false, false },
    };
    const QString working = QString::fromLatin1("TRELK-LOG--Download in progress");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::SimDevices sim;
        ASSERT_TRUE(sim.isValid());
        const QString serial = QStringLiteral("SOCCUT1");
        ASSERT_TRUE(sim.add(serial, QStringLiteral("soc")));
        // The held download keeps running until its delay is set to 0. Release does that at the
        // end of each iteration, and also when an ASSERT returns early.
        ASSERT_TRUE(sim.holdDownload(serial));
        struct Release
        {
            ~Release() { sim.setDownloadDelay(serial, 0); }
            const vqtest::SimDevices& sim;
            QString serial;
        } release { sim, serial };
        sim.exportEnvironment();
        DownloadSettings settings(c.onDemand);
        TrelkScript script { c.ownThread ? QByteArray("status_thread=1\n") : QByteArray() };

        ScannedDevices devices;
        const FlashDevice2Ptr soc = devices.waitFor(serial, DnxFw);
        ASSERT_TRUE(soc);
        TestRun run(soc);
        QScopedPointer<TrelkFlashCommand> download(
            new TrelkFlashCommand(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"), QString(), QString(),
                                  QStringLiteral("GP7"), QString(), QString(), false));
        QString message;
        // -1 marks a command that has not finished. The worker thread writes result while this
        // thread reads it, so it is atomic.
        std::atomic<int> result { -1 };
        std::thread worker([&] { result = download->performCommand(run.runner, soc, 1, message); });
        const bool writing = vqtest::waitUntil([&] { return sim.downloadPid(serial) > 0; });
        // The progress lines heard so far, so the in-process cases can require two more after the
        // cancel.
        const int heardBefore = run.recorder.count(Logger::DEBUG, working);
        run.runner->cancel();
        // In-process, the cancel does not stop the library. The command has not returned and the
        // download process is still alive until the hold is released here.
        if (c.onDemand) {
            // Still under way and heard from after the cancel, then let go.
            const bool heard = vqtest::waitUntil(
                [&] { return run.recorder.count(Logger::DEBUG, working) >= heardBefore + 2; });
            EXPECT_TRUE(heard);
            EXPECT_EQ(result.load(), -1);
            EXPECT_TRUE(vqtest::isAlive(sim.downloadPid(serial)));
            ASSERT_TRUE(sim.setDownloadDelay(serial, 0));
        }
        // The worker is joined before writing is asserted, so no ASSERT can return while the
        // thread still runs.
        worker.join();
        ASSERT_TRUE(writing);

        // In-process, the download completes, so the result is 0 with a null message. Through
        // trelkburn the command ends as cancelled with 3.
        EXPECT_EQ(result.load(), c.onDemand ? 0 : 3) << describe(run.recorder.lines());
        // One download, no retry.
        EXPECT_EQ(sim.commandLog(serial).size(), 1);
        EXPECT_EQ(run.recorder.countStartingWith(Logger::WARNING, QStringLiteral("Retry IFW Flashing")), 0);
        if (c.onDemand) {
            EXPECT_TRUE(message.isNull()) << message.toStdString();
            EXPECT_EQ(script.journal().filter(QStringLiteral("downloadMultiTarget")).size(), 1);
            continue;
        }
        // Through trelkburn, the writing process dies and so does every process of its group. The
        // simulated SoC then stays in "soc", never written to the end.
        const qint64 writer = sim.downloadPid(serial);
        EXPECT_TRUE(vqtest::waitUntil([&] { return !vqtest::isAlive(writer); }));
        // What the writer had started itself ends with it.
        EXPECT_TRUE(vqtest::waitUntil([&] { return !ToolProcess::isGroupAlive(writer); }));
        EXPECT_EQ(sim.state(serial), QStringLiteral("soc"));
    }
}
