// The console program vorteqlitecli run in the background over a simulated
// phone, stopped from outside while a tool hangs: the operator's signals, a
// hang-up of its terminal, a second signal, a kill of the program, the
// console time-out and a command time-out; and a console whose reader leaves
// in the middle of a flash. The hanging tool is a wrapper script whose child
// hangs (a fastboot on "flash", an adb on "reboot";
// tests/fixtures/startup/tools), the way a station pins a tool's build; both
// write their process ids, so a row can tell whether the tool and its
// process group are gone. Result files are switched on in the run's options.
// Where a stop reaches a tool before the program, the program is signalled
// once its log shows it waits for its own stop. A stop during the firmware
// downloads of phones in download mode (which the library does not
// interrupt) ends the program once the shut-down's bound has run out, every
// flash recorded as cut, or at once after a second signal; from the moment
// the stop is heard no flash, download or retry begins.

#include "CliBench.h"

#include <FlashManager.h>
#include <ProcessProbe.h>
#include <ToolProcess.h>
#include <ToolStop.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>

namespace {

const char* const kSerial = "PHONE1";
// A stop that kills a reboot's tool ends the program at once; half the
// reboot's own time-out is far from both.
const int kLongBeforeTheRebootTimeOutMs = 5000;

class BackgroundConsole
{
public:
    BackgroundConsole()
    {
        clitest::copyTree(clitest::fixtureDir(), m_work.path());
        QDir().mkpath(m_home.filePath(QStringLiteral(".flasher")));
        QSettings options(m_home.filePath(QStringLiteral(".flasher/.vorteqlite.opt")), QSettings::IniFormat);
        options.setValue(QStringLiteral("FlashLogResultEnabled"), true);
        options.setValue(QStringLiteral("FlashLogDirectory"), m_results.path());
        options.sync();
        // The flash files' own script, whose tool hangs.
        QSettings tools(m_home.filePath(QStringLiteral(".flasher/.externalTools.opt")), QSettings::IniFormat);
        tools.setValue(QStringLiteral("Tools/flash-script"),
                       vqtest::fixture(QStringLiteral("startup/tools/script-with-hanging-tool")));
        tools.sync();
    }

    ~BackgroundConsole()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        // Whatever a row left of the tool's group (the hanging child, which
        // the kernel does not give the death signal) goes with the test.
        const qint64 wrapper = toolPid();
        if (wrapper > 0) {
            ::kill(-static_cast<pid_t>(wrapper), SIGKILL);
        }
        sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    }

    // With a text, the program's output is piped into a reader that leaves
    // once it has read a line holding the text (`| grep -m1 TEXT`); the exit
    // code is still the program's.
    // Under nohup, the program starts with SIGHUP ignored.
    bool start(const QStringList& args, const QString& readerLeavesAt = QString(), bool underNohup = false)
    {
        QProcessEnvironment env = sim.environment();
        env.insert(extraEnvironment);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("VQ_HANG_DIR"), m_hang.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_work.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        if (underNohup) {
            m_process.start(QStringLiteral("nohup"), QStringList { QStringLiteral(VQ_CLI_PROGRAM) } + args);
        } else if (readerLeavesAt.isEmpty()) {
            m_process.start(QStringLiteral(VQ_CLI_PROGRAM), args);
        } else {
            env.insert(QStringLiteral("VQ_READER_TEXT"), readerLeavesAt);
            m_process.setProcessEnvironment(env);
            m_process.start(
                QStringLiteral("bash"),
                QStringList { QStringLiteral("-c"),
                              QStringLiteral("\"$0\" \"$@\" 2>&1 | grep -m1 -F \"$VQ_READER_TEXT\"; "
                                             "exit ${PIPESTATUS[0]}"),
                              QStringLiteral(VQ_CLI_PROGRAM) }
                    + args);
        }
        return m_process.waitForStarted(vqtest::kHangGuardMs);
    }

    // Reads the output until the text is in it.
    bool waitForOutput(const QString& text, int timeoutMs = vqtest::kHangGuardMs)
    {
        return vqtest::waitUntil(
            [&] {
                readOutput(50);
                return m_output.contains(text);
            },
            timeoutMs);
    }

    // The wrapper's child hangs: both have written their process ids.
    bool waitForHangingTool(int timeoutMs = vqtest::kHangGuardMs)
    {
        return vqtest::waitUntil(
            [&] {
                readOutput(50);
                return toolPid() > 0 && childPid() > 0;
            },
            timeoutMs);
    }

    // Nothing once the program has ended: its process id is then 0, which
    // would name this test's own process group.
    void signal(int number)
    {
        if (m_process.processId() > 0) {
            ::kill(static_cast<pid_t>(m_process.processId()), number);
        }
    }

    // Every process below the program, as a service manager's stop of the
    // station's control group signals them.
    void signalEveryTool(int number) const
    {
        if (m_process.processId() <= 0) {
            return;
        }
        for (const qint64 pid : vqtest::descendantsOf(m_process.processId())) {
            ::kill(static_cast<pid_t>(pid), number);
        }
    }

