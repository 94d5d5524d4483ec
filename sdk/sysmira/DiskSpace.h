// The free space figure of a file system as the operating system reports it.
#pragma once

#include <cstdint>

#include <sys/statvfs.h>

namespace sysmira {

// The bytes an unprivileged caller may still use: the available blocks, not
// the free ones, which include the blocks reserved for the superuser.
uint64_t usableBytes(const struct statvfs& info);

} // namespace sysmira
