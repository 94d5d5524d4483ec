/*
 * Tests FileManager2's housekeeping on real temporary folders: deleting folder trees, summing tree
 * sizes, dropping cached archives that have not been read for some days, deleting folders unpacked
 * beside archives, and formatting byte counts. Each fixture test gets two QTemporaryDirs: one to
 * work in and one outside it that symbolic links point into. That lets every test check that links
 * are removed as links and never followed. setLastRead ages files by setting their access time,
 * and WalkLimit forces the time-out paths, whose warnings MessageLogRecorder captures. Existence
 * is checked with lstat, so a surviving link counts as present even when its target is gone.
 */
#include "FileManager2.h"

#include "MessageLogRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes any missing parent folders first, then writes; true only when every byte was written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Sets the last-read time of a file or folder.
bool setLastRead(const QString& path, const QDateTime& time)
{
    // setFileTime needs an open file, so the file is opened read-only first; false if that fails.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.setFileTime(time, QFileDevice::FileAccessTime);
}

bool exists(const QString& path)
{
    // lstat looks at the entry itself, unlike QFile::exists, which follows links and reports a
    // dangling link as absent.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Restores the walk time limit at the end of a test that shortens it.
class WalkLimit
{
public:
    // Saves the current limit before setting the new one. The destructor puts it back, so a test's
    // -1 cannot shorten walks in later tests.
    explicit WalkLimit(qint64 ms)
        : m_saved(FileManager2::walkTimeLimitMs())
    {
        FileManager2::setWalkTimeLimitMs(ms);
    }
    ~WalkLimit() { FileManager2::setWalkTimeLimitMs(m_saved); }

private:
    // The limit that was in force before this object was made.
    qint64 m_saved;
};

class HousekeepingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both folders must have been created; an invalid QTemporaryDir has no usable path.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_outside.isValid());
    }
    // Resolves a relative name inside the working temporary folder.
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
    // A folder that the clean-up must never reach.
    QTemporaryDir m_outside;
};

} // namespace

// ------------------------------------------------------------------ removeDir

TEST_F(HousekeepingTest, RemoveDirOfMissingFolder)
{
    // A folder that does not exist counts as removed, whether or not the folder itself was to go.
    EXPECT_TRUE(FileManager2::removeDir(path(QStringLiteral("absent")), true));
    EXPECT_TRUE(FileManager2::removeDir(path(QStringLiteral("absent")), false));
}

TEST_F(HousekeepingTest, RemoveDirEmptiesOrRemoves)
{
    // With removeItself false, root is emptied but kept; with true, root goes too. The tree holds
    // a hidden file, a read-only file, a dangling link and an unwritable folder, each of which a
    // plain delete might stumble on.
    for (const bool removeItself : { false, true }) {
        SCOPED_TRACE(removeItself);
        const QString root = path(QStringLiteral("root"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/a.txt"), "a"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/.hidden"), "h"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/deeper/b.txt"), "b"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/read-only.txt"), "r"));
        ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/read-only.txt"), QFile::ReadOwner));
        // The target path does not exist, so this link dangles.
        ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/target"), root + QStringLiteral("/dangling")));
        // A folder without write permission still loses its entries.
        ASSERT_TRUE(writeFile(root + QStringLiteral("/locked/c.txt"), "c"));
        ASSERT_TRUE(
            QFile::setPermissions(root + QStringLiteral("/locked"), QFile::ReadOwner | QFile::ExeOwner));

        // Returns true even though the locked folder had no write permission.
        EXPECT_TRUE(FileManager2::removeDir(root, removeItself));
        EXPECT_EQ(QDir(root).exists(), !removeItself);
        if (!removeItself) {
            EXPECT_TRUE(QDir(root)
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                            .isEmpty());
            // Clears what is left, so the next round builds its tree on an empty path.
            ASSERT_TRUE(QDir(root).removeRecursively());
        }
    }
}

