// The one place that says where the USB tree is read: the sysfs root from
// PROBIX_SYSFS_ROOT or "/sys", cleaned the same way for the walk, the hotplug
// watch and the scanner, and whether it is the kernel's own tree.

#include <UsbTree.h>

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(UsbTree, RootFolderAndKindFromTheSetting)
{
    struct Case
    {
        const char* setting; // null: not set
        std::string root;
        bool kernelTree;
    };
    const std::vector<Case> cases = {
        { nullptr, "/sys", true },
        { "", "/sys", true },
        { "/sys", "/sys", true },
        { "/sys/", "/sys", true },
        { "//sys//", "/sys", true },
        { "/sys/.", "/sys", true },
        { "/./sys", "/sys", true },
        { "/tmp/sim/sys", "/tmp/sim/sys", false },
        { "/tmp/sim//sys/", "/tmp/sim/sys", false },
        // A link decides where ".." leads: it stays.
        { "/tmp/sim/../sys", "/tmp/sim/../sys", false },
        { "/sysfs", "/sysfs", false },
        // A relative root is read from the current folder, never the kernel's.
        { ".", ".", false },
        { "./", ".", false },
        { "sim/sys/", "sim/sys", false },
        { "sys", "sys", false },
        { "/", "/", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(not set)");
        const probix::UsbTree tree = probix::UsbTree::of(c.setting);
        EXPECT_EQ(tree.root, c.root);
        EXPECT_EQ(tree.devicesFolder, (c.root == "/" ? std::string() : c.root) + "/bus/usb/devices");
        EXPECT_EQ(tree.kernelTree, c.kernelTree);
    }

    // The environment as it is now.
    qputenv("PROBIX_SYSFS_ROOT", QByteArray("/tmp/sim//sys/"));
    EXPECT_EQ(probix::UsbTree::fromEnvironment().devicesFolder, "/tmp/sim/sys/bus/usb/devices");
    qunsetenv("PROBIX_SYSFS_ROOT");
    EXPECT_TRUE(probix::UsbTree::fromEnvironment().kernelTree);
}
