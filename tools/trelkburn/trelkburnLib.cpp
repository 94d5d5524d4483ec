/*
 * Returns fixed version and build-date strings, also exported as C functions that forward to the
 * class's static methods.
 */
#include "trelkburnLib.h"

const char* trelkburnLib::getVersion()
{
    return "5.3.4.1";
}

const char* trelkburnLib::getBuildDate()
{
    return "Thursday October 15th 2015, 13:55:27 UTC";
}

const char* trelkburnLib_getVersion(void)
{
    return trelkburnLib::getVersion();
}

const char* trelkburnLib_getBuildDate(void)
{
    return trelkburnLib::getBuildDate();
}
