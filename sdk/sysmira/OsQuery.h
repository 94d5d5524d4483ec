// Operating-system queries with a plain C interface: the system's version and
// architecture, and the free disk space of a path.
#pragma once

#include "sysmira_export.h"

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Architecture of the system: 0 64-bit, 1 32-bit, 2 not known.
typedef struct WinVersion
{
    // The release code; 0 when unknown, which it always is on Linux.
    int32_t version;
    int32_t architecture;
    // The kernel's major and minor version.
    uint32_t major;
    uint32_t minor;
} WinVersion;

typedef struct OSVersion
{
    // Static text: "Linux".
    const char* name;
    uint32_t major;
    uint32_t minor;
    int32_t architecture;
} OSVersion;

SYSMIRA_EXPORT WinVersion getWinVersion(void);

SYSMIRA_EXPORT OSVersion getOSVersion(void);

// The bytes of the file system holding path that the caller may use. Returns 0
// and sets *ok to false when the path cannot be queried; ok may be null.
SYSMIRA_EXPORT uint64_t getWinDiskFreeBytes(const char* path, bool* ok);

#ifdef __cplusplus
} // extern "C"
#endif
