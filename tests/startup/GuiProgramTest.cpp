// The graphical program as a user starts it: vorteqlite itself for the roads
// that end before a window ("--cli", no display), and the same start-up with
// the real hooks driven from inside (startup_gui_stub) for the single-action
// dialog, the Exit of the main window and the operator's stop of a flash.

#include "CliBench.h"

#include <GuiProgram.h>
#include <ProcessProbe.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

const QString kAppName = QStringLiteral("Corvane") + QChar(0x00AE) + QStringLiteral(" Vorteq Lite");
// The window run's output must end with this line. The dialog run and the missing-display run
// never print it.
const char* const kExitLine = "  INFO   : Vorteq Lite exited with code 0";

// One run of a program in a fresh HOME over a simulation.
class ProgramRun
{
public:
    // Creates the .flasher folder in the temporary HOME up front, so a test can write the options
    // file before the program starts.
    explicit ProgramRun(const QString& program)
        : m_sProgram(program)
    {
        QDir().mkpath(m_home.filePath(QStringLiteral(".flasher")));
    }

    // Kills a program that is still running, waiting up to 5 s. Then it stops the adb server
    // through the simulation, so no server outlives the run.
    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    }

    // The options file of the run's HOME.
    QString optionsFile() const { return m_home.filePath(QStringLiteral(".flasher/.vorteqlite.opt")); }
    QString homePath() const { return m_home.path(); }

    // Starts the program; `display` false removes every display variable.
    bool start(const QStringList& args, const QByteArray& scenario, bool display = true)
    {
        // Starts from the simulation's environment. Display variables are always removed, and
        // offscreen is added only when display is true, so false leaves the child with no platform
        // or display variable at all.
        QProcessEnvironment env = sim.environment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("VQ_GUI_STUB_SCENARIO"), QString::fromLatin1(scenario));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        m_process.setProcessEnvironment(env);
        // The working directory is HOME here. The exit test still expects the program's own
        // folder, so the window run must change directory itself.
        m_process.setWorkingDirectory(m_home.path());
        m_process.start(m_sProgram, args);
        return m_process.waitForStarted(5000);
    }

    // Polls in 50 ms reads, accumulating stdout, until the text appears anywhere in all output so
    // far or the timeout passes.
    bool waitForOutput(const QString& text, int timeoutMs = 60000)
    {
        return vqtest::waitUntil(
            [&] {
                read(50);
                return m_output.contains(text);
            },
            timeoutMs);
    }

    // The exit code; -2 when killed by a signal, -1 when it did not end in time.
    int waitForEnd(int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        // Keeps draining both pipes while waiting, in 100 ms slices. The final read(0) collects
        // whatever arrived between the last slice and the exit.
        while (m_process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs) {
            read(100);
        }
        read(0);
        if (m_process.state() != QProcess::NotRunning) {
            return -1;
        }
        // A crash or kill gives -2 even though QProcess may also report an exit code.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }

    const QString& output() const { return m_output; }
    const QString& errors() const { return m_errors; }

    vqtest::SimDevices sim;

private:
    // With waitMs 0 it only drains what is already buffered, without blocking.
    void read(int waitMs)
    {
        if (waitMs > 0) {
            m_process.waitForReadyRead(waitMs);
        }
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
    }

    QString m_sProgram;
    QTemporaryDir m_home;
    QProcess m_process;
    QString m_output;
    QString m_errors;
};

