#include "FlashScriptEngine.h"

#include "FlashParameterReference.h"
#include "FlashRunner.h"
#include "FlashScriptEngineData.h"
#include "FlashScriptLayer.h"
#include "RegExpLimits.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptEngineAgent>
#include <QScriptValueIterator>
#include <QSet>

#include <functional>

namespace {

const char cs_acCancelled[] = "Script evaluation cancelled";
// How often a running script lets its thread process events (and so a
// cancel reach it).
const int cs_iProcessEventsIntervalMs = 10;

// A key or option as a script string literal's content.
QString escapeLiteral(const QString& p_sText)
{
    QString escaped;
    escaped.reserve(p_sText.size());
    for (const QChar c : p_sText) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    return escaped;
}

QString escapeReferences(const QString& p_sText, FlashCommand::CommandParameterSet* p_pkReferences)
{
    // Every reference becomes a call of $.getParameter; the option of a
    // reference is itself looked up as a parameter.
    return FlashParameterReference::substitute(
        p_sText, [p_pkReferences](const QString& p_sKey, const QString& p_sSelector, QString& p_sValue) {
            const QString option = p_sSelector.isEmpty() ? QString() : p_sSelector;
            p_sValue = QStringLiteral("($.getParameter(\"") + escapeLiteral(p_sKey) + QLatin1Char('"');
            if (!option.isNull()) {
                p_sValue
                    += QStringLiteral(", $.getParameter(\"") + escapeLiteral(option) + QStringLiteral("\")");
            }
            p_sValue += QStringLiteral("))");
            if (p_pkReferences != nullptr) {
                p_pkReferences->insert(FlashCommand::CommandParameter(p_sKey, option));
            }
            return true;
        });
}

// ScriptValueToVariant's conversion. p_kPath holds the objects being
// converted around this value: an object met again on its own path gives an
// invalid variant, so that a value containing itself converts in finite
// time. An object reached twice on different paths is converted each time.
QVariant toVariant(const QScriptValue& p_kValue, QSet<qint64>& p_kPath)
{
    // RegExp objects can be called like functions in this interpreter; they
    // are converted below, not dropped as functions.
    if (!p_kValue.isValid() || p_kValue.isUndefined() || p_kValue.isQMetaObject() || p_kValue.isQObject()
        || (p_kValue.isFunction() && !p_kValue.isRegExp())) {
        return QVariant();
    }
    if (p_kValue.isNull()) {
        return QVariant(QVariant::String);
    }
    if (p_kValue.isNumber()) {
        return QVariant(static_cast<double>(p_kValue.toNumber()));
    }
    if (p_kValue.isDate()) {
        return QVariant(p_kValue.toDateTime());
    }
    if (p_kValue.isBool()) {
        return QVariant(p_kValue.toBool());
    }
    if (p_kValue.isRegExp()) {
        return QVariant(p_kValue.toRegExp());
    }
    if (p_kValue.isVariant()) {
        return p_kValue.toVariant();
    }
    if (p_kValue.isObject()) {
        const qint64 id = p_kValue.objectId();
        if (p_kPath.contains(id)) {
            return QVariant();
        }
        p_kPath.insert(id);
        QVariantMap map;
        QScriptValueIterator property(p_kValue);
        while (property.hasNext()) {
            property.next();
            map.insert(property.name(), toVariant(property.value(), p_kPath));
        }
        p_kPath.remove(id);
        return QVariant(map);
    }
    if (p_kValue.isString()) {
        return QVariant(p_kValue.toString());
    }
    return QVariant();
}

// The Error value of a cancelled evaluation.
QScriptValue cancelledError(QScriptEngine& p_kEngine)
{
    QScriptValue constructor = p_kEngine.globalObject().property(QStringLiteral("Error"));
    return constructor.construct(QScriptValueList() << QScriptValue(QString::fromLatin1(cs_acCancelled)));
}

// The SyntaxError of a script holding a regular expression nested too deep
// for the engine's expression compiler, which would exhaust the stack.
QScriptValue tooDeepError(QScriptEngine& p_kEngine)
{
    QScriptValue constructor = p_kEngine.globalObject().property(QStringLiteral("SyntaxError"));
    return constructor.construct(
        QScriptValueList() << QScriptValue(QStringLiteral("Regular expression nested deeper than %1 groups")
                                               .arg(RegExpLimits::kMaxNesting)));
}

// Makes sure the calling thread can process events. Pool threads have an
// event dispatcher; a thread not started by Qt gets one here, so that a
// cancel's queued call can reach the evaluation.
void ensureEventDispatcher()
{
    if (QAbstractEventDispatcher::instance() == nullptr) {
        QEventLoop creator;
    }
}

// The engine's agent. A script that keeps catching exceptions, each costly
// (a stack overflow unwinds thousands of frames), reaches the engine's event
// processing only every few seconds; once the run is cancelled, the next
// exception thrown aborts the evaluation here, on the evaluating thread.
class CancellingAgent : public QScriptEngineAgent
{
public:
    CancellingAgent(QScriptEngine* p_pkEngine, const FlashRunner& p_kRunner)
        : QScriptEngineAgent(p_pkEngine)
        , m_kRunner(p_kRunner)
    {
    }

