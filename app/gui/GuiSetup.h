// What the graphical classes need before the first window is built: the
// compiled-in images, the fonts the forms name and windows that fit the screen.
#pragma once

#include <QString>

class GuiSetup
{
public:
    GuiSetup() = delete;

    // Makes the images of the static library's resource file available
    // (a static library's resource initialiser is otherwise dropped by the
    // linker), maps the two font families the forms name onto the installed
    // metric-compatible sans family, so that fixed sizes lay out alike on
    // every machine, gives the application its 8-point dialog font, and
    // makes every window fit its screen when it is shown (ScreenFit).
    // Called once, right after the application object exists.
    static void init();

    // The family of the pages' and panels' forms.
    static const QString FORM_FONT_FAMILY;
    // The family of the application font and of table views.
    static const QString DIALOG_FONT_FAMILY;
    // The installed family both are drawn with.
    static const QString SUBSTITUTE_FONT_FAMILY;
    // The point size of the application font.
    static const int APPLICATION_FONT_POINT_SIZE = 8;
};
