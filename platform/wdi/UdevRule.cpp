/*
 * Builds a udev rule and its file name from a vendor and product id, and has udevadm reload the
 * rules and replay "add" events for matching USB devices. Both ids are kept as four hexadecimal
 * digits used by every method.
 */
#include "UdevRule.h"

#include "ChildRun.h"
#include "WdiLog.h"

#include <cstdio>
#include <vector>

namespace wdi {

namespace {

    // How long one udevadm call may take.
    constexpr int kUdevadmTimeoutMs = 30000;

    // For example, 0x1d gives "001d"; four digits and the NUL fit in 8 bytes.
    std::string hexId(unsigned short id)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
        return text;
    }

    // Used only for the log line; arguments are joined by single spaces without quoting.
    std::string commandLine(const std::string& program, const std::vector<std::string>& arguments)
    {
        std::string line = program;
        for (const std::string& argument : arguments) {
            line += ' ';
            line += argument;
        }
        return line;
    }

} // namespace

UdevRule::UdevRule(unsigned short vendorId, unsigned short productId)
    : m_vendor(hexId(vendorId))
    , m_product(hexId(productId))
{
}

std::string UdevRule::text() const
{
    return "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + m_vendor + "\", ATTR{idProduct}==\"" + m_product
        + "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n";
}

std::string UdevRule::fileName(const std::string& packageName) const
{
    return "70-wireseat-" + packageName + "-" + m_vendor + "_" + m_product + ".rules";
}

void UdevRule::applyNow() const
{
    // Without udevadm nothing is run and nothing is logged; the rule still applies when the device
    // is next plugged.
    const std::string udevadm = ChildRun::findOnPath("udevadm");
    if (udevadm.empty()) {
        return;
    }
    const std::vector<std::vector<std::string>> calls = {
        { "control", "--reload" },
        { "trigger", "--action=add", "--subsystem-match=usb", "--attr-match=idVendor=" + m_vendor,
          "--attr-match=idProduct=" + m_product },
    };
    // The order matters: the rules are reloaded first, then the trigger applies them.
    for (const std::vector<std::string>& arguments : calls) {
        WdiLog::detail("running " + commandLine(udevadm, arguments));
        const ChildRun::Result result = ChildRun::run(udevadm, arguments, kUdevadmTimeoutMs);
        if (!result.succeeded) {
            // Triggering makes no sense when the rules were not read again.
            WdiLog::raw("WARNING: udevadm failed (" + result.reason
                        + "); the rule applies when the device is next plugged.\n");
            return;
        }
    }
}

} // namespace wdi
