// The console program vorteqlitecli run as a child process over the
// simulated devices: a temporary HOME, the stand-in tools first on PATH, the
// simulation's state folder and sysfs tree, and a working folder holding a
// copy of the console-run fixtures. Each row gives the command line, the
// devices, the exit code, texts the output must hold and whether the final
// exit line is printed.

#include "CliBench.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

const char* const kSerial = "PHONE1";

struct Outcome
{
    int code = -1;
    QString output;
};

class ConsoleRun
{
public:
    ConsoleRun() { clitest::copyTree(clitest::fixtureDir(), m_work.path()); }
    ~ConsoleRun() { sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") }); }

    // Runs the program in the working folder; the environment is the
    // simulation's with a HOME of its own, QT_QPA_PLATFORM unset so the
    // program chooses, and `adjust` applied last.
    Outcome run(const QStringList& args, int timeoutMs = 10 * 60000,
                const std::function<void(QProcessEnvironment&)>& adjust = {})
    {
        QProcessEnvironment env = sim.environment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (adjust) {
            adjust(env);
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_work.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VQ_CLI_PROGRAM), args);
        Outcome outcome;
        if (!process.waitForStarted(vqtest::kHangGuardMs) || !process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            outcome.output = QString::fromLocal8Bit(process.readAll());
            return outcome;
        }
        outcome.output = QString::fromLocal8Bit(process.readAll());
        outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        return outcome;
    }

    QString workDir() const { return m_work.path(); }
    QString homeDir() const { return m_home.path(); }

    vqtest::SimDevices sim;

private:
    QTemporaryDir m_home;
    QTemporaryDir m_work;
};

using clitest::endsWithExitLine;

struct Row
{
    const char* name;
    QStringList args;
    // Mode of the one simulated phone; empty: no device.
    QString phone;
    int code;
    QStringList texts = {};
    bool exitLine = true;
    // Lines the phone's command log must hold, in order.
    QStringList phoneLog = {};
};

QString fixture(const char* name)
{
    return vqtest::fixture(QStringLiteral("startup/") + QLatin1String(name));
}

void runRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleRun console;
        ASSERT_TRUE(console.sim.isValid());
        if (!row.phone.isEmpty()) {
            ASSERT_TRUE(console.sim.add(kSerial, row.phone));
        }
        const Outcome outcome = console.run(row.args);
        EXPECT_EQ(outcome.code, row.code) << outcome.output.toStdString();
        for (const QString& text : row.texts) {
            EXPECT_TRUE(outcome.output.contains(text)) << text.toStdString() << "\n"
                                                       << outcome.output.toStdString();
        }
        EXPECT_EQ(endsWithExitLine(outcome.output, row.code), row.exitLine) << outcome.output.toStdString();
        if (!row.phone.isEmpty()) {
            QStringList expected = row.phoneLog;
            for (QString& line : expected) {
                line.replace(QStringLiteral("@W"), console.workDir());
            }
            QStringList seen = console.sim.commandLog(kSerial);
            // Only the commands that change the phone: its property probes are left out.
            seen.erase(
                std::remove_if(seen.begin(), seen.end(),
                               [](const QString& line) { return line.contains(QStringLiteral(" shell ")); }),
                seen.end());
            EXPECT_EQ(seen, expected);
        }
    }
}

TEST(ConsoleProgramTest, FlashesAndEndsWithTheFlashResult)
{
    runRows({
        { "a flash file over one phone in main OS",
          { "-f", "ok.json" },
          "device",
          0,
          { "Flash success" },
          true,
          { "adb -s PHONE1 reboot bootloader", "fastboot -s PHONE1 flash boot @W/images/boot.img",
            "fastboot -s PHONE1 reboot" } },
        { "a fastboot command the phone refuses",
          { "-f", "refused.json" },
          "device",
          33,
          { "Flash failed (Command type: Fastboot)" },
          true,
          { "adb -s PHONE1 reboot bootloader", "fastboot -s PHONE1 oem lock-forever" } },
        { "the phone in recovery",
          { "-f", "ok.json" },
          "recovery",
          34,
          { "Cannot start flash from Recovery OS state" } },
        { "a platform the file does not list", { "-f", "other-platform.json" }, "device", 30, {} },
    });
}

