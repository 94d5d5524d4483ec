// The simulated devices: the stand-in tools print what adb and fastboot print
// and exit as they do, reboots change a device's mode and its sysfs node after
// the delay, plugging and unplugging add and remove the node, and every
// command is logged.

#include "SimDevices.h"
#include "UsbScan.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegExp>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/file.h>

using vqtest::SimDevices;
using vqtest::waitUntil;

namespace {

// These serials name the devices SetUp adds for SimToolsTest. Other tests reuse them in
// simulations of their own, sometimes in another mode: the property test adds kLocked in device
// mode, and the companion test adds kBootloader in device mode.
const QString kPhone = QStringLiteral("0123ABCD");
const QString kBootloader = QStringLiteral("FB0042");
const QString kLocked = QStringLiteral("LOCKED01");
const QString kOffline = QStringLiteral("OFFLINE1");
const QString kUnplugged = QStringLiteral("UNPLUG01");

// The ids the simulation gives its phone in each mode by default.
const QString kAdbProduct = QStringLiteral("0a5f");
const QString kFastbootProduct = QStringLiteral("0a5e");
const QString kDnxProduct = QStringLiteral("0a65");

// Whether a process runs; a zombie that nobody reaped yet counts as ended.
bool processAlive(qint64 pid)
{
    // Pid 0 is what pendingRebootJob gives when no job was recorded. A test that never started a
    // job therefore sees it as already ended, without reading /proc at all.
    if (pid <= 0) {
        return false;
    }
    // Reads the process's Linux stat file. A file that cannot be opened counts as a process that
    // no longer runs.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    // The state letter follows the command name, which sits in parentheses and may itself hold ')'
    // or blanks, so the last ')' is searched. The letter sits two characters on, after one blank.
    // For "42 (sh) Z 1" the last ')' is at 6 and the letter at 8 is 'Z', so the process counts as
    // ended.
    const int end = text.lastIndexOf(')');
    // A text too short to hold the state letter also counts as ended.
    return end >= 0 && end + 2 < text.size() && text.at(end + 2) != 'Z';
}

// The id of the background job of a pending reboot, 0 when none is pending.
qint64 pendingRebootJob(const SimDevices& sim, const QString& serial)
{
    // A missing or unreadable file gives 0, which processAlive treats as no process.
    QFile file(sim.dir() + QStringLiteral("/devices/") + serial + QStringLiteral("/pending_reboot"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // Only the third blank-separated field is used, with its line break trimmed. A file with fewer
    // fields gives 0, and so does a field that is no number, since toLongLong returns 0 then.
    const QStringList fields = QString::fromUtf8(file.readAll()).split(QLatin1Char(' '));
    return fields.size() >= 3 ? fields.at(2).trimmed().toLongLong() : 0;
}

class SimToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every case below needs the state folder and vqsim's init to have worked, so the test
        // stops at once otherwise.
        ASSERT_TRUE(sim.isValid());
        ASSERT_TRUE(sim.add(kPhone, QStringLiteral("device")));
        ASSERT_TRUE(sim.add(kBootloader, QStringLiteral("fastboot")));
        ASSERT_TRUE(sim.add(kLocked, QStringLiteral("unauthorized")));
        ASSERT_TRUE(sim.add(kOffline, QStringLiteral("offline")));
        // kUnplugged is added and then unplugged, so the simulation knows the serial but the
        // device is off the bus. adb answers it with the same "not found" text as an unknown
        // serial, and the listings leave it out.
        ASSERT_TRUE(sim.add(kUnplugged, QStringLiteral("device")));
        ASSERT_TRUE(sim.unplug(kUnplugged));
        // The battery level 87 and the vendor_id file are what the "battery" and "device file"
        // cases read back.
        ASSERT_TRUE(sim.setBattery(kPhone, 87));
        ASSERT_TRUE(sim.setFile(kPhone, QStringLiteral("/sys/spid/vendor_id"), QStringLiteral("1A2B\n")));
        // Starting the server here keeps out of every expected output below the "daemon not
        // running" lines that adb prints on its first command.
        // StartsTheServerOnTheFirstCommandAsAdbDoes kills the server again so that it can see
        // them.
        ASSERT_EQ(sim.tool(QStringLiteral("adb"), { QStringLiteral("start-server") }), 0);
    }

    // gtest builds a fresh fixture for each test, so state changed by one test (reboots, adbd as
    // root, logs) never reaches another.
    SimDevices sim;
};

// One call of a simulated tool with the exit code and output it must give. Each test's loop checks
// a partial output in its own way: contains in some tests, startsWith in others.
struct ToolCase
{
    const char* name;
    QString tool;
    QStringList args;
    int exitCode;
    QString output;
    bool exact; // the whole output, or a part of it
};

TEST_F(SimToolsTest, AnswersWithTheFormatsAndExitCodesOfTheRealTools)
{
    // The 3000-byte image is what the "flash" case sends, shown by fastboot as "3 KB". The same
    // bytes are hashed at the end to check the partition's digest.
    QTemporaryFile image;
    ASSERT_TRUE(image.open());
    image.write(QByteArray(3000, 'x'));
    // flush makes the bytes reach the file before the simulated fastboot, another process, reads
    // it. The file stays open until the test ends.
    image.flush();
    const QString adb = QStringLiteral("adb");
    const QString fastboot = QStringLiteral("fastboot");
    // Filled in with a serial, this is adb's answer for a device that adb cannot reach. A device
    // in fastboot, an unplugged one and an unknown one all give this same text.
    const QString notFound = QStringLiteral("error: device '%1' not found\n");

    // The cases run in this order against one simulation. The refused reboot must leave the phone
    // in device mode, as the end of the test checks. The long listing expects usb nodes 1-1, 1-3
    // and 1-4 and transport ids 1 to 3 for the devices SetUp adds, so adding or reordering devices
    // there changes that text.
    const std::vector<ToolCase> cases = {
        { "adb listing",
          adb,
          { "devices" },
          0,
          "List of devices attached\n0123ABCD\tdevice\nLOCKED01\tunauthorized\nOFFLINE1\toffline\n\n",
          true },
        { "property", adb, { "-s", kPhone, "shell", "getprop", "ro.bootmode" }, 0, "normal\n", true },
        { "property as one argument",
          adb,
          { "-s", kPhone, "shell", "getprop ro.bootmode" },
          0,
          "normal\n",
          true },
        { "missing property", adb, { "-s", kPhone, "shell", "getprop", "no.such.name" }, 0, "\n", true },
        { "battery", adb, { "-s", kPhone, "shell", "dumpsys", "battery" }, 0, "\n  level: 87\n", false },
        { "device file", adb, { "-s", kPhone, "shell", "cat", "/sys/spid/vendor_id" }, 0, "1A2B\n", true },
        { "missing device file",
          adb,
          { "-s", kPhone, "shell", "cat", "/sys/spid/hardware_id" },
          1,
          "cat: /sys/spid/hardware_id: No such file or directory\n",
          true },
        { "file outside the device",
          adb,
          { "-s", kPhone, "shell", "cat", "/../props" },
          1,
          "cat: /../props: No such file or directory\n",
          true },
        { "unknown shell command",
          adb,
          { "-s", kPhone, "shell", "ls" },
          127,
          "/system/bin/sh: ls: inaccessible or not found\n",
          true },
        { "state", adb, { "-s", kPhone, "get-state" }, 0, "device\n", true },
        { "device in fastboot",
          adb,
          { "-s", kBootloader, "shell", "getprop", "x" },
          1,
          notFound.arg(kBootloader),
          true },
        { "unplugged device", adb, { "-s", kUnplugged, "get-state" }, 1, notFound.arg(kUnplugged), true },
        { "unknown device", adb, { "-s", "NOSUCH", "reboot" }, 1, notFound.arg("NOSUCH"), true },
        { "unauthorized device",
          adb,
          { "-s", kLocked, "shell", "getprop", "x" },
          1,
          "error: device unauthorized.\n",
          false },
        { "offline device",
          adb,
          { "-s", kOffline, "shell", "getprop", "x" },
          1,
          "error: device offline\n",
          true },
        { "no serial, several devices",
          adb,
          { "shell", "getprop", "x" },
          1,
          "error: more than one device/emulator\n",
          true },
        { "unknown adb command", adb, { "frobnicate" }, 1, "adb: unknown command frobnicate\n", true },
        { "unknown reboot target", adb, { "-s", kPhone, "reboot", "nowhere" }, 1, "not simulated", false },
        { "network device",
          adb,
          { "connect", "10.0.0.5:5555" },
          0,
          "failed to connect to '10.0.0.5:5555': Connection refused\n",
          true },
        { "long listing",
          adb,
          { "devices", "-l" },
          0,
          "List of devices attached\n"
          "0123ABCD               device usb:1-1 product:simphone model:Simulated_phone device:simphone "
          "transport_id:1\n"
          "LOCKED01               unauthorized usb:1-3 transport_id:2\n"
          "OFFLINE1               offline usb:1-4 transport_id:3\n\n",
          true },
        { "fastboot listing", fastboot, { "devices" }, 0, "FB0042\tfastboot\n", true },
        { "variable",
          fastboot,
          { "-s", kBootloader, "getvar", "product" },
          0,
          "product: simphone\nFinished. Total time: 0.001s\n",
          true },
        { "unknown variable",
          fastboot,
          { "-s", kBootloader, "getvar", "nope" },
          1,
          "getvar:nope FAILED (remote: 'GetVar Variable Not found')\n",
          false },
        { "unknown oem command",
          fastboot,
          { "-s", kBootloader, "oem", "get_batt_info" },
          1,
          "FAILED (remote: 'unknown command')\nfastboot: error: Command failed\n",
          false },
        { "flash",
          fastboot,
          { "-s", kBootloader, "flash", "boot", image.fileName() },
          0,
          "Sending 'boot' (3 KB)",
          false },
        { "flash of a missing file",
          fastboot,
          { "-s", kBootloader, "flash", "boot", "/no/such/file" },
          1,
          "fastboot: error: cannot load '/no/such/file': No such file or directory\n",
          true },
        { "unknown fastboot command",
          fastboot,
          { "-s", kBootloader, "frobnicate" },
          1,
          "fastboot: usage: unknown command frobnicate\n",
          true },
        { "adb help", adb, { "help" }, 0, "Android Debug Bridge version 1.0.41\n", false },
        { "fastboot help", fastboot, { "help" }, 0, "usage: fastboot [OPTION...] COMMAND...\n", false },
        { "vendor id and sparse size accepted",
          fastboot,
          { "-i", "0x8087", "-S", "100M", "getvar", "product" },
          0,
          "product: simphone\n",
          false },
    };
    // SCOPED_TRACE puts the case's name into every failure message of this iteration, since all
    // cases share these few EXPECT lines.
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        EXPECT_EQ(sim.tool(c.tool, c.args, &output), c.exitCode);
        if (c.exact) {
            EXPECT_EQ(output, c.output);
        } else {
            // The output is streamed so that a failing partial match shows what the tool really
            // printed.
            EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
        }
    }
    // The record is partition, file and size in bytes, separated by tabs. QTemporaryFile may name
    // the file through a link in the temporary folder, so the expected path is made canonical to
    // match the recorded one.
    EXPECT_EQ(sim.flashed(kBootloader),
              QStringList { QStringLiteral("boot\t") + QFileInfo(image.fileName()).canonicalFilePath()
                            + QStringLiteral("\t3000") });
    // The expected value is the SHA-256 of the same 3000 'x' bytes written to the image, in the
    // lower-case hex that toHex gives.
    EXPECT_EQ(sim.partitionDigest(kBootloader, QStringLiteral("boot")),
              QString::fromLatin1(
                  QCryptographicHash::hash(QByteArray(3000, 'x'), QCryptographicHash::Sha256).toHex()));
    // "system" was never flashed, so it has no digest and partitionDigest gives an empty string.
    EXPECT_TRUE(sim.partitionDigest(kBootloader, QStringLiteral("system")).isEmpty());
    EXPECT_EQ(sim.state(kPhone), QStringLiteral("device")) << "a refused reboot changes nothing";
}

