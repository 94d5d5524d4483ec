/*
 * Hands out the library's fixed version text and the build-date macro, both through the class and
 * through C functions.
 */
#include "PlatformUtilsLib.h"

#include "sysmira_build_date.h"

const char* PlatformUtilsLib::getVersion()
{
    return "1.0.0.0";
}

const char* PlatformUtilsLib::getBuildDate()
{
    return SYSMIRA_BUILD_DATE;
}

const char* PlatformUtilsLib_getVersion(void)
{
    return PlatformUtilsLib::getVersion();
}

const char* PlatformUtilsLib_getBuildDate(void)
{
    return PlatformUtilsLib::getBuildDate();
}
