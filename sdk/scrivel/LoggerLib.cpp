/*
 * Reports a fixed version string and the generated build date, with plain C exports that forward
 * to the class.
 */
#include "LoggerLib.h"

#include "scrivel_build_date.h"

const char* LoggerLib::getVersion()
{
    return "1.1.0.0";
}

const char* LoggerLib::getBuildDate()
{
    return SCRIVEL_BUILD_DATE;
}

const char* LoggerLib_getVersion()
{
    return LoggerLib::getVersion();
}

const char* LoggerLib_getBuildDate()
{
    return LoggerLib::getBuildDate();
}