// Each case needs the banner as the first line, the refusal text as the second, and the exit line
// last. The case without a display shows that the refusal comes before any display check.
TEST(GuiProgramTest, CliOptionIsRefusedWithTheBannerAndCode11)
{
    const struct
    {
        const char* name;
        QStringList args;
        bool display;
    } cases[] = {
        { "alone", { QStringLiteral("--cli") }, true },
        { "with a single-action option", { QStringLiteral("--version"), QStringLiteral("--cli") }, true },
        { "with flash options",
          { QStringLiteral("--cli"), QStringLiteral("-f"), QStringLiteral("x.json") },
          true },
        { "without a display", { QStringLiteral("--cli") }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the real program, not the stub, since this road ends before any hook would act.
        ProgramRun run(QStringLiteral(VQ_GUI_PROGRAM));
        ASSERT_TRUE(run.start(c.args, "", c.display));
        EXPECT_EQ(run.waitForEnd(), GuiProgram::CLI_REFUSED_CODE) << run.output().toStdString();
        const QStringList lines = run.output().split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 3);
        // The banner starts with the fixed name and version and ends with a space, whatever the
        // build text in between.
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Corvane(R) Vorteq Lite V 5.3.4.1 ")));
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" ")));
        EXPECT_EQ(lines[1], GuiProgram::CLI_REFUSAL);
        EXPECT_TRUE(clitest::endsWithExitLine(run.output(), GuiProgram::CLI_REFUSED_CODE));
    }
}

TEST(GuiProgramTest, WithoutADisplayTheProgramSaysSoAndEndsWith17)
{
    ProgramRun run(QStringLiteral(VQ_GUI_PROGRAM));
    ASSERT_TRUE(run.start({}, "", false));
    EXPECT_EQ(run.waitForEnd(), GuiProgram::NO_DISPLAY_CODE);
    EXPECT_EQ(run.errors().trimmed(), GuiProgram::NO_DISPLAY_MESSAGE);
    // Nothing was created: no exit line, no settings written.
    EXPECT_TRUE(run.output().isEmpty()) << run.output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(run.optionsFile()));
}

