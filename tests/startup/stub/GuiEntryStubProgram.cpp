// The graphical program's start-up with its real hooks, driven from inside
// for the tests: a timer reads what the program shows and clicks as a user
// would. VQ_GUI_STUB_SCENARIO chooses what it does:
//   "dialog"  the single-action dialog: prints "title=", "first-line=" and
//             "fits=" (whether it lies within the desktop), then clicks OK
//   "exit"    the main window: prints "window title=", "window size=" and
//             "working directory=", then triggers the File menu's Exit
//   "flash"   the main window: once "Start to flash" is enabled and a phone
//             shows on its panel, clicks it
//             (answering "Yes" to the question) and prints "flash started"
// Every printed line goes to standard output at once.

#include <GuiProgram.h>
#include <MainWindow.h>
#include <ProgramEntry.h>
#include <QPhoneWidget.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopWidget>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QByteArray scenario()
{
    return qgetenv("VQ_GUI_STUB_SCENARIO");
}

// Runs the step every 20 ms until it returns true.
void poll(const std::function<bool()>& step)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step]() {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// The main window once the event loop runs (the controller processes events
// while it starts, before the loop could be asked to end).
MainWindow* shownMainWindow()
{
    if (QThread::currentThread()->loopLevel() < 1) {
        return nullptr;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<MainWindow*>(widget);
        if (window != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

void answerDialog()
{
    poll([]() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return false;
        }
        say(QStringLiteral("title=") + dialog->windowTitle());
        auto* text = dialog->findChild<QTextEdit*>();
        say(QStringLiteral("first-line=")
            + (text ? text->toPlainText().section(QLatin1Char('\n'), 0, 0) : QString()));
        say(QStringLiteral("read-only=%1").arg(text != nullptr && text->isReadOnly() ? 1 : 0));
        const QRect desktop = QApplication::desktop()->availableGeometry(dialog);
        say(QStringLiteral("fits=%1").arg(desktop.contains(dialog->frameGeometry()) ? 1 : 0));
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (button->text().remove(QLatin1Char('&')) == QLatin1String("OK")) {
                button->click();
                return true;
            }
        }
        return false;
    });
}

void exitFromMenu()
{
    poll([]() {
        MainWindow* window = shownMainWindow();
        if (window == nullptr) {
            return false;
        }
        say(QStringLiteral("window title=") + window->windowTitle());
        say(QStringLiteral("window size=%1x%2").arg(window->width()).arg(window->height()));
        say(QStringLiteral("working directory=") + QDir::currentPath());
        window->findChild<QAction*>(QStringLiteral("actionExit"))->trigger();
        return true;
    });
}

void startFlash()
{
    poll([]() {
        MainWindow* window = shownMainWindow();
        auto* start = window ? window->findChild<QPushButton*>(QStringLiteral("startFlashingMain")) : nullptr;
        if (start == nullptr || !start->isEnabled()) {
            return false;
        }
        // A phone shows on its panel.
        bool connected = false;
        for (QPhoneWidget* panel : window->findChildren<QPhoneWidget*>()) {
            connected = connected
                || (panel->isVisible() && panel->getDevice() && panel->getDevice()->isConnected());
        }
        if (!connected) {
            return false;
        }
        poll([]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return false;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QLatin1String("Yes")) {
                    button->click();
                }
            }
            return true;
        });
        start->click();
        say(QStringLiteral("flash started"));
        return true;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> code = GuiProgram::prepareDisplay(argc, argv)) {
        return *code;
    }
    ProgramEntry::Hooks hooks = GuiProgram::hooks();
    const auto show = hooks.showSingleActionText;
    hooks.showSingleActionText = [show](const QString& text, const QStringList& arguments) {
        if (scenario() == "dialog") {
            answerDialog();
        }
        show(text, arguments);
    };
    const auto make = hooks.makeController;
    hooks.makeController = [make]() {
        if (scenario() == "exit") {
            exitFromMenu();
        } else if (scenario() == "flash") {
            startFlash();
        }
        return make();
    };
    return ProgramEntry::run(argc, argv, hooks);
}
