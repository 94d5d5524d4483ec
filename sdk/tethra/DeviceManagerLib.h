// Version and build date of the device discovery library.
#pragma once

#include "tethra_export.h"

namespace DeviceManagerLib {
TETHRA_EXPORT const char* getVersion();
TETHRA_EXPORT const char* getBuildDate();
} // namespace DeviceManagerLib

extern "C" {
TETHRA_EXPORT const char* DeviceManagerLib_getVersion();
TETHRA_EXPORT const char* DeviceManagerLib_getBuildDate();
}
