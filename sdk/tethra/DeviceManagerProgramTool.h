// The tool runner that runs a program as a child process. The program's path
// comes from a subclass.
#pragma once

#include "DeviceManagerTool.h"
#include "tethra_export.h"

#include <QString>
#include <QStringList>
#include <ToolProcess.h>

class TETHRA_EXPORT DeviceManagerProgramTool : public DeviceManagerTool
{
public:
    DeviceManagerProgramTool();
    ~DeviceManagerProgramTool() override;

    // Runs the program in a process of its own (see DeviceManagerTool). After
    // a time-out the program and every process it started in its process
    // group are killed and reaped before the call returns.
    int operator()(QString& output, const QStringList& arguments, int timeoutMs) const override;
    using DeviceManagerTool::operator();

    // Starts the program in process with the arguments, opened for reading and
    // writing, without waiting for the start. False, with the process left
    // untouched, when the path is empty or does not name an executable file.
    virtual bool operator()(ToolProcess& process, const QStringList& arguments) const;

    // The path of the program to run; callable from any thread. The default
    // lookups give absolute paths; a relative path is taken from the current
    // folder, never searched on the PATH.
    virtual QString getProgramPath() const = 0;
};
