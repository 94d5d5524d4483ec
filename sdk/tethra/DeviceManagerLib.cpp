/*
 * Reports the library's fixed version string and its compile-time build date, both in C++ and
 * through C-linkage wrappers.
 */
#include "DeviceManagerLib.h"

#include "tethra_build_date.h"

const char* DeviceManagerLib::getVersion()
{
    return "1.0.0.0";
}

const char* DeviceManagerLib::getBuildDate()
{
    return TETHRA_BUILD_DATE;
}

// The C-linkage wrappers return the same static strings as the namespace functions.
const char* DeviceManagerLib_getVersion()
{
    return DeviceManagerLib::getVersion();
}

const char* DeviceManagerLib_getBuildDate()
{
    return DeviceManagerLib::getBuildDate();
}
