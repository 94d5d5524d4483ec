/*
 * Multiplies the available block count by the fragment size.
 */
#include "DiskSpace.h"

namespace sysmira {

uint64_t usableBytes(const struct statvfs& info)
{
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

} // namespace sysmira
