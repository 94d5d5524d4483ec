// The console program vorteqlitecli run in the background over a simulated
// phone, stopped from outside while a tool hangs: the operator's signals, a
// hang-up of its terminal, a second signal, a kill of the program, the
// console time-out and a command time-out; and a console whose reader leaves
// in the middle of a flash. The hanging tool is a wrapper script whose child
// hangs (a fastboot on "flash", an adb on "reboot";
// tests/fixtures/startup/tools), the way a station pins a tool's build; both
// write their process ids, so a row can tell whether the tool and its
// process group are gone. Result files are switched on in the run's options.

#include "CliBench.h"

#include <ProcessProbe.h>
#include <ToolProcess.h>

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

#include <signal.h>

namespace {

const char* const kSerial = "PHONE1";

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

    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }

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

    QString output() const { return m_output; }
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
    // The tools get each signal a moment before the program instead.
    bool toolsFirst = false;
    // Only the tools get the signals; the program gets none.
    bool toolsOnly = false;
    // No result file is written, and the output never holds this text.
    bool noResult = false;
    QString absent = QString();
};

// How long before the program the tools get a signal in a row that sends it
// to the tools first.
const int kToolsAheadMs = 300;

void runStopRows(const std::vector<StopRow>& rows)
{
    // The programs started here inherit this process's handling of SIGHUP:
    // a test run under nohup would have them ignore it.
    ::signal(SIGHUP, SIG_DFL);
    const QString fastboot = vqtest::fixture(QStringLiteral("startup/tools/fastboot-wrapper-hangs-on-flash"));
    const QString adb = vqtest::fixture(QStringLiteral("startup/tools/adb-wrapper-hangs-on-reboot"));
    for (const StopRow& row : rows) {
        SCOPED_TRACE(row.name);
        BackgroundConsole console;
        ASSERT_TRUE(console.sim.isValid());
        ASSERT_TRUE(console.sim.add(kSerial, row.phone));
        if (row.flashDelayMs > 0) {
            ASSERT_TRUE(console.sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("flash"),
                                                 row.flashDelayMs));
        }
        QStringList args = row.args;
        args.replaceInStrings(QStringLiteral("@FASTBOOT"), fastboot);
        args.replaceInStrings(QStringLiteral("@ADB"), adb);
        ASSERT_TRUE(console.start(args, row.readerLeavesAt, row.underNohup));

        if (row.waitFor.isEmpty()) {
            ASSERT_TRUE(console.waitForHangingTool()) << console.output().toStdString();
        } else {
            ASSERT_TRUE(console.waitForOutput(row.waitFor)) << console.output().toStdString();
        }
        for (size_t i = 0; i < row.sent.size(); ++i) {
            if (i > 0) {
                QThread::msleep(200);
            }
            const auto toTheTools = [&] {
                for (const qint64 pid : { console.toolPid(), console.childPid() }) {
                    ::kill(static_cast<pid_t>(pid), row.sent[i]);
                }
            };
            if (row.toolsOnly) {
                toTheTools();
                continue;
            }
            if (row.toolsFirst) {
                toTheTools();
                QThread::msleep(kToolsAheadMs);
            }
            console.signal(row.sent[i]);
            if (row.toTheTools) {
                toTheTools();
            }
        }
        // The longest row first waits out a console time-out of a minute.
        const int code = console.waitForEnd(60000 + vqtest::kHangGuardMs);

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
        // The main thread waits for the hanging reboot of the phone: the
        // first signal's stop cannot go on, the second ends the program.
        { "a second signal ends the program at once",
          { "-f", "states.json", "-c", "dnx_fw", "--adb", "@ADB" },
          QStringLiteral("device"),
          {},
          { SIGTERM, SIGTERM },
          143,
          false,
          "",
          ToolsLeft::GroupGone },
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
// and recorded as cut, whether the reboot runs into its time-out (the signal
// to the program alone) or its tool dies of the signal too, before or after
// the program takes it; the phone never receives the reboot. A tool killed
// with no stop of the program is a failed reboot.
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
        // The reboot's time-out ends the tool's whole group; a tool that died
        // of the signal leaves what ignores it (a shell's background child
        // ignores SIGINT) to whoever sent it.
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
    rows.push_back(killed);
    runStopRows(rows);
}

// A download-mode run reboots the attached phone before any flash starts: a
// stop during that reboot ends the run there, before any claim, with 0, no
// result and no flash.
TEST(ConsoleStopTest, AStopDuringTheRebootBeforeADownloadModeFlashEndsTheRunBeforeIt)
{
    StopRow row { "SIGTERM during the reboot of the attached phone",
                  { "-f", "states.json", "-c", "dnx_fw", "--adb", "@ADB" },
                  QStringLiteral("device"),
                  {},
                  { SIGTERM },
                  0,
                  true,
                  "",
                  ToolsLeft::GroupGone,
                  "Stop requested by SIGTERM" };
    row.noResult = true;
    row.absent = QStringLiteral("Flash success");
    runStopRows({ row });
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
