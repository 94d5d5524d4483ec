/*
 * The script engine of one run: the constructor builds the "$" object (log levels, log, alert,
 * question, getParameter) and installs a new global object holding the standard objects plus "$",
 * both fixed. Script calls enter through the static callbacks, which refuse construction and bad
 * argument counts, recover this engine through getThis and forward to the member functions that
 * talk to the runner. getParameter answers device keys, flashDir and the host keys before the
 * run's parameters, and converts values with VariantToScriptValue. Each error is thrown in the
 * current context, and its value is returned so that the callback returns it.
 */
#include "FlashScriptEngineData.h"

#include "FlashConfiguration.h"
#include "FlashDevice2.h"
#include "FlashFileManager.h"
#include "FlashParameter.h"
#include "FlashParameterValue.h"
#include "FlashRunner.h"
#include "FlashVariableValue.h"
#include "OsQuery.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegExp>
#include <QScriptValueIterator>
#include <QStringList>
#include <QUrl>

namespace {

// Properties set with these flags can be neither overwritten nor deleted by a script.
const QScriptValue::PropertyFlags cs_eFixed = QScriptValue::ReadOnly | QScriptValue::Undeletable;

const char cs_acInternalError[] = "Internal script engine error";
const char cs_acNotDirectly[] = "getParameter should not be called directly";

// The canonical level names by value.
const char* const cs_apcLevelNames[] = { "Fatal", "Error", "Warning", "Info", "Debug", "Trace" };
// Six names, so only values 0 to 5 are accepted.
const quint32 cs_uLevelCount = sizeof(cs_apcLevelNames) / sizeof(cs_apcLevelNames[0]);

// Predefined keys, answered by getParameter before the run's parameters; the SoC and OS serials
// each have two spellings.
const QString kSerial = QStringLiteral("serial");
const QString kSocSn = QStringLiteral("soc_sn");
const QString kSocSerial = QStringLiteral("soc_serial");
const QString kOsSn = QStringLiteral("os_sn");
const QString kOsSerial = QStringLiteral("os_serial");
const QString kPort = QStringLiteral("port");
const QString kFlashDirDeprecated = QStringLiteral("flash_dir");
const QString kFlashDir = QStringLiteral("flashDir");
const QString kHostOsName = QStringLiteral("hostOsName");
const QString kHostOsArch = QStringLiteral("hostOsArch");

// A run-time option value: a null text is undefined, any other text itself.
QScriptValue textValue(const QString& p_sText)
{
    // A null text is undefined, while an empty but non-null text stays the empty string.
    if (p_sText.isNull()) {
        return QScriptValue(QScriptValue::UndefinedValue);
    }
    return QScriptValue(p_sText);
}

} // namespace

