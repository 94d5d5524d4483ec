// The console driver in-process, over a real flash manager and a device
// manager whose scanner reports scripted devices: the matching rules of the
// attached devices and the reboot and download-mode steps, the set-up of the
// flash file and configuration, the exit code of a finished flash, the
// time-outs, and the build-information file.

#include "CliBench.h"

#include <FMConst.h>
#include <FlashConfiguration.h>
#include <FlashFileManager.h>
#include <FlashParameter.h>
#include <FlashParameterValueString.h>
#include <JsonObject.h>
#include <LoggerBridge.h>
#include <PassFlashCommand.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <limits>

using clitest::CliBench;
using clitest::device;

namespace {

// The INFO line the driver logs when its run starts with no device taken; the matching rows read
// its presence as "no flash was started", so it must be logged exactly when a row's started is
// false.
const QString WAITING = QStringLiteral("Waiting for devices ...");

// One expected record of the driver's log: a level and the exact text, checked through
// CliBench::logged, which asks whether at least one record of that level has that text.
struct Line
{
    Logger::LogLevel level;
    QString text;
};

// One row of the matching table: the command line after the program name, the scan entries the
// scripted scanner reports from its first round, whether a flash must start, the log lines that
// must appear, and the tool calls that must appear.
struct MatchCase
{
    const char* name;
    QStringList args;
    // Scan entries in scan order; the scanner reports all of them in each round.
    std::list<DummyDevice> devices;
    // A flash was started among the attached devices.
    bool started;
    // Each line must be logged at least once; lines not listed are not checked.
    std::vector<Line> lines;
    // Lines of the simulation's global log (every adb and fastboot call).
    QStringList toolCalls = {};
};

// Runs every row in a bench of its own, attaches the row's devices first, and then checks the
// run's start, its log and the simulation's tool calls.
TEST(CliTest, MatchingRulesOfAttachedDevices)
{
    // Traced example: in "os-sn matches the platform serial exactly" the scan reports OTHER2 on
    // port 1 and PHONE1 on port 2, both in Mos; with --os-sn PHONE1 the run must log "Start
    // flashing PHONE1 ..." and must not log WAITING.
    const std::vector<MatchCase> cases = {
        { "no filter takes a device in the start state",
          { "-f", "states.json" },
          { device(1, Mos, "PHONE1") },
          true,
          { { Logger::INFO, "Start flashing ..." } } },
        { "no filter refuses dnx_fw for another start state",
          { "-f", "states.json" },
          { device(1, DnxFw, "SOC1", 0x8087, 0x0a82) },
          false,
          { { Logger::INFO, "Ignoring device connection, WRONG state: dnx_fw" } } },
        { "vid takes a device in any state",
          { "-f", "states.json", "--vid", "8087" },
          { device(1, Ros, "PHONE1") },
          true,
          { { Logger::INFO, "Start flashing ..." } } },
        { "vid ignores the serial options",
          { "-f", "states.json", "--vid", "8087", "--os-sn", "OTHER" },
          { device(1, Mos, "PHONE1") },
          true,
          { { Logger::INFO, "Start flashing ..." } } },
        { "vid with another pid",
          { "-f", "states.json", "--vid", "8087", "--pid", "1234" },
          { device(1, Mos, "PHONE1") },
          false,
          {} },
        { "vid of another vendor",
          { "-f", "states.json", "--vid", "18d1" },
          { device(1, Mos, "PHONE1") },
          false,
          {} },
        { "os-sn matches the platform serial exactly",
          { "-f", "states.json", "--os-sn", "PHONE1" },
          { device(1, Mos, "OTHER2"), device(2, Mos, "PHONE1") },
          true,
          { { Logger::INFO, "Start flashing PHONE1 ..." } } },
        { "os-sn differing in letter case",
          { "-f", "states.json", "--os-sn", "phone1" },
          { device(1, Mos, "PHONE1") },
          false,
          {} },
        { "os-sn never takes a dnx device",
          { "-f", "states.json", "-c", "dnx_os", "--os-sn", "SOC1" },
          { device(1, DnxOs, "SOC1", 0x8087, 0x0a65) },
          false,
          {} },
        { "dnx-sn matches the SoC serial",
          { "-f", "states.json", "-c", "dnx_os", "--dnx-sn", "SOC1" },
          { device(1, Mos, "SOC1"), device(2, DnxOs, "SOC1", 0x8087, 0x0a65) },
          true,
          { { Logger::INFO, "Start flashing SOC1 ..." } } },
        { "a second matching device",
          { "-f", "states.json" },
          { device(1, Mos, "PHONE1"), device(2, Mos, "PHONE2") },
          true,
          { { Logger::INFO, "Start flashing ..." }, { Logger::DEBUG, "CLI flashing is already started" } } },
        { "download mode: android devices rebooted, flash on a virtual device",
          { "-f", "states.json", "-c", "dnx_fw" },
          { device(1, Mos, "PHONE1"), device(2, Pos, "PHONE2", 0x8087, 0x0a5e) },
          true,
          { { Logger::DEBUG, "Rebooting connected devices (mode=-1 auto)" },
            { Logger::DEBUG, "Number of MOS and COS devices detected: 1" },
            { Logger::DEBUG, "Number of POS devices detected: 1" } },
          { "adb reboot", "fastboot reboot" } },
        { "download mode without reboot",
          { "-f", "states.json", "-c", "dnx_fw", "--reboot", "0" },
          { device(1, Mos, "PHONE1") },
          true,
          { { Logger::DEBUG, "Reboot of connected devices is deactivated (mode=0)" } } },
        { "download mode: os-sn looked up ignoring case",
          { "-f", "states.json", "-c", "dnx_fw", "--os-sn", "phone1" },
          { device(1, Mos, "PHONE1") },
          true,
          { { Logger::DEBUG, "Rebooting device phone1 (mode=-1 auto)" },
            { Logger::DEBUG, "Device phone1 is connected in MOS or COS" } },
          { "adb -s phone1 reboot" } },
        { "download mode: os-sn of a provisioning device",
          { "-f", "states.json", "-c", "dnx_fw", "--os-sn", "PHONE2" },
          { device(1, Pos, "PHONE2", 0x8087, 0x0a5e) },
          true,
          { { Logger::DEBUG, "Device PHONE2 is connected in POS" } },
          { "fastboot -s PHONE2 reboot" } },
        { "download mode: os-sn with reboot 0",
          { "-f", "states.json", "-c", "dnx_fw", "--os-sn", "PHONE1", "--reboot", "0" },
          { device(1, Mos, "PHONE1") },
          true,
          { { Logger::DEBUG, "Reboot of connected device PHONE1 is disabled (mode=0)" } } },
    };

    // Each row builds and destroys its own CliBench at the end of the iteration, so the temporary
    // working folder, the application object, the scanner and the flash manager's thread do not
    // carry over into the next row.
    for (const MatchCase& row : cases) {
        // Adds the row's name to every failure reported inside this iteration.
        SCOPED_TRACE(row.name);
        CliBench bench(row.args, row.devices);
        // The simulation must be usable before any row relies on its adb and fastboot tools.
        ASSERT_TRUE(bench.sim.isValid());
        // The devices are attached before the run looks at them.
        ASSERT_TRUE(
            vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == int(row.devices.size()); }));

