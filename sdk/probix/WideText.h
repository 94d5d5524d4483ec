// Text conversions of the USB enumeration library.
#pragma once

#include <string>

namespace probix {

// Decodes UTF-8 into a wide string; a malformed sequence becomes U+FFFD.
std::wstring wideFromUtf8(const std::string& text);

// The system's text for an error number, as strerror gives it.
std::string systemErrorText(int error);

} // namespace probix
