/*
 * Builds flash commands from their JSON entries through a registry of factories keyed by tool
 * name, and runs them on a device. Each command owns a data block (description, precondition,
 * skip-on-failure and block-scan flags) that getCommandData reads from the entry and that a copy
 * duplicates. execute evaluates the precondition script, then calls performCommand again for as
 * long as it asks for a retry, turning each code into an execute result and a log line. References
 * in texts are resolved either at run time from the runner and its device, or from a configuration
 * alone, and checkCommand checks the precondition's references against a configuration.
 */
#include "FlashCommand.h"

#include "FlashConfiguration.h"
#include "FlashDevice2.h"
#include "FlashFileManager.h"
#include "FlashParameter.h"
#include "FlashParameterReference.h"
#include "FlashParameterValue.h"
#include "FlashRunner.h"
#include "FlashScriptEngine.h"
#include "FlashVariable.h"
#include "FlashVariableValue.h"
#include "FlashVersion.h"
#include "MessageHandler.h"
#include "OsQuery.h"

#include <QDebug>
#include <QFileInfo>
#include <QScriptValue>

#include <algorithm>
#include <limits>

namespace {

// The precondition text that means "no precondition". The comparison is exact text, so an
// expression such as "1 == 1" still counts as a precondition and is evaluated.
const QString kTrue = QStringLiteral("true");
const QString kFlashDir = QStringLiteral("flashDir");
// Both folder keys resolve to the same folder. The old spelling also triggers
// warnDeprecatedReferences.
const QString kFlashDirDeprecated = QStringLiteral("flash_dir");
const QString kHostOsName = QStringLiteral("hostOsName");
const QString kHostOsArch = QStringLiteral("hostOsArch");
const QString kPredefinedSelectorError
    = QStringLiteral("Cannot used dynamic option selection on predefined keys");

// Logs through the process-wide handler. It is used where no runner exists yet, as when building
// commands from JSON or when execute gets a null runner.
void logProcess(LOGLEVEL p_eLevel, const QString& p_sText)
{
    MessageHandler::instance()->logMessage(p_eLevel, p_sText);
}

// The host's system name from the OS query.
QString hostOsName()
{
    return QString::fromLatin1(getOSVersion().name);
}

// "64", "32", or an empty text for an unknown architecture; p_pbKnown tells
// whether the architecture is one of the query's three values.
QString hostOsArch(bool* p_pbKnown)
{
    // The three known values are 0, 1 and 2. 0 gives "64", 1 gives "32", and 2 is known but gives
    // empty text, the same text as an unknown value.
    const int32_t architecture = getOSVersion().architecture;
    if (p_pbKnown) {
        *p_pbKnown = architecture >= 0 && architecture <= 2;
    }
    switch (architecture) {
    case 0:
        return QStringLiteral("64");
    case 1:
        return QStringLiteral("32");
    default:
        // Empty but not null, so callers that test isNull treat it as a value.
        return QString(QLatin1String(""));
    }
}

// The absolute folder of the file a manager was read from; null when there
// is none.
QString flashFileFolder(const QSharedPointer<FlashFileManager>& p_kManager)
{
    // Null, not empty, so callers can tell "no file on disk" apart from a path with no folder part
    // by calling isNull.
    if (!p_kManager || p_kManager->getPath().isEmpty()) {
        return QString();
    }
    return QFileInfo(p_kManager->getPath()).absolutePath();
}

// Why a variable's run value cannot be inserted as text; empty when it can.
// p_sSubject names the variable in the message ("The variable " + p_sSubject).
QString variantProblem(const QVariant& p_kValue)
{
    // Checked in this order: a missing or null value first, then list-like, then map-like.
    // Anything else is inserted with QVariant::toString.
    if (!p_kValue.isValid() || p_kValue.isNull()) {
        return QStringLiteral("is null or undefined");
    }
    if (p_kValue.canConvert<QVariantList>()) {
        return QStringLiteral("is a list");
    }
    if (p_kValue.canConvert<QVariantMap>()) {
        return QStringLiteral("is a object");
    }
    return QString();
}

QVariant variableVariant(const QSharedPointer<FlashParameterValue>& p_kValue, FlashRunner& p_kRunner)
{
    // A value that is not a variable value gives an invalid QVariant, which variantProblem then
    // reports as null or undefined.
    FlashVariableValue* variable = dynamic_cast<FlashVariableValue*>(p_kValue.data());
    return variable ? variable->getVariant(p_kRunner) : QVariant();
}

} // namespace

// ---- CommandParameter and FlashCommandData ----

FlashCommand::CommandParameter::CommandParameter(const QString& p_sKey, const QString& p_sOption)
    : m_sKey(p_sKey)
    , m_sOption(p_sOption)
{
}