    void exceptionThrow(qint64 /*p_iScriptId*/, const QScriptValue& /*p_kException*/,
                        bool /*p_bHasHandler*/) override
    {
        QScriptEngine* const scriptEngine = engine();
        if (scriptEngine->isEvaluating() && m_kRunner.isCancelled()) {
            scriptEngine->abortEvaluation(cancelledError(*scriptEngine));
        }
    }

private:
    const FlashRunner& m_kRunner;
};

// Registers an evaluation with its runner for the time of one execute.
class EvaluationRegistration
{
public:
    explicit EvaluationRegistration(FlashRunner& p_kRunner)
        : m_kRunner(p_kRunner)
    {
    }
    ~EvaluationRegistration()
    {
        if (m_bRegistered) {
            m_kRunner.clearCurrentScript();
        }
    }
    EvaluationRegistration(const EvaluationRegistration&) = delete;
    EvaluationRegistration& operator=(const EvaluationRegistration&) = delete;

    // False when the run is already cancelled.
    bool registerEvaluation(QObject* p_pkReceiver, const std::function<void()>& p_fAbort)
    {
        m_bRegistered = m_kRunner.setCurrentScript(p_pkReceiver, p_fAbort);
        return m_bRegistered;
    }

private:
    FlashRunner& m_kRunner;
    bool m_bRegistered = false;
};

} // namespace

FlashScriptEngine::FlashScriptEngine(FlashRunner& p_kRunner)
    : m_kRunner(p_kRunner)
    , engineData(new FlashScriptEngineData(&p_kRunner, this))
    , m_pkLayer(new FlashScriptLayer(engineData))
{
    // The engine owns and deletes its agent.
    engineData->setAgent(new CancellingAgent(engineData, p_kRunner));
    // Lets a cancel's queued call reach a script that never returns.
    engineData->setProcessEventsInterval(cs_iProcessEventsIntervalMs);
}

FlashScriptEngine::~FlashScriptEngine()
{
    delete m_pkLayer;
    delete engineData;
}

bool FlashScriptEngine::execute(const QString& p_sScript, QScriptValue& p_kResult, int& p_iErrorLine,
                                const std::map<QString, QScriptValue>& p_kVariables)
{
    // Made on the evaluating thread for this evaluation alone: the cancel's
    // queued call runs there, between two steps of the script. Its
    // destruction drops a call that came too late.
    QObject evaluation;
    FlashScriptEngineData* const engine = engineData;
    const auto abort = [engine]() {
        if (engine->isEvaluating()) {
            engine->abortEvaluation(cancelledError(*engine));
        }
    };
    EvaluationRegistration registration(m_kRunner);
    if (!registration.registerEvaluation(&evaluation, abort)) {
        p_kResult = cancelledError(*engine);
        p_iErrorLine = p_kResult.property(QStringLiteral("lineNumber")).toInt32();
        return false;
    }
    int literalLine = 0;
    if (RegExpLimits::deepestScriptLiteral(p_sScript, &literalLine) > RegExpLimits::kMaxNesting) {
        p_kResult = tooDeepError(*engine);
        p_iErrorLine = literalLine;
        return false;
    }
    ensureEventDispatcher();

    QScriptContext* context = engine->pushContext();

    // The script reads the global object through the layer, which keeps
    // what it changes; nothing of it reaches the global object itself.
    const QScriptValue global = engine->globalObject();
    engine->setGlobalObject(m_pkLayer->begin(global));

    context->setThisObject(engine->newObject());
    QScriptValue activation = context->activationObject();
    for (const auto& variable : p_kVariables) {
        activation.setProperty(variable.first, variable.second,
                               QScriptValue::ReadOnly | QScriptValue::Undeletable);
    }

    p_kResult = engine->evaluate(p_sScript, QString(), 1);
    const bool failed = engine->hasUncaughtException();
    if (failed) {
        p_iErrorLine = engine->uncaughtExceptionLineNumber();
        engine->clearExceptions();
    }

    engine->popContext();
    engine->setGlobalObject(global);
    return !failed;
}

bool FlashScriptEngine::execute(const QString& p_sScript, const std::map<QString, QScriptValue>& p_kVariables)
{
    QScriptValue result;
    int errorLine = 0;
    return execute(p_sScript, result, errorLine, p_kVariables);
}

QScriptValue FlashScriptEngine::VariantToScriptValue(const QVariant& p_kValue)
{
    return engineData->VariantToScriptValue(p_kValue);
}

QVariant FlashScriptEngine::ScriptValueToVariant(const QScriptValue& p_kValue)
{
    QSet<qint64> path;
    return toVariant(p_kValue, path);
}

QString FlashScriptEngine::escapeFlashParameters(const QString& p_sText,
                                                 FlashCommand::CommandParameterSet& p_kReferences)
{
    return escapeReferences(p_sText, &p_kReferences);
}

QString FlashScriptEngine::escapeFlashParameters(const QString& p_sText)
{
    return escapeReferences(p_sText, nullptr);
}
