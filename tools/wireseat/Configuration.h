// Reading the installer's JSON configuration.
#pragma once

#include "DriverEntry.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most bytes a string value of the configuration may hold.
constexpr size_t kMaxStringBytes = 255;

// Reads every "driver" member of the file's root object into entries, in file
// order, skipping bad entries with a message on standard error; in verbose
// mode prints each entry. Returns false when the file cannot be opened or is
// not a JSON object.
bool loadConfiguration(const std::string& file, std::vector<DriverEntry>& entries, bool verbose);

// Each reads one member of a driver object and returns whether it is present
// with a usable type and value; value is left alone otherwise.
// A string member is given whole: callers decide about one over
// kMaxStringBytes.
bool getStringMember(const rapidjson::Value& object, const char* name, std::string& value);
// An integer number, or a string that is wholly one ("0x" and hexadecimal
// digits, else decimal with optional leading blanks and sign), within the
// signed 32-bit range.
bool getIntMember(const rapidjson::Value& object, const char* name, int32_t& value);
bool getBoolMember(const rapidjson::Value& object, const char* name, bool& value);