        // run() gives init()'s code when it is nonzero, otherwise start()'s. Every row expects 0,
        // whether or not a device was taken, so a refused device does not end the run.
        ASSERT_EQ(bench.run(), 0) << bench.dump().toStdString();
        // Ties the waiting line to the row's started flag. For "vid with another pid", started is
        // false, so WAITING must be logged.
        EXPECT_EQ(bench.logged(Logger::INFO, WAITING), !row.started) << bench.dump().toStdString();
        // The dump is attached to each failure so the whole log can be read.
        for (const Line& line : row.lines) {
            EXPECT_TRUE(bench.logged(line.level, line.text)) << line.text.toStdString() << "\n"
                                                             << bench.dump().toStdString();
        }
        // The simulation's global log: one line for each adb and fastboot call made so far in this
        // row.
        const QStringList calls = bench.sim.toolLog();
        // Each expected call must match one log line exactly, arguments included.
        for (const QString& call : row.toolCalls) {
            EXPECT_TRUE(calls.contains(call)) << call.toStdString() << "\n" << calls.join('\n').toStdString();
        }
        // Rows that list no tool calls must have made no call mentioning reboot. This is how the
        // rows with --reboot 0, and the rows where nothing was started, show that no reboot step
        // ran.
        if (row.toolCalls.isEmpty()) {
            EXPECT_FALSE(calls.join('\n').contains(QStringLiteral("reboot")))
                << calls.join('\n').toStdString();
        }
    }
}

// In download mode with reboot off, the scan reports PHONE1 in Mos, then SOC3 and SOC4 in DnxFw.
// The flash must end with code 0 on SOC3 alone, the first DnxFw entry in scan order.
TEST(CliTest, DownloadModeStepTakesTheFirstDeviceInFirmwareDownload)
{
    CliBench bench({ "-f", "states.json", "-c", "dnx_fw", "--reboot", "0" },
                   { device(1, Mos, "PHONE1"), device(3, DnxFw, "SOC3", 0x8087, 0x0a82),
                     device(4, DnxFw, "SOC4", 0x8087, 0x0a82) });
    // The scanner runs a round every 50 ms; waiting until all three entries are attached makes the
    // run see them all when it starts.
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == 3; }));
    // run() only starts the flash; its end comes later, through the driver's finished signal.
    ASSERT_EQ(bench.run(), 0);
    // Processes events until the driver has emitted a code, or the guard time runs out.
    ASSERT_TRUE(bench.waitFinished());
    EXPECT_EQ(bench.codes, std::vector<int>({ 0 }));
    // The serials come from the flash manager's flashFinished signal. PHONE1 and SOC4 are absent,
    // so neither was flashed.
    EXPECT_EQ(bench.finishedSerials(), QStringList({ "SOC3" }));
}

// Devices that appear after the run has started waiting are checked by the same state rules as
// devices present at the start.
TEST(CliTest, LaterDevicesGoThroughTheSameRules)
{
    // No scan entries, so the run begins by waiting.
    CliBench bench({ "-f", "states.json" });
    ASSERT_EQ(bench.run(), 0);
    EXPECT_TRUE(bench.logged(Logger::INFO, WAITING));

    // Replaces the scanner's list under its mutex; the next round, at most 50 ms later, reports
    // it.
    bench.scanner->setEntries({ device(1, DnxFw, "SOC1", 0x8087, 0x0a82) });
    // A later device in the wrong state gets the same refusal message as one present at the start.
    ASSERT_TRUE(vqtest::waitUntil(
        [&] { return bench.logged(Logger::INFO, "Ignoring device connection, WRONG state: dnx_fw"); }));
    // The refused SOC1 stays in the list while PHONE1 is added, so only PHONE1 can be taken.
    bench.scanner->setEntries({ device(1, DnxFw, "SOC1", 0x8087, 0x0a82), device(2, Mos, "PHONE1") });
    ASSERT_TRUE(bench.waitFinished());
    EXPECT_EQ(bench.codes, std::vector<int>({ 0 }));
    EXPECT_EQ(bench.finishedSerials(), QStringList({ "PHONE1" }));
}

