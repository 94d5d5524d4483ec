// The fastboot and adb commands: their types, their success tests, the
// device and fixed options they put in front of the arguments, and devices
// they cannot address.

#include "CommandsTestSupport.h"

#include <AdbFlashCommand.h>
#include <FMConst.h>
#include <FastbootFlashCommand.h>
#include <ShellProcess.h>

#include <QProcess>
#include <ToolProcess.h>

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// Tests the fastboot and adb command classes directly, without a simulated device. data builds
// command data with the tool name "x", the given arguments, a 10000 timeout and a retry count.
// FastbootSettings sets the two FMConst fastboot globals for one scope and restores them. runToEnd
// leaves a finished ToolProcess with a chosen exit code; it is wrapped in a ShellProcess whose
// captured buffer the test fills itself before calling isSuccess. Most tests are tables of cases,
// each labelled with SCOPED_TRACE.
ShellFlashCommand::ShellFlashCommandData* data(const QStringList& args, unsigned long long retry = 1)
{
    return new ShellFlashCommand::ShellFlashCommandData(
        new FlashCommand::FlashCommandData(QStringLiteral("d"), QStringLiteral("true"), false, false),
        QStringLiteral("x"), args, 10000, retry, QString(), true);
}

// Restores the fastboot settings a test changes.
class FastbootSettings
{
public:
    // The current globals are saved before being replaced; one instance per loop pass gives each
    // case its own settings and restores them at the end of the pass.
    FastbootSettings(bool vendorId, bool sparsing)
        : m_vendorId(FMConst::FORCE_FASTBOOT_VENDOR_ID)
        , m_sparsing(FMConst::FORCE_FASTBOOT_SPARSING)
    {
        FMConst::FORCE_FASTBOOT_VENDOR_ID = vendorId;
        FMConst::FORCE_FASTBOOT_SPARSING = sparsing;
    }
    ~FastbootSettings()
    {
        FMConst::FORCE_FASTBOOT_VENDOR_ID = m_vendorId;
        FMConst::FORCE_FASTBOOT_SPARSING = m_sparsing;
    }

private:
    bool m_vendorId;
    bool m_sparsing;
};

// A program that has ended with the exit code.
void runToEnd(ToolProcess& process, int code)
{
    // A failing ASSERT here only returns from this helper; the calling test goes on.
    process.start(tool(QStringLiteral("exit-with")), { QString::number(code) });
    ASSERT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
}

} // namespace

TEST(ToolCommandsTest, FastbootTypeFollowsTheConfiguredArguments)
{
    struct TypeCase
    {
        QStringList args;
        FlashTypes::CommandType type;
    };
    // Radio or modem names in the arguments give Modem, an unexpanded "${radio}" and empty
    // arguments stay Fastboot.
    const std::vector<TypeCase> cases = {
        { { "flash", "RADIO", "radio.img" }, FlashTypes::Modem },
        { { "boot", "flash" }, FlashTypes::Fastboot },
        { { "flash", "x", "fw_MODEM_NVM.bin" }, FlashTypes::Modem },
        { { "oem", "LOADFW_MODEM.SH" }, FlashTypes::Modem },
        { { "flash", "${radio}" }, FlashTypes::Fastboot },
        { {}, FlashTypes::Fastboot },
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(FastbootFlashCommand(data(c.args)).getType(), c.type);
    }
    // adb reports Adb even with radio-like arguments.
    EXPECT_EQ(AdbFlashCommand(data({ "flash", "radio" })).getType(), FlashTypes::Adb);
}