FlashScriptEngineData::FlashScriptEngineData(FlashRunner* runner, FlashScriptEngine* scriptEngine)
    : QScriptEngine()
    , runner(runner)
    , scriptEngine(scriptEngine)
{
    // Each level is a {name, value} object with fixed properties; logMessage checks both, so a
    // hand-made look-alike passes only with matching name and value.
    const auto level = [this](const char* p_pcName, int p_iValue) {
        QScriptValue object = newObject();
        object.setProperty(QStringLiteral("name"), QScriptValue(QString::fromLatin1(p_pcName)), cs_eFixed);
        object.setProperty(QStringLiteral("value"), QScriptValue(p_iValue), cs_eFixed);
        return object;
    };

    QScriptValue dollar = newObject();
    dollar.setProperty(QStringLiteral("log"), newFunction(&FlashScriptEngineData::logCallback, 2), cs_eFixed);
    dollar.setProperty(QStringLiteral("Fatal"), level("Fatal", Logger::FATAL), cs_eFixed);
    dollar.setProperty(QStringLiteral("Error"), level("Error", Logger::ERROR), cs_eFixed);
    // One object under both names, so $.Warn logs with the name "Warning".
    const QScriptValue warning = level("Warning", Logger::WARNING);
    dollar.setProperty(QStringLiteral("Warning"), warning, cs_eFixed);
    dollar.setProperty(QStringLiteral("Warn"), warning, cs_eFixed);
    dollar.setProperty(QStringLiteral("Info"), level("Info", Logger::INFO), cs_eFixed);
    dollar.setProperty(QStringLiteral("Debug"), level("Debug", Logger::DEBUG), cs_eFixed);
    dollar.setProperty(QStringLiteral("Trace"), level("Trace", Logger::TRACE), cs_eFixed);
    dollar.setProperty(QStringLiteral("alert"), newFunction(&FlashScriptEngineData::alertCallback, 1),
                       cs_eFixed);
    dollar.setProperty(QStringLiteral("question"), newFunction(&FlashScriptEngineData::questionCallback, 1),
                       cs_eFixed);
    dollar.setProperty(QStringLiteral("getParameter"),
                       newFunction(&FlashScriptEngineData::getParameterCallback, 2), cs_eFixed);

    // The engine's own global object drops the flags given through
    // setProperty, which would leave "$" writable and deletable: the global
    // object is a plain object holding the standard objects, with their
    // flags, and "$".
    QScriptValue global = newObject();
    // Copies the engine's standard objects with their own flags into the new global object.
    QScriptValueIterator standard(globalObject());
    while (standard.hasNext()) {
        standard.next();
        // The copy holds the plain value, so the accessor flags are removed; kept, they would make
        // setProperty take the value as a getter or setter.
        global.setProperty(standard.scriptName(), standard.value(),
                           standard.flags() & ~(QScriptValue::PropertyGetter | QScriptValue::PropertySetter));
    }
    global.setProperty(QStringLiteral("$"), dollar, cs_eFixed);
    // FlashScriptEngine::execute puts its layer over this object for each evaluation and restores
    // it afterwards.
    setGlobalObject(global);
}

FlashScriptEngineData::~FlashScriptEngineData() = default;

QScriptValue FlashScriptEngineData::VariantToScriptValue(const QVariant& value)
{
    // ScriptValueToVariant turns script null into a null QString; isNull catches it here, so null
    // survives a round trip as null.
    if (!value.isValid()) {
        return QScriptValue(QScriptValue::UndefinedValue);
    }
    if (value.isNull()) {
        return QScriptValue(QScriptValue::NullValue);
    }
    switch (static_cast<int>(value.type())) {
    case QVariant::Bool:
        return QScriptValue(value.toBool());
    case QVariant::Int:
        return QScriptValue(value.toInt());
    case QVariant::UInt:
        return QScriptValue(value.toUInt());
    // 64-bit integers become doubles and lose precision above 2^53.
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Double:
        return QScriptValue(value.toDouble());
    case QVariant::Map: {
        const QVariantMap map = value.toMap();
        QScriptValue object = newObject();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // The object is new, so keeping existing flags gives the default, writable properties.
            object.setProperty(it.key(), VariantToScriptValue(it.value()), QScriptValue::KeepExistingFlags);
        }
        return object;
    }
    case QVariant::List:
    case QVariant::StringList: {
        const QVariantList list = value.toList();
        // The array is made with the list's length; a QStringList is read through toList, so its
        // entries become script strings.
        QScriptValue array = newArray(static_cast<uint>(list.size()));
        for (int i = 0; i < list.size(); ++i) {
            array.setProperty(static_cast<quint32>(i), VariantToScriptValue(list.at(i)),
                              QScriptValue::KeepExistingFlags);
        }
        return array;
    }
    case QVariant::String:
    // A URL becomes its text.
    case QVariant::Url:
        return QScriptValue(value.toString());
    case QVariant::Date:
    case QVariant::DateTime:
        return newDate(value.toDateTime());
    case QVariant::RegExp:
        return newRegExp(value.toRegExp());
    default:
        // Any other type is wrapped as a variant object, which ScriptValueToVariant gives back
        // unchanged through isVariant.
        return newVariant(value);
    }
}

