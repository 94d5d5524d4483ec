/*
 * Runs an external tool as one attempt of a flash command, and reads and writes that command's
 * JSON form. Parsing builds a ShellFlashCommandData from a JSON entry; its common part goes to the
 * FlashCommand base, and the command owns the shell part. Each attempt finds the tool through the
 * runner's external tool managers and expands parameters in the arguments. It then runs the
 * program under a ShellProcess wrapper and judges success by the success-condition script, or by a
 * normal exit with code zero. A retry result on the last allowed attempt becomes the command's
 * default failure, which depends on whether it is mandatory.
 */
#include "ShellFlashCommand.h"

#include "CommandFormFields.h"

#include "ShellProcess.h"

#include <ExternalToolManager.h>
#include <FlashConfiguration.h>
#include <FlashRunner.h>
#include <FlashScriptEngine.h>
#include <FlashVersion.h>
#include <MessageHandler.h>
#include <OutsideText.h>
#include <ToolProcess.h>
#include <Utils.h>

#include <QCoreApplication>
#include <QScriptValue>

#include <map>
#include <memory>

namespace {

using namespace CommandFormFields;

// Keys of a shell command's JSON entry; success_condition is the older spelling, still read;
// external-tools is the key under which the runner holds its tool managers.
const QString kTool = QStringLiteral("tool");
const QString kArgs = QStringLiteral("args");
const QString kTimeout = QStringLiteral("timeout");
const QString kRetry = QStringLiteral("retry");
const QString kMandatory = QStringLiteral("mandatory");
const QString kSuccessCondition = QStringLiteral("successCondition");
const QString kSuccessConditionDeprecated = QStringLiteral("success_condition");
const QString kExternalTools = QStringLiteral("external-tools");

// Takes the common data out of the shell data for the base class.
FlashCommand::FlashCommandData* takeCommandData(ShellFlashCommand::ShellFlashCommandData* p_pkData)
{
    // After this the shell data no longer points at the common data, so the base class is its only
    // holder.
    FlashCommand::FlashCommandData* data = p_pkData->commandData;
    p_pkData->commandData = nullptr;
    return data;
}

// A text value: present, neither a list nor an object, convertible to text.
JsonObject::ConvertResult readText(const JsonObject& p_kEntry, const QString& p_sKey, QString& p_sOut)
{
    QVariant value;
    // A missing key is passed through unchanged, so each caller decides whether the key is
    // optional.
    if (p_kEntry.getValue(p_sKey, value) == JsonObject::CONVERT_MISSING) {
        return JsonObject::CONVERT_MISSING;
    }
    const int type = value.userType();
    // Lists, maps and invalid values are rejected before getString runs, so an entry such as
    // "tool": ["a"] fails instead of being turned into text.
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList || type == QMetaType::QVariantMap
        || !value.isValid()) {
        return JsonObject::CONVERT_FAILED;
    }
    return p_kEntry.getString(p_sKey, p_sOut);
}

} // namespace

// ---- Data ----

ShellFlashCommand::ShellFlashCommandData::ShellFlashCommandData(
    FlashCommand::FlashCommandData* p_pkCommandData, const QString& p_sTool, const QStringList& p_kArgs,
    unsigned long long p_ullTimeout, unsigned long long p_ullRetry, const QString& p_sSuccessCondition,
    bool p_bMandatory)
    : commandData(p_pkCommandData)
    , tool(p_sTool)
    , args(p_kArgs)
    , timeout(p_ullTimeout)
    , retry(p_ullRetry)
    , successCondition(p_sSuccessCondition)
    , mandatory(p_bMandatory)
{
    // Escaped once, at construction; the same call fills successConditionParameters with the keys
    // the condition refers to, which getParameterKeys reports.
    escapedSuccessCondition
        = FlashScriptEngine::escapeFlashParameters(successCondition, successConditionParameters);
}

// The copy's commandData stays null because the common data belongs to the source command's base;
// the escaped condition and its keys are copied, not recomputed.
ShellFlashCommand::ShellFlashCommandData::ShellFlashCommandData(const ShellFlashCommandData& other)
    : commandData(nullptr)
    , tool(other.tool)
    , args(other.args)
    , timeout(other.timeout)
    , retry(other.retry)
    , successCondition(other.successCondition)
    , escapedSuccessCondition(other.escapedSuccessCondition)
    , successConditionParameters(other.successConditionParameters)
    , mandatory(other.mandatory)
{
}

