// The four functions of the driver-installation library.

#include "libwdi.h"

#include "FileSystem.h"
#include "UdevRule.h"
#include "UsbDeviceList.h"
#include "WdiLog.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using wdi::FileSystem;
using wdi::UdevRule;
using wdi::WdiLog;

namespace {

// Driver types 0 to 3 all mean user-space access to the device.
constexpr int kLastDriverType = 3;
// Read by rulesFolder; when it is unset or empty, installation writes into kDefaultRulesFolder.
constexpr const char* kRulesFolderVariable = "WDI_UDEV_RULES_DIR";
constexpr const char* kDefaultRulesFolder = "/etc/udev/rules.d";
// Only removed from names longer than the suffix, so an inf_name of exactly ".inf" keeps all four
// characters as its package name.
constexpr const char* kPackageSuffix = ".inf";

// The package name of an INF file name "<name>.inf", checked to be a plain
// file name; empty when it is not one.
std::string packageName(const char* infName)
{
    // A null inf_name gives an empty name, which both callers turn into WDI_ERROR_INVALID_PARAM.
    if (infName == nullptr) {
        WdiLog::failure("no driver package name given");
        return std::string();
    }
    std::string name = infName;
    const size_t suffixLength = std::strlen(kPackageSuffix);
    // The comparison is case-sensitive: "my_dev.inf" gives "my_dev", while "my_dev.INF" keeps its
    // whole text.
    if (name.size() > suffixLength
        && name.compare(name.size() - suffixLength, suffixLength, kPackageSuffix) == 0) {
        name.resize(name.size() - suffixLength);
    }
    // Since '/' is not an allowed character and "." and ".." are refused, the name joined to a
    // folder always names an entry directly inside that folder.
    bool plain = !name.empty() && name != "." && name != "..";
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '.' || c == '_' || c == '-';
        // The loop does not stop early: once a character is refused, plain stays false for the
        // rest.
        plain = plain && allowed;
    }
    if (!plain) {
        WdiLog::failure("invalid driver package name '" + std::string(infName) + "'");
        return std::string();
    }
    return name;
}

// The value is used as it stands, and callers always append '/', so a trailing slash gives a
// doubled one.
std::string rulesFolder()
{
    const char* folder = std::getenv(kRulesFolderVariable);
    return folder != nullptr && *folder != '\0' ? folder : kDefaultRulesFolder;
}

} // namespace

extern "C" {

// The level is stored without a range check.
int wdi_set_log_level(int level)
{
    WdiLog::setLevel(level);
    return WDI_SUCCESS;
}

int wdi_create_list(struct wdi_device_info** list, struct wdi_options_create_list* options)
{
    if (list == nullptr) {
        WdiLog::failure("no place given for the device list");
        return WDI_ERROR_INVALID_PARAM;
    }
    // options->list_all and options->list_hubs are never read here.
    const bool trim = options != nullptr && options->trim_whitespaces != 0;
    return wdi::UsbDeviceList::create(*list, trim);
}

int wdi_prepare_driver(struct wdi_device_info* device_info, const char* path, const char* inf_name,
                       struct wdi_options_prepare_driver* options)
{
    try {
        if (device_info == nullptr) {
            WdiLog::failure("no device given");
            return WDI_ERROR_INVALID_PARAM;
        }
        if (path == nullptr || *path == '\0') {
            WdiLog::failure("no folder given for the driver package");
            return WDI_ERROR_INVALID_PARAM;
        }
        // The name is checked before any folder is created, so a refused name leaves the disk
        // untouched.
        const std::string name = packageName(inf_name);
        if (name.empty()) {
            return WDI_ERROR_INVALID_PARAM;
        }
        // The type is only checked: the written rule depends on the vendor and product ids alone.
        const int driverType = options != nullptr ? options->driver_type : 0;
        if (driverType < 0 || driverType > kLastDriverType) {
            WdiLog::failure("unsupported driver type " + std::to_string(driverType));
            return WDI_ERROR_INVALID_PARAM;
        }
        std::string folder = path;
        // Trailing slashes are dropped but a lone "/" is kept: "/tmp/pkg//" gives "/tmp/pkg" and
        // "///" gives "/".
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        std::string failedPath;
        int error = 0;
        if (!FileSystem::makeFolders(folder, failedPath, error)) {
            WdiLog::systemFailure("cannot create folder", failedPath, error);
            return WDI_ERROR_IO;
        }
        // Avoids a doubled slash at the root: folder "/" and name "dev" give "/dev.rules", folder
        // "/tmp/pkg" gives "/tmp/pkg/dev.rules".
        const std::string file = (folder == "/" ? folder : folder + '/') + name + ".rules";
        if (!FileSystem::writeFile(file, UdevRule(device_info->vid, device_info->pid).text(), error)) {
            WdiLog::systemFailure("cannot write", file, error);
            return WDI_ERROR_IO;
        }
        WdiLog::detail("wrote " + file);
        return WDI_SUCCESS;
    } catch (const std::bad_alloc&) {
        WdiLog::failure("out of memory");
        return WDI_ERROR_RESOURCE;
    }
}

int wdi_install_driver(struct wdi_device_info* device_info, const char* path, const char* inf_name,
                       struct wdi_options_install_driver* options)
{
    (void)path;
    (void)options;
    try {
        if (device_info == nullptr) {
            WdiLog::failure("no device given");
            return WDI_ERROR_INVALID_PARAM;
        }
        const std::string name = packageName(inf_name);
        if (name.empty()) {
            return WDI_ERROR_INVALID_PARAM;
        }
        // Unlike wdi_prepare_driver, no folder is created here, and the file name comes from
        // rule.fileName rather than "<name>.rules".
        const UdevRule rule(device_info->vid, device_info->pid);
        const std::string file = rulesFolder() + '/' + rule.fileName(name);
        int error = 0;
        if (!FileSystem::writeFile(file, rule.text(), error)) {
            WdiLog::systemFailure("cannot write", file, error);
            return WDI_ERROR_IO;
        }
        WdiLog::detail("wrote " + file);
        // Runs only after the rule file was written; its outcome does not change the result, which
        // is WDI_SUCCESS from here on.
        rule.applyNow();
        return WDI_SUCCESS;
    } catch (const std::bad_alloc&) {
        WdiLog::failure("out of memory");
        return WDI_ERROR_RESOURCE;
    }
}

} // extern "C"
