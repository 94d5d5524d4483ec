/*
 * Implements reference scanning with one compiled expression, built on first use from pattern()
 * and shared by substitute and forEach. substitute restarts matching after each replacement so
 * inserted text is skipped, while forEach only reports references and leaves the text unchanged.
 */
#include "FlashParameterReference.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& referenceExpression()
{
    static const QRegularExpression kExpression(QString::fromLatin1(FlashParameterReference::pattern()));
    return kExpression;
}

} // namespace

const char* FlashParameterReference::pattern()
{
    return "\\$\\{([^\\},]+)(?:,([^\\},]+))?\\}";
}

QString FlashParameterReference::substitute(const QString& p_sText, const Resolver& p_kResolver)
{
    QString result = p_sText;
    int position = 0;
    for (;;) {
        const QRegularExpressionMatch match = referenceExpression().match(result, position);
        if (!match.hasMatch()) {
            break;
        }
        QString value;
        if (p_kResolver(match.captured(1), match.captured(2), value)) {
            result.replace(match.capturedStart(0), match.capturedLength(0), value);
            // Resumes after the inserted value: for "${a}x" with a resolved to "${b}", the scan
            // restarts at 4, so ${b} stays as it is.
            position = match.capturedStart(0) + value.length();
        } else {
            // A reference the resolver declines is stepped over whole and stays in the text.
            position = match.capturedEnd(0);
        }
    }
    return result;
}

void FlashParameterReference::forEach(
    const QString& p_sText,
    const std::function<void(const QString& p_sKey, const QString& p_sSelector)>& p_kVisitor)
{
    // Most texts hold no reference: they cost a scan, not a match.
    if (!p_sText.contains(QLatin1String("${"))) {
        return;
    }
    QRegularExpressionMatchIterator it = referenceExpression().globalMatch(p_sText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        p_kVisitor(match.captured(1), match.captured(2));
    }
}
