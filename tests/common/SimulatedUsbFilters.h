// The programs' six USB filters in their order (SoC, fastboot, adb, DFU,
// J-Link, JTAG), adb and fastboot run from the simulated devices, and what a
// device manager needs to scan with them. For the test modules that link the
// device library and the simulation. The filters outlive every device
// manager they are given to: the manager stops and deletes the scanner.
#pragma once

#include "../sim/SimDevices.h"
#include "ProgramPathTool.h"

#include <AdbDeviceFilter.h>
#include <AndroidDevicePropertyManagerAllocator.h>
#include <DeviceManager.h>
#include <DfuDeviceFilter.h>
#include <FastbootDeviceFilter.h>
#include <JLinkDeviceFilter.h>
#include <JTagDeviceFilter.h>
#include <SocDeviceFilter.h>
#include <UsbDeviceScanner.h>

#include <initializer_list>

namespace vqtest {

class SimulatedUsbFilters
{
public:
    SimulatedUsbFilters()
        : SimulatedUsbFilters(new ProgramPathTool(SimDevices::adbPath()),
                              new ProgramPathTool(SimDevices::fastbootPath()))
    {
    }
    // The filters run adb and fastboot through these runners, which they own.
    SimulatedUsbFilters(DeviceManagerTool* p_pkAdb, DeviceManagerTool* p_pkFastboot)
        : fastboot(p_pkFastboot)
        , adb(p_pkAdb)
    {
    }
    SimulatedUsbFilters(const SimulatedUsbFilters&) = delete;
    SimulatedUsbFilters& operator=(const SimulatedUsbFilters&) = delete;

    // Gives the manager the property managers of Android devices, whose adb
    // and fastboot are the simulation's.
    static void addPropertyManagers(DeviceManager& p_kManager)
    {
        p_kManager.addPropertyManagerAllocator(new AndroidDevicePropertyManagerAllocator(
            new ProgramPathTool(SimDevices::adbPath()), new ProgramPathTool(SimDevices::fastbootPath()),
            nullptr));
    }

    // Gives the manager a USB scanner of the six filters, in their order,
    // with a round every p_iIntervalMs. With p_bPlugEvents the scanner also
    // scans on the plug events of the simulated tree, as the programs' one
    // does; build it then on the thread that runs the event loop.
    UsbDeviceScanner* addScanner(DeviceManager& p_kManager, int p_iIntervalMs = 100,
                                 bool p_bPlugEvents = false)
    {
        auto* scanner = p_bPlugEvents ? new UsbDeviceScanner() : new UsbDeviceScanner(nullptr);
        for (DeviceFilter* filter :
             std::initializer_list<DeviceFilter*> { &soc, &fastboot, &adb, &dfu, &jlink, &jtag }) {
            scanner->addFilter(filter);
        }
        scanner->setScanInterval(p_iIntervalMs);
        p_kManager.addScanner(scanner);
        return scanner;
    }

    // Both: the Android property managers, then the scanner.
    void attachTo(DeviceManager& p_kManager)
    {
        addPropertyManagers(p_kManager);
        addScanner(p_kManager);
    }

    SocDeviceFilter soc;
    FastbootDeviceFilter fastboot;
    AdbDeviceFilter adb;
    DfuDeviceFilter dfu;
    JLinkDeviceFilter jlink;
    JTagDeviceFilter jtag;
};

} // namespace vqtest
