// USB arrivals and removals read from a sysfs tree's bus/usb/devices folder:
// a device's node made, renamed in or out, or removed gives one event; its
// interfaces and a folder that cannot be watched give none.

#include <InotifyUsbHotplugSource.h>

#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// A change returns false when the filesystem step fails, which stops the case; events name nodes
// without the folder, which the test adds.
struct NodeCase
{
    const char* name;
    std::function<bool(const QString& folder)> change;
    QStringList events; // "plugged NAME" / "unplugged NAME"
};

// The targets under ../x are never made, so these links dangle: an event comes from the entry in
// the folder, not from what it points to.
bool link(const QString& target, const QString& path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// Calls the C rename; all paths lie in one temporary tree, so a node moves within one file system.
bool rename(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

TEST(InotifyUsbHotplugSource, ADevicesNodeComingOrGoingIsOneEvent)
{
    const std::vector<NodeCase> cases = {
        { "node linked",
          [](const QString& f) { return link(QStringLiteral("../x/1-2"), f + "/1-2"); },
          { "plugged 1-2" } },
        { "node renamed into place",
          [](const QString& f) {
              // The link is made outside the watched folder and then moved in, so the folder sees
              // a move into it rather than a creation.
              return link(QStringLiteral("../x/1-3"), f + "/../staged")
                  && rename(f + "/../staged", f + "/1-3");
          },
          { "plugged 1-3" } },
        { "node removed", [](const QString& f) { return QFile::remove(f + "/1-1"); }, { "unplugged 1-1" } },
        { "node renamed away",
          [](const QString& f) { return rename(f + "/1-1", f + "/../gone"); },
          { "unplugged 1-1" } },
        { "device behind a hub",
          [](const QString& f) { return link(QStringLiteral("../x/1-1.4"), f + "/1-1.4"); },
          { "plugged 1-1.4" } },
        { "root hub",
          [](const QString& f) { return link(QStringLiteral("../x/usb3"), f + "/usb3"); },
          { "plugged usb3" } },
        { "interface of a device",
          [](const QString& f) { return link(QStringLiteral("../x/1-2:1.0"), f + "/1-2:1.0"); },
          {} },
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so no case sees another's nodes.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = root.path() + QStringLiteral("/bus/usb/devices");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Made before the source opens: the cases that expect no event for it show that a node
        // already present is not reported, and the removal cases need it.
        ASSERT_TRUE(link(QStringLiteral("../x/1-1"), folder + QStringLiteral("/1-1")));

        // Given the tree's root; the folder it watches is the root's bus/usb/devices, as the next
        // checks show.
        InotifyUsbHotplugSource source(root.path());
        ASSERT_TRUE(source.open()) << source.errorString().toStdString();
        EXPECT_TRUE(source.isListening());
        EXPECT_EQ(source.watchedFolder(), folder);
        QStringList seen;
        QObject::connect(&source, &UsbHotplugSource::devicePlugged,
                         [&](const QString& name) { seen << QStringLiteral("plugged ") + name; });
        QObject::connect(&source, &UsbHotplugSource::deviceUnplugged,
                         [&](const QString& name) { seen << QStringLiteral("unplugged ") + name; });

        ASSERT_TRUE(c.change(folder));
        // A marker node made last: every event of the change has come once its own has.
        ASSERT_TRUE(link(QStringLiteral("../x/9-9"), folder + QStringLiteral("/9-9")));
        ASSERT_TRUE(
            vqtest::waitUntil([&] { return seen.contains(QStringLiteral("plugged ") + folder + "/9-9"); }));
        seen.removeAll(QStringLiteral("plugged ") + folder + "/9-9");
        QStringList expected;
        for (const QString& event : c.events) {
            const int blank = event.indexOf(QLatin1Char(' '));
            // The folder is put after the first blank: "plugged 1-2" becomes "plugged", a blank,
            // the folder, a slash and 1-2.
            expected << event.left(blank + 1) + folder + QLatin1Char('/') + event.mid(blank + 1);
        }
        // Compared as a list, so an event that came twice, or one left over, fails the case.
        EXPECT_EQ(seen, expected);
    }
}

TEST(InotifyUsbHotplugSource, ATreeWithoutItsDevicesFolderIsNotWatched)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    InotifyUsbHotplugSource source(root.path());
    EXPECT_FALSE(source.open());
    EXPECT_FALSE(source.isListening());
    // The error names the folder it could not watch, followed by a colon and the reason.
    EXPECT_TRUE(source.errorString().startsWith(root.path() + QStringLiteral("/bus/usb/devices: ")))
        << source.errorString().toStdString();
}
