#include "OutsideText.h"

namespace {

bool isControl(ushort unit)
{
    return unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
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
        const QChar c = text.at(i);
        if (isControl(c.unicode())) {
            if (shown.size() + 4 > bound) {
                break;
            }
            static const char kHex[] = "0123456789abcdef";
            shown += QLatin1String("\\x");
            shown += QLatin1Char(kHex[(c.unicode() >> 4) & 0xf]);
            shown += QLatin1Char(kHex[c.unicode() & 0xf]);
            ++i;
        } else if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            if (shown.size() + 2 > bound) {
                break;
            }
            shown += c;
            shown += text.at(i + 1);
            i += 2;
        } else {
            if (shown.size() + 1 > bound) {
                break;
            }
            shown += c;
            ++i;
        }
    }
    if (i < size) {
        shown += QStringLiteral(" [... %1 more characters]").arg(size - i);
    }
    return shown;
}

QString OutsideText::forLine(const QByteArray& utf8, int maxChars)
{
    return forLine(QString::fromUtf8(utf8), maxChars);
}