TEST_F(HousekeepingTest, RemoveDirNeverFollowsLinks)
{
    const QString keep = m_outside.filePath(QStringLiteral("keep.txt"));
    ASSERT_TRUE(writeFile(keep, "keep"));
    ASSERT_TRUE(writeFile(m_outside.filePath(QStringLiteral("inner/keep2.txt")), "keep"));
    // The outside file is made read-only, so the test below can show its permissions were not
    // changed through the link.
    ASSERT_TRUE(QFile::setPermissions(keep, QFile::ReadOwner));
    const QString root = path(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root));
    // One link to a folder and one to a file, both pointing into m_outside; only the links
    // themselves may be deleted.
    ASSERT_TRUE(QFile::link(m_outside.path(), root + QStringLiteral("/to-folder")));
    ASSERT_TRUE(QFile::link(keep, root + QStringLiteral("/to-file")));

    EXPECT_TRUE(FileManager2::removeDir(root, true));
    // Checked with lstat, so root is gone even as a link.
    EXPECT_FALSE(exists(root));
    // The file link's target and the linked folder's contents are untouched.
    EXPECT_TRUE(QFile::exists(keep));
    EXPECT_TRUE(QFile::exists(m_outside.filePath(QStringLiteral("inner/keep2.txt"))));
    // The link's target kept its permissions.
    EXPECT_EQ(QFile::permissions(keep) & QFile::WriteOwner, QFileDevice::Permissions());
}

// -------------------------------------------------------------- sizes of trees

TEST_F(HousekeepingTest, SizeOfTree)
{
    const QString root = path(QStringLiteral("root"));
    // Files of 100, 20 and 3 bytes in nested folders, plus a 1000-byte hidden file.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/a.bin"), QByteArray(100, 'a')));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/b.bin"), QByteArray(20, 'b')));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/deeper/c.bin"), QByteArray(3, 'c')));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/.hidden.bin"), QByteArray(1000, 'h')));
    // A link counts with its own size, and a linked folder is not walked.
    const QString big = m_outside.filePath(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeFile(big, QByteArray(50000, 'x')));
    ASSERT_TRUE(QFile::link(big, root + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(m_outside.path(), root + QStringLiteral("/folder-link")));

    // 123 is 100 + 20 + 3: the 1000-byte hidden file is not counted. Each link adds its own size,
    // which is the byte length of its target path, not the 50000 bytes of big.bin, and the linked
    // folder is not entered.
    const quint64 expected
        = 123 + quint64(QFile::encodeName(big).size() + QFile::encodeName(m_outside.path()).size());
    EXPECT_EQ(FileManager2::getSizeOfdir(root), expected);
    // A missing folder has size 0.
    EXPECT_EQ(FileManager2::getSizeOfdir(path(QStringLiteral("absent"))), 0u);
}

TEST_F(HousekeepingTest, SizeOfTreeOutOfTimeWarnsOnce)
{
    const QString root = path(QStringLiteral("root"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/a/b/c.bin"), QByteArray(10, 'c')));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/z.bin"), QByteArray(10, 'z')));
    // A limit of -1 ms puts the walk out of time at once, so the size is 0 and exactly two
    // warnings are logged, each once.
    const WalkLimit limit(-1);
    MessageLogRecorder log;
    EXPECT_EQ(FileManager2::getSizeOfdir(root), 0u);
    ASSERT_EQ(log.lines().size(), 2u) << log.dump().toStdString();
    EXPECT_EQ(log.count(LOG_WARNING, QStringLiteral("Timeout computing the size of %1 directory").arg(root)),
              1);
    EXPECT_EQ(
        log.count(
            LOG_WARNING,
            QStringLiteral("Please check if there is no invalid shortcut in the directory %1").arg(root)),
        1);
}

// --------------------------------------------------------- stale cached archives

TEST_F(HousekeepingTest, StaleArchivesByLastUse)
{
    const QString cache = path(QStringLiteral("cache"));
    // Access times are set relative to now, so the 1-day and 10-day ages hold whenever the test
    // runs.
    const QDateTime now = QDateTime::currentDateTime();
    // 20:00 yesterday is always after yesterday's midnight, whatever time the test runs.
    const QDateTime yesterdayEvening(QDate::currentDate().addDays(-1), QTime(20, 0));

    // Read three days ago, but its unpacked flash file was read today.
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/a.zip"), "a"));
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/a/flash.xml"), "x"));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/a.zip"), now.addDays(-3)));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/a/flash.xml"), now));
    // Read yesterday evening: after yesterday's 00:00.
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/b.zip"), "b"));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/b.zip"), yesterdayEvening));
    // Read ten days ago with its unpacked folder (named up to the first dot).
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/old/c.v1.zip"), "c"));
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/old/c/flash.xml"), "x"));
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/old/c/image.bin"), "i"));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/old/c.v1.zip"), now.addDays(-10)));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/old/c/flash.xml"), now.addDays(-10)));

    // With 1 day, b.zip, read yesterday evening, is kept. a.zip, read 3 days ago, is also kept
    // because its unpacked flash.xml was read today: the latest read of an archive or of its
    // folder counts.
    EXPECT_TRUE(FileManager2::deleteUnsedCachedFiles(cache, 1));
    EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/a.zip")));
    EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/a/flash.xml")));
    EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/b.zip")));
    // The old archive and its folder went, and so did the folder left empty.
    EXPECT_FALSE(exists(cache + QStringLiteral("/old")));
}