    // The exit code; -2 when the program was killed by a signal, -1 when it
    // did not end in time.
    int waitForEnd(int timeoutMs = vqtest::kHangGuardMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs) {
            readOutput(100);
        }
        readOutput(0);
        if (m_process.state() != QProcess::NotRunning) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    QString output() const { return m_output; }
    // Every process below the program that runs adb's command (its first
    // argument), and what each started, as a stop of the station signals
    // them.
    void signalAdbRunning(const QByteArray& command, int number) const
    {
        const QByteArray adb = vqtest::SimDevices::adbPath().toLocal8Bit() + '\0';
        const QByteArray word = '\0' + adb + command + '\0';
        if (m_process.processId() <= 0) {
            return;
        }
        for (const qint64 pid : vqtest::descendantsOf(m_process.processId())) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly) || !('\0' + cmdline.readAll()).contains(word)) {
                continue;
            }
            const std::vector<qint64> children = vqtest::descendantsOf(pid);
            ::kill(static_cast<pid_t>(pid), number);
            for (const qint64 child : children) {
                ::kill(static_cast<pid_t>(child), number);
            }
        }
    }

    // The output, with what the program has written by now.
    QString outputNow()
    {
        readOutput(50);
        return m_output;
    }
    qint64 toolPid() const { return vqtest::pidIn(m_hang.filePath(QStringLiteral("wrapper"))); }
    qint64 childPid() const { return vqtest::pidIn(m_hang.filePath(QStringLiteral("child"))); }

    // "RESULT/ERROR/REASON" of every result file written.
    QStringList results() const
    {
        QStringList found;
        QDirIterator it(m_results.path(), { QStringLiteral("*.xml") }, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const auto field = [&text](const char* tag) {
                const QRegularExpression pattern(QStringLiteral("<%1>(.*)</%1>").arg(QLatin1String(tag)));
                return pattern.match(text).captured(1);
            };
            found << field("RESULT") + QLatin1Char('/') + field("ERROR") + QLatin1Char('/') + field("REASON");
        }
        return found;
    }

    vqtest::SimDevices sim;
    // Further variables of the program's environment.
    QProcessEnvironment extraEnvironment;

private:
    void readOutput(int waitMs)
    {
        // No event loop runs here: the output is read by waiting for it.
        if (waitMs > 0) {
            m_process.waitForReadyRead(waitMs);
        }
        m_output += QString::fromLocal8Bit(m_process.readAll());
    }

    QTemporaryDir m_home;
    QTemporaryDir m_work;
    QTemporaryDir m_results;
    QTemporaryDir m_hang;
    QProcess m_process;
    QString m_output;
};

// What is left of the hanging tool at the end of a row.
enum class ToolsLeft
{
    NotLookedAt,
    // The wrapper is gone; its child is not looked at.
    ToolGone,
    // No live process of the wrapper's group: wrapper and child are gone.
    GroupGone,
};

struct StopRow
{
    const char* name;
    // After the program name; "@FASTBOOT" and "@ADB" stand for the wrappers.
    QStringList args;
    // The mode of the one simulated phone.
    QString phone;
    // Empty: wait until the wrapper's child hangs; otherwise an output text.
    QString waitFor;
    // Sent one after the other once the row's moment has come, 200 ms
    // apart, so that two of the same kind are not merged by the kernel.
    std::vector<int> sent;
    int code;
    bool exitLine;
    // "RESULT/ERROR/REASON" of the one result file; empty: none looked at.
    QString result;
    ToolsLeft tools;
    // A text the output holds: the flash's end line.
    QString endLine = QString();
    // The output goes to a reader that leaves once it has read this text
    // (the row's moment); the phone answers "fastboot flash" that late, so
    // the flash is under way then.
    QString readerLeavesAt = QString();
    int flashDelayMs = 0;
    // A command the phone must have received.
    QString received = QString();
    bool underNohup = false;
    // Each signal goes to the hanging tool (the wrapper and its child) too,
    // right after the program, as a service manager stops all the
    // processes of the station's control group.
    bool toTheTools = false;
    // The tools get each signal before the program instead: the program
    // gets it once its output shows that it waits for its own stop.
    bool toolsFirst = false;
    // Only the tools get the signals; the program gets none.
    bool toolsOnly = false;
    // No result file is written, and the output never holds this text.
    bool noResult = false;
    QString absent = QString();
    // The tools' signals go to the wrapper's child alone: a script whose
    // tool a signal killed ends by itself.
    bool childOnly = false;
    // A command of adb ("devices": its listing) held from the start until
    // the signals are sent, and a command the phone must never receive.
    QString adbHeld = QString();
    QString notReceived = QString();
    // The tools' signals go to each run of that held command instead (a
    // listing of the scan and what it started), from the program's start on
    // and to every further run, until the output shows that the program
    // waits for its stop: the row's moment.
    bool heldCommandFirst = false;
    // When set, the program ends within this time of the last signal.
    int endsWithinMs = 0;
};

