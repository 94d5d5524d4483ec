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

// One character of a text as a link reads it: a character as written, or
// an escape ("%2F", "%40") read as the character (the byte) it stands for.
struct Unit
{
    ushort c;
    bool escaped;
};

bool isHexDigit(QChar c)
{
    const ushort unit = c.unicode();
    return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
}

int hexValue(QChar c)
{
    const ushort unit = c.unicode();
    return unit <= '9' ? unit - '0' : (unit | 0x20) - 'a' + 10;
}

// A text read unit by unit, in place: a unit starts at a place of the text
// and is one character, or the three of an escape. An escape's "%" is never
// inside another escape (whose two digits are no "%"), so a unit that ends
// at a place is found by looking back three characters.
class Units
{
public:
    explicit Units(const QString& text)
        : m_text(text)
        , m_size(text.size())
    {
    }

    // The number of characters of the text: the place after the last unit.
    int end() const { return m_size; }

    Unit at(int place) const
    {
        if (isEscapeAt(place)) {
            return { static_cast<ushort>(hexValue(m_text.at(place + 1)) * 16
                                         + hexValue(m_text.at(place + 2))),
                     true };
        }
        return { m_text.at(place).unicode(), false };
    }

    // The place of the unit after the one at `place`.
    int next(int place) const { return place + (isEscapeAt(place) ? 3 : 1); }

    // The place of the unit that ends at `place` (above 0).
    int previous(int place) const { return place >= 3 && isEscapeAt(place - 3) ? place - 3 : place - 1; }

private:
    bool isEscapeAt(int place) const
    {
        return m_text.at(place) == QLatin1Char('%') && place + 2 < m_size && isHexDigit(m_text.at(place + 1))
            && isHexDigit(m_text.at(place + 2));
    }

    const QString& m_text;
    const int m_size;
};

bool isSlash(const Unit& u)
{
    return u.c == '/' || u.c == '\\';
}

bool isLetter(const Unit& u)
{
    return (u.c >= 'a' && u.c <= 'z') || (u.c >= 'A' && u.c <= 'Z');
}

bool isDigit(const Unit& u)
{
    return u.c >= '0' && u.c <= '9';
}

bool isSchemeCharacter(const Unit& u)
{
    return isLetter(u) || isDigit(u) || u.c == '+' || u.c == '-' || u.c == '.';
}

// Only an "@" written as such ends user information: an escaped one ("%40",
// a mail address as a user name) is a character of it.
bool isAt(const Unit& u)
{
    return !u.escaped && u.c == '@';
}

bool isColon(const Unit& u)
{
    return u.c == ':';
}

bool isNameEnd(const Unit& u)
{
    return isColon(u) || isAt(u);
}

bool isMark(const Unit& u)
{
    return u.c == '?' || u.c == '#';
}

// The delimiters that end user information are the ones written as such:
// an escaped "/", "\", "?" or "#" is a character of a user name or password.
bool isWrittenSlash(const Unit& u)
{
    return !u.escaped && isSlash(u);
}

bool isWrittenMark(const Unit& u)
{
    return !u.escaped && isMark(u);
}

bool isWrittenSlashOrMark(const Unit& u)
{
    return isWrittenSlash(u) || isWrittenMark(u);
}

bool isAddressLiteralCharacter(const Unit& u)
{
    return isDigit(u) || (u.c >= 'a' && u.c <= 'f') || (u.c >= 'A' && u.c <= 'F') || u.c == ':' || u.c == '.';
}

// A character of an address literal's zone after its "%": one a link need
// not escape, or the "%" of an escape ("%25eth0" as written, "%eth0"
// decoded).
bool isZoneCharacter(const Unit& u)
{
    return isLetter(u) || isDigit(u) || u.c == '-' || u.c == '.' || u.c == '_' || u.c == '~' || u.c == '%';
}

// Where a bracketed address literal, with or without a zone, that starts at
// `start` ends (the place after its "]"), not going past `end`; `start` when
// none starts there. Its brackets are written as such: escaped, they are
// characters of a name.
int addressLiteralEnd(const Units& units, int start, int end)
{
    if (start >= end || units.at(start).c != '[' || units.at(start).escaped) {
        return start;
    }
    int close = units.next(start);
    while (close < end && isAddressLiteralCharacter(units.at(close))) {
        close = units.next(close);
    }
    if (close < end && units.at(close).c == '%') {
        close = units.next(close);
        while (close < end && isZoneCharacter(units.at(close))) {
            close = units.next(close);
        }
    }
    return close < end && units.at(close).c == ']' && !units.at(close).escaped ? units.next(close) : start;
}

