// Version and build date of the JSON object library.
#pragma once

#include "quillet_export.h"

class QUILLET_EXPORT JsonLib
{
public:
    static const char* getVersion();
    static const char* getBuildDate();
};

extern "C" {
QUILLET_EXPORT const char* JsonLib_getVersion();
QUILLET_EXPORT const char* JsonLib_getBuildDate();
}
