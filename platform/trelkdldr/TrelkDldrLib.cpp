/*
 * Returns a fixed version text and the generated build-date macro, through both the class and
 * matching C functions.
 */
#include "TrelkDldrLib.h"

#include "trelk-dldr-api_build_date.h"

const char* TrelkDldrLib::getVersion()
{
    return "1.0.0.0";
}

const char* TrelkDldrLib::getBuildDate()
{
    return TRELK_DLDR_API_BUILD_DATE;
}

const char* TrelkDldrLib_getVersion(void)
{
    return TrelkDldrLib::getVersion();
}

const char* TrelkDldrLib_getBuildDate(void)
{
    return TrelkDldrLib::getBuildDate();
}
