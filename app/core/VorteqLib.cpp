/*
 * Gives the fixed version text and the build-date macro's value, also through C-linkage functions
 * that forward to them.
 */
#include "VorteqLib.h"

#include "vq_core_build_date.h"

const char* VorteqLib::getVersion()
{
    return "5.3.4.1";
}

const char* VorteqLib::getBuildDate()
{
    return VQ_CORE_BUILD_DATE;
}

const char* VorteqLib_getVersion()
{
    return VorteqLib::getVersion();
}

const char* VorteqLib_getBuildDate()
{
    return VorteqLib::getBuildDate();
}
