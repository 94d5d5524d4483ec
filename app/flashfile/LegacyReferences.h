// The parameter references of legacy XML command lines: "$ifwi_file" or
// "$fru_value" name a parameter where the current form writes
// "${ifwi_file}".
#pragma once

#include <QString>

class LegacyReferences
{
public:
    // The text with every legacy reference in the current form, in one pass.
    // A reference is a '$' followed, within the same word (a run of
    // non-blanks), by the longest text ending in "_file" when the rest of the
    // word after the '$' holds no brace, else by "fru_value"; both compared
    // without regard to case. The search goes on after each reference.
    static QString toBraces(const QString& p_sText);
};
