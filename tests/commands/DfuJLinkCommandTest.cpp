// The DFU and J-Link commands on their own: the device arguments they add,
// the details and logged command lines, dfu-util's progress lines, the
// J-Link script checks before anything starts, and the tools' versions.

#include "DownloadTestSupport.h"

#include <DFUFlashCommand.h>
#include <FlashUtils.h>
#include <JLinkFlashCommand.h>
#include <ShellProcess.h>

#include <QProcess>
#include <ToolProcess.h>

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// Every command in this file is built from this data: the description, the tool name as the
// registry knows it and the tool's arguments. The remaining values are fixed here, so the tests
// vary only in those three.
ShellFlashCommand::ShellFlashCommandData* data(const QString& tool, const QStringList& args,
                                               const QString& description = QStringLiteral("Flash the board"))
{
    return new ShellFlashCommand::ShellFlashCommandData(
        new FlashCommand::FlashCommandData(description, QStringLiteral("true"), false, false), tool, args,
        10000, 1, QString(), true);
}

// The process's tool registry for the tools' version runs, restored afterwards.
class ProcessRegistry
{
public:
    // Points FlashUtils::m_pkManager, the process-wide registry that the static toolVersion()
    // calls look their tool up in, at this object's own registry, or at null when present is
    // false. The previous pointer is kept so the destructor can put it back for later tests.
    explicit ProcessRegistry(bool present)
        : m_old(FlashUtils::m_pkManager)
    {
        FlashUtils::m_pkManager = present ? &m_tools : nullptr;
    }
    ~ProcessRegistry() { FlashUtils::m_pkManager = m_old; }
    // Copying is deleted because a copy would restore the old pointer a second time, and its
    // m_tools would sit at another address than the one installed.
    ProcessRegistry(const ProcessRegistry&) = delete;
    ProcessRegistry& operator=(const ProcessRegistry&) = delete;

    ExternalToolManager& tools() { return m_tools; }

private:
    // Declared before m_old and constructed before the constructor body runs, so the address
    // installed in FlashUtils is already a live object.
    ExternalToolManager m_tools { vqtest::binDir() };
    ExternalToolManager* m_old;
};

} // namespace

// The ids go after the arguments as "-d vendor:product", in lowercase hex, each padded to four
// digits: 0x1 and 0xAB give "0001:00ab". If either id is 0, or there is no device, the list stays
// as it was. The call returns true in every case.
TEST(DfuJLinkCommandTest, DfuAddsTheDevicesIdsAfterTheArguments)
{
    struct IdCase
    {
        const char* name;
        FlashDevice2Ptr device;
        QStringList expected;
    };
    const QStringList args = { "-a", "0", "-D", "fw.bin" };
    const std::vector<IdCase> cases = {
        { "ids", usbIdDevice("D1", 0x8087, 0x0A99), args + QStringList { "-d", "8087:0a99" } },
        { "small ids padded", usbIdDevice("D1", 0x1, 0xAB), args + QStringList { "-d", "0001:00ab" } },
        { "vendor id 0", usbIdDevice("D1", 0, 0x0A99), args },
        { "product id 0", usbIdDevice("D1", 0x8087, 0), args },
        { "no device", FlashDevice2Ptr(), args },
    };
    // One command serves all the cases. Each case starts from a fresh copy of args, because
    // deviceSpecificParameters edits the list in place.
    const DFUFlashCommand command(data(QStringLiteral("dfuDownloader"), args));
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList list = args;
        EXPECT_TRUE(command.deviceSpecificParameters(c.device, list));
        EXPECT_EQ(list, c.expected);
    }
    EXPECT_EQ(command.getType(), FlashTypes::Dfu);
    EXPECT_EQ(command.getCaptureFlags(), 0);
    EXPECT_EQ(command.clone()->getType(), FlashTypes::Dfu);
}

// The details put "--verbose" before the arguments and name the tool as it is written. The logged
// command line leaves "--verbose" out, quotes the registry's path for the tool, and appends the
// device's ids.
TEST(DfuJLinkCommandTest, DfuDetailsShowVerboseButTheCommandLineDoesNot)
{
    const QSharedPointer<FlashConfiguration> config(
        new FlashConfiguration(Pos, FlashConfiguration::Disabled, QStringLiteral("c"), QStringLiteral("c"),
                               QString(), QString(), QString(), false, {}, {}));
    const DFUFlashCommand command(data(QStringLiteral("dfuDownloader"), { "-D", "fw.bin" }));
    EXPECT_EQ(command.getDetails(*config), QStringLiteral("dfuDownloader \"--verbose\" \"-D\" \"fw.bin\""));
    TestRun run(usbIdDevice("D1", 0x8087, 0x0A99));
    run.tools.setTool(QStringLiteral("dfuDownloader"), QStringLiteral("/opt/dfu-util"));
    EXPECT_EQ(command.getLogCommand(run.runner),
              QStringLiteral("\"/opt/dfu-util\" \"-D\" \"fw.bin\" \"-d\" \"8087:0a99\""));
}