TEST_F(SimToolsTest, StartsTheServerOnTheFirstCommandAsAdbDoes)
{
    const QString header = QStringLiteral("List of devices attached\n");
    QString output;
    // SetUp started the server, so it is killed first. This gives back the state of a machine
    // where adb has not run yet.
    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") }), 0);
    EXPECT_FALSE(sim.adbServerRunning());

    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { QStringLiteral("devices") }, &output), 0);
    // Only the first command after the kill carries the two daemon lines, and they come ahead of
    // the listing header.
    EXPECT_TRUE(output.startsWith(QStringLiteral("* daemon not running; starting now at tcp:5037\n"
                                                 "* daemon started successfully\n")
                                  + header))
        << output.toStdString();
    EXPECT_TRUE(sim.adbServerRunning());

    // The second listing starts with the header at once, as the server now runs.
    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { QStringLiteral("devices") }, &output), 0);
    EXPECT_TRUE(output.startsWith(header)) << output.toStdString();
}

TEST_F(SimToolsTest, FastbootWaitsForAMissingDeviceWithinItsLimit)
{
    // The wait limit, in milliseconds, bounds how long the tools wait for a device, and 200 keeps
    // this test short. kPhone is in device mode, so fastboot never sees it, prints its waiting
    // line and fails once the limit runs out.
    ASSERT_TRUE(sim.setWaitLimit(200));
    QString output;
    EXPECT_EQ(sim.tool(QStringLiteral("fastboot"), { "-s", kPhone, "getvar", "product" }, &output), 1);
    EXPECT_TRUE(output.startsWith(QStringLiteral("< waiting for 0123ABCD >\n"))) << output.toStdString();
    EXPECT_TRUE(sim.commandLog(kPhone).isEmpty()) << "the command never reached the device";
}

TEST_F(SimToolsTest, LogsEveryCommandAndEachDeviceTheCommandsItReceived)
{
    // The exit codes are not checked here. Failing calls, such as the unknown "ls" and adb's
    // get-state for a device in fastboot, matter here only for what gets logged.
    sim.tool(QStringLiteral("adb"), { "devices" });
    sim.tool(QStringLiteral("adb"), { "-s", kPhone, "shell", "getprop", "ro.bootmode" });
    sim.tool(QStringLiteral("adb"), { "-s", kPhone, "shell", "ls" });
    sim.tool(QStringLiteral("adb"), { "-s", kBootloader, "get-state" });
    sim.tool(QStringLiteral("fastboot"), { "-s", kBootloader, "getvar", "product" });
    sim.tool(QStringLiteral("adb"), { "-s", kPhone, "shell", "getprop", "name with blanks" });

    // The phone's log holds its commands in order, including the refused "ls", with blanks inside
    // an argument escaped by backslashes. adb's get-state for kBootloader is missing from the
    // bootloader's log because adb cannot reach a device in fastboot, yet the tool log below still
    // has it.
    EXPECT_EQ(sim.commandLog(kPhone),
              QStringList({ "adb -s 0123ABCD shell getprop ro.bootmode", "adb -s 0123ABCD shell ls",
                            "adb -s 0123ABCD shell getprop name\\ with\\ blanks" }));
    EXPECT_EQ(sim.commandLog(kBootloader), QStringList({ "fastboot -s FB0042 getvar product" }));
    // The tool log starts with SetUp's start-server and holds every call, whether or not it
    // reached a device.
    EXPECT_EQ(sim.toolLog(),
              QStringList({ "adb start-server", "adb devices", "adb -s 0123ABCD shell getprop ro.bootmode",
                            "adb -s 0123ABCD shell ls", "adb -s FB0042 get-state",
                            "fastboot -s FB0042 getvar product",
                            "adb -s 0123ABCD shell getprop name\\ with\\ blanks" }));
}

// adb root: adbd's answer, printed with exit code 0, or adb's failure to
// reach the device. Restarted as root, adbd stays root until a reboot.
TEST_F(SimToolsTest, RootAnswersAsAdbdDoes)
{
    // Four more devices, each set up for one of the root answers: recovery, a production build
    // through ro.debuggable=0, sideload, and a device with a set root reply.
    const QString recovery = QStringLiteral("RECOV001");
    const QString production = QStringLiteral("USER0001");
    const QString sideload = QStringLiteral("SIDELD01");
    const QString oddAdbd = QStringLiteral("ODDADBD1");
    ASSERT_TRUE(sim.add(recovery, QStringLiteral("recovery")));
    ASSERT_TRUE(sim.add(production, QStringLiteral("device"), { QStringLiteral("ro.debuggable=0") }));
    ASSERT_TRUE(sim.add(sideload, QStringLiteral("sideload")));
    ASSERT_TRUE(sim.add(oddAdbd, QStringLiteral("device")));
    ASSERT_TRUE(sim.setRootReply(oddAdbd, QStringLiteral("error: adbd refuses")));
    const QString unreachable = QStringLiteral("adb: unable to connect for root: ");
    struct RootCase
    {
        const char* name;
        QString serial;
        int exitCode;
        QString output;
        bool exact;
    };
    // The order matters. "first root" makes the phone's adbd root, so the next case on the same
    // phone gets the "already running" answer. The unauthorized case compares only the start, as
    // that answer goes on with more text.
    const std::vector<RootCase> cases = {
        { "first root", kPhone, 0, "restarting adbd as root\n", true },
        { "adbd already root", kPhone, 0, "adbd is already running as root\n", true },
        { "recovery runs as root", recovery, 0, "adbd is already running as root\n", true },
        { "production build", production, 0, "adbd cannot run as root in production builds\n", true },
        { "set reply", oddAdbd, 0, "error: adbd refuses\n", true },
        { "unauthorized", kLocked, 1, unreachable + "device unauthorized.\nThis adb server's", false },
        { "offline", kOffline, 1, unreachable + "device offline\n", true },
        { "sideload", sideload, 1, unreachable + "closed\n", true },
        { "unplugged", kUnplugged, 1, unreachable + "device 'UNPLUG01' not found\n", true },
        { "in fastboot", kBootloader, 1, unreachable + "device 'FB0042' not found\n", true },
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        EXPECT_EQ(sim.tool(QStringLiteral("adb"), { "-s", c.serial, "root" }, &output), c.exitCode);
        if (c.exact) {
            EXPECT_EQ(output, c.output);
        } else {
            EXPECT_TRUE(output.startsWith(c.output)) << output.toStdString();
        }
    }
    // Both root calls reached the phone and were logged, the second one even though adbd was
    // already root.
    EXPECT_EQ(sim.commandLog(kPhone), QStringList({ "adb -s 0123ABCD root", "adb -s 0123ABCD root" }));
    EXPECT_EQ(sim.state(kPhone), QStringLiteral("device")) << "the restart keeps the device listed";

    // A reboot starts adbd without root again.
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 50));
    // The short reboot delay keeps the wait below short. The phone leaves the bus as the reboot
    // starts, so waiting for isPlugged waits for its return.
    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kPhone, "reboot" }), 0);
    ASSERT_TRUE(waitUntil([&] { return sim.isPlugged(kPhone); }));
    QString output;
    EXPECT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kPhone, "root" }, &output), 0);
    EXPECT_EQ(output, QStringLiteral("restarting adbd as root\n"));
}

// A reply set for a shell command line: printed byte for byte with its exit
// code however adb's arguments divide the line, on that device only; every
// other command keeps its built-in answer.
TEST_F(SimToolsTest, ShellRepliesAnswerTheirCommandLine)
{
    // The reply holds \r\n and has no final line break, so the exact comparisons show that it is
    // printed byte for byte.
    const QString events = QStringLiteral("{\"uploaded\":0}\r\n\r\n{\"uploaded\":1}");
    ASSERT_TRUE(sim.add(QStringLiteral("OTHER001")));
    // Set with a double blank and a tab. The line is matched after splitting at white space, so
    // any division of the same words into adb arguments finds it.
    ASSERT_TRUE(sim.setShellReply(kPhone, QStringLiteral("crashinfo  getevent --full\t-j"), events));
    // Matching is on the whole line. This shorter line has its own reply and exit code 2, and a
    // line with one more word than a set line matches neither of them.
    ASSERT_TRUE(
        sim.setShellReply(kPhone, QStringLiteral("crashinfo getevent"), QStringLiteral("usage\n"), 2));
    ASSERT_TRUE(sim.setShellReply(kPhone, QStringLiteral("getprop ro.bootmode"), QStringLiteral("fota\n")));
    // The second setting for "id" replaces the first, so "id" prints nothing and exits with 1.
    ASSERT_TRUE(sim.setShellReply(kPhone, QStringLiteral("id"), QStringLiteral("uid=0(root)\n")));
    ASSERT_TRUE(sim.setShellReply(kPhone, QStringLiteral("id"), QString(), 1));

    const std::vector<ToolCase> cases = {
        { "words as arguments",
          "adb",
          { "-s", kPhone, "shell", "crashinfo", "getevent", "--full", "-j" },
          0,
          events,
          true },
        { "line as one argument",
          "adb",
          { "-s", kPhone, "shell", "crashinfo getevent --full -j" },
          0,
          events,
          true },
        { "line divided otherwise",
          "adb",
          { "-s", kPhone, "shell", "crashinfo getevent", "--full  -j" },
          0,
          events,
          true },
        { "shorter line, its own exit code",
          "adb",
          { "-s", kPhone, "shell", "crashinfo", "getevent" },
          2,
          "usage\n",
          true },
        { "longer line not set",
          "adb",
          { "-s", kPhone, "shell", "crashinfo", "getevent", "--full", "-j", "-v" },
          127,
          "/system/bin/sh: crashinfo: inaccessible or not found\n",
          true },
        { "reply replaced", "adb", { "-s", kPhone, "shell", "id" }, 1, "", true },
        { "built-in command answered by the reply",
          "adb",
          { "-s", kPhone, "shell", "getprop", "ro.bootmode" },
          0,
          "fota\n",
          true },
        { "other built-in commands",
          "adb",
          { "-s", kPhone, "shell", "cat", "/sys/spid/vendor_id" },
          0,
          "1A2B\n",
          true },
        { "other device",
          "adb",
          { "-s", "OTHER001", "shell", "crashinfo getevent --full -j" },
          127,
          "/system/bin/sh: crashinfo: inaccessible or not found\n",
          true },
        { "device refusing commands",
          "adb",
          { "-s", kLocked, "shell", "crashinfo getevent --full -j" },
          1,
          "error: device unauthorized.\n",
          false },
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        EXPECT_EQ(sim.tool(c.tool, c.args, &output), c.exitCode);
        if (c.exact) {
            EXPECT_EQ(output, c.output);
        } else {
            EXPECT_TRUE(output.startsWith(c.output)) << output.toStdString();
        }
    }
    // The first case's call is the first entry of the phone's log, as adb's arguments joined by
    // blanks. The replies set through vqsim added no entry before it.
    EXPECT_EQ(sim.commandLog(kPhone).first(),
              QStringLiteral("adb -s 0123ABCD shell crashinfo getevent --full -j"));
}

