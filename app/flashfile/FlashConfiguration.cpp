/*
 * Holds one configuration of a flash file: its parameters and the option chosen for each key, an
 * ordered list of command slots that may be empty, the groups attached to it with their enabled
 * and default flags, and a weak link to the owning file manager. The editor and the readers fill
 * and reshape the slots and groups, then run the checks. The checks walk the chosen options and
 * then the commands in slot order through FlashCommand::checkCommand, carrying the set of
 * variables defined so far. At run time execute keeps the filled slots whose group allows them,
 * runs them one by one through FlashCommand::execute with a delay between them, and maps their
 * results onto FlashTypes codes. Texts such as the documentation link are resolved by substituting
 * ${key} references against predefined keys and chosen options.
 */
#include "FlashConfiguration.h"

#include "FMConst.h"
#include "FlashCommand.h"
#include "FlashDevice2.h"
#include "FlashFileManager.h"
#include "FlashGroup.h"
#include "FlashParameter.h"
#include "FlashParameterReference.h"
#include "FlashParameterValue.h"
#include "FlashRunner.h"
#include "FlashTypes.h"
#include "MessageHandler.h"

#include <OutsideText.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <limits>

namespace {

// Registers the shared pointer type with Qt's meta-type system during static initialisation, so it
// can be carried in queued signals and QVariant; the int is kept only to run the registration.
const int registerFlashConfigurationPtr = qRegisterMetaType<FlashConfigurationPtr>("FlashConfigurationPtr");

// The empty map getBuildProperties hands back by reference when no manager is alive; being static,
// it outlives every caller's reference.
const QVariantMap cs_kEmpty;

std::map<QString, QSharedPointer<FlashParameter>>
cloneParameters(const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters)
{
    // Each parameter is replaced by its clone() under the same key, so the copy holds its own
    // parameter objects; a null entry stays null.
    std::map<QString, QSharedPointer<FlashParameter>> copies;
    for (const auto& entry : p_kParameters) {
        copies[entry.first] = entry.second ? entry.second->clone() : QSharedPointer<FlashParameter>();
    }
    return copies;
}

} // namespace

// Parameters and chosen options are stored as given, with no check that each choice names an
// option; groups and commands start empty and are filled by attachGroup and appendCommand.
FlashConfiguration::FlashConfiguration(DeviceState p_eStartState, UnknownGroupBehavior p_eBehavior,
                                       const QString& p_sId, const QString& p_sName,
                                       const QString& p_sDescription, const QString& p_sBrief,
                                       const QString& p_sDocumentation, bool p_bHiddenToEndUser,
                                       const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                                       const std::map<QString, QString>& p_kParameterValues)
    : m_sId(p_sId)
    , m_sName(p_sName)
    , m_kParameters(p_kParameters)
    , m_kParameterValues(p_kParameterValues)
    , m_eStartState(p_eStartState)
    , m_sDescription(p_sDescription)
    , m_sBrief(p_sBrief)
    , m_sDocumentation(p_sDocumentation)
    , m_bHiddenToEndUser(p_bHiddenToEndUser)
    , m_eBehavior(p_eBehavior)
{
    // Capacity only: the slot list still starts empty.
    m_kCommands.reserve(20);
}

FlashConfiguration::~FlashConfiguration() = default;

bool FlashConfiguration::hasDocumentation() const
{
    return !m_sDocumentation.isEmpty();
}

bool FlashConfiguration::hasGroups() const
{
    return !m_kGroups.empty();
}

void FlashConfiguration::setStartState(DeviceState p_eState)
{
    m_eStartState = p_eState;
}

void FlashConfiguration::setDescription(const QString& p_sDescription)
{
    m_sDescription = p_sDescription;
}

void FlashConfiguration::setBrief(const QString& p_sBrief)
{
    m_sBrief = p_sBrief;
}

void FlashConfiguration::setDocumentation(const QString& p_sDocumentation)
{
    m_sDocumentation = p_sDocumentation;
    // Clears the cached resolved link so that the next getDocumentation call resolves the new
    // text; a null link is what marks the cache as empty.
    m_sDocumentationLink = QString();
}

// ---- Parameters and chosen options ----

QSharedPointer<FlashParameter> FlashConfiguration::getParameter(const QString& p_sKey) const
{
    const auto it = m_kParameters.find(p_sKey);
    // Null for an unknown key; a key present with a null parameter also gives null.
    return it == m_kParameters.end() ? QSharedPointer<FlashParameter>() : it->second;
}

QString FlashConfiguration::getParameterValueId(const QString& p_sKey) const
{
    const auto it = m_kParameterValues.find(p_sKey);
    return it == m_kParameterValues.end() ? QString() : it->second;
}

QSharedPointer<FlashParameterValue> FlashConfiguration::getParameterValue(const QString& p_sKey) const
{
    // Resolves the option in effect: the chosen option id when one is recorded for the key, else
    // the parameter's getValue() with no id. Null when the key is unknown or the recorded id names
    // no option of the parameter.
    const QSharedPointer<FlashParameter> parameter = getParameter(p_sKey);
    if (!parameter) {
        return QSharedPointer<FlashParameterValue>();
    }
    const auto choice = m_kParameterValues.find(p_sKey);
    if (choice != m_kParameterValues.end()) {
        return parameter->getValue(choice->second);
    }
    return parameter->getValue();
}