void runStopRows(const std::vector<StopRow>& rows)
{
    // The programs started here inherit this process's handling of SIGHUP:
    // a test run under nohup would have them ignore it.
    ::signal(SIGHUP, SIG_DFL);
    const QString fastboot = vqtest::fixture(QStringLiteral("startup/tools/fastboot-wrapper-hangs-on-flash"));
    const QString adb = vqtest::fixture(QStringLiteral("startup/tools/adb-wrapper-hangs-on-reboot"));
    const QString script = vqtest::fixture(QStringLiteral("startup/tools/script-with-hanging-tool"));
    for (const StopRow& row : rows) {
        SCOPED_TRACE(row.name);
        BackgroundConsole console;
        ASSERT_TRUE(console.sim.isValid());
        ASSERT_TRUE(console.sim.add(kSerial, row.phone));
        if (row.flashDelayMs > 0) {
            ASSERT_TRUE(console.sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("flash"),
                                                 row.flashDelayMs));
        }
        // Let go once the signals are sent, and whatever the row found.
        struct Held
        {
            ~Held() { release(); }
            void release()
            {
                if (!command.isEmpty()) {
                    sim.setToolDelay(QStringLiteral("adb"), command, 0);
                    command.clear();
                }
            }
            vqtest::SimDevices& sim;
            QString command;
        } held { console.sim, row.adbHeld };
        if (!row.adbHeld.isEmpty()) {
            ASSERT_TRUE(console.sim.holdToolAnswer(QStringLiteral("adb"), row.adbHeld));
        }
        QStringList args = row.args;
        args.replaceInStrings(QStringLiteral("@FASTBOOT"), fastboot);
        args.replaceInStrings(QStringLiteral("@ADB"), adb);
        ASSERT_TRUE(console.start(args, row.readerLeavesAt, row.underNohup));

        if (row.heldCommandFirst) {
            // The held command's runs are signalled as they come.
        } else if (row.waitFor.isEmpty()) {
            ASSERT_TRUE(console.waitForHangingTool()) << console.output().toStdString();
        } else {
            ASSERT_TRUE(console.waitForOutput(row.waitFor)) << console.output().toStdString();
        }
        for (size_t i = 0; i < row.sent.size(); ++i) {
            if (i > 0) {
                QThread::msleep(200);
            }
            const auto toTheTools = [&] {
                if (row.heldCommandFirst) {
                    console.signalAdbRunning(row.adbHeld.toLatin1(), row.sent[i]);
                    return;
                }
                if (!row.childOnly) {
                    ::kill(static_cast<pid_t>(console.toolPid()), row.sent[i]);
                }
                ::kill(static_cast<pid_t>(console.childPid()), row.sent[i]);
            };
            // The tools first, until the program has seen one of them end and
            // waits for its stop (or has ended without: the row's outcome
            // then tells what it did instead).
            const auto toTheToolsFirst = [&] {
                toTheTools();
                return vqtest::waitUntil([&] {
                    const QString output = console.outputNow();
                    if (!console.isRunning()) {
                        return true;
                    }
                    for (const QString& tool : { fastboot, adb, script, vqtest::SimDevices::adbPath() }) {
                        if (output.contains(ToolStop::waitingText(tool, row.sent[i]))) {
                            return true;
                        }
                    }
                    if (row.heldCommandFirst) {
                        toTheTools();
                    }
                    return false;
                });
            };
            if (row.toolsOnly) {
                if (row.heldCommandFirst) {
                    ASSERT_TRUE(toTheToolsFirst()) << console.output().toStdString();
                } else {
                    toTheTools();
                }
                continue;
            }
            if (row.toolsFirst) {
                ASSERT_TRUE(toTheToolsFirst()) << console.output().toStdString();
            }
            console.signal(row.sent[i]);
            if (row.toTheTools) {
                toTheTools();
            }
        }
        QElapsedTimer sinceTheSignals;
        sinceTheSignals.start();
        held.release();
        // The longest row first waits out a console time-out of a minute.
        const int code = console.waitForEnd(60000 + vqtest::kHangGuardMs);
        if (row.endsWithinMs > 0) {
            EXPECT_LT(sinceTheSignals.elapsed(), row.endsWithinMs) << console.output().toStdString();
        }

        EXPECT_EQ(code, row.code) << console.output().toStdString();
        EXPECT_EQ(clitest::endsWithExitLine(console.output(), row.code), row.exitLine)
            << console.output().toStdString();
        if (!row.endLine.isEmpty()) {
            EXPECT_TRUE(console.output().contains(row.endLine)) << console.output().toStdString();
        }
        if (!row.received.isEmpty()) {
            EXPECT_TRUE(console.sim.commandLog(kSerial).contains(row.received))
                << console.sim.commandLog(kSerial).join(QLatin1Char('\n')).toStdString();
        }
        if (!row.notReceived.isEmpty()) {
            EXPECT_FALSE(console.sim.commandLog(kSerial).join(QLatin1Char('\n')).contains(row.notReceived))
                << console.sim.commandLog(kSerial).join(QLatin1Char('\n')).toStdString();
        }
        if (!row.result.isEmpty() || row.noResult) {
            EXPECT_EQ(console.results().join(QStringLiteral(", ")).toStdString(), row.result.toStdString());
        }
        if (!row.absent.isEmpty()) {
            EXPECT_FALSE(console.output().contains(row.absent)) << console.output().toStdString();
        }
        const qint64 tool = console.toolPid();
        switch (row.tools) {
        case ToolsLeft::NotLookedAt:
            break;
        case ToolsLeft::ToolGone:
            ASSERT_GT(tool, 0);
            // The death signal reaches the tool when the kernel has ended the
            // program: it is looked at for a while.
            EXPECT_TRUE(vqtest::waitUntil([&] { return !vqtest::isAlive(tool); }));
            break;
        case ToolsLeft::GroupGone:
            ASSERT_GT(tool, 0);
            EXPECT_FALSE(vqtest::isAlive(tool));
            EXPECT_FALSE(vqtest::isAlive(console.childPid()));
            EXPECT_FALSE(ToolProcess::isGroupAlive(tool));
            break;
        }
    }
}

} // namespace