TEST(ConsoleProgramTest, EndsBeforeAnyFlash)
{
    runRows({
        { "skip-flash",
          { "-f", "ok.json", "--skip-flash" },
          "device",
          0,
          { "'flash' configuration used to flash" } },
        { "no flash file", {}, "", 0, { "Please specify a .zip, .tgz, .xml or .json file" } },
        { "help", { "--help" }, "", 0, { "Usage of the CLI tool: " }, false },
        { "version", { "--version" }, "", 0, { "Corvane(R) Vorteq Lite V " }, false },
        { "error code", { "--get-error-code", "20" }, "", 0, { "CLI: Device detection timeout" }, false },
        { "cli option", { "--cli", "-f", "ok.json", "--skip-flash" }, "", 0, {} },
        { "archive with one flash file", { "-f", "one-flash-file.zip", "--skip-flash" }, "", 0, {} },
        { "archive with flash.json beside flash.xml",
          { "-f", "flash-json-beside-xml.zip", "--skip-flash" },
          "",
          0,
          { "flash-json-beside-xml/flash.json" } },
        { "a broken configuration that is not the chosen one",
          { "-f", "broken-other-configuration.json", "--skip-flash" },
          "",
          0,
          {} },
        { "invalid vendor id", { "--vid", "zz", "-f", "ok.json" }, "", 11, { "Invalid Vendor ID (zz)" } },
        { "missing flash file",
          { "-f", "missing.json" },
          "",
          11,
          { "flash file 'missing.json' doesn't exist" } },
        { "text file", { "-f", fixture("notes.txt") }, "", 11, { "Unknown flash file type: " } },
        { "JSON without a flash object", { "-f", fixture("no-flash-object.json") }, "", 11, {} },
        { "adb that does not exist",
          { "--adb", "no-such-adb", "-f", "ok.json" },
          "",
          11,
          { "Invalid adb file 'no-such-adb': File not found or not an executable file" } },
        { "timeout without value",
          { "-f", "ok.json", "--timeout" },
          "",
          12,
          { "Missing argument for \"--timeout\"" } },
        { "error code without value", { "--get-error-code" }, "", 12, {} },
        { "clean eMMC without SoC serial", { "--clean-emmc" }, "", 13, {} },
        { "flash file that fails to load", { "-f", "fails-to-load.json" }, "", 14, { "Invalid flash file" } },
        // The last flash file given is the one loaded, not the document read
        // for an earlier -f; the phone receives nothing.
        { "-z after -f loads the -z file",
          { "-f", "ok.json", "-z", "fails-to-load.json" },
          "device",
          14,
          { "Invalid flash file" } },
        { "archive with a.json and b.xml",
          { "-f", "two-unpreferred.zip" },
          "",
          14,
          { "Cannot determine the flash file to use in the archive" } },
        { "archive with an entry escaping its folder", { "-f", "escaping-entry.zip" }, "", 14, {} },
        { "test flag with a broken other configuration",
          { "-t", "-f", "broken-other-configuration.json" },
          "",
          14,
          {} },
        { "configuration missing",
          { "-f", "ok.json", "-c", "nope" },
          "",
          18,
          { "Configuration 'nope' not found" } },
        { "unknown parameter",
          { "-f", "ok.json", "--set-parameter-value", "nokey=1" },
          "",
          18,
          { "Cannot set parameter value of the unknown parameter 'nokey'" } },
        { "archive without the named flash file",
          { "-f", "one-flash-file.zip", "-x", "missing.json" },
          "",
          18,
          { "Archive file does not contain \"missing.json\"" } },
        { "clean eMMC with a parameter value",
          { "--clean-emmc", "--dnx-sn", "SOC1", "--fw-dnx", "images/boot.img", "--fw-image",
            "images/boot.img", "--set-parameter-value", "k=v" },
          "",
          18,
          { "Cannot set parameter value of the unknown parameter 'k'" } },
    });
}

// The SHA-256 digests of images/boot.img in the two builds of the station
// archive (tests/fixtures/startup/cli/station-v1.zip and station-v2.zip).
const char* const kStationV1Boot = "d87a2efaab0de1df0a29f27c7d7eed6bfa9b7fca380c3bb23cfeebe8e4430251";
const char* const kStationV2Boot = "2ef6add873237458a9d71b3900969bb00aebdd5f2ac5edad087108a1c81d264a";