// The exit code of every command type, for each unsuccessful status; the
// driver emits only its first code.
TEST(CliTest, ExitCodeOfAFinishedFlash)
{
    // A command type and the exit code its unsuccessful end must give.
    struct Row
    {
        FlashTypes::CommandType type;
        int code;
    };
    // Ifwi gives 32; Fastboot, Adb, Shell and Modem give 33; DeviceEnumeration gives 35;
    // InitialDeviceState gives 34; the remaining types listed give 30.
    const std::vector<Row> rows = {
        { FlashTypes::Ifwi, 32 },
        { FlashTypes::Fastboot, 33 },
        { FlashTypes::Adb, 33 },
        { FlashTypes::Shell, 33 },
        { FlashTypes::Modem, 33 },
        { FlashTypes::DeviceEnumeration, 35 },
        { FlashTypes::InitialDeviceState, 34 },
        { FlashTypes::Popup, 30 },
        { FlashTypes::Sleep, 30 },
        { FlashTypes::Dfu, 30 },
        { FlashTypes::WrongDeviceType, 30 },
        { FlashTypes::Internal, 30 },
    };
    // For every row, Failed and Cancelled both map to the row's code, and Success maps to 0.
    for (const Row& row : rows) {
        for (FlashTypes::FlashStatus status : { FlashTypes::Failed, FlashTypes::Cancelled }) {
            // The trace shows the type's name and the status as its number.
            SCOPED_TRACE(FlashTypes::getCommandTypeName(row.type).toStdString() + " status "
                         + std::to_string(int(status)));
            EXPECT_EQ(Cli::exitCodeOf(status, row.type), row.code);
        }
        EXPECT_EQ(Cli::exitCodeOf(FlashTypes::Success, row.type), 0);
    }

    // Through the driver's slot: a cancelled fastboot flash ends the run with
    // 33, and a later result changes nothing.
    CliBench bench({ "-f", "states.json" });
    // With no devices the run waits, so no code has been emitted before the direct calls below.
    ASSERT_EQ(bench.run(), 0);
    // Calls the slot directly, in the test's thread, with a null device pointer; the Cancelled
    // Fastboot result gives 33.
    bench.cli->flashFinished(FlashDevice2Ptr(), FlashTypes::Cancelled, FlashTypes::Fastboot);
    // A second result arrives after the code is out. Because codes stays {33}, the driver emits
    // finished once, and this Success result changes nothing.
    bench.cli->flashFinished(FlashDevice2Ptr(), FlashTypes::Success, FlashTypes::Internal);
    EXPECT_EQ(bench.codes, std::vector<int>({ 33 }));
}

// Both conversions must give an int a timer can take, clamped at INT_MAX instead of wrapping.
TEST(CliTest, TimeOutIntervalsFitATimer)
{
    // Minutes to milliseconds: 35791 × 60000 = 2147460000 still fits an int; 35792 × 60000 =
    // 2147520000 exceeds INT_MAX (2147483647), so it gives INT_MAX.
    const std::vector<std::pair<int, int>> minutes = {
        { 1, 60000 }, { 30, 1800000 }, { 35791, 2147460000 }, { 35792, INT_MAX }, { INT_MAX, INT_MAX },
    };
    // The minute count is streamed into each failure message.
    for (const auto& row : minutes) {
        EXPECT_EQ(Cli::cliTimeoutInterval(row.first), row.second) << row.first;
    }
    // Milliseconds given as quint64. 4294967296 is 2^32 and 4294967796 is 2^32 + 500; cut to 32
    // bits they would become 0 and 500, so both rows require INT_MAX instead.
    const std::vector<std::pair<quint64, int>> milliseconds = {
        { 0, 0 },
        { 500, 500 },
        { 2147483647ULL, INT_MAX },
        { 2147483648ULL, INT_MAX },
        { 4294967296ULL, INT_MAX },
        { 4294967796ULL, INT_MAX },
    };
    // Each value above INT_MAX must come out as INT_MAX.
    for (const auto& row : milliseconds) {
        EXPECT_EQ(Cli::detectionTimeoutInterval(row.first), row.second) << row.first;
    }
}

// A detection time-out of 0 ms ends the run with code 20 once events are processed, and a device
// that appears afterwards is not flashed.
TEST(CliTest, DetectionTimeOutEndsTheRunAndRefusesLaterDevices)
{
    // There are no devices, so only the detection timer can end the run.
    CliBench bench({ "-f", "states.json", "--device-detection-timeout", "0" });
    ASSERT_EQ(bench.run(), 0);
    EXPECT_TRUE(bench.logged(Logger::INFO, "Starting device detection timer (0 ms) ..."));
    // The 0 ms timer fires when events are processed inside waitFinished.
    ASSERT_TRUE(bench.waitFinished());
    EXPECT_EQ(bench.codes, std::vector<int>({ 20 }));
    EXPECT_TRUE(bench.logged(Logger::ERROR,
                             "Device detection timeout (> 0 ms), waiting for all actions to be terminated"));

    // A matching device appears after the run has ended.
    bench.scanner->setEntries({ device(1, Mos, "PHONE1") });
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == 1; }));
    // Delivers whatever the new device's attachment has queued for the driver.
    QCoreApplication::processEvents();
    // The predicate is never true, so this just processes events for 300 ms, giving the driver
    // time to react if it were going to.
    vqtest::waitUntil([] { return false; }, 300);
    // No start line, and the code list below is unchanged, so the ended run refuses the late
    // device.
    EXPECT_FALSE(bench.logged(Logger::INFO, "Start flashing ...")) << bench.dump().toStdString();
    EXPECT_EQ(bench.codes, std::vector<int>({ 20 }));
}

// The log shows the requested value, but the timer gets INT_MAX milliseconds, so no code comes
// within the 300 ms waited.
TEST(CliTest, DetectionTimeOutAboveATimerIsCapped)
{
    // Its low 32 bits are 0: kept as they were, the run would end at once.
    CliBench bench({ "-f", "states.json", "--device-detection-timeout", "4294967296" });
    ASSERT_EQ(bench.run(), 0);
    EXPECT_TRUE(bench.logged(Logger::INFO, "Starting device detection timer (4294967296 ms) ..."));
    // A fixed 300 ms of event processing; a timer that had been set from the low 32 bits would
    // have fired within it.
    vqtest::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(bench.codes.empty());
}