TEST(ConsoleStopTest, SignalsAndTimeOutsEndTheToolsOfTheRun)
{
    const QStringList hanging { "-f", "hanging-flash.json", "--fastboot", "@FASTBOOT" };
    const QString fastboot = QStringLiteral("fastboot");
    // The main thread waits for the scan of the attached devices, whose
    // listing is held: the first signal's stop cannot go on, the second ends
    // the program.
    StopRow secondSignal { "a second signal ends the program at once",
                           { "-f", "states.json", "-c", "dnx_fw", "-l", "4" },
                           QStringLiteral("device"),
                           "Scanning devices...",
                           { SIGTERM, SIGTERM },
                           143,
                           false,
                           "",
                           ToolsLeft::NotLookedAt };
    secondSignal.adbHeld = QStringLiteral("devices");
    runStopRows({
        { "SIGTERM during fastboot flash",
          hanging,
          fastboot,
          {},
          { SIGTERM },
          36,
          true,
          "FAIL/36/INTERRUPTED",
          ToolsLeft::GroupGone },
        { "SIGINT during fastboot flash",
          hanging,
          fastboot,
          {},
          { SIGINT },
          36,
          true,
          "FAIL/36/INTERRUPTED",
          ToolsLeft::GroupGone },
        // The station's terminal closes or its ssh session drops: the same
        // stop, and a hang-up repeated (by the shell, then by the kernel when
        // the shell goes) does not cut it short.
        { "SIGHUP during fastboot flash",
          hanging,
          fastboot,
          {},
          { SIGHUP },
          36,
          true,
          "FAIL/36/INTERRUPTED",
          ToolsLeft::GroupGone,
          "Flash cancelled" },
        { "SIGHUP twice during fastboot flash",
          hanging,
          fastboot,
          {},
          { SIGHUP, SIGHUP },
          36,
          true,
          "FAIL/36/INTERRUPTED",
          ToolsLeft::GroupGone,
          "Flash cancelled" },
        // A station started under nohup asked to outlive its terminal: the
        // hang-up is ignored, and the stop that follows is the first.
        { "SIGHUP under nohup, then SIGTERM",
          hanging,
          fastboot,
          {},
          { SIGHUP, SIGTERM },
          36,
          true,
          "FAIL/36/INTERRUPTED",
          ToolsLeft::GroupGone,
          "Stop requested by SIGTERM",
          QString(),
          0,
          QString(),
          true },
        secondSignal,
        { "kill -9 of the program", hanging, fastboot, {}, { SIGKILL }, -2, false, "", ToolsLeft::ToolGone },
        { "a command time-out",
          { "-f", "hanging-flash.json", "-c", "timeout", "--fastboot", "@FASTBOOT" },
          fastboot,
          {},
          {},
          33,
          true,
          "FAIL/33/FAIL_OS",
          ToolsLeft::GroupGone },
        { "SIGTERM in daemon mode between flashes",
          { "-d", "-f", "ok.json" },
          fastboot,
          "Flash success",
          { SIGTERM },
          0,
          true,
          "PASS/0/SUCCESS",
          ToolsLeft::NotLookedAt },
        { "SIGHUP in daemon mode between flashes",
          { "-d", "-f", "ok.json" },
          fastboot,
          "Flash success",
          { SIGHUP },
          0,
          true,
          "PASS/0/SUCCESS",
          ToolsLeft::NotLookedAt },
        // The output piped into a reader that leaves while the phone is
        // being flashed: the flash goes on to its end and is recorded.
        { "the reader of the output leaves during the flash",
          { "-f", "ok.json" },
          fastboot,
          "Running ",
          {},
          0,
          false,
          "PASS/0/SUCCESS",
          ToolsLeft::NotLookedAt,
          QString(),
          "Running ",
          1500,
          "fastboot -s PHONE1 reboot" },
    });
}

// A stop while the start of the flash reboots the phone (the console runs
// that reboot on the thread that takes the stop): the flash is cut, counted
// and recorded as cut, whether the stop kills the reboot's tool (the signal
// to the program alone, which then ends long before the reboot's own
// time-out) or its tool dies of the signal too, before or after the program
// takes it; the phone never receives the reboot. A tool killed with no stop
// of the program is a failed reboot.
TEST(ConsoleStopTest, AStopWhileTheStartRebootsThePhoneCutsTheFlash)
{
    const QStringList rebooting { "-f", "ok.json", "--adb", "@ADB" };
    const QString phone = QStringLiteral("device");
    const QString stopping = QStringLiteral("Stopping: 1 running flash(es) cancelled");
    const struct
    {
        const char* name;
        int signal;
        bool toTheTools;
        bool toolsFirst;
    } stops[] = {
        { "SIGTERM to the program", SIGTERM, false, false },
        { "SIGINT to the program", SIGINT, false, false },
        { "SIGTERM to the program and its tools", SIGTERM, true, false },
        { "SIGINT to the program and its tools", SIGINT, true, false },
        { "SIGHUP to the program and its tools", SIGHUP, true, false },
        // A service manager signals every process of the station in no set
        // order: the reboot's tool dies of the stop a moment before the
        // program takes it.
        { "SIGTERM to the tools, then the program", SIGTERM, false, true },
        { "SIGINT to the tools, then the program", SIGINT, false, true },
        { "SIGHUP to the tools, then the program", SIGHUP, false, true },
    };
    std::vector<StopRow> rows;
    for (const auto& stop : stops) {
        // The stop ends the tool's whole group; a tool that died of the
        // signal leaves what ignores it (a shell's background child ignores
        // SIGINT) to whoever sent it.
        StopRow row { stop.name,
                      rebooting,
                      phone,
                      {},
                      { stop.signal },
                      36,
                      true,
                      "FAIL/36/INTERRUPTED",
                      stop.toTheTools || stop.toolsFirst ? ToolsLeft::NotLookedAt : ToolsLeft::GroupGone,
                      stopping };
        row.toTheTools = stop.toTheTools;
        row.toolsFirst = stop.toolsFirst;
        if (!stop.toTheTools && !stop.toolsFirst) {
            row.endsWithinMs = kLongBeforeTheRebootTimeOutMs;
        }
        rows.push_back(row);
    }
    // The reboot's tool killed by a signal while the program gets no stop:
    // the reboot failed, and the flash with it.
    StopRow killed {
        "SIGTERM to the tools alone", rebooting, phone, {}, { SIGTERM }, 34, true, "FAIL/34/FAIL_STATE",
        ToolsLeft::NotLookedAt
    };
    killed.toolsOnly = true;
    killed.absent = stopping;
    killed.endLine = ToolStop::waitingText(
        vqtest::fixture(QStringLiteral("startup/tools/adb-wrapper-hangs-on-reboot")), SIGTERM);
    rows.push_back(killed);
    runStopRows(rows);
}

