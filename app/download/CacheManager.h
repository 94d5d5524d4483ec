// What the download manager asks before it transfers a file on its normal
// queue: whether the file of a URL is already held, and whether that copy is
// up to date. The implementation decides where copies are stored and how
// freshness is judged; the download manager only keeps a pointer to it.
#pragma once

#include <QString>

class CacheManager
{
public:
    enum CacheState
    {
        CACHE_ABSENT = 0, // not held
        CACHE_PRESENT = 1, // held; freshness not reported
        CACHE_OUTDATED = 2, // held and out of date
        CACHE_UP_TO_DATE = 3 // held and up to date
    };

    virtual ~CacheManager() = default;

    // The state of the copy of the URL's file. p_sOutputPath arrives holding
    // the download's output file; whenever the file is reported as held it
    // names a readable copy, which the download then uses.
    virtual CacheState getCacheState(const QString& p_sUrl, bool p_bHasUser, QString& p_sOutputPath) = 0;
    // Whether the URL's file is held; p_sOutputPath as above.
    virtual bool isCached(const QString& p_sUrl, QString& p_sOutputPath) = 0;
};