// Whether the units from `start` to `end` (the first "/", "\", "?" or "#"
// after it) read as a host with no port or a port of digits: a name, or a
// bracketed address literal with or without a zone, followed by nothing, by
// ":" or by ":" and digits. Any other ":" after the name starts a password,
// which the "/", "\", "?" or "#" cannot end. Looks at each unit once: the
// ranges of the links of a text, each after its own "//", do not overlap.
bool readsAsHost(const Units& units, int start, int end)
{
    int colon = addressLiteralEnd(units, start, end);
    if (colon > start && colon < end && !isColon(units.at(colon))) {
        return false;
    }
    while (colon < end && !isColon(units.at(colon))) {
        colon = units.next(colon);
    }
    for (int i = colon < end ? units.next(colon) : end; i < end; i = units.next(i)) {
        if (!isDigit(units.at(i))) {
            return false;
        }
    }
    return true;
}

// The first unit of a kind at or after a place, for places that never go
// back: each unit is looked at once.
class NextOf
{
public:
    NextOf(const Units& units, bool (*is)(const Unit&))
        : m_units(units)
        , m_is(is)
    {
    }

    // The place, or the text's end when there is none.
    int from(int place)
    {
        if (m_found < place) {
            m_found = place;
            while (m_found < m_units.end() && !m_is(m_units.at(m_found))) {
                m_found = m_units.next(m_found);
            }
        }
        return m_found;
    }

private:
    const Units& m_units;
    bool (*const m_is)(const Unit&);
    int m_found = -1;
};

// Text that is a link or holds links written out, without what might be a
// link's user name and password, query or fragment. Escapes ("%40", "%23")
// stay as they are written; each is read as the character it stands for,
// but where user information is looked for, as a character of it.
//
// A link starts with a scheme (a letter, then letters, digits, "+", "-" or
// ".") and its ":", whatever stands before it: the characters a scheme may
// hold before its first letter, as in "1.https://" or "-https://", are none
// of it. A text that starts with "//" is a link too. Its user information
// follows the ":" and the slashes after it, up to an "@" before any "/" or
// "\": the last "@" before the next "/", "\", "?" or "#" after the first
// one, so that a raw "?" or "#" in a password does not end it (the "@" is
// found before the text is cut), nor does a raw "@"; the user name before
// its first ":" or "@" holds no raw "?" or "#". Only an "@", "/", "\", "?"
// or "#" written as such ends user information: one escaped in a user name
// or a password ("me%40corp.com:s3cret%23x@host", "me%40corp.com:s3c#t@host")
// is a character of it, so the "@" written after it ends it. In a link with
// "//", neither does a raw "/", "\", "?" or "#" in a password end it: where
// the text before the first of them is a name, a ":" and something that is
// no port (not digits only), the user information runs on to the first "@"
// after it (and the last "@" before the next "/", "\", "?" or "#"); a port,
// as in "https://host:8080/a@b.pdf" or "https://host:8080#sec@x", ends the
// host, and so does a bracketed address literal, with or without a zone, as
// in "https://[fe80::1%25eth0]/docs/@scope", whatever follows it: no link
// starts inside it. A link with "//" loses its user information, a name
// alone too, as a token often is; one without it (a mailbox, a name in a
// path) loses it only where it holds a password, so that
// "mailto:support@example.com" and "v1:final@2x.pdf" stay whole. A link at
// the start of the text, one with "//" and one that held a password are cut
// at the first "?" or "#", raw or escaped, after their user information,
// with everything after it. Other text, as a local document's path, is kept
// whole whatever "#", "?", ":" or "@" its names hold.
QString bareOfSecrets(const QString& text)
{
    const Units units(text);
    const int size = units.end();
    NextOf ats(units, isAt);
    NextOf slashes(units, isWrittenSlash);
    NextOf hostEnds(units, isWrittenSlashOrMark);
    NextOf authorityEnds(units, isWrittenSlashOrMark);
    NextOf nameEnds(units, isNameEnd);
    NextOf userMarks(units, isWrittenMark);
    NextOf marks(units, isMark);
    NextOf colons(units, isColon);
    // The last "@" before the end of a host last asked about.
    int lastAtHostEnd = -1;
    int lastAt = -1;

    QString bare;
    // Text before this is in bare or left out; text from `end` on is cut.
    int copied = 0;
    int end = size;
    // Whether a link with "//" whose host part starts at `start` starts with
    // an address literal followed by nothing, by a "/", "\", "?" or "#" or by
    // a port of digits and one of them: its host, never user information,
    // which holds no "[". Of the link that starts the text, the delimiter is
    // one written as such, as the link reads it; of a link written inside
    // another text (a link's path), it may be escaped too, as the delimiters
    // of a link in a path are.
    const auto literalHost = [&](int start, bool leading) {
        int i = addressLiteralEnd(units, start, size);
        if (i == start) {
            return false;
        }
        if (i < size && isColon(units.at(i))) {
            i = units.next(i);
            while (i < size && isDigit(units.at(i))) {
                i = units.next(i);
            }
        }
        if (i == size) {
            return true;
        }
        const Unit after = units.at(i);
        return leading ? isWrittenSlashOrMark(after) : isSlash(after) || isMark(after);
    };
    // Looks at a link whose user information would start at `start`; returns
    // where the next link may begin.
    const auto link = [&](int start, bool slashed, bool leading) {
        const int firstAt = ats.from(start);
        // The first "@" may end user information where it stands before the
        // first "/" or "\" (in a link with "//", the first "/", "\", "?" or
        // "#"), or, in a link with "//", after it where what stands before
        // it is no host.
        bool atEndsUser = false;
        if (firstAt < size && !(slashed && literalHost(start, leading))) {
            const int hostPartEnd = slashed ? authorityEnds.from(start) : slashes.from(start);
            atEndsUser = firstAt < hostPartEnd || (slashed && !readsAsHost(units, start, hostPartEnd));
        }
        int userEnd = -1;
        if (atEndsUser) {
            const int hostEnd = hostEnds.from(units.next(firstAt));
            if (hostEnd != lastAtHostEnd) {
                lastAtHostEnd = hostEnd;
                lastAt = units.previous(hostEnd);
                while (!isAt(units.at(lastAt))) {
                    lastAt = units.previous(lastAt);
                }
            }
            userEnd = userMarks.from(start) < nameEnds.from(start) ? -1 : lastAt;
            // In a link with "//" written inside another text, an "@"
            // before an address literal that is its host (followed by an
            // escaped delimiter, as a link in a path has them) ends it: no
            // user name or password holds a raw "@" or "[". Each "@" is
            // looked at once: the next link starts after it.
            for (int at = firstAt; slashed && !leading && at < userEnd; at = ats.from(units.next(at))) {
                if (literalHost(units.next(at), false)) {
                    userEnd = at;
                    break;
                }
            }
        }
        const bool password = userEnd >= 0 && colons.from(start) < userEnd;
        const bool removes = userEnd >= 0 && (slashed || password);
        if (removes) {
            bare += text.midRef(copied, start - copied);
            copied = units.next(userEnd);
        }
        const int after = removes ? copied : start;
        if (end < after) {
            // A link before this one was cut at a "?" or "#" of this one's
            // password: cut at the first one after it.
            end = marks.from(after);
        } else if (leading || slashed || password) {
            end = qMin(end, marks.from(after));
        }
        // The host of a link with "//" starts after its user information: a
        // ":" in its address literal starts no link.
        return slashed ? addressLiteralEnd(units, after, size) : after;
    };
    // The place after the slashes from `place` on, and how many there are.
    const auto afterSlashes = [&](int place, int* count) {
        *count = 0;
        while (place < size && isSlash(units.at(place))) {
            place = units.next(place);
            ++*count;
        }
        return place;
    };

    int slashCount = 0;
    int next = afterSlashes(0, &slashCount);
    next = slashCount >= 2 ? link(next, true, true) : 0;
    for (int colon = colons.from(next); colon < end; colon = colons.from(next)) {
        next = units.next(colon);
        int scheme = colon;
        while (scheme > 0 && isSchemeCharacter(units.at(units.previous(scheme)))) {
            scheme = units.previous(scheme);
        }
        while (scheme < colon && !isLetter(units.at(scheme))) {
            scheme = units.next(scheme);
        }
        if (scheme == colon) {
            continue;
        }
        const int start = afterSlashes(next, &slashCount);
        next = link(start, slashCount >= 2, scheme == 0);
    }
    bare += text.midRef(copied, end - copied);
    return bare;
}

