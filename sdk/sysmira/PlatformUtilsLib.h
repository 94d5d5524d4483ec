// Version and build date of the operating-system query library.
#pragma once

#include "sysmira_export.h"

#ifdef __cplusplus
class SYSMIRA_EXPORT PlatformUtilsLib
{
public:
    static const char* getVersion();
    static const char* getBuildDate();
};

extern "C" {
#endif

SYSMIRA_EXPORT const char* PlatformUtilsLib_getVersion(void);
SYSMIRA_EXPORT const char* PlatformUtilsLib_getBuildDate(void);

#ifdef __cplusplus
} // extern "C"
#endif
