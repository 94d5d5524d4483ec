// The script engine proper of one run: a QScriptEngine whose global object
// carries the read-only, undeletable object "$" through which flash-file
// scripts log on the run's log, show a message box, ask a yes/no question and
// read flash parameters and the predefined keys of the run's device,
// configuration and host:
//
//   $.log(level, message)       level: $.Fatal, $.Error, $.Warning (also
//                               $.Warn), $.Info, $.Debug, $.Trace, or any
//                               object with a matching name and value
//   $.alert(message)            a message box of level "info"
//   $.question(message[, def])  a variant object holding the answer (compare
//                               it, e.g. with true: every object is true)
//   $.getParameter(key[, opt])  what ${key} and ${key,opt} are rewritten into
//
// Every failure is an exception thrown into the script with an error type of
// QScriptContext and a fixed text; nothing is logged by the functions. With
// nobody connected to the runner's display signals (the console program),
// $.alert returns at once and $.question gives its preset answer.
#pragma once

#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QString>
#include <QVariant>

class FlashRunner;
class FlashScriptEngine;

class FlashScriptEngineData : public QScriptEngine
{
    Q_OBJECT
public:
    // Builds "$" on the engine's global object for the run; neither pointer
    // is owned.
    FlashScriptEngineData(FlashRunner* runner, FlashScriptEngine* scriptEngine);
    ~FlashScriptEngineData() override;

    // A QVariant as a script value: invalid gives undefined, null of any type
    // null, numbers numbers, maps objects, lists arrays, strings and URLs
    // strings, dates Date objects, QRegExp a RegExp object, anything else a
    // variant object.
    QScriptValue VariantToScriptValue(const QVariant& value);
    // Throws an error of that type and text in the current context and
    // returns the error value.
    QScriptValue throwError(QScriptContext::Error error, const QString& text);

    // Shows the message in a message box of level "info"; undefined.
    QScriptValue alert(const QString& message);
    // Asks the message ("Ok" / "Cancel") with the answer preset; returns the
    // answer as a variant object holding a bool.
    QScriptValue question(const QString& message, bool defaultAnswer);
    // Checks the level object and logs the message with it on the run's log;
    // undefined.
    QScriptValue logMessage(const QScriptValue& level, const QString& message);
    // A predefined key's value, else the value of the parameter's option in
    // effect for the run (a variable's current value for a variable).
    QScriptValue getParameter(const QScriptValue& key);
    // The value of the parameter's option named by option (a string, or a
    // number in its script text form).
    QScriptValue getParameter(const QScriptValue& key, const QScriptValue& option);

    // The native functions of "$".
    static QScriptValue logCallback(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue alertCallback(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue questionCallback(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue getParameterCallback(QScriptContext* context, QScriptEngine* engine);
    // Sets self to the engine seen as this class and returns undefined; for
    // a null engine or one of another class, self is null and a ReferenceError
    // "Internal script engine error" is thrown (into that engine, if any).
    static QScriptValue getThis(QScriptContext* context, QScriptEngine* engine, FlashScriptEngineData*& self);

private:
    FlashRunner* runner;
    FlashScriptEngine* scriptEngine;
};