// A console time-out below one minute is no time-out at all: no timer ends
// the run while it waits for its device.
TEST(CliTest, ConsoleTimeOutBelowOneMinuteIsOff)
{
    // Zero and a negative count both switch the console time-out off.
    for (const char* minutes : { "0", "-1" }) {
        SCOPED_TRACE(minutes);
        CliBench bench({ "-f", "states.json", "--timeout", minutes });
        ASSERT_EQ(bench.run(), 0);
        // The driver states at DEBUG level that it set no timer.
        EXPECT_TRUE(bench.logged(Logger::DEBUG, "CLI Flash timeout not activated"));
        // No code within 300 ms of event processing. A timer set from either value would be at
        // most zero minutes long, so it would have fired within that time.
        vqtest::waitUntil([] { return false; }, 300);
        EXPECT_TRUE(bench.codes.empty());
    }
}

// Uses the "long" configuration and calls the time-out slot directly instead of waiting the full
// minute.
TEST(CliTest, ConsoleTimeOutCancelsTheRunningFlash)
{
    CliBench bench({ "-f", "states.json", "-c", "long", "--timeout", "1" }, { device(1, Mos, "PHONE1") });
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == 1; }));
    ASSERT_EQ(bench.run(), 0);
    // --timeout 1 is taken as minutes, as the log line shows.
    EXPECT_TRUE(bench.logged(Logger::DEBUG, "CLI Flash timeout set to 1 min"));
    // Waits until the manager reports a flash in progress, so the time-out hits a running command.
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.manager->isDeviceFlashing(); }));

    // The slot emits code 16 synchronously: the finished connection's context lives in the test's
    // thread, so the code is already recorded on the next line.
    bench.cli->do_cliTimeout();
    EXPECT_EQ(bench.codes, std::vector<int>({ 16 }));
    EXPECT_TRUE(
        bench.logged(Logger::ERROR, "CLI Flash timeout (> 1 min), waiting for all actions to be terminated"));
    // The hour-long command is cancelled; its result does not change the code.
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.finishedSerials().size() == 1; }));
    // Delivers any result queued from the manager's thread; a second code would show up in codes
    // here.
    QCoreApplication::processEvents();
    EXPECT_EQ(bench.codes, std::vector<int>({ 16 }));

    // A device plugged afterwards is not flashed.
    bench.scanner->setEntries({ device(1, Mos, "PHONE1"), device(2, Mos, "PHONE2") });
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == 2; }));
    vqtest::waitUntil([] { return false; }, 300);
    // Still only the cancelled run's single finish, so PHONE2 was not flashed.
    EXPECT_EQ(bench.finishedSerials().size(), 1);
    EXPECT_EQ(bench.codes, std::vector<int>({ 16 }));
}

// A time-out that comes while the run is still queued or preparing (before its
// first command) cancels it as it begins: the hour-long command never runs
// to its end.
TEST(CliTest, ConsoleTimeOutCancelsARunThatHasNotBegun)
{
    // Same set-up as the previous test, but the time-out comes right after run() returns, when the
    // manager's thread may not yet have begun the command.
    CliBench bench({ "-f", "states.json", "-c", "long", "--timeout", "1" }, { device(1, Mos, "PHONE1") });
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == 1; }));
    ASSERT_EQ(bench.run(), 0);
    // The device was taken, so start() has handed a run to the manager.
    ASSERT_FALSE(bench.logged(Logger::INFO, WAITING)) << "the flash was started";

    // Code 16 is emitted at once, whatever stage the run has reached.
    bench.cli->do_cliTimeout();
    EXPECT_EQ(bench.codes, std::vector<int>({ 16 }));
    // The cancelled run still reports its end through flashFinished.
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.finishedSerials().size() == 1; }))
        << "the queued run went on";
    // Once the run has finished, the manager reports no flash in progress.
    EXPECT_FALSE(bench.manager->isDeviceFlashing());
    // Any queued result is delivered; it must not add a second code.
    QCoreApplication::processEvents();
    EXPECT_EQ(bench.codes, std::vector<int>({ 16 }));
}

// A time-out due while the driver starts its flash is the thread's other
// work: the start does not handle it in its middle, so the phone's start
// goes through (its reboot sent) and the time-out taken right after cancels
// the run it handed on. The run ends once, with the time-out's code.
TEST(CliTest, ConsoleTimeOutDueWhileTheFlashIsStartedIsTakenOnceTheStartIsThrough)
{
    // The "pos" configuration on a Mos phone makes start() send an adb reboot to the bootloader,
    // as checked below.
    CliBench bench({ "-f", "states.json", "-c", "pos", "--timeout", "1" }, { device(1, Mos, "PHONE1") });
    ASSERT_TRUE(vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == 1; }));
    // Counts flashFinished emissions. The counter is atomic because the direct-connected lambda
    // runs in the emitting thread, while the test reads the count from its own thread.
    std::atomic<int> ends { 0 };
    // Disconnects the counter when the test ends, before ends goes out of scope.
    QObject context;
    QObject::connect(
        bench.manager, &FlashManager::flashFinished, &context,
        [&](FlashDevice2Ptr, FlashTypes::FlashStatus, FlashTypes::CommandType) { ++ends; },
        Qt::DirectConnection);
    // Queued before the start, which runs inside the call below.
    QMetaObject::invokeMethod(bench.cli.get(), &Cli::do_cliTimeout, Qt::QueuedConnection);

    // The queued time-out cannot run while run() is executing, since run() processes no events
    // here.
    ASSERT_EQ(bench.run(), 0) << bench.dump().toStdString();
    EXPECT_TRUE(bench.logged(Logger::INFO, "Start flashing ...")) << bench.dump().toStdString();
    // The reboot call was sent, so the start step finished before the time-out was handled.
    EXPECT_TRUE(bench.sim.toolLog().contains(QStringLiteral("adb -s PHONE1:5555 reboot bootloader")))
        << bench.sim.toolLog().join('\n').toStdString();
    // Processing events here runs the queued do_cliTimeout.
    ASSERT_TRUE(bench.waitFinished());
    EXPECT_EQ(bench.codes, std::vector<int>({ 16 }));
    // The cancelled run reports its end exactly once.
    ASSERT_TRUE(vqtest::waitUntil([&] { return ends.load() == 1; }));
    // Any further queued result is delivered before the last checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(bench.codes, std::vector<int>({ 16 }));
    EXPECT_EQ(ends.load(), 1);
}

