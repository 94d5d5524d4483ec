// wireseat: prepares and installs drivers for the attached USB devices that a
// JSON configuration names, or lists the devices.

#include "CommandLineOptions.h"
#include "Configuration.h"
#include "DriverEntry.h"
#include "DriverInstall.h"
#include "libwdi.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void printLicense()
{
    std::printf("Using RapidJSON under MIT license\n"
                "\thttps://rapidjson.org/\n"
                "Using libwdi under LGPL v3 license\n"
                "\thttps://github.com/pbatard/libwdi\n");
}

const char* textOf(const char* text)
{
    return text != nullptr ? text : "";
}

void printDevice(const wdi_device_info& device)
{
    const uint64_t version = device.driver_version;
    std::printf("desc = %s\n", textOf(device.desc));
    std::printf("driver = %s\n", textOf(device.driver));
    std::printf("device_id = %s\n", textOf(device.device_id));
    std::printf("hardware_id = %s\n", textOf(device.hardware_id));
    std::printf("compatible_id = %s\n", textOf(device.compatible_id));
    std::printf("upper_filter = %s\n", textOf(device.upper_filter));
    std::printf("driver_version = 0x%08x\n", static_cast<unsigned>(version & 0xFFFFFFFFu));
    std::printf("driver_version parsed = %d.%d.%d.%d\n", static_cast<int>((version >> 48) & 0xFFFF),
                static_cast<int>((version >> 32) & 0xFFFF), static_cast<int>((version >> 16) & 0xFFFF),
                static_cast<int>(version & 0xFFFF));
    std::printf("vid = 0x%04x\n", static_cast<unsigned>(device.vid));
    std::printf("pid = 0x%04x\n", static_cast<unsigned>(device.pid));
    std::printf("mi = %d\n", static_cast<int>(device.mi));
    std::printf("isComposite = %d\n \n", device.is_composite);
}

} // namespace

int main(int argc, char** argv)
{
    CommandLineOptions options;
    options.parseCommandLine(argc, argv);
    // The license is handled before validity is checked, so it works without a configuration file.
    if (options.license) {
        printLicense();
        return 0;
    }
    if (!options.isValid()) {
        printUsage();
        return 1;
    }
    if (options.verbose) {
        wdi_set_log_level(0);
    }

    std::vector<DriverEntry> entries;
    // In list-only mode no configuration is read and entries stays empty, so findDriverEntry finds
    // nothing for any device.
    if (!options.listOnly && !loadConfiguration(options.getConfFile(), entries, options.verbose)) {
        std::fprintf(stderr, "Fail to parse confFile\n");
        return 1;
    }

    wdi_options_create_list listOptions {};
    listOptions.list_all = 1;
    listOptions.list_hubs = 0;
    listOptions.trim_whitespaces = 1;
    wdi_device_info* devices = nullptr;
    wdi_create_list(&devices, &listOptions);

    // devices starts null, so if the call leaves it unset the loop runs no iterations.
    for (wdi_device_info* device = devices; device != nullptr; device = device->next) {
        const DriverEntry* entry = findDriverEntry(*device, entries, options.verbose);
        // Outside list-only mode unmatched devices are skipped; in list-only mode every device is
        // printed, and in install mode a device is printed only with verbose and once matched.
        if (entry == nullptr && !options.listOnly) {
            continue;
        }
        if (options.verbose || options.listOnly) {
            printDevice(*device);
        }
        if (!options.listOnly) {
            // entry is non-null here, since a null one outside list-only mode was skipped above;
            // installDriver reports its own failures and the exit status stays 0.
            installDriver(*device, *entry);
        }
    }
    return 0;
}
