// The lines the driver-installation library writes to standard error.
#pragma once

#include <string>

namespace wdi {

class WdiLog
{
public:
    static void setLevel(int level);
    // Whether lines about files written and programs run are wanted (level 0).
    static bool isVerbose();

    // One line "wdi: <text>".
    static void failure(const std::string& text);
    // One line "wdi: <what> <path>: <system text of error>".
    static void systemFailure(const std::string& what, const std::string& path, int error);
    // One line "wdi: <text>", at level 0 only.
    static void detail(const std::string& text);
    // The text as it stands, at every level.
    static void raw(const std::string& text);
};

} // namespace wdi