// How often the output holds the line: its text after the time stamp, that
// is the level tag and the message.
int countLines(const QString& output, const QString& line)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "));
    int count = 0;
    for (const QString& text : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stamp.match(text);
        if (match.hasMatch() && text.mid(match.capturedLength()) == line) {
            ++count;
        }
    }
    return count;
}

// Puts one build of the station archive in place as station.zip.
bool installStation(ConsoleRun& console, const char* build)
{
    const QString target = console.workDir() + QStringLiteral("/station.zip");
    QFile::remove(target);
    return QFile::copy(fixture("cli/") + QLatin1String(build), target);
}

// A first run that flashes the first build of the station archive.
void flashFirstStation(ConsoleRun& console)
{
    ASSERT_TRUE(installStation(console, "station-v1.zip"));
    const Outcome first = console.run({ "-f", "station.zip" });
    ASSERT_EQ(first.code, 0) << first.output.toStdString();
    ASSERT_EQ(console.sim.partitionDigest(kSerial, QStringLiteral("boot")), QLatin1String(kStationV1Boot));
    // The phone comes back from the reboot that ended the flash.
    ASSERT_TRUE(vqtest::waitUntil([&] { return console.sim.state(kSerial) == QLatin1String("device"); }));
}

// What the operator sees at the default log level, one row per case: the exit
// code and the line (level tag and message) the output holds, with @W the
// working folder and @B the folder of the simulated tools.
TEST(ConsoleProgramTest, OperatorSeesTheReasonAtTheDefaultLevel)
{
    struct SeenRow
    {
        const char* name;
        // Mode of the one simulated phone.
        QString phone;
        // Runs before the run under test.
        std::function<void(ConsoleRun&)> before;
        QStringList args;
        int code;
        QString line;
        // What the phone's boot partition holds at the end; empty: not looked at.
        QString bootDigest = QString();
    };
    const std::vector<SeenRow> rows = {
        { "updated archive: its new images are flashed",
          "device",
          [](ConsoleRun& console) {
              flashFirstStation(console);
              ASSERT_TRUE(installStation(console, "station-v2.zip"));
          },
          { "-f", "station.zip" },
          0,
          "INFO   : Archive \"@W/station.zip\" unzipped",
          kStationV2Boot },
        { "same archive again: its folder is reused",
          "device",
          [](ConsoleRun& console) { flashFirstStation(console); },
          { "-f", "station.zip" },
          0,
          "INFO   : Using @W/station unpacked from @W/station.zip",
          kStationV1Boot },
        { "missing image",
          "device",
          {},
          { "-f", "missing-image.json" },
          14,
          "ERROR  : @W/images/system.img not found" },
        { "undeclared parameter",
          "device",
          {},
          { "-f", "undeclared-parameter.json" },
          14,
          "ERROR  : Parameter 'bot' not found." },
        { "trailing comma",
          "device",
          {},
          { "-f", "trailing-comma.json" },
          11,
          "ERROR  : trailing-comma.json: JSON error at line 37: unexpected character ']', a value was "
          "expected" },
        { "fastboot refusal",
          "device",
          {},
          { "-f", "refused.json" },
          33,
          "ERROR  : [Port 0/1] Command `\"@B/fastboot\" \"-s\" \"PHONE1\" \"oem\" \"lock-forever\"` failed: "
          "FAILED (remote: 'unknown command')" },
        // Several scan rounds pass before the detection time-out; the phone
        // stays as it is through all of them.
        { "unauthorized phone",
          "unauthorized",
          {},
          { "-f", "ok.json", "--device-detection-timeout", "6000" },
          20,
          "WARNING: [ADB filter] Device PHONE1 is unauthorized: accept the USB debugging prompt on the "
          "phone" },
        { "offline phone",
          "offline",
          {},
          { "-f", "ok.json", "--device-detection-timeout", "6000" },
          20,
          "WARNING: [ADB filter] Device PHONE1 is offline" },
    };
    for (const SeenRow& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleRun console;
        ASSERT_TRUE(console.sim.isValid());
        ASSERT_TRUE(console.sim.add(kSerial, row.phone));
        if (row.before) {
            row.before(console);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        const Outcome outcome = console.run(row.args);
        EXPECT_EQ(outcome.code, row.code) << outcome.output.toStdString();
        QString line = row.line;
        line.replace(QStringLiteral("@W"), QDir(console.workDir()).canonicalPath());
        line.replace(QStringLiteral("@B"), vqtest::SimDevices::binDir());
        EXPECT_EQ(countLines(outcome.output, line), 1) << line.toStdString() << "\n"
                                                       << outcome.output.toStdString();
        if (!row.bootDigest.isEmpty()) {
            EXPECT_EQ(console.sim.partitionDigest(kSerial, QStringLiteral("boot")), row.bootDigest);
        }
    }
}

// The tool paths saved at a first start outlive the situation they were found
// in: where a tool does not answer, the error names the tool, the path tried,
// the file and key it came from, or the option that gave it, and how to
// change it. @B is the folder of the simulated tools, @H the run's HOME.
TEST(ConsoleProgramTest, AToolThatDoesNotAnswerNamesWhereItsPathComesFrom)
{
    const QString fixedError
        = QStringLiteral("ERROR  : Can not find Android adb and fastboot applications; "
                         "Please check the path of adb and fastboot in the option panel");
    const QString notSimulated = QStringLiteral("VQ_SIM_DIR is not set (simulated tool)");
    struct ToolRow
    {
        const char* name;
        // A first run with the simulation, which saves its tools' paths.
        bool savedBySimulatedRun;
        QStringList args;
        // Without the simulation's state folder: its tools do not answer.
        bool withoutSimulation;
        QStringList lines;
        // Lines that must not be there.
        QStringList absent = {};
    };
    const QString refusingAdb = fixture("tools/adb-refusing-help");
    const std::vector<ToolRow> rows = {
        { "paths saved by a run over the simulation, used without it",
          true,
          { "-f", "ok.json", "--device-detection-timeout", "500" },
          true,
          { "ERROR  : Tool fastboot does not answer \"help\" at \"@B/fastboot\" (exit code 1: fastboot: "
            + notSimulated
            + "); the path is the key \"fastboot\" of [Tools] in @H/.flasher/.externalTools.opt: change "
              "it there, or give another path with --fastboot <path>" },
          // The check runs adb only once fastboot answered.
          { "ERROR  : Tool adb does not answer \"help\" at \"@B/adb\" (exit code 1: adb: " + notSimulated
            + "); the path is the key \"adb\" of [Tools] in @H/.flasher/.externalTools.opt: change it "
              "there, or give another path with --adb <path>" } },
        { "a path given on the command line",
          false,
          { "--adb", refusingAdb, "-f", "ok.json", "--device-detection-timeout", "500" },
          false,
          { "ERROR  : Tool adb does not answer \"help\" at \"" + refusingAdb
            + "\" (exit code 1: adb: this build answers no command); the path was given with --adb" } },
    };
    for (const ToolRow& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleRun console;
        ASSERT_TRUE(console.sim.isValid());
        if (row.savedBySimulatedRun) {
            const Outcome first = console.run({ "-f", "ok.json", "--skip-flash" });
            ASSERT_EQ(first.code, 0) << first.output.toStdString();
            ASSERT_EQ(countLines(first.output, fixedError), 0) << first.output.toStdString();
        }
        const Outcome outcome = console.run(row.args, 10 * 60000, [&row](QProcessEnvironment& env) {
            if (row.withoutSimulation) {
                env.remove(QStringLiteral("VQ_SIM_DIR"));
            }
        });
        EXPECT_EQ(outcome.code, 20) << outcome.output.toStdString();
        EXPECT_EQ(countLines(outcome.output, fixedError), 1) << outcome.output.toStdString();
        const auto seen = [&](QString line) {
            line.replace(QStringLiteral("@B"), vqtest::SimDevices::binDir());
            line.replace(QStringLiteral("@H"), console.homeDir());
            return countLines(outcome.output, line);
        };
        for (const QString& line : row.lines) {
            EXPECT_EQ(seen(line), 1) << line.toStdString() << "\n" << outcome.output.toStdString();
        }
        for (const QString& line : row.absent) {
            EXPECT_EQ(seen(line), 0) << line.toStdString() << "\n" << outcome.output.toStdString();
        }
    }
}

// What is said of a tool that does not answer is the start-up check's own
// run: no tool is run again, so with hung tools the line comes once the
// check's time is over, and the command line shown is the one the check ran,
// the forced vendor id first.
TEST(ConsoleProgramTest, TheToolReportDescribesTheChecksOwnRun)
{
    ConsoleRun console;
    ASSERT_TRUE(console.sim.isValid());
    {
        ASSERT_TRUE(QDir(console.homeDir()).mkpath(QStringLiteral(".flasher")));
        QSettings options(console.homeDir() + QStringLiteral("/.flasher/.vorteqlite.opt"),
                          QSettings::IniFormat);
        options.setValue(QStringLiteral("FORCE_FASTBOOT_VENDOR_ID"), true);
        options.setValue(QStringLiteral("FASTBOOT_VENDOR_ID"), QStringLiteral("0x1234"));
    }
    // Both tools hang on "help" far past the check's 5 s.
    ASSERT_TRUE(console.sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("help"), 60000));
    ASSERT_TRUE(console.sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("help"), 60000));

    const Outcome outcome = console.run({ "-f", "ok.json", "--device-detection-timeout", "500" });
    EXPECT_EQ(outcome.code, 20) << outcome.output.toStdString();
    const QString line
        = QStringLiteral(
              "ERROR  : Tool fastboot does not answer \"-i 0x1234 help\" at \"%1/fastboot\" (it did "
              "not start, did not end within 5 s or crashed); the path is the key \"fastboot\" of "
              "[Tools] in %2/.flasher/.externalTools.opt: change it there, or give another path with "
              "--fastboot <path>")
              .arg(vqtest::SimDevices::binDir(), console.homeDir());
    EXPECT_EQ(countLines(outcome.output, line), 1) << outcome.output.toStdString();
    QStringList helpRuns = console.sim.toolLog();
    helpRuns.erase(std::remove_if(helpRuns.begin(), helpRuns.end(),
                                  [](const QString& run) { return !run.endsWith(QStringLiteral(" help")); }),
                   helpRuns.end());
    EXPECT_EQ(helpRuns, QStringList { QStringLiteral("fastboot -i 0x1234 help") });
}