// One row of set-up cases: the arguments, the value run() must return, and the log lines that must
// appear.
struct SetupCase
{
    const char* name;
    QStringList args;
    int result;
    std::vector<Line> lines;
};

// init() and start() on the flash files and archives of the fixtures.
TEST(CliTest, SetUpOfTheFlashFileAndConfiguration)
{
    // With --skip-flash a completed set-up returns 1. Configuration and parameter errors return
    // 18, the hardware file returns 11, and archives without a usable flash file return 14. For
    // example, "-c nope" returns 18 and logs "Configuration 'nope' not found".
    const std::vector<SetupCase> cases = {
        { "skip-flash",
          { "-f", "states.json", "--skip-flash" },
          1,
          { { Logger::INFO, "Default configuration used to flash [mos]" },
            { Logger::INFO, "'mos' configuration used to flash" } } },
        { "configuration chosen",
          { "-f", "states.json", "-c", "pos", "--skip-flash" },
          1,
          { { Logger::INFO, "'pos' configuration used to flash" } } },
        { "configuration missing",
          { "-f", "states.json", "-c", "nope" },
          18,
          { { Logger::ERROR, "Configuration 'nope' not found" } } },
        { "unknown parameter",
          { "-f", "states.json", "--set-parameter-value", "nokey=1" },
          18,
          { { Logger::ERROR, "Cannot set parameter value of the unknown parameter 'nokey'" } } },
        { "temporary-file parameter",
          { "-f", "states.json", "--set-parameter-value", "scratch=x" },
          18,
          { { Logger::ERROR,
              "Cannot set parameter value on temporary file parameters (parameter 'scratch')" } } },
        { "undefined option id",
          { "-f", "states.json", "--set-parameter-value", "target=zz" },
          18,
          { { Logger::ERROR,
              "Cannot set parameter value with undefined value key 'zz' of parameter 'target'" } } },
        { "option id", { "-f", "states.json", "--set-parameter-value", "target=a", "--skip-flash" }, 1, {} },
        { "variable takes any text",
          { "-f", "states.json", "--set-parameter-value", "count=seven", "--skip-flash" },
          1,
          {} },
        { "xml-filename beside a plain flash file",
          { "-f", "states.json", "-x", "x.json", "--skip-flash" },
          1,
          { { Logger::INFO, "Ignoring --xml-filename, input file is already a flash file" } } },
        { "hardware file", { "-f", "../hardware.json" }, 11, {} },
        { "archive with one flash file of any name",
          { "-f", "one-flash-file.zip", "--skip-flash" },
          1,
          { { Logger::INFO, "'mos' configuration used to flash" } } },
        { "archive with flash.json beside flash.xml",
          { "-f", "flash-json-beside-xml.zip", "--skip-flash" },
          1,
          { { Logger::INFO, "'mos' configuration used to flash" } } },
        { "archive with two unpreferred names",
          { "-f", "two-unpreferred.zip" },
          14,
          { { Logger::ERROR, "Cannot determine the flash file to use in the archive" } } },
        { "archive without the named file",
          { "-f", "one-flash-file.zip", "-x", "missing.json" },
          18,
          { { Logger::ERROR, "Archive file does not contain \"missing.json\"" } } },
        { "archive entry that is no flash file",
          { "-f", "one-flash-file.zip", "-x", "images/boot.img" },
          14,
          { { Logger::ERROR, "\"images/boot.img\" exists in the archive but is not a flash file" } } },
        { "archive escaping its folder",
          { "-f", "escaping-entry.zip" },
          14,
          { { Logger::ERROR, "No flash files in the archive" } } },
        { "clean eMMC with a parameter value",
          { "--clean-emmc", "--dnx-sn", "SOC1", "--fw-dnx", "images/boot.img", "--fw-image",
            "images/boot.img", "--set-parameter-value", "k=v" },
          18,
          { { Logger::ERROR, "Cannot set parameter value of the unknown parameter 'k'" } } },
    };
    // Each row gets a fresh bench with no devices, since set-up alone is checked.
    for (const SetupCase& row : cases) {
        SCOPED_TRACE(row.name);
        CliBench bench(row.args);
        // EXPECT rather than ASSERT, so the lines are still checked when the code is wrong.
        EXPECT_EQ(bench.run(), row.result) << bench.dump().toStdString();
        for (const Line& line : row.lines) {
            EXPECT_TRUE(bench.logged(line.level, line.text)) << line.text.toStdString() << "\n"
                                                             << bench.dump().toStdString();
        }
        // Only for the escaping archive: no file named escaped.txt may appear in the working
        // folder.
        if (QString(row.name) == QLatin1String("archive escaping its folder")) {
            EXPECT_FALSE(QFile::exists(bench.workDir() + "/escaped.txt"));
        }
    }
}