// Orders by key, then by option, so a set keeps one entry for each key and option pair. For
// example ("a","x") < ("a","y") < ("b",""), and the same key with two options is kept twice.
bool FlashCommand::CommandParameter::operator<(const CommandParameter& other) const
{
    const int byKey = m_sKey.compare(other.m_sKey);
    if (byKey != 0) {
        return byKey < 0;
    }
    return m_sOption.compare(other.m_sOption) < 0;
}

bool FlashCommand::CommandParameter::operator==(const CommandParameter& other) const
{
    return m_sKey == other.m_sKey && m_sOption == other.m_sOption;
}

FlashCommand::FlashCommandData::FlashCommandData(QString p_sDescription, QString p_sPrecondition,
                                                 bool p_bSkipOnFailure, bool p_bBlockScan)
    : m_sDescription(std::move(p_sDescription))
    , m_sPrecondition(std::move(p_sPrecondition))
    , m_bSkipOnFailure(p_bSkipOnFailure)
    , m_bBlockScan(p_bBlockScan)
{
    // Escaping happens once, at construction: execute evaluates the escaped text, and the
    // references found while escaping become the command's parameter keys.
    m_sEscapedPrecondition
        = FlashScriptEngine::escapeFlashParameters(m_sPrecondition, m_kPreconditionParameters);
}

// ---- Construction ----

FlashCommand::FlashCommand(FlashCommandData* p_pkData)
    : QObject(nullptr)
    , m_pkData(p_pkData ? p_pkData : new FlashCommandData(QString(), kTrue, false, false))
{
}

// A deep copy: the data block is duplicated because each command deletes its own in the
// destructor. The group is copied too, while the QObject parent starts as null.
FlashCommand::FlashCommand(const FlashCommand& other)
    : QObject(nullptr)
    , m_sGroup(other.m_sGroup)
    , m_pkData(new FlashCommandData(*other.m_pkData))
{
}

FlashCommand::~FlashCommand()
{
    delete m_pkData;
}

// ---- Texts and accessors ----

QString FlashCommand::getUserFriendlyCommand(const SharedPointer<FlashRunner>& p_kRunner) const
{
    // A description the user wrote takes priority; with an empty one the text falls back to the
    // runner-side log command.
    return m_pkData->m_sDescription.isEmpty() ? getLogCommand(p_kRunner) : m_pkData->m_sDescription;
}

QString FlashCommand::getUserFriendlyCommand(const FlashConfiguration& p_kConfig) const
{
    return m_pkData->m_sDescription.isEmpty() ? getLogCommand(p_kConfig) : m_pkData->m_sDescription;
}

// Always the configuration-side log command, even when a description is set.
QString FlashCommand::getDetails(const FlashConfiguration& p_kConfig) const
{
    return getLogCommand(p_kConfig);
}

void FlashCommand::setGroup(const QString& p_sGroup)
{
    m_sGroup = p_sGroup;
}

const QString& FlashCommand::getDescription() const
{
    return m_pkData->m_sDescription;
}

void FlashCommand::setDescription(const QString& p_sDescription)
{
    m_pkData->m_sDescription = p_sDescription;
}

const QString& FlashCommand::getPrecondition() const
{
    return m_pkData->m_sPrecondition;
}

bool FlashCommand::isSkipOnFailure() const
{
    return m_pkData->m_bSkipOnFailure;
}

bool FlashCommand::isBlockScan() const
{
    return m_pkData->m_bBlockScan;
}

bool FlashCommand::hasPrecondition() const
{
    // Compares the literal text with "true", as execute does before evaluating.
    return m_pkData->m_sPrecondition != kTrue;
}

bool FlashCommand::hasSkipPrecondition() const
{
    // True only when the command skips on a false precondition and has a real expression to
    // evaluate.
    return m_pkData->m_bSkipOnFailure && hasPrecondition();
}

// ---- JSON and editor forms ----

JsonObject FlashCommand::getJsonBase() const
{
    // The group is only written when set, while the description is always written, with a null one
    // stored as "".
    JsonObject json;
    if (!m_sGroup.isEmpty()) {
        json.setValue(QStringLiteral("group"), m_sGroup);
    }
    json.setValue(QStringLiteral("description"),
                  m_pkData->m_sDescription.isNull() ? QString(QLatin1String("")) : m_pkData->m_sDescription);
    // The precondition object is also written for a "true" expression with skipOnFailure set, so
    // that flag survives a round trip through getCommandData.
    if (hasPrecondition() || m_pkData->m_bSkipOnFailure) {
        JsonObject precondition;
        precondition.setValue(QStringLiteral("expression"), m_pkData->m_sPrecondition);
        precondition.setValue(QStringLiteral("skipOnFailure"), bool(m_pkData->m_bSkipOnFailure));
        json.setValue(QStringLiteral("precondition"), precondition);
    }
    return json;
}

