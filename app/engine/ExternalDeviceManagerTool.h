// The tool runner through which the device library runs adb and fastboot at
// the paths of the process's external-tool registry (FlashUtils::m_pkManager).
// The path is looked up afresh for every run, so a path changed in the
// registry applies from the next run on.
#pragma once

#include <DeviceManagerProgramTool.h>

#include <QString>

class ExternalDeviceManagerTool : public DeviceManagerProgramTool
{
public:
    explicit ExternalDeviceManagerTool(const QString& p_sToolId);
    ~ExternalDeviceManagerTool() override;

    // The registry's path for the tool id; null while there is no registry,
    // so the program is not started. Callable from any thread.
    QString getProgramPath() const override;

private:
    const QString toolId;
};
