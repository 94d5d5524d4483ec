// What the graphical program vorteqlite adds to the shared start-up: it
// refuses "--cli", which belongs to the console program, shows a
// single-action text in a read-only text dialog, and runs the controller in
// its window run. A test program reuses the same hooks.
#pragma once

#include "ProgramEntry.h"

#include <QString>
#include <QStringList>

#include <optional>

class GuiProgram
{
public:
    GuiProgram() = delete;

    // The refusal that follows the banner when "--cli" is given.
    static const QString CLI_REFUSAL;
    // The line on standard error when no display can be opened.
    static const QString NO_DISPLAY_MESSAGE;
    // The exit code of a refused "--cli".
    static constexpr int CLI_REFUSED_CODE = 11;
    // The exit code without a display.
    static constexpr int NO_DISPLAY_CODE = 17;

    // Runs before anything is created. Without DISPLAY, WAYLAND_DISPLAY or
    // QT_QPA_PLATFORM the toolkit would abort: with "--cli" among the
    // arguments the offscreen platform is chosen, so that road still ends
    // in the refusal; otherwise the message goes to standard error and the
    // code to end with is returned.
    static std::optional<int> prepareDisplay(int argc, char** argv);

    // The hooks of the graphical program.
    static ProgramEntry::Hooks hooks();

    // The single-action text dialog: read-only text without line wrap above
    // an OK button, sized to the text within the desktop, centred, modal.
    static void showSingleActionText(const QString& text, const QStringList& arguments);
};