QSharedPointer<FlashParameterValue> FlashConfiguration::getParameterValue(const QString& p_sKey,
                                                                          const QString& p_sOptionId) const
{
    const QSharedPointer<FlashParameter> parameter = getParameter(p_sKey);
    // Looks up an explicit option id and ignores any choice recorded in the configuration.
    return parameter ? parameter->getValue(p_sOptionId) : QSharedPointer<FlashParameterValue>();
}

void FlashConfiguration::setParameter(const QString& p_sKey,
                                      const QSharedPointer<FlashParameter>& p_kParameter)
{
    // A null parameter removes both the parameter and its choice, so a choice never outlives its
    // key.
    if (!p_kParameter) {
        m_kParameters.erase(p_sKey);
        m_kParameterValues.erase(p_sKey);
        return;
    }
    m_kParameters[p_sKey] = p_kParameter;
    const auto choice = m_kParameterValues.find(p_sKey);
    // Replacing a parameter keeps its chosen option only while the new parameter still has an
    // option with that id.
    if (choice != m_kParameterValues.end() && !p_kParameter->getValue(choice->second)) {
        m_kParameterValues.erase(choice);
    }
}

void FlashConfiguration::setParameters(const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters)
{
    // Replaces the whole map and leaves m_kParameterValues alone: a choice for a key the new map
    // lacks stays, and checkChoice reports it as ChoiceOfUnknownParameter.
    m_kParameters = p_kParameters;
}

void FlashConfiguration::setParameterValue(const QString& p_sKey, const QString& p_sOptionId)
{
    // A null id clears the choice; an empty but non-null id is stored as a choice.
    if (p_sOptionId.isNull()) {
        m_kParameterValues.erase(p_sKey);
    } else {
        m_kParameterValues[p_sKey] = p_sOptionId;
    }
}

// ---- Command slots ----

void FlashConfiguration::appendCommand(const QSharedPointer<FlashCommand>& p_kCommand)
{
    // A null command is accepted and takes a slot of its own.
    m_kCommands.push_back(p_kCommand);
}

bool FlashConfiguration::setCommand(unsigned p_uIndex, const QSharedPointer<FlashCommand>& p_kCommand)
{
    // Replaces the slot in place without shifting the others; a null command empties it. An index
    // past the end changes nothing and gives false, so new slots come only from appendCommand or
    // resizeCommandsList.
    if (p_uIndex >= m_kCommands.size()) {
        return false;
    }
    m_kCommands[p_uIndex] = p_kCommand;
    return true;
}

bool FlashConfiguration::removeCommand(unsigned p_uIndex)
{
    if (p_uIndex >= m_kCommands.size()) {
        return false;
    }
    // Every later slot moves down by one, so slot indices kept elsewhere, such as those of
    // getVariablesSetBySlot, no longer match.
    m_kCommands.erase(m_kCommands.begin() + p_uIndex);
    return true;
}

void FlashConfiguration::swapCommands(unsigned p_uA, unsigned p_uB)
{
    // The same index twice, or any index past the end, is a silent no-op.
    if (p_uA == p_uB || p_uA >= m_kCommands.size() || p_uB >= m_kCommands.size()) {
        return;
    }
    std::swap(m_kCommands[p_uA], m_kCommands[p_uB]);
}

void FlashConfiguration::resizeCommandsList(unsigned p_uCount)
{
    // Growing adds empty slots at the end; shrinking drops the last slots and their commands.
    m_kCommands.resize(p_uCount);
}

QSharedPointer<FlashCommand> FlashConfiguration::getCommand(unsigned p_uIndex) const
{
    // An index past the end gives null, the same as an empty slot.
    return p_uIndex < m_kCommands.size() ? m_kCommands[p_uIndex] : QSharedPointer<FlashCommand>();
}

unsigned FlashConfiguration::getCommandsCount() const
{
    // Counts filled slots only, so it can be below the slot count; execute uses it as the progress
    // total.
    unsigned count = 0;
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        count += command ? 1 : 0;
    }
    return count;
}

// ---- Groups ----

void FlashConfiguration::attachGroup(QSharedPointer<FlashGroup> p_kGroup, bool p_bEnabled)
{
    // A null group is ignored.
    if (!p_kGroup) {
        return;
    }
    // Keyed by the group's id; emplace keeps an existing entry, so attaching a second group with
    // the same id changes nothing. The enabled and default flags both start at p_bEnabled.
    m_kGroups.emplace(p_kGroup->getId(), Group { p_kGroup, p_bEnabled, p_bEnabled });
}

std::list<FlashConfiguration::Group> FlashConfiguration::getGroupsStatus() const
{
    // Copies the entries in group id order.
    std::list<Group> groups;
    for (const auto& entry : m_kGroups) {
        groups.push_back(entry.second);
    }
    return groups;
}

