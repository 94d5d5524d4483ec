// Windows fit their screen: the size a window takes on a screen (a table of
// wanted, available and frame sizes), and windows of every kind shown on the
// test screen of 800x600 with a size larger than it.

#include "GuiTestSupport.h"

#include <ScreenFit.h>

#include <QDialog>
#include <QMainWindow>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Each row is checked as the wanted size clipped, width and height apart, to the available size
// less the frame: 864x684 on 800x600 with an 8x31 frame gives 800-8 = 792 by 600-31 = 569.
TEST(ScreenFit, AWindowTakesAtMostTheAvailableAreaLessItsFrame)
{
    const struct
    {
        const char* name;
        QSize wanted;
        QSize available;
        QSize frame;
        // The expected result; in the last row the frame exceeds the screen (100-200 is negative),
        // and the result stays at 1x1 rather than reaching zero or below.
        QSize fitted;
    } cases[] = {
        { "smaller than the screen", QSize(640, 480), QSize(800, 600), QSize(0, 0), QSize(640, 480) },
        { "the options form on 800x600", QSize(864, 684), QSize(800, 600), QSize(0, 0), QSize(800, 600) },
        { "the main window on 800x600 under a task bar", QSize(1024, 768), QSize(800, 570), QSize(0, 0),
          QSize(800, 570) },
        { "too wide only", QSize(1200, 300), QSize(1024, 768), QSize(0, 0), QSize(1024, 300) },
        { "too high only", QSize(300, 900), QSize(1024, 768), QSize(0, 0), QSize(300, 768) },
        { "a frame of the window manager", QSize(864, 684), QSize(800, 600), QSize(8, 31), QSize(792, 569) },
        { "just fits with its frame", QSize(792, 569), QSize(800, 600), QSize(8, 31), QSize(792, 569) },
        { "exactly the screen", QSize(1024, 768), QSize(1024, 768), QSize(0, 0), QSize(1024, 768) },
        { "a frame larger than the screen", QSize(300, 200), QSize(100, 100), QSize(200, 200), QSize(1, 1) },
    };
    for (const auto& c : cases) {
        // Labels any failure with the row's name, since every row reports the same source line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenFit::fittedSize(c.wanted, c.available, c.frame), c.fitted);
    }
}

// For each kind of top-level window, a size past the available area must still leave the whole
// frame inside it, on the first show and again after hiding and showing.
TEST(ScreenFit, WindowsShownLargerThanTheScreenOpenWithinIt)
{
    const struct
    {
        const char* name;
        // A factory, so each case builds a fresh parentless widget that the unique_ptr below owns
        // and deletes.
        std::function<QWidget*()> make;
    } cases[] = {
        { "a dialog with a layout",
          [] {
              auto* dialog = new QDialog();
              auto* layout = new QVBoxLayout(dialog);
              layout->addWidget(new QWidget(dialog));
              return dialog;
          } },
        { "a main window", [] { return new QMainWindow(); } },
        { "a plain window", [] { return new QWidget(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> window(c.make());
        // The available geometry leaves out areas the desktop reserves; it is used both to
        // oversize the window and to check where it ends up.
        const QRect available = window->screen()->availableGeometry();
        window->resize(available.width() + 300, available.height() + 200);
        window->show();
        // Lets the show and any geometry change it causes be applied before frameGeometry is read.
        QCoreApplication::processEvents();
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        // Shown again at a size too large, it fits again.
        window->hide();
        // Twice the width but exactly the height, so on the second show only one dimension
        // overflows.
        window->resize(available.width() * 2, available.height());
        window->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(available.contains(window->frameGeometry()));
    }
}

} // namespace