JsonObjectList FlashCommand::getJsonEditorInterface() const
{
    // Only the field whose id is "description" receives a value; every other field comes back from
    // getJsonEditorInterfaceImpl untouched.
    JsonObjectList fields = getJsonEditorInterfaceImpl();
    for (JsonObject& field : fields) {
        QString id;
        if (field.getString(QStringLiteral("id"), id) == JsonObject::CONVERT_OK
            && id == QLatin1String("description")) {
            field.setValue(QStringLiteral("value"), m_pkData->m_sDescription);
        }
    }
    return fields;
}

JsonObjectList FlashCommand::getJsonEditorInterfaceTemplate()
{
    JsonObject description;
    description.setValue(QStringLiteral("label"), QStringLiteral("Description"));
    description.setValue(QStringLiteral("type"), QStringLiteral("text"));
    description.setValue(QStringLiteral("value"), QStringLiteral("Add a description here"));
    description.setValue(QStringLiteral("id"), QStringLiteral("description"));
    JsonObjectList fields;
    fields.push_back(description);
    return fields;
}

// ---- Execution ----

int FlashCommand::execute(const SharedPointer<FlashRunner>& p_kRunner,
                          const SharedPointer<FlashDevice2>& p_kDevice) const
{
    // With no runner there is no runner log, so both messages go to the process-wide handler.
    if (!p_kRunner) {
        logProcess(LOG_ERROR, QStringLiteral("Flash failed to start"));
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return ExecuteError;
    }
    FlashRunner& runner = *p_kRunner;
    if (!p_kDevice) {
        runner.logMessage(Logger::ERROR, QStringLiteral("Flash failed to start"));
        runner.logMessage(Logger::TRACE, QStringLiteral("Invalid device pointer"));
        return ExecuteError;
    }

    // A null log command means the command logs no "Running" line and no default outcome lines.
    // The backticks are only added around a real name.
    QString name = getLogCommand(p_kRunner);
    if (!name.isNull()) {
        name = QLatin1Char('`') + name + QLatin1Char('`');
    }
    // Scanning stays blocked for the whole run, including retries; each return below unblocks it
    // first.
    const bool blockScan = m_pkData->m_bBlockScan;
    if (blockScan) {
        p_kDevice->blockScan();
    }

    // The escaped form is the one evaluated, and its references were collected at construction.
    if (m_pkData->m_sPrecondition != kTrue) {
        runner.logMessage(Logger::DEBUG,
                          QStringLiteral("Evaluating precondition : ") + m_pkData->m_sEscapedPrecondition);
        QScriptValue value;
        int line = 0;
        int outcome = ExecuteSuccess;
        // Three outcomes stop the run: a script exception (logged with its line), a non-boolean
        // result such as the number 1 (an error), and false. False gives Skipped with
        // skipOnFailure set, otherwise Error.
        if (!runner.executeScript(m_pkData->m_sEscapedPrecondition, value, line, {})) {
            runner.logMessage(Logger::ERROR, QStringLiteral("Precondition failed to evaluate"));
            runner.logMessage(Logger::DEBUG,
                              QStringLiteral("Exception line ") + QString::number(line) + QStringLiteral(": ")
                                  + value.toString());
            outcome = ExecuteError;
        } else if (!value.isBool()) {
            runner.logMessage(Logger::ERROR,
                              QStringLiteral("Precondition must evaluate a boolean expression"));
            outcome = ExecuteError;
        } else if (!value.toBool()) {
            if (m_pkData->m_bSkipOnFailure) {
                runner.logMessage(Logger::INFO,
                                  QStringLiteral("Skipping ") + name
                                      + QStringLiteral(" command due to precondition"));
                outcome = ExecuteSkipped;
            } else {
                runner.logMessage(Logger::ERROR,
                                  QStringLiteral("Precondition for ") + name + QStringLiteral(" failed"));
                outcome = ExecuteError;
            }
        }
        if (outcome != ExecuteSuccess) {
            if (blockScan) {
                p_kDevice->unblockScan();
            }
            return outcome;
        }
    }

    // A command whose run is cut before it begins sends its device nothing.
    if (!runner.beginStep([&] {
            if (!name.isNull()) {
                runner.logMessage(Logger::INFO,
                                  QStringLiteral("Running ") + name + QStringLiteral(" command"));
            }
        })) {
        if (blockScan) {
            p_kDevice->unblockScan();
        }
        return ExecuteCancelled;
    }
    // The name keeps its backticks, so the default success line reads as "Command `name` succeed".
    const QString prefix = QStringLiteral("Command ") + name;
    // Set once for the first attempt. A retry reuses the same text with " (retry)" added.
    const QString info = getUserFriendlyCommand(p_kRunner);
    runner.setProgressionInfo(info);

    int result = ExecuteError;
    // The attempt number starts at 1 and goes up after each call, so performCommand can tell a
    // first try from a retry.
    unsigned long long attempt = 1;
    int code = PerformError;
    do {
        QString message;
        code = performCommand(p_kRunner, p_kDevice, attempt, message);
        // Default lines are only filled in when the command has a name and performCommand left the
        // message null. A message it set, even an empty one, is logged as it is.
        if (!name.isNull() && message.isNull()) {
            switch (code) {
            case PerformSuccess:
                message = prefix + QStringLiteral(" succeed");
                break;
            case PerformError:
            case PerformNonFatal:
            case PerformRetry:
                // No reason is given, so the text is only "Command `name` failed".
                message = getFailureText(p_kRunner, QString());
                break;
            case PerformCancelled:
                message = prefix + QStringLiteral(" cancelled by user");
                break;
            default:
                break;
            }
        }
        // The level is INFO unless a case below raises it. An unknown code therefore becomes
        // ExecuteError while being logged at INFO.
        Logger::LogLevel level = Logger::INFO;
        switch (code) {
        case PerformSuccess:
            result = ExecuteSuccess;
            break;
        case PerformError:
            result = ExecuteError;
            level = Logger::ERROR;
            break;
        case PerformNonFatal:
            result = ExecuteNonFatal;
            level = Logger::WARNING;
            break;
        case PerformCancelled:
            result = ExecuteCancelled;
            level = Logger::WARNING;
            break;
        case PerformRetry:
            if (attempt == std::numeric_limits<unsigned long long>::max()) {
                // No attempt number is left: the retry ends as an error.
                result = ExecuteError;
                level = Logger::ERROR;
                code = PerformError;
            } else {
                // The result is left as it was, because the loop runs again and the next attempt
                // decides it.
                level = Logger::WARNING;
            }
            break;
        default:
            result = ExecuteError;
            break;
        }
        if (!message.isNull()) {
            runner.logMessage(level, message);
        }
        if (code == PerformRetry) {
            // Recomputed from the runner, so the "Retrying" line shows the command text as it
            // reads now.
            name = getLogCommand(p_kRunner);
            if (!name.isNull()) {
                name = QLatin1Char('`') + name + QLatin1Char('`');
            }
            // A run cut meanwhile tries no more.
            if (!runner.beginStep([&] {
                    if (!name.isNull()) {
                        runner.logMessage(Logger::INFO,
                                          QStringLiteral("Retrying ") + name + QStringLiteral(" command"));
                    }
                })) {
                // The break leaves the loop before ++attempt; scanning is still unblocked below.
                result = ExecuteCancelled;
                break;
            }
            runner.setProgressionInfo(info + QStringLiteral(" (retry)"));
            // Progress is reset to 0 of 1, so the next attempt's progress starts from the
            // beginning.
            runner.setCommandProgression(0, 1);
        }
        ++attempt;
    } while (code == PerformRetry);

    if (blockScan) {
        p_kDevice->unblockScan();
    }
    return result;
}