// ---- Construction ----

ShellFlashCommand::ShellFlashCommand(ShellFlashCommandData* p_pkData)
    : FlashCommand(takeCommandData(p_pkData))
    , m_pkShellData(p_pkData)
    , m_iCaptureFlags(0)
{
}

// Deep-copies the shell data, so each command deletes only its own copy in the destructor.
ShellFlashCommand::ShellFlashCommand(const ShellFlashCommand& other)
    : FlashCommand(other)
    , m_pkShellData(new ShellFlashCommandData(*other.m_pkShellData))
    , m_iCaptureFlags(other.m_iCaptureFlags)
{
}

ShellFlashCommand::~ShellFlashCommand()
{
    delete m_pkShellData;
}

// ---- Reading and writing ----

ShellFlashCommand::ShellFlashCommandData*
ShellFlashCommand::getShellCommandData(const FlashVersion& p_kVersion, const JsonObject& p_kEntry,
                                       bool p_bWithoutArgs)
{
    // Held in a unique_ptr so every failing return below frees the common data; it is released
    // only into the new shell data.
    std::unique_ptr<FlashCommandData> commandData(getCommandData(p_kVersion, p_kEntry));
    if (!commandData) {
        return nullptr;
    }
    const auto fail = [](const char* p_pcMessage) -> ShellFlashCommandData* {
        logProcess(LOG_ERROR, QString::fromLatin1(p_pcMessage));
        return nullptr;
    };

    QString tool;
    // The tool is required: a missing key fails here as well, since anything but CONVERT_OK is
    // rejected, and an empty name fails next.
    if (readText(p_kEntry, kTool, tool) != JsonObject::CONVERT_OK) {
        return fail("Invalid 'tool' in shell command");
    }
    if (tool.isEmpty()) {
        return fail("Empty 'tool' in shell command");
    }
    QString args;
    // Arguments are optional: only an unconvertible value fails, and a missing key leaves an empty
    // string. With p_bWithoutArgs the key is not read at all.
    if (!p_bWithoutArgs && readText(p_kEntry, kArgs, args) == JsonObject::CONVERT_FAILED) {
        return fail("Invalid 'args' in shell command");
    }
    unsigned long long timeout = 0;
    // Unlike args, timeout and retry must be present: a missing key also fails.
    if (p_kEntry.getUInt64(kTimeout, timeout) != JsonObject::CONVERT_OK) {
        return fail("Invalid 'timeout' in shell command");
    }
    unsigned long long retry = 0;
    if (p_kEntry.getUInt64(kRetry, retry) != JsonObject::CONVERT_OK) {
        return fail("Invalid 'retry' in shell command");
    }
    QString successCondition;
    // successCondition wins when present. The deprecated key is read only when it is missing, and
    // with both missing the condition stays empty, so the exit status decides success.
    switch (readText(p_kEntry, kSuccessCondition, successCondition)) {
    case JsonObject::CONVERT_FAILED:
        return fail("Invalid 'successCondition' in shell command");
    case JsonObject::CONVERT_MISSING:
        switch (readText(p_kEntry, kSuccessConditionDeprecated, successCondition)) {
        case JsonObject::CONVERT_OK:
            logProcess(LOG_WARNING,
                       QStringLiteral("The 'success_condition' key is deprecated in flash file"));
            logProcess(LOG_DEBUG, QStringLiteral("Please use 'successCondition' instead"));
            break;
        case JsonObject::CONVERT_FAILED:
            return fail("Invalid 'success_condition' in shell command");
        case JsonObject::CONVERT_MISSING:
            break;
        }
        break;
    case JsonObject::CONVERT_OK:
        break;
    }
    // A missing 'mandatory' key keeps the default of true.
    bool mandatory = true;
    if (p_kEntry.getBoolean(kMandatory, mandatory) == JsonObject::CONVERT_FAILED) {
        return fail("Invalid 'mandatory' in shell command");
    }
    // The single args text becomes the argument list kept by the data.
    const QStringList arguments = p_bWithoutArgs ? QStringList() : Utils::splitArguments(args);
    return new ShellFlashCommandData(commandData.release(), tool, arguments, timeout, retry, successCondition,
                                     mandatory);
}

