// The tool runners over the simulated adb and fastboot: how a device is
// addressed in each state and on each kind of port, the forced fastboot
// vendor id, the runs without a registry, time-outs, the Android tools'
// "help" answers, and the device library's adb filter running adb through
// the registry.

#include <AdbDeviceFilter.h>
#include <Device.h>
#include <ExternalDeviceManagerTool.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FastbootDeviceFilter.h>
#include <FlashUtils.h>

#include "../sim/SimDevices.h"
#include "TestUtils.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <ToolProcess.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Serial the simulation holds in the main-OS adb state; it is also what a device-less
// "get-serialno" prints.
const QString kAdbSerial = QStringLiteral("SIMADB01");
const QString kFastbootSerial = QStringLiteral("SIMFB01");
// Limit for most runs here; the help check uses 5000 ms and the kill test 300 ms.
const int kTimeoutMs = 10000;

// Selects which PortNumber form makeDevice gives the device, which in turn decides how the runners
// address it.
enum PortKind
{
    Usb,
    Network,
    Virtual
};

// Builds a connected device from the given state, port form and serial. The platform is fixed, so
// only these three inputs vary between cases.
std::unique_ptr<Device> makeDevice(DeviceState p_eState, PortKind p_ePort, const QString& p_sSerial)
{
    DummyDevice data;
    data.state = p_eState;
    data.serial = p_sSerial;
    data.platform = CorvaneAndroid;
    data.connected = true;
    switch (p_ePort) {
    case Usb:
        data.port = PortNumber(1, PortNumber::Usb20);
        break;
    case Network:
        // The same four numbers the network cases use as serial, with or without a port suffix.
        data.port = PortNumber(10, 0, 0, 5);
        break;
    case Virtual:
        // A default port: fastboot then drops "-s" and the serial altogether, while adb keeps
        // them.
        data.port = PortNumber();
        break;
    }
    return std::make_unique<Device>(data, nullptr);
}

// One simulation with an adb phone in its main OS and a fastboot phone in
// the boot loader, the stand-ins first on PATH, and a registry naming the
// tools by bare name.
class FlashUtilsTest : public ::testing::Test
{
protected:
    // The simulation must be valid and hold both phones before its environment is exported. The
    // registry then names adb and fastboot by bare name, resolved through the exported PATH. It is
    // installed in the static FlashUtils::m_pkManager that the runners consult.
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.isValid());
        ASSERT_TRUE(m_sim.add(kAdbSerial, QStringLiteral("device")));
        ASSERT_TRUE(m_sim.add(kFastbootSerial, QStringLiteral("fastboot")));
        ASSERT_TRUE(m_sim.setWaitLimit(100));
        m_sim.exportEnvironment();
        m_kManager.setTool(QStringLiteral("adb"), QStringLiteral("adb"));
        m_kManager.setTool(QStringLiteral("fastboot"), QStringLiteral("fastboot"));
        // Static and shared by every FlashUtils call, so TearDown must clear it before the
        // fixture's registry is destroyed.
        FlashUtils::m_pkManager = &m_kManager;
    }
    void TearDown() override
    {
        FlashUtils::m_pkManager = nullptr;
        // Only the force flag is reset; the vendor id value set by the tests stays.
        FMConst::FORCE_FASTBOOT_VENDOR_ID = false;
    }

    vqtest::SimDevices m_sim;
    // Declared after m_sim, so it is built after the simulation and destroyed before it.
    ExternalToolManager m_kManager { vqtest::binDir() };
};

} // namespace

