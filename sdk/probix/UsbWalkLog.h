// The messages of one scan, sent to the caller's log callback.
#pragma once

#include "UsbScan.h"

#include <string>

namespace probix {

class UsbWalkLog
{
public:
    // callback may be null: nothing is then reported.
    UsbWalkLog(USBScan_LogCallback callback, void* user);

    // A message without a prefix.
    void message(USBScan_LogLevel level, const std::string& text) const;

    // A message about a hub (port 0) or one of its ports, prefixed with
    // "[Port <path>/<port>] ". The port is added when it is not 0 and the path
    // has fewer than 7 elements.
    void portMessage(USBScan_LogLevel level, const USBScan_PortPath& path, unsigned port,
                     const std::string& text) const;

    // A failed system call: the text, " : " and the system's text for error.
    // Nothing is sent when error is 0.
    void failure(USBScan_LogLevel level, const std::string& text, int error) const;
    void portFailure(USBScan_LogLevel level, const USBScan_PortPath& path, unsigned port,
                     const std::string& text, int error) const;

    // The "[Port ...] " prefix of a path and port.
    static std::string portPrefix(const USBScan_PortPath& path, unsigned port);

private:
    void send(USBScan_LogLevel level, const std::string& text) const;
    static std::string failureText(const std::string& text, int error);

    USBScan_LogCallback m_callback;
    void* m_user;
};

} // namespace probix
