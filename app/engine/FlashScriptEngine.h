// The script engine of one run. Each script is evaluated in a fresh deep copy
// of the engine's global object, so whatever one script does to the global
// object is gone when the next one runs. ${key} and ${key,option} references
// are rewritten into calls of the script object's getParameter before a
// script is stored or run.
#pragma once

#include "FlashCommand.h"

#include <QScriptValue>
#include <QString>

#include <map>
#include <set>

class FlashRunner;
class QScriptEngine;

class FlashScriptEngine
{
public:
    // The engine of the given run.
    explicit FlashScriptEngine(FlashRunner& p_kRunner);
    virtual ~FlashScriptEngine();

    FlashScriptEngine(const FlashScriptEngine&) = delete;
    FlashScriptEngine& operator=(const FlashScriptEngine&) = delete;

    // Evaluates the script with the variables as read-only, undeletable
    // globals of its context. True with the script's value in p_kResult; false
    // with the exception in p_kResult and its line (from 1) in p_iErrorLine,
    // which is left alone on success.
    bool execute(const QString& p_sScript, QScriptValue& p_kResult, int& p_iErrorLine,
                 const std::map<QString, QScriptValue>& p_kVariables);
    bool execute(const QString& p_sScript, const std::map<QString, QScriptValue>& p_kVariables);

    // Rewrites ${a} into ($.getParameter("a")) and ${a,b} into
    // ($.getParameter("a", $.getParameter("b"))), backslashes and double
    // quotes of a and b escaped, and adds each (key, option) pair to the
    // references (a null option for ${a}). Inserted text is never matched
    // again.
    static QString escapeFlashParameters(const QString& p_sText,
                                         FlashCommand::CommandParameterSet& p_kReferences);
    static QString escapeFlashParameters(const QString& p_sText);

private:
    FlashRunner& m_kRunner;
    QScriptEngine* m_pkEngine;
};
