/*
 * Matches one listed USB device against the configured entries and installs the chosen entry's
 * driver through libwdi. findDriverEntry turns the device's ids and strings into text once, then
 * tries entries in order, calling matchPattern for each non-empty pattern; the first entry with no
 * failing pattern is returned. installDriver runs wdi_prepare_driver before wdi_install_driver,
 * both with the folder and INF name built from the entry's name.
 */
#include "DriverInstall.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

const char* textOf(const char* text)
{
    return text != nullptr ? text : "";
}

std::string hexId(unsigned short id)
{
    // Eight bytes fit "0x", four hex digits and the NUL for a 16-bit id; digits are lowercase, so
    // vid 0x1A2B becomes "0x1a2b" and a pattern must match that spelling.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id));
    return text;
}

} // namespace

bool matchPattern(const std::string& value, const std::string& pattern, const char* label, bool verbose)
{
    if (verbose) {
        std::printf("Dev %s = '%s' , search%s = '%s'  => ", label, value.c_str(), label, pattern.c_str());
    }
    bool matches = false;
    try {
        // The pattern is compiled on every call, and regex_match needs the whole value to match:
        // "0x1a" fails against "0x1a2b" while "0x1a.*" succeeds.
        matches = std::regex_match(value, std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
        // Patterns are checked when the configuration is read; a value too
        // complex to test does not match.
        matches = false;
    }
    if (verbose) {
        std::printf(matches ? "match\n" : "doesn't match.\n");
    }
    return matches;
}

const DriverEntry* findDriverEntry(const wdi_device_info& device, const std::vector<DriverEntry>& entries,
                                   bool verbose)
{
    struct Test
    {
        const std::string DriverEntry::*pattern;
        std::string value;
        const char* label;
    };
    // Device values are built once per device, not per entry; a null string becomes empty, so a
    // pattern such as ".*" still matches it.
    const Test tests[] = {
        { &DriverEntry::vid, hexId(device.vid), "Vid" },
        { &DriverEntry::pid, hexId(device.pid), "Pid" },
        { &DriverEntry::desc, textOf(device.desc), "Desc" },
        { &DriverEntry::driver, textOf(device.driver), "Driver" },
        { &DriverEntry::deviceId, textOf(device.device_id), "Device_id" },
        { &DriverEntry::hardwareId, textOf(device.hardware_id), "Hardware_id" },
        { &DriverEntry::compatibleId, textOf(device.compatible_id), "Compatible_id" },
        { &DriverEntry::upperFilter, textOf(device.upper_filter), "Upper_filter" },
    };
    for (const DriverEntry& entry : entries) {
        bool matches = true;
        for (const Test& test : tests) {
            const std::string& pattern = entry.*test.pattern;
            // An entry whose patterns are all empty therefore matches every device.
            if (pattern.empty()) {
                continue;
            }
            if (!matchPattern(test.value, pattern, test.label, verbose)) {
                matches = false;
                break;
            }
        }
        if (matches) {
            // The pointer refers into entries and stays usable only while that vector is
            // unchanged.
            return &entry;
        }
    }
    return nullptr;
}

bool installDriver(wdi_device_info& device, const DriverEntry& entry)
{
    // The package folder lives in the user's home; without one there is no
    // folder to use, and the library refuses the missing folder.
    const char* home = std::getenv("HOME");
    std::string folder;
    if (home != nullptr && *home != '\0') {
        folder = std::string(home) + "/wireseat/" + entry.name + "/";
    }
    const std::string infName = entry.name + ".inf";

    wdi_options_prepare_driver prepareOptions {};
    prepareOptions.driver_type = entry.driverType;
    const int prepared = wdi_prepare_driver(&device, folder.empty() ? nullptr : folder.c_str(),
                                            infName.c_str(), &prepareOptions);
    if (prepared != WDI_SUCCESS) {
        std::fprintf(stderr, "Fail to prerare driver %d\n", prepared);
        return false;
    }

    wdi_options_install_driver installOptions {};
    installOptions.hWnd = nullptr;
    installOptions.install_filter_driver = entry.filterDevice ? 1 : 0;
    installOptions.pending_install_timeout = 0;
    const int installed = wdi_install_driver(&device, folder.c_str(), infName.c_str(), &installOptions);
    if (installed != WDI_SUCCESS) {
        std::fprintf(stderr, "Fail to install driver %d\n", installed);
        return false;
    }
    return true;
}
