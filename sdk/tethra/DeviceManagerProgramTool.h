// The tool runner that runs a program as a child process. The program's path
// comes from a subclass. It keeps count of the runs whose program a stop
// signal ended (ToolStop), for whoever waits on runs it does not make itself.
#pragma once

#include "DeviceManagerTool.h"
#include "tethra_export.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <ToolProcess.h>

class TETHRA_EXPORT DeviceManagerProgramTool : public DeviceManagerTool
{
public:
    // The runs of every runner of this process whose program a stop signal
    // ended: how many there were so far, and the program (its path) and the
    // signal of the last one.
    struct StopEndedRuns
    {
        quint64 count = 0;
        QString lastProgram;
        int lastSignal = 0;
    };

    // A step that waits on runs made elsewhere (a console start waiting for
    // a scan, whose listings and queries run on the scanner's thread)
    // compares the count before and after its wait: a stop signal that ended
    // one of them left devices out of what the runs tell, and gives the
    // program's own stop its moment before the step goes on. Callable from
    // any thread.
    static StopEndedRuns stopEndedRuns();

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
