#include "OutsideText.h"

namespace {

// Characters shown escaped: the C0 and C1 controls and DEL, which drive a
// terminal, and the characters that break a line or reorder how the rest of
// it reads (line and paragraph separators, directional marks, embeddings,
// overrides and isolates).
bool isEscaped(ushort unit)
{
    if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f)) {
        return true;
    }
    return unit == 0x200e || unit == 0x200f || (unit >= 0x2028 && unit <= 0x202e)
        || (unit >= 0x2066 && unit <= 0x2069);
}

// The escape of a unit: "\xHH" for the 8-bit controls, "\uHHHH" for the
// others (also a surrogate without its partner, which is no character).
QString escapeOf(ushort unit)
{
    static const char kHex[] = "0123456789abcdef";
    QString escape = unit <= 0xff ? QStringLiteral("\\x") : QStringLiteral("\\u");
    for (int shift = unit <= 0xff ? 4 : 12; shift >= 0; shift -= 4) {
        escape += QLatin1Char(kHex[(unit >> shift) & 0xf]);
    }
    return escape;
}

bool isPairAt(const QString& text, int i)
{
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
}

// The characters of text from `from` on, a surrogate pair counted once.
int charactersFrom(const QString& text, int from)
{
    int count = 0;
    for (int i = from; i < text.size(); i += isPairAt(text, i) ? 2 : 1) {
        ++count;
    }
    return count;
}

