#include "DocumentationLink.h"

#include "DesktopOpener.h"

#include <LogHandler.h>
#include <OutsideText.h>

#include <QFileInfo>
#include <QUrl>

const QString DocumentationLink::REFUSED_MESSAGE = QStringLiteral("Documentation link refused: ");

namespace {

bool isLauncher(const QFileInfo& p_kFile)
{
    return p_kFile.fileName().endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
}

// The URL to open, or an empty one when the link may not be opened.
QUrl openableUrl(const QString& p_sLink)
{
    const QUrl url(p_sLink);
    if (!url.isValid()) {
        return QUrl();
    }
    const QString scheme = url.scheme();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
        return url;
    }
    if (!url.isLocalFile()) {
        return QUrl();
    }
    // The named file and, through links, the file that is really opened.
    const QFileInfo named(url.toLocalFile());
    const QFileInfo target(named.canonicalFilePath());
    if (named.canonicalFilePath().isEmpty() || !target.isFile() || target.isExecutable() || isLauncher(named)
        || isLauncher(target)) {
        return QUrl();
    }
    return QUrl::fromLocalFile(target.absoluteFilePath());
}

// A refused link as the log shows it: a link as any link shown on a line;
// text that is no valid link without all that might be its query or its
// user name and password, shown as outside text is.
QString refusedForLine(const QString& p_sLink)
{
    const QUrl url(p_sLink);
    if (url.isValid()) {
        return DesktopOpener::forLine(url);
    }
    QString shown = p_sLink.left(p_sLink.indexOf(QLatin1Char('?')));
    const int authority = shown.indexOf(QLatin1String("://"));
    const int userEnd = shown.lastIndexOf(QLatin1Char('@'));
    if (authority >= 0 && userEnd > authority) {
        shown.remove(authority + 3, userEnd - authority - 2);
    }
    return OutsideText::forLine(shown);
}

} // namespace

bool DocumentationLink::open(const QString& p_sLink, const LogHandler& p_kLog)
{
    const QUrl url = openableUrl(p_sLink);
    if (url.isEmpty()) {
        p_kLog.logMessage(Logger::WARNING, REFUSED_MESSAGE + refusedForLine(p_sLink));
        return false;
    }
    return DesktopOpener::open(url, p_kLog);
}
