/*
 * Tests the three checks of ArchiveEntryGuard: turning a 7-Zip technical listing into entries,
 * picking the unsafe entry from a list of entries, and finding a link that escapes an unpacked
 * folder on disk. Small builders make plain, symbolic-link and hard-link entries for the
 * table-driven cases. Each case expects the path of the entry the guard reports, or an empty text
 * when it accepts the whole set. The tree test builds real links in a fresh temporary folder for
 * each case, so the guard follows links as they stand on disk.
 */
#include "ArchiveEntryGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Entry = ArchiveEntryGuard::Entry;

// Only the path is set; the link builders below start from this entry and add just their own link
// fields.
Entry file(const char* path)
{
    Entry entry;
    entry.path = QLatin1String(path);
    return entry;
}

Entry symLink(const char* path, const char* target)
{
    Entry entry = file(path);
    entry.isLink = true;
    entry.linkTarget = QLatin1String(target);
    return entry;
}

// A hard link keeps isLink as file() left it and names its target in hardLinkTarget only.
Entry hardLink(const char* path, const char* target)
{
    Entry entry = file(path);
    entry.hardLinkTarget = QLatin1String(target);
    return entry;
}

} // namespace

TEST(ArchiveEntryGuardTest, ParsesZipAndTarListings)
{
    // Everything before the "----------" separator describes the archive itself; each blank-line
    // block after it is one entry. "images" is a link only through the "l" in its Attributes and
    // has no target, as zip listings give it; "hl" has an empty Symbolic Link and a named Hard
    // Link.
    const QString listing = QStringLiteral(
        "7-Zip [64] 16.02\n\nListing archive: fw.zip\n\n--\nPath = fw.zip\nType = zip\n\n----------\n"
        "Path = flash.json\nFolder = -\nSize = 2\nAttributes = V 01800000 -rw-r--r--\n\n"
        "Path = images\nFolder = -\nAttributes =  lrwxrwxrwx\nHost OS = Unix\n\n"
        "Path = dir/link\nFolder = -\nMode = lrwxrwxrwx\nSymbolic Link = ../flash.json\nHard Link = \n\n"
        "Path = hl\nFolder = -\nMode = -rw-r--r--\nSymbolic Link = \nHard Link = flash.json\n");
    const QList<Entry> entries = ArchiveEntryGuard::parseListing(listing);
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].path, QStringLiteral("flash.json"));
    EXPECT_FALSE(entries[0].isLink);
    EXPECT_EQ(entries[1].path, QStringLiteral("images"));
    EXPECT_TRUE(entries[1].isLink);
    EXPECT_TRUE(entries[1].linkTarget.isEmpty());
    EXPECT_EQ(entries[2].path, QStringLiteral("dir/link"));
    EXPECT_TRUE(entries[2].isLink);
    EXPECT_EQ(entries[2].linkTarget, QStringLiteral("../flash.json"));
    EXPECT_FALSE(entries[3].isLink);
    EXPECT_EQ(entries[3].hardLinkTarget, QStringLiteral("flash.json"));

    // The archive's own header before the separator is no entry.
    EXPECT_TRUE(ArchiveEntryGuard::parseListing(QStringLiteral("Path = fw.zip\nType = zip\n")).isEmpty());
}

TEST(ArchiveEntryGuardTest, UnsafeEntries)
{
    struct Case
    {
        const char* name;
        QList<Entry> entries;
        // The path the guard should report for this case.
        const char* unsafe; // empty: accepted
    };
    // Any ".." segment in a file path is rejected, even "a/../x", which stays inside; dots within
    // a name, as in "a..b/..c", are not. A link's target is resolved from the link's own folder,
    // so "dir/l" to "../../x" leaves the root by one level.
    const std::vector<Case> cases = {
        { "plain tree", { file("flash.json"), file("a/b/c.img"), file("./d") }, "" },
        { "dot-dot", { file("ok"), file("../x") }, "../x" },
        { "dot-dot inside", { file("a/../../x") }, "a/../../x" },
        { "dot-dot that stays inside", { file("a/../x") }, "a/../x" },
        { "backslash dot-dot", { file("a\\..\\..\\x") }, "a\\..\\..\\x" },
        { "absolute", { file("/etc/x") }, "/etc/x" },
        { "drive letter", { file("C:\\x") }, "C:\\x" },
        { "name with dots", { file("a..b/..c") }, "" },
        { "link inside", { symLink("dir/l", "../flash.json") }, "" },
        { "link to sibling", { symLink("l", "flash.json") }, "" },
        { "link escaping", { symLink("dir/l", "../../x") }, "dir/l" },
        { "link absolute", { symLink("l", "/tmp") }, "l" },
        { "entry below link", { symLink("l", "sub"), file("l/x") }, "l/x" },
        { "entry below link after dot", { symLink("l", "sub"), file("./l/x") }, "./l/x" },
        { "zip link of unknown target", { symLink("l", "") }, "" },
        { "hard link inside", { hardLink("h", "flash.json") }, "" },
        { "hard link absolute", { hardLink("h", "/etc/passwd") }, "h" },
        { "hard link up", { hardLink("h", "../x") }, "h" },
        // Each text stays inside, but "up" leads through "here", the root itself.
        { "link through a link to the root", { symLink("here", "."), symLink("up", "here/..") }, "up" },
        { "link through a link below", { symLink("d/here", ".."), symLink("d/up", "here/../x") }, "d/up" },
        { "link through a link that stays", { symLink("d", "a/b"), symLink("up", "d/../x") }, "" },
        { "link loop", { symLink("a", "b"), symLink("b", "a") }, "a" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as text, so an accepted set must give an empty string, not just any value.
        EXPECT_EQ(ArchiveEntryGuard::findUnsafeEntry(c.entries), QLatin1String(c.unsafe));
    }
}

TEST(ArchiveEntryGuardTest, EscapingLinksInUnpackedTree)
{
    struct Case
    {
        const char* link;
        const char* target;
        bool escapes;
        // Another link made first, or null.
        const char* otherLink = nullptr;
        const char* otherTarget = nullptr;
    };
    // For "sub/a" to "./x/../../..": starting in sub, "./x" gives sub/x, then ".." gives sub, then
    // root, then one level above the root.
    const std::vector<Case> cases = {
        { "a", "b", false },
        { "sub/a", "../b", false },
        { "sub/deep/a", "../../b", false },
        { "a", "../b", true },
        { "sub/a", "../../b", true },
        { "a", "/tmp", true },
        { "sub/a", "./x/../../..", true },
        // Harmless by its text, but "here" is the root itself.
        { "up", "here/..", true, "here", "." },
        { "up", "sub/here/../x", false, "sub/here", "." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // A fresh folder for each case keeps the links of earlier cases out of the check.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        if (c.otherLink != nullptr) {
            const QString other = root.filePath(QLatin1String(c.otherLink));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(other).absolutePath()));
            // Made before the tested link, so resolving "here" goes through it. In the last case,
            // "sub/here" points at sub itself, so "sub/here/../x" ends at root/x.
            ASSERT_TRUE(QFile::link(QLatin1String(c.otherTarget), other));
        }
        const QString path = root.filePath(QLatin1String(c.link));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(QFile::link(QLatin1String(c.target), path));
        // Expects the link's path as given relative to the root, or an empty text when nothing
        // escapes.
        EXPECT_EQ(ArchiveEntryGuard::findEscapingLink(root.path()),
                  c.escapes ? QLatin1String(c.link) : QString());
    }
}