// A table of device kind, state, port, serial and vendor-id flag, set against the single command
// line each should produce, or none.
TEST_F(FlashUtilsTest, DeviceAddressing)
{
    struct Case
    {
        const char* name;
        bool fastboot;
        DeviceState state;
        PortKind port;
        QString serial;
        bool forceVendorId;
        // A null string marks a refused call: result -1, no tool run, and ok and output left as
        // given.
        QString expectedCall; // null: nothing run, -1
    };
    const QString adbCall = QStringLiteral("adb -s ") + kAdbSerial + QStringLiteral(" get-state");
    const QString fbCall
        = QStringLiteral("fastboot -s ") + kFastbootSerial + QStringLiteral(" getvar product");
    const std::vector<Case> cases = {
        { "adb, main OS", false, Mos, Usb, kAdbSerial, false, adbCall },
        { "adb, charger OS", false, Cos, Usb, kAdbSerial, false, adbCall },
        { "adb, virtual port", false, Mos, Virtual, kAdbSerial, false, adbCall },
        { "adb, network address", false, Mos, Network, QStringLiteral("10.0.0.5"), false,
          QStringLiteral("adb -s 10.0.0.5:5555 get-state") },
        { "adb, network address with port", false, Mos, Network, QStringLiteral("10.0.0.5:5555"), false,
          QStringLiteral("adb -s 10.0.0.5:5555 get-state") },
        { "adb, vendor id not forced on adb", false, Mos, Usb, kAdbSerial, true, adbCall },
        { "adb, no state", false, NoState, Usb, kAdbSerial, false, QString() },
        { "adb, firmware download", false, DnxFw, Usb, kAdbSerial, false, QString() },
        { "adb, OS download", false, DnxOs, Usb, kAdbSerial, false, QString() },
        { "adb, provisioning OS", false, Pos, Usb, kAdbSerial, false, QString() },
        { "adb, recovery", false, Ros, Usb, kAdbSerial, false, QString() },
        { "adb, test OS", false, Tos, Usb, kAdbSerial, false, QString() },
        { "adb, empty serial", false, Mos, Usb, QString(), false, QString() },
        { "fastboot, provisioning OS", true, Pos, Usb, kFastbootSerial, false, fbCall },
        { "fastboot, test OS", true, Tos, Usb, kFastbootSerial, false, fbCall },
        { "fastboot, network address", true, Pos, Network, QStringLiteral("10.0.0.5"), false,
          QStringLiteral("fastboot -s tcp:10.0.0.5 getvar product") },
        { "fastboot, network address with prefix", true, Pos, Network, QStringLiteral("tcp:10.0.0.5"), false,
          QStringLiteral("fastboot -s tcp:10.0.0.5 getvar product") },
        { "fastboot, virtual port", true, Pos, Virtual, kFastbootSerial, false,
          QStringLiteral("fastboot getvar product") },
        { "fastboot, forced vendor id first", true, Pos, Usb, kFastbootSerial, true,
          QStringLiteral("fastboot -i 0x8087 -s ") + kFastbootSerial + QStringLiteral(" getvar product") },
        { "fastboot, main OS", true, Mos, Usb, kFastbootSerial, false, QString() },
        { "fastboot, charger OS", true, Cos, Usb, kFastbootSerial, false, QString() },
        { "fastboot, recovery", true, Ros, Usb, kFastbootSerial, false, QString() },
        { "fastboot, OS download", true, DnxOs, Usb, kFastbootSerial, false, QString() },
        { "fastboot, no state", true, NoState, Usb, kFastbootSerial, false, QString() },
        { "fastboot, empty serial", true, Pos, Usb, QString(), false, QString() },
        { "fastboot, empty serial on the virtual port", true, Pos, Virtual, QString(), false, QString() },
    };
    // Set once; the force flag decides per case whether it is used.
    FMConst::FASTBOOT_VENDOR_ID = QStringLiteral("0x8087");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FMConst::FORCE_FASTBOOT_VENDOR_ID = c.forceVendorId;
        const std::unique_ptr<Device> device = makeDevice(c.state, c.port, c.serial);
        // The tool log position before the call, so only this case's calls are compared.
        const int callsBefore = m_sim.toolLog().size();
        bool ok = true;
        // A marker that must survive when the call is refused, proving output is not cleared in
        // that path.
        QString output = QStringLiteral("untouched");
        const int result = c.fastboot ? FlashUtils::executeFastbootCmd(
                               device.get(), { "getvar", "product" }, kTimeoutMs, false, &ok, output, nullptr)
                                      : FlashUtils::executeAdbCmd(device.get(), { "get-state" }, kTimeoutMs,
                                                                  false, &ok, output, nullptr);
        const QStringList calls = m_sim.toolLog().mid(callsBefore);
        // Refused calls: adb outside the main and charger OS, fastboot outside the provisioning
        // and test OS, and any empty serial, even on a virtual port where fastboot would send
        // none.
        if (c.expectedCall.isNull()) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(ok);
            EXPECT_EQ(output, QStringLiteral("untouched"));
            continue;
        }
        // One call per case. For example, a network serial without a port becomes "-s
        // address:5555" for adb and "-s tcp:address" for fastboot, and a serial already in that
        // form is kept as it is.
        EXPECT_EQ(calls, QStringList { c.expectedCall });
        // Network devices are not simulated: the stand-ins answer 1 for them.
        const int expectedCode = c.port == Network ? 1 : 0;
        EXPECT_EQ(result, expectedCode) << output.toStdString();
        EXPECT_EQ(ok, expectedCode == 0);
    }
    // The simulated devices received exactly the calls addressed to them.
    EXPECT_EQ(m_sim.commandLog(kAdbSerial).filter(QStringLiteral("get-state")).size(), 4);
}