QScriptValue FlashScriptEngineData::throwError(QScriptContext::Error error, const QString& text)
{
    // Returns the error value; callers return it so that a callback's result is the thrown
    // exception.
    return currentContext()->throwError(error, text);
}

QScriptValue FlashScriptEngineData::alert(const QString& message)
{
    runner->sendDisplayMessageBoxSignal(QStringLiteral("info"), message);
    return QScriptValue(QScriptValue::UndefinedValue);
}

QScriptValue FlashScriptEngineData::question(const QString& message, bool defaultAnswer)
{
    // The default stands when nobody answers the question signal.
    bool answer = defaultAnswer;
    runner->sendDisplayQuestionSignal(message, answer, QStringLiteral("Ok"), QStringLiteral("Cancel"));
    // The answer comes back wrapped as a variant object, not as a primitive script boolean.
    return newVariant(QVariant(answer));
}

QScriptValue FlashScriptEngineData::logMessage(const QScriptValue& level, const QString& message)
{
    // Checks in order: an object, a numeric value, a string name, a known value, then the name
    // matching that value.
    if (!level.isObject()) {
        return throwError(QScriptContext::TypeError, QStringLiteral("Invalid log level"));
    }
    const QScriptValue value = level.property(QStringLiteral("value"));
    if (!value.isNumber()) {
        return throwError(QScriptContext::TypeError, QStringLiteral("Invalid log level value"));
    }
    const QScriptValue name = level.property(QStringLiteral("name"));
    if (!name.isString()) {
        return throwError(QScriptContext::TypeError, QStringLiteral("Log level value is not valid"));
    }
    // 2.5 counts as 2; -1 and 2^32 + 2 are refused.
    const quint32 index = value.toUInt32();
    if (index >= cs_uLevelCount || value.toInteger() != static_cast<qsreal>(index)) {
        return throwError(QScriptContext::TypeError, QStringLiteral("Unknown log level value"));
    }
    // The name must be the canonical one: {name: "Warn", value: 2} is refused, while $.Warn passes
    // because its name is "Warning".
    if (name.toString() != QLatin1String(cs_apcLevelNames[index])) {
        return throwError(QScriptContext::TypeError, QStringLiteral("Invalid log level used"));
    }
    // The index is a level value checked against the table, so the cast stays within 0 to 5.
    runner->logMessage(static_cast<Logger::LogLevel>(index), message);
    return QScriptValue(QScriptValue::UndefinedValue);
}