// Text with its escapes decoded, as UTF-8.
QString decoded(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// A link's path, query and fragment as written (escaped), as one text.
QString pathAndMore(const QUrl& link)
{
    QString text = link.path(QUrl::FullyEncoded);
    if (link.hasQuery()) {
        text += QLatin1Char('?') + link.query(QUrl::FullyEncoded);
    }
    if (link.hasFragment()) {
        text += QLatin1Char('#') + link.fragment(QUrl::FullyEncoded);
    }
    return text;
}

// A link's path bare of secrets, decoded. Where the user information of a
// link written in it runs on into the query or the fragment (a raw "?" or
// "#" in its password), the path with them, bare as one text. Bared as
// written, so that no escape in a user name or a password reads as a
// delimiter, and decoded after, so that no "?" or "#" of a link in it hides
// behind an escape.
QString barePath(const QUrl& link)
{
    const QString path = bareOfSecrets(link.path(QUrl::FullyEncoded));
    const QString whole = bareOfSecrets(pathAndMore(link));
    return decoded(whole.startsWith(path) ? path : whole);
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
    // shown as it was written, bare as one text, then decoded. So is a link
    // whose path, once decoded, it could not hold (an escaped "//" at its
    // start).
    const QString written = pathAndMore(link);
    return forLine(decoded(bareOfSecrets(scheme.isEmpty() ? written : scheme + QLatin1Char(':') + written)),
                   maxChars);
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
