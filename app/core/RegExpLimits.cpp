#include "RegExpLimits.h"

#include <algorithm>
#include <vector>

namespace {

// Sizes beyond this are all refused alike; capping keeps the sums finite.
const long long kSizeCap = RegExpLimits::kMaxExpandedSize + 1;

long long capped(long long p_iValue)
{
    return std::min(p_iValue, kSizeCap);
}

// The index just past the bracketed set that starts at p_iStart ('['). A
// ']' right after the opening (or after "[^") belongs to the set; a
// backslash escapes the next character.
int skipCharacterSet(const QString& p_sPattern, int p_iStart)
{
    const int length = p_sPattern.size();
    int i = p_iStart + 1;
    if (i < length && p_sPattern.at(i) == QLatin1Char('^')) {
        ++i;
    }
    if (i < length && p_sPattern.at(i) == QLatin1Char(']')) {
        ++i;
    }
    while (i < length && p_sPattern.at(i) != QLatin1Char(']')) {
        i += p_sPattern.at(i) == QLatin1Char('\\') ? 2 : 1;
    }
    return std::min(i + 1, length);
}

// Reads a decimal count at p_iPosition (digits only), capped; -1 when there
// is none. Moves p_iPosition past the digits.
long long readCount(const QString& p_sPattern, int& p_iPosition)
{
    long long value = -1;
    while (p_iPosition < p_sPattern.size() && p_sPattern.at(p_iPosition).isDigit()
           && p_sPattern.at(p_iPosition).unicode() < 128) {
        value = capped(std::max(value, 0LL) * 10 + (p_sPattern.at(p_iPosition).unicode() - '0'));
        ++p_iPosition;
    }
    return value;
}

// Walks the pattern once, giving the deepest nesting and the spelled-out
// size: a group's size is the sum of its elements (every alternative
// counts), and a repetition multiplies the element before it by its largest
// count.
struct Measure
{
    int m_iDepth = 0;
    long long m_iSize = 0;
};

Measure measure(const QString& p_sPattern)
{
    struct Group
    {
        long long m_iSize = 0;
        long long m_iLast = 0;
    };
    std::vector<Group> groups(1);
    Measure result;
    const int length = p_sPattern.size();
    int i = 0;
    while (i < length) {
        const QChar c = p_sPattern.at(i);
        Group& group = groups.back();
        if (c == QLatin1Char('(')) {
            groups.emplace_back();
            result.m_iDepth = std::max(result.m_iDepth, int(groups.size()) - 1);
            ++i;
            // "(?:", "(?=", "(?!" mark the group; they repeat nothing.
            if (i + 1 < length && p_sPattern.at(i) == QLatin1Char('?')
                && QStringLiteral(":=!").contains(p_sPattern.at(i + 1))) {
                i += 2;
            }
            continue;
        }
        if (c == QLatin1Char(')') && groups.size() > 1) {
            const long long size = capped(groups.back().m_iSize + 1);
            groups.pop_back();
            groups.back().m_iSize = capped(groups.back().m_iSize + size);
            groups.back().m_iLast = size;
            ++i;
            continue;
        }
        long long multiplier = 1;
        int next = i + 1;
        if (c == QLatin1Char('+')) {
            multiplier = 2;
        } else if (c == QLatin1Char('{')) {
            const long long minimum = readCount(p_sPattern, next);
            long long maximum = minimum;
            if (next < length && p_sPattern.at(next) == QLatin1Char(',')) {
                ++next;
                maximum = readCount(p_sPattern, next);
                // "{m,}": m copies and an open repetition.
                maximum = maximum < 0 ? minimum + 1 : maximum;
            }
            if (minimum >= 0 && next < length && p_sPattern.at(next) == QLatin1Char('}')) {
                multiplier = std::max({ minimum, maximum, 1LL });
                ++next;
            } else {
                next = i + 1;
            }
        }
        if (multiplier > 1 || c == QLatin1Char('*') || c == QLatin1Char('?')
            || (c == QLatin1Char('{') && next > i + 1)) {
            // The element before is repeated: its copies join the group.
            const long long repeated = capped(group.m_iLast * multiplier);
            group.m_iSize = capped(group.m_iSize - group.m_iLast + repeated);
            group.m_iLast = repeated;
            i = next;
            continue;
        }
        if (c == QLatin1Char('[')) {
            next = skipCharacterSet(p_sPattern, i);
        } else if (c == QLatin1Char('\\')) {
            next = std::min(i + 2, length);
        }
        group.m_iSize = capped(group.m_iSize + 1);
        group.m_iLast = 1;
        i = next;
    }
    // Groups left open count as closed at the end.
    long long size = 0;
    for (const Group& group : groups) {
        size = capped(size + group.m_iSize);
    }
    result.m_iSize = size;
    return result;
}

} // namespace

bool RegExpLimits::isAcceptable(const QString& p_sPattern)
{
    const Measure result = measure(p_sPattern);
    return result.m_iDepth <= kMaxNesting && result.m_iSize <= kMaxExpandedSize;
}

int RegExpLimits::nestingDepth(const QString& p_sPattern)
{
    return measure(p_sPattern).m_iDepth;
}

int RegExpLimits::expandedSize(const QString& p_sPattern)
{
    return int(measure(p_sPattern).m_iSize);
}

int RegExpLimits::deepestScriptLiteral(const QString& p_sScript, int* p_pLine)
{
    // Every '/' may open a literal: telling a division from a literal needs
    // the script's grammar, and a string or comment may hide neither. Each
    // candidate's body is read with the rules of an expression (escapes,
    // bracketed sets, groups) up to its closing '/' or the end of the line.
    // A body reaching a position in the same state as an earlier body, and
    // no deeper, cannot go deeper than that one from there on: it stops, so
    // a script is read a bounded number of times however many '/' it holds.
    const int length = p_sScript.size();
    std::vector<int> deepestInSet(length, -1);
    std::vector<int> deepestOutside(length, -1);
    int deepest = 0;
    int deepestAt = 0;
    for (int start = 0; start < length; ++start) {
        if (p_sScript.at(start) != QLatin1Char('/')) {
            continue;
        }
        int depth = 0;
        bool inSet = false;
        for (int i = start + 1; i < length; ++i) {
            const QChar c = p_sScript.at(i);
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                break;
            }
            std::vector<int>& seen = inSet ? deepestInSet : deepestOutside;
            if (seen[i] >= depth) {
                break;
            }
            seen[i] = depth;
            if (c == QLatin1Char('\\')) {
                ++i;
            } else if (inSet) {
                inSet = c != QLatin1Char(']');
            } else if (c == QLatin1Char('[')) {
                inSet = true;
            } else if (c == QLatin1Char('(')) {
                if (++depth > deepest) {
                    deepest = depth;
                    deepestAt = start;
                }
                if (deepest > kMaxNesting) {
                    break;
                }
            } else if (c == QLatin1Char(')')) {
                depth = std::max(depth - 1, 0);
            } else if (c == QLatin1Char('/')) {
                break;
            }
        }
        if (deepest > kMaxNesting) {
            break;
        }
    }
    if (p_pLine != nullptr) {
        *p_pLine = 1
            + int(std::count(p_sScript.constBegin(), p_sScript.constBegin() + deepestAt, QLatin1Char('\n')));
    }
    return deepest;
}