QScriptValue FlashScriptEngineData::getParameter(const QScriptValue& key)
{
    // A rewritten reference always passes a string literal, so any other key means the function
    // was called by hand.
    if (!key.isValid() || !key.isString()) {
        return throwError(QScriptContext::SyntaxError, QString::fromLatin1(cs_acNotDirectly));
    }
    const QString name = key.toString();

    // Device keys only while the run has a device; otherwise they name
    // parameters like any other key.
    const SharedPointer<FlashDevice2>& device = runner->getDevice();
    // Without a device, "serial" or "port" reach the parameter lookup below like any other key.
    if (device) {
        if (name == kSerial) {
            return QScriptValue(device->getSerial());
        }
        if (name == kSocSn || name == kSocSerial) {
            return QScriptValue(device->getSocSerial());
        }
        if (name == kOsSn || name == kOsSerial) {
            return QScriptValue(device->getPlatformSerial());
        }
        if (name == kPort) {
            return QScriptValue(device->getPort().toString());
        }
    }

    // The folder of the configuration's loaded file: a file at /a/b/conf gives /a/b.
    if (name == kFlashDirDeprecated || name == kFlashDir) {
        const QSharedPointer<FlashConfiguration> configuration = runner->getConfiguration();
        if (!configuration) {
            return throwError(
                QScriptContext::ReferenceError,
                QStringLiteral("Cannot use ${flashDir} predefined key without loading a configuration"));
        }
        const QSharedPointer<FlashFileManager> manager = configuration->getFlashFileManager();
        if (!manager || manager->getPath().isEmpty()) {
            return throwError(
                QScriptContext::ReferenceError,
                QStringLiteral("Cannot use ${flashDir} predefined key without loading a file from disk"));
        }
        return QScriptValue(QFileInfo(manager->getPath()).absolutePath());
    }

    if (name == kHostOsName) {
        return QScriptValue(QString::fromLatin1(getOSVersion().name));
    }
    if (name == kHostOsArch) {
        // Codes 0 and 1 give the numbers 64 and 32, code 2 gives null and any other code throws.
        switch (getOSVersion().architecture) {
        case 0:
            return QScriptValue(64);
        case 1:
            return QScriptValue(32);
        case 2:
            return QScriptValue(QScriptValue::NullValue);
        default:
            return throwError(QScriptContext::UnknownError,
                              QStringLiteral("Unkwnown retreived OS architecture"));
        }
    }

    // The configured option for the key, else the parameter's only option; null when neither
    // exists.
    const QSharedPointer<FlashParameterValue> option = runner->getFlashParameterValue(name);
    if (!option) {
        return throwError(QScriptContext::ReferenceError,
                          QStringLiteral("Parameter ") + name
                              + QStringLiteral(" is not defined or does not have value associated to the "
                                               "current configuration"));
    }
    // A variable's option gives its typed value through the variant conversion; every other
    // option, and a variable option of another class, gives its text.
    if (option->getParameterType() == FlashParameter::Variable) {
        auto* variable = dynamic_cast<FlashVariableValue*>(option.data());
        if (variable != nullptr) {
            return VariantToScriptValue(variable->getVariant(*runner));
        }
    }
    return textValue(option->getValue(*runner));
}

QScriptValue FlashScriptEngineData::getParameter(const QScriptValue& key, const QScriptValue& option)
{
    if (!key.isValid() || !key.isString()) {
        return throwError(QScriptContext::SyntaxError, QString::fromLatin1(cs_acNotDirectly));
    }
    // A number is accepted as an option id and used as its text: 3 looks up option "3".
    if (!option.isValid() || !(option.isNumber() || option.isString())) {
        return throwError(QScriptContext::TypeError, QStringLiteral("Indirection value is not a string"));
    }
    const QString name = key.toString();
    const QString optionId = option.toString();

    // The device keys and flash_dir refuse an option even without a device.
    if (name == kSerial || name == kSocSn || name == kSocSerial || name == kOsSn || name == kOsSerial
        || name == kPort || name == kFlashDirDeprecated) {
        return throwError(QScriptContext::SyntaxError,
                          QStringLiteral("Predefined keys do not support indirection"));
    }
    const QSharedPointer<FlashParameter> parameter = runner->getFlashParameter(name);
    if (!parameter) {
        return throwError(QScriptContext::ReferenceError,
                          QStringLiteral("Parameter ") + name + QStringLiteral(" is not defined"));
    }
    // Variables have no options to choose, so an indirection on one is refused before the option
    // lookup.
    if (parameter->getType() == FlashParameter::Variable) {
        return throwError(QScriptContext::SyntaxError,
                          QStringLiteral("Indirections are not allowed on variables"));
    }
    // Null when the option id is not among the parameter's options.
    const QSharedPointer<FlashParameterValue> value = runner->getFlashParameterValue(name, optionId);
    if (!value) {
        return throwError(QScriptContext::ReferenceError,
                          QStringLiteral("The indirection value '") + optionId
                              + QStringLiteral("' is not a valid option key for parameter '") + name
                              + QLatin1Char('\''));
    }
    // The chosen option's text, with a null text turned into undefined.
    return textValue(value->getValue(*runner));
}