bool isSlash(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool isLetter(QChar c)
{
    const ushort unit = c.unicode();
    return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z');
}

bool isSchemeCharacter(QChar c)
{
    const ushort unit = c.unicode();
    return isLetter(c) || (unit >= '0' && unit <= '9') || unit == '+' || unit == '-' || unit == '.';
}

bool isNameEnd(QChar c)
{
    return c == QLatin1Char(':') || c == QLatin1Char('@');
}

bool isMark(QChar c)
{
    return c == QLatin1Char('?') || c == QLatin1Char('#');
}

bool isSlashOrMark(QChar c)
{
    return isSlash(c) || isMark(c);
}

bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isAddressLiteralCharacter(QChar c)
{
    const ushort unit = c.unicode();
    return isDigit(c) || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F') || unit == ':'
        || unit == '.';
}

// A character of an address literal's zone after its "%": one a link need
// not escape, or the "%" of an escape ("%25eth0" as written, "%eth0"
// decoded).
bool isZoneCharacter(QChar c)
{
    const ushort unit = c.unicode();
    return isLetter(c) || isDigit(c) || unit == '-' || unit == '.' || unit == '_' || unit == '~'
        || unit == '%';
}

// Whether text from `start` to `end` (the first "/", "\", "?" or "#" after
// it) reads as a host with no port or a port of digits: a name, or a
// bracketed address literal with or without a zone, followed by nothing, by
// ":" or by ":" and digits. Any other ":" after the name starts a password,
// which the "/", "\", "?" or "#" cannot end. Looks at each character once:
// the ranges of the links of a text, each after its own "//", do not
// overlap.
bool readsAsHost(const QString& text, int start, int end)
{
    int colon = start;
    if (start < end && text.at(start) == QLatin1Char('[')) {
        int close = start + 1;
        while (close < end && isAddressLiteralCharacter(text.at(close))) {
            ++close;
        }
        if (close < end && text.at(close) == QLatin1Char('%')) {
            ++close;
            while (close < end && isZoneCharacter(text.at(close))) {
                ++close;
            }
        }
        if (close < end && text.at(close) == QLatin1Char(']')) {
            colon = close + 1;
            if (colon < end && text.at(colon) != QLatin1Char(':')) {
                return false;
            }
        }
    }
    while (colon < end && text.at(colon) != QLatin1Char(':')) {
        ++colon;
    }
    for (int i = colon + 1; i < end; ++i) {
        if (!isDigit(text.at(i))) {
            return false;
        }
    }
    return true;
}

// The first character of a kind at or after a place of a text, for places
// that never go back: each character is looked at once.
class NextOf
{
public:
    NextOf(const QString& text, bool (*is)(QChar))
        : m_text(text)
        , m_is(is)
    {
    }

    // The index, or the text's size when there is none.
    int from(int place)
    {
        if (m_found < place) {
            m_found = place;
            while (m_found < m_text.size() && !m_is(m_text.at(m_found))) {
                ++m_found;
            }
        }
        return m_found;
    }

private:
    const QString& m_text;
    bool (*const m_is)(QChar);
    int m_found = -1;
};

// Text that is a link or holds links written out, without what might be a
// link's user name and password, query or fragment.
//
// A link starts with a scheme (a letter, then letters, digits, "+", "-" or
// ".") and its ":", whatever stands before it: the characters a scheme may
// hold before its first letter, as in "1.https://" or "-https://", are none
// of it. A text that starts with "//" is a link too. Its user information
// follows the ":" and the slashes after it, up to an "@" before any "/" or
// "\": the last "@" before the next "/", "\", "?" or "#" after the first
// one, so that a raw "?" or "#" in a password does not end it (the "@" is
// found before the text is cut), nor does a raw "@"; the user name before
// its first ":" or "@" holds no "?" or "#". In a link with "//", neither
// does a raw "/", "\", "?" or "#" in a password end it: where the text
// before the first of them is a name, a ":" and something that is no port
// (not digits only), the user information runs on to the first "@" after it
// (and the last "@" before the next "/", "\", "?" or "#"); a port, as in
// "https://host:8080/a@b.pdf" or "https://host:8080#sec@x", ends the host,
// and so does a bracketed address literal, with or without a zone, as in
// "https://[fe80::1%25eth0]/docs/@scope". A link with "//" loses its user
// information, a name alone too, as a token often is; one without it (a
// mailbox, a name in a path) loses it only where it holds a password, so
// that "mailto:support@example.com" and "v1:final@2x.pdf" stay whole. A
// link at the start of the text, one with "//" and one that held a password
// are cut at the first "?" or "#" after their user information, with
// everything after it. Other text, as a local document's path, is kept
// whole whatever "#", "?", ":" or "@" its names hold.
QString bareOfSecrets(const QString& text)
{
    const int size = text.size();
    NextOf ats(text, [](QChar c) { return c == QLatin1Char('@'); });
    NextOf slashes(text, isSlash);
    NextOf hostEnds(text, isSlashOrMark);
    NextOf authorityEnds(text, isSlashOrMark);
    NextOf nameEnds(text, isNameEnd);
    NextOf marks(text, isMark);
    NextOf colons(text, [](QChar c) { return c == QLatin1Char(':'); });
    // The last "@" before the end of a host last asked about.
    int lastAtHostEnd = -1;
    int lastAt = -1;

    QString bare;
    // Text before this is in bare or left out; text from `end` on is cut.
    int copied = 0;
    int end = size;
    // Looks at a link whose user information would start at `start`; returns
    // where the next link may begin.
    const auto link = [&](int start, bool slashed, bool leading) {
        const int firstAt = ats.from(start);
        // The first "@" may end user information where it stands before the
        // first "/" or "\" (in a link with "//", the first "/", "\", "?" or
        // "#"), or, in a link with "//", after it where what stands before
        // it is no host.
        bool atEndsUser = false;
        if (firstAt < size) {
            const int hostPartEnd = slashed ? authorityEnds.from(start) : slashes.from(start);
            atEndsUser = firstAt < hostPartEnd || (slashed && !readsAsHost(text, start, hostPartEnd));
        }
        int userEnd = -1;
        if (atEndsUser) {
            const int hostEnd = hostEnds.from(firstAt + 1);
            if (hostEnd != lastAtHostEnd) {
                lastAtHostEnd = hostEnd;
                lastAt = text.lastIndexOf(QLatin1Char('@'), hostEnd - 1);
            }
            userEnd = marks.from(start) < nameEnds.from(start) ? -1 : lastAt;
        }
        const bool password = userEnd >= 0 && colons.from(start) < userEnd;
        const bool removes = userEnd >= 0 && (slashed || password);
        if (removes) {
            bare += text.midRef(copied, start - copied);
            copied = userEnd + 1;
        }
        const int after = removes ? userEnd + 1 : start;
        if (end < after) {
            // A link before this one was cut at a "?" or "#" of this one's
            // password: cut at the first one after it.
            end = marks.from(after);
        } else if (leading || slashed || password) {
            end = qMin(end, marks.from(after));
        }
        return after;
    };

    int next = 0;
    while (next < size && isSlash(text.at(next))) {
        ++next;
    }
    next = next >= 2 ? link(next, true, true) : 0;
    for (int colon = text.indexOf(QLatin1Char(':'), next); colon >= 0 && colon < end;
         colon = text.indexOf(QLatin1Char(':'), next)) {
        next = colon + 1;
        int scheme = colon;
        while (scheme > 0 && isSchemeCharacter(text.at(scheme - 1))) {
            --scheme;
        }
        while (scheme < colon && !isLetter(text.at(scheme))) {
            ++scheme;
        }
        if (scheme == colon) {
            continue;
        }
        int start = colon + 1;
        while (start < size && isSlash(text.at(start))) {
            ++start;
        }
        next = link(start, start - colon > 2, scheme == 0);
    }
    bare += text.midRef(copied, end - copied);
    return bare;
}

// A link's path, query and fragment decoded, as one text.
QString decodedPathAndMore(const QUrl& link)
{
    QString text = link.path(QUrl::FullyDecoded);
    if (link.hasQuery()) {
        text += QLatin1Char('?') + link.query(QUrl::FullyDecoded);
    }
    if (link.hasFragment()) {
        text += QLatin1Char('#') + link.fragment(QUrl::FullyDecoded);
    }
    return text;
}

// A link's path bare of secrets. Where the user information of a link
// written in it runs on into the query or the fragment (a raw "?" or "#" in
// its password), the path with them, bare as one text.
QString barePath(const QUrl& link)
{
    const QString path = bareOfSecrets(link.path(QUrl::FullyDecoded));
    const QString whole = bareOfSecrets(decodedPathAndMore(link));
    return whole.startsWith(path) ? path : whole;
}

} // namespace

