/*
 * Formats the scan's messages, adding port prefixes and system error texts, and hands them as wide
 * strings to the caller's callback; with no callback, or an empty text, nothing is sent.
 */
#include "UsbWalkLog.h"

#include "WideText.h"

namespace probix {

UsbWalkLog::UsbWalkLog(USBScan_LogCallback callback, void* user)
    : m_callback(callback)
    , m_user(user)
{
}

void UsbWalkLog::message(USBScan_LogLevel level, const std::string& text) const
{
    send(level, text);
}

void UsbWalkLog::portMessage(USBScan_LogLevel level, const USBScan_PortPath& path, unsigned port,
                             const std::string& text) const
{
    send(level, portPrefix(path, port) + text);
}

void UsbWalkLog::failure(USBScan_LogLevel level, const std::string& text, int error) const
{
    if (error != 0) {
        send(level, failureText(text, error));
    }
}

void UsbWalkLog::portFailure(USBScan_LogLevel level, const USBScan_PortPath& path, unsigned port,
                             const std::string& text, int error) const
{
    if (error != 0) {
        send(level, portPrefix(path, port) + failureText(text, error));
    }
}

std::string UsbWalkLog::portPrefix(const USBScan_PortPath& path, unsigned port)
{
    // Path 1/2 with port 3 gives "[Port 1/2/3] ", port 0 gives "[Port 1/2] ", and a seven-element
    // path never takes the port.
    std::string prefix = "[Port ";
    const unsigned count = path.count < 7 ? path.count : 7;
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0) {
            prefix += '/';
        }
        prefix += std::to_string(path.elements[i]);
    }
    if (port != 0 && count < 7) {
        prefix += '/';
        prefix += std::to_string(port);
    }
    prefix += "] ";
    return prefix;
}

void UsbWalkLog::send(USBScan_LogLevel level, const std::string& text) const
{
    if (m_callback == nullptr || text.empty()) {
        return;
    }
    // The wide copy lives only until this function returns, which is why the callback may not keep
    // the pointer.
    const std::wstring wide = wideFromUtf8(text);
    m_callback(level, wide.c_str(), m_user);
}

std::string UsbWalkLog::failureText(const std::string& text, int error)
{
    std::string system = systemErrorText(error);
    // The system text ends the message; trailing blanks and line breaks would
    // only pad it.
    while (!system.empty()
           && (system.back() == ' ' || system.back() == '\n' || system.back() == '\r'
               || system.back() == '\t')) {
        system.pop_back();
    }
    // An empty system text makes the whole message empty, which send then drops, so such a failure
    // goes unreported.
    if (system.empty()) {
        return std::string();
    }
    return text + " : " + system;
}

} // namespace probix