TEST(SimToolsEnvironment, ToolsRefuseToRunWithoutAStateFolder)
{
    // QProcess is used directly because sim.run and sim.tool always put VQ_SIM_DIR into the
    // environment. Here the variable is removed from the copy, even when this process has it set.
    for (const QString& tool : { QStringLiteral("adb"), QStringLiteral("fastboot") }) {
        SCOPED_TRACE(tool.toStdString());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VQ_SIM_DIR"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(SimDevices::binDir() + QLatin1Char('/') + tool, { QStringLiteral("devices") });
        // With no state folder named, the tool must end with exit code 1 and name the missing
        // variable.
        ASSERT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(
            QString::fromLocal8Bit(process.readAll()).contains(QStringLiteral("VQ_SIM_DIR is not set")));
    }
}

TEST(SimDevicesSetup, RefusesBadRequests)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kPhone));
    // Each request must fail and print a message that starts with "vqsim: ". The slash-in-serial
    // and file-path cases cover names that would reach outside their device's folder.
    const std::vector<std::pair<const char*, QStringList>> cases = {
        { "serial taken", { "add", kPhone, "device" } },
        { "unknown mode", { "add", "NEW1", "flying" } },
        { "serial with a slash", { "add", "../x", "device" } },
        { "node not on a root hub", { "add", "NEW2", "device", "--node", "1-2.3" } },
        { "unknown device", { "unplug", "NOSUCH" } },
        { "file path leaving the device", { "set-file", kPhone, "/../../escape", "x" } },
        { "unknown setting", { "set", kPhone, "colour", "3" } },
        { "unknown command", { "explode" } },
        { "bus number out of range", { "superspeed-hub", "300", "1" } },
        { "hub as its own companion", { "superspeed-hub", "1", "1" } },
        { "speed of an unknown mode", { "set-usb", kPhone, "speed@nowhere", "480" } },
        { "property of an unknown mode", { "set-prop", kPhone, "ro.x", "1", "nowhere" } },
        { "download failure without a code", { "set", kPhone, "dldr_fail", "broken" } },
        { "download failure code beyond 32 bits", { "set", kPhone, "dldr_fail", "0x123456789:x" } },
        { "transfer failure beyond 100 %", { "set", kPhone, "fail_percent", "101" } },
        { "download without its files", { "soc-download", kPhone, "downloadSolo", "a" } },
        { "empty root reply", { "set", kPhone, "root_reply", "" } },
        { "shell reply without a command", { "shell-reply", kPhone, " \t", "x" } },
        { "shell reply over two lines", { "shell-reply", kPhone, "id\nls", "x" } },
        { "shell reply exit code beyond 255", { "shell-reply", kPhone, "id", "x", "256" } },
        { "shell reply exit code not a number", { "shell-reply", kPhone, "id", "x", "-1" } },
        { "shell reply for an unknown device", { "shell-reply", "NOSUCH", "id", "x" } },
        { "delay of another tool", { "tool-delay", "dfu-util", "devices", "100" } },
        { "delay of no command", { "tool-delay", "adb", "", "100" } },
        { "delay that is no number", { "tool-delay", "adb", "devices", "soon" } },
        { "reboot delay that is no number", { "set", kPhone, "reboot_delay_ms", "soon" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        QString output;
        EXPECT_FALSE(sim.vqsim(c.second, &output));
        EXPECT_TRUE(output.startsWith(QStringLiteral("vqsim: "))) << output.toStdString();
    }
    // The escaping set-file must not have written a file named "escape" at the top of the state
    // folder.
    EXPECT_FALSE(QFileInfo::exists(sim.dir() + QStringLiteral("/escape")));
}

TEST(SimDevicesSysfs, TheNodeDescribesTheDeviceInItsMode)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kPhone));
    // kBootloader is placed on node 2-3 with its fastboot-mode ids given. Its bus number, devpath
    // and ids below therefore come from these options, not from the defaults the phone gets.
    ASSERT_TRUE(
        sim.add(kBootloader, QStringLiteral("fastboot"), { "--node", "2-3", "--usb", "fastboot=18d1:4ee0" }));

    struct Attribute
    {
        QString serial;
        const char* name;
        QString value;
    };
    // A name with a slash reaches into the node's interface folder "<node>:1.0". The protocol
    // value there differs between the adb device and the fastboot device.
    const std::vector<Attribute> attributes = {
        { kPhone, "idVendor", "8087" },
        { kPhone, "idProduct", kAdbProduct },
        { kPhone, "serial", kPhone },
        { kPhone, "manufacturer", "Simulated" },
        { kPhone, "product", "Simulated phone" },
        { kPhone, "speed", "480" },
        { kPhone, "bDeviceClass", "00" },
        { kPhone, "busnum", "1" },
        { kPhone, "devpath", "1" },
        { kPhone, "1-1:1.0/bInterfaceProtocol", "01" },
        { kBootloader, "idVendor", "18d1" },
        { kBootloader, "idProduct", "4ee0" },
        { kBootloader, "busnum", "2" },
        { kBootloader, "devpath", "3" },
        { kBootloader, "2-3:1.0/bInterfaceProtocol", "03" },
    };
    for (const Attribute& a : attributes) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(sim.nodeAttribute(a.serial, QString::fromLatin1(a.name)), a.value);
    }
    EXPECT_EQ(sim.node(kPhone), QStringLiteral("1-1"));
    // DEVNAME pads the device number to three digits: devnum "5" on bus 1 gives "bus/usb/001/005".
    // The bus part is written as the literal 001 because the phone is on bus 1.
    EXPECT_TRUE(sim.nodeAttribute(kPhone, QStringLiteral("uevent"))
                    .contains(QStringLiteral("DEVNAME=bus/usb/001/")
                              + sim.nodeAttribute(kPhone, "devnum").rightJustified(3, QLatin1Char('0'))));

    // Each node is a link from the bus folder to its place below its root hub.
    const QString devices = sim.dir() + QStringLiteral("/sys/bus/usb/devices/");
    // The bus folder holds a symbolic link for each node, which resolves to the node's real folder
    // below usb1. Both sides are made canonical, so links in the temporary folder's own path do
    // not matter.
    EXPECT_TRUE(QFileInfo(devices + "1-1").isSymLink());
    EXPECT_EQ(QFileInfo(devices + "1-1").canonicalFilePath(),
              QFileInfo(sim.dir() + "/sys/devices/sim/usb1/1-1").canonicalFilePath());
    // usb1 and usb2 are the root hubs of the two devices' nodes. Both report the hub class "09"
    // with its line break, as the file is read raw and not trimmed.
    for (const QString& hub : { QStringLiteral("usb1"), QStringLiteral("usb2") }) {
        SCOPED_TRACE(hub.toStdString());
        QFile hubClass(devices + hub + QStringLiteral("/bDeviceClass"));
        ASSERT_TRUE(hubClass.open(QIODevice::ReadOnly));
        EXPECT_EQ(hubClass.readAll(), QByteArray("09\n"));
    }
}

TEST(SimDevicesPlug, UnplugRemovesTheNodeAndPlugBringsItBack)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kPhone));
    // The device number before the unplug, kept for comparison with the number that the next plug
    // gives.
    const QString firstNumber = sim.nodeAttribute(kPhone, QStringLiteral("devnum"));
    const QString realNode = sim.dir() + QStringLiteral("/sys/devices/sim/usb1/1-1");
    QString output;

    ASSERT_TRUE(sim.unplug(kPhone));
    EXPECT_FALSE(sim.isPlugged(kPhone));
    EXPECT_FALSE(QFileInfo::exists(realNode));
    // isSymLink is checked separately because a dangling link would still exist as a link even
    // though exists() reports false for it.
    EXPECT_FALSE(QFileInfo(sim.nodePath(kPhone)).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(sim.nodePath(kPhone) + QStringLiteral(":1.0")));
    sim.tool(QStringLiteral("adb"), { QStringLiteral("devices") }, &output);
    EXPECT_FALSE(output.contains(kPhone));

    ASSERT_TRUE(sim.plug(kPhone));
    EXPECT_TRUE(sim.isPlugged(kPhone));
    EXPECT_NE(sim.nodeAttribute(kPhone, QStringLiteral("devnum")), firstNumber)
        << "a new plug is a new device number";
    sim.tool(QStringLiteral("adb"), { QStringLiteral("devices") }, &output);
    EXPECT_TRUE(output.contains(kPhone + QStringLiteral("\tdevice\n")));

    // remove, unlike unplug, forgets the device, so state() is then empty, just as for a serial
    // that was never added.
    ASSERT_TRUE(sim.remove(kPhone));
    EXPECT_FALSE(QFileInfo::exists(realNode));
    EXPECT_TRUE(sim.state(kPhone).isEmpty());
}

// One reboot scenario: the mode the phone starts in, the tool and arguments that reboot it, and
// the mode and idProduct expected once it is back. name becomes the suffix of the test's name.
struct RebootCase
{
    const char* name;
    QString startMode;
    QString tool;
    QStringList args;
    QString targetMode;
    QString product;
};

class SimRebootTest : public ::testing::TestWithParam<RebootCase>
{
};

