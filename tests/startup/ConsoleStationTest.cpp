// The console program vorteqlitecli over simulated phones as a station runs
// it, with result files switched on: a phone replaced on its port while it
// reboots, two phones showing one serial, result files on a full disk, the
// flashes that end before their commands (each with its one end line), and a
// wait for a state while the phone is in another one. One row per case; each
// row runs the program once (in daemon mode it is stopped once the row's
// texts have shown) and checks its one outcome: the exit code, the lines of
// its output, the commands each phone received and the result files written.

#include "CliBench.h"

#include <DeviceManagerTool.h>
#include <FMConst.h>
#include <ProcessProbe.h>
#include <ToolListingMemory.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include <unistd.h>

namespace {

const int kRowTimeoutMs = vqtest::kHangGuardMs;
// The time-out to be enumerated of a run that waits it out.
const int kShortEnumerationSeconds = 5;

// A working folder holding the console-run fixtures, a HOME whose options
// switch result files on (into the folder "results" of the working folder),
// the simulated phones, and the program run as a child process.
class Station
{
public:
    // More options may follow as "KEY=VALUE" lines.
    explicit Station(const QString& resultPattern, const QString& moreOptions = QString())
    {
        clitest::copyTree(clitest::fixtureDir(), m_work.path());
        QDir().mkpath(resultsDir());
        QDir().mkpath(m_home.filePath(QStringLiteral(".flasher")));
        QFile options(m_home.filePath(QStringLiteral(".flasher/.vorteqlite.opt")));
        if (options.open(QIODevice::WriteOnly)) {
            options.write(
                "[General]\nFlashLogResultEnabled=true\nFlashLogDirectory=" + QFile::encodeName(resultsDir())
                + "\nFlashLogResultFileName=" + resultPattern.toUtf8() + "\n" + moreOptions.toUtf8());
        }
    }
    ~Station()
    {
        stop();
        sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    }

    QString workDir() const { return m_work.path(); }
    QString homeDir() const { return m_home.path(); }
    qint64 processId() const { return m_process.processId(); }
    QString resultsDir() const { return m_work.filePath(QStringLiteral("results")); }

    void start(const QString& program, const QStringList& args,
               const std::map<QString, QString>& variables = {})
    {
        QProcessEnvironment env = sim.environment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const auto& variable : variables) {
            env.insert(variable.first, variable.second);
        }
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_work.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
        m_process.waitForStarted(vqtest::kHangGuardMs);
    }

    // Waits until the condition holds, reading the output meanwhile so the
    // program never blocks on a full pipe.
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kRowTimeoutMs)
    {
        return vqtest::waitUntil(
            [&] {
                drain(50);
                return condition();
            },
            timeoutMs);
    }

    bool shows(const QString& text)
    {
        return waitUntil([&] { return m_output.contains(text); });
    }

    // The exit code, -1 when the program did not end in time (it is then
    // killed), -2 when it crashed.
    int finish(int timeoutMs = kRowTimeoutMs)
    {
        const bool ended = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
        drain(0);
        if (!ended) {
            stop();
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

    // The operator's stop (SIGTERM).
    void requestStop() { m_process.terminate(); }

    // The operator's stop, then the exit code as finish() gives it.
    int stopAndFinish(int timeoutMs = kRowTimeoutMs)
    {
        requestStop();
        return finish(timeoutMs);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        drain(0);
    }

    const QString& output() const { return m_output; }

    // "RESULT ERROR" of every result file, sorted.
    QStringList results() const
    {
        static const QRegularExpression fields(
            QStringLiteral("<RESULT>(.*)</RESULT>\\s*<ERROR>(.*)</ERROR>"));
        QStringList found;
        QDirIterator it(resultsDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            file.open(QIODevice::ReadOnly);
            const QRegularExpressionMatch match = fields.match(QString::fromUtf8(file.readAll()));
            found << (match.hasMatch() ? match.captured(1) + QLatin1Char(' ') + match.captured(2)
                                       : QStringLiteral("unreadable ") + it.fileName());
        }
        found.sort();
        return found;
    }

    // The commands a phone received, its property probes left out.
    QStringList commands(const QString& phone) const
    {
        QStringList seen = sim.commandLog(phone);
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [](const QString& line) {
                                      return line.contains(QStringLiteral(" shell "))
                                          || line.contains(QStringLiteral(" getvar "));
                                  }),
                   seen.end());
        return seen;
    }

    vqtest::SimDevices sim;

private:
    void drain(int waitMs)
    {
        if (m_process.state() != QProcess::NotRunning && waitMs > 0) {
            m_process.waitForReadyRead(waitMs);
        }
        m_output += QString::fromLocal8Bit(m_process.readAll());
    }

    QTemporaryDir m_home;
    QTemporaryDir m_work;
    QProcess m_process;
    QString m_output;
};

// Why a private mount namespace with a tmpfs cannot be had here; empty when
// it can.
QString tmpfsUnavailable(const QStringList& unshare)
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        return QStringLiteral("no unshare program");
    }
    QTemporaryDir dir;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"),
                unshare + QStringList { "sh", "-c", "mount -t tmpfs -o size=64k probe \"$0\"", dir.path() });
    if (!probe.waitForFinished(vqtest::kHangGuardMs) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0) {
        return QStringLiteral("mounting a tmpfs in a private mount namespace is not allowed here: ")
            + QString::fromLocal8Bit(probe.readAll()).trimmed();
    }
    return QString();
}

