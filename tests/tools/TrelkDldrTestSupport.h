// What the tests of the stand-in download library share: a downloader object
// that is given back to the library when it goes, and the last error it
// recorded, read through its public interface.
#pragma once

#include "trelkdldrapi.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace trelktest {

struct Deallocator
{
    void operator()(trelkdldrapi* object) const { trelkdldrapi_dealloc(object); }
};
using Downloader = std::unique_ptr<trelkdldrapi, Deallocator>;

struct LastError
{
    uint32_t code;
    std::string text;
};

// The last error, with the record prefilled so that a text without its
// terminating zero is cut at the record's end.
inline LastError lastError(trelkdldrapi& trelk)
{
    trelkdldrapi_error record;
    std::memset(&record, 0x55, sizeof(record));
    trelk.getLastError(&record);
    return { record.code, std::string(record.text, strnlen(record.text, sizeof(record.text))) };
}

} // namespace trelktest
