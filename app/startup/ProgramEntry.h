// The start-up and shut-down that the main functions of both programs share.
// A main function calls run() with its own hooks; run() creates the
// process-wide objects (message log, logging bridge, toolkit debug hook, hash
// manager, USB port map, application object, external-tool registry),
// answers the single-action options ("--version", "--help"/"-h",
// "--get-error-code") or makes the controller and runs it, and releases
// everything again on every road before the final console line.
//
// The debugger output (the first message sink and the debug hook's copy of
// every toolkit message) is silent unless the environment variable
// VQ_DEBUG_OUTPUT is non-empty; then it goes to standard error. A fatal
// toolkit message always reaches standard error.
#pragma once

#include "ApplicationController.h"

#include <MessageHandler.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class LoggerBridge;
class LogQDebugHandler;

class ProgramEntry
{
public:
    // What each program adds at the points the shared sequence leaves open.
    struct Hooks
    {
        // The run flag handed to the controller's init(): true for the window
        // run, false for the command-line run.
        bool gui = false;
        // Looks at the command line before anything is created, as the
        // process received it. May be empty.
        std::function<void(int argc, char** argv)> scanCommandLine;
        // Runs after the single-action options were read and before a
        // single-action text is shown: a code ends the program with that code
        // and the final console line; no value goes on. May be empty.
        std::function<std::optional<int>()> refuseRun;
        // Presents a single-action text; gets the argument list too.
        std::function<void(const QString& text, const QStringList& arguments)> showSingleActionText;
        // Makes the controller of the normal run; no controller counts as a
        // failed allocation (exit code 17).
        std::function<std::unique_ptr<ApplicationController>()> makeController;
    };

    ProgramEntry() = delete;

    // The whole life of the program; the result is the process exit code.
    // argc and argv are those of main(): the application object keeps them.
    static int run(int& argc, char** argv, const Hooks& hooks);

    // The console program's way to present a single-action text: as ASCII on
    // standard output, followed by a line end and a flush.
    static void writeToStandardOutput(const QString& text, const QStringList& arguments);

    // A console line: the local time as "MM/dd/yy hh:mm:ss.zzz", the level's
    // tag ("  INFO   : " ...; none for a level outside 0..5), then the text.
    static std::string getMessage(LOGLEVEL level, const std::string& text);

    // Releases the bridge, the debug hook (its previous toolkit message
    // handler comes back), the external-tool registry and the message log,
    // then, when print is set, writes "Vorteq Lite exited with code <code>"
    // to standard output (INFO for 0, ERROR otherwise). Returns code.
    static int cleanProgram(int code, LoggerBridge*& bridge, LogQDebugHandler*& qtHandler, bool print);

    // Ends the process now with the code, releasing nothing: for a run whose
    // work still goes on in other threads (the controller's
    // leavesWorkRunning()), which must neither be waited for nor see what it
    // uses go. The tools still running are killed with their process groups
    // first, and with exitLine the final console line is written. Every log
    // and result file is written as it goes, so nothing written is lost.
    [[noreturn]] static void endAtOnce(int code, bool exitLine);
};
