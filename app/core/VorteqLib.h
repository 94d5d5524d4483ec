// Version and build date of the flashing programs.
#pragma once

class VorteqLib
{
public:
    static const char* getVersion();
    static const char* getBuildDate();
};

extern "C" {
const char* VorteqLib_getVersion();
const char* VorteqLib_getBuildDate();
}