TEST(ToolCommandsTest, FastbootSuccessNeedsOkayExceptForThreeWords)
{
    struct SuccessCase
    {
        int code;
        QByteArray error;
        QStringList args;
        bool success;
    };
    // With exit 0, flash needs OKAY on stderr; exit 1 fails even with OKAY; getvar, reboot and
    // devices pass without it, also after leading options such as -s X, but reboot-bootloader does
    // not.
    const std::vector<SuccessCase> cases = {
        { 0, "Sending 'boot'\nOKAY [0.1s]\n", { "flash", "boot", "b.img" }, true },
        { 0, "", { "flash", "boot", "b.img" }, false },
        { 1, "OKAY", { "flash", "boot", "b.img" }, false },
        { 0, "whatever", { "-s", "X", "getvar", "product" }, true },
        { 0, "", { "reboot" }, true },
        { 0, "", { "devices" }, true },
        { 0, "", { "reboot-bootloader" }, false },
        { 1, "", { "getvar", "all" }, false },
    };
    TestRun run;
    for (const SuccessCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The command's own arguments stay empty; the ones under test go to isSuccess instead.
        FastbootFlashCommand command(data({}));
        ToolProcess process;
        runToEnd(process, c.code);
        ShellProcess shell(&process, run.runner, command.getCaptureFlags());
        ASSERT_NE(shell.getStdError(), nullptr);
        // Text is appended to the captured stderr buffer before isSuccess reads it.
        shell.getStdError()->append(c.error);
        EXPECT_EQ(command.isSuccess(&shell, QStringLiteral("fastboot"), c.args), c.success);
    }
}

TEST(ToolCommandsTest, AdbSuccessFailsOnErrorWords)
{
    struct SuccessCase
    {
        int code;
        QByteArray output;
        QStringList args;
        bool success;
    };
    // A nonzero exit or error words fail. "terrors" shows the match is not limited to whole words.
    // "rm failed ... No such file" passes only when rm and its path are separate arguments. The
    // 10-byte array holds a NUL byte, and the error after it is not seen.
    const std::vector<SuccessCase> cases = {
        { 0, "", { "shell", "ls" }, true },
        { 1, "", { "shell", "ls" }, false },
        { 0, "Success\n", { "install", "a.apk" }, true },
        { 0, "Error: something\n", { "shell", "ls" }, false },
        { 0, "rm failed for /x, No such file or directory\n", { "shell", "rm", "/x" }, true },
        { 0, "rm failed for /x, No such file or directory\n", { "shell", "rm /x" }, false },
        { 0, "rm: /x: Permission denied, failed\n", { "shell", "rm", "/x" }, false },
        { 0, "no terrors here\n", { "shell", "ls" }, false },
        { 0, "3 errors\n", { "shell", "ls" }, false },
        { 0, QByteArray("fine\0error", 10), { "shell", "ls" }, true },
    };
    TestRun run;
    for (const SuccessCase& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        AdbFlashCommand command(data({}));
        ToolProcess process;
        runToEnd(process, c.code);
        ShellProcess shell(&process, run.runner, command.getCaptureFlags());
        ASSERT_NE(shell.getStdMerged(), nullptr);
        shell.getStdMerged()->append(c.output);
        EXPECT_EQ(command.isSuccess(&shell, QStringLiteral("adb"), c.args), c.success);
    }
}