TEST_P(SimRebootTest, ChangesTheModeAndTheNodeAfterTheDelay)
{
    const RebootCase& c = GetParam();
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kPhone, c.startMode));
    // The 300 ms delay leaves time to see the device off the bus and still in its old mode right
    // after the tool returns.
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 300));
    const QString firstNumber = sim.nodeAttribute(kPhone, QStringLiteral("devnum"));

    QStringList args { QStringLiteral("-s"), kPhone };
    EXPECT_EQ(sim.tool(c.tool, args + c.args), 0);
    // The device has left the bus and comes back in its new mode.
    EXPECT_FALSE(sim.isPlugged(kPhone));
    // The mode changes only when the device comes back, not when the reboot command returns.
    EXPECT_EQ(sim.state(kPhone), c.startMode);
    ASSERT_TRUE(waitUntil([&] { return sim.isPlugged(kPhone); }));
    EXPECT_EQ(sim.state(kPhone), c.targetMode);
    EXPECT_EQ(sim.nodeAttribute(kPhone, QStringLiteral("idProduct")), c.product);
    // Each return is a new plug, so the device number changes.
    EXPECT_NE(sim.nodeAttribute(kPhone, QStringLiteral("devnum")), firstNumber);

    QString adbListing;
    QString fastbootListing;
    sim.tool(QStringLiteral("adb"), { QStringLiteral("devices") }, &adbListing);
    sim.tool(QStringLiteral("fastboot"), { QStringLiteral("devices") }, &fastbootListing);
    // Devices in fastboot or dnx mode are listed by fastboot, with the word "fastboot" for both.
    // Every other target mode appears in adb's listing under its own name, e.g.
    // "0123ABCD\trecovery\n", and never in the other tool's listing.
    const bool inFastboot = c.targetMode == QLatin1String("fastboot") || c.targetMode == QLatin1String("dnx");
    EXPECT_EQ(fastbootListing.contains(kPhone + QStringLiteral("\tfastboot\n")), inFastboot);
    EXPECT_EQ(adbListing.contains(kPhone + QLatin1Char('\t') + c.targetMode + QLatin1Char('\n')),
              !inFastboot);
}

// Test names come from each case's name field. gtest accepts only letters, digits and underscores
// there, so the names are written with underscores.
INSTANTIATE_TEST_SUITE_P(
    Targets, SimRebootTest,
    ::testing::Values(
        RebootCase {
            "adb_to_bootloader", "device", "adb", { "reboot", "bootloader" }, "fastboot", kFastbootProduct },
        RebootCase { "adb_to_main_os", "device", "adb", { "reboot" }, "device", kAdbProduct },
        RebootCase { "adb_to_recovery", "device", "adb", { "reboot", "recovery" }, "recovery", kAdbProduct },
        RebootCase {
            "adb_to_downloader", "device", "adb", { "reboot", "downloader" }, "fastboot", kFastbootProduct },
        RebootCase { "adb_to_dnx", "device", "adb", { "reboot", "dnx" }, "dnx", kDnxProduct },
        RebootCase { "adb_from_recovery", "recovery", "adb", { "reboot" }, "device", kAdbProduct },
        RebootCase { "fastboot_to_main_os", "fastboot", "fastboot", { "reboot" }, "device", kAdbProduct },
        RebootCase { "fastboot_to_bootloader",
                     "fastboot",
                     "fastboot",
                     { "reboot-bootloader" },
                     "fastboot",
                     kFastbootProduct },
        RebootCase { "fastboot_to_recovery",
                     "fastboot",
                     "fastboot",
                     { "reboot", "recovery" },
                     "recovery",
                     kAdbProduct },
        RebootCase {
            "fastboot_oem_to_dnx", "fastboot", "fastboot", { "oem", "reboot", "dnx" }, "dnx", kDnxProduct },
        RebootCase { "fastboot_continue", "fastboot", "fastboot", { "continue" }, "device", kAdbProduct },
        RebootCase { "dnx_to_main_os", "dnx", "fastboot", { "reboot" }, "device", kAdbProduct }),
    [](const ::testing::TestParamInfo<RebootCase>& info) { return std::string(info.param.name); });

TEST(SimDevicesReboot, UnplugDuringARebootEndsItAndTheDeviceStaysAway)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kPhone));
    // The 5 s delay keeps the reboot job alive while the test unplugs the device.
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 5000));
    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kPhone, "reboot", "bootloader" }), 0);
    // The job's id must name a running process, or the later check that it ended would prove
    // nothing.
    const qint64 job = pendingRebootJob(sim, kPhone);
    ASSERT_TRUE(processAlive(job));

    // Unplugging a rebooting device ends its job. The device stays off the bus and keeps its old
    // mode, device, because the reboot never completed.
    ASSERT_TRUE(sim.unplug(kPhone));
    EXPECT_TRUE(waitUntil([&] { return !processAlive(job); }));
    EXPECT_FALSE(sim.isPlugged(kPhone));
    EXPECT_EQ(sim.state(kPhone), QStringLiteral("device"));
}

TEST(SimDevicesReboot, NoRebootJobOutlivesTheSimulation)
{
    // Kept outside the scope, so the job can be checked after the simulation's destructor has run
    // vqsim's stop command.
    qint64 job = 0;
    {
        SimDevices sim;
        ASSERT_TRUE(sim.isValid());
        ASSERT_TRUE(sim.add(kPhone, QStringLiteral("fastboot")));
        // 30 s is far longer than the test, so only the simulation's end can make the job go away
        // in time.
        ASSERT_TRUE(sim.setRebootDelay(kPhone, 30000));
        ASSERT_EQ(sim.tool(QStringLiteral("fastboot"), { "-s", kPhone, "reboot" }), 0);
        job = pendingRebootJob(sim, kPhone);
        ASSERT_TRUE(processAlive(job));
    }
    EXPECT_TRUE(waitUntil([&] { return !processAlive(job); }));
}

// A test's hold keeps a tool's answer, or a rebooting device's return, back
// for as long as the test needs it, and lets it go as soon as the test gives
// a delay again; a held reboot job ends with the simulation. A shell command
// held by its first word leaves the device's other shell commands answered.
TEST(SimDevicesHold, AHeldAnswerOrReturnComesOnceReleased)
{
    // One hold to set, release and check. held and arguments are empty for the reboot case, where
    // adb is not started and nothing reads them.
    struct Case
    {
        const char* name;
        bool reboot; // the device's return from a reboot, else adb's answer
        const char* held; // the command held: adb's first word, or shell-WORD
        QStringList arguments; // adb's
        const char* answer; // the start of what adb prints once released
    };
    const Case cases[] = {
        { "answer of a tool", false, "version", { "version" }, "Android Debug Bridge version" },
        { "return from a reboot", true, "", {}, "" },
        { "a shell command by its first word",
          false,
          "shell-dumpsys",
          { "-s", kPhone, "shell", "dumpsys battery" },
          "Current Battery Service state:" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // job stays 0 in the tool cases, and processAlive(0) is false, so the final wait is met at
        // once. Only the reboot case records a job that must end with the simulation.
        qint64 job = 0;
        {
            SimDevices sim;
            ASSERT_TRUE(sim.isValid());
            ASSERT_TRUE(sim.add(kPhone));
            // Declared after sim, so it is destroyed before sim. done captures both by reference
            // and is used only inside this scope.
            QProcess adb;
            adb.setProcessEnvironment(sim.environment());
            adb.setProcessChannelMode(QProcess::MergedChannels);
            std::function<bool()> done;
            if (c.reboot) {
                ASSERT_TRUE(sim.holdRebootReturn(kPhone));
                ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kPhone, "reboot", "bootloader" }), 0);
                job = pendingRebootJob(sim, kPhone);
                done = [&] { return sim.isPlugged(kPhone); };
            } else {
                // In the shell case only shell commands whose first word is dumpsys are held,
                // under the name "shell-dumpsys".
                ASSERT_TRUE(sim.holdToolAnswer(QStringLiteral("adb"), QLatin1String(c.held)));
                adb.start(SimDevices::adbPath(), c.arguments);
                ASSERT_TRUE(adb.waitForStarted());
                done = [&] { return adb.state() == QProcess::NotRunning; };
            }
            // Held far beyond what the reboot or the answer takes otherwise.
            EXPECT_FALSE(waitUntil(done, 1000));
            // During either hold the phone keeps its mode: a held reboot has not yet brought it
            // back in fastboot.
            EXPECT_EQ(sim.state(kPhone), QStringLiteral("device"));
            if (!c.reboot) {
                // Another shell command of the device is answered meanwhile.
                EXPECT_EQ(
                    sim.tool(QStringLiteral("adb"), { "-s", kPhone, "shell", "getprop", "ro.bootmode" }), 0);
            }

            // Giving a delay again ends the hold: 100 ms for the reboot's return, or 0 to drop the
            // tool delay entirely.
            ASSERT_TRUE(c.reboot ? sim.setRebootDelay(kPhone, 100)
                                 : sim.setToolDelay(QStringLiteral("adb"), QLatin1String(c.held), 0));
            ASSERT_TRUE(waitUntil(done));
            if (c.reboot) {
                // adb's "reboot bootloader" brought the phone back in fastboot, so the next reboot
                // goes through fastboot.
                EXPECT_EQ(sim.state(kPhone), QStringLiteral("fastboot"));
                // Held again for the next reboot, which the simulation's end cuts.
                ASSERT_TRUE(sim.holdRebootReturn(kPhone));
                ASSERT_EQ(sim.tool(QStringLiteral("fastboot"), { "-s", kPhone, "reboot" }), 0);
                job = pendingRebootJob(sim, kPhone);
                ASSERT_TRUE(processAlive(job));
            } else {
                EXPECT_EQ(adb.exitCode(), 0);
                const QByteArray output = adb.readAll();
                EXPECT_TRUE(output.startsWith(c.answer)) << output.toStdString();
            }
        }
        // Checked after the scope, once the simulation's destructor has ended the reboots still
        // pending.
        EXPECT_TRUE(waitUntil([&] { return !processAlive(job); }));
    }
}