void FlashConfiguration::setGroupEnabled(const QString& p_sId, bool p_bEnabled)
{
    const auto it = m_kGroups.find(p_sId);
    if (it == m_kGroups.end()) {
        // An id that names no attached group is logged at WARNING and changes nothing.
        MessageHandler::instance()->logMessage(
            LOG_WARNING,
            QStringLiteral("Group with ID '") + p_sId
                + QStringLiteral("' not found in the flash configuration"));
        return;
    }
    setGroupEnabled(it, p_bEnabled);
}

void FlashConfiguration::setGroupEnabled(std::map<QString, Group>::iterator p_kIt, bool p_bEnabled)
{
    // Only the current enabled flag changes; the default recorded by attachGroup stays. Callers
    // already walking the map pass their iterator to avoid a second lookup.
    p_kIt->second.m_bEnabled = p_bEnabled;
    MessageHandler::instance()->logMessage(
        LOG_DEBUG,
        QStringLiteral("The group '") + p_kIt->first
            + (p_bEnabled ? QStringLiteral("' is enabled") : QStringLiteral("' is disabled")));
}

// Builds the group form: one label field, then one checkbox per attached group in id order holding
// its current enabled flag. Each field id is the group id, the key setJsonGroupInterfaceResult
// reads the answer by. A null group gives an empty label and tooltip.
JsonObjectList FlashConfiguration::getJsonGroupInterface() const
{
    JsonObjectList fields;
    JsonObject label;
    label.setValue(QStringLiteral("label"), QStringLiteral("Execute command groups:"));
    label.setValue(QStringLiteral("type"), QStringLiteral("label"));
    fields.push_back(label);
    for (const auto& entry : m_kGroups) {
        const Group& group = entry.second;
        JsonObject field;
        field.setValue(QStringLiteral("id"), entry.first);
        field.setValue(QStringLiteral("label"), group.m_kGroup ? group.m_kGroup->getName() : QString());
        field.setValue(QStringLiteral("type"), QStringLiteral("checkbox"));
        field.setValue(QStringLiteral("value"), group.m_bEnabled);
        field.setValue(QStringLiteral("required"), false);
        field.setValue(QStringLiteral("tooltip"),
                       group.m_kGroup ? group.m_kGroup->getDescription() : QString());
        fields.push_back(field);
    }
    return fields;
}

JsonObjectList FlashConfiguration::getJsonGroupDefaultInterface() const
{
    // The same form, with each checkbox holding its group's default flag instead of the current
    // one; the label field has no id and is passed over.
    JsonObjectList fields = getJsonGroupInterface();
    for (JsonObject& field : fields) {
        QString id;
        if (field.getString(QStringLiteral("id"), id) != JsonObject::CONVERT_OK) {
            continue;
        }
        const auto it = m_kGroups.find(id);
        if (it != m_kGroups.end()) {
            field.setValue(QStringLiteral("value"), it->second.m_bDefault);
        }
    }
    return fields;
}

void FlashConfiguration::setJsonGroupInterfaceResult(const JsonObject& p_kAnswer)
{
    // Reads each attached group's id from the answer. A group missing from it, or whose value is
    // not a boolean, keeps its state, and answer keys that name no group are ignored.
    for (auto it = m_kGroups.begin(); it != m_kGroups.end(); ++it) {
        bool enabled = false;
        if (p_kAnswer.getBoolean(it->first, enabled) == JsonObject::CONVERT_OK) {
            setGroupEnabled(it, enabled);
        }
    }
}

// ---- Owning file ----

void FlashConfiguration::setFlashFileManager(const QSharedPointer<FlashFileManager>& p_kManager)
{
    // Kept weak so that a configuration does not keep its manager alive; the getters give null
    // once the manager is gone.
    m_kManager = p_kManager.toWeakRef();
}

QSharedPointer<FlashFileManager> FlashConfiguration::getFlashFileManager() const
{
    return m_kManager.toStrongRef();
}

const QVariantMap& FlashConfiguration::getBuildProperties() const
{
    const QSharedPointer<FlashFileManager> manager = getFlashFileManager();
    // The empty static map when no manager is alive.
    return manager ? manager->getBuildProperties() : cs_kEmpty;
}

// ---- Copies ----

QSharedPointer<FlashConfiguration>
FlashConfiguration::clone(const std::vector<QSharedPointer<FlashCommand>>& p_kCommands,
                          const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups) const
{
    // Clones against commands and groups the caller has already copied. p_kCommands must match the
    // slots one for one: a size mismatch gives null.
    if (m_kCommands.size() != p_kCommands.size()) {
        return QSharedPointer<FlashConfiguration>();
    }
    QSharedPointer<FlashConfiguration> copy(new FlashConfiguration(
        m_eStartState, m_eBehavior, m_sId, m_sName, m_sDescription, m_sBrief, m_sDocumentation,
        m_bHiddenToEndUser, cloneParameters(m_kParameters), m_kParameterValues));
    // Each group entry keeps its flags but is pointed at the caller's group with the same id; an
    // id the caller lacks keeps the source's group object.
    copy->m_kGroups = m_kGroups;
    for (auto& entry : copy->m_kGroups) {
        const auto found = p_kGroups.find(entry.first);
        if (found == p_kGroups.end()) {
            qDebug() << "Group ID not found during FlashConfiguration cloning 2!";
            continue;
        }
        entry.second.m_kGroup = found->second;
    }
    copy->m_kCommands.reserve(m_kCommands.size());
    for (size_t i = 0; i < m_kCommands.size(); ++i) {
        // Slot i takes p_kCommands[i] only when the source slot is filled, so an empty slot stays
        // empty whatever the caller passed for it.
        copy->m_kCommands.push_back(m_kCommands[i] ? p_kCommands[i] : QSharedPointer<FlashCommand>());
    }
    return copy;
}

