// Limits on regular expressions taken from files and command lines, checked
// before one is compiled. The toolkit's expression compilers recurse once per
// nested group, so a pattern nested some thousands deep overflows the stack;
// the compiler of QRegExp also copies a group once per counted repetition,
// so a few nested counts ("(a{1000}){1000}") exhaust memory. Real patterns
// stay far below both limits.
#pragma once

#include <QString>

class RegExpLimits
{
public:
    // The deepest nesting of groups accepted.
    static const int kMaxNesting = 256;
    // The largest compiled size accepted, in pattern elements once every
    // counted repetition is spelled out.
    static const int kMaxExpandedSize = 20000;

    // True when a pattern of QRegExp's syntax nests no deeper than
    // kMaxNesting and spells out to no more than kMaxExpandedSize elements.
    static bool isAcceptable(const QString& p_sPattern);

    // The deepest nesting of groups in the pattern: parentheses that are
    // neither escaped nor inside a bracketed character set.
    static int nestingDepth(const QString& p_sPattern);

    // The pattern's size once every counted repetition ("{m,n}", "+") is
    // spelled out, capped a little above kMaxExpandedSize.
    static int expandedSize(const QString& p_sPattern);

    // The deepest nesting of groups in any regular expression literal
    // ("/.../") a script may hold, counted as in nestingDepth; with
    // p_pLine, the line (from 1) where that literal starts. Every '/' of the
    // script counts as a possible literal, so the figure may be higher than
    // the script's real literals, never lower. Reading stops as soon as it
    // passes kMaxNesting.
    static int deepestScriptLiteral(const QString& p_sScript, int* p_pLine = nullptr);
};
