// A function object that runs one command line of an outside tool (adb,
// fastboot) and returns its exit code and output. Whoever receives a tool
// owns it and deletes it.
#pragma once

#include "tethra_export.h"

#include <QString>
#include <QStringList>

class TETHRA_EXPORT DeviceManagerTool
{
public:
    // Result codes besides the tool's own exit codes (0 to 255).
    enum Result
    {
        // The program was not launched: no path, no such file, not
        // executable, or it could not be started. The output is untouched.
        NotLaunched = -1,
        // The program crashed; the output holds what it printed.
        Crashed = -2,
        // The program was still running when the time-out passed, or when
        // the calling thread was asked to stop (QThread's interruption, a
        // scanner that stops). It has been killed; the output holds what it
        // printed until then.
        TimedOut = -3
    };

    // The most a run keeps of what the tool printed: its last bytes, whole
    // lines only. A listing line is well under 200 bytes, so this holds the
    // listing of thousands of devices after any amount of other output.
    static const int kKeptOutputBytes = 1024 * 1024;

    DeviceManagerTool();
    virtual ~DeviceManagerTool();

    DeviceManagerTool(const DeviceManagerTool&) = delete;
    DeviceManagerTool& operator=(const DeviceManagerTool&) = delete;

    // Runs the tool with the arguments, waits at most timeoutMs milliseconds
    // (-1: no limit), stores what it printed (standard output and error
    // merged, at most the last kKeptOutputBytes of it, cut at the first NUL
    // byte, one character per byte) in output and returns the exit code or
    // one of the Result codes.
    virtual int operator()(QString& output, const QStringList& arguments, int timeoutMs) const = 0;
    // The same with the output dropped.
    virtual int operator()(const QStringList& arguments, int timeoutMs) const;
};