FlashCommand* ShellFlashCommand::createShellCommand(const FlashVersion& p_kVersion,
                                                    const JsonObject& p_kEntry)
{
    ShellFlashCommandData* data = getShellCommandData(p_kVersion, p_kEntry, false);
    return data ? new ShellFlashCommand(data) : nullptr;
}

QString ShellFlashCommand::joinArguments(const QStringList& p_kArguments)
{
    if (p_kArguments.isEmpty()) {
        return QString(QLatin1String(""));
    }
    QStringList quoted;
    for (const QString& argument : p_kArguments) {
        // Backslashes at the end would escape the closing quote: they follow it.
        int end = argument.size();
        while (end > 0 && argument.at(end - 1) == QLatin1Char('\\')) {
            --end;
        }
        QString core = argument.left(end);
        core.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        quoted << QLatin1Char('"') + core + QLatin1Char('"') + argument.mid(end);
    }
    return quoted.join(QLatin1Char(' '));
}

// Only wraps each argument in quotes, with no escaping; used for display texts, not for the JSON
// form.
QString ShellFlashCommand::quoteArguments(const QStringList& p_kArguments)
{
    QStringList quoted;
    for (const QString& argument : p_kArguments) {
        quoted << QLatin1Char('"') + argument + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(' '));
}

JsonObject ShellFlashCommand::getJsonBase() const
{
    JsonObject json = FlashCommand::getJsonBase();
    json.setValue(kTool, m_pkShellData->tool);
    // Saved in the escaped joinArguments form, so reading it back with splitArguments should
    // restore the list.
    json.setValue(kArgs, joinArguments(m_pkShellData->args));
    json.setValue(kTimeout, m_pkShellData->timeout);
    json.setValue(kRetry, m_pkShellData->retry);
    json.setValue(kMandatory, m_pkShellData->mandatory);
    // Written only when set, and always under the new key, so an entry read with success_condition
    // is saved as successCondition.
    if (!m_pkShellData->successCondition.isEmpty()) {
        json.setValue(kSuccessCondition, m_pkShellData->successCondition);
    }
    return json;
}

JsonObject ShellFlashCommand::toJson() const
{
    return getJsonBase();
}

JsonObjectList ShellFlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();

    fields.push_back(toolField(QString(QLatin1String(""))));
    fields.push_back(
        field(kArgs, QStringLiteral("text"), QStringLiteral("Arguments"), QString(QLatin1String(""))));
    // The editor's default timeout is 60000; the timeout message divides the value by 1000 to show
    // seconds, so this is one minute.
    fields.push_back(timeoutField(kTimeout, 60000));
    fields.push_back(field(kMandatory, QStringLiteral("checkbox"), QStringLiteral("Mandatory"), true));
    JsonObject retry = field(kRetry, QStringLiteral("spinbox"), QStringLiteral("Tries"), 2);
    // Attempts are accepted only from 1 to retry, so a retry of 0 would turn every attempt into an
    // invalid-retry failure; the spinbox therefore starts at 1.
    retry.setValue(QStringLiteral("min"), 1);
    fields.push_back(retry);
    return fields;
}

JsonObjectList ShellFlashCommand::getJsonEditorInterfaceImpl() const
{
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    // The arguments field gets the plain quoted form from getToolParameters, not the escaped form
    // that toJson writes.
    setFieldValues(fields,
                   { { kTool, m_pkShellData->tool },
                     { kArgs, getToolParameters() },
                     { kTimeout, m_pkShellData->timeout },
                     { kRetry, m_pkShellData->retry },
                     { kMandatory, m_pkShellData->mandatory } });
    return fields;
}

// ---- Texts ----

QString ShellFlashCommand::getToolParameters() const
{
    // An empty list gives an empty, non-null string rather than the join of nothing.
    return m_pkShellData->args.isEmpty() ? QString(QLatin1String("")) : quoteArguments(m_pkShellData->args);
}

// Configuration-time text: the bare tool name, with no path lookup and no device-specific
// arguments.
QString ShellFlashCommand::getLogCommand(const FlashConfiguration& p_kConfig) const
{
    QString text = QLatin1Char('"') + m_pkShellData->tool + QLatin1Char('"');
    for (const QString& argument : m_pkShellData->args) {
        text += QStringLiteral(" \"") + replaceParameters(p_kConfig, argument) + QLatin1Char('"');
    }
    return text;
}