struct StationCase
{
    const char* name;
    bool daemon;
    const char* flashFile;
    const char* resultPattern;
    // Set up the phones before the program starts.
    std::function<bool(vqtest::SimDevices&)> setup;
    // While the program runs; the station reads its output meanwhile.
    std::function<bool(Station&)> during;
    // Daemon mode: the program is stopped once its output shows these.
    QStringList until;
    int code; // the exit code, when not in daemon mode
    // Regular expressions each matching one line of the output.
    QStringList lines;
    // Each phone's commands, as prefixes of its command lines in order.
    std::map<QString, QStringList> commands;
    QStringList results;
    // Full disk: the file written into the full tmpfs before the run (empty:
    // none) and the files the tmpfs holds afterwards ("NAME<TAB>CONTENT").
    bool fullDisk = false;
    QString oldFile = QString();
    QStringList left = {};
    // More arguments after the flash file, more options ("KEY=VALUE" lines)
    // and more environment of the program.
    QStringList args = {};
    QString options = QString();
    std::map<QString, QString> environment = {};
};

const char* const kDefaultPattern = "${year}-${month}/${day}/${serial}_${24h}-${minute}-${second}.xml";
const QString kReplacedLine = QStringLiteral(
    "ERROR.*Device on port \\S+ changed from PHONEA to PHONEB during the flash; flash stopped$");

// Whether a phone has received the command and left the bus for the reboot
// it asked.
bool awayAfter(Station& station, const QString& phone, const QString& command)
{
    return station.waitUntil(
        [&] { return station.sim.commandLog(phone).contains(command) && !station.sim.isPlugged(phone); });
}

// Phone A in its boot loader, whose reboots take a minute.
bool slowPhoneA(vqtest::SimDevices& sim)
{
    return sim.add(QStringLiteral("PHONEA"), QStringLiteral("fastboot"))
        && sim.setRebootDelay(QStringLiteral("PHONEA"), 60000);
}

// Phone A is brought back at once from its first reboot (into the main OS);
// once it is gone for the second (into the boot loader), phone B is plugged
// into A's socket in the boot loader, the state A's flash waits for.
bool plugPhoneBIntoAsSocket(Station& station)
{
    const QString a = QStringLiteral("PHONEA");
    const QString node = station.sim.node(a);
    return awayAfter(station, a, QStringLiteral("fastboot -s PHONEA reboot"))
        && station.sim.setState(a, QStringLiteral("device")) && station.sim.plug(a)
        && awayAfter(station, a, QStringLiteral("adb -s PHONEA reboot bootloader")) && station.sim.unplug(a)
        && station.sim.add(QStringLiteral("PHONEB"), QStringLiteral("fastboot"), { "--node", node });
}

// Whether the program's scanner has begun two rounds more: the first of them
// looked at the bus after this call, and was through when the second began
// (each round starts with adb's listing).
bool scannedTwiceMore(Station& station)
{
    const auto listings = [&station] {
        return station.sim.toolLog().filter(QRegularExpression(QStringLiteral("^adb devices"))).size();
    };
    const int before = listings();
    return station.waitUntil([&] { return listings() >= before + 2; });
}

// The line that ends a flash that failed for a command type.
QString failedLine(const char* type)
{
    return QStringLiteral("ERROR.*Flash failed \\(Command type: %1\\)$").arg(QLatin1String(type));
}

// Phone 1 in the main OS, whose reboots take a minute.
bool slowPhone1(vqtest::SimDevices& sim)
{
    return sim.add(QStringLiteral("PHONE1"), QStringLiteral("device"))
        && sim.setRebootDelay(QStringLiteral("PHONE1"), 60000);
}

const QStringList kPhoneAUntilReplaced = { "fastboot -s PHONEA reboot", "adb -s PHONEA reboot bootloader" };
const QStringList kOneRunOfPhoneB
    = { "fastboot -s PHONEB reboot", "adb -s PHONEB reboot bootloader", "fastboot -s PHONEB flash boot " };

// The phones flashing when the operator stops the station at TRACE.
QStringList stoppedPhones()
{
    return { "PHONE1", "PHONE2", "PHONE3", "PHONE4", "PHONE5", "PHONE6" };
}

// The text, that many times.
QStringList repeated(const QString& text, int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        texts << text;
    }
    return texts;
}

// The same commands for each phone.
std::map<QString, QStringList> each(const QStringList& phones, const QStringList& commands)
{
    std::map<QString, QStringList> all;
    for (const QString& phone : phones) {
        all[phone] = commands;
    }
    return all;
}