// A copy under a new id and name: parameters, groups and commands are each cloned. Groups are
// cloned without their command sets and are refilled with the cloned commands below.
QSharedPointer<FlashConfiguration> FlashConfiguration::clone(const QString& p_sId,
                                                             const QString& p_sName) const
{
    QSharedPointer<FlashConfiguration> copy(new FlashConfiguration(
        m_eStartState, m_eBehavior, p_sId, p_sName, m_sDescription, m_sBrief, m_sDocumentation,
        m_bHiddenToEndUser, cloneParameters(m_kParameters), m_kParameterValues));
    for (const auto& entry : m_kGroups) {
        const Group& group = entry.second;
        copy->m_kGroups.emplace(
            entry.first,
            Group { group.m_kGroup ? group.m_kGroup->cloneWithoutCommandSet() : QSharedPointer<FlashGroup>(),
                    group.m_bEnabled, group.m_bDefault });
    }
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        if (!command) {
            copy->m_kCommands.push_back(QSharedPointer<FlashCommand>());
            continue;
        }
        const QSharedPointer<FlashCommand> commandCopy = command->clone();
        // A cloned command joins the copied group its group name names; when that group is not
        // attached, or its group object is null, the command keeps its group name but joins no
        // group's set.
        if (commandCopy && !commandCopy->getGroup().isEmpty()) {
            const auto group = copy->m_kGroups.find(commandCopy->getGroup());
            if (group != copy->m_kGroups.end() && group->second.m_kGroup) {
                group->second.m_kGroup->addCommand(commandCopy);
            }
        }
        copy->m_kCommands.push_back(commandCopy);
    }
    return copy;
}

QSharedPointer<FlashConfiguration> FlashConfiguration::clone() const
{
    // A copy under the same id and name.
    return clone(m_sId, m_sName);
}

// Builds the configuration's entry: the chosen option per key under "parameters", and under
// "groupsState" each attached group's default flag, not its current one. Commands are not written
// here.
JsonObject
FlashConfiguration::toJson(const std::map<QString, QSharedPointer<FlashGroup>>& p_kFileGroups) const
{
    JsonObject json;
    json.setValue(QStringLiteral("name"), m_sName);
    json.setValue(QStringLiteral("description"), m_sDescription);
    json.setValue(QStringLiteral("brief"), m_sBrief);
    json.setValue(QStringLiteral("startState"), FlashTypes::getStateName(m_eStartState));
    json.setValue(QStringLiteral("documentation"), m_sDocumentation);
    json.setValue(QStringLiteral("hiddenToEndUser"), m_bHiddenToEndUser);
    QVariantMap parameters;
    for (const auto& entry : m_kParameterValues) {
        parameters.insert(entry.first, entry.second);
    }
    json.setValue(QStringLiteral("parameters"), parameters);
    QVariantMap groupsState;
    for (const auto& entry : m_kGroups) {
        groupsState.insert(entry.first, entry.second.m_bDefault);
    }
    // With Enabled behavior, every file group the configuration has not attached is written as
    // true. Example: file groups a and b, only a attached with default false, give {a: false, b:
    // true}.
    if (m_eBehavior == Enabled) {
        for (const auto& entry : p_kFileGroups) {
            if (m_kGroups.find(entry.first) == m_kGroups.end()) {
                groupsState.insert(entry.first, true);
            }
        }
    }
    json.setValue(QStringLiteral("groupsState"), groupsState);
    return json;
}

// ---- Substitution without a run ----

