/*
 * Implements the setVariable step. The factory reads a description, a variable name, a mandatory
 * flag that defaults to true, and, for optional variables only, a scalar default value.
 * performCommand looks the name up as a variable parameter and may run its sub-command and match
 * the output against the parameter's filter. The captures are exposed as $0, $1 and so on to the
 * parameter's replacement script, whose result is stored. On failure an optional variable gets its
 * default with a non-fatal result. checkCommand validates the same chain before a run and records
 * defined and broken setters in the shared ParameterCheck.
 */
#include "SetVariableFlashCommand.h"

#include "CommandFormFields.h"

#include "ShellFlashCommand.h"

#include <FlashConfiguration.h>
#include <FlashRunner.h>
#include <FlashScriptEngine.h>
#include <FlashVariableValue.h>
#include <MessageHandler.h>

#include <QRegExp>
#include <QScriptValue>

#include <map>
#include <memory>

namespace {

using namespace CommandFormFields;

const QString kVariable = QStringLiteral("variable");
const QString kMandatory = QStringLiteral("mandatory");
const QString kDefaultValue = QStringLiteral("defaultValue");
// The older key is still read, with a warning, when the new key is absent.
const QString kDefaultValueDeprecated = QStringLiteral("default_value");
const QString kDescription = QStringLiteral("description");

// A default value must be a number, a boolean or a text.
bool isScalar(const QVariant& p_kValue)
{
    const int type = p_kValue.userType();
    // Containers are refused first, so none of them can pass through the conversion loop below.
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList || type == QMetaType::QVariantMap) {
        return false;
    }
    for (int target :
         { int(QMetaType::Int), int(QMetaType::UInt), int(QMetaType::LongLong), int(QMetaType::ULongLong),
           int(QMetaType::Double), int(QMetaType::Bool), int(QMetaType::QString) }) {
        if (p_kValue.canConvert(target)) {
            return true;
        }
    }
    return false;
}

} // namespace

SetVariableFlashCommand::SetVariableFlashCommand(FlashCommandData* p_pkData, const QString&,
                                                 const QString& p_sVariable, const QVariant& p_kDefaultValue,
                                                 bool p_bMandatory)
    : FlashCommand(p_pkData)
    , variable(p_sVariable)
    , defaultValue(p_bMandatory ? QVariant() : p_kDefaultValue)
    , mandatory(p_bMandatory)
{
}

SetVariableFlashCommand::SetVariableFlashCommand(const SetVariableFlashCommand& other)
    : FlashCommand(other)
    , variable(other.variable)
    , defaultValue(other.defaultValue)
    , mandatory(other.mandatory)
{
}

SetVariableFlashCommand::~SetVariableFlashCommand() = default;

FlashCommand* SetVariableFlashCommand::createSetVariableCommand(const FlashVersion& p_kVersion,
                                                                const JsonObject& p_kEntry)
{
    std::unique_ptr<FlashCommandData> data(getCommandData(p_kVersion, p_kEntry));
    if (!data) {
        return nullptr;
    }
    QString description;
    // Both a missing and a mistyped description end up here, unlike the separate cases in the
    // popup factory.
    if (p_kEntry.getString(kDescription, description) != JsonObject::CONVERT_OK) {
        logProcess(LOG_ERROR, QStringLiteral("Invalid 'description' in setVariable command"));
        return nullptr;
    }
    if (description.isEmpty()) {
        logProcess(LOG_ERROR, QStringLiteral("Empty 'description' in setVariable command"));
        return nullptr;
    }
    QString key;
    if (p_kEntry.getString(kVariable, key) != JsonObject::CONVERT_OK) {
        logProcess(LOG_ERROR, QStringLiteral("Invalid 'variable' in setVariable command"));
        return nullptr;
    }
    if (key.isEmpty()) {
        logProcess(LOG_ERROR, QStringLiteral("Empty 'variable' in setVariable command"));
        return nullptr;
    }
    bool isMandatory = true;
    // A missing "mandatory" leaves the flag true; only a value of the wrong type rejects the
    // entry.
    if (p_kEntry.getBoolean(kMandatory, isMandatory) == JsonObject::CONVERT_FAILED) {
        logProcess(LOG_ERROR, QStringLiteral("Invalid 'mandatory' in setVariable command"));
        return nullptr;
    }
    QVariant value;
    if (!isMandatory) {
        // Example: an entry with only "default_value": 3 passes the first test as missing and the
        // second as OK, so 3 is kept with a warning. When both keys are present the new one wins
        // and the old one is never read.
        if (p_kEntry.getValue(kDefaultValue, value) == JsonObject::CONVERT_MISSING
            && p_kEntry.getValue(kDefaultValueDeprecated, value) == JsonObject::CONVERT_OK) {
            logProcess(LOG_WARNING, QStringLiteral("The 'default_value' key is deprecated in flash file"));
            logProcess(LOG_DEBUG, QStringLiteral("Please use 'defaultValue' instead"));
        }
        // An absent or null default is accepted; at fallback time it is stored as is, and toString
        // gives an empty text in the message.
        if (value.isValid() && !value.isNull() && !isScalar(value)) {
            logProcess(LOG_ERROR, QStringLiteral("Invalid 'defaultValue' value in setVariable command"));
            return nullptr;
        }
    }
    return new SetVariableFlashCommand(data.release(), description, key, value, isMandatory);
}

