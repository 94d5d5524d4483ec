// Keeps the windows of the program within the screen they open on: a window
// or dialog whose size (a form's size, a saved one) is larger than the
// screen's available area takes that area's size instead, and what then does
// not fit in it scrolls or is laid out smaller by its own layout.
#pragma once

#include <QSize>

class QWidget;

class ScreenFit
{
public:
    ScreenFit() = delete;

    // The size a window of the wanted size takes on a screen whose available
    // area is given, when the window manager adds a frame of the given size
    // around it: the wanted size bounded by the area less the frame.
    static QSize fittedSize(const QSize& p_kWanted, const QSize& p_kAvailable, const QSize& p_kFrame);

    // Bounds the window's size by the available area of its screen (its frame
    // included, as far as it is known), and a minimum size set on the window
    // too, as far as its layout's minimum allows.
    static void fitToScreen(QWidget& p_kWindow);

    // Makes every window of the application fit its screen whenever it is
    // shown. Called once, right after the application object exists.
    static void install();
};