// A hold nobody releases (the test that set it was killed) ends at its bound
// in time passed, also while every core is busy: counted in the short sleeps
// it is made of, a 3 s bound took 11 s and more on a busy machine, as each
// sleep takes far longer than asked there (with a busy loop per core alone,
// 7.3 s). The bound is made short for the test. The hold is timed from the
// tool's call in the simulation's log, written just before the hold begins:
// the tool's start, which took as long as 3.5 s on a loaded machine, is no
// part of it. The slack, as long again as the bound, covers the last short
// sleep of the hold and the tool's end.
TEST(SimDevicesHold, AHoldNobodyReleasesEndsAtItsBoundWhileEveryCoreIsBusy)
{
    // The bound reaches the tool through VQ_SIM_MAX_DELAY_MS below. With the slack equal to it, a
    // hold of 3000 to 5999 ms passes.
    constexpr int kBoundMs = 3000;
    constexpr int kSlackMs = kBoundMs;
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("version")));

    std::atomic<bool> busy { true };
    std::vector<std::thread> loops;
    // One spinning thread per core, and at least one, since hardware_concurrency may report 0. A
    // relaxed load is enough because the flag only tells the loops to stop.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        loops.emplace_back([&busy] {
            while (busy.load(std::memory_order_relaxed)) { }
        });
    }
    QProcessEnvironment env = sim.environment();
    // The environment is copied and extended here because sim.run always uses the simulation's
    // environment, which lacks this variable.
    env.insert(QStringLiteral("VQ_SIM_MAX_DELAY_MS"), QString::number(kBoundMs));
    QProcess adb;
    adb.setProcessEnvironment(env);
    adb.setProcessChannelMode(QProcess::MergedChannels);
    adb.start(SimDevices::adbPath(), { QStringLiteral("version") });
    // Nobody releases the hold, so only the bound ends it. The long tool time-out is just a guard
    // against a hang.
    const bool ended = adb.waitForStarted() && adb.waitForFinished(SimDevices::kToolTimeoutMs);
    // The end time is taken before the busy loops stop, so it marks when adb finished, not when
    // the threads were joined.
    const QDateTime end = QDateTime::currentDateTimeUtc();
    busy = false;
    for (std::thread& loop : loops) {
        loop.join();
    }

    ASSERT_TRUE(ended);
    EXPECT_EQ(adb.exitCode(), 0);
    // The call is the log's one line, its last change.
    ASSERT_EQ(sim.toolLog(), QStringList { QStringLiteral("adb version") });
    // The log's one line is the call, and the hold set through vqsim adds none, so the file's
    // modification time marks the hold's start. lastModified is local time and end is UTC, but
    // msecsTo compares them as points in time.
    const qint64 held = QFileInfo(sim.dir() + QStringLiteral("/log")).lastModified().msecsTo(end);
    EXPECT_GE(held, kBoundMs);
    EXPECT_LT(held, kBoundMs + kSlackMs);
}

// Each device's changes run under a lock of its own: while one device's lock
// is held (as a long change of that device holds it), another device reboots
// and comes back, and the first one's reboot waits for its lock.
TEST(SimDevicesLocks, ADeviceBeingChangedHoldsUpNoOtherDevice)
{
    const QString held = QStringLiteral("HELD0001");
    const QString free = QStringLiteral("FREE0001");
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(held));
    ASSERT_TRUE(sim.add(free));
    ASSERT_TRUE(sim.setRebootDelay(free, 100));
    // The path where the simulation keeps this device's lock. mkpath creates its folder in case
    // the simulation has not done so yet.
    const QString lockPath = sim.dir() + QStringLiteral("/locks/devices/") + held;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath).path()));
    QFile lock(lockPath);
    // Opened for append, because a plain WriteOnly open would truncate whatever the simulation
    // keeps in the file.
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Append));
    // An exclusive flock, as a long change of the device would hold. The adb started next for this
    // device then blocks on it.
    ASSERT_EQ(::flock(lock.handle(), LOCK_EX), 0);

    QProcess waiting;
    waiting.setProcessEnvironment(sim.environment());
    waiting.start(SimDevices::adbPath(), { "-s", held, "reboot", "bootloader" });
    // Only the start is awaited, because the process must stay running while the other device
    // reboots.
    ASSERT_TRUE(waiting.waitForStarted(vqtest::kHangGuardMs));

    EXPECT_EQ(sim.tool(QStringLiteral("adb"), { "-s", free, "reboot", "bootloader" }), 0);
    EXPECT_TRUE(
        waitUntil([&] { return sim.isPlugged(free) && sim.state(free) == QLatin1String("fastboot"); }));
    // The other device's whole reboot is through; this one's has not begun.
    EXPECT_EQ(waiting.state(), QProcess::Running);
    // Still plugged and in its old mode: its reboot has not begun while the lock is held.
    EXPECT_TRUE(sim.isPlugged(held));
    EXPECT_EQ(sim.state(held), QStringLiteral("device"));

    ::flock(lock.handle(), LOCK_UN);
    // Once released, the waiting adb goes on and exits with 0, and the device reaches fastboot
    // like the other one.
    ASSERT_TRUE(waiting.waitForFinished(vqtest::kHangGuardMs));
    EXPECT_EQ(waiting.exitCode(), 0);
    EXPECT_TRUE(
        waitUntil([&] { return sim.isPlugged(held) && sim.state(held) == QLatin1String("fastboot"); }));
}

// Devices that reboot at once share the root hubs: each comes back on its own
// node with a device number no other device on its bus has.
TEST(SimDevicesLocks, DevicesRebootingAtOnceEachGetANumberOfTheirOwn)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    QStringList serials;
    // 24 devices on two root hubs. i/12 picks bus 1 or 2 and i%12 the port, so i=0 is 1-1, i=11 is
    // 1-12, i=12 is 2-1 and i=23 is 2-12. The serials run from MANY0000 to MANY0023.
    for (int i = 0; i < 24; ++i) {
        const QString serial = QStringLiteral("MANY%1").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(sim.add(serial, QStringLiteral("device"),
                            { "--node", QStringLiteral("%1-%2").arg(1 + i / 12).arg(1 + i % 12) }));
        ASSERT_TRUE(sim.setRebootDelay(serial, 50));
        serials << serial;
    }
    // unique_ptr is used because a QProcess can be neither copied nor moved into the vector. All
    // reboots start before any is awaited, so they run at once.
    std::vector<std::unique_ptr<QProcess>> reboots;
    for (const QString& serial : serials) {
        reboots.emplace_back(new QProcess);
        reboots.back()->setProcessEnvironment(sim.environment());
        reboots.back()->start(SimDevices::adbPath(), { "-s", serial, "reboot", "bootloader" });
    }
    for (const auto& reboot : reboots) {
        ASSERT_TRUE(reboot->waitForFinished(vqtest::kHangGuardMs));
        EXPECT_EQ(reboot->exitCode(), 0) << reboot->readAllStandardError().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(serials.begin(), serials.end(), [&](const QString& serial) {
            return sim.isPlugged(serial) && sim.state(serial) == QLatin1String("fastboot");
        });
    }));
    // Bus and device number together identify a device, so the set merges any two devices that
    // share both. A size of 24 means no number was given out twice on one bus.
    QSet<QString> numbers;
    for (const QString& serial : serials) {
        SCOPED_TRACE(serial.toStdString());
        EXPECT_EQ(sim.nodeAttribute(serial, QStringLiteral("idProduct")), kFastbootProduct);
        numbers.insert(sim.nodeAttribute(serial, QStringLiteral("busnum")) + QLatin1Char('/')
                       + sim.nodeAttribute(serial, QStringLiteral("devnum")));
    }
    EXPECT_EQ(numbers.size(), serials.size());
}

// What the USB enumeration reads from the simulation's sysfs tree: one record
// per plugged device, with the ids of its current mode.
struct ScannedDevice
{
    QString path;
    QString ids;
    QString serial;
    QString manufacturer;
    QString node;
};

// Calls the enumeration with null arguments and turns each record into text. An empty vector comes
// back when the scan gives no list.
std::vector<ScannedDevice> scanUsb()
{
    std::vector<ScannedDevice> devices;
    USBScan_UsbDeviceList* list = USBScan_scanUsbDevices(nullptr, nullptr);
    if (!list) {
        return devices;
    }
    for (uint32_t i = 0; i < list->count; ++i) {
        const USBScan_UsbDevice& record = list->devices[i];
        // A record with speed 2 is placed by its SuperSpeed port path, any other by its USB 2
        // path. The companion test expects speed 2 exactly for 5000.
        const USBScan_PortPath& path = record.speed == 2 ? record.usb3Path : record.usb2Path;
        QStringList elements;
        // The port path's numbers are joined by dots, so node 1-1 gives "1.1" and node 2-3 gives
        // "2.3".
        for (int k = 0; k < path.count; ++k) {
            elements << QString::number(path.elements[k]);
        }
        // Absent strings become null QStrings instead of being passed to fromWCharArray.
        auto text = [](const wchar_t* value) { return value ? QString::fromWCharArray(value) : QString(); };
        // Each id is four zero-padded lower-case hex digits: vendor 0x8087 gives "8087", so the
        // phone shows "8087:0a5f".
        devices.push_back({ elements.join(QLatin1Char('.')),
                            QStringLiteral("%1:%2")
                                .arg(record.vendorId, 4, 16, QLatin1Char('0'))
                                .arg(record.productId, 4, 16, QLatin1Char('0')),
                            text(record.serial), text(record.manufacturer), text(record.driverKeyName) });
    }
    // The list is given back through the scan's own free function once it has been copied.
    USBScan_freeUsbDeviceList(list);
    return devices;
}

TEST(SimDevicesEnumeration, TheUsbScanSeesEachPluggedDeviceInItsMode)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kPhone));
    ASSERT_TRUE(sim.add(kBootloader, QStringLiteral("fastboot"), { "--node", "2-3" }));
    // Delay 0 brings the phone back from the reboot below without waiting.
    ASSERT_TRUE(sim.setRebootDelay(kPhone, 0));
    // The scan runs in this process and finds the fixture tree only through PROBIX_SYSFS_ROOT, so
    // the environment is exported first.
    sim.exportEnvironment();
    // The expected device path: busnum "1" and devnum "7" give "/dev/bus/usb/001/007". The two
    // literal zeros make three digits for the one-digit bus numbers used here.
    auto nodeOf = [&](const QString& serial) {
        return QStringLiteral("/dev/bus/usb/00%1/").arg(sim.nodeAttribute(serial, "busnum"))
            + sim.nodeAttribute(serial, "devnum").rightJustified(3, QLatin1Char('0'));
    };

    std::vector<ScannedDevice> devices = scanUsb();
    // The test relies on the scan's order: the phone on node 1-1 first, kBootloader on 2-3 second.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, QStringLiteral("1.1"));
    EXPECT_EQ(devices[0].ids, QStringLiteral("8087:") + kAdbProduct);
    EXPECT_EQ(devices[0].serial, kPhone);
    EXPECT_EQ(devices[0].manufacturer, QStringLiteral("Simulated"));
    EXPECT_EQ(devices[0].node, nodeOf(kPhone));
    EXPECT_EQ(devices[1].path, QStringLiteral("2.3"));
    EXPECT_EQ(devices[1].ids, QStringLiteral("8087:") + kFastbootProduct);
    EXPECT_EQ(devices[1].serial, kBootloader);

    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kPhone, "reboot", "bootloader" }), 0);
    ASSERT_TRUE(waitUntil([&] { return sim.isPlugged(kPhone); }));
    // After the reboot the phone is still first but shows its fastboot product and a new device
    // number, which nodeOf reads afresh.
    devices = scanUsb();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].ids, QStringLiteral("8087:") + kFastbootProduct);
    EXPECT_EQ(devices[0].node, nodeOf(kPhone));

    ASSERT_TRUE(sim.unplug(kPhone));
    devices = scanUsb();
    // Once the phone is unplugged, only kBootloader is left in the scan.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, kBootloader);
}