std::vector<StationCase> stationCases()
{
    return {
        { "PhoneReplacedOnItsPortWhileRebooting",
          false,
          "two-reboots-then-flash.json",
          kDefaultPattern,
          slowPhoneA,
          plugPhoneBIntoAsSocket,
          {},
          35,
          { kReplacedLine, "Flash failed \\(Command type: Device enumeration\\)" },
          { { "PHONEA", kPhoneAUntilReplaced }, { "PHONEB", {} } },
          { "FAIL 35" } },
        { "PhoneReplacedOnItsPortIsFlashedAsANewDeviceInDaemonMode",
          true,
          "two-reboots-then-flash.json",
          kDefaultPattern,
          slowPhoneA,
          plugPhoneBIntoAsSocket,
          { "changed from PHONEA to PHONEB during the flash", "Flash success" },
          0,
          { kReplacedLine },
          { { "PHONEA", kPhoneAUntilReplaced }, { "PHONEB", kOneRunOfPhoneB } },
          { "FAIL 35", "PASS 0" } },
        // The result file name has a time field of a year: the two results of
        // one serial get two files. The first flash is held in its last
        // command ("adb root") until the second phone has been refused, so
        // that it is still under way when the second one is seen, however
        // long that takes.
        { "TwoPhonesShowingOneSerialInDaemonMode",
          true,
          "sleep-then-root.json",
          "${serial}_${year}.xml",
          [](vqtest::SimDevices& sim) {
              return sim.add(QStringLiteral("TWIN-A"), QStringLiteral("device"), { "--serial", "TWIN" })
                  && sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("root"));
          },
          [](Station& station) {
              return station.shows(QStringLiteral("Starting flash ..."))
                  && station.sim.add(QStringLiteral("TWIN-B"), QStringLiteral("device"),
                                     { "--serial", "TWIN" })
                  && station.shows(QStringLiteral("Another device with serial TWIN is already being flashed"))
                  && station.sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("root"), 0);
          },
          { "Another device with serial TWIN is already being flashed", "Flash success" },
          0,
          { "ERROR.*Another device with serial TWIN is already being flashed \\(port \\S+\\)$",
            failedLine("Initial device state") },
          { { "TWIN-A", { "adb -s TWIN root" } }, { "TWIN-B", {} } },
          { "FAIL 34", "PASS 0" } },
        { "ResultNamedWithATimeOnAFullDisk",
          false,
          "ok.json",
          kDefaultPattern,
          [](vqtest::SimDevices& sim) { return sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")); },
          {},
          {},
          0,
          { "WARNING.*Fail write log file .*/results/.*PHONE1_.*\\.xml$" },
          {},
          {},
          true,
          QString(),
          {} },
        { "FixedResultNameOnAFullDiskKeepsTheOldFile",
          false,
          "ok.json",
          "result.xml",
          [](vqtest::SimDevices& sim) { return sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")); },
          {},
          {},
          0,
          { "WARNING.*Fail write log file .*/results/result\\.xml$" },
          {},
          {},
          true,
          QStringLiteral("result.xml"),
          { "result.xml\tOLD" } },
        // The operator's stop during the pause before the first command.
        { "StopDuringTheFirstPausePrintsTheEndLine",
          true,
          "early-ends.json",
          kDefaultPattern,
          [](vqtest::SimDevices& sim) { return sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")); },
          {},
          { "ms before executing first flash command" },
          36,
          { "WARNING.*Flash cancelled$", "WARNING.*Stopping: 1 running flash\\(es\\) cancelled$" },
          { { "PHONE1", {} } },
          { "FAIL 36" },
          false,
          QString(),
          {},
          {},
          QStringLiteral("COMMAND_DELAY=600000\n") },
        // The operator's stop at TRACE while six flashes wait before their
        // first command: the stop logs each cancel while the flashes it woke
        // already end on their own threads. The program ends with the stop's
        // code and a result for each flash it cut.
        { "StopAtTraceWhileFlashesEndGivesEachItsResult",
          true,
          "early-ends.json",
          kDefaultPattern,
          [](vqtest::SimDevices& sim) {
              const QStringList phones = stoppedPhones();
              return std::all_of(phones.begin(), phones.end(), [&sim](const QString& phone) {
                  return sim.add(phone, QStringLiteral("device"));
              });
          },
          [](Station& station) {
              return station.waitUntil([&] {
                  return station.output().count(QStringLiteral("ms before executing first flash command"))
                      >= stoppedPhones().size();
              });
          },
          {},
          36,
          { QStringLiteral("WARNING.*Stopping: %1 running flash\\(es\\) cancelled$")
                .arg(stoppedPhones().size()) },
          each(stoppedPhones(), QStringList()),
          repeated(QStringLiteral("FAIL 36"), stoppedPhones().size()),
          false,
          QString(),
          {},
          { "-l", "5" },
          QStringLiteral("COMMAND_DELAY=600000\n") },
        { "RefusedStartStatePrintsTheEndLine",
          false,
          "early-ends.json",
          kDefaultPattern,
          [](vqtest::SimDevices& sim) {
              return sim.add(QStringLiteral("PHONE1"), QStringLiteral("device"), { "ro.bootmode=charger" });
          },
          {},
          {},
          34,
          { "ERROR.*Invalid start state$", failedLine("Initial device state") },
          { { "PHONE1", {} } },
          { "FAIL 34" },
          false,
          QString(),
          {},
          { "-c", "charger" } },
        { "TemporaryFolderNotMadePrintsTheEndLine",
          false,
          "early-ends.json",
          kDefaultPattern,
          [](vqtest::SimDevices& sim) { return sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")); },
          {},
          {},
          30,
          { "ERROR.*Failed to create temporary folder: /proc/vtq-temp-", failedLine("Internal") },
          { { "PHONE1", {} } },
          { "FAIL 7" },
          false,
          QString(),
          {},
          {},
          QString(),
          { { QStringLiteral("TMPDIR"), QStringLiteral("/proc") } } },
        // The phone is unplugged once it left for the boot loader: the flash
        // waits the whole time for its start state, which the run's
        // environment makes a few seconds instead of three minutes.
        { "StartStateNeverReachedPrintsTheEndLine",
          false,
          "early-ends.json",
          kDefaultPattern,
          slowPhone1,
          [](Station& station) {
              return awayAfter(station, QStringLiteral("PHONE1"),
                               QStringLiteral("adb -s PHONE1 reboot bootloader"))
                  && station.sim.unplug(QStringLiteral("PHONE1"));
          },
          {},
          35,
          { QStringLiteral("ERROR.*Device on port \\S+ timeout to be enumerated \\(TIMEOUT = %1\\)$")
                .arg(kShortEnumerationSeconds),
            failedLine("Device enumeration") },
          { { "PHONE1", { "adb -s PHONE1 reboot bootloader" } } },
          { "FAIL 35" },
          false,
          QString(),
          {},
          { "-c", "boot-loader" },
          QString(),
          { { QLatin1String(FMConst::ENUMERATION_TIMEOUT_VARIABLE),
              QString::number(kShortEnumerationSeconds) } } },
        // A run refuses the test OS as its start state, so the on-demand start
        // starts no phone for it.
        { "TestOsStartStateStartsNoPhoneInDaemonMode",
          true,
          "early-ends.json",
          kDefaultPattern,
          [](vqtest::SimDevices& sim) {
              return sim.add(QStringLiteral("PHONE1"), QStringLiteral("device"),
                             { "ro.bootmode=fastboot", "ro.manufacturing=1" });
          },
          {},
          { "Cannot start on-demand flash, flash file start state not supported" },
          0,
          { "INFO.*Cannot start on-demand flash, flash file start state not supported$" },
          { { "PHONE1", {} } },
          {},
          false,
          QString(),
          {},
          { "-c", "test-os" } },
        // The phone comes back in the main OS from its reboot into the
        // recovery OS (plugged again once the program saw it leave): the wait
        // says so once and runs its time.
        { "WaitForRecoveryWhileThePhoneIsInTheMainOs",
          false,
          "reboot-then-wait-for-recovery.json",
          kDefaultPattern,
          slowPhone1,
          [](Station& station) {
              return awayAfter(station, QStringLiteral("PHONE1"),
                               QStringLiteral("adb -s PHONE1 reboot recovery"))
                  && scannedTwiceMore(station)
                  && station.sim.setState(QStringLiteral("PHONE1"), QStringLiteral("device"))
                  && station.sim.plug(QStringLiteral("PHONE1"));
          },
          {},
          35,
          { "INFO.*Device on port \\S+ is in MOS, waiting for ROS$", failedLine("Device enumeration") },
          { { "PHONE1", { "adb -s PHONE1 reboot recovery" } } },
          { "FAIL 35" } },
    };
}

// A row by its name in failure messages.
void PrintTo(const StationCase& row, std::ostream* out)
{
    *out << row.name;
}

class ConsoleStationTest : public ::testing::TestWithParam<StationCase>
{
};

} // namespace

TEST_P(ConsoleStationTest, EndsWithItsOneOutcome)
{
    const StationCase& row = GetParam();
    Station station(QString::fromUtf8(row.resultPattern), row.options);
    ASSERT_TRUE(station.sim.isValid());
    ASSERT_TRUE(row.setup(station.sim));

    QStringList args;
    if (row.daemon) {
        args << QStringLiteral("-d");
    }
    args << QStringLiteral("-f") << QString::fromUtf8(row.flashFile) << row.args;
    const QString listing = station.workDir() + QStringLiteral("/listing");
    if (row.fullDisk) {
        // A mount namespace of its own, so the full tmpfs is seen by nothing
        // else; without root, in a user namespace of its own too.
        const QStringList unshare = ::geteuid() == 0 ? QStringList { "-m", "--propagation", "private" }
                                                     : QStringList { "-r", "-m", "--propagation", "private" };
        const QString reason = tmpfsUnavailable(unshare);
        if (!reason.isEmpty()) {
            GTEST_SKIP() << reason.toStdString();
        }
        station.start(QStringLiteral("unshare"),
                      unshare
                          + QStringList { "sh", vqtest::fixture(QStringLiteral("startup/on-full-tmpfs.sh")),
                                          station.resultsDir(), listing, QStringLiteral(VQ_CLI_PROGRAM) }
                          + args,
                      { { QStringLiteral("VQ_OLD_FILE"), row.oldFile } });
    } else {
        station.start(QStringLiteral(VQ_CLI_PROGRAM), args, row.environment);
    }
    if (row.during) {
        EXPECT_TRUE(row.during(station)) << station.output().toStdString();
    }
    if (row.daemon) {
        for (const QString& text : row.until) {
            EXPECT_TRUE(station.shows(text)) << text.toStdString() << "\n" << station.output().toStdString();
        }
        // The result files are written after the end is logged; a run that
        // ends with 0 had no flash left to cut, so all of them before the stop.
        if (row.code == 0) {
            station.waitUntil([&] { return station.results().size() >= row.results.size(); });
        }
        EXPECT_EQ(station.stopAndFinish(), row.code) << station.output().toStdString();
    } else {
        EXPECT_EQ(station.finish(), row.code) << station.output().toStdString();
    }

    const QStringList lines = station.output().split(QLatin1Char('\n'));
    for (const QString& pattern : row.lines) {
        const QRegularExpression expression(pattern);
        EXPECT_EQ(lines.filter(expression).size(), 1) << pattern.toStdString() << "\n"
                                                      << station.output().toStdString();
    }
    for (const auto& phone : row.commands) {
        SCOPED_TRACE(phone.first.toStdString());
        const QStringList seen = station.commands(phone.first);
        ASSERT_EQ(seen.size(), phone.second.size()) << seen.join('\n').toStdString() << "\n"
                                                    << station.output().toStdString();
        for (int i = 0; i < seen.size(); ++i) {
            EXPECT_TRUE(seen[i].startsWith(phone.second[i])) << seen[i].toStdString();
        }
    }
    if (row.fullDisk) {
        QFile file(listing);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << station.output().toStdString();
        EXPECT_EQ(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).join('|'),
                  row.left.join('|'));
    } else {
        EXPECT_EQ(station.results().join('|'), row.results.join('|')) << station.output().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConsoleStationTest, ::testing::ValuesIn(stationCases()),
                         [](const ::testing::TestParamInfo<StationCase>& info) { return info.param.name; });

namespace {

// A command of adb or fastboot that the simulation holds back from the
// program's start on.
struct HeldCommand
{
    const char* tool;
    const char* command;
    // Let go once the stop is sent: the program's start waits for it. Else
    // held to the end of the run.
    bool releasedAtTheStop;
};

struct StopDuringTheStartCase
{
    const char* name;
    // The window (vorteqlite) rather than the console.
    bool window;
    bool daemon;
    // The mode of the one phone; none when null.
    const char* phone;
    std::vector<HeldCommand> held;
    // The phone's return from a reboot is held too.
    bool rebootReturnHeld;
    // The call of a tool (a regular expression matching a line of the
    // simulation's log) that shows the program is at the row's moment.
    const char* moment;
    int code;
    QStringList results;
    // The phone's commands.
    QStringList commands;
    // The stop is taken once the first detection has found the phone and its
    // flash is being started. A listing of that detection that runs into its
    // time-out on a busy machine (its warning says so) finds no phone: the
    // run then has no flash to cut and ends 0, rightly, without reaching the
    // row's moment, and is made again.
    bool takenOnceThePhoneIsFound = false;
};

void PrintTo(const StopDuringTheStartCase& row, std::ostream* out)
{
    *out << row.name;
}

class StopDuringTheStartTest : public ::testing::TestWithParam<StopDuringTheStartCase>
{
};

const char* const kToolCheck = "^fastboot( -i \\S+)? help$";
const char* const kFastbootListing = "^fastboot( -i \\S+)? devices$";

std::vector<StopDuringTheStartCase> stopDuringTheStartCases()
{
    const HeldCommand toolCheck { "fastboot", "help", true };
    return {
        // The stop waits for the start to take it, in the events the start of
        // the first flash handles, when the phone is claimed already.
        { "OneShotStoppedInTheToolCheck",
          false,
          false,
          "device",
          { toolCheck },
          false,
          kToolCheck,
          36,
          { "FAIL 36" },
          {},
          true },
        // A listing of the first detection is held: the detection, and so
        // the stop, waits for it.
        { "OneShotStoppedInTheFirstDetection",
          false,
          false,
          "device",
          { { "fastboot", "devices", true } },
          false,
          kFastbootListing,
          36,
          { "FAIL 36" },
          {},
          true },
        // The stop kills the held reboot's tool: the phone never receives
        // the reboot.
        { "OneShotStoppedInTheRebootOfItsFlash",
          false,
          false,
          "device",
          { { "adb", "reboot", false } },
          true,
          "^adb -s PHONE1 reboot bootloader$",
          36,
          { "FAIL 36" },
          {} },
        { "OneShotWithoutAPhoneStoppedInTheToolCheck",
          false,
          false,
          nullptr,
          { toolCheck },
          false,
          kToolCheck,
          0,
          {},
          {} },
        // The phone in its boot loader stays unseen while fastboot's listing
        // is held, so no flash is claimed before the stop.
        { "DaemonStoppedInTheToolCheck",
          false,
          true,
          "fastboot",
          { toolCheck, { "fastboot", "devices", false } },
          false,
          kToolCheck,
          0,
          {},
          {} },
        { "DaemonStoppedInTheFirstDetection",
          false,
          true,
          "fastboot",
          { { "fastboot", "devices", false } },
          false,
          kFastbootListing,
          0,
          {},
          {} },
        { "DaemonStoppedInTheFirstCommandOfItsFlash",
          false,
          true,
          "fastboot",
          { { "fastboot", "flash", false } },
          false,
          "^fastboot -s PHONE1 flash boot ",
          36,
          { "FAIL 36" },
          {} },
        // The splash screen is up until the window is shown.
        { "WindowStoppedDuringItsSplashScreen",
          true,
          false,
          "device",
          { toolCheck },
          false,
          kToolCheck,
          0,
          {},
          {} },
    };
}

} // namespace

// The console, one-shot and daemon, and the window stopped at each moment of
// their start that the simulation can hold: each ends within its bound with
// its code, 36 and the result of the flash it cut once a flash was claimed
// (the stop's texts as after the start), else 0 and no result.
TEST_P(StopDuringTheStartTest, EndsWithTheStopsCodeAndResult)
{
    const StopDuringTheStartCase& row = GetParam();
    // A run that did not reach the row's moment is made again, a few times
    // at the most; the row fails when none reached it.
    const int attempts = row.takenOnceThePhoneIsFound ? 3 : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        Station station(QString::fromUtf8(kDefaultPattern));
        ASSERT_TRUE(station.sim.isValid());
        if (row.phone != nullptr) {
            ASSERT_TRUE(station.sim.add(QStringLiteral("PHONE1"), QString::fromUtf8(row.phone)));
        }
        if (row.rebootReturnHeld) {
            ASSERT_TRUE(station.sim.holdRebootReturn(QStringLiteral("PHONE1")));
        }
        for (const HeldCommand& held : row.held) {
            ASSERT_TRUE(
                station.sim.holdToolAnswer(QString::fromUtf8(held.tool), QString::fromUtf8(held.command)));
        }
        const auto release = [&](bool atTheStop) {
            for (const HeldCommand& held : row.held) {
                if (held.releasedAtTheStop == atTheStop) {
                    station.sim.setToolDelay(QString::fromUtf8(held.tool), QString::fromUtf8(held.command),
                                             0);
                }
            }
        };

        QStringList args;
        if (row.daemon) {
            args << QStringLiteral("-d");
        }
        args << QStringLiteral("-f") << QStringLiteral("ok.json");
        if (row.window) {
            station.start(QStringLiteral(VQ_GUI_PROGRAM), {},
                          { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } });
        } else {
            station.start(QStringLiteral(VQ_CLI_PROGRAM), args);
        }
        const QRegularExpression moment(QString::fromUtf8(row.moment));
        ASSERT_TRUE(station.waitUntil([&] { return !station.sim.toolLog().filter(moment).isEmpty(); }))
            << station.output().toStdString();
        station.requestStop();
        release(true);
        const int code = station.finish();
        release(false);

        const QStringList lines = station.output().split(QLatin1Char('\n'));
        // The console driver says so when it starts the flash of the phone.
        const bool found
            = !lines.filter(QRegularExpression(QStringLiteral("Start flashing \\.\\.\\.$"))).isEmpty();
        const bool listingFailed
            = station.output().contains(QLatin1String(ToolListingMemory::kFailedListingEnd));
        if (row.takenOnceThePhoneIsFound && !found && listingFailed && attempt < attempts) {
            continue;
        }

        EXPECT_EQ(code, row.code) << station.output().toStdString();
        EXPECT_TRUE(clitest::endsWithExitLine(station.output(), row.code)) << station.output().toStdString();
        if (!row.window) {
            // The window's log is not echoed on its output.
            EXPECT_EQ(lines.filter(QStringLiteral("Stop requested by SIGTERM")).size(), 1)
                << station.output().toStdString();
            EXPECT_EQ(
                lines
                    .filter(QRegularExpression(QStringLiteral("WARNING.*Stopping: 1 running flash\\(es\\) "
                                                              "cancelled$")))
                    .size(),
                row.code == 36 ? 1 : 0)
                << station.output().toStdString();
        }
        EXPECT_EQ(station.results().join('|').toStdString(), row.results.join('|').toStdString())
            << station.output().toStdString();
        if (row.phone != nullptr) {
            EXPECT_EQ(station.commands(QStringLiteral("PHONE1")).join('|').toStdString(),
                      row.commands.join('|').toStdString())
                << station.output().toStdString();
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StopDuringTheStartTest, ::testing::ValuesIn(stopDuringTheStartCases()),
                         [](const ::testing::TestParamInfo<StopDuringTheStartCase>& info) {
                             return info.param.name;
                         });

namespace {

// A line of the message log: time stamp, level tag, text.
const QRegularExpression
    kLogLine(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  [A-Z ]{7}: "));

// The console lines of a run that belong in its application log: all but
// the first, logged before the file is opened, and the exit line, printed
// once the log is released.
QStringList fileLines(const QStringList& consoleLines)
{
    QStringList lines = consoleLines.filter(kLogLine);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString& line) {
                                   return line.endsWith(QStringLiteral(": Starting logger..."))
                                       || line.contains(QStringLiteral(": Vorteq Lite exited with code "));
                               }),
                lines.end());
    return lines;
}