QString FlashConfiguration::replaceParameters(const QString& p_sText,
                                              const std::map<QString, QString>& p_kPredefined,
                                              QStringList& p_kErrors) const
{
    // Resolves each ${key} or ${key,selector} through FlashParameterReference::substitute; the
    // callback fills p_sValue and returns true, or returns false for no value. Predefined keys are
    // tried before parameters. Problems are appended to p_kErrors, but a variable, or a variable
    // used as selector, gives false without one.
    return FlashParameterReference::substitute(
        p_sText, [&](const QString& p_sKey, const QString& p_sSelector, QString& p_sValue) -> bool {
            const auto predefined = p_kPredefined.find(p_sKey);
            if (predefined != p_kPredefined.end()) {
                // A predefined key has no options, so a selector on it is refused.
                if (!p_sSelector.isEmpty()) {
                    p_kErrors << QStringLiteral("Cannot used dynamic option selection on predefined keys");
                    return false;
                }
                p_sValue = predefined->second;
                return true;
            }
            const QSharedPointer<FlashParameter> parameter = getParameter(p_sKey);
            if (!parameter) {
                p_kErrors << QStringLiteral("Unknown parameter key '") + p_sKey + QLatin1Char('\'');
                return false;
            }
            // Variables get their values only during a run, so here they resolve neither alone nor
            // with a selector.
            const bool variable = parameter->getType() == FlashParameter::Variable;
            if (p_sSelector.isEmpty()) {
                if (variable) {
                    // Variables have values only during a run.
                    return false;
                }
                const QSharedPointer<FlashParameterValue> option = getParameterValue(p_sKey);
                if (!option) {
                    p_kErrors << QStringLiteral("No default value set in configuration for the parameter '")
                            + p_sKey + QLatin1Char('\'');
                    return false;
                }
                p_sValue = option->getValue();
                return true;
            }
            if (variable) {
                p_kErrors << QStringLiteral("Cannot used dynamic option selection on variables");
                return false;
            }
            // With a selector, the selector parameter's own value names the option. Example:
            // ${image,board} with board's option in effect valued rev2 yields the value of image's
            // option with id rev2.
            const QSharedPointer<FlashParameterValue> selector = getParameterValue(p_sSelector);
            if (!selector) {
                p_kErrors << QStringLiteral("Undefined parameter '") + p_sSelector
                        + QStringLiteral("' value used as parameter option index for '") + p_sKey
                        + QLatin1Char('\'');
                return false;
            }
            const QString optionId = selector->getValue();
            // A variable selector, or a selector whose value is null, gives no value and adds no
            // error.
            if (selector->getParameterType() == FlashParameter::Variable || optionId.isNull()) {
                return false;
            }
            const QSharedPointer<FlashParameterValue> option = parameter->getValue(optionId);
            if (!option) {
                p_kErrors << QStringLiteral("The parameter '") + p_sKey
                        + QStringLiteral("' does not have option index '") + optionId + QLatin1Char('\'');
                return false;
            }
            p_sValue = option->getValue();
            return true;
        });
}

QString FlashConfiguration::replaceParameters(const QString& p_sText,
                                              const std::map<QString, QString>& p_kPredefined,
                                              bool* p_pbOk) const
{
    QStringList errors;
    // Ok is true only when no error was collected; a reference that silently gave no value, such
    // as a variable, still leaves it true.
    const QString result = replaceParameters(p_sText, p_kPredefined, errors);
    if (p_pbOk) {
        *p_pbOk = errors.isEmpty();
    }
    return result;
}

QString FlashConfiguration::replaceParameters(const QString& p_sText, QStringList& p_kErrors) const
{
    // No predefined keys: only the configuration's parameters resolve.
    return replaceParameters(p_sText, std::map<QString, QString>(), p_kErrors);
}

QString FlashConfiguration::replaceParameters(const QString& p_sText, bool* p_pbOk) const
{
    // No predefined keys, reporting only whether any error was collected.
    return replaceParameters(p_sText, std::map<QString, QString>(), p_pbOk);
}

// ---- Validation, documentation and details ----

template <class Sink> void FlashConfiguration::checkChoices(Sink p_kSink) const
{
    // Hands each choice's problem to the sink in key order; a sink that returns false stops the
    // walk after that problem.
    for (const auto& choice : m_kParameterValues) {
        const QString error = checkChoice(m_kParameters, choice.first, choice.second);
        if (!error.isNull() && !p_kSink(error)) {
            return;
        }
    }
}

std::set<QString> FlashConfiguration::initiallyDefinedVariables() const
{
    // Variables with a default value are defined from the start; the others
    // once a command sets them.
    std::set<QString> defined;
    for (const auto& entry : m_kParameters) {
        if (!entry.second || entry.second->getType() != FlashParameter::Variable) {
            continue;
        }
        const QSharedPointer<FlashParameterValue> value = entry.second->getValue();
        // A value with a null text counts as unset; an empty but non-null text defines the
        // variable from the start.
        if (value && !value->getValue().isNull()) {
            defined.insert(entry.first);
        }
    }
    return defined;
}

template <class Sink> void FlashConfiguration::checkCommands(bool p_bEveryProblem, Sink p_kSink) const
{
    // Walks the filled slots in order with one ParameterCheck, so a variable defined by an earlier
    // command is visible to every later one.
    FlashCommand::ParameterCheck check(p_bEveryProblem);
    check.m_kDefined = initiallyDefinedVariables();
    for (size_t slot = 0; slot < m_kCommands.size(); ++slot) {
        const QSharedPointer<FlashCommand>& command = m_kCommands[slot];
        if (!command) {
            continue;
        }
        // Problems are cleared per command: the sink gets each slot's own problems and the defined
        // set as it stands after that command, and stops the walk by returning false.
        check.m_kProblems.clear();
        command->checkCommand(*this, check);
        if (!p_kSink(slot, check.m_kProblems, check.m_kDefined)) {
            return;
        }
    }
}