QString FlashCommand::getFailureText(const SharedPointer<FlashRunner>& p_kRunner,
                                     const QString& p_sReason) const
{
    // Null when the command has no log name. For example, name "flash boot" with reason "timeout"
    // gives "Command `flash boot` failed: timeout".
    const QString name = getLogCommand(p_kRunner);
    if (name.isNull()) {
        return QString();
    }
    QString text = QStringLiteral("Command `") + name + QStringLiteral("` failed");
    if (!p_sReason.isEmpty()) {
        text += QStringLiteral(": ") + p_sReason;
    }
    return text;
}

// ---- Registry ----

std::map<QByteArray, FlashCommand::Factory>& FlashCommand::factories()
{
    // A function-local static is built on first use, so factories registered while other statics
    // are being initialized find the map already constructed.
    static std::map<QByteArray, Factory> s_kFactories;
    return s_kFactories;
}

bool FlashCommand::addFactory(const QByteArray& p_kKey, Factory p_pfFactory)
{
    qDebug() << "Adding" << p_kKey.constData() << "tool";
    // emplace keeps a factory that is already registered, so registering the same key twice
    // returns false and the first factory stays.
    return factories().emplace(p_kKey, p_pfFactory).second;
}

bool FlashCommand::addCommandFactory(const char* p_pcToolId, Factory p_pfFactory)
{
    return addFactory(QByteArray(p_pcToolId), p_pfFactory);
}

