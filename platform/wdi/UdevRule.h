// The udev rule that opens one USB device to user-space access.
#pragma once

#include <string>

namespace wdi {

class UdevRule
{
public:
    UdevRule(unsigned short vendorId, unsigned short productId);

    // The rule line with its line feed. It holds the two ids as four
    // lower-case hexadecimal digits each and fixed text only, so nothing a
    // device or a caller names can add a directive to it.
    std::string text() const;

    // "70-wireseat-<packageName>-<vid>_<pid>.rules".
    std::string fileName(const std::string& packageName) const;

    // Has udev read its rules again and apply them to the attached devices
    // with these ids, through udevadm when it is on PATH. A udevadm that
    // cannot start, fails or times out gives a warning on standard error.
    void applyNow() const;

private:
    std::string m_vendor;
    std::string m_product;
};

} // namespace wdi