QString FlashConfiguration::getError() const
{
    // The first problem only, null when there is none: choices come first, and the commands are
    // walked only when every choice passes.
    QString first;
    const auto firstError = [&first](const QString& p_sError) {
        first = p_sError;
        return false;
    };
    checkChoices(firstError);
    if (first.isNull()) {
        checkCommands(false, [&firstError](size_t, const QStringList& p_kProblems, const std::set<QString>&) {
            // A command without problems returns true so that the walk goes on; the first problem
            // is kept and stops it.
            return p_kProblems.isEmpty() || firstError(p_kProblems.first());
        });
    }
    return first;
}

QString
FlashConfiguration::checkChoice(const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                                const QString& p_sKey, const QString& p_sOptionId, ChoiceProblem* p_peProblem)
{
    // Classifies one choice. The key names no parameter or a null one; the id names no option; or
    // the option reports an error. Without a problem, text is null and the kind is
    // NoChoiceProblem. Example: key speed with id fast missing from speed's options gives "Invalid
    // parameter value 'fast' for speed".
    ChoiceProblem problem = NoChoiceProblem;
    QString text;
    const auto parameter = p_kParameters.find(p_sKey);
    if (parameter == p_kParameters.end() || !parameter->second) {
        problem = ChoiceOfUnknownParameter;
        text = QStringLiteral("Invalid parameter key ") + p_sKey;
    } else if (const QSharedPointer<FlashParameterValue> option = parameter->second->getValue(p_sOptionId)) {
        const QString error = option->getError();
        if (!error.isNull()) {
            problem = ChoiceOfFaultyOption;
            text = QStringLiteral("Invalid parameter ") + p_sKey + QStringLiteral(" : ") + error;
        }
    } else {
        problem = ChoiceOfUnknownOption;
        text = QStringLiteral("Invalid parameter value '") + p_sOptionId + QStringLiteral("' for ") + p_sKey;
    }
    if (p_peProblem != nullptr) {
        *p_peProblem = problem;
    }
    return text;
}

QStringList FlashConfiguration::getLoadErrors() const
{
    QStringList errors;
    // Every refused choice is kept, since the sink never stops the walk.
    checkChoices([&errors](const QString& p_sError) {
        errors << p_sError;
        return true;
    });
    // The commands are checked behind a refused choice too, and each one
    // behind its first problem, so that no problem hides behind another.
    checkCommands(true, [&errors](size_t, const QStringList& p_kProblems, const std::set<QString>&) {
        errors << p_kProblems;
        return true;
    });
    return errors;
}

std::vector<std::set<QString>> FlashConfiguration::getVariablesSetBySlot() const
{
    // For each slot, the variables its command is the first to define; variables defined from the
    // start belong to no slot, and empty slots get empty sets. A walk for every problem is used,
    // so the defined set is followed through commands that have problems too.
    std::vector<std::set<QString>> setBy(m_kCommands.size());
    std::set<QString> known = initiallyDefinedVariables();
    checkCommands(true,
                  [&setBy, &known](size_t p_uSlot, const QStringList&, const std::set<QString>& p_kDefined) {
                      // The set only grows: a slot that left its size alone defined nothing.
                      if (p_kDefined.size() != known.size()) {
                          for (const QString& variable : p_kDefined) {
                              // Only variables not seen before are added. Example: slot 2 and slot
                              // 5 both set v, so only slot 2's set holds v, and slot 5's size
                              // check finds no growth.
                              if (known.insert(variable).second) {
                                  setBy[p_uSlot].insert(variable);
                              }
                          }
                      }
                      return true;
                  });
    return setBy;
}

const QString& FlashConfiguration::getDocumentation() const
{
    // The resolved link is cached until setDocumentation clears it; the member is written from
    // this const method, so it must be mutable.
    if (!m_sDocumentationLink.isNull()) {
        return m_sDocumentationLink;
    }
    const std::map<QString, QString> predefined {
        { QStringLiteral("appName"), QCoreApplication::applicationName() },
        { QStringLiteral("appVersion"), QCoreApplication::applicationVersion() },
    };
    // References are substituted with appName and appVersion as extra predefined keys; errors are
    // ignored and whatever text results is used.
    QString link = replaceParameters(m_sDocumentation, predefined, static_cast<bool*>(nullptr));
    // A link (a web address, a local file, an address of another scheme,
    // which the window refuses) stays as it is written; a file: link whose
    // path is relative is a plain relative path. The schemes are matched in
    // lower case only: "HTTPS://x" is a path.
    static const QRegularExpression kLink(QStringLiteral("^([a-z][a-z0-9+.-]*://|file:)"));
    QString path = link;
    if (kLink.match(link).hasMatch()) {
        const QUrl url(link);
        // Example: file:docs/a.pdf has an empty authority and the relative path docs/a.pdf, so it
        // becomes a path; an absolute file: link, or one with a host, leaves the path null and is
        // used as written.
        path = url.scheme() == QLatin1String("file") && url.authority().isEmpty()
                && QDir::isRelativePath(url.path())
            ? url.path()
            : QString();
    }
    if (!path.isNull()) {
        // A local path: relative paths are taken against the flash file's folder.
        const QSharedPointer<FlashFileManager> manager = getFlashFileManager();
        // Without a live manager, or with one that has no path, relative paths are taken against
        // the process's current folder.
        const QString folder = manager && !manager->getPath().isEmpty()
            ? QFileInfo(manager->getPath()).absolutePath()
            : QDir::currentPath();
        link = QUrl::fromLocalFile(QDir(folder).absoluteFilePath(path)).toString();
    }
    m_sDocumentationLink = link;
    return m_sDocumentationLink;
}

