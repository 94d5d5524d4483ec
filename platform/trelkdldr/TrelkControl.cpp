/*
 * Builds the control of one object from a key=value text file named by TRELKDLDR_CONTROL.
 * fromEnvironment() leads to fromFile(), which leads to parse(), and parse() hands each line to
 * parseLine(), which fills the fields the getters return. A file that cannot be read or contains a
 * bad line still gives a scripted control, with error() set, so downloads report that error
 * instead of the unavailable text. Only the first bad line is named, but every later line is still
 * parsed and applied.
 */
#include "TrelkControl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char kControlVariable[] = "TRELKDLDR_CONTROL";

std::string trimmed(const std::string& text)
{
    // Only spaces and tabs count as blanks, not other whitespace.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An unsigned number of at most max, decimal or (with "0x") hexadecimal;
// blanks around it are allowed, signs are not.
bool parseUnsigned(const std::string& raw, bool allowHex, uint64_t max, uint64_t& value)
{
    const std::string text = trimmed(raw);
    int base = 10;
    std::string digits = text;
    // "0x" alone is not taken as hex: with size 2 it stays decimal, and the 'x' is then rejected.
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    // An empty number is rejected here; so are more than 20 digits, before any arithmetic.
    if (digits.empty() || digits.size() > 20) {
        return false;
    }
    uint64_t result = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            // Signs, inner blanks and hex letters in decimal mode all end here.
            return false;
        }
        // Overflow is checked before the multiply. With max 600000, 60000 followed by 0 passes,
        // since 60000 is not above 600000/10. Followed by 1 it fails, since 60000 is above
        // 599999/10, which is 59999.
        if (result > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            return false;
        }
        result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    value = result;
    return true;
}

} // namespace

TrelkControl TrelkControl::fromEnvironment()
{
    const char* path = std::getenv(kControlVariable);
    // An empty variable counts as unset: the control is unscripted and has no error.
    if (!path || !*path) {
        return TrelkControl();
    }
    return fromFile(path);
}

TrelkControl TrelkControl::fromFile(const std::string& path)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        // errno is taken at once, before later calls can change it.
        const int code = errno;
        TrelkControl control;
        control.m_scripted = true;
        control.m_error
            = std::string(kControlVariable) + " file " + path + " cannot be read: " + std::strerror(code);
        return control;
    }
    std::ostringstream content;
    content << file.rdbuf();
    // A read error partway through the file also gives an error control, without parsing any of
    // it.
    if (file.bad()) {
        TrelkControl control;
        control.m_scripted = true;
        control.m_error = std::string(kControlVariable) + " file " + path + " cannot be read";
        return control;
    }
    return parse(content.str(), path);
}

TrelkControl TrelkControl::parse(const std::string& content, const std::string& path)
{
    TrelkControl control;
    // Even empty content is scripted. With no result lines, every download then fails as
    // unavailable.
    control.m_scripted = true;
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        // A final newline creates no extra empty line, and a last line without one is still
        // parsed.
        start = end + 1;
        ++lineNumber;
        // One trailing carriage return is dropped, so CRLF files parse the same as LF files.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string problem;
        // Only the first problem is kept; line numbers count from 1.
        if (!control.parseLine(line, problem) && control.m_error.empty()) {
            control.m_error = std::string(kControlVariable) + " file " + path + ": line "
                + std::to_string(lineNumber) + ": " + problem;
        }
    }
    return control;
}

bool TrelkControl::parseLine(const std::string& line, std::string& problem)
{
    if (trimmed(line).empty()) {
        return true;
    }
    // Only the first '=' splits the line, so a value may itself contain '='.
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
        problem = "no key=value in '" + line + "'";
        return false;
    }
    const std::string key = trimmed(line.substr(0, equals));
    // Texts keep their blanks; switches and numbers do not need them.
    const std::string value = line.substr(equals + 1);
    // alloc, status_thread, delay_ms and the kind "ok" ignore blanks. Texts, paths and the
    // throw:/fail: prefixes do not, so "result= fail:1:x" is rejected.
    if (key == "alloc") {
        if (trimmed(value) != "null") {
            problem = "alloc takes only 'null', not '" + value + "'";
            return false;
        }
        m_allocNull = true;
    } else if (key == "result") {
        Result result;
        const std::string kind = trimmed(value);
        if (kind == "ok") {
            result.kind = Result::Kind::Ok;
        } else if (value.compare(0, 6, "throw:") == 0) {
            result.kind = Result::Kind::Throw;
            result.text = value.substr(6);
        } else if (value.compare(0, 5, "fail:") == 0) {
            const auto colon = value.find(':', 5);
            uint64_t code = 0;
            // The code ends at the next colon and may be hex. The text may hold colons:
            // "fail:0x10:bad:disk" gives code 16 and text "bad:disk".
            if (colon == std::string::npos
                || !parseUnsigned(value.substr(5, colon - 5), true, UINT32_MAX, code)) {
                problem = "result 'fail' needs fail:<code>:<text> with a 32-bit code, not '" + value + "'";
                return false;
            }
            result.kind = Result::Kind::Fail;
            result.code = static_cast<uint32_t>(code);
            result.text = value.substr(colon + 1);
        } else {
            problem = "result is ok, fail:<code>:<text> or throw:<text>, not '" + value + "'";
            return false;
        }
        m_results.push_back(result);
    } else if (key == "status") {
        // Each status line is kept verbatim, blanks included, and sent in file order.
        m_statuses.push_back(value);
    } else if (key == "status_thread") {
        const std::string flag = trimmed(value);
        if (flag != "0" && flag != "1") {
            problem = "status_thread is 0 or 1, not '" + value + "'";
            return false;
        }
        // For this and the other single-valued keys, a repeated key keeps the last value.
        m_statusThread = flag == "1";
    } else if (key == "delay_ms") {
        uint64_t delay = 0;
        if (!parseUnsigned(value, false, kMaxDelayMs, delay)) {
            problem
                = "delay_ms is a number of ms up to " + std::to_string(kMaxDelayMs) + ", not '" + value + "'";
            return false;
        }
        m_delayMs = static_cast<unsigned>(delay);
    } else if (key == "version") {
        // Any value, even an empty one, makes version() override the library version.
        m_hasVersion = true;
        m_version = value;
    } else if (key == "journal") {
        // Only a fully empty path is rejected; a path of blanks is kept as it stands.
        if (value.empty()) {
            problem = "journal needs a path";
            return false;
        }
        m_journal = value;
    } else if (key == "hold") {
        if (value.empty()) {
            problem = "hold needs a path";
            return false;
        }
        m_holdFile = value;
    } else if (key == "dealloc") {
        if (value.compare(0, 6, "throw:") != 0) {
            problem = "dealloc takes only throw:<text>, not '" + value + "'";
            return false;
        }
        m_deallocThrows = true;
        m_deallocText = value.substr(6);
    } else {
        // The message names the key with its blanks trimmed.
        problem = "unknown key '" + key + "'";
        return false;
    }
    return true;
}