TEST(ConsoleProgramTest, EscapingArchiveEntryWritesNothingOutside)
{
    ConsoleRun console;
    const Outcome outcome = console.run({ "-f", "escaping-entry.zip" });
    EXPECT_EQ(outcome.code, 14) << outcome.output.toStdString();
    EXPECT_FALSE(QFile::exists(console.workDir() + "/escaped.txt"));
    EXPECT_FALSE(QFile::exists(QFileInfo(console.workDir()).path() + "/escaped.txt"));
}

// A stale display cannot stop a console run, nor can the lack of one.
TEST(ConsoleProgramTest, RunsWithoutAWindowSystem)
{
    const std::vector<std::pair<const char*, std::function<void(QProcessEnvironment&)>>> environments = {
        { "display naming no server",
          [](QProcessEnvironment& env) { env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97")); } },
        { "no display variable",
          [](QProcessEnvironment& env) {
              env.remove(QStringLiteral("DISPLAY"));
              env.remove(QStringLiteral("WAYLAND_DISPLAY"));
          } },
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.first);
        ConsoleRun console;
        ASSERT_TRUE(console.sim.add(kSerial, QStringLiteral("device")));
        const Outcome outcome = console.run({ "-f", "ok.json", "--skip-flash" }, 30000, environment.second);
        EXPECT_EQ(outcome.code, 0) << outcome.output.toStdString();
        EXPECT_TRUE(endsWithExitLine(outcome.output, 0));
        EXPECT_TRUE(console.sim.commandLog(kSerial).filter(QStringLiteral("reboot")).isEmpty());
    }
}

// The detection time-out ends the run, long before the console time-out of
// 30 minutes would: a run that did not end within the hang guard fails.
TEST(ConsoleProgramTest, DeviceDetectionTimeOutWithoutDevice)
{
    ConsoleRun console;
    const Outcome outcome = console.run({ "-f", "ok.json", "--device-detection-timeout", "500" });
    EXPECT_EQ(outcome.code, 20) << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(
        "Device detection timeout (> 500 ms), waiting for all actions to be terminated"));
    EXPECT_TRUE(endsWithExitLine(outcome.output, 20));
}