// Each line goes through logParser alone. The case says what the run's log and the progress
// recorder must then hold.
TEST(DfuJLinkCommandTest, DfuProgressLines)
{
    struct LineCase
    {
        QString line;
        // -1: nothing logged.
        int level;
        QString logged;
        QString progress;
        QString info;
    };
    // A progress line logs the percentage, plus the size when a byte count is given. The size is
    // counted in units of 1024: 43008 bytes is 42.00 kB and 1048576 bytes is 1.00 MB. The progress
    // value is "percent/100", and the information is the description, a newline, then the logged
    // text.
    const std::vector<LineCase> cases = {
        { "\tDownload\t[=====                    ]  42%        43008 bytes", Logger::DEBUG,
          "Progress : 42% => 42.00 kB", "42/100", "Flash the board\nProgress : 42% => 42.00 kB" },
        { "Download\t[=========================] 100%      1048576 bytes", Logger::DEBUG,
          "Progress : 100% => 1.00 MB", "100/100", "Flash the board\nProgress : 100% => 1.00 MB" },
        { "Download\t[]   7%  bytes", Logger::DEBUG, "Progress : 7%", "7/100",
          "Flash the board\nProgress : 7%" },
        { "Download done.", -1, "", "", "" },
        { "dfu-util: Error during download (LIBUSB_ERROR_PIPE)", -1, "", "", "" },
        { "   ", -1, "", "", "" },
        { "dfu-util 0.11", Logger::DEBUG, "dfu-util 0.11", "", "" },
        // Not a progress line: logged as any tool text, its controls escaped.
        { "Download\t[==] 42% 10 bytes", Logger::DEBUG, "Download\\x09[==] 42% 10 bytes", "", "" },
    };
    TestRun run;
    ProgressRecorder progress(*run.runner);
    const DFUFlashCommand command(data(QStringLiteral("dfuDownloader"), {}));
    // The adaptor ties the command, its parser member and the runner together, so logParser can
    // reach this run's log and its progress.
    DFUFlashCommand::CallbackData adaptor(&command, &DFUFlashCommand::logParser, run.runner);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Both recorders are cleared for each case, so every expectation sees only the output of
        // that case's line.
        run.recorder.clear();
        progress.clear();
        command.logParser(c.line, adaptor);
        const std::vector<Line> lines = run.recorder.lines();
        if (c.level < 0) {
            EXPECT_TRUE(lines.empty()) << describe(lines);
        } else {
            ASSERT_EQ(lines.size(), 1u) << describe(lines);
            EXPECT_EQ(lines.front().level, c.level);
            EXPECT_EQ(lines.front().text, c.logged);
        }
        // An empty expected string means that no progress value or information may be emitted at
        // all.
        EXPECT_EQ(progress.values(), c.progress.isEmpty() ? QStringList() : QStringList { c.progress });
        EXPECT_EQ(progress.infos(), c.info.isEmpty() ? QStringList() : QStringList { c.info });
    }
    // Without a description the progression information starts with the
    // logged command line.
    const DFUFlashCommand undescribed(data(QStringLiteral("dfuDownloader"), { "-D", "f" }, QString()));
    DFUFlashCommand::CallbackData other(&undescribed, &DFUFlashCommand::logParser, run.runner);
    progress.clear();
    undescribed.logParser(QStringLiteral("Download\t[=]   1%  bytes"), other);
    EXPECT_EQ(progress.infos(),
              QStringList { QStringLiteral("\"dfuDownloader\" \"-D\" \"f\"\nProgress : 1%") });
}

// The fixture tool "exit-with" produces no version. toolVersion() then returns an empty string and
// writes exactly one trace line to the message log. The inner scope drops the message recorder
// before the installed tool is used.
TEST(DfuJLinkCommandTest, DfuVersion)
{
    ProcessRegistry registry(true);
    {
        registry.tools().setTool(QStringLiteral("dfuDownloader"), tool(QStringLiteral("exit-with")));
        MessageRecorder messages;
        EXPECT_EQ(DFUFlashCommand::toolVersion(), QString());
        int traces = 0;
        for (const Line& line : messages.lines()) {
            traces += (line.level == LOG_TRACE
                       && line.text.startsWith(QLatin1String("Cannot get DFU Downloader version\n")))
                ? 1
                : 0;
        }
        EXPECT_EQ(traces, 1) << describe(messages.lines());
    }
    const QString debian = QStringLiteral("/usr/bin/dfu-util");
    // The second half needs a real dfu-util at the given path. The test is skipped rather than
    // failed when it is not installed.
    if (!QFile::exists(debian)) {
        GTEST_SKIP() << "Debian's dfu-util is not installed";
    }
    registry.tools().setTool(QStringLiteral("dfuDownloader"), debian);
    EXPECT_EQ(DFUFlashCommand::toolVersion(), QStringLiteral("0.11"));
}

