// The script engine of one run. Each script sees the engine's global object
// through a layer of its own evaluation (FlashScriptLayer), which keeps
// whatever the script does to the global object and the objects in it (the
// "$" object included); it is gone when the next one runs. ${key}
// and ${key,option} references are rewritten into calls of $.getParameter
// before a script is stored or run, and script results are turned into
// QVariant values for variables.
//
// Kept on purpose:
// - A reference inside a string literal is rewritten too, which breaks the
//   literal: references must stand in expression position.
// - Functions, and whatever is reachable only through them (the prototype
//   objects of the built-in constructors), are shared by the copy: a script
//   that changes such an object changes it for the later scripts of the run.
//
// A cancel of the run stops a running script: during an evaluation the
// engine processes the evaluating thread's events at a short interval, and
// the runner's cancel() posts a queued call that aborts the evaluation on
// that thread with an Error "Script evaluation cancelled". A script that
// spends its time throwing and catching costly exceptions (stack overflows)
// gets to that processing only seconds apart: the engine's agent aborts it
// the same way at the first exception thrown after the cancel. A script
// started after the cancel is not evaluated at all.
#pragma once

#include "FlashCommand.h"

#include <QScriptValue>
#include <QString>
#include <QVariant>

#include <map>
#include <set>

class FlashRunner;
class FlashScriptEngineData;
class FlashScriptLayer;

class FlashScriptEngine
{
public:
    // The engine of the given run.
    explicit FlashScriptEngine(FlashRunner& p_kRunner);
    virtual ~FlashScriptEngine();

    FlashScriptEngine(const FlashScriptEngine&) = delete;
    FlashScriptEngine& operator=(const FlashScriptEngine&) = delete;

    // Evaluates the script with the variables as read-only, undeletable
    // names of its context. True with the script's value in p_kResult; false
    // with the exception in p_kResult and its line (from 1) in p_iErrorLine,
    // which is left alone on success. Must be called on the run's thread.
    bool execute(const QString& p_sScript, QScriptValue& p_kResult, int& p_iErrorLine,
                 const std::map<QString, QScriptValue>& p_kVariables);
    bool execute(const QString& p_sScript, const std::map<QString, QScriptValue>& p_kVariables);

    // The engine's conversion of a QVariant into a script value.
    QScriptValue VariantToScriptValue(const QVariant& p_kValue);
    // A script value as a QVariant: undefined, functions and QObject wrappers
    // are invalid, null a null QString, numbers doubles, Date a QDateTime,
    // RegExp a QRegExp, a variant object its QVariant, strings QString, and
    // every other object (arrays and errors too) a map of its own properties.
    // An object met again inside itself (a cycle) gives an invalid QVariant.
    static QVariant ScriptValueToVariant(const QScriptValue& p_kValue);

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
    FlashScriptEngineData* engineData;
    // The evaluations' view of the global object; owned, made with the
    // engine data.
    FlashScriptLayer* m_pkLayer;
};