// The start-up's tool queries run side by side; their lines, a query's failure
// among them, keep the places they have when the queries run one by one.
TEST(ConsoleProgramTest, StartUpLinesKeepTheirOrderWhileTheToolQueriesOverlap)
{
    ConsoleRun console;
    ASSERT_TRUE(console.sim.isValid());
    // "adb version" outlives its 1000 ms; "fastboot help" is late but in time.
    ASSERT_TRUE(console.sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("version"), 3000));
    ASSERT_TRUE(console.sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("help"), 1500));
    const Outcome outcome
        = console.run({ "-f", "ok.json", "--device-detection-timeout", "500", "-l", "5" }, 60000);
    EXPECT_EQ(outcome.code, 20) << outcome.output.toStdString();

    const std::vector<std::function<bool(const QString&)>> inOrder = {
        [](const QString& line) {
            return line.contains(QStringLiteral("INFO   : Using DFU Downloader version: "));
        },
        [](const QString& line) {
            return line.contains(QStringLiteral("Process TIMEOUT (1000ms) wait to execute "))
                && line.contains(QStringLiteral("\"version\""));
        },
        [](const QString& line) { return line.endsWith(QStringLiteral("INFO   : Using")); },
        [](const QString& line) { return line.contains(QStringLiteral("INFO   : OS version detected: ")); },
        [](const QString& line) {
            return line.contains(QStringLiteral("INFO   : Adb and fastboot binaries OK"));
        },
        [](const QString& line) { return line.contains(QStringLiteral("INFO   : Loading ok.json")); },
    };
    const QStringList lines = outcome.output.split(QLatin1Char('\n'));
    int found = 0;
    for (const QString& line : lines) {
        if (found < int(inOrder.size()) && inOrder[size_t(found)](line.trimmed())) {
            ++found;
        }
    }
    EXPECT_EQ(found, int(inOrder.size())) << outcome.output.toStdString();
}