bool FlashCommand::addCommandFactory(const QString& p_sToolId, Factory p_pfFactory)
{
    // Keys are the tool id in local 8-bit encoding, the same encoding getCommandFromJson uses for
    // lookup, so both forms find the same entry.
    return addFactory(p_sToolId.toLocal8Bit(), p_pfFactory);
}

bool FlashCommand::removeCommandFactory(const char* p_pcToolId)
{
    // erase returns how many entries were removed, so an unknown id gives false.
    return factories().erase(QByteArray(p_pcToolId)) != 0;
}

bool FlashCommand::removeCommandFactory(const QString& p_sToolId)
{
    return factories().erase(p_sToolId.toLocal8Bit()) != 0;
}

QSharedPointer<FlashCommand> FlashCommand::getCommandFromJson(const FlashVersion& p_kVersion,
                                                              const JsonObject& p_kEntry)
{
    QString tool;
    // A missing tool and a tool of another type both end here with a null command.
    if (p_kEntry.getString(QStringLiteral("tool"), tool) != JsonObject::CONVERT_OK) {
        logProcess(LOG_ERROR, QStringLiteral("Cannot create command, invalid 'tool' value "));
        return QSharedPointer<FlashCommand>();
    }
    const auto it = factories().find(tool.toLocal8Bit());
    if (it == factories().end()) {
        logProcess(LOG_ERROR,
                   QStringLiteral("Cannot create command, unknown tool '") + tool + QLatin1Char('\''));
        return QSharedPointer<FlashCommand>();
    }
    // The factory gets the whole entry and the file version. A factory that returns null is logged
    // and yields a null command.
    FlashCommand* command = it->second(p_kVersion, p_kEntry);
    if (!command) {
        logProcess(LOG_ERROR, QStringLiteral("Cannot create command with tool \"") + tool + QLatin1Char('"'));
        return QSharedPointer<FlashCommand>();
    }
    // The shared pointer takes ownership of the new command.
    return QSharedPointer<FlashCommand>(command);
}

FlashCommand::FlashCommandData* FlashCommand::getCommandData(const FlashVersion& p_kVersion,
                                                             const JsonObject& p_kEntry)
{
    // Defaults when the entry says nothing: no description, the "true" precondition, no skip and
    // no scan block.
    QString description;
    QString precondition = kTrue;
    bool skipOnFailure = false;
    bool blockScan = false;
    QString tool;
    p_kEntry.getString(QStringLiteral("tool"), tool);

    // Files older than 3.0 never read a precondition, so their commands always run without one.
    const bool version3 = p_kVersion >= QStringLiteral("3.0");
    if (version3) {
        JsonObject object;
        const JsonObject::ConvertResult result = p_kEntry.getObject(QStringLiteral("precondition"), object);
        // A precondition of a non-object type is refused, while a missing one keeps the defaults.
        if (result == JsonObject::CONVERT_FAILED) {
            logProcess(LOG_ERROR, QStringLiteral("Invalid precondition type"));
            return nullptr;
        }
        if (result == JsonObject::CONVERT_OK) {
            // Inside a precondition object, the expression must be present and must be a string.
            switch (object.getString(QStringLiteral("expression"), precondition)) {
            case JsonObject::CONVERT_FAILED:
                logProcess(LOG_ERROR, QStringLiteral("Invalid command precondition expression"));
                return nullptr;
            case JsonObject::CONVERT_MISSING:
                logProcess(LOG_ERROR, QStringLiteral("Missing command precondition expression"));
                return nullptr;
            case JsonObject::CONVERT_OK:
                break;
            }
            // skipOnFailure may be missing, which leaves it false; only a wrong type is refused.
            if (object.getBoolean(QStringLiteral("skipOnFailure"), skipOnFailure)
                == JsonObject::CONVERT_FAILED) {
                logProcess(LOG_ERROR, QStringLiteral("Invalid skipOnFailure value"));
                return nullptr;
            }
        }
    }

    // A missing description is an error from version 3.0 on. Before that it is only a debug line,
    // and the description stays null.
    switch (p_kEntry.getString(QStringLiteral("description"), description)) {
    case JsonObject::CONVERT_FAILED:
        logProcess(LOG_ERROR, QStringLiteral("Invalid description value type"));
        return nullptr;
    case JsonObject::CONVERT_MISSING:
        if (version3) {
            logProcess(LOG_ERROR, QStringLiteral("No description value in command ") + tool);
            return nullptr;
        }
        logProcess(LOG_DEBUG, QStringLiteral("No description value in command ") + tool);
        break;
    case JsonObject::CONVERT_OK:
        break;
    }

    // block_scan is read at every version; a missing value leaves scanning unblocked.
    if (p_kEntry.getBoolean(QStringLiteral("block_scan"), blockScan) == JsonObject::CONVERT_FAILED) {
        logProcess(LOG_ERROR, QStringLiteral("Invalid block_scan value type"));
        return nullptr;
    }
    // The caller owns the returned block; a FlashCommand takes it over and deletes it.
    return new FlashCommandData(description, precondition, skipOnFailure, blockScan);
}

