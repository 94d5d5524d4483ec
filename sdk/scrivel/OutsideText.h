// Text that comes from outside the program (a server's reason phrase or
// header, a line a tool printed) made fit to be shown on one line of a status
// text, a signal's argument or a log record: every control character is
// shown escaped, so that no peer can move an operator's cursor, clear a
// terminal or ring its bell, and so is every character that would break the
// line or reverse how it reads; the text is cut at a bound, so that a huge
// value costs a line and not the whole value again in every text and log.
//
// It lives in the logging library because every part that shows such text
// (downloads, the commands' tool output, the discovery scanners' listings)
// sits over it.
#pragma once

#include "scrivel_export.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class SCRIVEL_EXPORT OutsideText
{
public:
    // The number of characters a shown text keeps, its escapes counted,
    // before the mark that says how much was cut.
    static const int kDefaultBound = 300;

    // The text with each control character (C0, DEL and C1) written as
    // "\xHH" and each character that breaks a line or changes the reading
    // direction (U+2028, U+2029, U+200E, U+200F, U+202A to U+202E, U+2066 to
    // U+2069), like a surrogate without its partner, as "\uHHHH"; cut after
    // at most maxChars characters of that form (never inside an escape or a
    // surrogate pair) and then ended by " [... N more characters]" (" [... 1
    // more character]" for one), N counting the characters (code points) of
    // the original text left out. A maxChars below 1 keeps nothing but the
    // mark.
    static QString forLine(const QString& text, int maxChars = kDefaultBound);
    // The same for raw bytes, read as UTF-8 (invalid sequences become the
    // replacement character).
    static QString forLine(const QByteArray& utf8, int maxChars = kDefaultBound);

    // A link of any scheme made fit for a line: without its user name and
    // password, its query and its fragment, any of which may hold a secret,
    // then as forLine() shows outside text. The options add to that (a local
    // file shown as its path with QUrl::PreferLocalFile). A link written
    // inside another text (text that is no valid link, a link's path, as a
    // link text taken for a file's path, and a link without a host) loses
    // the same, whatever the case of its scheme and whatever stands before
    // it ("1.https://", "-https://"): its user information is found before
    // the text is cut at a "?" or "#", so that a raw "?" or "#" in a password
    // shows none of it, and it is found as written, so that an escaped "@",
    // "?", "#" or "/" in a user name or a password
    // ("me%40corp.com:s3cret%23x@host") is a character of it and shows none
    // of it either. With "//" it loses a user name alone too; a host with a
    // port of digits, or an address literal with or without a zone, ends
    // before the first "/", "?" or "#" after it ("https://host:8080#a@b"
    // keeps its host), and an address literal keeps its host whatever
    // follows it ("https://[fe80::1]#a@b"; in a link's path also an escaped
    // "?" or "#"). Without "//" it loses its user information only where
    // that holds a password: a mailbox ("mailto:support@example.com") is
    // shown whole. Text that holds no link, as a local document's path, a
    // text without a scheme, is shown whole, whatever "#", "?", ":" or "@"
    // its names hold.
    static QString forLink(const QUrl& link, QUrl::FormattingOptions options = QUrl::PrettyDecoded,
                           int maxChars = kDefaultBound);
    static QString forLink(const QString& link, QUrl::FormattingOptions options = QUrl::PrettyDecoded,
                           int maxChars = kDefaultBound);
};