QString SetVariableFlashCommand::getLogCommand(const SharedPointer<FlashRunner>&) const
{
    return QStringLiteral("Set variable '") + variable + QLatin1Char('\'');
}

QString SetVariableFlashCommand::getLogCommand(const FlashConfiguration&) const
{
    return QStringLiteral("Set variable '") + variable + QLatin1Char('\'');
}

FlashTypes::CommandType SetVariableFlashCommand::getType() const
{
    return FlashTypes::Internal;
}

bool SetVariableFlashCommand::isMandatory() const
{
    return mandatory;
}

unsigned long long SetVariableFlashCommand::getTimeout() const
{
    return 0xFFFFFFFFFFFFFFFFull;
}

FlashCommand::CommandParameterSet SetVariableFlashCommand::getParameterKeys() const
{
    CommandParameterSet keys = FlashCommand::getParameterKeys();
    // The defined variable joins the base keys here, while checkCommand deliberately checks only
    // the base keys.
    keys.insert(CommandParameter(variable, QString()));
    return keys;
}

void SetVariableFlashCommand::checkCommand(const FlashConfiguration& p_kConfig,
                                           ParameterCheck& p_kCheck) const
{
    // Problem count on entry; failed() tells whether this command, or its sub-command, added any.
    const int before = p_kCheck.m_kProblems.size();
    const auto failed = [&p_kCheck, before] { return p_kCheck.m_kProblems.size() > before; };
    // The variable itself is what the command defines, not a reference to check.
    checkReferences(p_kConfig, FlashCommand::getParameterKeys(), p_kCheck);
    // Unless every problem is wanted, the check stops at the first problem this command adds.
    if (failed() && !p_kCheck.m_bEveryProblem) {
        return;
    }
    const QSharedPointer<FlashParameterValue> option = p_kConfig.getParameterValue(variable);
    if (!option) {
        p_kCheck.report(QStringLiteral("Variable parameter '") + variable + QStringLiteral("' not found."));
        return;
    }
    const auto* value = dynamic_cast<const FlashVariableValue*>(option.data());
    if (value == nullptr) {
        p_kCheck.report(QStringLiteral("The parameter '") + variable
                        + QStringLiteral("' is not a variable parameter"));
        return;
    }
    if (value->getSubCommand()) {
        // The sub-command reports into the same ParameterCheck, so its problems count toward
        // failed().
        value->getSubCommand()->checkCommand(p_kConfig, p_kCheck);
        if (failed() && !p_kCheck.m_bEveryProblem) {
            return;
        }
    }
    // Only the first setter of a variable is recorded; a later setter returns here without being
    // marked broken or warned about.
    if (p_kCheck.m_kDefined.count(variable) != 0) {
        return;
    }
    if (failed()) {
        // The first problem this command added is kept as the reason; for example, with before at
        // 2 and new problems at indexes 2 and 3, index 2 is stored.
        p_kCheck.m_kBrokenSetters[variable] = p_kCheck.m_kProblems[before];
    } else if (!p_kCheck.m_bEveryProblem && (!getGroup().isEmpty() || hasSkipPrecondition())) {
        logProcess(LOG_WARNING,
                   QStringLiteral("First setVariable command for '") + variable
                       + QStringLiteral("' can be skipped"));
    }
    // The variable counts as defined even when its setter is broken; the broken reason is kept
    // separately.
    p_kCheck.m_kDefined.insert(variable);
}

JsonObject SetVariableFlashCommand::toJson() const
{
    JsonObject json = getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    // A default is written only for optional variables, which matches the factory reading one only
    // then.
    json.setValue(kMandatory, bool(mandatory));
    json.setValue(kVariable, variable);
    if (!mandatory) {
        json.setValue(kDefaultValue, defaultValue);
    }
    return json;
}

QString SetVariableFlashCommand::getToolId() const
{
    return toolId();
}

QString SetVariableFlashCommand::getToolParameters() const
{
    return variable;
}

QSharedPointer<FlashCommand> SetVariableFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new SetVariableFlashCommand(*this));
}

int SetVariableFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                            const SharedPointer<FlashDevice2>& p_kDevice,
                                            unsigned long long p_ullAttempt, QString& p_sMessage) const
{
    if (!p_kRunner) {
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    FlashRunner& runner = *p_kRunner;
    const QSharedPointer<FlashParameterValue> option = runner.getFlashParameterValue(variable);
    if (!option) {
        p_sMessage = QStringLiteral("Invalid variable key '") + variable + QLatin1Char('\'');
        return PerformError;
    }
    const QSharedPointer<FlashVariableValue> value = option.dynamicCast<FlashVariableValue>();
    if (!value) {
        p_sMessage
            = QStringLiteral("Parameter '") + variable + QStringLiteral("' is not a variable parameter");
        return PerformError;
    }

    const QSharedPointer<FlashCommand> subCommand = value->getSubCommand();
    const QString script = FlashScriptEngine::escapeFlashParameters(value->getReplacement());
    std::map<QString, QScriptValue> variables;

    int result = PerformSuccess;
    if (subCommand) {
        // Shell sub-commands run with an output buffer for the filter to read; any other kind
        // leaves the buffer empty, so the filter sees empty text.
        const auto* shell = dynamic_cast<const ShellFlashCommand*>(subCommand.data());
        QByteArray output;
        const int subResult = shell
            ? shell->performCommandWithOutputBuffer(p_kRunner, p_kDevice, p_ullAttempt, p_sMessage, &output)
            : subCommand->performCommand(p_kRunner, p_kDevice, p_ullAttempt, p_sMessage);
        // Cancel and retry are returned unchanged and skip the default value fallback.
        if (subResult == PerformCancelled || subResult == PerformRetry) {
            return subResult;
        }
        if (subResult != PerformSuccess) {
            result = PerformError;
        } else {
            QRegExp filter = value->getFilter();
            if (!filter.isValid()) {
                p_sMessage
                    = QStringLiteral("Invalid regular expression '") + filter.pattern() + QLatin1Char('\'');
                result = PerformError;
            } else {
                // The output is cut at the first NUL byte and read as Latin-1; for example the
                // bytes "v1.2\0junk" give "v1.2".
                const int zero = output.indexOf('\0');
                const QString text = QString::fromLatin1(output.constData(), zero < 0 ? output.size() : zero);
                // indexIn searches, so a match anywhere in the output is enough.
                if (filter.indexIn(text, 0) < 0) {
                    p_sMessage = QStringLiteral("Invalid program output");
                    result = PerformError;
                } else {
                    const QStringList captured = filter.capturedTexts();
                    for (int i = 0; i < captured.size(); ++i) {
                        // Example: the filter "id=(\d+)" on "id=42" gives $0 = "id=42" and $1 =
                        // "42" for the script.
                        variables[QLatin1Char('$') + QString::number(i)] = QScriptValue(captured.at(i));
                    }
                }
            }
        }
    }

    if (result == PerformSuccess) {
        runner.logMessage(Logger::DEBUG, QStringLiteral("Evaluating value : ") + script);
        QScriptValue computed;
        int line = 0;
        // On failure, line receives the line of the script exception and computed holds the error
        // used in the debug log.
        if (runner.executeScript(script, computed, line, variables)) {
            p_sMessage = QStringLiteral("Variable '") + variable + QStringLiteral("' set to '")
                + computed.toString() + QLatin1Char('\'');
            value->setValue(runner, computed.toVariant());
            return PerformSuccess;
        }
        p_sMessage = QStringLiteral("Value fails to evaluate");
        runner.logMessage(Logger::DEBUG,
                          QStringLiteral("Exception line ") + QString::number(line) + QStringLiteral(": ")
                              + computed.toString());
        result = PerformError;
    }

    // Reached after a sub-command error, an invalid filter, output that does not match, or a
    // failed script; an optional variable gets its default instead.
    if (!mandatory) {
        p_sMessage = QStringLiteral("Variable '") + variable + QStringLiteral("' set to default value '")
            + defaultValue.toString() + QLatin1Char('\'');
        value->setValue(runner, defaultValue);
        // Non-fatal, with the message naming the default, so an optional variable never ends in an
        // error here.
        return PerformNonFatal;
    }
    // A mandatory variable fails, with p_sMessage set by the step that failed; after a sub-command
    // error it holds whatever the sub-command wrote.
    return PerformError;
}

JsonObjectList SetVariableFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();
    fields.push_back(toolField(toolId()));
    fields.push_back(
        field(kVariable, QStringLiteral("text"), QStringLiteral("Variable ID"), QString(QLatin1String(""))));
    // The editor starts with mandatory set, matching the factory's default of true.
    fields.push_back(field(kMandatory, QStringLiteral("checkbox"), QStringLiteral("Mandatory"), true));
    fields.push_back(field(kDefaultValue, QStringLiteral("text"), QStringLiteral("Default value"),
                           QString(QLatin1String(""))));
    return fields;
}

JsonObjectList SetVariableFlashCommand::getJsonEditorInterfaceImpl() const
{
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    setFieldValues(
        fields,
        { { kVariable, variable }, { kMandatory, bool(mandatory) }, { kDefaultValue, defaultValue } });
    return fields;
}
