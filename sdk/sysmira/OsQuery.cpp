/*
 * Fills the C-interface version structs from uname and the disk figure from statvfs; getOSVersion
 * reuses getWinVersion and adds the fixed name.
 */
#include "OsQuery.h"

#include "DiskSpace.h"
#include "KernelInfo.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

namespace {

constexpr int32_t kUnknownRelease = 0;
constexpr int32_t kArchitectureUnknown = 2;
constexpr const char* kOsName = "Linux";

} // namespace

WinVersion getWinVersion(void)
{
    // The version field stays kUnknownRelease on every path.
    WinVersion version { kUnknownRelease, kArchitectureUnknown, 0, 0 };
    utsname system {};
    // When uname fails, the numbers stay 0 and the architecture stays unknown.
    if (::uname(&system) != 0) {
        return version;
    }
    uint32_t major = 0;
    uint32_t minor = 0;
    if (sysmira::parseKernelRelease(system.release, major, minor)) {
        version.major = major;
        version.minor = minor;
    }
    version.architecture = sysmira::architectureOfMachine(system.machine);
    return version;
}

OSVersion getOSVersion(void)
{
    const WinVersion version = getWinVersion();
    return OSVersion { kOsName, version.major, version.minor, version.architecture };
}

uint64_t getWinDiskFreeBytes(const char* path, bool* ok)
{
    struct statvfs info
    {
    };
    // A null path skips statvfs and counts as a failure.
    const bool success = path != nullptr && ::statvfs(path, &info) == 0;
    if (ok != nullptr) {
        *ok = success;
    }
    if (!success) {
        return 0;
    }
    return sysmira::usableBytes(info);
}