// The console time-out of one minute over a command of an hour: the run ends
// with 16 after the time-out message, the command cancelled. The hang guard
// of the run, ten times what the run takes, is far shorter than the command.
TEST(ConsoleProgramTest, ConsoleTimeOutEndsAHangingFlash)
{
    ConsoleRun console;
    ASSERT_TRUE(console.sim.add(kSerial, QStringLiteral("device")));
    const Outcome outcome = console.run({ "-f", "states.json", "-c", "long", "--timeout", "1" }, 10 * 60000);
    EXPECT_EQ(outcome.code, 16) << outcome.output.toStdString();
    EXPECT_TRUE(
        outcome.output.contains("CLI Flash timeout (> 1 min), waiting for all actions to be terminated"));
    EXPECT_TRUE(endsWithExitLine(outcome.output, 16));
    EXPECT_FALSE(outcome.output.contains("Flash success"));
}

// Clean-eMMC on a simulated SoC in download mode: the firmware download runs
// inside the program through the download library (its journal shows the
// calls, the wipe option on), which downloads to the SoC named by "--dnx-sn".
// A download that keeps failing ends the run with the firmware code 32.
TEST(ConsoleProgramTest, CleanEmmcOnASimulatedSoc)
{
    struct CleanRow
    {
        const char* name;
        bool fail;
        int code;
        QStringList texts;
        int downloads;
        // The SoC's mode at the end: a download with OS images reboots it
        // into its provisioning OS.
        QString mode;
    };
    const std::vector<CleanRow> rows = {
        { "download succeeds",
          false,
          0,
          { "Enabling Trelk wipe out IFWI option", "Using Trelk MT interface (new API)", "Flash success" },
          1,
          "fastboot" },
        { "download fails",
          true,
          32,
          { "Enabling Trelk wipe out IFWI option", "Retry IFW Flashing - Serial: SOC1",
            "Trelk API exited with error code 9 (eMMC not responding)", "Flash failed (Command type: Ifwi)" },
          3,
          "soc" },
    };
    for (const CleanRow& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleRun console;
        ASSERT_TRUE(console.sim.add(QStringLiteral("SOC1"), QStringLiteral("soc")));
        if (row.fail) {
            ASSERT_TRUE(console.sim.setDownloadFailure(QStringLiteral("SOC1"), QStringLiteral("9"),
                                                       QStringLiteral("eMMC not responding")));
        }
        QTemporaryDir control;
        const QString journal = control.filePath(QStringLiteral("journal"));
        QFile file(control.filePath(QStringLiteral("control")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("journal=" + QFile::encodeName(journal) + "\n");
        file.close();

        const Outcome outcome
            = console.run({ "--clean-emmc", "--dnx-sn", "SOC1", "--fw-dnx", "images/fw-dnx.bin", "--fw-image",
                            "images/fw-image.bin" },
                          30000, [&](QProcessEnvironment& env) {
                              env.insert(QStringLiteral("TRELKDLDR_CONTROL"), file.fileName());
                          });
        EXPECT_EQ(outcome.code, row.code) << outcome.output.toStdString();
        EXPECT_TRUE(endsWithExitLine(outcome.output, row.code)) << outcome.output.toStdString();
        for (const QString& text : row.texts) {
            EXPECT_TRUE(outcome.output.contains(text)) << text.toStdString() << "\n"
                                                       << outcome.output.toStdString();
        }
        // Not the outside front end: none of its own lines.
        EXPECT_FALSE(outcome.output.contains(QStringLiteral("trelkburn exited")))
            << outcome.output.toStdString();

        // Every try reached the SoC with the absolute firmware paths, blank
        // OS images and the wipe's GP flag.
        const QString images = QDir(console.workDir()).canonicalPath() + QStringLiteral("/images/");
        const QString download = QStringLiteral("trelk-dldr-api downloadMultiTarget ") + images
            + "fw-dnx.bin " + images + "fw-image.bin BLANK.bin BLANK.bin 0x80000000 SOC1 ''";
        QStringList expected;
        for (int i = 0; i < row.downloads; ++i) {
            expected << download;
        }
        EXPECT_EQ(console.sim.commandLog(QStringLiteral("SOC1")), expected);
        EXPECT_TRUE(vqtest::waitUntil([&] { return console.sim.state(QStringLiteral("SOC1")) == row.mode; }))
            << console.sim.state(QStringLiteral("SOC1")).toStdString();

        QFile calls(journal);
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.filter(QStringLiteral("setWipeIfwi")), QStringList({ "setWipeIfwi\ttrue" }))
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("downloadMultiTarget")).size(), row.downloads);
    }
}