QString ShellFlashCommand::getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const
{
    QString program;
    // Without a runner, or when no manager knows the tool, the log falls back to the tool name as
    // written.
    if (p_kRunner) {
        program = getAbsoluteProgramPath(p_kRunner, m_pkShellData->tool);
    }
    if (program.isEmpty()) {
        program = m_pkShellData->tool;
    }
    QString text = QLatin1Char('"') + program + QLatin1Char('"');
    QStringList arguments = m_pkShellData->args;
    // Device-specific arguments are added only when the runner has a device. Without a runner,
    // arguments are shown unexpanded.
    if (p_kRunner && p_kRunner->getDevice()) {
        deviceSpecificParameters(p_kRunner->getDevice(), arguments);
    }
    for (const QString& argument : arguments) {
        const QString expanded = p_kRunner ? replaceParameters(*p_kRunner, argument) : argument;
        text += QStringLiteral(" \"") + expanded + QLatin1Char('"');
    }
    return text;
}

QString ShellFlashCommand::getDetails(const FlashConfiguration& p_kConfig) const
{
    QString text = m_pkShellData->tool;
    QStringList arguments = m_pkShellData->args;
    // Uses specificParameters, which needs no device, instead of deviceSpecificParameters.
    specificParameters(arguments);
    for (const QString& argument : arguments) {
        text += QStringLiteral(" \"") + replaceParameters(p_kConfig, argument) + QLatin1Char('"');
    }
    return text;
}

FlashTypes::CommandType ShellFlashCommand::getType() const
{
    return FlashTypes::Shell;
}

bool ShellFlashCommand::isMandatory() const
{
    return m_pkShellData->mandatory;
}

unsigned long long ShellFlashCommand::getTimeout() const
{
    return m_pkShellData->timeout;
}

FlashCommand::CommandParameterSet ShellFlashCommand::getParameterKeys() const
{
    CommandParameterSet keys = FlashCommand::getParameterKeys();
    // The keys come from the success condition and from every argument.
    keys.insert(m_pkShellData->successConditionParameters.begin(),
                m_pkShellData->successConditionParameters.end());
    for (const QString& argument : m_pkShellData->args) {
        addParameterKeys(argument, keys);
    }
    return keys;
}

QString ShellFlashCommand::getToolId() const
{
    return m_pkShellData->tool;
}

QSharedPointer<FlashCommand> ShellFlashCommand::clone() const
{
    // Goes through the copy constructor, so the clone has its own shell data.
    return QSharedPointer<FlashCommand>(new ShellFlashCommand(*this));
}

// ---- One attempt ----

bool ShellFlashCommand::isFlashOnlyCommand() const
{
    return false;
}

QString ShellFlashCommand::getFailureReason(ShellProcess* p_pkProcess) const
{
    // The last line on the error output, or a null string when there is none.
    const QStringList& lines = p_pkProcess->getLastErrorLines();
    return lines.isEmpty() ? QString() : lines.last();
}

int ShellFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                      const SharedPointer<FlashDevice2>& p_kDevice,
                                      unsigned long long p_ullAttempt, QString& p_sErrorText) const
{
    // Passes no output buffer, so output is captured only when a success condition needs it.
    return performCommandWithOutputBuffer(p_kRunner, p_kDevice, p_ullAttempt, p_sErrorText, nullptr);
}

int ShellFlashCommand::defaultFailure() const
{
    // A command that is not mandatory reports its failures as non-fatal.
    return m_pkShellData->mandatory ? PerformError : PerformNonFatal;
}