// ---- References ----

FlashCommand::CommandParameterSet FlashCommand::getParameterKeys() const
{
    return m_pkData->m_kPreconditionParameters;
}

bool FlashCommand::hasParameter(const QString& p_sKey) const
{
    // Matches on the key alone, with or without an option.
    for (const CommandParameter& reference : getParameterKeys()) {
        if (reference.m_sKey == p_sKey) {
            return true;
        }
    }
    return false;
}

bool FlashCommand::hasParameter(const QString& p_sKey, const QString& p_sOption) const
{
    const CommandParameterSet references = getParameterKeys();
    return references.find(CommandParameter(p_sKey, p_sOption)) != references.end();
}

void FlashCommand::addParameterKeys(const QString& p_sText, CommandParameterSet& p_kReferences)
{
    // Each key and selector pair found in the text is added; repeated references collapse into one
    // entry of the set.
    FlashParameterReference::forEach(p_sText,
                                     [&p_kReferences](const QString& p_sKey, const QString& p_sSelector) {
                                         p_kReferences.insert(CommandParameter(p_sKey, p_sSelector));
                                     });
}

QString FlashCommand::replaceParameters(FlashRunner& p_kRunner, const QString& p_sText, bool* p_pbOk,
                                        QString* p_psErrors)
{
    QStringList errors;
    const SharedPointer<FlashDevice2>& device = p_kRunner.getDevice();
    bool hostNameFetched = false;
    QString hostName;

    // Every reference in the text goes through this callback. A failure adds a message to errors
    // and returns false, so later references are still examined and all problems are collected.
    const QString result = FlashParameterReference::substitute(
        p_sText, [&](const QString& p_sKey, const QString& p_sSelector, QString& p_sValue) -> bool {
            // Predefined keys: the device's only while the run has a device.
            bool predefined = true;
            QString value;
            // Without a device these keys are not predefined, so "serial" for example is looked up
            // as a configuration parameter of that name.
            if (device && p_sKey == QLatin1String("serial")) {
                value = device->getSerial();
            } else if (device
                       && (p_sKey == QLatin1String("soc_sn") || p_sKey == QLatin1String("soc_serial"))) {
                value = device->getSocSerial();
            } else if (device && (p_sKey == QLatin1String("os_sn") || p_sKey == QLatin1String("os_serial"))) {
                value = device->getPlatformSerial();
            } else if (device && p_sKey == QLatin1String("port")) {
                value = device->getPort().toString();
            } else if (p_sKey == kFlashDir || p_sKey == kFlashDirDeprecated) {
                const QSharedPointer<FlashConfiguration> config = p_kRunner.getConfiguration();
                if (!config) {
                    errors << QStringLiteral(
                        "Cannot use ${flashDir} predefined key without loading a configuration");
                    return false;
                }
                value = flashFileFolder(config->getFlashFileManager());
                if (value.isNull()) {
                    errors << QStringLiteral(
                        "Cannot use ${flashDir} predefined key without loading a file from disk");
                    return false;
                }
            } else if (p_sKey == kHostOsName) {
                // The OS query runs at most once per call, however many times the text names the
                // host.
                if (!hostNameFetched) {
                    hostName = hostOsName();
                    hostNameFetched = true;
                }
                value = hostName;
            } else if (p_sKey == kHostOsArch) {
                // An unknown architecture inserts empty text here, whereas the configuration form
                // leaves the key unset.
                value = hostOsArch(nullptr);
            } else {
                predefined = false;
            }
            if (predefined) {
                if (!p_sSelector.isEmpty()) {
                    errors << kPredefinedSelectorError;
                    return false;
                }
                p_sValue = value;
                return true;
            }

            const QSharedPointer<FlashParameter> parameter = p_kRunner.getFlashParameter(p_sKey);
            if (!parameter) {
                errors << QStringLiteral("Unknown parameter key '") + p_sKey + QLatin1Char('\'');
                return false;
            }
            // With no selector, a variable inserts its run value, and any other parameter inserts
            // the runner's current value for it.
            if (p_sSelector.isEmpty()) {
                if (parameter->getType() == FlashParameter::Variable) {
                    const QSharedPointer<FlashVariable> variable = parameter.dynamicCast<FlashVariable>();
                    const QVariant variant = variable && variable->getVariableValue()
                        ? variable->getVariableValue()->getVariant(p_kRunner)
                        : QVariant();
                    const QString problem = variantProblem(variant);
                    if (!problem.isEmpty()) {
                        errors << QStringLiteral("The variable ") + p_sKey + QLatin1Char(' ') + problem;
                        return false;
                    }
                    p_sValue = variant.toString();
                    return true;
                }
                const QSharedPointer<FlashParameterValue> option = p_kRunner.getFlashParameterValue(p_sKey);
                if (!option) {
                    errors << QStringLiteral("No default value set in configuration for the parameter '")
                            + p_sKey + QLatin1Char('\'');
                    return false;
                }
                p_sValue = option->getValue(p_kRunner);
                return true;
            }

            if (parameter->getType() == FlashParameter::Variable) {
                errors << QStringLiteral("Cannot used dynamic option selection on variables");
                return false;
            }
            // The selector is itself a parameter whose value names the option. For example, key
            // "image" with selector "board" whose value is "evb" inserts option "evb" of "image".
            const QSharedPointer<FlashParameterValue> selector
                = p_kRunner.getFlashParameterValue(p_sSelector);
            if (!selector) {
                errors << QStringLiteral("Undefined parameter '") + p_sSelector
                        + QStringLiteral("' value used as parameter option index for '") + p_sKey
                        + QLatin1Char('\'');
                return false;
            }
            QString optionId;
            // A variable selector uses its run value, refused under the same rules as a variable
            // reference; any other selector uses its stored value.
            if (selector->getParameterType() == FlashParameter::Variable) {
                const QVariant variant = variableVariant(selector, p_kRunner);
                const QString problem = variantProblem(variant);
                if (!problem.isEmpty()) {
                    errors << QStringLiteral("The variable ") + p_sSelector
                            + QStringLiteral(" used for the dynamic option selection of '") + p_sKey
                            + QStringLiteral("' ") + problem;
                    return false;
                }
                optionId = variant.toString();
            } else {
                optionId = selector->getValue();
            }
            const QSharedPointer<FlashParameterValue> option
                = p_kRunner.getFlashParameterValue(p_sKey, optionId);
            if (!option) {
                errors << QStringLiteral("The parameter '") + p_sKey
                        + QStringLiteral("' does not have option index '") + optionId + QLatin1Char('\'');
                return false;
            }
            p_sValue = option->getValue(p_kRunner);
            return true;
        });

    // ok is true only if no reference failed. The error text is written only when there is one, so
    // an earlier value of p_psErrors survives a clean run.
    if (p_pbOk) {
        *p_pbOk = errors.isEmpty();
    }
    if (p_psErrors && !errors.isEmpty()) {
        *p_psErrors = errors.join(QLatin1Char('\n'));
    }
    return result;
}

