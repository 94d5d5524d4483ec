/*
 * Decodes UTF-8 by hand into wide characters, one code point per wchar_t, and fetches error texts
 * through whichever strerror_r form the C library declares.
 */
#include "WideText.h"

#include <cstring>

namespace probix {

namespace {

    constexpr char32_t kReplacement = 0xFFFD;

    // Picks the result of either form of strerror_r.
    [[maybe_unused]] const char* errorText(int result, const char* buffer)
    {
        // The form returning int gives 0 and fills the buffer; on failure the empty text makes
        // failureText drop the message.
        return result == 0 ? buffer : "";
    }

    [[maybe_unused]] const char* errorText(const char* result, const char*)
    {
        // The form returning a pointer gives the text itself, which need not be the buffer.
        return result;
    }

} // namespace

std::wstring wideFromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        // The lead byte's high bits give the sequence length; minimum rejects overlong forms, so
        // C0 80, which would decode to 0, below 0x80, becomes U+FFFD.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        size_t taken = 1;
        // Stops at the first byte that is not a continuation, which the next round decodes afresh:
        // E2 82 followed by 'A' gives U+FFFD and then 'A'.
        while (taken < length && i + taken < size && (bytes[i + taken] & 0xC0) == 0x80) {
            code = (code << 6) | (bytes[i + taken] & 0x3F);
            ++taken;
        }
        if (taken < length || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = kReplacement;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += taken;
    }
    return out;
}

std::string systemErrorText(int error)
{
    char buffer[256] = {};
    return errorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

} // namespace probix