// A stop that reaches the tool of a running command before the program (a
// `fastboot flash`, and a flash file's script whose own tool dies of it, the
// script then ending with 128 + the signal's number by itself) cuts the
// flash: it is recorded and counted as cut, and the run ends with 36, as a
// stop that reaches the program first or together with the tools. A tool
// killed with no stop of the program is a failed command, after the moment
// it gave the stop.
TEST(ConsoleStopTest, AStopReachingARunningCommandsToolFirstCutsTheFlash)
{
    const QStringList hanging { "-f", "hanging-flash.json", "--fastboot", "@FASTBOOT" };
    const QStringList script { "-f", "script-flash.json" };
    const QString phone = QStringLiteral("fastboot");
    const QString stopping = QStringLiteral("Stopping: 1 running flash(es) cancelled");
    const struct
    {
        const char* name;
        QStringList args;
        int signal;
        bool toTheTools;
        bool toolsFirst;
        bool childOnly;
    } stops[] = {
        { "SIGTERM to the tools of fastboot flash, then the program", hanging, SIGTERM, false, true, false },
        { "SIGINT to the tools of fastboot flash, then the program", hanging, SIGINT, false, true, false },
        { "SIGHUP to the tools of fastboot flash, then the program", hanging, SIGHUP, false, true, false },
        { "SIGTERM to the program and the tools of fastboot flash", hanging, SIGTERM, true, false, false },
        { "SIGTERM to a script's tool, then the program", script, SIGTERM, false, true, true },
        { "SIGHUP to a script's tool, then the program", script, SIGHUP, false, true, true },
    };
    std::vector<StopRow> rows;
    for (const auto& stop : stops) {
        StopRow row { stop.name,
                      stop.args,
                      phone,
                      {},
                      { stop.signal },
                      36,
                      true,
                      "FAIL/36/INTERRUPTED",
                      ToolsLeft::GroupGone,
                      stopping };
        row.toTheTools = stop.toTheTools;
        row.toolsFirst = stop.toolsFirst;
        row.childOnly = stop.childOnly;
        rows.push_back(row);
    }
    const struct
    {
        const char* name;
        QStringList args;
        bool childOnly;
        QString tool;
    } killed[] = {
        { "SIGTERM to the tools of fastboot flash alone", hanging, false,
          QStringLiteral("startup/tools/fastboot-wrapper-hangs-on-flash") },
        { "SIGTERM to a script's tool alone", script, true,
          QStringLiteral("startup/tools/script-with-hanging-tool") },
    };
    for (const auto& kill : killed) {
        StopRow row { kill.name,
                      kill.args,
                      phone,
                      {},
                      { SIGTERM },
                      33,
                      true,
                      "FAIL/33/FAIL_OS",
                      ToolsLeft::NotLookedAt,
                      ToolStop::waitingText(vqtest::fixture(kill.tool), SIGTERM) };
        row.toolsOnly = true;
        row.childOnly = kill.childOnly;
        row.absent = stopping;
        rows.push_back(row);
    }
    runStopRows(rows);
}

// A service manager's stop of a daemon flashing three phones: every process
// below the program gets SIGTERM first, so each phone's `fastboot flash` dies
// of it, and the program gets it once its log shows every flash waiting for
// its stop. Every flash is recorded and counted as cut, and the run ends with
// 36.
TEST(ConsoleStopTest, AStopReachingTheToolsOfADaemonsFlashesFirstCutsEveryFlash)
{
    ::signal(SIGHUP, SIG_DFL);
    BackgroundConsole console;
    ASSERT_TRUE(console.sim.isValid());
    const QStringList phones { QStringLiteral("PHONE1"), QStringLiteral("PHONE2"), QStringLiteral("PHONE3") };
    for (const QString& phone : phones) {
        ASSERT_TRUE(console.sim.add(phone, QStringLiteral("fastboot")));
    }
    struct Held
    {
        ~Held() { sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("flash"), 0); }
        vqtest::SimDevices& sim;
    } held { console.sim };
    ASSERT_TRUE(console.sim.holdToolAnswer(QStringLiteral("fastboot"), QStringLiteral("flash")));
    ASSERT_TRUE(console.start({ "-d", "-f", "ok.json" }));
    ASSERT_TRUE(vqtest::waitUntil([&] {
        console.outputNow();
        return console.sim.toolLog().filter(QStringLiteral(" flash boot ")).size() == phones.size();
    })) << console.output().toStdString();

    console.signalEveryTool(SIGTERM);
    const QString waiting = ToolStop::waitingText(vqtest::SimDevices::fastbootPath(), SIGTERM);
    ASSERT_TRUE(vqtest::waitUntil([&] { return console.outputNow().count(waiting) == phones.size(); }))
        << console.output().toStdString();
    console.signal(SIGTERM);
    const int code = console.waitForEnd();

    EXPECT_EQ(code, 36) << console.output().toStdString();
    EXPECT_TRUE(console.output().contains(QStringLiteral("Stopping: 3 running flash(es) cancelled")))
        << console.output().toStdString();
    EXPECT_EQ(console.results().join(QStringLiteral(", ")).toStdString(),
              "FAIL/36/INTERRUPTED, FAIL/36/INTERRUPTED, FAIL/36/INTERRUPTED");
}

