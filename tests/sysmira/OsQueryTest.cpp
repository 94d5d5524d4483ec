// The operating-system query library.

#include "OsQuery.h"
#include "DiskSpace.h"
#include "KernelInfo.h"
#include "PlatformUtilsLib.h"

#include <QStorageInfo>
#include <QTemporaryDir>

#include <TestUtils.h>
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Code 0 for x86_64 and aarch64, 1 for i386 to i686 and for armv7l and armv7hl, and 2 for every
// other name. The near misses i786, i68, x86 and the uppercase X86_64 also give 2, so matching is
// exact and case-sensitive. The empty text and a null pointer give 2 as well.
TEST(KernelInfo, ArchitectureOfMachine)
{
    struct Case
    {
        const char* machine;
        int32_t architecture;
    };
    const std::vector<Case> cases = {
        { "x86_64", 0 }, { "aarch64", 0 }, { "i386", 1 },   { "i486", 1 },   { "i586", 1 }, { "i686", 1 },
        { "armv7l", 1 }, { "armv7hl", 1 }, { "armv6l", 2 }, { "i786", 2 },   { "i68", 2 },  { "ppc64le", 2 },
        { "s390x", 2 },  { "riscv64", 2 }, { "x86", 2 },    { "X86_64", 2 }, { "", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        EXPECT_EQ(sysmira::architectureOfMachine(c.machine), c.architecture);
    }
    EXPECT_EQ(sysmira::architectureOfMachine(nullptr), 2);
}

// Only the leading numbers count: "6.1.0-18-amd64" gives 6 and 1. A missing or non-numeric minor,
// as in "3" or "6.x", gives minor 0 and still succeeds. A text that does not start with a digit
// fails, and so does a major too large for 32 bits.
TEST(KernelInfo, ParseKernelRelease)
{
    struct Case
    {
        const char* release;
        bool ok;
        uint32_t major;
        uint32_t minor;
    };
    const std::vector<Case> cases = {
        { "6.1.0-18-amd64", true, 6, 1 },
        { "5.15.153.1-microsoft-standard-WSL2", true, 5, 15 },
        { "4.19", true, 4, 19 },
        { "3", true, 3, 0 },
        { "10.0-rc1", true, 10, 0 },
        { "6.x", true, 6, 0 },
        { "", false, 0, 0 },
        { "linux-6.1", false, 0, 0 },
        { "99999999999.1", false, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        // Both outputs start at 77, so each case also checks that they are written; every failing
        // case expects 0 and 0, never the 77 left over.
        uint32_t major = 77;
        uint32_t minor = 77;
        EXPECT_EQ(sysmira::parseKernelRelease(c.release, major, minor), c.ok);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(OsQuery, VersionOfThisSystem)
{
    utsname system {};
    ASSERT_EQ(uname(&system), 0);
    uint32_t major = 0;
    uint32_t minor = 0;
    ASSERT_TRUE(sysmira::parseKernelRelease(system.release, major, minor));

    // The version field must be 0. Major, minor and architecture must match what uname reports,
    // read through the same parse and mapping functions tested above.
    const WinVersion version = getWinVersion();
    EXPECT_EQ(version.version, 0);
    EXPECT_EQ(version.major, major);
    EXPECT_EQ(version.minor, minor);
    EXPECT_EQ(version.architecture, sysmira::architectureOfMachine(system.machine));

    const OSVersion os = getOSVersion();
    EXPECT_STREQ(os.name, "Linux");
    EXPECT_EQ(os.major, version.major);
    EXPECT_EQ(os.minor, version.minor);
    EXPECT_EQ(os.architecture, version.architecture);
}

// The pointer to the success flag may be null; the figure is computed the same way.
TEST(OsQuery, FreeBytesOfAnExistingFolder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    bool ok = false;
    const uint64_t free = getWinDiskFreeBytes(temp.path().toLocal8Bit().constData(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_GT(free, 0u);
    // The same answer without the flag.
    EXPECT_GT(getWinDiskFreeBytes(temp.path().toLocal8Bit().constData(), nullptr), 0u);
}

// The blocks reserved for the superuser are free but not available: the
// figure counts only the available ones, in fragment-size units.
TEST(OsQuery, FreeBytesCountTheAvailableBlocksNotTheFreeOnes)
{
    struct Case
    {
        const char* name;
        unsigned long fragmentSize;
        fsblkcnt_t freeBlocks;
        fsblkcnt_t availableBlocks;
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        { "5 % reserved", 4096, 1000, 950, 950ull * 4096 },
        { "all reserved", 4096, 1000, 0, 0 },
        { "nothing reserved", 1024, 3, 3, 3072 },
        { "beyond 32 bits", 4096, fsblkcnt_t(3) << 32, fsblkcnt_t(2) << 32, (2ull << 32) * 4096 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct statvfs info
        {
        };
        // A 1 MiB preferred I/O size differs from every fragment size in the cases, so a result
        // built on f_bsize would show. The "beyond 32 bits" case expects (2 << 32) * 4096 = 2^45
        // bytes, which needs 64-bit block counts and multiplication throughout.
        info.f_bsize = 1u << 20; // the preferred I/O size, not the unit of the counts
        info.f_frsize = c.fragmentSize;
        info.f_bfree = c.freeBlocks;
        info.f_bavail = c.availableBlocks;
        EXPECT_EQ(sysmira::usableBytes(info), c.expected);
    }
}

// The temporary folder's file system, read independently: the figure is
// what QStorageInfo calls available, not what it calls free.
TEST(OsQuery, FreeBytesAgreeWithTheAvailableBytesOfTheStorage)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QStorageInfo storage(temp.path());
    ASSERT_TRUE(storage.isValid());
    bool ok = false;
    const uint64_t reported = getWinDiskFreeBytes(temp.path().toLocal8Bit().constData(), &ok);
    ASSERT_TRUE(ok);
    // Other processes write meanwhile; allow for that.
    const int64_t slack = 256ll << 20;
    const int64_t difference = static_cast<int64_t>(reported) - storage.bytesAvailable();
    EXPECT_LT(std::llabs(difference), slack);
    // Only when reserved space exceeds twice the slack (512 MiB) can the two figures be told
    // apart, so the negative check runs just then.
    if (storage.bytesFree() - storage.bytesAvailable() > 2 * slack) {
        // Reserved blocks here: the free figure would be far off.
        EXPECT_GT(std::llabs(static_cast<int64_t>(reported) - storage.bytesFree()), slack);
    }
}

TEST(OsQuery, FreeBytesOfAMissingPath)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string missing = (temp.path() + QStringLiteral("/absent/deeper")).toStdString();
    struct Case
    {
        const char* name;
        const char* path;
    };
    const std::vector<Case> cases = {
        { "missing folder", missing.c_str() },
        { "empty path", "" },
        { "null path", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag starts true so the check proves the call sets it to false for each bad path:
        // missing, empty or null.
        bool ok = true;
        EXPECT_EQ(getWinDiskFreeBytes(c.path, &ok), 0u);
        EXPECT_FALSE(ok);
        EXPECT_EQ(getWinDiskFreeBytes(c.path, nullptr), 0u);
    }
}

TEST(OsQuery, VersionTextsAndTwins)
{
    EXPECT_STREQ(PlatformUtilsLib::getVersion(), "1.0.0.0");
    // Each C-callable function must return the same text as its namespace twin.
    EXPECT_STREQ(PlatformUtilsLib_getVersion(), PlatformUtilsLib::getVersion());
    EXPECT_STREQ(PlatformUtilsLib_getBuildDate(), PlatformUtilsLib::getBuildDate());
    EXPECT_TRUE(vqtest::isBuildDateText(PlatformUtilsLib::getBuildDate()))
        << PlatformUtilsLib::getBuildDate();
}

} // namespace
