/*
 * Implements lookup, editing, execution, a details text and copying for a loaded flash file. Every
 * edit of the master command list is mirrored in each configuration, so that a configuration's
 * slot i always belongs to master command i: an append adds a null slot, and a removal or swap
 * does the same at the same indices. clone() rebuilds groups and commands and then hands them to
 * copyConfigurationsTo, while cloneSharingCommands() hands over the same objects in new
 * containers.
 */
#include "FlashFileManager.h"
#include "FlashFileLoading.h"

#include "FMConst.h"
#include "FlashCommand.h"
#include "FlashConfiguration.h"
#include "FlashGroup.h"
#include "FlashParameter.h"
#include "FlashParameterValueFile.h"
#include "FlashParameterValueString.h"
#include "FlashParameterValueTemporaryFile.h"
#include "FlashTypes.h"
#include "FlashVariable.h"
#include "FlashVersion.h"
#include "LegacyReferences.h"
#include "MessageHandler.h"
#include "RegExpLimits.h"
#include "XmlNesting.h"

#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegExp>
#include <QStringList>
#include <QTextStream>
#include <QXmlStreamReader>

#include <atomic>
#include <list>

using namespace FlashFileLoading;

FlashFileManager::FlashFileManager() = default;

FlashFileManager::~FlashFileManager()
{
    // Released in this order: default configuration, configurations, master
    // list, parameters, groups, platforms, build properties.
    m_kDefaultConfiguration.reset();
    m_kConfigurations.clear();
    m_kCommands.clear();
    m_kParameters.clear();
    m_kGroups.clear();
    m_kPlatforms.clear();
    m_kBuildProperties.clear();
}

QSharedPointer<FlashConfiguration> FlashFileManager::getConfiguration(const QString& p_sKey) const
{
    // find() rather than operator[], so looking up an unknown key answers null and never inserts
    // an empty entry into the map.
    const auto it = m_kConfigurations.find(p_sKey);
    return it == m_kConfigurations.end() ? QSharedPointer<FlashConfiguration>() : it->second;
}

QSharedPointer<FlashParameter> FlashFileManager::getParameter(const QString& p_sKey) const
{
    const auto it = m_kParameters.find(p_sKey);
    return it == m_kParameters.end() ? QSharedPointer<FlashParameter>() : it->second;
}

void FlashFileManager::setFileInfo(const QString& p_sLabel)
{
    m_sFileInfo = p_sLabel;
}

void FlashFileManager::setPath(const QString& p_sPath)
{
    m_sPath = p_sPath;
}

void FlashFileManager::setPlatforms(const QList<DevicePlatform>& p_kPlatforms)
{
    m_kPlatforms = p_kPlatforms;
}

void FlashFileManager::setBuildProperties(const QVariantMap& p_kProperties)
{
    m_kBuildProperties = p_kProperties;
}

void FlashFileManager::setGroup(const QSharedPointer<FlashGroup>& p_kGroup)
{
    if (p_kGroup) {
        // Keyed by the group's own id: a second group with the same id replaces the first, and a
        // null group is ignored.
        m_kGroups[p_kGroup->getId()] = p_kGroup;
    }
}

// ---- Editing ----

unsigned FlashFileManager::appendCommand(const QSharedPointer<FlashCommand>& p_kCommand)
{
    // The size is taken before the push, so it is the new command's position; with three commands
    // it returns 3.
    const unsigned index = unsigned(m_kCommands.size());
    m_kCommands.push_back(p_kCommand);
    for (const auto& entry : m_kConfigurations) {
        // A null slot keeps each configuration's list as long as the master list, so the indices
        // stay aligned.
        entry.second->appendCommand(QSharedPointer<FlashCommand>());
    }
    return index;
}

void FlashFileManager::setCommand(unsigned p_uIndex, const QSharedPointer<FlashCommand>& p_kCommand)
{
    if (p_uIndex > m_kCommands.size()) {
        return;
    }
    // With four commands, index 4 goes through appendCommand, so that every configuration also
    // gets its slot; a plain assignment there would be out of range.
    if (p_uIndex == m_kCommands.size()) {
        appendCommand(p_kCommand);
        return;
    }
    m_kCommands[p_uIndex] = p_kCommand;
}

