/*
 * Parses a dotted text into a list of 16-bit numeric parts and orders versions by comparing those
 * parts left to right, treating missing trailing parts as zero. Every relational operator goes
 * through compare(), and the QString forms first parse their text into a temporary version.
 */
#include "FlashVersion.h"

#include <QStringList>

#include <algorithm>

FlashVersion::FlashVersion(const QString& text)
{
    setVersion(text);
}

bool FlashVersion::setVersion(const QString& text)
{
    // KeepEmptyParts makes "", "2." or "2..1" yield an empty part; its toUInt fails, so the whole
    // text is rejected instead of the empty part being skipped.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        if (!ok) {
            // Clears the parts from earlier calls as well as those already taken from this text,
            // so a failed parse always leaves an invalid version.
            m_parts.clear();
            return false;
        }
        // Only the low 16 bits are kept, so a part of 65537 is stored as 1.
        m_parts.push_back(static_cast<uint16_t>(value & 0xFFFFu));
    }
    return true;
}

bool FlashVersion::isValid() const
{
    return !m_parts.empty();
}

QString FlashVersion::toString() const
{
    QStringList texts;
    for (uint16_t part : m_parts) {
        texts << QString::number(part);
    }
    return texts.join(QLatin1Char('.'));
}

FlashVersion::operator QString() const
{
    return toString();
}

int FlashVersion::compare(const FlashVersion& other) const
{
    // Example: 3 against 3.0.1 gives count 3; the parts compare 3=3, then 0=0, then a padded 0
    // against 1, so the result is -1.
    const size_t count = std::max(m_parts.size(), other.m_parts.size());
    for (size_t i = 0; i < count; ++i) {
        const uint16_t mine = i < m_parts.size() ? m_parts[i] : 0;
        const uint16_t theirs = i < other.m_parts.size() ? other.m_parts[i] : 0;
        if (mine != theirs) {
            return mine < theirs ? -1 : 1;
        }
    }
    return 0;
}

bool FlashVersion::operator==(const FlashVersion& other) const
{
    return compare(other) == 0;
}

bool FlashVersion::operator!=(const FlashVersion& other) const
{
    return compare(other) != 0;
}

bool FlashVersion::operator<(const FlashVersion& other) const
{
    return compare(other) < 0;
}

bool FlashVersion::operator<=(const FlashVersion& other) const
{
    return compare(other) <= 0;
}

bool FlashVersion::operator>(const FlashVersion& other) const
{
    return compare(other) > 0;
}

bool FlashVersion::operator>=(const FlashVersion& other) const
{
    return compare(other) >= 0;
}

bool FlashVersion::operator==(const QString& other) const
{
    // A text that fails to parse becomes the empty version, which compares equal to any all-zero
    // version; for example, "abc" equals "0".
    return *this == FlashVersion(other);
}

bool FlashVersion::operator!=(const QString& other) const
{
    return *this != FlashVersion(other);
}

bool FlashVersion::operator<(const QString& other) const
{
    return *this < FlashVersion(other);
}

bool FlashVersion::operator<=(const QString& other) const
{
    return *this <= FlashVersion(other);
}

bool FlashVersion::operator>(const QString& other) const
{
    return *this > FlashVersion(other);
}

bool FlashVersion::operator>=(const QString& other) const
{
    return *this >= FlashVersion(other);
}