// How a tool of the simulation behaves at each device listing.
enum class Listing
{
    // 200,000 lines (8.6 MB, far more than a listing keeps) before the
    // listing, written in a few large pieces.
    Flood,
    // Lines from four writers at once, without end.
    EndlessFlood,
    // Held by the simulation's tool delay once the flash has begun, beyond
    // the listing's time-out.
    Held
};

struct FloodCase
{
    const char* name;
    const char* tool;
    Listing listing;
};

void PrintTo(const FloodCase& row, std::ostream* out)
{
    *out << row.name;
}

class ConsoleListingFloodTest : public ::testing::TestWithParam<FloodCase>
{
};

// Options whose console run starts a flash and then waits ten minutes
// before its first command.
const QString kLongFirstPause = QStringLiteral("COMMAND_DELAY=600000\n");
const QString kFirstPauseText = QStringLiteral("ms before executing first flash command");

const QByteArray kFloodLine = "a line of a tool that prints far too much";

// The lines a flooding listing prints before its devices, in the file
// <wrapper>.flood.
bool writeFlood(const QString& wrapper)
{
    QFile file(wrapper + QStringLiteral(".flood"));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray lines;
    for (int i = 0; i < 200000; ++i) {
        lines += kFloodLine + '\n';
    }
    return file.write(lines) == lines.size();
}