// A download-mode run scans the attached devices, then reboots the phone
// before any flash starts: a stop during the scan, during that reboot (whose
// tool it kills, long before the reboot's own time-out), or one that
// reaches the reboot's tool or the scan's listing tool before the program
// ends the run there, before any claim, with 0, no result and no flash; a
// stop during the scan sends the phone nothing. A listing that died of the
// stop left the phone out of the scan: no flash starts on a virtual device
// in its place. A listing killed with no stop of the program is a failed
// listing, after the moment it gave the stop.
TEST(ConsoleStopTest, AStopBeforeADownloadModeFlashEndsTheRunBeforeIt)
{
    const QStringList dnx { "-f", "states.json", "-c", "dnx_fw" };
    const QStringList rebooting = dnx + QStringList { "--adb", "@ADB" };
    const QString phone = QStringLiteral("device");
    const QString requested = QStringLiteral("Stop requested by SIGTERM");
    StopRow reboot { "SIGTERM during the reboot of the attached phone",
                     rebooting,
                     phone,
                     {},
                     { SIGTERM },
                     0,
                     true,
                     "",
                     ToolsLeft::GroupGone,
                     requested };
    reboot.noResult = true;
    reboot.absent = QStringLiteral("Flash success");
    reboot.endsWithinMs = kLongBeforeTheRebootTimeOutMs;
    // The scan waits for adb's listing, held until the signal is sent.
    StopRow scan { "SIGTERM during the scan of the attached devices",
                   dnx + QStringList { "-l", "4" },
                   phone,
                   "Scanning devices...",
                   { SIGTERM },
                   0,
                   true,
                   "",
                   ToolsLeft::NotLookedAt,
                   requested };
    scan.noResult = true;
    scan.adbHeld = QStringLiteral("devices");
    scan.notReceived = QStringLiteral("reboot");
    scan.absent = QStringLiteral("Starting flash");
    StopRow toolFirst { "SIGTERM to the reboot's tool, then the program",
                        rebooting,
                        phone,
                        {},
                        { SIGTERM },
                        0,
                        true,
                        "",
                        ToolsLeft::NotLookedAt,
                        requested };
    toolFirst.toolsFirst = true;
    toolFirst.noResult = true;
    toolFirst.absent = QStringLiteral("Starting flash");
    std::vector<StopRow> rows { reboot, scan, toolFirst };
    // A service manager's stop or a terminal's Ctrl-C reaches every process
    // below the program: here the scan's `adb devices`, held until then.
    const struct
    {
        const char* name;
        int signal;
    } listingStops[] = {
        { "SIGINT to the scan's listing, then the program", SIGINT },
        { "SIGTERM to the scan's listing, then the program", SIGTERM },
        { "SIGHUP to the scan's listing, then the program", SIGHUP },
    };
    for (const auto& stop : listingStops) {
        StopRow listing { stop.name,
                          dnx,
                          phone,
                          {},
                          { stop.signal },
                          0,
                          true,
                          "",
                          ToolsLeft::NotLookedAt,
                          QStringLiteral("Stop requested by ") + ToolStop::signalName(stop.signal) };
        listing.toolsFirst = true;
        listing.heldCommandFirst = true;
        listing.adbHeld = QStringLiteral("devices");
        listing.noResult = true;
        listing.notReceived = QStringLiteral("reboot");
        listing.absent = QStringLiteral("Starting flash");
        rows.push_back(listing);
    }
    StopRow listingKilled { "SIGTERM to the scan's listing alone",
                            dnx,
                            phone,
                            {},
                            { SIGTERM },
                            0,
                            true,
                            "PASS/0/SUCCESS",
                            ToolsLeft::NotLookedAt,
                            ToolStop::waitingText(vqtest::SimDevices::adbPath(), SIGTERM) };
    listingKilled.toolsOnly = true;
    listingKilled.heldCommandFirst = true;
    listingKilled.adbHeld = QStringLiteral("devices");
    listingKilled.absent = QStringLiteral("Stop requested");
    rows.push_back(listingKilled);
    runStopRows(rows);
}

// The console time-out of one minute cancels the hanging flash, which is
// recorded before the program ends.
TEST(ConsoleStopTest, ConsoleTimeOutRecordsTheCancelledFlash)
{
    runStopRows({
        { "--timeout 1 over a hanging command",
          { "-f", "hanging-flash.json", "--fastboot", "@FASTBOOT", "--timeout", "1" },
          QStringLiteral("fastboot"),
          {},
          {},
          16,
          true,
          "FAIL/36/INTERRUPTED",
          ToolsLeft::GroupGone },
    });
}

namespace {

// The firmware download of every phone in download mode, each to its own
// SoC by its serial (the vendor and product ids take every SoC; the serial
// option selects the download to a serial).
const QStringList kSocDaemon { "-d",    "-f",  "firmware-download.json", "--dnx-sn", "SOC1", "--vid", "8087",
                               "--pid", "0a82" };

// Lets go every held download of the phones when the row ends.
struct HeldDownloads
{
    ~HeldDownloads()
    {
        for (const QString& serial : serials) {
            sim.setDownloadDelay(serial, 0);
        }
    }
    vqtest::SimDevices& sim;
    QStringList serials;
};

} // namespace

