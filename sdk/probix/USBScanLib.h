// Version and build date of the USB enumeration library.
#pragma once

#include "probix_export.h"

#ifdef __cplusplus
class PROBIX_EXPORT USBScanLib
{
public:
    static const char* getVersion();
    static const char* getBuildDate();
};

extern "C" {
#endif

PROBIX_EXPORT const char* USBScanLib_getVersion(void);
PROBIX_EXPORT const char* USBScanLib_getBuildDate(void);

#ifdef __cplusplus
} // extern "C"
#endif
