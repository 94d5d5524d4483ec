// What the shared start-up of both programs needs of the application
// controller: it makes one on the normal run, starts it with the program's
// run flag, calls terminate() once more after the event loop and deletes it
// while the application object still exists.
#pragma once

#include <VtqErrorCode.h>

class FlashManagerApplication;

class ApplicationController
{
public:
    virtual ~ApplicationController() = default;

    // Builds the run: true for the window run, false for the command-line
    // run. 0 lets the event loop start; 1 means the run stopped with success
    // (exit code 0); any other value is the exit code.
    virtual int init(FlashManagerApplication* app, bool gui) = 0;
    // Shuts the run down and asks the event loop to end with the code; safe
    // to repeat; returns the code.
    virtual VtqErrorCode::VtqErrorCodeEnum terminate(int code) = 0;
    // After terminate(): work of the run still goes on that the shut-down
    // has stopped waiting for, so the controller must not be deleted (its
    // deletion would wait for that work): the program ends at once instead.
    virtual bool leavesWorkRunning() const { return false; }
};