// A stop while the firmware downloads of phones in download mode are under
// way (the console downloads inside the program; each download held until
// the end of the row: by the simulation while the library reports on, from
// the calling thread or from a thread of its own, or by the library in a step
// that reports nothing). The library is not interrupted and nothing crosses
// it: once the shut-down's bound has run out, every flash is recorded as cut
// with a line naming its phone, counted, and the program ends at once with 36,
// nothing said of the flashes after its "Exiting" line, its downloads ended
// with it (no phone written to the end). A second signal 3 s after the first
// ends the program at once with 143, each flash recorded as cut first.
TEST(ConsoleStopTest, AStopDuringTheFirmwareDownloadsEndsTheProgramWithinItsBound)
{
    const QStringList oneShot { "-f", "firmware-download.json", "--dnx-sn", "SOC1" };
    const QStringList twoPhones { "SOC1", "SOC2" };
    const struct
    {
        const char* name;
        QStringList args;
        QStringList phones;
        // The library holds each download in a step that reports nothing;
        // otherwise the simulation holds the writing of each phone.
        bool libraryHolds;
        // The library's statuses come from a thread of its own.
        bool ownThread;
        // The second, when there is one, comes 3 s after the first.
        std::vector<int> sent;
        int code;
    } rows[] = {
        { "daemon, SIGTERM, statuses from the library's own thread",
          kSocDaemon,
          twoPhones,
          false,
          true,
          { SIGTERM },
          36 },
        { "one-shot, SIGINT, statuses on the calling thread",
          oneShot,
          { "SOC1" },
          false,
          false,
          { SIGINT },
          36 },
        { "daemon, SIGTERM, a library step that reports nothing",
          kSocDaemon,
          twoPhones,
          true,
          false,
          { SIGTERM },
          36 },
        { "daemon, a second SIGTERM 3 s after the first",
          kSocDaemon,
          twoPhones,
          false,
          true,
          { SIGTERM, SIGTERM },
          143 },
    };
    // The bound is 12 s; a download the program waited for would end after
    // the simulation's 30 s or the library's 60 s.
    const int kBoundEndsWithinMs = 21000;
    // The second signal's end against the 9 s left of the bound.
    const int kSecondSignalEndsWithinMs = 4500;
    ::signal(SIGHUP, SIG_DFL);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BackgroundConsole console;
        ASSERT_TRUE(console.sim.isValid());
        HeldDownloads held { console.sim, row.libraryHolds ? QStringList() : row.phones };
        const vqtest::HeldDownloadControl library(
            row.libraryHolds, row.ownThread ? QByteArray("status_thread=1\n") : QByteArray());
        ASSERT_TRUE(library.isValid());
        console.extraEnvironment.insert(QStringLiteral("TRELKDLDR_CONTROL"), library.path());
        for (const QString& phone : row.phones) {
            ASSERT_TRUE(console.sim.add(phone, QStringLiteral("soc")));
            if (!row.libraryHolds) {
                ASSERT_TRUE(console.sim.holdDownload(phone));
            }
        }
        ASSERT_TRUE(console.start(row.args + QStringList { "-l", "4" }));
        ASSERT_TRUE(vqtest::waitUntil([&] {
            console.outputNow();
            if (row.libraryHolds) {
                return library.calls("downloadMultiTarget") == row.phones.size();
            }
            return std::all_of(row.phones.begin(), row.phones.end(),
                               [&](const QString& phone) { return console.sim.downloadPid(phone) > 0; });
        })) << console.output().toStdString();

        QElapsedTimer sinceTheLastSignal;
        console.signal(row.sent.front());
        sinceTheLastSignal.start();
        if (row.sent.size() > 1) {
            ASSERT_TRUE(console.waitForOutput(QStringLiteral("Stop requested by")))
                << console.output().toStdString();
            QThread::msleep(static_cast<unsigned long>(qMax<qint64>(0, 3000 - sinceTheLastSignal.elapsed())));
            ASSERT_TRUE(console.isRunning()) << console.output().toStdString();
            console.signal(row.sent.back());
            sinceTheLastSignal.restart();
        }
        const int code = console.waitForEnd();
        const qint64 took = sinceTheLastSignal.elapsed();
        const QString output = console.output();

        EXPECT_EQ(code, row.code) << output.toStdString();
        EXPECT_LT(took, row.sent.size() > 1 ? kSecondSignalEndsWithinMs : kBoundEndsWithinMs)
            << output.toStdString();
        QStringList cut;
        for (const QString& phone : row.phones) {
            cut << QStringLiteral("FAIL/36/INTERRUPTED");
            EXPECT_EQ(output.count(FlashManager::CUT_WHILE_RUNNING_MESSAGE.arg(phone)), 1)
                << phone.toStdString() << "\n"
                << output.toStdString();
        }
        EXPECT_EQ(console.results().join(QStringLiteral(", ")).toStdString(),
                  cut.join(QStringLiteral(", ")).toStdString());
        EXPECT_EQ(
            output.count(QStringLiteral("Stopping: %1 running flash(es) cancelled").arg(row.phones.size())),
            1)
            << output.toStdString();
        EXPECT_EQ(output.count(QStringLiteral("Waiting for the cancelled flashes to end")), 1)
            << output.toStdString();
        EXPECT_EQ(output.count(QStringLiteral("Cancelled flashes still running after")),
                  row.code == 36 ? 1 : 0)
            << output.toStdString();
        EXPECT_EQ(clitest::endsWithExitLine(output, row.code), row.code == 36) << output.toStdString();
        if (row.code == 36) {
            // Nothing of the flashes after the shut-down's first line.
            const int exiting = output.indexOf(QStringLiteral("Exiting Vorteq Lite"));
            ASSERT_GE(exiting, 0) << output.toStdString();
            const QString after = output.mid(exiting);
            EXPECT_FALSE(after.contains(QStringLiteral("[Port "))) << after.toStdString();
            EXPECT_FALSE(after.contains(QStringLiteral("Flash cancelled"))) << after.toStdString();
        }
        for (const QString& phone : row.phones) {
            if (!row.libraryHolds) {
                const qint64 writer = console.sim.downloadPid(phone);
                EXPECT_TRUE(vqtest::waitUntil([&] { return !vqtest::isAlive(writer); }))
                    << phone.toStdString();
                EXPECT_TRUE(vqtest::waitUntil([&] { return !ToolProcess::isGroupAlive(writer); }))
                    << phone.toStdString();
            } else {
                EXPECT_TRUE(console.sim.commandLog(phone).isEmpty()) << phone.toStdString();
            }
            EXPECT_EQ(console.sim.state(phone), QStringLiteral("soc")) << phone.toStdString();
        }
    }
}