bool FlashFileManager::removeCommand(unsigned p_uIndex)
{
    if (p_uIndex >= m_kCommands.size()) {
        return false;
    }
    // Erasing shifts the later commands down by one, and each configuration removes the same
    // index: removing 1 from [a,b,c] leaves [a,c] in both.
    m_kCommands.erase(m_kCommands.begin() + p_uIndex);
    for (const auto& entry : m_kConfigurations) {
        entry.second->removeCommand(p_uIndex);
    }
    return true;
}

void FlashFileManager::swapCommands(unsigned p_uA, unsigned p_uB)
{
    // Equal indices are a no-op; one index out of range leaves both the master list and the
    // configurations untouched.
    if (p_uA == p_uB || p_uA >= m_kCommands.size() || p_uB >= m_kCommands.size()) {
        return;
    }
    std::swap(m_kCommands[p_uA], m_kCommands[p_uB]);
    for (const auto& entry : m_kConfigurations) {
        entry.second->swapCommands(p_uA, p_uB);
    }
}

bool FlashFileManager::addConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    if (!p_kConfiguration || p_kConfiguration->getFlashFileManager().data() != this) {
        return false;
    }
    // A duplicate id is refused before the insert, so the configuration already held under it is
    // never replaced.
    if (m_kConfigurations.count(p_kConfiguration->getID()) != 0) {
        return false;
    }
    m_kConfigurations[p_kConfiguration->getID()] = p_kConfiguration;
    // Whatever the configuration held before, it ends with one null slot per master command; with
    // five commands, slots 0 to 4 are all null.
    const unsigned count = unsigned(m_kCommands.size());
    p_kConfiguration->resizeCommandsList(count);
    for (unsigned i = 0; i < count; ++i) {
        p_kConfiguration->setCommand(i, QSharedPointer<FlashCommand>());
    }
    // The first configuration added to a manager without a default becomes the default.
    if (!m_kDefaultConfiguration) {
        m_kDefaultConfiguration = p_kConfiguration;
    }
    return true;
}

bool FlashFileManager::removeConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    // The default cannot be removed this way, so the default stays an entry of the map.
    if (!p_kConfiguration || p_kConfiguration == m_kDefaultConfiguration) {
        return false;
    }
    const auto it = m_kConfigurations.find(p_kConfiguration->getID());
    // The object is compared, not just the id, so a different configuration that happens to share
    // the id is not removed.
    if (it == m_kConfigurations.end() || it->second != p_kConfiguration) {
        return false;
    }
    m_kConfigurations.erase(it);
    return true;
}

void FlashFileManager::setDefaultConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    // Only an object already held in the map can become the default; a null or unknown pointer
    // leaves the default as it was.
    for (const auto& entry : m_kConfigurations) {
        if (entry.second == p_kConfiguration) {
            m_kDefaultConfiguration = entry.second;
            return;
        }
    }
}

void FlashFileManager::setParameter(const QSharedPointer<FlashParameter>& p_kParameter)
{
    if (!p_kParameter) {
        return;
    }
    const QString key = p_kParameter->getId();
    m_kParameters[key] = p_kParameter;
    for (const auto& entry : m_kConfigurations) {
        entry.second->setParameter(key, p_kParameter);
    }
}

bool FlashFileManager::removeParameter(const QString& p_sKey)
{
    // Only the master list is searched, and null entries are skipped. False is returned both when
    // the key is referenced and when it is absent.
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        if (command && command->hasParameter(p_sKey)) {
            return false;
        }
    }
    return m_kParameters.erase(p_sKey) != 0;
}

// ---- Execution ----

int FlashFileManager::executeConfiguration(const SharedPointer<FlashRunner>& p_kRunner,
                                           const SharedPointer<FlashDevice2>& p_kDevice,
                                           const QString& p_sKey) const
{
    const QSharedPointer<FlashConfiguration> configuration = getConfiguration(p_sKey);
    // An unknown key gives Failed without running anything.
    if (!configuration) {
        return FlashTypes::Failed;
    }
    // Passed for the configuration's execute call to use; its value is not read here.
    QSharedPointer<FlashCommand> lastCommand;
    return configuration->execute(p_kRunner, p_kDevice, lastCommand);
}

