/*
 * Turns the manager's loaded state into a JSON tree in the 3.0 layout. The tree holds optional
 * build properties at the top and, under "flash", the platforms, parameters, groups,
 * configurations and commands. Configurations are walked before commands so that each command
 * learns which configurations run it, and that becomes its "restrict" entry. The device overload
 * only writes out the tree the first overload builds.
 */
#include "FlashFileLoading.h"
#include "FlashFileManager.h"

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

// ---- Writer ----

JsonObject FlashFileManager::toJson(const QString& p_sDir) const
{
    JsonObject root;
    // build_info is written only when build properties were loaded, so a manager without them
    // gives a root whose single key is "flash".
    if (!m_kBuildProperties.isEmpty()) {
        root.setValue(QStringLiteral("build_info"), m_kBuildProperties);
    }

    JsonObject flash;
    flash.setValue(QStringLiteral("version"), QStringLiteral("3.0"));

    const std::map<DevicePlatform, QString>& platformNames = FlashTypes::getPlatformNameMap();
    QStringList platforms;
    // A platform missing from the name map is dropped without notice, so the list can be shorter
    // than m_kPlatforms.
    for (DevicePlatform platform : m_kPlatforms) {
        const auto name = platformNames.find(platform);
        if (name != platformNames.end()) {
            platforms << name->second;
        }
    }
    flash.setValue(QStringLiteral("platforms"), platforms);

    JsonObject parameters;
    for (const auto& entry : m_kParameters) {
        if (!entry.second) {
            continue;
        }
        // p_sDir is handed on to each parameter; a parameter whose JSON comes back empty is left
        // out of the map.
        const JsonObject parameter = entry.second->toJson(p_sDir);
        if (!parameter.empty()) {
            parameters.setValue(entry.first, parameter);
        }
    }
    flash.setValue(QStringLiteral("parameters"), parameters);

    JsonObject groups;
    for (const auto& entry : m_kGroups) {
        if (!entry.second) {
            continue;
        }
        JsonObject group;
        group.setValue(QStringLiteral("name"), entry.second->getName());
        group.setValue(QStringLiteral("description"), entry.second->getDescription());
        groups.setValue(entry.first, group);
    }
    flash.setValue(QStringLiteral("groups"), groups);

    // Which configurations run each command, collected from their slots.
    std::map<const FlashCommand*, QStringList> holders;
    JsonObject configurations;
    for (const auto& entry : m_kConfigurations) {
        JsonObject configuration = entry.second->toJson(m_kGroups);
        // The default is found by shared-pointer identity, so exactly the configuration held as
        // m_kDefaultConfiguration gets true.
        configuration.setValue(QStringLiteral("default"), entry.second == m_kDefaultConfiguration);
        configurations.setValue(entry.first, configuration);
        for (const QSharedPointer<FlashCommand>& command : entry.second->getCommands()) {
            if (command) {
                holders[command.data()] << entry.first;
            }
        }
    }
    flash.setValue(QStringLiteral("configurations"), configurations);

    QVariantList commands;
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        if (!command) {
            continue;
        }
        JsonObject json = command->toJson();
        // operator[] gives an empty list for a command that no configuration holds.
        const QStringList keys = holders[command.data()];
        // With three configurations, a command held by all three gets a null restrict; one held
        // only by "A" and "C" gets ["A","C"].
        if (keys.size() == int(m_kConfigurations.size())) {
            json.setValue(QStringLiteral("restrict"), QVariant());
        } else {
            // In key order, as the configurations were walked; empty when no
            // configuration runs the command (a reader then drops it).
            json.setValue(QStringLiteral("restrict"), keys);
        }
        commands << QVariant(json.toQVariantMap());
    }
    flash.setValue(QStringLiteral("commands"), commands);

    root.setValue(QStringLiteral("flash"), flash);
    return root;
}

bool FlashFileManager::toJson(const QString& p_sDir, QIODevice& p_kDevice) const
{
    // Builds the tree afresh and returns whether saveToDevice succeeded.
    return toJson(p_sDir).saveToDevice(p_kDevice, nullptr);
}
