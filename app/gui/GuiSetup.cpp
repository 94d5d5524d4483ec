#include "GuiSetup.h"

#include "ScreenFit.h"

#include <QApplication>
#include <QFont>

const QString GuiSetup::FORM_FONT_FAMILY = QStringLiteral("Segoe UI");
const QString GuiSetup::DIALOG_FONT_FAMILY = QStringLiteral("MS Shell Dlg 2");
const QString GuiSetup::SUBSTITUTE_FONT_FAMILY = QStringLiteral("Liberation Sans");

// Q_INIT_RESOURCE declares the initialiser where it stands, so it must stand
// in a function of the global namespace.
static void initResources()
{
    Q_INIT_RESOURCE(vorteqlite);
    Q_INIT_RESOURCE(window);
}

void GuiSetup::init()
{
    ::initResources();
    QFont::insertSubstitution(FORM_FONT_FAMILY, SUBSTITUTE_FONT_FAMILY);
    QFont::insertSubstitution(DIALOG_FONT_FAMILY, SUBSTITUTE_FONT_FAMILY);
    QApplication::setFont(QFont(DIALOG_FONT_FAMILY, APPLICATION_FONT_POINT_SIZE));
    ScreenFit::install();
}
