// The ${key} and ${key,selector} references of flash-file texts: the one
// pattern and the one left-to-right scan that collection, both substitutions
// and the script rewrite share.
#pragma once

#include <QString>

#include <functional>

class FlashParameterReference
{
public:
    // Decides the value of one reference. Returns true with the value in
    // p_sValue to replace the reference, false to leave it in the text.
    // p_sSelector is empty for a reference without selector.
    typedef std::function<bool(const QString& p_sKey, const QString& p_sSelector, QString& p_sValue)>
        Resolver;

    // Scans the text left to right and replaces each reference the resolver
    // answers; an inserted value is never scanned again. ${}, ${a,} and
    // ${a,b,c} are no references and stay as plain text.
    static QString substitute(const QString& p_sText, const Resolver& p_kResolver);

    // Calls the visitor for each reference of the text, in order.
    static void
    forEach(const QString& p_sText,
            const std::function<void(const QString& p_sKey, const QString& p_sSelector)>& p_kVisitor);

    // The pattern, in the toolkit's Perl-like syntax.
    static const char* pattern();
};
