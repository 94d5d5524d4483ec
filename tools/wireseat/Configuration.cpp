/*
 * Turns a JSON configuration file into a list of DriverEntry values. loadConfiguration parses the
 * whole file, then hands each root member named exactly "driver" to readDriverEntry.
 * readDriverEntry reads the required name, driver type and filter flag, then the optional match
 * patterns, through getStringMember, getIntMember and getBoolMember, which all look names up with
 * findMember. Each pattern is compiled here, so a malformed one rejects its entry at load time; a
 * rejected entry is reported and the rest are still read.
 */
#include "Configuration.h"

#include <rapidjson/filereadstream.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

namespace {

// The read buffer of the configuration file.
constexpr size_t kReadBufferSize = 65536;

// Deleter for the unique_ptr holding the file, so every return path of loadConfiguration closes
// it; unique_ptr never calls it for a null pointer.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Looks a member up by its whole name (a member name may hold a NUL).
const rapidjson::Value* findMember(const rapidjson::Value& object, const char* name)
{
    // strlen ends the wanted name at its first NUL, while a JSON name carries its own length;
    // comparing lengths first keeps a member "name\0x" (length 6) from answering "name" (length
    // 4).
    const size_t length = std::strlen(name);
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        if (member->name.GetStringLength() == length
            && std::memcmp(member->name.GetString(), name, length) == 0) {
            return &member->value;
        }
    }
    return nullptr;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads text as a whole integer: "0x" and hexadecimal digits, else decimal
// with optional leading blanks and sign. Nothing may follow the digits.
bool parseInteger(const std::string& text, int32_t& value)
{
    const char* start = text.c_str();
    const char* end = start + text.size();
    long long result = 0;
    // Only a lowercase "0x" prefix selects hexadecimal; "0X1F" falls to the decimal branch and
    // fails on the 'X', and an empty text fails there for lack of digits.
    if (text.compare(0, 2, "0x") == 0) {
        const char* digits = start + 2;
        if (digits == end) {
            return false;
        }
        // Every character is checked before strtoll so that strtoll cannot accept blanks, a sign
        // or a second prefix on its own; "0x-1" and "0x0x1" are refused here.
        for (const char* p = digits; p != end; ++p) {
            if (!std::isxdigit(static_cast<unsigned char>(*p))) {
                return false;
            }
        }
        char* stop = nullptr;
        errno = 0;
        result = std::strtoll(digits, &stop, 16);
        if (errno != 0 || stop != end) {
            return false;
        }
    } else {
        // Leading blanks are skipped by hand, so the digit check starts at the sign or first
        // digit; trailing blanks are not skipped and make the text invalid.
        const char* p = start;
        while (p != end
               && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) {
            ++p;
        }
        const char* digits = p;
        if (digits != end && (*digits == '+' || *digits == '-')) {
            ++digits;
        }
        if (digits == end) {
            return false;
        }
        for (const char* q = digits; q != end; ++q) {
            if (!isDigit(*q)) {
                return false;
            }
        }
        char* stop = nullptr;
        errno = 0;
        // Parsing starts at p rather than digits so the sign is kept: "-12" gives -12.
        result = std::strtoll(p, &stop, 10);
        if (errno != 0 || stop != end) {
            return false;
        }
    }
    // Keeps the value within the 32-bit field: "2147483647" passes, "2147483648" and "0x80000000"
    // fail, and "-2147483648" is the lowest accepted.
    if (result < INT32_MIN || result > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(result);
    return true;
}

bool isValidDriverName(const std::string& name)
{
    // "." and ".." would name the current and parent folder; the character set below has no '/' or
    // '\\', so no accepted name spans folders.
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.'
            || c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool isValidPattern(const std::string& pattern)
{
    try {
        // Uses the same ECMAScript flag as matchPattern, so a pattern accepted here also compiles
        // there; the object exists only to provoke regex_error.
        const std::regex expression(pattern, std::regex::ECMAScript);
        (void)expression;
        return true;
    } catch (const std::regex_error&) {
        return false;
    }
}

// Links a JSON key to the DriverEntry field that stores its pattern, so one loop handles every
// pattern member, checked and printed in table order.
struct PatternMember
{
    const char* key;
    std::string DriverEntry::*field;
};

const PatternMember kPatternMembers[] = {
    { "vid", &DriverEntry::vid },
    { "pid", &DriverEntry::pid },
    { "desc", &DriverEntry::desc },
    { "driver", &DriverEntry::driver },
    { "device_id", &DriverEntry::deviceId },
    { "hardware_id", &DriverEntry::hardwareId },
    { "compatible_id", &DriverEntry::compatibleId },
    { "upper_filter", &DriverEntry::upperFilter },
};

// Reads one driver object; false (after its message) skips it.
bool readDriverEntry(const rapidjson::Value& value, DriverEntry& entry, bool verbose)
{
    if (!value.IsObject()) {
        std::fprintf(stderr, "Invalid driver structure detected (type=%d).\n",
                     static_cast<int>(value.GetType()));
        return false;
    }
    // A name cut to the buffer would name another package: a longer one is
    // not a name.
    if (!getStringMember(value, "name", entry.name) || entry.name.size() > kMaxStringBytes) {
        std::fprintf(stderr, "'name' not found in driver structure.\n");
        return false;
    }
    // The name becomes a folder and file names.
    if (!isValidDriverName(entry.name)) {
        std::fprintf(stderr, "Invalid driver name '%s'.\n", entry.name.c_str());
        return false;
    }
    if (verbose) {
        std::printf("name : %s\n", entry.name.c_str());
    }
    // name, driver_type and filter_device are required, in this order; the first missing or
    // unusable one rejects the entry, and the caller discards the partly filled entry.
    if (!getIntMember(value, "driver_type", entry.driverType)) {
        std::fprintf(stderr, "'driver_type not found for %s.\n", entry.name.c_str());
        return false;
    }
    if (verbose) {
        std::printf("\t'driver_type' : %d\n", entry.driverType);
    }
    if (!getBoolMember(value, "filter_device", entry.filterDevice)) {
        std::fprintf(stderr, "'filter_device' not found for %s.\n", entry.name.c_str());
        return false;
    }
    if (verbose) {
        std::printf("\t'filter_device' : %d\n", entry.filterDevice ? 1 : 0);
    }
    for (const PatternMember& member : kPatternMembers) {
        std::string pattern;
        // An absent pattern, or one that is not a string, is skipped silently; its field stays
        // empty, which findDriverEntry treats as not tested.
        if (!getStringMember(value, member.key, pattern)) {
            continue;
        }
        // A cut pattern would match other devices.
        if (pattern.size() > kMaxStringBytes) {
            std::fprintf(stderr, "Pattern too long for %s.\n", entry.name.c_str());
            return false;
        }
        if (!isValidPattern(pattern)) {
            std::fprintf(stderr, "Invalid pattern '%s' for %s.\n", pattern.c_str(), entry.name.c_str());
            return false;
        }
        entry.*member.field = pattern;
        if (verbose) {
            std::printf("\tmatch %s : '%s'\n", member.key, pattern.c_str());
        }
    }
    return true;
}

} // namespace

bool loadConfiguration(const std::string& file, std::vector<DriverEntry>& entries, bool verbose)
{
    const std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.c_str(), "rb"));
    if (!stream) {
        std::fprintf(stderr, "Can't open configuration file %s\n", file.c_str());
        return false;
    }
    const std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
    // FileReadStream refills this buffer as it reads, so the file may be larger than
    // kReadBufferSize.
    rapidjson::FileReadStream input(stream.get(), buffer.get(), kReadBufferSize);
    rapidjson::Document document;
    // Iterative parsing: deeply nested values cannot exhaust the stack.
    document.ParseStream<rapidjson::kParseIterativeFlag>(input);
    // A parse error or a non-object root rejects the whole file; an object with no usable "driver"
    // member still returns true with nothing added.
    if (document.HasParseError() || !document.IsObject()) {
        std::fprintf(stderr, "configuration file is invalid\n");
        return false;
    }
    static const char kDriverKey[] = "driver";
    // sizeof counts the terminating NUL, so the length is 6, the characters of "driver".
    const size_t keyLength = sizeof kDriverKey - 1;
    // Walks all root members instead of looking one up, so each member named "driver" adds an
    // entry in file order; entries is appended to, not cleared.
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        if (member->name.GetStringLength() != keyLength
            || std::memcmp(member->name.GetString(), kDriverKey, keyLength) != 0) {
            continue;
        }
        DriverEntry entry;
        if (readDriverEntry(member->value, entry, verbose)) {
            entries.push_back(entry);
        }
    }
    return true;
}

