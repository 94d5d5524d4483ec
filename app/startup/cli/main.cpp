// The console program vorteqlitecli: the shared start-up and shut-down with
// the controller in its command-line run. Single-action texts go to standard
// output, and the program never opens a window.

#include <ProgramEntry.h>
#include <Vorteq.h>

#include <QtGlobal>

#include <memory>
#include <new>

int main(int argc, char** argv)
{
    // The application object is made with the window system; without a
    // platform of the user's choice it runs offscreen, so a stale DISPLAY
    // cannot abort a console run.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    ProgramEntry::Hooks hooks;
    hooks.gui = false;
    hooks.showSingleActionText = &ProgramEntry::writeToStandardOutput;
    hooks.makeController = [] { return std::unique_ptr<ApplicationController>(new (std::nothrow) Vorteq()); };
    return ProgramEntry::run(argc, argv, hooks);
}