// The settings the clean-eMMC run reads and changes, restored afterwards,
// and a journal of the download library's calls for the test's time.
class CleanEmmcSettings
{
public:
    // Saves four FMConst settings for the destructor and prepares a journal for the download
    // library. m_dir is declared first, so the folder exists before the body writes into it.
    CleanEmmcSettings()
        : m_onDemand(FMConst::ON_DEMAND_FLASH)
        , m_solo(FMConst::USE_TRELK_SOLO)
        , m_forceGpFlag(FMConst::FORCE_GP_FLAG)
        , m_userGpFlag(FMConst::USER_GP_FLAG)
    {
        // Turned on for the clean-eMMC run.
        FMConst::ON_DEMAND_FLASH = true;
        // A user GP flag forced in the settings must not replace the wipe's.
        FMConst::FORCE_GP_FLAG = true;
        // Any forced value works here, as long as it differs from the GP flag the download line
        // below expects.
        FMConst::USER_GP_FLAG = QStringLiteral("0x80000045");
        // The control file holds a single line, "journal=<path>", naming the journal file in the
        // same temporary folder.
        const QString control = m_dir.filePath(QStringLiteral("control"));
        QFile file(control);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("journal=" + QFile::encodeName(journalPath()) + "\n");
        file.close();
        // Set only after the control file is written and closed, so the library finds it complete.
        qputenv("TRELKDLDR_CONTROL", QFile::encodeName(control));
    }
    // Restores the saved values, USE_TRELK_SOLO included: the constructor does not set it, but the
    // run may change it.
    ~CleanEmmcSettings()
    {
        qunsetenv("TRELKDLDR_CONTROL");
        FMConst::ON_DEMAND_FLASH = m_onDemand;
        FMConst::USE_TRELK_SOLO = m_solo;
        FMConst::FORCE_GP_FLAG = m_forceGpFlag;
        FMConst::USER_GP_FLAG = m_userGpFlag;
    }
    CleanEmmcSettings(const CleanEmmcSettings&) = delete;
    CleanEmmcSettings& operator=(const CleanEmmcSettings&) = delete;