QString FlashConfiguration::getDetails() const
{
    const QLatin1String yes("yes");
    const QLatin1String no("no");
    // Builds a multi-line text for logs: the configuration's fields, the owning file's platforms
    // by name (a platform missing from the name map is left out), the id when it is set, then one
    // line per filled command.
    QString details = QStringLiteral("FlashConfiguration:");
    details += QStringLiteral("\nname=") + m_sName;
    details += QStringLiteral("\nstartState=") + FlashTypes::getStateName(m_eStartState);
    details += QStringLiteral("\nbrief=") + m_sBrief;
    details += QStringLiteral("\ndescription=") + m_sDescription;
    // As written, but shown as any link on a line: what it may hold of a
    // secret stays out of the log.
    details += QStringLiteral("\ndocumentation=") + OutsideText::forLink(m_sDocumentation);
    details += QStringLiteral("\nhiddenToEndUser=") + (m_bHiddenToEndUser ? yes : no);

    const QSharedPointer<FlashFileManager> manager = getFlashFileManager();
    if (manager && !manager->getPlatforms().isEmpty()) {
        const std::map<DevicePlatform, QString>& names = FlashTypes::getPlatformNameMap();
        details += QStringLiteral("\nplatforms=");
        for (DevicePlatform platform : manager->getPlatforms()) {
            const auto name = names.find(platform);
            if (name != names.end()) {
                details += QLatin1Char(' ') + name->second;
            }
        }
    }
    if (!m_sId.isEmpty()) {
        details += QStringLiteral("\nid=") + m_sId;
    }

    unsigned index = 0;
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        if (!command) {
            continue;
        }
        const unsigned long long timeout = command->getTimeout();
        const QString& group = command->getGroup();
        bool skipped = false;
        if (!group.isEmpty()) {
            const auto attached = m_kGroups.find(group);
            // Skipped when its attached group is disabled; for a group name that is not attached,
            // when the behavior is Disabled.
            skipped = attached != m_kGroups.end() ? !attached->second.m_bEnabled : m_eBehavior == Disabled;
        }
        // Each command line reads cmd[i, m=mandatory, t=timeout in milliseconds or "no" when all
        // 64 bits are set, s=skipped by group] and then the command's details. i counts filled
        // slots only, so it can differ from the slot index.
        details += QStringLiteral("\ncmd[") + QString::number(index) + QStringLiteral(", m=")
            + (command->isMandatory() ? yes : no) + QStringLiteral(", t=")
            + (timeout == std::numeric_limits<unsigned long long>::max() ? QString(no)
                                                                         : QString::number(timeout))
            + QStringLiteral(", s=") + (skipped ? yes : no) + QStringLiteral("] ")
            + command->getDetails(*this);
        ++index;
    }
    return details;
}

// ---- Run ----

bool FlashConfiguration::isCommandEnabledByGroup(const FlashCommand& p_kCommand) const
{
    // An ungrouped command always runs; an attached group decides by its current enabled flag; a
    // group name that is not attached runs only under Enabled behavior.
    const QString& group = p_kCommand.getGroup();
    if (group.isEmpty()) {
        return true;
    }
    const auto it = m_kGroups.find(group);
    if (it != m_kGroups.end()) {
        return it->second.m_bEnabled;
    }
    return m_eBehavior == Enabled;
}

bool FlashConfiguration::getExecutionCommands(const SharedPointer<FlashRunner>& p_kRunner,
                                              std::vector<QSharedPointer<FlashCommand>>& p_kList) const
{
    // Fills the list with the filled slots whose group allows them, in slot order, logging each
    // left-out command at DEBUG. A cancellation stops the walk, keeps the list so far and still
    // returns true; the result is false only without a runner.
    p_kList.clear();
    if (!p_kRunner) {
        return false;
    }
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        if (p_kRunner->isCancelled()) {
            break;
        }
        if (!command) {
            continue;
        }
        if (isCommandEnabledByGroup(*command)) {
            p_kList.push_back(command);
        } else {
            p_kRunner->logMessage(Logger::DEBUG,
                                  QStringLiteral("Group '") + command->getGroup()
                                      + QStringLiteral("' disables command `")
                                      + command->getUserFriendlyCommand(p_kRunner) + QLatin1Char('`'));
        }
    }
    return true;
}

