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
    // A file on another host is none of this station's documents.
    const QString host = url.host();
    if (!url.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost"))) {
        return QUrl();
    }
    // The named file and, through links, the file that is really opened.
    const QFileInfo named(url.path());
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
        p_kLog.logMessage(Logger::WARNING, REFUSED_MESSAGE + OutsideText::forLink(p_sLink));
        return false;
    }
    return DesktopOpener::open(url, p_kLog);
}
