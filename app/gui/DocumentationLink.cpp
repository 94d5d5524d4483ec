#include "DocumentationLink.h"

#include "DesktopOpener.h"

#include <LogHandler.h>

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

} // namespace

bool DocumentationLink::open(const QString& p_sLink, const LogHandler& p_kLog)
{
    const QUrl url = openableUrl(p_sLink);
    if (url.isEmpty()) {
        p_kLog.logMessage(Logger::WARNING, REFUSED_MESSAGE + p_sLink);
        return false;
    }
    return DesktopOpener::open(url, p_kLog);
}