int FlashConfiguration::execute(const SharedPointer<FlashRunner>& p_kRunner,
                                const SharedPointer<FlashDevice2>& p_kDevice,
                                QSharedPointer<FlashCommand>& p_kLastCommand) const
{
    p_kLastCommand.reset();
    // Fails before any command runs when the device is missing or its port has no valid connection
    // type.
    if (!p_kDevice || p_kDevice->getPort().getConnectionType() == PortNumber::InvalidConnection) {
        return FlashTypes::Failed;
    }
    // Runs always pass their runner; a missing one fails instead of crashing.
    if (!p_kRunner) {
        return FlashTypes::Failed;
    }
    const uint64_t total = getCommandsCount();
    // The total counts every filled slot, including those a group disables, so the progress can
    // end below the total.
    p_kRunner->setConfigurationProgression(0, total);

    std::vector<QSharedPointer<FlashCommand>> list;
    if (!getExecutionCommands(p_kRunner, list)) {
        return FlashTypes::Failed;
    }

    uint64_t done = 0;
    int result = FlashTypes::Success;
    bool first = true;
    for (const QSharedPointer<FlashCommand>& command : list) {
        if (p_kRunner->isCancelled()) {
            break;
        }
        // The first entry of the list is tracked even when it is null, so the delay never comes
        // before it.
        const bool isFirst = first;
        first = false;
        if (!command) {
            continue;
        }
        // Set before the delay and the run, so the caller sees which command was about to run, or
        // failed or was cancelled.
        p_kLastCommand = command;
        const uint64_t delay = FMConst::COMMAND_DELAY;
        // The delay goes before every command but the first. A cancelled sleep returns Cancelled
        // and a timed-out or unknown result returns Failed, without running the command.
        if (delay != 0 && !isFirst) {
            p_kRunner->logMessage(Logger::INFO,
                                  QStringLiteral("Sleep ") + QString::number(delay)
                                      + QStringLiteral(" ms before executing next command"));
            switch (p_kRunner->sleep(delay)) {
            case FlashRunner::Done:
                break;
            case FlashRunner::Cancelled:
                return FlashTypes::Cancelled;
            case FlashRunner::TimedOut:
                return FlashTypes::Failed;
            default:
                p_kRunner->logMessage(
                    Logger::ERROR,
                    QStringLiteral("Sleep command from FlashRunner returned an unknown status"));
                return FlashTypes::Failed;
            }
        }
        bool stop = false;
        // Success, skipped and non-fatal results count as done and set the result back to Success.
        // An error or a cancellation ends the run with that result. Any other value leaves both
        // result and progress alone, and the run goes on.
        switch (command->execute(p_kRunner, p_kDevice)) {
        case FlashCommand::ExecuteSuccess:
        case FlashCommand::ExecuteSkipped:
        case FlashCommand::ExecuteNonFatal:
            ++done;
            p_kRunner->setConfigurationProgression(done, total);
            result = FlashTypes::Success;
            break;
        case FlashCommand::ExecuteError:
            result = FlashTypes::Failed;
            stop = true;
            break;
        case FlashCommand::ExecuteCancelled:
            result = FlashTypes::Cancelled;
            stop = true;
            break;
        default:
            break;
        }
        if (stop) {
            break;
        }
    }
    // A cancellation seen at the end wins over any earlier result, including one that stopped the
    // loop before the next command ran.
    if (p_kRunner->isCancelled()) {
        result = FlashTypes::Cancelled;
    }
    return result;
}

// ---- Checks ----

QSharedPointer<FlashParameterValue> optionInEffect(const FlashParameter& p_kParameter,
                                                   const QString& p_sOption,
                                                   const FlashConfiguration& p_kConfig)
{
    // With an explicit option id, that option of the parameter, null when it has none. Without
    // one, the parameter's getValue() comes first, and the option chosen in the configuration is
    // used only when that gives null.
    if (!p_sOption.isNull()) {
        return p_kParameter.getValue(p_sOption);
    }
    QSharedPointer<FlashParameterValue> value = p_kParameter.getValue();
    if (!value) {
        const QString chosen = p_kConfig.getParameterValueId(p_kParameter.getId());
        if (!chosen.isNull()) {
            value = p_kParameter.getValue(chosen);
        }
    }
    return value;
}

// Checks one reference to a non-null parameter and hands its option in effect back through
// p_kValue. The problem text is given when no option is in effect, when the option reports an
// error, or when a variable is not yet in the defined set; null when the reference passes.
QString checkParameter(QSharedPointer<FlashParameter> p_kParameter, const QString& p_sOption,
                       QSharedPointer<FlashParameterValue>& p_kValue, const FlashConfiguration& p_kConfig,
                       std::set<QString>& p_kDefinedVariables)
{
    p_kValue = optionInEffect(*p_kParameter, p_sOption, p_kConfig);
    if (!p_kValue) {
        return QStringLiteral("A value for the parameter '") + p_kParameter->getId()
            + QStringLiteral("' must be specified in configuration '") + p_kConfig.getID()
            + QStringLiteral("'.");
    }
    const QString error = p_kValue->getError();
    if (!error.isEmpty()) {
        return error;
    }
    // Tested by the option's parameter type against the set passed in, so the same variable fails
    // before its first setting command and passes after it.
    if (p_kValue->getParameterType() == FlashParameter::Variable
        && p_kDefinedVariables.count(p_kParameter->getId()) == 0) {
        return QStringLiteral("The variable '") + p_kParameter->getId()
            + QStringLiteral("' value is not defined when first used in configuration '") + p_kConfig.getID()
            + QStringLiteral("'.");
    }
    return QString();
}
