#include "WdiLog.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace wdi {

namespace {

    // Level 0 is the most talkative; failures are written at every level.
    constexpr int kDefaultLevel = 2;
    std::atomic<int> g_level { kDefaultLevel };

} // namespace

void WdiLog::setLevel(int level)
{
    g_level = level;
}

bool WdiLog::isVerbose()
{
    return g_level <= 0;
}

void WdiLog::failure(const std::string& text)
{
    raw("wdi: " + text + "\n");
}

void WdiLog::systemFailure(const std::string& what, const std::string& path, int error)
{
    failure(what + " " + path + ": " + std::strerror(error));
}

void WdiLog::detail(const std::string& text)
{
    if (isVerbose()) {
        raw("wdi: " + text + "\n");
    }
}

void WdiLog::raw(const std::string& text)
{
    // One write per line, so that lines of other writers never cut into it.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace wdi
