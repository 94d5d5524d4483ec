// Version and build date of the stand-in download library.
#pragma once

#include "trelk-dldr-api_export.h"

#ifdef __cplusplus
class TRELK_DLDR_API_EXPORT TrelkDldrLib
{
public:
    static const char* getVersion();
    static const char* getBuildDate();
};

extern "C" {
#endif

TRELK_DLDR_API_EXPORT const char* TrelkDldrLib_getVersion(void);
TRELK_DLDR_API_EXPORT const char* TrelkDldrLib_getBuildDate(void);

#ifdef __cplusplus
} // extern "C"
#endif