int FlashFileManager::executeDefaultConfiguration(const SharedPointer<FlashRunner>& p_kRunner,
                                                  const SharedPointer<FlashDevice2>& p_kDevice) const
{
    if (!m_kDefaultConfiguration) {
        return FlashTypes::Failed;
    }
    QSharedPointer<FlashCommand> lastCommand;
    return m_kDefaultConfiguration->execute(p_kRunner, p_kDevice, lastCommand);
}

// ---- Other operations ----

QString FlashFileManager::getFlashConfigurationDetails() const
{
    QStringList lines;
    for (const auto& entry : m_kConfigurations) {
        const QSharedPointer<FlashConfiguration>& configuration = entry.second;
        QString line = QStringLiteral("conf[") + configuration->getID() + QStringLiteral("] name=")
            + configuration->getName();
        // The description part appears only when it is non-empty, for example "conf[a] name=Main,
        // description=Full".
        if (!configuration->getDescription().isEmpty()) {
            line += QStringLiteral(", description=") + configuration->getDescription();
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QSharedPointer<FlashFileManager> FlashFileManager::clone() const
{
    QSharedPointer<FlashFileManager> copy(new FlashFileManager());
    for (const auto& entry : m_kGroups) {
        // The groups are copied without their command sets, so the loop below refills each copy
        // with the copied commands alone; null group entries stay null.
        copy->m_kGroups[entry.first] = entry.second ? entry.second->cloneWithoutCommandSet() : entry.second;
    }
    copy->m_kCommands.reserve(m_kCommands.size());
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        const QSharedPointer<FlashCommand> commandCopy
            = command ? command->clone() : QSharedPointer<FlashCommand>();
        // A copied command whose group id has no group in the copy stays ungrouped but is kept in
        // the list. Null commands stay null, so the indices match the original.
        if (command && commandCopy && !command->getGroup().isEmpty()) {
            const auto group = copy->m_kGroups.find(command->getGroup());
            if (group != copy->m_kGroups.end() && group->second) {
                group->second->addCommand(commandCopy);
            }
        }
        copy->m_kCommands.push_back(commandCopy);
    }
    // Runs last, because the configurations are cloned against the copy's command list and groups,
    // which must be complete first.
    copyConfigurationsTo(copy);
    return copy;
}

QSharedPointer<FlashFileManager> FlashFileManager::cloneSharingCommands() const
{
    QSharedPointer<FlashFileManager> copy(new FlashFileManager());
    // The containers are new, but their entries point to the same group and command objects as
    // this manager.
    copy->m_kGroups = m_kGroups;
    copy->m_kCommands = m_kCommands;
    copyConfigurationsTo(copy);
    return copy;
}

void FlashFileManager::copyConfigurationsTo(const QSharedPointer<FlashFileManager>& p_kCopy) const
{
    for (const auto& entry : m_kConfigurations) {
        const QSharedPointer<FlashConfiguration> configuration
            = entry.second->clone(p_kCopy->m_kCommands, p_kCopy->m_kGroups);
        // A configuration whose clone is null is left out of the copy. If it was the default, the
        // copy has no default.
        if (!configuration) {
            continue;
        }
        // The copy's configurations point back to the copy, which is what addConfiguration on the
        // copy requires.
        configuration->setFlashFileManager(p_kCopy);
        p_kCopy->m_kConfigurations[entry.first] = configuration;
        if (entry.second == m_kDefaultConfiguration) {
            p_kCopy->m_kDefaultConfiguration = configuration;
        }
    }
    // The copy's own map holds the same parameter objects as this one.
    p_kCopy->m_kParameters = m_kParameters;
    p_kCopy->m_kPlatforms = m_kPlatforms;
    p_kCopy->m_sFileInfo = m_sFileInfo;
    p_kCopy->m_sPath = m_sPath;
    p_kCopy->m_kBuildProperties = m_kBuildProperties;
}
