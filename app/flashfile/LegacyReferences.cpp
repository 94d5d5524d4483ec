#include "LegacyReferences.h"

#include <vector>

namespace {

const QString kFileEnd = QStringLiteral("_file");
const QString kFruValue = QStringLiteral("fru_value");

bool isBrace(QChar p_cChar)
{
    return p_cChar == QLatin1Char('{') || p_cChar == QLatin1Char('}');
}

bool matchesAt(const QString& p_sText, int p_iPosition, const QString& p_sWord)
{
    return QStringRef(&p_sText, p_iPosition, p_sText.size() - p_iPosition)
        .startsWith(p_sWord, Qt::CaseInsensitive);
}

} // namespace

QString LegacyReferences::toBraces(const QString& p_sText)
{
    const int length = p_sText.size();
    // Per position, within its word: whether a brace stands there or after
    // it, and where the word's last "_file" starts (-1: none). Both are
    // filled from the end of each word back to its start.
    std::vector<bool> braceFromHere(length + 1, false);
    std::vector<int> lastFileStart(length + 1, -1);
    for (int i = length - 1; i >= 0; --i) {
        const QChar c = p_sText.at(i);
        if (c.isSpace()) {
            continue;
        }
        const bool wordGoesOn = i + 1 < length && !p_sText.at(i + 1).isSpace();
        braceFromHere[i] = isBrace(c) || (wordGoesOn && braceFromHere[i + 1]);
        lastFileStart[i] = wordGoesOn ? lastFileStart[i + 1] : -1;
        if (lastFileStart[i] < 0 && c == QLatin1Char('_') && matchesAt(p_sText, i, kFileEnd)) {
            // "_file" itself holds no blank, so it lies inside this word.
            lastFileStart[i] = i;
        }
    }

    QString result;
    result.reserve(length + 16);
    int copied = 0;
    int i = 0;
    while (i < length) {
        if (p_sText.at(i) != QLatin1Char('$')) {
            ++i;
            continue;
        }
        const int name = i + 1;
        int end = -1;
        // The name needs at least one character before its "_file".
        if (name < length && !braceFromHere[name] && lastFileStart[name] >= name + 1) {
            end = lastFileStart[name] + kFileEnd.size();
        } else if (matchesAt(p_sText, name, kFruValue)) {
            end = name + kFruValue.size();
        }
        if (end < 0) {
            ++i;
            continue;
        }
        result += QStringRef(&p_sText, copied, i - copied);
        result += QLatin1String("${");
        result += QStringRef(&p_sText, name, end - name);
        result += QLatin1Char('}');
        copied = end;
        i = end;
    }
    result += QStringRef(&p_sText, copied, length - copied);
    return result;
}
