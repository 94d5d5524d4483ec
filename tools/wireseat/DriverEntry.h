// One driver entry of the installer's configuration.
#pragma once

#include <cstdint>
#include <string>

struct DriverEntry
{
    // The driver package's name, also the name of its folder and files.
    std::string name;
    int32_t driverType = 0;
    bool filterDevice = false;
    // Regular expressions (ECMAScript grammar) that the whole device value
    // must match; an empty one is not tested.
    std::string vid;
    std::string pid;
    std::string desc;
    std::string driver;
    std::string deviceId;
    std::string hardwareId;
    std::string compatibleId;
    std::string upperFilter;
};