// The tool's listings as the row wants them, each one counted as a line of
// the file <wrapper>.listings, then the simulation's tool. The flood of a
// listing is the file <wrapper>.flood, written by one writer through a pipe
// widened to the most the system allows (F_SETPIPE_SZ, 1031), so that the
// program takes it in a few reads rather than in some 270 hand-overs of
// 64 KB between two writers and the program, each of which a busy machine
// delays.
QByteArray listingWrapper(Listing listing, const QString& real)
{
    const QByteArray line = "'" + kFloodLine + "'";
    QByteArray body = "#!/bin/sh\nif [ \"$*\" = devices ]; then\n    echo >>\"$0.listings\"\n";
    if (listing == Listing::Flood) {
        body += "    perl -e 'fcntl(STDOUT, 1031, 1 << 20)' 2>/dev/null\n    cat \"$0.flood\"\n";
    } else if (listing == Listing::EndlessFlood) {
        body += "    yes " + line + " &\n    yes " + line + " &\n    yes " + line + " &\n    exec yes " + line
            + "\n";
    }
    return body + "fi\nexec '" + QFile::encodeName(real) + "' \"$@\"\n";
}

// The listings the wrapper was called for.
int listingCalls(const QString& wrapper)
{
    QFile file(wrapper + QStringLiteral(".listings"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

} // namespace

// The phone is found in spite of the flood, the program's memory stays
// bounded, and the operator's stop ends the program at once, also while a
// listing floods without end or is held: a listing the stop ends is no
// failure of the tool. The time limits are hang guards for a busy machine:
// the faults they catch took minutes.
TEST_P(ConsoleListingFloodTest, DetectsHoldsMemoryAndStops)
{
    const FloodCase& row = GetParam();
    const QString tool = QString::fromUtf8(row.tool);
    // Each listing of the flood either reads the whole flood or is cut by the
    // listing's time-out, which a busy machine may bring before the flood is
    // read; the warning of each cut one says so. A run whose every flooded
    // listing was cut never read a flood to its end, so it cannot show
    // whether the phone is found after one: it is made again, a few times at
    // the most. A listing that read the flood and missed the phone leaves
    // the run waiting for the phone, and fails the row.
    const QString cut = QLatin1String(ToolListingMemory::kFailedListingStart) + tool + QLatin1Char(' ')
        + ToolListingMemory::failureText(DeviceManagerTool::TimedOut);
    const int attempts = row.listing == Listing::Flood ? 3 : 1;
    std::unique_ptr<Station> made;
    QString wrapper;
    for (int attempt = 1; attempt <= attempts && !made; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        auto station = std::make_unique<Station>(QString::fromUtf8(kDefaultPattern), kLongFirstPause);
        ASSERT_TRUE(station->sim.isValid());
        ASSERT_TRUE(station->sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")));
        const QString real = QStandardPaths::findExecutable(
            tool, station->sim.environment().value(QStringLiteral("PATH")).split(QLatin1Char(':')));
        ASSERT_FALSE(real.isEmpty());
        wrapper = station->workDir() + QStringLiteral("/listing-") + tool;
        {
            QFile file(wrapper);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(listingWrapper(row.listing, real));
            file.close();
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
        ASSERT_TRUE(row.listing != Listing::Flood || writeFlood(wrapper));

        station->start(QStringLiteral(VQ_CLI_PROGRAM),
                       { "-d", "-f", "early-ends.json", QStringLiteral("--") + tool, wrapper });
        bool everyListingCut = false;
        ASSERT_TRUE(station->waitUntil([&] {
            const int cuts = station->output().count(cut);
            // All but the listing that may be running now.
            everyListingCut = attempt < attempts && cuts >= 2 && cuts >= listingCalls(wrapper) - 1;
            return station->output().contains(kFirstPauseText) || everyListingCut;
        })) << station->output().toStdString();
        if (!station->output().contains(kFirstPauseText) && everyListingCut) {
            continue;
        }
        made = std::move(station);
    }
    ASSERT_TRUE(made != nullptr);
    Station& station = *made;
    if (row.listing == Listing::EndlessFlood) {
        // The flooded listings that follow cost the program no more than
        // the tail a listing keeps and a few MB.
        ASSERT_TRUE(vqtest::resetPeakMemory(station.processId()));
        const long long before = vqtest::statusKilobytes(station.processId(), "VmRSS");
        const int calls = listingCalls(wrapper);
        ASSERT_TRUE(station.waitUntil([&] { return listingCalls(wrapper) >= calls + 4; }))
            << station.output().toStdString();
        const long long added = vqtest::statusKilobytes(station.processId(), "VmHWM") - before;
        EXPECT_LT(added, 8 * 1024) << "peak resident memory grew by " << added << " kB";
    }
    if (row.listing == Listing::Held) {
        // The stop comes while a listing that began after the delay was set
        // is held.
        ASSERT_TRUE(station.sim.setToolDelay(tool, QStringLiteral("devices"), 20000));
        const int calls = listingCalls(wrapper);
        ASSERT_TRUE(station.waitUntil([&] { return listingCalls(wrapper) > calls; }))
            << station.output().toStdString();
    }
    const long long peak = vqtest::statusKilobytes(station.processId(), "VmHWM");
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 150 * 1024) << "peak resident memory " << peak << " kB";

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(station.stopAndFinish(), 36) << station.output().toStdString();
    EXPECT_LT(clock.elapsed(), 10000) << "stop took " << clock.elapsed() << " ms";
    const QStringList lines = station.output().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(QStringLiteral("Stopping: 1 running flash(es) cancelled")).size(), 1)
        << station.output().toStdString();
    // A listing ended by the stop is no failure of the tool. (Before the
    // stop, a flood that outlasts the listing's time-out on a busy machine is
    // one.)
    int stopLine = 0;
    while (stopLine < lines.size()
           && !lines[stopLine].contains(QStringLiteral("Stop requested by SIGTERM"))) {
        ++stopLine;
    }
    ASSERT_LT(stopLine, lines.size()) << station.output().toStdString();
    EXPECT_EQ(lines.mid(stopLine).filter(QStringLiteral("Device listing of")).size(), 0)
        << station.output().toStdString();
    EXPECT_EQ(station.results(), QStringList { "FAIL 36" });
}

INSTANTIATE_TEST_SUITE_P(Rows, ConsoleListingFloodTest,
                         ::testing::Values(FloodCase { "Fastboot", "fastboot", Listing::Flood },
                                           FloodCase { "Adb", "adb", Listing::Flood },
                                           FloodCase { "EndlessFastboot", "fastboot", Listing::EndlessFlood },
                                           FloodCase { "HeldAdb", "adb", Listing::Held }),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

// The application log on a disk that is full and then freed during a flash:
// one WARNING naming the file and the reason, then one counting the lines
// lost once the file takes lines again, and the rest of the run in the file.
TEST(ConsoleStationLogTest, LogOnAFullDiskWarnsOnceAndResumesOnceFreed)
{
    Station station(QString::fromUtf8(kDefaultPattern),
                    QStringLiteral("FlashLogAllFile=true\nFlashLogAllFileName=station.log\n"));
    ASSERT_TRUE(station.sim.isValid());
    ASSERT_TRUE(station.sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")));
    const QStringList unshare = ::geteuid() == 0 ? QStringList { "-m", "--propagation", "private" }
                                                 : QStringList { "-r", "-m", "--propagation", "private" };
    const QString reason = tmpfsUnavailable(unshare);
    if (!reason.isEmpty()) {
        GTEST_SKIP() << reason.toStdString();
    }
    const QString copy = station.workDir() + QStringLiteral("/copy");
    const QString freeFile = station.workDir() + QStringLiteral("/free");
    station.start(QStringLiteral("unshare"),
                  unshare
                      + QStringList { "sh", vqtest::fixture(QStringLiteral("startup/log-on-full-tmpfs.sh")),
                                      station.resultsDir(), copy, freeFile, QStringLiteral(VQ_CLI_PROGRAM),
                                      "-f", "sleep-then-root.json" });
    const QString file = station.resultsDir() + QStringLiteral("/station.log");
    EXPECT_TRUE(station.shows(QStringLiteral("Cannot write log file"))) << station.output().toStdString();
    QFile(freeFile).open(QIODevice::WriteOnly);
    EXPECT_EQ(station.finish(), 0) << station.output().toStdString();

    const QStringList lines = station.output().split(QLatin1Char('\n'));
    const QString quoted = QRegularExpression::escape(QLatin1Char('"') + file + QLatin1Char('"'));
    EXPECT_EQ(lines
                  .filter(QRegularExpression(QStringLiteral("WARNING: Cannot write log file ") + quoted
                                             + QStringLiteral(": No space left on device; ")))
                  .size(),
              1)
        << station.output().toStdString();
    const QStringList resumed
        = lines.filter(QRegularExpression(QStringLiteral("WARNING: Log file ") + quoted
                                          + QStringLiteral(" written again: [1-9]\\d* line\\(s\\) lost$")));
    ASSERT_EQ(resumed.size(), 1) << station.output().toStdString();

    // From the resumption on, every console line is in the file.
    QFile log(copy + QStringLiteral("/station.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList written = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    ASSERT_TRUE(written.contains(resumed.first())) << written.join('\n').toStdString();
    const QStringList after = fileLines(lines.mid(lines.indexOf(resumed.first())));
    ASSERT_GT(after.size(), 1);
    for (const QString& line : after) {
        EXPECT_TRUE(written.contains(line)) << line.toStdString();
    }
}

// Two console runs with one HOME write one application log: every line of
// both is in it.
TEST(ConsoleStationLogTest, TwoProgramsWritingOneLogLoseNoLine)
{
    Station first(QString::fromUtf8(kDefaultPattern),
                  QStringLiteral("FlashLogAllFile=true\nFlashLogAllFileName=station.log\n"));
    ASSERT_TRUE(first.sim.isValid());
    ASSERT_TRUE(first.sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")));
    first.start(QStringLiteral(VQ_CLI_PROGRAM), { "-f", "sleep-then-root.json" });

    QProcess second;
    QProcessEnvironment env = first.sim.environment();
    env.insert(QStringLiteral("HOME"), first.homeDir());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(first.workDir());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(VQ_CLI_PROGRAM), { "-f", "sleep-then-root.json" });
    ASSERT_TRUE(second.waitForStarted(vqtest::kHangGuardMs));

    first.finish();
    QString secondOutput;
    const bool ended = vqtest::waitUntil(
        [&] {
            second.waitForReadyRead(50);
            secondOutput += QString::fromLocal8Bit(second.readAll());
            return second.state() == QProcess::NotRunning;
        },
        vqtest::kHangGuardMs);
    secondOutput += QString::fromLocal8Bit(second.readAll());
    if (!ended) {
        second.kill();
        second.waitForFinished();
    }
    ASSERT_TRUE(ended);

    QFile log(first.resultsDir() + QStringLiteral("/station.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList written = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    for (const QString& output : { first.output(), secondOutput }) {
        const QStringList lines = fileLines(output.split(QLatin1Char('\n')));
        // Both runs say at least that they start and end.
        ASSERT_GT(lines.size(), 3) << output.toStdString();
        for (const QString& line : lines) {
            EXPECT_TRUE(written.contains(line)) << line.toStdString();
        }
    }
}