TEST(GuiProgramTest, SingleActionTextsOpenTheReadOnlyDialog)
{
    const struct
    {
        const char* name;
        QStringList args;
        QString title;
        QString firstLine;
    } cases[] = {
        { "help",
          { QStringLiteral("--help") },
          kAppName + QStringLiteral(" - Command Line Help"),
          QStringLiteral("Corvane(R) Vorteq Lite V 5.3.4.1 (build on ") },
        { "short help",
          { QStringLiteral("-h") },
          kAppName + QStringLiteral(" - Command Line Help"),
          QStringLiteral("Corvane(R) Vorteq Lite V 5.3.4.1 (build on ") },
        { "version wins over help",
          { QStringLiteral("--version"), QStringLiteral("--help") },
          kAppName + QStringLiteral(" - Command Line Help"),
          QStringLiteral("Corvane(R) Vorteq Lite V 5.3.4.1 ") },
        { "error code", { QStringLiteral("--get-error-code"), QStringLiteral("16") }, kAppName, QString() },
        { "invalid error code",
          { QStringLiteral("--get-error-code"), QStringLiteral("abc") },
          kAppName,
          QStringLiteral("Invalid error code") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub drives the real start-up with the "dialog" scenario and prints the dialog's
        // title, first line and flags for these checks.
        ProgramRun run(QStringLiteral(VQ_GUI_STUB_PROGRAM));
        ASSERT_TRUE(run.start(c.args, "dialog"));
        EXPECT_EQ(run.waitForEnd(), 0) << run.output().toStdString();
        // The title must be followed directly by a newline, so a longer title would fail.
        EXPECT_TRUE(run.output().contains(QStringLiteral("title=") + c.title + QLatin1Char('\n')))
            << run.output().toStdString();
        // For the "error code" case firstLine is empty, so this check passes for any first line
        // there.
        EXPECT_TRUE(run.output().contains(QStringLiteral("first-line=") + c.firstLine))
            << run.output().toStdString();
        EXPECT_TRUE(run.output().contains(QStringLiteral("read-only=1")));
        EXPECT_TRUE(run.output().contains(QStringLiteral("fits=1")));
        // The dialog road prints no exit line.
        EXPECT_FALSE(run.output().contains(QStringLiteral("exited with code")));
    }
}

TEST(GuiProgramTest, ExitEndsTheWindowRunWithCode0AndTheExitLine)
{
    ProgramRun run(QStringLiteral(VQ_GUI_STUB_PROGRAM));
    // Two simulated phones in different modes are present when the window opens. Only the title,
    // size, working directory and exit line are checked.
    ASSERT_TRUE(run.sim.add(QStringLiteral("PHONE1"), QStringLiteral("device")));
    ASSERT_TRUE(run.sim.add(QStringLiteral("PHONE2"), QStringLiteral("fastboot")));
    ASSERT_TRUE(run.start({}, "exit"));
    EXPECT_EQ(run.waitForEnd(), 0) << run.output().toStdString() << run.errors().toStdString();
    EXPECT_TRUE(
        run.output().contains(QStringLiteral("window title=") + kAppName + QStringLiteral(" 5.3.4.1\n")))
        << run.output().toStdString();
    // The default size is 1024x768; the test screen is 800x600, and the
    // window opens maximised within it (less a frame of 2 pixels a side).
    EXPECT_TRUE(run.output().contains(QStringLiteral("window size=796x596"))) << run.output().toStdString();
    // The program's folder is the working directory of the window run.
    EXPECT_TRUE(run.output().contains(QStringLiteral("working directory=")
                                      + QFileInfo(QStringLiteral(VQ_GUI_STUB_PROGRAM)).canonicalPath()))
        << run.output().toStdString();
    // Trimming drops the trailing newline, so the exit line must be the last text printed.
    EXPECT_TRUE(run.output().trimmed().endsWith(QLatin1String(kExitLine))) << run.output().toStdString();
}

// The operator's stop and a hang-up of the station's terminal take the same
// road: the running flash is cancelled and recorded, and the window run ends
// with 0 and its exit line.
TEST(GuiProgramTest, StopSignalWhileAPhoneFlashesEndsWithCode0AndRecordsTheFlash)
{
    // The program inherits this process's handling of SIGHUP: a test run
    // under nohup would have it ignore it.
    ::signal(SIGHUP, SIG_DFL);
    // Each signal gets its own run, HOME, work folder and results folder.
    for (const int number : { SIGTERM, SIGHUP }) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
        ProgramRun run(QStringLiteral(VQ_GUI_STUB_PROGRAM));
        QTemporaryDir work;
        QTemporaryDir results;
        // The fixture is copied, so the options can point at a flash.json inside a temporary
        // folder.
        ASSERT_TRUE(clitest::copyTree(vqtest::fixture(QStringLiteral("window/slow")), work.path()));
        {
            // The block ends before start, so QSettings writes the file when it is destroyed and
            // the program reads these values at start-up.
            QSettings options(run.optionsFile(), QSettings::IniFormat);
            options.setValue(QStringLiteral("AutoReloadLocalTabSettings"), true);
            options.setValue(QStringLiteral("LatestZIPFileInLocal"),
                             work.filePath(QStringLiteral("flash.json")));
            options.setValue(QStringLiteral("FlashLogResultEnabled"), true);
            options.setValue(QStringLiteral("FlashLogDirectory"), results.path());
        }
        ASSERT_TRUE(run.sim.add(QStringLiteral("PHONE1"), QStringLiteral("fastboot")));
        ASSERT_TRUE(run.start({}, "flash"));
        // It first waits for the stub to report the flash, then for the phone's command log to
        // show "flash boot", so the signal lands while the flash is under way.
        ASSERT_TRUE(run.waitForOutput(QStringLiteral("flash started"))) << run.output().toStdString();
        ASSERT_TRUE(vqtest::waitUntil(
            [&] {
                return run.sim.commandLog(QStringLiteral("PHONE1"))
                    .join(QLatin1Char('\n'))
                    .contains("flash boot");
            },
            60000))
            << run.output().toStdString();

        run.signal(number);
        EXPECT_EQ(run.waitForEnd(), 0) << run.output().toStdString();
        EXPECT_TRUE(run.output().trimmed().endsWith(QLatin1String(kExitLine))) << run.output().toStdString();

        QStringList files;
        // Result files are searched in subfolders too. Exactly one .xml must exist, and its ERROR
        // element must hold 36.
        QDirIterator it(results.path(), { QStringLiteral("*.xml") }, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        ASSERT_EQ(files.size(), 1);
        QFile file(files.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("<ERROR>36</ERROR>"))) << text.toStdString();
    }
}

} // namespace
