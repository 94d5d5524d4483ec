// Version and build date of trelkburn.
#pragma once

class trelkburnLib
{
public:
    static const char* getVersion();
    static const char* getBuildDate();
};

extern "C" {
const char* trelkburnLib_getVersion(void);
const char* trelkburnLib_getBuildDate(void);
}