// The boot mode and the boot flag follow the mode the device is in; a
// property set for every mode wins over that, one set for a mode wins over
// both in that mode.
TEST(SimDevicesProperties, FollowTheModeUnlessSet)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kPhone));
    // The every-mode value comes from add's "name=value" argument. setProp with a mode then adds
    // the recovery value on top of it.
    ASSERT_TRUE(sim.add(kLocked, QStringLiteral("device"), { "ro.bootmode=charger" }));
    ASSERT_TRUE(sim.setProp(kLocked, QStringLiteral("ro.bootmode"), QStringLiteral("unknown"),
                            QStringLiteral("recovery")));
    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { QStringLiteral("start-server") }), 0);

    // The output keeps its line break, so an unset property gives just "\n".
    const auto getprop = [&](const QString& serial, const QString& name) {
        QString output;
        sim.tool(QStringLiteral("adb"), { "-s", serial, "shell", "getprop", name }, &output);
        return output;
    };
    struct Case
    {
        const char* name;
        QString serial;
        QString mode;
        QString property;
        QString value;
    };
    const std::vector<Case> cases = {
        { "main OS boot mode", kPhone, "device", "ro.bootmode", "normal\n" },
        { "main OS booted", kPhone, "device", "sys.boot_completed", "1\n" },
        { "recovery boot mode", kPhone, "recovery", "ro.bootmode", "fota\n" },
        { "recovery not booted", kPhone, "recovery", "sys.boot_completed", "\n" },
        { "set for every mode", kLocked, "device", "ro.bootmode", "charger\n" },
        { "set for recovery", kLocked, "recovery", "ro.bootmode", "unknown\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // setState moves the device to the mode at once, without a reboot, before each property is
        // read.
        ASSERT_TRUE(sim.setState(c.serial, c.mode));
        EXPECT_EQ(getprop(c.serial, c.property), c.value);
    }

    // The full listing shows the same values.
    ASSERT_TRUE(sim.setState(kPhone, QStringLiteral("recovery")));
    // The full getprop listing writes each property as "[name]: [value]" and leaves out those with
    // no value in the current mode.
    QString all;
    sim.tool(QStringLiteral("adb"), { "-s", kPhone, "shell", "getprop" }, &all);
    EXPECT_TRUE(all.contains(QStringLiteral("[ro.bootmode]: [fota]\n"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("sys.boot_completed"))) << all.toStdString();
    sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
}

// A reboot with a linger: the node stays and adb lists the device offline,
// then the node goes, and the new node comes only after the reboot delay.
TEST(SimDevicesReboot, TheDeviceLingersOfflineBeforeItLeaves)
{
    // The listing has to come while the device lingers. On a machine so
    // busy that the tools took longer, the same is tried again with twice
    // the linger, up to the hang guard.
    for (int lingerMs = 1500;; lingerMs *= 2) {
        SCOPED_TRACE(lingerMs);
        // Each try gets a new simulation, so a device left mid-reboot by a failed try cannot
        // affect the next one.
        SimDevices sim;
        ASSERT_TRUE(sim.isValid());
        ASSERT_TRUE(sim.add(kPhone));
        ASSERT_TRUE(sim.setRebootLinger(kPhone, lingerMs));
        ASSERT_TRUE(sim.setRebootDelay(kPhone, 500));
        const QString firstNumber = sim.nodeAttribute(kPhone, QStringLiteral("devnum"));
        // The clock starts before the reboot command, so the linger, which begins later, ends no
        // earlier than lingerMs on this clock.
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "-s", kPhone, "reboot", "bootloader" }), 0);

        QString listing;
        sim.tool(QStringLiteral("adb"), { QStringLiteral("devices") }, &listing);
        // The listing came too late to show the linger, so the try is repeated with twice the
        // linger: 1500, 3000, 6000 ms and so on. This stops once the linger reaches the hang
        // guard.
        if (clock.elapsed() >= lingerMs) {
            ASSERT_LT(lingerMs, vqtest::kHangGuardMs) << "the listing never came within the linger";
            // The server that the listing started is stopped before this try's simulation goes.
            sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
            continue;
        }
        EXPECT_TRUE(listing.contains(kPhone + QStringLiteral("\toffline\n"))) << listing.toStdString();
        // While the device lingers its node stays, so the device number is still the first one.
        EXPECT_EQ(sim.nodeAttribute(kPhone, QStringLiteral("devnum")), firstNumber);

        ASSERT_TRUE(waitUntil([&] { return !sim.isPlugged(kPhone); }));
        const qint64 leftAt = clock.elapsed();
        EXPECT_GE(leftAt, lingerMs);
        sim.tool(QStringLiteral("adb"), { QStringLiteral("devices") }, &listing);
        EXPECT_FALSE(listing.contains(kPhone)) << listing.toStdString();

        ASSERT_TRUE(waitUntil([&] { return sim.isPlugged(kPhone); }));
        // The return comes the 500 ms reboot delay after the device leaves. 400 allows for leftAt
        // being taken when the poll saw the device gone, which may be later than the moment it
        // left.
        EXPECT_GE(clock.elapsed(), leftAt + 400);
        EXPECT_EQ(sim.state(kPhone), QStringLiteral("fastboot"));
        sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
        break;
    }
}

// One controller seen as a USB 2 root hub and its SuperSpeed half: a device
// that runs at SuperSpeed in one mode and at high speed in another changes
// halves of its socket, and both give the same port id.
TEST(SimDevicesCompanion, ADeviceSitsOnTheHalfOfItsSocketThatItsSpeedGives)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    // Root hub usb2 becomes the SuperSpeed half of usb1.
    ASSERT_TRUE(sim.addSuperSpeedHub(2, 1));
    // The phone is given node 1-3 on the USB 2 half. With 5000 set for device mode it is plugged
    // at 2-3, the same port number on the SuperSpeed half.
    ASSERT_TRUE(sim.add(kPhone, QStringLiteral("device"), { "--node", "1-3" }));
    ASSERT_TRUE(sim.setUsbSpeed(kPhone, QStringLiteral("5000"), QStringLiteral("device")));
    sim.exportEnvironment();

    // The ports of the two halves name each other as peers.
    const QString hubs = sim.dir() + QStringLiteral("/sys/bus/usb/devices/");
    // Each port3's peer link resolves to the port of the other half, and the paths are made
    // canonical to compare where the links lead.
    EXPECT_EQ(QFileInfo(hubs + "usb1/1-0:1.0/usb1-port3/peer").canonicalFilePath(),
              QFileInfo(hubs + "usb2/2-0:1.0/usb2-port3").canonicalFilePath());
    EXPECT_EQ(QFileInfo(hubs + "usb2/2-0:1.0/usb2-port3/peer").canonicalFilePath(),
              QFileInfo(hubs + "usb1/1-0:1.0/usb1-port3").canonicalFilePath());
    QFile hubSpeed(hubs + QStringLiteral("usb2/speed"));
    ASSERT_TRUE(hubSpeed.open(QIODevice::ReadOnly));
    EXPECT_EQ(hubSpeed.readAll(), QByteArray("5000\n"));

    struct Case
    {
        const char* mode;
        QString node;
        QString speed;
        QString bcdUsb;
    };
    // Device, fastboot and device again, so the move is seen in both directions. Node, speed and
    // bcdUSB follow from 5000 being set for device mode only.
    const std::vector<Case> cases = {
        { "device", "2-3", "5000", "0300" },
        { "fastboot", "1-3", "480", "0200" },
        { "device", "2-3", "5000", "0300" },
    };
    // 0 marks that no port id has been seen yet. The first scan's id is kept, and every later scan
    // must give the same one even though the node moves between halves.
    uint64_t portId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(sim.setState(kPhone, QString::fromLatin1(c.mode)));
        EXPECT_EQ(sim.node(kPhone), c.node);
        EXPECT_EQ(sim.nodeAttribute(kPhone, QStringLiteral("speed")), c.speed);
        EXPECT_EQ(sim.nodeAttribute(kPhone, QStringLiteral("bcdUSB")), c.bcdUsb);
        USBScan_UsbDeviceList* list = USBScan_scanUsbDevices(nullptr, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 1u);
        // The scan reports speed 2 for the 5000 case and 1 for the 480 case.
        EXPECT_EQ(list->devices[0].speed, c.speed == QLatin1String("5000") ? 2u : 1u);
        if (portId == 0) {
            portId = list->devices[0].portId;
        }
        EXPECT_EQ(list->devices[0].portId, portId);
        USBScan_freeUsbDeviceList(list);
    }

    // Without a companion, a SuperSpeed device runs at high speed where it is.
    ASSERT_TRUE(sim.add(kBootloader, QStringLiteral("device"), { "--node", "5-1" }));
    // Bus 5 has no SuperSpeed half, so the device set to 5000 in every mode stays on 5-1 and
    // reports 480.
    ASSERT_TRUE(sim.setUsbSpeed(kBootloader, QStringLiteral("5000")));
    EXPECT_EQ(sim.node(kBootloader), QStringLiteral("5-1"));
    EXPECT_EQ(sim.nodeAttribute(kBootloader, QStringLiteral("speed")), QStringLiteral("480"));
}

