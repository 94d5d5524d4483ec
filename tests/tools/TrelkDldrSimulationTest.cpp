// The stand-in download library over the simulated devices (VQ_SIM_DIR set):
// a SoC in download mode logs the download and reboots where the SoC would,
// a missing device or one set to fail gives the code and text of its last
// error. The caller hears from a download while it runs, on its own thread
// or on the library's; a program killed in the middle of a download leaves
// none running.

#include "ProcessProbe.h"
#include "SimDevices.h"
#include "StandInDownloader.h"
#include "TrelkDldrTestSupport.h"
#include "trelkdldrapi.h"

#include <ToolProcess.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vqtest::SimDevices;

using namespace trelktest;

namespace {

const char kSuccess[] = "TRELK-STATUS--Error Code: 0 - Success";

// What the caller of the downloads heard: every status but the working one,
// which is counted.
struct Heard
{
    std::vector<std::string> statuses;
    int working = 0;
};

void recordStatus(const char* message, void* clientData)
{
    auto* heard = static_cast<Heard*>(clientData);
    if (std::string(message) == StandInDownloader::kWorkingStatus) {
        ++heard->working;
    } else {
        heard->statuses.emplace_back(message);
    }
}

class TrelkDldrSimulation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.isValid());
        qunsetenv("TRELKDLDR_CONTROL");
        sim.exportEnvironment();
        trelk.reset(trelkdldrapi_alloc());
        ASSERT_TRUE(trelk);
        trelk->setStatusCallback(recordStatus, &heard);
    }

    SimDevices sim;
    Downloader trelk;
    Heard heard;
};

} // namespace

// Firmware and OS bring the SoC up in its provisioning OS (fastboot), firmware
// alone in its download mode again (dnx), each after the reboot delay; solo
// takes the only device in download mode.
TEST_F(TrelkDldrSimulation, DownloadedDeviceLogsItsFilesAndRebootsWhereTheSocWould)
{
    struct Case
    {
        const char* name;
        QString mode;
        bool solo;
        const char* os;
        QString logLine;
        QString target;
    };
    const std::vector<Case> cases = {
        { "firmware and OS to a serial", "soc", false, "os.img",
          "trelk-dldr-api downloadMultiTarget dnx.bin ifwi\\ 1.bin osdnx.bin os.img gp SOC42 ''",
          "fastboot" },
        { "firmware only, solo", "soc", true, "",
          "trelk-dldr-api downloadSolo dnx.bin ifwi\\ 1.bin osdnx.bin '' gp fuse.bin", "dnx" },
        { "firmware and OS from dnx, solo", "dnx", true, "os.img",
          "trelk-dldr-api downloadSolo dnx.bin ifwi\\ 1.bin osdnx.bin os.img gp fuse.bin", "fastboot" },
    };
    const QString serial = QStringLiteral("SOC42");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.add(serial, c.mode));
        ASSERT_TRUE(sim.setRebootDelay(serial, 400));
        heard = Heard();
        QElapsedTimer clock;
        clock.start();
        const bool done = c.solo
            ? trelk->downloadSolo("dnx.bin", "ifwi 1.bin", "osdnx.bin", c.os, "gp", "fuse.bin")
            : trelk->downloadMultiTarget("dnx.bin", "ifwi 1.bin", "osdnx.bin", c.os, "gp", "SOC42", "");
        EXPECT_TRUE(done);
        EXPECT_EQ(heard.statuses, std::vector<std::string> { kSuccess });
        EXPECT_GE(heard.working, 1) << "the download says it works as it begins";
        EXPECT_EQ(sim.commandLog(serial), QStringList { c.logLine });
        EXPECT_FALSE(sim.isPlugged(serial)) << "the device is rebooting";
        ASSERT_TRUE(vqtest::waitUntil([&] { return sim.isPlugged(serial); }));
        EXPECT_GE(clock.elapsed(), 400);
        EXPECT_EQ(sim.state(serial), c.target);
        ASSERT_TRUE(sim.remove(serial));
    }
}

