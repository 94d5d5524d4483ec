/*
 * Checks how UsbPortMap loads the USB_MAP group of an INI file into a lookup from location to
 * port, what getUsb2Port returns for known and unknown locations, and how saving merges the map
 * into a file that already exists. Log output is captured with a QSignalSpy on the MessageHandler
 * singleton's newLog signal. messagesOf flattens those captures into "level text" strings, so each
 * test can compare the exact ordered message list. Where a test loads the fixture only to prepare
 * the map, the spy is created afterwards, so it records only the call under test.
 */
#include "UsbPortMap.h"
#include "MessageHandler.h"

#include "TestUtils.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds one string per recorded newLog emission: the first signal argument as a LOGLEVEL printed
// as its integer, a space, then the third argument as text. The second argument is never read. For
// example, a level-4 message "USB_MAP[1-3]=" becomes "4 USB_MAP[1-3]=".
QStringList messagesOf(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& args : spy) {
        texts << QString::number(int(args.at(0).value<LOGLEVEL>())) + QLatin1Char(' ')
                + args.at(2).toString();
    }
    return texts;
}

} // namespace

TEST(UsbPortMapTest, LoadsOnlyTheGroupsOwnKeys)
{
    UsbPortMap map;
    // The level is set on the shared handler before the spy starts, so the messages expected below
    // are emitted during the load.
    MessageHandler::instance()->setLogLevel(LOG_INFO);
    QSignalSpy newLog(MessageHandler::instance(), &MessageHandler::newLog);
    const QString path = vqtest::fixture(QStringLiteral("core/usb-map.ini"));

    ASSERT_TRUE(map.loadConfigFile(path));

    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.1")), QStringLiteral("Left front"));
    // A mapped value that itself looks like a location is returned as stored and is not looked up
    // again.
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.2")), QStringLiteral("2-1.2"));
    // A key present with an empty value maps to an empty string rather than back to the location,
    // so an empty entry and an unknown entry give different results.
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-3")), QString());
    // Unknown locations, subgroups and other groups give the location back.
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-4")), QStringLiteral("1-4"));
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("nested/deep")), QStringLiteral("nested/deep"));
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("ignored")), QStringLiteral("ignored"));

    // The expected log is exact and ordered: the loading line, one line per loaded entry, then the
    // loaded line. Nothing is logged for the skipped nested or foreign keys.
    EXPECT_EQ(
        messagesOf(newLog),
        QStringList({ QStringLiteral("3 Loading USB Map from ") + path + QStringLiteral(" ..."),
                      QStringLiteral("4 USB_MAP[1-2.1]=Left front"), QStringLiteral("4 USB_MAP[1-2.2]=2-1.2"),
                      QStringLiteral("4 USB_MAP[1-3]="), QStringLiteral("3 USB Map loaded from ") + path }));
}

TEST(UsbPortMapTest, MissingFileEmptiesTheMap)
{
    UsbPortMap map;
    // Loading the fixture first fills the map, so the lookup below shows that a failed load
    // discards the old entries rather than keeping them.
    ASSERT_TRUE(map.loadConfigFile(vqtest::fixture(QStringLiteral("core/usb-map.ini"))));
    QSignalSpy newLog(MessageHandler::instance(), &MessageHandler::newLog);
    const QString missing = vqtest::fixture(QStringLiteral("core/no-such-map.ini"));

    // A missing file makes loadConfigFile return false and log a single level-1 "Cannot load"
    // message, with neither the loading line nor the loaded line.
    EXPECT_FALSE(map.loadConfigFile(missing));

    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.1")), QStringLiteral("1-2.1"));
    EXPECT_EQ(messagesOf(newLog), QStringList({ QStringLiteral("1 Cannot load ") + missing }));
}

TEST(UsbPortMapTest, FileWithoutTheGroupLoadsEmpty)
{
    UsbPortMap map;
    QSignalSpy newLog(MessageHandler::instance(), &MessageHandler::newLog);
    const QString path = vqtest::fixture(QStringLiteral("core/usb-map-without-group.ini"));

    // A file that exists but has no USB_MAP group still counts as a successful load and yields an
    // empty map.
    EXPECT_TRUE(map.loadConfigFile(path));

    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-4")), QStringLiteral("1-4"));
    EXPECT_EQ(messagesOf(newLog),
              QStringList({ QStringLiteral("3 Loading USB Map from ") + path + QStringLiteral(" ..."),
                            QStringLiteral("3 USB Map loaded from ") + path }));
}

TEST(UsbPortMapTest, SaveKeepsKeysTheMapLacks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("map.ini"));
    {
        // The inner scope destroys this QSettings, so its two keys are written to disk before the
        // map opens the same file.
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("USB_MAP/old"), QStringLiteral("kept"));
        file.setValue(QStringLiteral("USB_MAP/1-2.1"), QStringLiteral("replaced"));
    }
    UsbPortMap map;
    ASSERT_TRUE(map.loadConfigFile(vqtest::fixture(QStringLiteral("core/usb-map.ini"))));

    // Saving merges into the existing file: "old", which the map lacks, survives, while "1-2.1"
    // takes the map's value instead of "replaced".
    EXPECT_TRUE(map.saveConfigFile(path));

    // Clearing first shows that the values checked next come from reloading the file and not from
    // memory.
    map.clear();
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.1")), QStringLiteral("1-2.1"));
    ASSERT_TRUE(map.loadConfigFile(path));
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("old")), QStringLiteral("kept"));
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.1")), QStringLiteral("Left front"));
    EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.2")), QStringLiteral("2-1.2"));
}

TEST(UsbPortMapTest, SaveFailureIsReported)
{
    UsbPortMap map;
    ASSERT_TRUE(map.loadConfigFile(vqtest::fixture(QStringLiteral("core/usb-map.ini"))));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder stands where the file should be written.
    EXPECT_FALSE(map.saveConfigFile(dir.path()));
}