TEST(SimDevicesEnvironment, ExportedVariablesAreRestoredAfterwards)
{
    // One variable is set and one unset beforehand, to see each restored to what it was: the set
    // one to its value, the unset one to unset.
    qputenv("VQ_SIM_DIR", "/before");
    qunsetenv("PROBIX_SYSFS_ROOT");
    const QByteArray path = qgetenv("PATH");
    {
        SimDevices sim;
        ASSERT_TRUE(sim.isValid());
        sim.exportEnvironment();
        EXPECT_EQ(qgetenv("VQ_SIM_DIR"), QFile::encodeName(sim.dir()));
        EXPECT_EQ(qgetenv("PROBIX_SYSFS_ROOT"), QFile::encodeName(sim.sysfsRoot()));
        // PATH gets the tools' folder and a colon in front of its old value.
        EXPECT_TRUE(qgetenv("PATH").startsWith(QFile::encodeName(SimDevices::binDir()) + ':'));
    }
    EXPECT_EQ(qgetenv("VQ_SIM_DIR"), QByteArray("/before"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("PROBIX_SYSFS_ROOT"));
    EXPECT_EQ(qgetenv("PATH"), path);
    // The value set above is removed again so that it does not reach later tests in this process.
    qunsetenv("VQ_SIM_DIR");
}

// The stand-ins print what the installed tools print for a machine without
// devices, on the same channels. The real adb runs its own server on a port
// of this test, which is stopped again.
TEST(SimToolsAgainstRealTools, EmptyListingsMatch)
{
    // Only /usr/bin is searched, so the simulation's tools, even when on PATH, are never taken for
    // the installed ones.
    const QString realAdb
        = QStandardPaths::findExecutable(QStringLiteral("adb"), { QStringLiteral("/usr/bin") });
    const QString realFastboot
        = QStandardPaths::findExecutable(QStringLiteral("fastboot"), { QStringLiteral("/usr/bin") });
    if (realAdb.isEmpty() || realFastboot.isEmpty()) {
        GTEST_SKIP() << "adb or fastboot is not installed";
    }
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());

    // Only standard output is compared. A program that does not end within the hang guard is
    // killed and gives "<no end>", which matches no real listing.
    auto standardOutput
        = [](const QString& program, const QStringList& args, const QProcessEnvironment& env) {
              QProcess process;
              process.setProcessEnvironment(env);
              process.start(program, args);
              if (!process.waitForFinished(vqtest::kHangGuardMs)) {
                  process.kill();
                  process.waitForFinished(5000);
                  return QStringLiteral("<no end>");
              }
              return QString::fromLocal8Bit(process.readAllStandardOutput());
          };
    // The real server writes its log into the temporary folder: the test's
    // HOME holds it, so that nothing is left in the machine's own.
    QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    plain.insert(QStringLiteral("TMPDIR"), QDir::homePath());
    // A port derived from this process's id keeps the real server off adb's default port and apart
    // from other runs. Pid 45678 gives 20000 + 5678 = 25678, and any pid gives a port from 20000
    // to 39999.
    const QString port = QString::number(20000 + QCoreApplication::applicationPid() % 20000);

    const QString realAdbListing = standardOutput(realAdb, { "-P", port, "devices" }, plain);
    // A refused connection: said on standard output, exit code 0, by both.
    const QString refused = QStringLiteral("127.0.0.1:1");
    QProcess realConnect;
    realConnect.setProcessEnvironment(plain);
    // The real adb connects to port 1 of this machine, using the same server port as the listing.
    realConnect.start(realAdb, { "-P", port, "connect", refused });
    ASSERT_TRUE(realConnect.waitForFinished(vqtest::kHangGuardMs));
    QString simConnectOutput;
    // The simulation's server has not been started, so its output may begin with the daemon lines.
    // Only its end is compared with the real answer.
    EXPECT_EQ(sim.tool(QStringLiteral("adb"), { "connect", refused }, &simConnectOutput),
              realConnect.exitCode());
    EXPECT_EQ(realConnect.exitCode(), 0);
    EXPECT_TRUE(simConnectOutput.endsWith(QString::fromLocal8Bit(realConnect.readAllStandardOutput())))
        << simConnectOutput.toStdString();
    // The real server is stopped before the comparisons so that it does not outlive the test.
    standardOutput(realAdb, { "-P", port, "kill-server" }, plain);
    EXPECT_EQ(standardOutput(SimDevices::adbPath(), { "devices" }, sim.environment()), realAdbListing);
    // The real empty listing is the header followed by an empty line.
    EXPECT_EQ(realAdbListing, QStringLiteral("List of devices attached\n\n"));

    EXPECT_EQ(standardOutput(SimDevices::fastbootPath(), { "devices" }, sim.environment()),
              standardOutput(realFastboot, { "devices" }, plain));
}

// What a device in dfu mode or jlink mode shows on the bus.
TEST(SimDevicesSysfs, DfuDevicesAndJLinkProbesShowTheirIds)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    // With no --node given, the two devices get nodes 1-1 and 1-2 in the order added, which the
    // interface paths below name.
    ASSERT_TRUE(sim.add(QStringLiteral("DFU0001"), QStringLiteral("dfu")));
    ASSERT_TRUE(sim.add(QStringLiteral("000260001"), QStringLiteral("jlink")));
    struct Attribute
    {
        QString serial;
        const char* name;
        QString value;
    };
    const std::vector<Attribute> attributes = {
        { "DFU0001", "idVendor", "8087" },
        { "DFU0001", "idProduct", "0a99" },
        { "DFU0001", "1-1:1.0/bInterfaceClass", "fe" },
        { "DFU0001", "1-1:1.0/bInterfaceSubClass", "01" },
        { "DFU0001", "1-1:1.0/bInterfaceProtocol", "02" },
        { "000260001", "idVendor", "1366" },
        { "000260001", "idProduct", "0101" },
        { "000260001", "serial", "000260001" },
        { "000260001", "1-2:1.0/bInterfaceClass", "ff" },
    };
    for (const Attribute& a : attributes) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(sim.nodeAttribute(a.serial, QString::fromLatin1(a.name)), a.value);
    }
}

// The download library's command: the device in download mode logs the call
// and reboots; a refusal exits with 2 and names the code and text.
TEST(SimDevicesDownload, SocDownloadActsOnTheDeviceInDownloadMode)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(QStringLiteral("SOC1"), QStringLiteral("soc")));
    // Delay 0 would make a successful download reboot the device at once. Both calls here fail, so
    // the device keeps its mode.
    ASSERT_TRUE(sim.setRebootDelay(QStringLiteral("SOC1"), 0));
    // The seven file arguments follow the serial. Empty ones are passed on as empty arguments and
    // are logged as ''.
    const QStringList files = { "downloadSolo", "dnx", "ifwi", "osdnx", "", "gp", "" };
    QString output;
    // The output is a code, a colon and a text. With no device of that serial in download mode the
    // code is 1 and the exit code is 2.
    EXPECT_EQ(
        sim.run(SimDevices::binDir() + "/vqsim", QStringList { "soc-download", "NOSUCH" } + files, &output),
        2);
    EXPECT_EQ(output, QStringLiteral("1:no device in download mode\n"));

    ASSERT_TRUE(
        sim.setDownloadFailure(QStringLiteral("SOC1"), QStringLiteral("7"), QStringLiteral(" two  blanks ")));
    // "-1" is given where the serial goes, and the call still reaches SOC1. SOC1 answers with the
    // failure set above, keeping the text's blanks exactly.
    EXPECT_EQ(sim.run(SimDevices::binDir() + "/vqsim", QStringList { "soc-download", "-1" } + files, &output),
              2);
    EXPECT_EQ(output, QStringLiteral("7: two  blanks \n"));
    EXPECT_EQ(sim.state(QStringLiteral("SOC1")), QStringLiteral("soc"));
    // Only the second call reached SOC1; the NOSUCH call left nothing in its log.
    EXPECT_EQ(sim.commandLog(QStringLiteral("SOC1")),
              QStringList { QStringLiteral("trelk-dldr-api downloadSolo dnx ifwi osdnx '' gp ''") });
}

// dfu-util's answers: the banner, the device chosen by its ids or as the only
// one, the redrawn bar up to 100 %, the record of what was written, and the
// exit codes of its failures.
TEST(SimDfuUtil, DownloadsToTheDfuDeviceAsDfuUtilDoes)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(QStringLiteral("DFU1"), QStringLiteral("dfu")));
    ASSERT_TRUE(sim.add(kPhone, QStringLiteral("device")));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A 3000-byte image for all the downloads below. Its inner scope closes the file before any
    // tool reads it.
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
    }
    const QString banner = QStringLiteral("dfu-util 0.11\n\n");
    const QString noDevice = QStringLiteral("dfu-util: No DFU capable USB device available\n");

    // The phone, in device mode, is on the bus too but is no DFU device, so downloads without ids
    // still find a single device.
    const std::vector<ToolCase> cases = {
        { "version", "dfu-util", { "--version" }, 0, banner, false },
        { "download to the given ids",
          "dfu-util",
          { "-a", "0", "-D", image, "-d", "8087:0a99" },
          0,
          "\rDownload\t[=========================] 100%         3000 bytes\nDownload done.\n"
          "DFU state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\n",
          false },
        { "download to the only one, long options",
          "dfu-util",
          { "--alt=2", "--download", image },
          0,
          "Done!\n",
          false },
        { "other ids", "dfu-util", { "-D", image, "-d", "18d1:4ee0" }, 74, noDevice, false },
        { "other serial", "dfu-util", { "-D", image, "-S", "OTHER" }, 74, noDevice, false },
        { "unreadable file",
          "dfu-util",
          { "-D", "/no/such/fw.bin" },
          66,
          "dfu-util: Could not open file /no/such/fw.bin for reading: No such file or directory\n",
          false },
        { "no download", "dfu-util", {}, 64, "You need to specify one of -D or -U\nUsage: dfu-util", false },
        { "missing value",
          "dfu-util",
          { "-D" },
          64,
          "/dfu-util: option requires an argument -- 'D'\n",
          false },
        { "unexpected argument",
          "dfu-util",
          { "fw.bin" },
          64,
          "Error: Unexpected argument: fw.bin\n",
          false },
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString output;
        EXPECT_EQ(sim.tool(c.tool, c.args, &output), c.exitCode);
        // Every case here is a partial match. "missing value" expects a slash before dfu-util
        // because the option parser names the program by the full path it was started with.
        EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
    }
    const QString canonical = QFileInfo(image).canonicalFilePath();
    // Two records, alt 0 from -a 0 and alt 2 from --alt=2, each with the canonical image path. The
    // failed cases add none.
    EXPECT_EQ(sim.flashed(QStringLiteral("DFU1")),
              QStringList({ "0\t" + canonical + "\t3000", "2\t" + canonical + "\t3000" }));
    EXPECT_EQ(sim.commandLog(QStringLiteral("DFU1")).size(), 2) << "only the downloads reached the device";

    // Every redraw matches the progress pattern the DFU command reads, and
    // the percentages grow to 100.
    QString output;
    // A third download, whose output is checked redraw by redraw.
    ASSERT_EQ(sim.tool("dfu-util", { "-D", image }, &output), 0);
    const QRegExp progress(QStringLiteral("^Download\\t\\[[\\s=]*\\] ([\\d ]{3})% ([\\d ]*) bytes$"));
    QList<int> percentages;
    // The bar is redrawn after carriage returns, so the output is split at both \r and \n to see
    // each redraw as a line of its own.
    for (const QString& line : output.split(QRegExp(QStringLiteral("[\\r\\n]")))) {
        if (progress.indexIn(line) == 0) {
            percentages << progress.cap(1).trimmed().toInt();
        }
    }
    // The exact list fixes every redraw for a 3000-byte file, so any change in how the simulated
    // dfu-util steps its bar shows up here.
    EXPECT_EQ(percentages, QList<int>({ 0, 34, 68, 100 }));

    // A transfer that breaks off stops at that percentage and records nothing.
    ASSERT_TRUE(sim.setDfuFailPercent(QStringLiteral("DFU1"), 42));
    // 42 % of 3000 bytes is 1260, the count shown where the transfer breaks off with exit code 74.
    EXPECT_EQ(sim.tool("dfu-util", { "-D", image }, &output), 74);
    EXPECT_TRUE(output.contains(QStringLiteral("  42%         1260 bytes"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Error during download"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Download done."))) << output.toStdString();
    // Still three records: the two case downloads and the progress run. The broken transfer added
    // none.
    EXPECT_EQ(sim.flashed(QStringLiteral("DFU1")).size(), 3);

    // Two devices in dfu mode and nothing to tell them apart.
    ASSERT_TRUE(sim.add(QStringLiteral("DFU2"), QStringLiteral("dfu"), { "--usb", "dfu=0483:df11" }));
    // DFU2 shows other ids in dfu mode. A download without ids now finds two devices and refuses,
    // while -d picks DFU2 by its ids.
    EXPECT_EQ(sim.tool("dfu-util", { "-D", image }, &output), 74);
    EXPECT_TRUE(
        output.contains(QStringLiteral("dfu-util: More than one DFU capable USB device found! Try "
                                       "`--list' and specify the serial number or disconnect all but one "
                                       "device\n")))
        << output.toStdString();
    EXPECT_EQ(sim.tool("dfu-util", { "-d", "0483:df11", "-D", image }, &output), 0) << output.toStdString();
    EXPECT_EQ(sim.flashed(QStringLiteral("DFU2")).size(), 1);
}