// Eight phones in download mode whose downloads fail and are tried again,
// stopped at four moments: as their flashes start (the first has said so),
// while the library is busy with their first downloads or with their second
// ones (held in a step that reports nothing until the stop has been heard),
// and in the pause before their second ones. From the moment the stop is
// heard (its line), no flash starts, no download or retry begins, and each
// flash begun (its phone taken) ends cut, counted once.
TEST(ConsoleStopTest, NothingBeginsOnceTheStopIsHeard)
{
    const int kPhones = 8;
    const struct
    {
        const char* name;
        // The try during which the stop comes, its download held; 0: none
        // is held, and the stop comes in the pause after the first, or with
        // asTheyStart as soon as the first flash has started.
        int heldTry;
        bool asTheyStart;
    } rows[] = {
        { "as the flashes start", 0, true },
        { "during the first downloads", 1, false },
        { "during the second downloads", 2, false },
        { "in the pause after the first downloads", 0, false },
    };
    ::signal(SIGHUP, SIG_DFL);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BackgroundConsole console;
        ASSERT_TRUE(console.sim.isValid());
        const vqtest::HeldDownloadControl library(row.heldTry == 1);
        ASSERT_TRUE(library.isValid());
        console.extraEnvironment.insert(QStringLiteral("TRELKDLDR_CONTROL"), library.path());
        QStringList phones;
        for (int i = 1; i <= kPhones; ++i) {
            phones << QStringLiteral("SOC%1").arg(i);
            ASSERT_TRUE(console.sim.add(phones.back(), QStringLiteral("soc")));
            ASSERT_TRUE(console.sim.setDownloadFailure(phones.back(), QStringLiteral("5"),
                                                       QStringLiteral("refused")));
        }
        ASSERT_TRUE(console.start(kSocDaemon));
        const auto retries = [&] { return console.outputNow().count(QStringLiteral("Retry IFW Flashing")); };
        if (row.asTheyStart) {
            ASSERT_TRUE(vqtest::waitUntil([&] {
                return console.outputNow().contains(QStringLiteral("Starting flash ..."));
            })) << console.output().toStdString();
        } else if (row.heldTry == 0) {
            ASSERT_TRUE(vqtest::waitUntil([&] { return retries() >= kPhones; }))
                << console.output().toStdString();
        } else {
            if (row.heldTry == 2) {
                // Once every first download has failed, the second ones are
                // held.
                ASSERT_TRUE(vqtest::waitUntil([&] { return retries() >= kPhones; }))
                    << console.output().toStdString();
                ASSERT_TRUE(library.hold());
            }
            ASSERT_TRUE(vqtest::waitUntil([&] {
                console.outputNow();
                return library.calls("downloadMultiTarget") >= kPhones * row.heldTry;
            })) << console.output().toStdString();
        }
        console.signal(SIGTERM);
        ASSERT_TRUE(console.waitForOutput(QStringLiteral("Stop requested by SIGTERM")))
            << console.output().toStdString();
        // The held downloads return, and fail.
        ASSERT_TRUE(library.release());
        const int code = console.waitForEnd();
        const QString output = console.output();

        EXPECT_EQ(code, 36) << output.toStdString();
        const QString after = output.mid(output.indexOf(QStringLiteral("Stop requested by SIGTERM")));
        for (const char* begins : { "Starting flash", "Using Trelk", "Retry IFW Flashing" }) {
            EXPECT_FALSE(after.contains(QLatin1String(begins))) << begins << "\n" << after.toStdString();
        }
        // Every flash that was begun, and only those, is cut.
        const QRegularExpressionMatch stopping
            = QRegularExpression(QStringLiteral("Stopping: (\\d+) running flash\\(es\\) cancelled"))
                  .match(output);
        ASSERT_TRUE(stopping.hasMatch()) << output.toStdString();
        const int begun = stopping.captured(1).toInt();
        EXPECT_GE(begun, 1);
        if (!row.asTheyStart) {
            EXPECT_EQ(begun, kPhones);
        }
        QStringList cut;
        for (int i = 0; i < begun; ++i) {
            cut << QStringLiteral("FAIL/36/INTERRUPTED");
        }
        EXPECT_EQ(console.results().join(QStringLiteral(", ")).toStdString(),
                  cut.join(QStringLiteral(", ")).toStdString());
    }
}