TEST_F(HousekeepingTest, StaleArchivesAfterSevenDays)
{
    const QString cache = path(QStringLiteral("cache"));
    const QDateTime old = QDateTime::currentDateTime().addDays(-10);
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/x.zip"), "x"));
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/x/flash.xml"), "x"));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/x.zip"), old));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/x/flash.xml"), old));
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/recent.zip"), "r"));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/recent.zip"), QDateTime::currentDateTime().addDays(-2)));

    // With 7 days, x.zip and its folder, read 10 days ago, go; recent.zip, read 2 days ago, stays.
    EXPECT_TRUE(FileManager2::deleteUnsedCachedFiles(cache, 7));
    EXPECT_FALSE(exists(cache + QStringLiteral("/x.zip")));
    EXPECT_FALSE(exists(cache + QStringLiteral("/x")));
    EXPECT_TRUE(exists(cache + QStringLiteral("/recent.zip")));

    // A cache emptied by the clean-up goes as well.
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/recent.zip"), old));
    // Ageing the last archive and cleaning again leaves the cache empty, and the empty cache
    // folder is removed too.
    EXPECT_TRUE(FileManager2::deleteUnsedCachedFiles(cache, 7));
    EXPECT_FALSE(exists(cache));
}

TEST_F(HousekeepingTest, StaleArchivesNeverFollowLinks)
{
    const QString cache = path(QStringLiteral("cache"));
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    // An old archive outside, reachable through a linked folder.
    ASSERT_TRUE(writeFile(m_outside.filePath(QStringLiteral("far.zip")), "f"));
    ASSERT_TRUE(setLastRead(m_outside.filePath(QStringLiteral("far.zip")), old));
    ASSERT_TRUE(writeFile(m_outside.filePath(QStringLiteral("data/keep.bin")), "k"));
    ASSERT_TRUE(QDir().mkpath(cache));
    ASSERT_TRUE(QFile::link(m_outside.path(), cache + QStringLiteral("/linked")));
    // An old archive whose "unpacked folder" is a link to the outside.
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/data.zip"), "d"));
    ASSERT_TRUE(setLastRead(cache + QStringLiteral("/data.zip"), old));
    ASSERT_TRUE(QFile::link(m_outside.filePath(QStringLiteral("data")), cache + QStringLiteral("/data")));

    // The linked folder is not walked, so far.zip outside stays although it is 30 days old.
    // data.zip goes, and its linked unpacked folder is removed only as a link, so data/keep.bin
    // outside stays.
    EXPECT_TRUE(FileManager2::deleteUnsedCachedFiles(cache, 7));
    EXPECT_TRUE(QFile::exists(m_outside.filePath(QStringLiteral("far.zip"))));
    EXPECT_TRUE(QFile::exists(m_outside.filePath(QStringLiteral("data/keep.bin"))));
    EXPECT_FALSE(exists(cache + QStringLiteral("/data.zip")));
    EXPECT_FALSE(exists(cache + QStringLiteral("/data")));
}

TEST_F(HousekeepingTest, ZeroDaysEmptiesTheCache)
{
    const QString cache = path(QStringLiteral("cache"));
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/new.zip"), "n"));
    ASSERT_TRUE(writeFile(cache + QStringLiteral("/new/flash.xml"), "x"));
    // With 0 days, every archive and unpacked folder goes, but the cache folder itself stays, even
    // though it is now empty.
    EXPECT_TRUE(FileManager2::deleteUnsedCachedFiles(cache, 0));
    EXPECT_TRUE(QDir(cache).exists());
    EXPECT_TRUE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // A missing cache folder is a success for any day count, zero included.
    EXPECT_TRUE(FileManager2::deleteUnsedCachedFiles(path(QStringLiteral("absent")), 3));
    EXPECT_TRUE(FileManager2::deleteUnsedCachedFiles(path(QStringLiteral("absent")), 0));
}

// ------------------------------------------------------------ unpacked folders