QString FlashCommand::replaceParameters(const FlashConfiguration& p_kConfig, const QString& p_sText,
                                        bool* p_pbOk)
{
    // Device keys are never added, because a configuration alone has no device. The folder and
    // architecture are only added when known, and the configuration handles a key that is absent.
    std::map<QString, QString> predefined;
    const QString folder = flashFileFolder(p_kConfig.getFlashFileManager());
    if (!folder.isNull()) {
        predefined[kFlashDirDeprecated] = folder;
        predefined[kFlashDir] = folder;
    }
    predefined[kHostOsName] = hostOsName();
    bool known = false;
    const QString architecture = hostOsArch(&known);
    if (known) {
        predefined[kHostOsArch] = architecture;
    }
    return p_kConfig.replaceParameters(p_sText, predefined, p_pbOk);
}

namespace {

// checkParameter in a walk: a variable whose first setter has a problem is
// refused with that problem, said as what keeps the variable unset.
QString checkInWalk(const QSharedPointer<FlashParameter>& p_kParameter, const QString& p_sOption,
                    QSharedPointer<FlashParameterValue>& p_kValue, const FlashConfiguration& p_kConfig,
                    FlashCommand::ParameterCheck& p_kCheck)
{
    // Only a variable that passes checkParameter is then looked up among the setters already known
    // to be broken, by its id.
    const QString error = checkParameter(p_kParameter, p_sOption, p_kValue, p_kConfig, p_kCheck.m_kDefined);
    if (!error.isEmpty() || p_kValue->getParameterType() != FlashParameter::Variable) {
        return error;
    }
    const auto broken = p_kCheck.m_kBrokenSetters.find(p_kParameter->getId());
    if (broken == p_kCheck.m_kBrokenSetters.end()) {
        return QString();
    }
    return QStringLiteral("The variable '") + p_kParameter->getId()
        + QStringLiteral("' cannot be set in configuration '") + p_kConfig.getID() + QStringLiteral("': ")
        + broken->second;
}

// The first problem of one reference; null when it passes.
QString checkReference(const FlashConfiguration& p_kConfig,
                       const FlashCommand::CommandParameter& p_kReference,
                       FlashCommand::ParameterCheck& p_kCheck)
{
    // Predefined keys pass the check whether or not a device or a file will exist at run time.
    static const std::set<QString> kAccepted = {
        kFlashDir,
        kHostOsName,
        kHostOsArch,
        QStringLiteral("os_serial"),
        QStringLiteral("os_sn"),
        QStringLiteral("serial"),
        QStringLiteral("soc_serial"),
        QStringLiteral("soc_sn"),
        QStringLiteral("port"),
    };
    // The deprecated folder key passes too: the readers say once per load
    // that it is deprecated.
    if (p_kReference.m_sKey == kFlashDirDeprecated || kAccepted.count(p_kReference.m_sKey) != 0) {
        return QString();
    }
    const QSharedPointer<FlashParameter> parameter = p_kConfig.getParameter(p_kReference.m_sKey);
    if (!parameter) {
        return QStringLiteral("Parameter '") + p_kReference.m_sKey + QStringLiteral("' not found.");
    }
    QString optionId;
    QSharedPointer<FlashParameterValue> value;
    // A selector is checked first, with no option of its own; the value it yields names the option
    // that is then checked on the referenced parameter.
    if (!p_kReference.m_sOption.isEmpty()) {
        const QSharedPointer<FlashParameter> selector = p_kConfig.getParameter(p_kReference.m_sOption);
        if (!selector) {
            return QStringLiteral("Parameter '") + p_kReference.m_sOption + QStringLiteral("' not found.");
        }
        const QString error = checkInWalk(selector, QString(), value, p_kConfig, p_kCheck);
        if (!error.isEmpty()) {
            return error;
        }
        optionId = value->getValue();
        if (optionId.isNull()) {
            // A selector whose value is empty still names an option.
            optionId = QLatin1String("");
        }
    }
    // A reference without a selector passes a null option id, while a selector with an empty value
    // passes "".
    return checkInWalk(parameter, optionId, value, p_kConfig, p_kCheck);
}

} // namespace

