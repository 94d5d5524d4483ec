/*
 * Gives C callers the library's fixed version text and build-date macro through the class's static
 * methods.
 */
#include "JsonLib.h"

#include "quillet_build_date.h"

const char* JsonLib::getVersion()
{
    return "1.0.0.0";
}

const char* JsonLib::getBuildDate()
{
    return QUILLET_BUILD_DATE;
}

const char* JsonLib_getVersion()
{
    return JsonLib::getVersion();
}

const char* JsonLib_getBuildDate()
{
    return JsonLib::getBuildDate();
}