TEST_F(HousekeepingTest, UnzippedFoldersGoArchivesStay)
{
    const QString root = path(QStringLiteral("root"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/a.zip"), "a"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/a/flash.json"), "{}"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/b.zip.zip"), "b"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/b/flash.json"), "{}"));
    // A folder named like an archive counts as one.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/g.zip.zip/inside.bin"), "i"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/g/flash.json"), "{}"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/c.zip"), "c"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/c/x.bin"), "x"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/keep/d.bin"), "d"));
    // An unpacked folder that is a link to the outside: only the link goes.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/e.zip"), "e"));
    ASSERT_TRUE(writeFile(m_outside.filePath(QStringLiteral("e/keep.bin")), "k"));
    ASSERT_TRUE(QFile::link(m_outside.filePath(QStringLiteral("e")), root + QStringLiteral("/e")));
    // A linked folder is not walked.
    ASSERT_TRUE(writeFile(m_outside.filePath(QStringLiteral("f.zip")), "f"));
    ASSERT_TRUE(writeFile(m_outside.filePath(QStringLiteral("f/keep.bin")), "k"));
    ASSERT_TRUE(QFile::link(m_outside.path(), root + QStringLiteral("/linked")));

    // An unpacked folder is one named after the part of an archive's name before its first dot:
    // a.zip gives a, and b.zip.zip gives b. sub/c shows that subfolders are searched, and keep has
    // no archive beside it, so it stays.
    EXPECT_TRUE(FileManager2::deleteUnzippedDirectories(root));
    for (const char* gone : { "a", "b", "g", "sub/c", "e" }) {
        EXPECT_FALSE(exists(root + QLatin1Char('/') + QLatin1String(gone))) << gone;
    }
    for (const char* kept :
         { "a.zip", "b.zip.zip", "g.zip.zip/inside.bin", "sub/c.zip", "keep/d.bin", "e.zip" }) {
        EXPECT_TRUE(exists(root + QLatin1Char('/') + QLatin1String(kept))) << kept;
    }
    // e was a link, so only the link went. f under the linked folder was never reached, because
    // the linked folder was not walked.
    EXPECT_TRUE(QFile::exists(m_outside.filePath(QStringLiteral("e/keep.bin"))));
    EXPECT_TRUE(QFile::exists(m_outside.filePath(QStringLiteral("f/keep.bin"))));
}

TEST_F(HousekeepingTest, UnzippedFoldersOutOfTime)
{
    const QString root = path(QStringLiteral("root"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/a.zip"), "a"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/a/flash.json"), "{}"));
    // Out of time, the call returns false and deletes nothing, logging exactly two warnings.
    const WalkLimit limit(-1);
    MessageLogRecorder log;
    EXPECT_FALSE(FileManager2::deleteUnzippedDirectories(root));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/a/flash.json")));
    ASSERT_EQ(log.lines().size(), 2u) << log.dump().toStdString();
    EXPECT_EQ(
        log.count(LOG_WARNING, QStringLiteral("Timeout deletting unzipped directories in %1").arg(root)), 1);
    EXPECT_EQ(
        log.count(
            LOG_WARNING,
            QStringLiteral("Please check if there is no invalid shortcut in the directory %1").arg(root)),
        1);
}

// ------------------------------------------------------------------ byte counts

TEST(HousekeepingByteSizeTest, Table)
{
    struct Case
    {
        quint64 bytes;
        quint16 precision;
        const char* expected;
    };
    // Units step by 1024 from bytes up to PB, the largest, so 2^60 bytes is 1024 PB. The precision
    // is the number of decimals, used even for bytes (1023.00 bytes). 1048575 is one byte below
    // 1048576, so it stays 1024.00 kB rather than becoming 1 MB.
    const std::vector<Case> cases = {
        { 0, 0, "0 bytes" },
        { 1023, 2, "1023.00 bytes" },
        { 1024, 0, "1 kB" },
        { 1536, 1, "1.5 kB" },
        { 1048575, 2, "1024.00 kB" },
        { 1048576, 0, "1 MB" },
        { 3ULL * 1024 * 1024 * 1024 / 2, 2, "1.50 GB" },
        { 1ULL << 40, 0, "1 TB" },
        { 1ULL << 50, 1, "1.0 PB" },
        { 1ULL << 60, 0, "1024 PB" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FileManager2::convertBytesToHumanReadableSize(c.bytes, c.precision),
                  QLatin1String(c.expected));
    }
}
