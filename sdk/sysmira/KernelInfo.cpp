/*
 * Turns the machine and release fields of a uname result into an architecture code and the
 * kernel's major and minor numbers, using plain character checks that also accept a null pointer.
 */
#include "KernelInfo.h"

#include <cstring>

namespace sysmira {

namespace {

    // These are the same codes that the WinVersion architecture field documents.
    constexpr int32_t kArchitecture64 = 0;
    constexpr int32_t kArchitecture32 = 1;
    constexpr int32_t kArchitectureUnknown = 2;

    bool startsWith(const char* text, const char* prefix)
    {
        return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
    }

    // Reads decimal digits at text into value; returns where they end, or null
    // when there is no digit or the number does not fit.
    const char* readNumber(const char* text, uint32_t& value)
    {
        // A digit must come first, so "-1" or ".5" gives null.
        if (*text < '0' || *text > '9') {
            return nullptr;
        }
        uint64_t result = 0;
        while (*text >= '0' && *text <= '9') {
            result = result * 10 + static_cast<uint64_t>(*text - '0');
            // The check runs after each digit, so the 64-bit sum never wraps: "4294967296" passes
            // 4294967295 at its last digit and gives null.
            if (result > UINT32_MAX) {
                return nullptr;
            }
            ++text;
        }
        value = static_cast<uint32_t>(result);
        return text;
    }

} // namespace

int32_t architectureOfMachine(const char* machine)
{
    if (machine == nullptr) {
        return kArchitectureUnknown;
    }
    if (std::strcmp(machine, "x86_64") == 0 || std::strcmp(machine, "aarch64") == 0) {
        return kArchitecture64;
    }
    // i386, i486, i586, i686.
    if (std::strlen(machine) == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6'
        && std::strcmp(machine + 2, "86") == 0) {
        // Requiring a length of 4 keeps "i3860" out, and the digit range rejects "i786".
        return kArchitecture32;
    }
    // armv7l, armv7hl, ...
    if (startsWith(machine, "armv7")) {
        return kArchitecture32;
    }
    return kArchitectureUnknown;
}

bool parseKernelRelease(const char* release, uint32_t& major, uint32_t& minor)
{
    // Both outputs are set to 0 before any check, so they are defined on every return.
    major = 0;
    minor = 0;
    if (release == nullptr) {
        return false;
    }
    uint32_t foundMajor = 0;
    const char* rest = readNumber(release, foundMajor);
    if (rest == nullptr) {
        return false;
    }
    major = foundMajor;
    uint32_t foundMinor = 0;
    // A minor that is absent or unreadable stays 0 without failing the parse: "5" and "5.x" both
    // give 5 and 0.
    if (*rest == '.' && readNumber(rest + 1, foundMinor) != nullptr) {
        minor = foundMinor;
    }
    return true;
}

} // namespace sysmira