// "-SelectEmuBySN <serial>" is put before the arguments only for a device on a USB port that has a
// serial. A missing serial, a network port or no device makes the call return false. The list is
// compared only in the addressed case.
TEST(DfuJLinkCommandTest, JLinkSelectsTheProbeBySerialOnUsbOnly)
{
    struct ProbeCase
    {
        const char* name;
        FlashDevice2Ptr device;
        bool addressed;
    };
    const std::vector<ProbeCase> cases = {
        { "USB probe", device(QStringLiteral("000260112233"), Pos), true },
        { "no serial", device(QString(), Pos), false },
        { "network", device(QStringLiteral("000260112233"), Pos, networkPort()), false },
        { "no device", FlashDevice2Ptr(), false },
    };
    const JLinkFlashCommand command(data(QStringLiteral("jlinkDownloader"), { "-device", "X", "run.jlink" }));
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList list = { "-device", "X", "run.jlink" };
        EXPECT_EQ(command.deviceSpecificParameters(c.device, list), c.addressed);
        if (c.addressed) {
            EXPECT_EQ(list, (QStringList { "-SelectEmuBySN", "000260112233", "-device", "X", "run.jlink" }));
        }
    }
    EXPECT_EQ(command.getType(), FlashTypes::JLink);
    // Unlike the DFU command, whose capture flags are 0, J-Link asks for merged output.
    EXPECT_EQ(command.getCaptureFlags(), int(ShellProcess::CaptureStdMerged));
    EXPECT_EQ(command.clone()->getType(), FlashTypes::JLink);
}

// performCommand must return 1 with the message before the tool is started. The run's log staying
// empty shows this, because the "print-args" tool would have logged its lines if it had run.
TEST(DfuJLinkCommandTest, JLinkScriptMustBeAnExistingFile)
{
    QTemporaryDir dir;
    struct ScriptCase
    {
        const char* name;
        QStringList args;
    };
    const std::vector<ScriptCase> cases = {
        { "folder", { dir.path() } },
        { "missing file", { dir.filePath(QStringLiteral("missing.jlink")) } },
        // The serial is then the last argument.
        { "no arguments", {} },
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRun run(device(QStringLiteral("000260112233"), Pos));
        // A tool whose lines would reach the run's log if it were started.
        run.tools.setTool(QStringLiteral("jlinkDownloader"), tool(QStringLiteral("print-args")));
        const JLinkFlashCommand command(data(QStringLiteral("jlinkDownloader"), c.args));
        QString message;
        EXPECT_EQ(command.performCommand(run.runner, run.runner->getDevice(), 1, message), 1);
        EXPECT_EQ(message, QStringLiteral("The script parameter in JLink command is not a file"));
        EXPECT_TRUE(run.recorder.lines().empty()) << describe(run.recorder.lines());
    }
    // An empty list cannot reach the check through a run: the probe's
    // arguments always come first.
    TestRun run;
    const JLinkFlashCommand command(data(QStringLiteral("jlinkDownloader"), {}));
    ToolProcess process;
    ShellProcess shell(&process, run.runner, 0);
    QString message;
    EXPECT_FALSE(command.prepareShellProcess(run.runner, FlashDevice2Ptr(), &shell, {}, message));
    EXPECT_EQ(message, QStringLiteral("No script file in JLink command"));
    EXPECT_EQ(shell.getLogClientData(), nullptr);
}

// Each line is trimmed and logged at debug level, and lines that are empty or whitespace only are
// dropped. Four lines in give exactly two log lines.
TEST(DfuJLinkCommandTest, JLinkLogsEveryLineThatIsNotBlank)
{
    TestRun run;
    const JLinkFlashCommand command(data(QStringLiteral("jlinkDownloader"), {}));
    JLinkFlashCommand::CallbackData adaptor(&command, &JLinkFlashCommand::logParser, run.runner);
    for (const char* line : { "  J-Link>loadfile fw.hex  ", "", " \t ", "Script processing completed." }) {
        command.logParser(QString::fromLatin1(line), adaptor);
    }
    EXPECT_EQ(run.recorder.texts(Logger::DEBUG),
              (std::vector<QString> { "J-Link>loadfile fw.hex", "Script processing completed." }));
    EXPECT_EQ(run.recorder.lines().size(), 2u);
}

// The three outcomes are told apart by null versus empty: no registry gives null, a tool that
// cannot be found gives null, and a tool that ran but printed no banner gives an empty, non-null
// string.
TEST(DfuJLinkCommandTest, JLinkVersion)
{
    {
        ProcessRegistry none(false);
        EXPECT_TRUE(JLinkFlashCommand::toolVersion().isNull());
    }
    ProcessRegistry registry(true);
    // Not found: nothing ran, the run's output is null.
    registry.tools().setTool(QStringLiteral("jlinkDownloader"), QStringLiteral("no-such-jlink-commander"));
    EXPECT_TRUE(JLinkFlashCommand::toolVersion().isNull());
    // Ran without a banner.
    registry.tools().setTool(QStringLiteral("jlinkDownloader"), tool(QStringLiteral("exit-with")));
    EXPECT_EQ(JLinkFlashCommand::toolVersion(), QString(QLatin1String("")));
    EXPECT_FALSE(JLinkFlashCommand::toolVersion().isNull());
}
