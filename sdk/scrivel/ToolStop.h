// A station's stop (a service manager stopping the station's control group,
// a terminal's Ctrl-C reaching its process group) signals the program and
// every tool below it, in no set order: a tool may die of the stop a moment
// before the program takes it. Every step that runs a tool (a command of a
// flash, the reboot that starts one, the console's reboot before a flash in
// download mode) or waits on one (a scan's listings and queries) tells a
// tool ended so from a failure: it gives the program's own stop this one
// moment to come before it judges the tool, and when the stop comes the step
// ends as stopped.
//
// It lives in the logging library, beside ToolProcess, so that the device
// discovery library, which runs the scan's tools, and the application, which
// runs every other tool, tell such a tool by the same rule.
#pragma once

#include "scrivel_export.h"

#include <QString>

class ToolProcess;

class SCRIVEL_EXPORT ToolStop
{
public:
    ToolStop() = delete;

    // How long a step whose tool a stop signal ended waits for the program's
    // own stop.
    static const int WAIT_MS = 2000;
    // How often a step that holds its thread while a tool runs (a reboot)
    // looks for a stop or a cut of its flash, which then kills the tool.
    static const int LOOK_MS = 20;

    // The stop signal (SIGINT, SIGTERM, SIGHUP) that ended the program, or 0.
    // The program was killed by it, or exited with 128 + its number: the code
    // a shell or script ends with when the command it ran was killed by it,
    // often before (or without) its own signal. A program killed by any other
    // signal (the program's own kill after a time-out or a cancel) or that
    // exited with any other code gives 0.
    static int signalOf(const ToolProcess& p_kProcess);

    // "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
    static QString signalName(int p_iSignal);

    // The line a step logs when it begins to wait: the program's file name,
    // the signal's name and the bound.
    static QString waitingText(const QString& p_sProgram, int p_iSignal);
};
