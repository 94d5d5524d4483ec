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

// Text that is a link or holds one written out, without all that might be
// its query, its fragment or its user name and password: cut at its first
// "?" or "#", and without what stands between its first ":" (and the slashes
// after it) and its last "@". User information stands between a scheme's
// ":" and an "@", so that covers it whatever the case of the scheme, with
// "//" or without, and where a link was taken into a longer text, as into a
// path.
QString bareOfSecrets(const QString& text)
{
    int end = text.size();
    for (const QChar mark : { QLatin1Char('?'), QLatin1Char('#') }) {
        const int at = text.indexOf(mark);
        if (at >= 0 && at < end) {
            end = at;
        }
    }
    QString bare = text.left(end);
    const int scheme = bare.indexOf(QLatin1Char(':'));
    const int userEnd = bare.lastIndexOf(QLatin1Char('@'));
    if (scheme >= 0 && userEnd > scheme) {
        int userStart = scheme + 1;
        while (bare.at(userStart) == QLatin1Char('/') || bare.at(userStart) == QLatin1Char('\\')) {
            ++userStart;
        }
        bare.remove(userStart, userEnd + 1 - userStart);
    }
    return bare;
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
    // The link's own user information, query and fragment go; its path may
    // still hold a link of its own, as a link text taken for a path does,
    // with a "?" or a "#" that the link does not read as a query or a
    // fragment. Decoded, so that none of them hides behind an escape.
    const QString path = link.path(QUrl::FullyDecoded);
    const QString scheme = link.scheme();
    if (!link.authority().isEmpty() || link.isLocalFile() || scheme.isEmpty()) {
        QUrl shown = link.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        shown.setPath(bareOfSecrets(path), QUrl::DecodedMode);
        if (shown.isValid()) {
            return forLine(shown.toDisplayString(options), maxChars);
        }
    }
    // A link without a host, as "mailto:user:pw@host" or
    // "https:user:pw@host/x", reads its user information as its path: shown
    // as its scheme and path, bare as one text. So is a link whose path,
    // once decoded, it could not hold (an escaped "//" at its start).
    return forLine(bareOfSecrets(scheme.isEmpty() ? path : scheme + QLatin1Char(':') + path), maxChars);
}

QString OutsideText::forLink(const QString& link, QUrl::FormattingOptions options, int maxChars)
{
    const QUrl url(link);
    if (!url.isValid()) {
        return forLine(bareOfSecrets(link), maxChars);
    }
    return forLink(url, options, maxChars);
}