// Daemon mode flashes every phone that comes in the start state and keeps
// running until it is stopped from outside.
TEST(ConsoleProgramTest, DaemonFlashesPhonesPluggedOneAfterTheOther)
{
    ConsoleRun console;
    QProcessEnvironment env = console.sim.environment();
    env.insert(QStringLiteral("HOME"), console.workDir() + QStringLiteral("/home"));
    QDir().mkpath(console.workDir() + QStringLiteral("/home"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(console.workDir());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(VQ_CLI_PROGRAM), { "-d", "-f", "states.json" });
    ASSERT_TRUE(process.waitForStarted(vqtest::kHangGuardMs));
    QString output;
    const auto seen = [&](const QString& text, int times) {
        return vqtest::waitUntil(
            [&] {
                // No event loop runs here: the output is read by waiting for it.
                process.waitForReadyRead(100);
                output += QString::fromLocal8Bit(process.readAll());
                return output.count(text) >= times;
            },
            20000);
    };
    ASSERT_TRUE(seen(QStringLiteral("Waiting for devices ..."), 1)) << output.toStdString();
    ASSERT_TRUE(console.sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")));
    ASSERT_TRUE(seen(QStringLiteral("Flash success"), 1)) << output.toStdString();
    ASSERT_TRUE(console.sim.add(QStringLiteral("PHONE2"), QStringLiteral("device")));
    ASSERT_TRUE(seen(QStringLiteral("Flash success"), 2)) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[Port 0/1] Flash success")));
    EXPECT_TRUE(output.contains(QStringLiteral("[Port 0/2] Flash success")));
    EXPECT_FALSE(process.waitForFinished(500)) << "the daemon keeps running";
    EXPECT_EQ(process.state(), QProcess::Running);
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// A phone that does not come back from a reboot in time: the flash file's
// wait for the main OS runs out while the phone is still rebooting.
TEST(ConsoleProgramTest, PhoneNotBackFromARebootInTimeEndsWithTheEnumerationCode)
{
    ConsoleRun console;
    ASSERT_TRUE(console.sim.isValid());
    ASSERT_TRUE(console.sim.add(kSerial, QStringLiteral("fastboot")));
    ASSERT_TRUE(console.sim.setRebootDelay(kSerial, 20000));

    const Outcome outcome = console.run({ "-f", "no-return.json" });

    EXPECT_EQ(outcome.code, 35) << outcome.output.toStdString();
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("Flash failed (Command type: Device enumeration)")))
        << outcome.output.toStdString();
    EXPECT_TRUE(endsWithExitLine(outcome.output, 35)) << outcome.output.toStdString();
    EXPECT_TRUE(console.sim.commandLog(kSerial).contains(QStringLiteral("fastboot -s PHONE1 reboot")));
}
