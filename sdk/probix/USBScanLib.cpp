/*
 * Answers the version and build-date queries, giving C callers the same fixed texts as the class's
 * static methods.
 */
#include "USBScanLib.h"

#include "probix_build_date.h"

const char* USBScanLib::getVersion()
{
    return "1.3.0.0";
}

const char* USBScanLib::getBuildDate()
{
    return PROBIX_BUILD_DATE;
}

const char* USBScanLib_getVersion(void)
{
    return USBScanLib::getVersion();
}

const char* USBScanLib_getBuildDate(void)
{
    return USBScanLib::getBuildDate();
}
