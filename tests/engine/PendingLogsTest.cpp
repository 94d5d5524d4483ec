// The pending crash-log check of a flash device against an adb stand-in whose
// answers to "root", "wait-for-device" and the device's crashinfo tool the
// test sets: every result, the commands sent, and the caller's events going
// on meanwhile.

#include "EngineTestDoubles.h"

#include <ExternalToolManager.h>
#include <FlashDevice2.h>
#include <FlashUtils.h>
#include <TestUtils.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct Case
{
    const char* name;
    const char* rootOut;
    int rootExit;
    int waitExit;
    const char* shellOut;
    int shellExit;
    int result;
    int calls;
};

} // namespace

TEST(PendingLogsTest, ResultOfEveryAnswer)
{
    const QByteArray full = R"({"uploaded":1,"logsuploaded":1,"crashdir":"/data/c1"})";
    const std::vector<Case> cases = {
        { "root refused", "", 1, 0, "", 0, 1, 1 },
        { "root error text", "adbd cannot run as root: Error", 0, 0, "", 0, 1, 1 },
        { "device never back", "", 0, 1, "", 0, 1, 2 },
        { "shell failed", "", 0, 0, "", 1, 1, 3 },
        { "tool missing", "", 0, 0, "/system/bin/sh: crashinfo: not found", 0, 1, 3 },
        { "arguments refused", "", 0, 0, "crashinfo: checkArgs failed", 0, 2, 3 },
        { "usage shown", "", 0, 0, "usage: crashinfo getevent [--full]", 0, 2, 3 },
        { "only empty lines", "", 0, 0, "\n\r\n\n", 0, 4, 3 },
        { "second line pending", "", 0, 0,
          R"({"uploaded":1,"logsuploaded":0,"crashdir":""})"
          "\r\n"
          R"({"uploaded":0,"logsuploaded":0,"crashdir":"/data/c2"})",
          0, 5, 3 },
        { "logs of an uploaded crash pending", "", 0, 0, R"({"uploaded":1,"logsuploaded":0,"crashdir":"/d"})",
          0, 5, 3 },
        { "everything uploaded", "", 0, 0, full.constData(), 0, 4, 3 },
        { "not uploadable", "", 0, 0, R"({"uploaded":-1,"logsuploaded":0,"crashdir":"/d"})", 0, 4, 3 },
        { "uploaded as text", "", 0, 0, R"({"uploaded":"1","logsuploaded":0,"crashdir":"/d"})", 0, 3, 3 },
        { "key missing", "", 0, 0, R"({"uploaded":1,"logsuploaded":0})", 0, 3, 3 },
        { "unknown value", "", 0, 0, R"({"uploaded":2,"logsuploaded":0,"crashdir":""})", 0, 3, 3 },
        { "no JSON", "", 0, 0, "crash 1 pending", 0, 3, 3 },
    };
    ExternalToolManager registry(vqtest::binDir());
    registry.setTool(QStringLiteral("adb"), vqtest::fixture(QStringLiteral("engine/crashinfo-adb")));
    FlashUtils::m_pkManager = &registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        qputenv("VQ_PENDING_DIR", QFile::encodeName(dir.path()));
        writeFile(dir.path() + QStringLiteral("/root.out"), c.rootOut);
        writeFile(dir.path() + QStringLiteral("/root.exit"), QByteArray::number(c.rootExit));
        writeFile(dir.path() + QStringLiteral("/wait-for-device.exit"), QByteArray::number(c.waitExit));
        writeFile(dir.path() + QStringLiteral("/shell.out"), c.shellOut);
        writeFile(dir.path() + QStringLiteral("/shell.exit"), QByteArray::number(c.shellExit));

        FlashDevice2Ptr device = makeDevice(nullptr, Mos, FlashDevice2::Idle, QStringLiteral("PHONE7"));
        bool eventsRan = false;
        QTimer::singleShot(0, [&] { eventsRan = true; });
        EXPECT_EQ(device->checkPendingLogs(), c.result);
        EXPECT_TRUE(eventsRan) << "the caller's events go on during the check";
        const QStringList expected
            = QStringList { QStringLiteral("-s PHONE7 root"), QStringLiteral("-s PHONE7 wait-for-device"),
                            QStringLiteral("-s PHONE7 shell crashinfo getevent --full -j") }
                  .mid(0, c.calls);
        EXPECT_EQ(readLines(dir.path() + QStringLiteral("/calls")), expected);
    }

    // No check without a platform serial or outside the main OS.
    QTemporaryDir dir;
    qputenv("VQ_PENDING_DIR", QFile::encodeName(dir.path()));
    EXPECT_EQ(makeDevice(nullptr, Mos, FlashDevice2::Idle, QString())->checkPendingLogs(), 0);
    FlashDevice2Ptr phone = makeDevice(nullptr, Mos, FlashDevice2::Idle, QStringLiteral("PHONE7"));
    apply(*phone, entry(Pos, QStringLiteral("PHONE7")));
    EXPECT_EQ(phone->checkPendingLogs(), 0);
    EXPECT_TRUE(readLines(dir.path() + QStringLiteral("/calls")).isEmpty());
    FlashUtils::m_pkManager = nullptr;
    qunsetenv("VQ_PENDING_DIR");
}