bool getStringMember(const rapidjson::Value& object, const char* name, std::string& value)
{
    const rapidjson::Value* member = findMember(object, name);
    if (member == nullptr || !member->IsString()) {
        return false;
    }
    value.assign(member->GetString(), member->GetStringLength());
    return true;
}

bool getIntMember(const rapidjson::Value& object, const char* name, int32_t& value)
{
    const rapidjson::Value* member = findMember(object, name);
    if (member == nullptr) {
        return false;
    }
    // IsInt holds only for integral numbers within int32: 5 is read, while 5.0 and 3000000000 are
    // refused.
    if (member->IsNumber()) {
        // A number with a fraction, or one beyond 32 bits, is no driver type.
        if (!member->IsInt()) {
            return false;
        }
        value = member->GetInt();
        return true;
    }
    if (member->IsString()) {
        // The text is read into the 256-byte buffer: a longer one cannot be
        // read whole.
        if (member->GetStringLength() > kMaxStringBytes) {
            return false;
        }
        return parseInteger(std::string(member->GetString(), member->GetStringLength()), value);
    }
    return false;
}

bool getBoolMember(const rapidjson::Value& object, const char* name, bool& value)
{
    const rapidjson::Value* member = findMember(object, name);
    if (member == nullptr || !member->IsBool()) {
        return false;
    }
    value = member->GetBool();
    return true;
}