// Device-less forms run without "-s". The four-argument short forms return the exit code and
// output, with no ok flag.
TEST_F(FlashUtilsTest, DeviceLessRunnersAndTheShortForms)
{
    QString output;
    bool ok = false;
    // The server's start lines stay out of the outputs below.
    EXPECT_EQ(FlashUtils::executeAdbCmd({ "start-server" }, kTimeoutMs, false, &ok, output), 0);
    // A null device gives the bare "adb get-serialno", and the simulation's one adb phone answers.
    EXPECT_EQ(FlashUtils::executeAdbCmd(nullptr, { "get-serialno" }, kTimeoutMs, false, &ok, output, nullptr),
              0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(output.trimmed(), kAdbSerial);
    EXPECT_EQ(m_sim.toolLog().last(), QStringLiteral("adb get-serialno"));

    // The forced vendor id also applies without a device, placed as "-i" before every other
    // argument.
    FMConst::FASTBOOT_VENDOR_ID = QStringLiteral("0x8087");
    FMConst::FORCE_FASTBOOT_VENDOR_ID = true;
    EXPECT_EQ(FlashUtils::executeFastbootCmd({ "devices" }, kTimeoutMs, false, &ok, output), 0);
    EXPECT_EQ(m_sim.toolLog().last(), QStringLiteral("fastboot -i 0x8087 devices"));
    EXPECT_EQ(output.trimmed(), kFastbootSerial + QStringLiteral("\tfastboot"));
    // Cleared so the short forms below run without "-i".
    FMConst::FORCE_FASTBOOT_VENDOR_ID = false;

    const std::unique_ptr<Device> phone = makeDevice(Mos, Usb, kAdbSerial);
    // Short form with no wait flag, ok pointer or process; only the exit code and output come
    // back.
    EXPECT_EQ(FlashUtils::executeAdbCmd(phone.get(), { "get-state" }, kTimeoutMs, output), 0);
    EXPECT_EQ(output.trimmed(), QStringLiteral("device"));
    const std::unique_ptr<Device> loader = makeDevice(Pos, Usb, kFastbootSerial);
    EXPECT_EQ(FlashUtils::executeFastbootCmd(loader.get(), { "getvar", "product" }, kTimeoutMs, output), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("product: simphone"))) << output.toStdString();

    // The program's own exit code comes back, with ok false.
    EXPECT_EQ(FlashUtils::executeAdbCmd({ "-s", "NOSUCH", "get-state" }, kTimeoutMs, false, &ok, output), 1);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(output.contains(QStringLiteral("error: device 'NOSUCH' not found"))) << output.toStdString();
}

