// Hands a file or a link to the desktop's handler for it. A station may have
// no desktop opener at all, or none for that kind of file: what was not
// opened is logged, so that the operator learns why nothing appeared.
#pragma once

#include <QString>
#include <QUrl>

class LogHandler;

class DesktopOpener
{
public:
    DesktopOpener() = delete;

    // The WARNING of what the desktop did not open, followed by it.
    static const QString OPEN_FAILED_MESSAGE;

    // Opens the URL with the desktop's handler. When the desktop does not
    // open it, logs OPEN_FAILED_MESSAGE through the handler with a local
    // file's path or the link (as OutsideText::forLink() shows it) and
    // returns false.
    static bool open(const QUrl& p_kUrl, const LogHandler& p_kLog);
};
