// The pending crash-log check of a flash device against a simulated phone:
// what the phone's adbd answers to "root", whether it comes back for
// "wait-for-device", and what its crashinfo tool prints decide every result;
// the commands sent are checked, and the caller's events go on meanwhile.

#include "EngineTestDoubles.h"
#include "SimDevices.h"

#include <ExternalToolManager.h>
#include <FlashDevice2.h>
#include <FlashUtils.h>
#include <TestUtils.h>

#include <QTimer>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

const QString kSerial = QStringLiteral("PHONE7");
const QString kCrashinfo = QStringLiteral("crashinfo getevent --full -j");

struct Case
{
    const char* name;
    const char* mode; // the phone's mode in the simulation
    QStringList properties; // further Android properties of the phone
    const char* rootReply; // adbd's answer to "root"; null: its own
    const char* shellReply; // crashinfo's output; null: no crashinfo on the phone
    int shellExit;
    int result;
    int calls;
};

} // namespace

TEST(PendingLogsTest, ResultOfEveryAnswer)
{
    const char* full = R"({"uploaded":1,"logsuploaded":1,"crashdir":"/data/c1"})";
    const char* device = "device";
    const std::vector<Case> cases = {
        { "root refused: the phone never accepted the key", "unauthorized", {}, nullptr, nullptr, 0, 1, 1 },
        { "root error text", device, {}, "adbd cannot run as root: Error", full, 0, 1, 1 },
        { "production build goes on without root", device, { "ro.debuggable=0" }, nullptr, full, 0, 4, 3 },
        { "device never back in the main OS", "recovery", {}, nullptr, full, 0, 1, 2 },
        { "shell failed", device, {}, nullptr, "", 1, 1, 3 },
        { "tool not installed, the shell's exit code", device, {}, nullptr, nullptr, 0, 1, 3 },
        { "tool missing", device, {}, nullptr, "/system/bin/sh: crashinfo: not found\n", 0, 1, 3 },
        { "arguments refused", device, {}, nullptr, "crashinfo: checkArgs failed\n", 0, 2, 3 },
        { "usage shown", device, {}, nullptr, "usage: crashinfo getevent [--full]\n", 0, 2, 3 },
        { "only empty lines", device, {}, nullptr, "\n\r\n\n", 0, 4, 3 },
        { "second line pending",
          device,
          {},
          nullptr,
          R"({"uploaded":1,"logsuploaded":0,"crashdir":""})"
          "\r\n"
          R"({"uploaded":0,"logsuploaded":0,"crashdir":"/data/c2"})",
          0,
          5,
          3 },
        { "logs of an uploaded crash pending",
          device,
          {},
          nullptr,
          R"({"uploaded":1,"logsuploaded":0,"crashdir":"/d"})",
          0,
          5,
          3 },
        { "everything uploaded", device, {}, nullptr, full, 0, 4, 3 },
        { "not uploadable",
          device,
          {},
          nullptr,
          R"({"uploaded":-1,"logsuploaded":0,"crashdir":"/d"})",
          0,
          4,
          3 },
        { "uploaded as text",
          device,
          {},
          nullptr,
          R"({"uploaded":"1","logsuploaded":0,"crashdir":"/d"})",
          0,
          3,
          3 },
        { "key missing", device, {}, nullptr, R"({"uploaded":1,"logsuploaded":0})", 0, 3, 3 },
        { "unknown value", device, {}, nullptr, R"({"uploaded":2,"logsuploaded":0,"crashdir":""})", 0, 3, 3 },
        { "no JSON", device, {}, nullptr, "crash 1 pending\n", 0, 3, 3 },
    };
    ExternalToolManager registry(vqtest::binDir());
    registry.setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
    FlashUtils::m_pkManager = &registry;
    const QString startServer = QStringLiteral("adb start-server");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::SimDevices sim;
        ASSERT_TRUE(sim.isValid());
        ASSERT_TRUE(sim.add(kSerial, QString::fromLatin1(c.mode), c.properties));
        // The phone in recovery never comes back in the main OS: adb gives up soon.
        ASSERT_TRUE(sim.setWaitLimit(200));
        if (c.rootReply != nullptr) {
            ASSERT_TRUE(sim.setRootReply(kSerial, QString::fromUtf8(c.rootReply)));
        }
        if (c.shellReply != nullptr) {
            ASSERT_TRUE(sim.setShellReply(kSerial, kCrashinfo, QString::fromUtf8(c.shellReply), c.shellExit));
        }
        sim.exportEnvironment();
        ASSERT_EQ(sim.tool(QStringLiteral("adb"), { QStringLiteral("start-server") }), 0);

        FlashDevice2Ptr phone = makeDevice(nullptr, Mos, FlashDevice2::Idle, kSerial);
        bool eventsRan = false;
        QTimer::singleShot(0, [&] { eventsRan = true; });
        EXPECT_EQ(phone->checkPendingLogs(), c.result);
        EXPECT_TRUE(eventsRan) << "the caller's events go on during the check";
        const QStringList expected
            = QStringList { startServer, QStringLiteral("adb -s PHONE7 root"),
                            QStringLiteral("adb -s PHONE7 wait-for-device"),
                            QStringLiteral("adb -s PHONE7 shell crashinfo getevent --full -j") }
                  .mid(0, c.calls + 1);
        EXPECT_EQ(sim.toolLog(), expected);
    }

    // No check without a platform serial or outside the main OS.
    vqtest::SimDevices sim;
    ASSERT_TRUE(sim.isValid());
    ASSERT_TRUE(sim.add(kSerial));
    sim.exportEnvironment();
    EXPECT_EQ(makeDevice(nullptr, Mos, FlashDevice2::Idle, QString())->checkPendingLogs(), 0);
    FlashDevice2Ptr phone = makeDevice(nullptr, Mos, FlashDevice2::Idle, kSerial);
    apply(*phone, entry(Pos, kSerial));
    EXPECT_EQ(phone->checkPendingLogs(), 0);
    EXPECT_TRUE(sim.toolLog().isEmpty());
    FlashUtils::m_pkManager = nullptr;
}