QScriptValue FlashScriptEngineData::logCallback(QScriptContext* context, QScriptEngine* engine)
{
    // Each callback refuses use with new first, then checks its arguments, then finds the engine.
    if (context->isCalledAsConstructor()) {
        return context->throwError(QScriptContext::TypeError, QStringLiteral("$.Logger.log is not a type"));
    }
    // Exactly two arguments, the level object and the message; the message is taken as text
    // whatever its type.
    if (context->argumentCount() != 2) {
        return context->throwError(QScriptContext::SyntaxError, QStringLiteral("Invalid parameter count"));
    }
    FlashScriptEngineData* self = nullptr;
    const QScriptValue check = getThis(context, engine, self);
    if (self == nullptr) {
        return check;
    }
    return self->logMessage(context->argument(0), context->argument(1).toString());
}

QScriptValue FlashScriptEngineData::alertCallback(QScriptContext* context, QScriptEngine* engine)
{
    if (context->isCalledAsConstructor()) {
        return context->throwError(QScriptContext::TypeError, QStringLiteral("$.alert is not a type"));
    }
    // Only the first argument is used; further ones are ignored.
    if (context->argumentCount() < 1) {
        return context->throwError(QScriptContext::SyntaxError,
                                   QStringLiteral("$.alert() needs a message to display"));
    }
    FlashScriptEngineData* self = nullptr;
    const QScriptValue check = getThis(context, engine, self);
    if (self == nullptr) {
        return check;
    }
    return self->alert(context->argument(0).toString());
}

QScriptValue FlashScriptEngineData::questionCallback(QScriptContext* context, QScriptEngine* engine)
{
    if (context->isCalledAsConstructor()) {
        return context->throwError(QScriptContext::TypeError, QStringLiteral("$.question is not a type"));
    }
    if (context->argumentCount() < 1) {
        return context->throwError(QScriptContext::SyntaxError,
                                   QStringLiteral("$.question() needs a message to display"));
    }
    // A second argument must be a real boolean; without it the default answer is false.
    if (context->argumentCount() >= 2 && !context->argument(1).isBool()) {
        return context->throwError(QScriptContext::TypeError,
                                   QStringLiteral("$.question() expects a boolean as second parameter"));
    }
    FlashScriptEngineData* self = nullptr;
    const QScriptValue check = getThis(context, engine, self);
    if (self == nullptr) {
        return check;
    }
    const bool defaultAnswer = context->argumentCount() >= 2 ? context->argument(1).toBool() : false;
    return self->question(context->argument(0).toString(), defaultAnswer);
}

QScriptValue FlashScriptEngineData::getParameterCallback(QScriptContext* context, QScriptEngine* engine)
{
    if (context->isCalledAsConstructor()) {
        return context->throwError(QScriptContext::TypeError, QStringLiteral("$.getParameter is not a type"));
    }
    FlashScriptEngineData* self = nullptr;
    const QScriptValue check = getThis(context, engine, self);
    if (self == nullptr) {
        return check;
    }
    // One argument reads the key's option in effect, two read a named option; other counts are
    // refused.
    switch (context->argumentCount()) {
    case 1:
        return self->getParameter(context->argument(0));
    case 2:
        return self->getParameter(context->argument(0), context->argument(1));
    default:
        return context->throwError(QScriptContext::SyntaxError,
                                   QStringLiteral("$.getParameter should not be called directly"));
    }
}

QScriptValue FlashScriptEngineData::getThis(QScriptContext* context, QScriptEngine* engine,
                                            FlashScriptEngineData*& self)
{
    // The callbacks are static, so the engine they run in is cast back; any other engine class
    // gives null and an error.
    self = qobject_cast<FlashScriptEngineData*>(engine);
    if (self == nullptr) {
        const QString text = QString::fromLatin1(cs_acInternalError);
        if (context != nullptr) {
            return context->throwError(QScriptContext::ReferenceError, text);
        }
        if (engine != nullptr) {
            return engine->currentContext()->throwError(QScriptContext::ReferenceError, text);
        }
        // With neither a context nor an engine there is nowhere to throw: an invalid value, with
        // self left null.
        return QScriptValue();
    }
    // The callbacks ignore this value once self is set.
    return QScriptValue(QScriptValue::UndefinedValue);
}