int ShellFlashCommand::performCommandWithOutputBuffer(const SharedPointer<FlashRunner>& p_kRunner,
                                                      const SharedPointer<FlashDevice2>& p_kDevice,
                                                      unsigned long long p_ullAttempt, QString& p_sErrorText,
                                                      QByteArray* p_pkOutput) const
{
    // Without a runner, the result is PerformError even for a command that is not mandatory.
    if (!p_kRunner) {
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    FlashRunner& runner = *p_kRunner;
    const QString program = getAbsoluteProgramPath(p_kRunner, m_pkShellData->tool);
    // A tool no manager knows is also PerformError, not the default failure.
    if (program.isEmpty()) {
        p_sErrorText = QStringLiteral("Tool '") + m_pkShellData->tool + QStringLiteral("' not found");
        return PerformError;
    }
    // Attempts are numbered from 1. Example: with retry 2, attempts 1 and 2 run, while attempt 0
    // or 3 returns the default failure.
    if (p_ullAttempt < 1 || p_ullAttempt > m_pkShellData->retry) {
        p_sErrorText
            = QStringLiteral("Invalid retry number (") + QString::number(p_ullAttempt) + QLatin1Char(')');
        return defaultFailure();
    }

    QStringList arguments;
    for (const QString& argument : m_pkShellData->args) {
        bool ok = false;
        // When expansion fails, replaceParameters reports success through ok and writes its
        // message to p_sErrorText.
        const QString expanded = replaceParameters(runner, argument, &ok, &p_sErrorText);
        if (!ok) {
            return PerformError;
        }
        arguments << expanded;
    }
    if (!deviceSpecificParameters(p_kDevice, arguments)) {
        p_sErrorText
            = QStringLiteral("Cannot compute device specific parameters, please check device connection");
        return defaultFailure();
    }

    // Merged output is captured when the caller wants the output or the condition script must read
    // $output.
    int flags = m_iCaptureFlags;
    if (p_pkOutput != nullptr || !m_pkShellData->successCondition.isEmpty()) {
        flags |= ShellProcess::CaptureStdMerged;
    }
    // Destroyed in this order at every return: the wrapper, then the process.
    std::unique_ptr<ToolProcess> process(new ToolProcess());
    std::unique_ptr<ShellProcess> shell(new ShellProcess(process.get(), p_kRunner, flags));
    // The wrapper is reset first; the process then goes with its unique_ptr on return.
    if (!prepareShellProcess(p_kRunner, p_kDevice, shell.get(), arguments, p_sErrorText)) {
        shell.reset();
        return defaultFailure();
    }

    const int ran = runner.runExternalProgram(*process, program, arguments, m_pkShellData->timeout,
                                              QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (ran == FlashRunner::TimedOut) {
        // When the program could not start, the run's result is TimedOut, and the process error
        // says why.
        if (process->error() == QProcess::FailedToStart) {
            runner.logMessage(Logger::ERROR,
                              QStringLiteral("Cannot start program '") + program + QStringLiteral("': ")
                                  + process->errorString());
        }
        // The program and whatever it started.
        process->killGroup();
    }
    // Lets pending Qt events be handled before the outcome and output are read.
    QCoreApplication::processEvents();

    int outcome = PerformError;
    if (ran == FlashRunner::Cancelled) {
        outcome = PerformCancelled;
    } else if (ran == FlashRunner::TimedOut) {
        p_sErrorText = QStringLiteral("Command `") + program;
        if (!arguments.isEmpty()) {
            p_sErrorText += QLatin1Char(' ') + quoteArguments(arguments);
        }
        // The timeout is in milliseconds and is shown in seconds: 1500 gives "1.5 s".
        p_sErrorText += QStringLiteral("` timed out (")
            + QString::number(double(m_pkShellData->timeout) * 0.001, 'g', 6) + QStringLiteral(" s)");
        outcome = PerformRetry;
    } else if (!m_pkShellData->successCondition.isEmpty()) {
        // An abnormal exit counts as a retry without running the condition.
        if (process->exitStatus() != QProcess::NormalExit) {
            outcome = PerformRetry;
        } else {
            const QByteArray* merged = shell->getStdMerged();
            // The output is cut at the first NUL byte and read as Latin-1. Example: "ok\0junk"
            // gives $output = "ok".
            const int zero = merged->indexOf('\0');
            const QString output = QString::fromLatin1(merged->constData(), zero < 0 ? merged->size() : zero);
            std::map<QString, QScriptValue> variables;
            // The condition script sees the exit code as $code and the text output as $output.
            variables[QStringLiteral("$code")] = QScriptValue(process->exitCode());
            variables[QStringLiteral("$output")] = QScriptValue(output);
            QScriptValue result;
            int line = 0;
            const QString& script = m_pkShellData->escapedSuccessCondition;
            // An exception in the script, or a result that is not a boolean, is PerformError, not
            // a retry; only false asks for another attempt.
            if (!runner.executeScript(script, result, line, variables)) {
                runner.logMessage(Logger::ERROR, QStringLiteral("Success condition failed to evaluate"));
                runner.logMessage(Logger::DEBUG,
                                  QStringLiteral("Exception line ") + QString::number(line)
                                      + QStringLiteral(": ") + result.toString());
                runner.logMessage(Logger::DEBUG, QStringLiteral("Expanded script: ") + script);
                outcome = PerformError;
            } else if (!result.isBool()) {
                runner.logMessage(Logger::ERROR,
                                  QStringLiteral("Success condition must evaluate a boolean expression"));
                runner.logMessage(Logger::DEBUG, QStringLiteral("Expanded script: ") + script);
                outcome = PerformError;
            } else {
                outcome = result.toBool() ? PerformSuccess : PerformRetry;
            }
        }
    } else {
        // Without a condition, success is decided by isSuccess, which here needs a normal exit
        // with code 0.
        outcome = isSuccess(shell.get(), program, arguments) ? PerformSuccess : PerformRetry;
    }

    // The captured output goes to the caller whatever the outcome.
    if (p_pkOutput != nullptr && shell->getStdMerged() != nullptr) {
        *p_pkOutput = *shell->getStdMerged();
    }

    // If terminateShellProcess fails, the result is the default failure whatever the outcome. A
    // retry on the last attempt also becomes the default failure: with retry 2, a failing attempt
    // 2 gives PerformError when mandatory and PerformNonFatal otherwise.
    int result = defaultFailure();
    if (terminateShellProcess(p_kRunner, p_kDevice, shell.get(), p_sErrorText)) {
        result
            = (outcome == PerformRetry && p_ullAttempt == m_pkShellData->retry) ? defaultFailure() : outcome;
    }
    // A failed attempt names the tool's own reason, the last line it wrote
    // to its error output, on the line that reports the failure: escaped and
    // cut like every text from outside, between whole escapes and
    // characters, with a mark that says what was left out.
    if (result != PerformSuccess && result != PerformCancelled && p_sErrorText.isNull()) {
        // Reached only when no earlier step wrote p_sErrorText, so a timeout or parameter message
        // is kept.
        const QString reason = OutsideText::forLine(getFailureReason(shell.get()), kMaxFailureReasonLength);
        if (!reason.isEmpty()) {
            p_sErrorText = getFailureText(p_kRunner, reason);
        }
    }
    shell.reset();
    process.reset();
    return result;
}

// Adds no device arguments and always succeeds.
bool ShellFlashCommand::deviceSpecificParameters(const SharedPointer<FlashDevice2>&, QStringList&) const
{
    return true;
}

// Adds no arguments and always succeeds.
bool ShellFlashCommand::specificParameters(QStringList&) const
{
    return true;
}

QString ShellFlashCommand::getAbsoluteProgramPath(const SharedPointer<FlashRunner>& p_kRunner,
                                                  const QString& p_sToolId) const
{
    if (!p_kRunner) {
        return QString();
    }
    // Every entry under the external-tools key is tried in order. Entries that are not tool
    // managers are skipped, and the first non-null path decides.
    const auto range = p_kRunner->getFlashApiData(kExternalTools);
    for (auto it = range.first; it != range.second; ++it) {
        const auto* manager = dynamic_cast<const ExternalToolManager*>(it->second);
        if (manager == nullptr) {
            continue;
        }
        const QString path = manager->getTool(p_sToolId);
        if (!path.isNull()) {
            return path;
        }
    }
    return QString();
}

// Null wrappers and wrappers without a process count as failure.
bool ShellFlashCommand::isSuccess(ShellProcess* p_pkProcess, const QString&, const QStringList&) const
{
    const ToolProcess* process = p_pkProcess ? p_pkProcess->getProcess() : nullptr;
    return process != nullptr && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

// Registers nothing on the wrapper and always succeeds.
bool ShellFlashCommand::prepareShellProcess(const SharedPointer<FlashRunner>&,
                                            const SharedPointer<FlashDevice2>&, ShellProcess*,
                                            const QStringList&, QString&) const
{
    return true;
}

// Always succeeds, so the outcome of the attempt stands.
bool ShellFlashCommand::terminateShellProcess(const SharedPointer<FlashRunner>&,
                                              const SharedPointer<FlashDevice2>&, ShellProcess*,
                                              QString&) const
{
    return true;
}
