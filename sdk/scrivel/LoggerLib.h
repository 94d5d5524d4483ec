// Version and build date of the logging library.
#pragma once

#include "scrivel_export.h"

class SCRIVEL_EXPORT LoggerLib
{
public:
    static const char* getVersion();
    static const char* getBuildDate();
};

extern "C" {
SCRIVEL_EXPORT const char* LoggerLib_getVersion();
SCRIVEL_EXPORT const char* LoggerLib_getBuildDate();
}
