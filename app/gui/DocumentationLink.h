// Opens a documentation link of a flash file with the desktop's URL handler.
// A flash file is outside input: only web pages and plain local documents
// are opened, never a program or a desktop launcher.
#pragma once

#include <QString>

class LogHandler;

class DocumentationLink
{
public:
    DocumentationLink() = delete;

    // The WARNING of a refused link, followed by the link as
    // OutsideText::forLink() shows it.
    static const QString REFUSED_MESSAGE;

    // Opens an http or https URL, or a local file (a file: URL without a
    // host, or with the host "localhost") that is a regular file, not
    // executable and not a ".desktop" launcher. Anything
    // else logs REFUSED_MESSAGE through the handler, opens nothing and
    // returns false. A link the desktop does not open is logged as
    // DesktopOpener logs it, and false returned.
    static bool open(const QString& p_sLink, const LogHandler& p_kLog);
};