TEST_F(TrelkDldrSimulation, FailuresGiveTheCodeAndTextOfTheLastError)
{
    ASSERT_TRUE(sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")));
    ASSERT_TRUE(sim.add(QStringLiteral("SOCFAIL"), QStringLiteral("soc")));
    ASSERT_TRUE(sim.setDownloadFailure(QStringLiteral("SOCFAIL"), QStringLiteral("0x80000001"),
                                       QStringLiteral(" fuse  blown ")));
    ASSERT_TRUE(sim.add(QStringLiteral("SOCOFF"), QStringLiteral("soc")));
    ASSERT_TRUE(sim.unplug(QStringLiteral("SOCOFF")));

    struct Case
    {
        const char* name;
        const char* serial; // null: solo
        uint32_t code;
        std::string text;
    };
    const std::string none = "no device in download mode";
    const std::vector<Case> cases = {
        { "unknown serial", "NOSUCH", 1, none },
        { "device in its main OS", "PHONE1", 1, none },
        { "unplugged device", "SOCOFF", 1, none },
        { "device set to fail", "SOCFAIL", 0x80000001u, " fuse  blown " },
        { "solo: the only one set to fail", nullptr, 0x80000001u, " fuse  blown " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard = Heard();
        EXPECT_FALSE(c.serial ? trelk->downloadMultiTarget("d", "i", "od", "o", "g", c.serial, "")
                              : trelk->downloadSolo("d", "i", "od", "o", "g", ""));
        const LastError error = lastError(*trelk);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(heard.statuses,
                  std::vector<std::string> { "TRELK-STATUS--Error Code: " + std::to_string(c.code) + " - "
                                             + c.text });
    }
    EXPECT_EQ(sim.state(QStringLiteral("SOCFAIL")), QStringLiteral("soc"))
        << "a failed download reboots nothing";
    EXPECT_EQ(sim.commandLog(QStringLiteral("SOCFAIL")).size(), 2);
    EXPECT_TRUE(sim.commandLog(QStringLiteral("PHONE1")).isEmpty());

    // Solo with a second device in download mode: none is chosen.
    ASSERT_TRUE(sim.add(QStringLiteral("SOCTWO"), QStringLiteral("dnx")));
    EXPECT_FALSE(trelk->downloadSolo("d", "i", "od", "o", "g", ""));
    EXPECT_EQ(lastError(*trelk).text, "more than one device in download mode");
    EXPECT_TRUE(sim.commandLog(QStringLiteral("SOCTWO")).isEmpty());

    // No simulation command to run: the download fails and says why.
    ASSERT_TRUE(sim.add(QStringLiteral("SOCOK"), QStringLiteral("soc")));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    EXPECT_FALSE(trelk->downloadMultiTarget("d", "i", "od", "o", "g", "SOCOK", ""));
    qputenv("PATH", path);
    const LastError error = lastError(*trelk);
    EXPECT_EQ(error.code, 1u);
    EXPECT_EQ(error.text.rfind("the simulated download cannot start vqsim: ", 0), 0u) << error.text;
    EXPECT_EQ(sim.state(QStringLiteral("SOCOK")), QStringLiteral("soc"));

    // A simulation command that ends in an unexpected way: its reason.
    qputenv("PATH", VQ_FIXTURES_DIR "/tools/broken-vqsim:" + path);
    EXPECT_FALSE(trelk->downloadMultiTarget("d", "i", "od", "o", "g", "SOCOK", ""));
    qputenv("PATH", path);
    EXPECT_EQ(lastError(*trelk).text,
              "the simulated download failed (vqsim exit code 5): simulation folder damaged");
}

// In the simulation the control file keeps its journal, but its results and
// status lines do not apply.
TEST_F(TrelkDldrSimulation, ControlFileOnlyKeepsItsJournal)
{
    trelk.reset();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = dir.filePath(QStringLiteral("journal"));
    QFile control(dir.filePath(QStringLiteral("control")));
    ASSERT_TRUE(control.open(QIODevice::WriteOnly));
    control.write("result=ok\nstatus=TRELK-PROGRESS--50\njournal=" + QFile::encodeName(journal) + "\n");
    control.close();
    qputenv("TRELKDLDR_CONTROL", QFile::encodeName(control.fileName()));
    trelk.reset(trelkdldrapi_alloc());
    qunsetenv("TRELKDLDR_CONTROL");
    ASSERT_TRUE(trelk);
    trelk->setStatusCallback(recordStatus, &heard);

    EXPECT_FALSE(trelk->downloadSolo("d", "i", "od", "", "g", ""));
    EXPECT_EQ(heard.statuses,
              std::vector<std::string> { "TRELK-STATUS--Error Code: 1 - no device in download mode" });
    trelk.reset();
    QFile lines(journal);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        lines.readAll(),
        QByteArray("alloc\nsetStatusCallback\tfunction\tdata\ndownloadSolo\td\ti\tod\t\tg\t\ndealloc\n"));
}

// Objects on several threads download at once, each to its own device: every
// download gets the answer of its own device, and none waits for another's
// simulation command to end.
TEST_F(TrelkDldrSimulation, DownloadsOnManyThreadsAtOnce)
{
    const int threads = 6;
    const int rounds = 3;
    for (int t = 0; t < threads; ++t) {
        const QString serial = QStringLiteral("SOCT%1").arg(t);
        ASSERT_TRUE(sim.add(serial, QStringLiteral("soc"), { "--node", QStringLiteral("2-%1").arg(t + 1) }));
        ASSERT_TRUE(
            sim.setDownloadFailure(serial, QString::number(100 + t), QStringLiteral("device %1").arg(t)));
    }
    std::atomic<int> faults { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &faults]() {
            const std::string serial = "SOCT" + std::to_string(t);
            for (int round = 0; round < rounds; ++round) {
                Downloader own(trelkdldrapi_alloc());
                if (!own || own->downloadMultiTarget("d", "i", "od", "o", "g", serial.c_str(), "")) {
                    ++faults;
                    continue;
                }
                const LastError error = lastError(*own);
                if (error.code != static_cast<uint32_t>(100 + t)
                    || error.text != "device " + std::to_string(t)) {
                    ++faults;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(faults.load(), 0);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(sim.commandLog(QStringLiteral("SOCT%1").arg(t)).size(), rounds);
    }
}

namespace {

// A callback that lets a held download go on once it has heard from it twice
// while the device is written, and notes on which threads it was called.
struct Listening
{
    const SimDevices* sim;
    QString serial;
    std::thread::id caller;
    std::atomic<int> heard { 0 };
    std::atomic<int> heardWhileWritten { 0 };
    std::atomic<int> onTheCaller { 0 };
};

void listen(const char*, void* clientData)
{
    auto* listening = static_cast<Listening*>(clientData);
    ++listening->heard;
    if (std::this_thread::get_id() == listening->caller) {
        ++listening->onTheCaller;
    }
    if (listening->sim->downloadPid(listening->serial) > 0 && ++listening->heardWhileWritten == 2) {
        listening->sim->setDownloadDelay(listening->serial, 0);
    }
}

} // namespace

// The caller hears from a download as it begins and again and again while
// the device is written (held until the callback has heard twice), on the
// calling thread, or with status_thread=1 on the library's own; the download
// then ends as it would.
TEST_F(TrelkDldrSimulation, TheCallerHearsFromADownloadWhileTheDeviceIsWritten)
{
    const QString serial = QStringLiteral("SOCHELD");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString control = dir.filePath(QStringLiteral("control"));
    for (const bool ownThread : { false, true }) {
        SCOPED_TRACE(ownThread ? "the library's own thread" : "the calling thread");
        QFile file(control);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ownThread ? "status_thread=1\n" : "");
        file.close();
        qputenv("TRELKDLDR_CONTROL", QFile::encodeName(control));
        Downloader own(trelkdldrapi_alloc());
        qunsetenv("TRELKDLDR_CONTROL");
        ASSERT_TRUE(own);
        ASSERT_TRUE(sim.add(serial, QStringLiteral("soc")));
        ASSERT_TRUE(sim.holdDownload(serial));
        Listening listening;
        listening.sim = &sim;
        listening.serial = serial;
        listening.caller = std::this_thread::get_id();
        own->setStatusCallback(listen, &listening);

        EXPECT_TRUE(own->downloadMultiTarget("d", "i", "od", "o", "g", "SOCHELD", ""));
        EXPECT_GE(listening.heardWhileWritten.load(), 2);
        // The working statuses, once as the download began, and the success.
        EXPECT_GE(listening.heard.load(), 4);
        EXPECT_EQ(listening.onTheCaller.load(), ownThread ? 0 : listening.heard.load());
        EXPECT_EQ(sim.commandLog(serial).size(), 1);
        ASSERT_TRUE(sim.setDownloadDelay(serial, 0));
        ASSERT_TRUE(sim.remove(serial));
    }
}

// The front end killed in the middle of a download (as a flash's cancel kills
// it with its process group): the simulation's command, in a group of its
// own, dies with it, and the device is never written to the end.
TEST_F(TrelkDldrSimulation, AProgramKilledDuringADownloadLeavesNoneRunning)
{
    const QString serial = QStringLiteral("SOCKILLED");
    ASSERT_TRUE(sim.add(serial, QStringLiteral("soc")));
    ASSERT_TRUE(sim.holdDownload(serial));
    struct Release
    {
        ~Release() { sim.setDownloadDelay(serial, 0); }
        const SimDevices& sim;
        QString serial;
    } release { sim, serial };
    QProcess burn;
    burn.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    burn.start(vqtest::binDir() + QStringLiteral("/trelkburn"),
               { serial, "dnx.bin", "ifwi.bin", "", "", "gp", "none", "none", "0" });
    ASSERT_TRUE(burn.waitForStarted(vqtest::kHangGuardMs));
    ASSERT_TRUE(vqtest::waitUntil([&] { return sim.downloadPid(serial) > 0; }));
    const qint64 writer = sim.downloadPid(serial);

    burn.kill();
    ASSERT_TRUE(burn.waitForFinished(vqtest::kHangGuardMs));
    EXPECT_TRUE(vqtest::waitUntil([&] { return !vqtest::isAlive(writer); }));
    // A step the writer had begun (a short sleep of its hold) ends by itself.
    EXPECT_TRUE(vqtest::waitUntil([&] { return !ToolProcess::isGroupAlive(writer); }));
    EXPECT_EQ(sim.state(serial), QStringLiteral("soc"));
}
