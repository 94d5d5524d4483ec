/*
 * Provides the graphical program's start-up pieces: a display check that runs before the toolkit
 * exists, a command-line scan whose result the refusal hook reads later through a shared flag, and
 * the text dialog. scanCommandLine must run before refuseRun, and refuseRun needs the application
 * object, because its banner reads that object's properties.
 */
#include "GuiProgram.h"

#include "Vorteq.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

const QString GuiProgram::CLI_REFUSAL
    = QStringLiteral("\"--cli\" option is not activated on Linux, use directly the vorteqlitecli executable");
const QString GuiProgram::NO_DISPLAY_MESSAGE
    = QStringLiteral("vorteqlite needs a display; use vorteqlitecli for console runs");

namespace {

const char* const kCliOption = "--cli";

// Starts at 1 to skip the program name, and only an exact match counts, so "--cli=x" does not.
bool hasCliOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], kCliOption) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<int> GuiProgram::prepareDisplay(int argc, char** argv)
{
    // Any of these lets the toolkit pick a platform itself, so nothing is changed.
    if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        return std::nullopt;
    }
    if (hasCliOption(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::nullopt;
    }
    std::fprintf(stderr, "%s\n", NO_DISPLAY_MESSAGE.toLocal8Bit().constData());
    std::fflush(stderr);
    return NO_DISPLAY_CODE;
}

ProgramEntry::Hooks GuiProgram::hooks()
{
    // One flag is shared by both lambdas, so refuseRun reads what scanCommandLine wrote, and the
    // copies held by the hooks keep it alive.
    auto cli = std::make_shared<bool>(false);
    ProgramEntry::Hooks hooks;
    hooks.gui = true;
    hooks.scanCommandLine = [cli](int argc, char** argv) { *cli = hasCliOption(argc, argv); };
    hooks.refuseRun = [cli]() -> std::optional<int> {
        if (!*cli) {
            return std::nullopt;
        }
        // The application object must exist here: the banner reads its APP_ARCH and APP_BUILD_TIME
        // properties.
        const QCoreApplication* app = QCoreApplication::instance();
        const QString banner
            = QStringLiteral("Corvane(R) Vorteq Lite V %1 %2 (build on %3) \n")
                  .arg(QCoreApplication::applicationVersion(), app->property("APP_ARCH").toString(),
                       app->property("APP_BUILD_TIME").toString());
        ProgramEntry::writeToStandardOutput(banner + CLI_REFUSAL, QCoreApplication::arguments());
        return CLI_REFUSED_CODE;
    };
    hooks.showSingleActionText = &GuiProgram::showSingleActionText;
    // The nothrow form yields null when memory runs out, and the normal run turns a null
    // controller into an out-of-memory end.
    hooks.makeController = [] { return std::unique_ptr<ApplicationController>(new (std::nothrow) Vorteq()); };
    return hooks;
}

void GuiProgram::showSingleActionText(const QString& text, const QStringList& arguments)
{
    QDialog dialog(nullptr);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTextEdit(&dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QTextEdit::NoWrap);
    view->setPlainText(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, &dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    const bool help
        = arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
    dialog.setWindowTitle(help ? QCoreApplication::applicationName() + QStringLiteral(" - Command Line Help")
                               : QCoreApplication::applicationName());

    const QRect available = QApplication::desktop()->availableGeometry(&dialog);
    const QSizeF document = view->document()->size();
    const int documentWidth = qRound(document.width());
    const int documentHeight = qRound(document.height());

    // The frame's size is known only once the dialog has been shown and its events processed; the
    // frame's extra width and height are measured, then the dialog is hidden again before it is
    // sized.
    dialog.show();
    QCoreApplication::processEvents();
    const int extraWidth = dialog.frameGeometry().width() - dialog.geometry().width();
    const int extraHeight = dialog.frameGeometry().height() - dialog.geometry().height();
    dialog.hide();
    QCoreApplication::processEvents();

    const QMargins margins = layout->contentsMargins();
    // The text plus room for a vertical scroll bar, the margins and 2 pixels, capped to the free
    // desktop less the frame; e.g. text 600, scroll bar 15 and margins 11+11 give 639.
    const int width = qMin(documentWidth + view->verticalScrollBar()->sizeHint().width() + margins.left()
                               + margins.right() + 2,
                           available.width() - extraWidth);
    const int height = qMin(documentHeight + view->horizontalScrollBar()->sizeHint().height()
                                + buttons->sizeHint().height() + margins.top() + margins.bottom(),
                            available.height() - extraHeight);
    dialog.resize(width, height);
    // Centres the framed window; e.g. 1920 free, width 639 and frame 2 give a left offset of
    // (1920-639-2)/2 = 639.
    dialog.move(available.left() + (available.width() - width - extraWidth) / 2,
                available.top() + (available.height() - height - extraHeight) / 2);
    // Modal: the call returns only once OK, or closing the dialog, ends it.
    dialog.exec();
}