void FlashCommand::checkCommand(const FlashConfiguration& p_kConfig, ParameterCheck& p_kCheck) const
{
    checkReferences(p_kConfig, getParameterKeys(), p_kCheck);
}

void FlashCommand::checkReferences(const FlashConfiguration& p_kConfig,
                                   const CommandParameterSet& p_kReferences, ParameterCheck& p_kCheck) const
{
    for (const CommandParameter& reference : p_kReferences) {
        const QString problem = checkReference(p_kConfig, reference, p_kCheck);
        // A problem is handed to the check, and a false answer from report stops the walk at once.
        if (!problem.isEmpty() && !p_kCheck.report(problem)) {
            return;
        }
    }
}

QString FlashCommand::checkParameters(const FlashConfiguration& p_kConfig,
                                      std::set<QString>& p_kDefinedVariables) const
{
    ParameterCheck check(false);
    // Swapped in and back out, so the variables defined during this check reach the caller's set
    // without copying it.
    check.m_kDefined.swap(p_kDefinedVariables);
    checkCommand(p_kConfig, check);
    check.m_kDefined.swap(p_kDefinedVariables);
    // The first problem found, or a null text when there are none.
    return check.m_kProblems.value(0);
}

QString FlashCommand::checkParameters(const FlashConfiguration& p_kConfig,
                                      const CommandParameterSet& p_kReferences,
                                      std::set<QString>& p_kDefinedVariables) const
{
    ParameterCheck check(false);
    check.m_kDefined.swap(p_kDefinedVariables);
    checkReferences(p_kConfig, p_kReferences, check);
    check.m_kDefined.swap(p_kDefinedVariables);
    return check.m_kProblems.value(0);
}

void FlashCommand::warnDeprecatedReferences(const std::vector<QSharedPointer<FlashCommand>>& p_kCommands)
{
    // Only precondition references are looked at, through hasParameter; null commands are skipped.
    const bool used = std::any_of(p_kCommands.begin(), p_kCommands.end(),
                                  [](const QSharedPointer<FlashCommand>& p_kCommand) {
                                      return p_kCommand && p_kCommand->hasParameter(kFlashDirDeprecated);
                                  });
    // Warns once for the whole list, however many commands use the old key.
    if (used) {
        logProcess(LOG_WARNING,
                   QStringLiteral("${") + kFlashDirDeprecated
                       + QStringLiteral("} predefined parameter usage is deprecated."));
        logProcess(LOG_WARNING, QStringLiteral("Use ${") + kFlashDir + QStringLiteral("} instead"));
    }
}