// Every case must return -1 with ok false and no tool started. Without a registry, adb and
// fastboot are not found any other way, and registered ids that lead to no program fail the same
// way.
TEST_F(FlashUtilsTest, NothingRunsWithoutRegistryOrPath)
{
    const std::unique_ptr<Device> phone = makeDevice(Mos, Usb, kAdbSerial);
    const std::unique_ptr<Device> loader = makeDevice(Pos, Usb, kFastbootSerial);
    struct Case
    {
        const char* name;
        bool registry;
        std::function<int(bool*, QString&)> run;
    };
    const std::vector<Case> cases = {
        { "adb, no registry", false,
          [](bool* ok, QString& out) {
              return FlashUtils::executeAdbCmd({ "devices" }, kTimeoutMs, false, ok, out);
          } },
        { "fastboot, no registry", false,
          [](bool* ok, QString& out) {
              return FlashUtils::executeFastbootCmd({ "devices" }, kTimeoutMs, false, ok, out);
          } },
        { "adb device form, no registry", false,
          [&](bool* ok, QString& out) {
              return FlashUtils::executeAdbCmd(phone.get(), { "get-state" }, kTimeoutMs, false, ok, out,
                                               nullptr);
          } },
        { "fastboot device form, no registry", false,
          [&](bool* ok, QString& out) {
              return FlashUtils::executeFastbootCmd(loader.get(), { "devices" }, kTimeoutMs, false, ok, out,
                                                    nullptr);
          } },
        { "unknown id", true,
          [](bool* ok, QString& out) {
              return FlashUtils::executeExternalCmd(QStringLiteral("nosuchtool"), { "x" }, kTimeoutMs, false,
                                                    ok, out);
          } },
        { "empty path", true,
          [](bool* ok, QString& out) {
              return FlashUtils::executeExternalCmd(QStringLiteral("emptytool"), { "x" }, kTimeoutMs, false,
                                                    ok, out);
          } },
        { "bare name not on PATH", true,
          [](bool* ok, QString& out) {
              return FlashUtils::executeExternalCmd(QStringLiteral("lost"), { "x" }, kTimeoutMs, false, ok,
                                                    out);
          } },
        { "path naming nothing", true,
          [](bool* ok, QString& out) {
              return FlashUtils::executeExternalCmd(QStringLiteral("missing"), { "x" }, kTimeoutMs, false, ok,
                                                    out);
          } },
    };
    // Three broken registry entries: an empty path, a bare name found in no PATH directory, and an
    // absolute path to nothing; "nosuchtool" stays unregistered.
    m_kManager.setTool(QStringLiteral("emptytool"), QStringLiteral(""));
    m_kManager.setTool(QStringLiteral("lost"), QStringLiteral("vq-no-such-tool"));
    m_kManager.setTool(QStringLiteral("missing"), QStringLiteral("/no/such/tool"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first four cases clear the registry; the last four install it, so their failure
        // comes from the entry itself.
        FlashUtils::m_pkManager = c.registry ? &m_kManager : nullptr;
        const int callsBefore = m_sim.toolLog().size();
        bool ok = true;
        QString output;
        EXPECT_EQ(c.run(&ok, output), -1);
        EXPECT_FALSE(ok);
        EXPECT_EQ(m_sim.toolLog().size(), callsBefore);
    }
    FlashUtils::m_pkManager = nullptr;
    // With no registry installed, the device library's tool object also resolves no program path.
    EXPECT_TRUE(ExternalDeviceManagerTool(QStringLiteral("adb")).getProgramPath().isNull());
}

// No shell stands between: the space, "$", ";" and quotes reach echo unchanged, and echo joins its
// arguments with single spaces.
TEST_F(FlashUtilsTest, ArgumentsReachTheProgramAsTheyAre)
{
    m_kManager.setTool(QStringLiteral("echo"), QStringLiteral("/bin/echo"));
    QString output;
    bool ok = false;
    EXPECT_EQ(FlashUtils::executeExternalCmd(QStringLiteral("echo"), { "a b", "$HOME;x", "'q'" }, kTimeoutMs,
                                             false, &ok, output),
              0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(output, QStringLiteral("a b $HOME;x 'q'\n"));
}

TEST_F(FlashUtilsTest, TimeOutKillsTheProgram)
{
    // The fixture tool ends by running sleep, far beyond the 300 ms limit used below.
    m_kManager.setTool(QStringLiteral("sleeper"), vqtest::fixture(QStringLiteral("engine/sleeping-tool")));
    // Runs once with FlashUtils making its own process and once with a process the caller owns,
    // which must be usable again afterwards.
    for (const bool ownProcess : { false, true }) {
        SCOPED_TRACE(ownProcess ? "caller's process" : "private process");
        ToolProcess process;
        QElapsedTimer timer;
        timer.start();
        QString output;
        bool ok = true;
        // A time-out is reported as -1 with ok false, not as an exit code.
        EXPECT_EQ(FlashUtils::executeExternalCmd(QStringLiteral("sleeper"), {}, 300, false, &ok, output,
                                                 ownProcess ? &process : nullptr, false),
                  -1);
        EXPECT_FALSE(ok);
        // The tool sleeps far longer than the hang guard: only the kill ends it.
        EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
        // Only meaningful for the caller's process; the private round never started this one.
        EXPECT_EQ(process.state(), QProcess::NotRunning);
        // The caller's process is reusable for the next run.
        if (ownProcess) {
            m_kManager.setTool(QStringLiteral("echo"), QStringLiteral("/bin/echo"));
            EXPECT_EQ(FlashUtils::executeExternalCmd(QStringLiteral("echo"), { "again" }, kTimeoutMs, false,
                                                     &ok, output, &process),
                      0);
            EXPECT_EQ(output, QStringLiteral("again\n"));
        }
    }
    // No child of this process is left sleeping (the tool execs its sleep).
    QProcess pgrep;
    // Lists the children of this test process whose full command line is exactly "sleep 10"; empty
    // output shows the kill reached the sleep the tool exec'd into.
    pgrep.start(QStringLiteral("pgrep"),
                { "-P", QString::number(QCoreApplication::applicationPid()), "-f", "^sleep 10$" });
    ASSERT_TRUE(pgrep.waitForFinished(vqtest::kHangGuardMs));
    EXPECT_EQ(pgrep.readAll().trimmed(), QByteArray());
}

// What the flash manager's check for the Android tools relies on: fastboot,
// then adb, each run with "help" for 5000 ms, the answer in ok.
TEST_F(FlashUtilsTest, AndroidToolsAnswerHelp)
{
    // Fastboot is checked first, and adb only when fastboot answered; the result is adb's ok.
    const auto check = [] {
        QString output;
        bool fastbootOk = false;
        FlashUtils::executeFastbootCmd({ "help" }, 5000, false, &fastbootOk, output);
        if (!fastbootOk) {
            return false;
        }
        bool adbOk = false;
        FlashUtils::executeAdbCmd({ "help" }, 5000, false, &adbOk, output);
        return adbOk;
    };

    // Without adb the check fails.
    m_kManager.setTool(QStringLiteral("fastboot"), QStringLiteral("/bin/true"));
    // Fastboot succeeds as /bin/true, so the failure comes from adb alone: first a path to
    // nothing, then no entry at all.
    m_kManager.setTool(QStringLiteral("adb"), QStringLiteral("/no/such/adb"));
    EXPECT_FALSE(check());
    m_kManager.removeTool(QStringLiteral("adb"));
    EXPECT_FALSE(check());

    // Debian's tools answer.
    const QString adb = QStandardPaths::findExecutable(QStringLiteral("adb"), { "/usr/bin" });
    // Runs only when both tools are installed in /usr/bin; otherwise this part is skipped.
    const QString fastboot = QStandardPaths::findExecutable(QStringLiteral("fastboot"), { "/usr/bin" });
    if (!adb.isEmpty() && !fastboot.isEmpty()) {
        m_kManager.setTool(QStringLiteral("adb"), adb);
        m_kManager.setTool(QStringLiteral("fastboot"), fastboot);
        EXPECT_TRUE(check());
    }

    // The stand-ins answer.
    m_kManager.setTool(QStringLiteral("adb"), QStringLiteral("adb"));
    // Back to the bare names, resolved through the simulation's PATH.
    m_kManager.setTool(QStringLiteral("fastboot"), QStringLiteral("fastboot"));
    EXPECT_TRUE(check());
}

// Building the filter already starts the adb server through the registry. Each scan then runs "adb
// devices" and claims the matching USB entry.
TEST_F(FlashUtilsTest, AdbFilterRunsAdbThroughTheRegistry)
{
    DummyDevice entry;
    entry.port = PortNumber(2, PortNumber::Usb20);
    entry.vendorId = 0x8087;
    entry.productId = 0x0A5F;
    entry.serial = kAdbSerial;

    AdbDeviceFilter filter(new ExternalDeviceManagerTool(QStringLiteral("adb")));
    EXPECT_TRUE(m_sim.toolLog().contains(QStringLiteral("adb start-server")));
    EXPECT_TRUE(m_sim.adbServerRunning());

    // One scan in the order pre, filter, post, with the data from preScanEvent handed to both
    // later calls.
    const auto round = [&filter, &entry] {
        std::list<DummyDevice> in { entry };
        std::list<DummyDevice> out;
        DeviceFilterData* data = filter.preScanEvent();
        filter.filterDevices(in, out, data);
        filter.postScanEvent(data);
        return out;
    };
    std::list<DummyDevice> claimed = round();
    ASSERT_EQ(claimed.size(), 1u);
    // The simulation lists the phone in its "device" state, which the filter reports as the main
    // OS.
    EXPECT_EQ(claimed.front().state, Mos);
    EXPECT_TRUE(m_sim.toolLog().contains(QStringLiteral("adb devices")));

    // A path changed in the registry applies from the next run on.
    m_kManager.setTool(QStringLiteral("adb"), QStringLiteral("/no/such/adb"));
    // With a path to nothing, the scan runs no tool and claims nothing.
    const int callsBefore = m_sim.toolLog().size();
    EXPECT_TRUE(round().empty());
    EXPECT_EQ(m_sim.toolLog().size(), callsBefore);

    m_kManager.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
    EXPECT_EQ(round().size(), 1u);
}

// A single scan claims the fastboot phone in the provisioning OS state and leaves "fastboot
// devices" in the tool log.
TEST_F(FlashUtilsTest, FastbootFilterRunsFastbootThroughTheRegistry)
{
    DummyDevice entry;
    entry.port = PortNumber(3, PortNumber::Usb20);
    entry.vendorId = 0x8087;
    entry.productId = 0x0A5E;
    entry.serial = kFastbootSerial;

    FastbootDeviceFilter filter(new ExternalDeviceManagerTool(QStringLiteral("fastboot")));
    std::list<DummyDevice> in { entry };
    std::list<DummyDevice> out;
    DeviceFilterData* data = filter.preScanEvent();
    filter.filterDevices(in, out, data);
    filter.postScanEvent(data);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().state, Pos);
    EXPECT_TRUE(m_sim.toolLog().contains(QStringLiteral("fastboot devices")));
}