    // The journal's lines, with empty lines dropped; an empty list if the file cannot be opened,
    // for example when nothing was journaled.
    QStringList journal() const
    {
        QFile file(journalPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString journalPath() const { return m_dir.filePath(QStringLiteral("journal")); }

    QTemporaryDir m_dir;
    bool m_onDemand;
    bool m_solo;
    bool m_forceGpFlag;
    QString m_userGpFlag;
};

// The clean-eMMC run downloads in-process to the SoC named by "--dnx-sn": the
// firmware files by their absolute paths, blank OS images, the wipe's GP flag
// whatever GP flag the settings force, and the library's wipe-IFWI option on.
TEST(CliTest, CleanEmmcDownloadsWithTheWipeOption)
{
    // A scripted download outcome, the exit code it must give, and the number of download calls
    // expected.
    struct Row
    {
        const char* name;
        bool fail;
        int code;
        // Downloads the library was asked for.
        int downloads;
    };
    // A failing download gives code 32 and three identical download calls in the journal; a
    // successful one gives code 0 and a single call.
    const std::vector<Row> rows = {
        { "download succeeds", false, 0, 1 },
        { "download fails", true, 32, 3 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Constructed before the bench, so the environment and flags are set before the run and
        // restored only after the bench is destroyed.
        CleanEmmcSettings settings;
        CliBench bench({ "--clean-emmc", "--dnx-sn", "SOC1", "--fw-dnx", "images/fw-dnx.bin", "--fw-image",
                         "images/fw-image.bin" },
                       { device(1, DnxFw, "SOC1", 0x8087, 0x0a82) });
        // Registers SOC1 with the simulation so the download has a target.
        ASSERT_TRUE(bench.sim.add("SOC1", "soc"));
        if (row.fail) {
            // Scripts the download to SOC1 to fail with that code and message.
            ASSERT_TRUE(bench.sim.setDownloadFailure("SOC1", "9", "eMMC not responding"));
        }
        ASSERT_TRUE(vqtest::waitUntil([&] { return bench.devices_.getDevicesCount() == 1; }));

        ASSERT_EQ(bench.run(), 0) << bench.dump().toStdString();
        // Set to true in the settings, the forced flag is off after the run.
        EXPECT_FALSE(FMConst::FORCE_GP_FLAG);
        EXPECT_TRUE(bench.logged(Logger::INFO, "'CleanEMMC' configuration used to flash"))
            << bench.dump().toStdString();
        ASSERT_TRUE(bench.waitFinished(vqtest::kHangGuardMs)) << bench.dump().toStdString();
        EXPECT_EQ(bench.codes, std::vector<int>({ row.code }));
        EXPECT_EQ(bench.finishedSerials(), QStringList({ "SOC1" }));

        // The working folder is current, so these are the absolute paths of the fixture's firmware
        // files.
        const QString images = QDir::currentPath() + QStringLiteral("/images/");
        // Tab-separated fields as journaled: the call, both firmware paths, two BLANK.bin images,
        // the wipe's GP flag (not the forced 0x80000045), the serial, and an empty last field.
        const QString download = QStringLiteral("downloadMultiTarget\t") + images + "fw-dnx.bin\t" + images
            + "fw-image.bin\tBLANK.bin\tBLANK.bin\t0x80000000\tSOC1\t";
        const QStringList journal = settings.journal();
        EXPECT_TRUE(journal.contains(QStringLiteral("setWipeIfwi\ttrue")))
            << journal.join('\n').toStdString();
        // The wipe option is set exactly once per run.
        EXPECT_EQ(journal.filter(QStringLiteral("setWipeIfwi")).size(), 1);
        // Every journaled download must carry exactly these arguments, since the exact count
        // equals the count of any line mentioning download.
        EXPECT_EQ(journal.count(download), row.downloads) << journal.join('\n').toStdString();
        EXPECT_EQ(journal.filter(QStringLiteral("download")).size(), row.downloads);
    }
}

// Loads a JSON file for the checks; the load's return value is not checked.
JsonObject readJson(const QString& path)
{
    JsonObject object;
    object.loadFile(path);
    return object;
}

// A top-level member as a map. A missing key, or a value that is not an object, gives an empty
// map, since QVariant::toMap returns one.
QVariantMap member(const JsonObject& object, const char* key)
{
    return object.toQVariantMap().value(QLatin1String(key)).toMap();
}

// With -c chosen and --skip-flash, the build file records the chosen configuration, its start
// state, the file's build properties, the selected option, absolute image paths and group states.
TEST(CliTest, BuildInformationFileOfTheChosenConfiguration)
{
    CliBench bench(
        { "-f", "states.json", "-c", "chosen", "--build-info-output", "out/build.json", "--skip-flash" });
    // The output folder must exist; with a missing folder the file is not written, as the cases
    // below show.
    QDir(bench.workDir()).mkpath("out");
    // A set-up that completes with --skip-flash returns 1.
    ASSERT_EQ(bench.run(), 1) << bench.dump().toStdString();
    const QString target = bench.workDir() + "/out/build.json";
    ASSERT_TRUE(QFile::exists(target));
    EXPECT_TRUE(
        bench.logged(Logger::INFO, "Build properties saved into " + QFileInfo(target).absoluteFilePath()));

    const JsonObject document = readJson(target);
    const QVariantMap all = document.toQVariantMap();
    // The -f argument as given on the command line, not resolved to a path.
    EXPECT_EQ(all.value("localFlashFile").toString(), "states.json");
    EXPECT_EQ(all.value("flashFileName").toString(), "");
    EXPECT_EQ(all.value("flashConfiguration").toString(), "chosen");
    EXPECT_EQ(all.value("flashConfigurationStartState").toString(), "mos");
    EXPECT_EQ(member(document, "buildProperties").value("build").toString(), "1234");
    const QVariantMap components = member(document, "components");
    EXPECT_EQ(components.value("target").toString(), "beta");
    // Image components are written as absolute paths.
    EXPECT_EQ(QFileInfo(components.value("boot").toString()).fileName(), "boot.img");
    EXPECT_TRUE(QFileInfo(components.value("boot").toString()).isAbsolute());
    const QVariantMap groups = member(document, "flashGroupsState");
    EXPECT_EQ(groups.value("radio"), QVariant(false));
    // A 3.0 file skips the commands of groups the configuration does not attach.
    EXPECT_EQ(groups.value("extra"), QVariant(false));
}

// Calls generateBuildInfoFile directly on configurations loaded from the fixtures. The earlier
// run() sets up the driver.
TEST(CliTest, BuildInformationFileCases)
{
    CliBench bench({ "-f", "states.json", "--skip-flash" });
    ASSERT_EQ(bench.run(), 1);
    const QString dir = bench.workDir();

    // Several options and none chosen: no member.
    {
        const QSharedPointer<FlashFileManager> file
            = FlashFileManager::loadFromFile(dir + "/states.json", false);
        ASSERT_TRUE(file);
        ArgParser::Options options;
        options.buildInfoOutput = dir + "/mos.json";
        // Returns true when the file is written. The "mos" configuration chooses none of target's
        // options, so target is absent while boot is present.
        ASSERT_TRUE(bench.cli->generateBuildInfoFile(file->getConfiguration("mos"), options));
        const QVariantMap components = member(readJson(options.buildInfoOutput), "components");
        EXPECT_FALSE(components.contains("target"));
        EXPECT_TRUE(components.contains("boot"));
    }
    // A 2.x file runs the commands of unattached groups.
    {
        const QSharedPointer<FlashFileManager> file
            = FlashFileManager::loadFromFile(dir + "/states-v2.json", false);
        ASSERT_TRUE(file);
        ArgParser::Options options;
        options.buildInfoOutput = dir + "/v2.json";
        // In a 2.x file, the unattached group "extra" is reported as true.
        ASSERT_TRUE(bench.cli->generateBuildInfoFile(file->getDefaultConfiguration(), options));
        const QVariantMap groups = member(readJson(options.buildInfoOutput), "flashGroupsState");
        EXPECT_EQ(groups.value("radio"), QVariant(false));
        EXPECT_EQ(groups.value("extra"), QVariant(true));
    }
    // A configuration without a flash file, as the clean-eMMC one.
    {
        // A configuration built by hand with start state DnxFw and no flash file behind it.
        const QSharedPointer<FlashConfiguration> configuration(
            new FlashConfiguration(DnxFw, FlashConfiguration::Disabled, "CleanEMMC", "Clean EMMC",
                                   "Clean EMMC", "Clean EMMC", QString(), false, {}, {}));
        ArgParser::Options options;
        options.flashFile = "none";
        options.buildInfoOutput = dir + "/clean.json";
        ASSERT_TRUE(bench.cli->generateBuildInfoFile(configuration, options));
        const JsonObject document = readJson(options.buildInfoOutput);
        EXPECT_TRUE(member(document, "components").isEmpty());
        EXPECT_TRUE(member(document, "buildProperties").isEmpty());
        EXPECT_TRUE(member(document, "flashGroupsState").isEmpty());
        // The start state is written by its text name.
        EXPECT_EQ(document.toQVariantMap().value("flashConfigurationStartState").toString(), "dnx_fw");
        // localFlashFile comes from options.flashFile.
        EXPECT_EQ(document.toQVariantMap().value("localFlashFile").toString(), "none");
    }
    // No path, no configuration, or a folder that does not exist: nothing written.
    {
        // Default options carry no output path, and the configuration is null.
        ArgParser::Options options;
        EXPECT_FALSE(bench.cli->generateBuildInfoFile(QSharedPointer<FlashConfiguration>(), options));
        // A parent folder that does not exist makes the call return false, and the file is not
        // created.
        options.buildInfoOutput = dir + "/missing/folder/build.json";
        const QSharedPointer<FlashFileManager> file
            = FlashFileManager::loadFromFile(dir + "/states.json", false);
        EXPECT_FALSE(bench.cli->generateBuildInfoFile(file->getDefaultConfiguration(), options));
        EXPECT_FALSE(QFile::exists(options.buildInfoOutput));
    }
}

TEST(CliTest, BuildInformationFailureLetsTheRunGoOn)
{
    // The working folder has no "missing" folder. The failure is logged as an ERROR, yet run()
    // still returns 1, the same value as a complete skip-flash set-up.
    CliBench bench({ "-f", "states.json", "--build-info-output", "missing/build.json", "--skip-flash" });
    EXPECT_EQ(bench.run(), 1);
    EXPECT_TRUE(
        bench.logged(Logger::ERROR, "Fail to generate file with build properties (missing/build.json)"));
}

// A cloned configuration under an FRU value keeps its flash file: its build
// properties and the parameter reach what is flashed.
TEST(CliTest, FruValueCloneIsBoundToTheLoadedFile)
{
    // --fru-value 42 clones "chosen" as FRU_42 and sets its fru_value parameter; the build file
    // shows both that value and the loaded file's build properties.
    CliBench bench({ "-f", "states.json", "-c", "chosen", "--fru-value", "42", "--build-info-output",
                     "b.json", "--skip-flash" });
    ASSERT_EQ(bench.run(), 1) << bench.dump().toStdString();
    EXPECT_TRUE(bench.logged(Logger::INFO, "'FRU_42' configuration used to flash"));
    EXPECT_TRUE(bench.logged(Logger::INFO,
                             "Parameter with key \"fru_value\" is set to \"42\" in flash configuration"));
    const JsonObject document = readJson(bench.workDir() + "/b.json");
    EXPECT_EQ(member(document, "components").value("fru_value").toString(), "42");
    EXPECT_EQ(member(document, "buildProperties").value("build").toString(), "1234");
}

// A command that does nothing and counts the details built of it.
std::atomic<int> g_detailsBuilt { 0 };

// A pass command whose getDetails increments g_detailsBuilt before delegating, so the test can see
// how many details were built.
class DetailsCountingCommand : public PassFlashCommand
{
public:
    using PassFlashCommand::PassFlashCommand;

    // The factory the "counted" tool is registered with. It gives null when getCommandData gives
    // null.
    static FlashCommand* create(const FlashVersion& version, const JsonObject& entry)
    {
        FlashCommandData* data = getCommandData(version, entry);
        return data ? new DetailsCountingCommand(data) : nullptr;
    }
    // Counts the call first, then returns the base class's text unchanged.
    QString getDetails(const FlashConfiguration& config) const override
    {
        ++g_detailsBuilt;
        return PassFlashCommand::getDetails(config);
    }
    // The copy keeps this type, so details built on clones are counted too; a clone made as the
    // base type would not count.
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<DetailsCountingCommand>::create(*this);
    }
};

// The configuration's details, a line per command, are built only when the
// message log writes a DEBUG line: at the default level a file of many
// commands costs nothing for them.
TEST(CliTest, ConfigurationDetailsAreBuiltOnlyForAWrittenDebugLine)
{
    // The file gets 50 commands, so a level that builds details adds 50 to the counter.
    const int commands = 50;
    QByteArray entries;
    for (int i = 0; i < commands; ++i) {
        // Entries are comma-separated, with no comma before the first; for i = 0 this gives
        // {"tool": "counted", "description": "step 0"}.
        entries += QByteArray(i > 0 ? "," : "") + "{\"tool\": \"counted\", \"description\": \"step "
            + QByteArray::number(i) + "\"}";
    }
    // A 3.0 flash file with one default configuration, "only", starting in pos, holding the 50
    // counted commands.
    const QByteArray file = "{\"flash\": {\"version\": \"3.0\", \"configurations\": {\"only\": "
                            "{\"name\": \"Only\", \"startState\": \"pos\", \"default\": true}}, "
                            "\"commands\": ["
        + entries + "]}}";
    // Registers the "counted" tool for the whole test; it is removed at the end.
    ASSERT_TRUE(FlashCommand::addCommandFactory("counted", &DetailsCountingCommand::create));
    // Saved so the global log level is restored after the cases.
    const LOGLEVEL previous = MessageHandler::instance()->getLogLevel();

    struct Case
    {
        const char* name;
        LOGLEVEL level;
        int built;
    };
    // INFO and WARNING build no details; DEBUG and TRACE build each command's details once, 50 in
    // all.
    const std::vector<Case> cases = {
        { "default level", LOG_INFO, 0 },
        { "warnings only", LOG_WARNING, 0 },
        { "debug level", LOG_DEBUG, commands },
        { "trace level", LOG_TRACE, commands },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Recording is off, so the records reach only the bridge bound below.
        CliBench bench({ "-f", "counted.json", "--skip-flash" }, {}, false);
        // Written after the bench has made the working folder current, so the relative
        // "counted.json" names this file.
        QFile out(bench.workDir() + "/counted.json");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();
        // The driver's records reach the message log as in the programs.
        LoggerBridge bridge(nullptr);
        // Binds the bridge to the driver, so the driver's records go to the message log.
        bridge.bind(*bench.cli);
        // The level is set before the run, which decides whether details are built.
        MessageHandler::instance()->setLogLevel(row.level);
        // Reset per case, because the counter is global.
        g_detailsBuilt = 0;
        // A set-up that completes with --skip-flash returns 1.
        EXPECT_EQ(bench.run(), 1);
        EXPECT_EQ(g_detailsBuilt.load(), row.built);
    }
    MessageHandler::instance()->setLogLevel(previous);
    FlashCommand::removeCommandFactory("counted");
}

// A JSON flash file given with -f is read whole once, when the option is
// checked, and the load takes that reading: the file is not read again (a
// 50 MB file was parsed three times more). Shown by changing the file
// between the check and the load.
TEST(CliTest, JsonFlashFileIsReadOnceForTheOptionAndTheLoad)
{
    // init() and start() are called separately, so the file can be swapped between the option
    // check and the load.
    CliBench bench({ "-f", "states.json", "--skip-flash" });
    ASSERT_EQ(bench.cli->init(), 0);
    const QString file = bench.workDir() + "/states.json";
    // Removed first, because QFile::copy does not overwrite an existing file.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::copy(bench.workDir() + "/ok.json", file));
    // The expected line is the one states.json gives in the set-up table's skip-flash row, so
    // start() used what init() had read, not ok.json.
    EXPECT_EQ(bench.cli->start(), 1);
    EXPECT_TRUE(bench.logged(Logger::INFO, "Default configuration used to flash [mos]"))
        << bench.dump().toStdString();
}

} // namespace
