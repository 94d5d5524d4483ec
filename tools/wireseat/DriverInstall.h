// Matching devices to driver entries and installing their drivers.
#pragma once

#include "DriverEntry.h"
#include "libwdi.h"

#include <string>
#include <vector>

// Whether the pattern (ECMAScript grammar, case-sensitive) matches the whole
// value. In verbose mode prints the test and its outcome.
bool matchPattern(const std::string& value, const std::string& pattern, const char* label, bool verbose);

// The first entry whose every non-empty pattern matches the device, or null.
const DriverEntry* findDriverEntry(const wdi_device_info& device, const std::vector<DriverEntry>& entries,
                                   bool verbose);

// Prepares the entry's driver package for the device in
// "$HOME/wireseat/<name>/" and installs it; failures are written to standard
// error. Returns whether both steps succeeded.
bool installDriver(wdi_device_info& device, const DriverEntry& entry);
