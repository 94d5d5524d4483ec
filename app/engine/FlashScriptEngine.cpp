#include "FlashScriptEngine.h"

#include <QHash>
#include <QRegExp>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValueIterator>

namespace {

// ${key} or ${key,option}; key and option are one or more characters that
// are neither "}" nor ",", taken as they stand.
const char cs_acReferencePattern[] = "\\$\\{([^\\},]+)(?:,([^\\},]+))?\\}";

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
    QString text = p_sText;
    QRegExp reference(QString::fromLatin1(cs_acReferencePattern), Qt::CaseSensitive, QRegExp::RegExp2);
    int position = reference.indexIn(text, 0);
    while (position >= 0) {
        const QString key = reference.cap(1);
        const bool hasOption = reference.pos(2) >= 0;
        const QString option = hasOption ? reference.cap(2) : QString();

        QString call = QStringLiteral("($.getParameter(\"") + escapeLiteral(key) + QLatin1Char('"');
        if (hasOption) {
            call += QStringLiteral(", $.getParameter(\"") + escapeLiteral(option) + QStringLiteral("\")");
        }
        call += QStringLiteral("))");

        if (p_pkReferences != nullptr) {
            p_pkReferences->insert(FlashCommand::CommandParameter(key, option));
        }
        text.replace(position, reference.matchedLength(), call);
        // Inserted text is never matched again.
        position = reference.indexIn(text, position + call.size());
    }
    return text;
}

// The deep copy of a value for one evaluation: functions and plain values
// are shared, QObject wrappers re-wrapped, every other object rebuilt as a
// plain object with copies of its own properties and their flags. Objects
// met again (a cycle, or one object reached twice) get the same copy.
QScriptValue cloneValue(QScriptEngine* p_pkEngine, const QScriptValue& p_kValue,
                        QHash<qint64, QScriptValue>& p_kCopies)
{
    if (!p_kValue.isObject() || p_kValue.isFunction()) {
        return p_kValue;
    }
    if (p_kValue.isQObject()) {
        return p_pkEngine->newQObject(p_kValue.toQObject(), QScriptEngine::QtOwnership);
    }
    const auto known = p_kCopies.constFind(p_kValue.objectId());
    if (known != p_kCopies.constEnd()) {
        return known.value();
    }
    QScriptValue copy = p_pkEngine->newObject();
    p_kCopies.insert(p_kValue.objectId(), copy);
    copy.setData(p_kValue.data());
    QScriptValueIterator property(p_kValue);
    while (property.hasNext()) {
        property.next();
        // An accessor's value is copied as a plain value.
        const QScriptValue::PropertyFlags flags
            = property.flags() & ~(QScriptValue::PropertyGetter | QScriptValue::PropertySetter);
        copy.setProperty(property.scriptName(), cloneValue(p_pkEngine, property.value(), p_kCopies), flags);
    }
    return copy;
}

} // namespace

FlashScriptEngine::FlashScriptEngine(FlashRunner& p_kRunner)
    : m_kRunner(p_kRunner)
    , m_pkEngine(new QScriptEngine())
{
}

FlashScriptEngine::~FlashScriptEngine()
{
    delete m_pkEngine;
}

bool FlashScriptEngine::execute(const QString& p_sScript, QScriptValue& p_kResult, int& p_iErrorLine,
                                const std::map<QString, QScriptValue>& p_kVariables)
{
    QScriptContext* context = m_pkEngine->pushContext();

    const QScriptValue global = m_pkEngine->globalObject();
    QHash<qint64, QScriptValue> copies;
    m_pkEngine->setGlobalObject(cloneValue(m_pkEngine, global, copies));

    context->setThisObject(m_pkEngine->newObject());
    QScriptValue activation = context->activationObject();
    for (const auto& variable : p_kVariables) {
        activation.setProperty(variable.first, variable.second,
                               QScriptValue::ReadOnly | QScriptValue::Undeletable);
    }

    p_kResult = m_pkEngine->evaluate(p_sScript, QString(), 1);
    const bool failed = m_pkEngine->hasUncaughtException();
    if (failed) {
        p_iErrorLine = m_pkEngine->uncaughtExceptionLineNumber();
        m_pkEngine->clearExceptions();
    }

    m_pkEngine->popContext();
    m_pkEngine->setGlobalObject(global);
    return !failed;
}

bool FlashScriptEngine::execute(const QString& p_sScript, const std::map<QString, QScriptValue>& p_kVariables)
{
    QScriptValue result;
    int errorLine = 0;
    return execute(p_sScript, result, errorLine, p_kVariables);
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