// J-Link commander: the probe chosen by its serial, the command file run
// command by command after the prompt, loads relative to the working folder
// recorded with absolute paths, and exit code 1 for whatever it cannot do.
TEST(SimJLinkExe, RunsTheCommandFileOnTheChosenProbe)
{
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    const QString probe = QStringLiteral("000260001");
    ASSERT_TRUE(sim.add(probe, QStringLiteral("jlink")));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes a file into the test's folder and reports whether every byte was written.
    const auto write = [&dir](const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    ASSERT_TRUE(write("app.hex", QByteArray(100, 'h')));
    ASSERT_TRUE(write("boot.bin", QByteArray(64, 'b')));
    // The command file mixes a \r\n line end and an empty line with plain lines. The loadfile
    // after exit must never run.
    ASSERT_TRUE(write("flash.jlink",
                      "h\r\nloadfile app.hex\n\nloadbin boot.bin, 0x08000000\nr\nsleep 10\ng\nexit\n"
                      "loadfile never.hex\n"));
    ASSERT_TRUE(write("unknown.jlink", "connect\nloadfile app.hex\n"));
    ASSERT_TRUE(write("missing.jlink", "loadfile nowhere.hex\n"));
    const QStringList options = { "-device", "SIMCHIP", "-if", "SWD", "-speed", "4000", "-autoconnect", "1" };

    QString output;
    // dir.path() is the tool's working folder, so the relative command file and the loadfile and
    // loadbin names resolve there.
    ASSERT_EQ(sim.tool("JLinkExe",
                       QStringList { "-SelectEmuBySN", probe } + options + QStringList { "flash.jlink" },
                       &output, dir.path()),
              0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("J-Link>h\nPC = ")));
    EXPECT_TRUE(output.contains(QStringLiteral("J-Link>loadfile app.hex\n")));
    EXPECT_TRUE(output.contains(QStringLiteral("J-Link>exit\n")));
    EXPECT_FALSE(output.contains(QStringLiteral("never.hex"))) << "nothing runs after exit";
    // flashed holds canonical paths, so the folder is made canonical too. loadfile, which is given
    // no address, is recorded with "-".
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    EXPECT_EQ(sim.flashed(probe),
              QStringList({ "-\t" + folder + "/app.hex\t100", "0x08000000\t" + folder + "/boot.bin\t64" }));
    // The first log entry is the command line itself. Each command run is logged after it with the
    // prompt, as "J-Link>r" shows.
    EXPECT_EQ(sim.commandLog(probe).first(),
              "JLinkExe -SelectEmuBySN 000260001 " + options.join(' ') + " flash.jlink");
    EXPECT_TRUE(sim.commandLog(probe).contains(QStringLiteral("J-Link>r")));

    // The version the J-Link command reads from the banner.
    ASSERT_EQ(sim.tool("JLinkExe", { "--version" }, &output), 0);
    // The capture takes the version. Greedy matching lets it run up to the last " ('?' for help)".
    QRegExp banner(QStringLiteral("SEGGER J-Link Commander V(.+) \\('\\?' for help\\)"));
    banner.setMinimal(false);
    ASSERT_NE(banner.indexIn(output), -1) << output.toStdString();
    EXPECT_EQ(banner.cap(1), QStringLiteral("7.96"));

    struct Failure
    {
        const char* name;
        QStringList args;
        QString output;
    };
    // Every failure must exit with 1 and print the given text. The cases without -SelectEmuBySN
    // rely on the probe being the only one. In unknown.jlink the loadfile follows the failing
    // connect, so it never loads.
    const std::vector<Failure> failures = {
        { "unknown probe",
          { "-SelectEmuBySN", "999", "flash.jlink" },
          "Connecting to J-Link via USB...FAILED: Cannot connect to J-Link.\n" },
        { "missing command file", { "-SelectEmuBySN", probe, "none.jlink" }, "none.jlink" },
        { "command file is a folder", { "-SelectEmuBySN", probe, dir.path() }, dir.path() },
        { "unknown command", { "unknown.jlink" }, "J-Link>connect\nUnknown command." },
        { "missing file to load", { "missing.jlink" }, "J-Link>loadfile nowhere.hex\n" },
        { "option without value", { "-SelectEmuBySN", probe, "-speed", "flash.jlink" }, "-speed" },
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(sim.tool("JLinkExe", f.args, &output, dir.path()), 1);
        EXPECT_TRUE(output.contains(f.output)) << output.toStdString();
    }
    // Only the first run's two loads are recorded; none of the failed runs added one.
    EXPECT_EQ(sim.flashed(probe).size(), 2) << "a failed run loads nothing more";

    // Without a serial the only probe is used; with two, none.
    EXPECT_EQ(sim.tool("JLinkExe", { "-CommanderScript", "flash.jlink" }, &output, dir.path()), 0)
        << output.toStdString();
    // A second probe makes a run without a serial ambiguous, so it fails and prints FAILED.
    ASSERT_TRUE(sim.add(QStringLiteral("000260002"), QStringLiteral("jlink")));
    EXPECT_EQ(sim.tool("JLinkExe", { "flash.jlink" }, &output, dir.path()), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("FAILED"))) << output.toStdString();
}

// The stand-in answers as the installed dfu-util does where neither sees a
// device: the same exit code and the same text on each channel.
TEST(SimToolsAgainstRealTools, DfuUtilAnswersAsTheInstalledOne)
{
    const QString real
        = QStandardPaths::findExecutable(QStringLiteral("dfu-util"), { QStringLiteral("/usr/bin") });
    if (real.isEmpty()) {
        GTEST_SKIP() << "dfu-util is not installed";
    }
    SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shortFile = dir.filePath(QStringLiteral("short.bin"));
    const QString longFile = dir.filePath(QStringLiteral("long.bin"));
    // Two images, of 10 and 100 bytes, for the download cases.
    for (const auto& file : { std::make_pair(shortFile, 10), std::make_pair(longFile, 100) }) {
        QFile out(file.first);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(file.second, 'x'));
    }

    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // A run that hangs is killed and keeps exitCode -1 with empty output, so the comparison fails
    // unless both programs hang.
    const auto run = [](const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, args);
        Run result;
        if (!process.waitForFinished(vqtest::kHangGuardMs)) {
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    };
    const std::vector<QStringList> cases = {
        { "--version" },
        { "--help" },
        {},
        { "-D", "/no/such/file" },
        { "-D", shortFile },
        { "-a", "0", "-D", longFile, "-d", "8087:0a99" },
        { "unexpected" },
        { "-D" },
        { "--alt" },
        { "--bogus" },
        { "-x" },
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // The installed tool runs with this process's environment, the simulated one with the
        // simulation's. Both must give the same exit code and standard output.
        const Run expected = run(real, args, QProcessEnvironment::systemEnvironment());
        const Run simulated = run(SimDevices::dfuUtilPath(), args, sim.environment());
        EXPECT_EQ(simulated.exitCode, expected.exitCode);
        EXPECT_EQ(simulated.out, expected.out);
        // The option parser's messages name the program as it was called.
        EXPECT_EQ(QString::fromLocal8Bit(simulated.err).replace(SimDevices::dfuUtilPath(), "dfu-util"),
                  QString::fromLocal8Bit(expected.err).replace(real, "dfu-util"));
    }
}

} // namespace

// Two devices showing one serial: both are listed with it, their USB nodes
// carry it, and a command for it reaches the first of them by name only.
TEST(SimDevicesShownSerial, TwoDevicesShowingOneSerialAndTheToolsReachTheFirst)
{
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    // --serial sets the serial a device shows. TWIN-A and TWIN-B both show TWIN, while their names
    // stay distinct in the simulation.
    ASSERT_TRUE(sim.add(QStringLiteral("TWIN-A"), QStringLiteral("device"), { "--serial", "TWIN" }));
    ASSERT_TRUE(sim.add(QStringLiteral("TWIN-B"), QStringLiteral("device"), { "--serial", "TWIN" }));
    ASSERT_TRUE(sim.add(QStringLiteral("FB1"), QStringLiteral("fastboot"), { "--serial", "SHOWN1" }));
    EXPECT_EQ(sim.nodeAttribute(QStringLiteral("TWIN-B"), QStringLiteral("serial")), QStringLiteral("TWIN"));

    QString output;
    ASSERT_EQ(sim.tool(QStringLiteral("adb"), { "start-server" }), 0);
    EXPECT_EQ(sim.tool(QStringLiteral("adb"), { "devices" }, &output), 0);
    // Both devices are listed under the shown serial.
    EXPECT_EQ(output, QStringLiteral("List of devices attached\nTWIN\tdevice\nTWIN\tdevice\n\n"));
    // -s TWIN reaches TWIN-A, the first of the two to be added, and its ro.serialno is the shown
    // serial.
    EXPECT_EQ(sim.tool(QStringLiteral("adb"), { "-s", "TWIN", "shell", "getprop", "ro.serialno" }, &output),
              0);
    EXPECT_EQ(output, QStringLiteral("TWIN\n"));
    EXPECT_EQ(sim.tool(QStringLiteral("fastboot"), { "devices" }, &output), 0);
    EXPECT_EQ(output, QStringLiteral("SHOWN1\tfastboot\n"));
    EXPECT_EQ(sim.tool(QStringLiteral("fastboot"), { "-s", "SHOWN1", "getvar", "product" }), 0);
    // The name alone addresses nothing.
    EXPECT_NE(sim.tool(QStringLiteral("adb"), { "-s", "TWIN-B", "shell", "ls" }), 0);

    // Only TWIN-A's log holds the call. The shell ls addressed by the name TWIN-B reached no
    // device.
    EXPECT_EQ(sim.commandLog(QStringLiteral("TWIN-A")),
              QStringList { "adb -s TWIN shell getprop ro.serialno" });
    EXPECT_TRUE(sim.commandLog(QStringLiteral("TWIN-B")).isEmpty());
    EXPECT_EQ(sim.commandLog(QStringLiteral("FB1")), QStringList { "fastboot -s SHOWN1 getvar product" });
}
