#include "DesktopOpener.h"

#include <LogHandler.h>
#include <OutsideText.h>

#include <QDesktopServices>
#include <QUrl>

const QString DesktopOpener::OPEN_FAILED_MESSAGE = QStringLiteral("The desktop could not open ");

bool DesktopOpener::open(const QUrl& p_kUrl, const LogHandler& p_kLog)
{
    if (QDesktopServices::openUrl(p_kUrl)) {
        return true;
    }
    // A local file reads as its path, a link as any link on a line; either
    // may come from a flash file.
    p_kLog.logMessage(Logger::WARNING,
                      OPEN_FAILED_MESSAGE + OutsideText::forLink(p_kUrl, QUrl::PreferLocalFile));
    return false;
}
