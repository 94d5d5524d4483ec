// A dotted version number ("2", "2.1", "3.0.0") compared part by part, so 3,
// 3.0 and 3.0.0 are equal and 2.10 is later than 2.9. The empty version is
// the invalid one.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class FlashVersion
{
public:
    FlashVersion() = default;
    FlashVersion(const QString& text);

    // Appends the parts of the text to those held. A text with an empty or
    // non-numeric part empties the version and gives false. Each part keeps
    // the low 16 bits of its value.
    bool setVersion(const QString& text);
    bool isValid() const;

    QString toString() const;
    operator QString() const;

    bool operator==(const FlashVersion& other) const;
    bool operator!=(const FlashVersion& other) const;
    bool operator<(const FlashVersion& other) const;
    bool operator<=(const FlashVersion& other) const;
    bool operator>(const FlashVersion& other) const;
    bool operator>=(const FlashVersion& other) const;

    // The text is parsed as by the constructor; a text that does not parse
    // compares as the empty version.
    bool operator==(const QString& other) const;
    bool operator!=(const QString& other) const;
    bool operator<(const QString& other) const;
    bool operator<=(const QString& other) const;
    bool operator>(const QString& other) const;
    bool operator>=(const QString& other) const;

private:
    // Negative, zero or positive as this version is below, equal to or
    // above the other; missing parts count as 0.
    int compare(const FlashVersion& other) const;

    std::vector<uint16_t> m_parts;
};