TEST(ToolCommandsTest, DeviceAndFixedOptionsComeFirst)
{
    struct OptionsCase
    {
        const char* name;
        bool fastboot;
        bool vendorId;
        bool sparsing;
        FlashDevice2Ptr device;
        bool addressed;
        QStringList args;
    };
    const QStringList image { "flash", "boot", "/img/boot.img" };
    // Fastboot network serials gain a tcp: prefix, unless they already have it; adb network
    // serials gain :5555, unless they already have a port. A virtual port, an empty serial or a
    // missing device cannot be addressed. The adb USB case ignores both settings.
    const std::vector<OptionsCase> cases = {
        { "fastboot, both settings, USB", true, true, true, device("ABC", Pos), true,
          QStringList { "-i", "0x8087", "-S", "100M", "-s", "ABC" } + image },
        { "fastboot, no setting, USB", true, false, false, device("ABC", Pos), true,
          QStringList { "-s", "ABC" } + image },
        { "fastboot, network", true, false, true, device("10.0.0.7", Pos, networkPort()), true,
          QStringList { "-S", "100M", "-s", "tcp:10.0.0.7" } + image },
        { "fastboot, network serial with its prefix", true, false, false,
          device("tcp:10.0.0.7", Pos, networkPort()), true, QStringList { "-s", "tcp:10.0.0.7" } + image },
        { "fastboot, virtual port", true, false, false, device("ABC", Pos, PortNumber()), false, image },
        { "fastboot, empty serial", true, false, false, device("", Pos), false, image },
        { "fastboot, no device", true, false, false, FlashDevice2Ptr(), false, image },
        { "adb, USB", false, true, true, device("OSSER", Mos), true, QStringList { "-s", "OSSER" } + image },
        { "adb, network", false, false, false, device("10.0.0.7", Mos, networkPort()), true,
          QStringList { "-s", "10.0.0.7:5555" } + image },
        { "adb, network with port", false, false, false, device("10.0.0.7:5555", Mos, networkPort()), true,
          QStringList { "-s", "10.0.0.7:5555" } + image },
        // Never seen in an operating system: no platform serial.
        { "adb, no platform serial", false, false, false, device("SOCSER", DnxFw), false, image },
        { "adb, no device", false, false, false, FlashDevice2Ptr(), false, image },
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        FastbootSettings settings(c.vendorId, c.sparsing);
        QSharedPointer<ShellFlashCommand> command(
            c.fastboot ? static_cast<ShellFlashCommand*>(new FastbootFlashCommand(data({})))
                       : static_cast<ShellFlashCommand*>(new AdbFlashCommand(data({}))));
        // A fresh copy per case, since deviceSpecificParameters edits the list in place; its
        // contents are checked only when the device was addressed.
        QStringList args = image;
        EXPECT_EQ(command->deviceSpecificParameters(c.device, args), c.addressed);
        if (c.addressed) {
            EXPECT_EQ(args, c.args);
        }
    }
}

TEST(ToolCommandsTest, DetailsShowTheFixedOptionsButNoSerial)
{
    FastbootSettings settings(true, true);
    const QSharedPointer<FlashConfiguration> config(
        new FlashConfiguration(Pos, FlashConfiguration::Disabled, QStringLiteral("c"), QStringLiteral("c"),
                               QString(), QString(), QString(), false, {}, {}));
    FastbootFlashCommand command(data({ "flash", "boot", "b.img" }));
    // Details quote the fixed options but have no -s or serial. The log command leaves out the
    // fixed options too.
    EXPECT_EQ(command.getDetails(*config),
              QStringLiteral("x \"-i\" \"0x8087\" \"-S\" \"100M\" \"flash\" \"boot\" \"b.img\""));
    EXPECT_EQ(command.getLogCommand(*config), QStringLiteral("\"x\" \"flash\" \"boot\" \"b.img\""));
}

TEST(ToolCommandsTest, DeviceThatCannotBeAddressedFailsWithoutRetry)
{
    for (bool fastboot : { true, false }) {
        SCOPED_TRACE(fastboot);
        // An adb device never seen in its system, a fastboot device without serial.
        TestRun run(fastboot ? device("", Pos) : device("SOCSER", DnxFw));
        run.tools.setTool(QStringLiteral("x"), tool(QStringLiteral("exit-with")));
        QSharedPointer<ShellFlashCommand> command(
            fastboot ? static_cast<ShellFlashCommand*>(new FastbootFlashCommand(data({}, 3)))
                     : static_cast<ShellFlashCommand*>(new AdbFlashCommand(data({}, 3))));
        QString message;
        // The attempt fails with 1 and a message saying why.
        EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), 1);
        EXPECT_EQ(
            message,
            QStringLiteral("Cannot compute device specific parameters, please check device connection"));
        // Even with retry 3, execute returns 2 and logs no "Retrying " line, so the failure ends
        // at the first attempt.
        EXPECT_EQ(command->execute(run.runner, run.runner->getDevice()), 2);
        EXPECT_EQ(run.recorder.countStartingWith(Logger::INFO, QStringLiteral("Retrying ")), 0);
    }
}