QString OutsideText::forLine(const QString& text, int maxChars)
{
    const int bound = qMax(0, maxChars);
    QString shown;
    // Room for the common case of a short, clean text without regrowing.
    shown.reserve(qMin(text.size(), bound) + 16);
    int i = 0;
    const int size = text.size();
    while (i < size) {
        const ushort unit = text.at(i).unicode();
        if (isPairAt(text, i)) {
            if (shown.size() + 2 > bound) {
                break;
            }
            shown += text.at(i);
            shown += text.at(i + 1);
            i += 2;
        } else if (isEscaped(unit) || QChar::isSurrogate(unit)) {
            const QString escape = escapeOf(unit);
            if (shown.size() + escape.size() > bound) {
                break;
            }
            shown += escape;
            ++i;
        } else {
            if (shown.size() + 1 > bound) {
                break;
            }
            shown += text.at(i);
            ++i;
        }
    }
    if (i < size) {
        const int left = charactersFrom(text, i);
        shown += left == 1 ? QStringLiteral(" [... 1 more character]")
                           : QStringLiteral(" [... %1 more characters]").arg(left);
    }
    return shown;
}

QString OutsideText::forLine(const QByteArray& utf8, int maxChars)
{
    return forLine(QString::fromUtf8(utf8), maxChars);
}

QString OutsideText::forLink(const QUrl& link, QUrl::FormattingOptions options, int maxChars)
{
    if (!link.isValid()) {
        return forLine(bareOfSecrets(link.toString()), maxChars);
    }
    if (!link.authority().isEmpty()) {
        // A raw "?" or "#" in a password ends the authority as the link reads
        // it, and the rest of the password, its "@" and the real host are
        // read as the query or the fragment. Read as text, such a link has
        // another host: it is shown as that text.
        const QString bare = bareOfSecrets(link.toString());
        const QUrl reread(bare);
        if (reread.host() != link.host() || reread.port() != link.port()) {
            return forLine(reread.isValid() ? reread.toDisplayString(options) : bare, maxChars);
        }
    }
    // The link's own user information, query and fragment go; its path may
    // still hold a link of its own, as a link text taken for a path does,
    // with a "?" or a "#" that the link does not read as a query or a
    // fragment. Decoded, so that none of them hides behind an escape.
    const QString path = barePath(link);
    const QString scheme = link.scheme();
    if (!link.authority().isEmpty() || link.isLocalFile() || scheme.isEmpty()) {
        QUrl shown = link.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        shown.setPath(path, QUrl::DecodedMode);
        if (shown.isValid()) {
            return forLine(shown.toDisplayString(options), maxChars);
        }
    }
    // A link without a host, as "mailto:user:pw@host" or
    // "https:user:pw@host/x", reads its user information as its path, and
    // the rest of a password after a raw "?" or "#" as its query or fragment:
    // shown as it was written, bare as one text. So is a link whose path,
    // once decoded, it could not hold (an escaped "//" at its start).
    const QString written = decodedPathAndMore(link);
    return forLine(bareOfSecrets(scheme.isEmpty() ? written : scheme + QLatin1Char(':') + written), maxChars);
}

QString OutsideText::forLink(const QString& link, QUrl::FormattingOptions options, int maxChars)
{
    // A text without a scheme is a path, or a link only where it starts
    // with "//": shown as it was written.
    const QUrl url(link);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return forLine(bareOfSecrets(link), maxChars);
    }
    return forLink(url, options, maxChars);
}
