/*
 * Loads a flash file's JSON content into a FlashFileManager. loadFromVariant wraps the content,
 * and loadFromJson looks up a reader in ms_kJSonParsersMap using the "version" text. loaderV2p0 or
 * loaderV3p0 then picks the per-version readers that loaderTemplateV2V3 calls. The template reads
 * the sections and builds the objects in a fixed order: groups, parameters, configurations (which
 * look up both), then commands (which look up groups and are spread over configurations). Any step
 * that fails stops the load, and no partial manager is returned.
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

namespace {

// What the reader of a key does when the key is not there.
enum MissingKey
{
    // "<key> key not found" at ERROR with the context; the load stops.
    MissingKeyFails,
    // "<key> key not found" at DEBUG; the load goes on.
    MissingKeyLogged,
    // Nothing; the load goes on.
    MissingKeyAllowed
};

// Checks the result of reading a key out of an object of the flash file: a
// value of the wrong kind logs "Invalid value for <key>", a result the typed
// getters never give "Internal load error (n)", both at ERROR with the
// context. Returns whether the load goes on.
bool checkKeyRead(JsonObject::ConvertResult p_eResult, const QString& p_sKey, const JsonObject& p_kContext,
                  int p_iCode, MissingKey p_eMissing)
{
    switch (p_eResult) {
    case JsonObject::CONVERT_OK:
        return true;
    case JsonObject::CONVERT_FAILED:
        logErrorWithContext(kInvalidValueFor + p_sKey, p_kContext);
        return false;
    // Only MissingKeyFails stops the load. MissingKeyLogged and MissingKeyAllowed both go on and
    // differ only in the debug line.
    case JsonObject::CONVERT_MISSING:
        if (p_eMissing == MissingKeyFails) {
            logErrorWithContext(p_sKey + QStringLiteral(" key not found"), p_kContext);
            return false;
        }
        if (p_eMissing == MissingKeyLogged) {
            logPlain(LOG_DEBUG, p_sKey + QStringLiteral(" key not found"));
        }
        return true;
    // Any other result is reported with p_iCode, so the message names the call site that got the
    // unexpected result.
    default:
        logErrorWithContext(internalLoadError(p_iCode), p_kContext);
        return false;
    }
}

// The "flash" object of a flash file's root; it must be there.
bool readFlashObject(const JsonObject& p_kRoot, JsonObject& p_kFlash)
{
    // Fails both when the key is missing and when "flash" is not an object. Code 0 marks this call
    // site in an internal error.
    return checkKeyRead(p_kRoot.getObject(QStringLiteral("flash"), p_kFlash), QStringLiteral("flash"),
                        p_kRoot, 0, MissingKeyFails);
}

// The "configurations" objects of the "flash" object; they must be there.
bool readConfigurationObjects(const JsonObject& p_kFlash, JsonObjectMap& p_kConfigurations)
{
    return checkKeyRead(p_kFlash.getObjectMap(QStringLiteral("configurations"), p_kConfigurations),
                        QStringLiteral("configurations"), p_kFlash, 4, MissingKeyFails);
}

// Reads a text of a variable parameter that must be there and not be empty:
// "No <key> for ...", "Invalid <key> format in ..." or "Invalid empty <key>
// in ..." where it is not. Returns whether it was read.
bool readVariableText(const JsonObject& p_kObject, const QString& p_sKey, QString& p_sText)
{
    // A value that is present but not text takes the default branch, along with any other non-OK
    // result.
    switch (p_kObject.getString(p_sKey, p_sText)) {
    case JsonObject::CONVERT_OK:
        // A key that is present but empty is refused too, so callers can rely on a non-empty text
        // when this returns true.
        if (p_sText.isEmpty()) {
            return refuse(QStringLiteral("Invalid empty ") + p_sKey
                              + QStringLiteral(" in variable parameter"),
                          p_kObject);
        }
        return true;
    case JsonObject::CONVERT_MISSING:
        return refuse(QStringLiteral("No ") + p_sKey + QStringLiteral(" for variable parameter"), p_kObject);
    default:
        return refuse(QStringLiteral("Invalid ") + p_sKey + QStringLiteral(" format in variable parameter"),
                      p_kObject);
    }
}

// A group switch of "groupsState": booleans, numbers and texts convert as the
// toolkit converts them (0, "", "0" and "false" in any case are off); null,
// lists and objects do not convert.
bool groupState(const QVariant& p_kValue, bool& p_bState)
{
    // isValid rejects a default-constructed variant, isNull rejects a JSON null, and canConvert
    // rejects kinds with no boolean meaning. For example, "yes" gives on, "FALSE" gives off and 2
    // gives on.
    if (!p_kValue.isValid() || p_kValue.isNull() || !p_kValue.canConvert(QMetaType::Bool)) {
        return false;
    }
    p_bState = p_kValue.toBool();
    return true;
}

// Whether an initial value of a variable is a scalar.
bool isScalar(const QVariant& p_kValue)
{
    // The loop stops at the first type the value can convert to, so the order of this table only
    // affects speed, not the answer.
    static const int kTypes[]
        = { QMetaType::Int,    QMetaType::UInt, QMetaType::LongLong, QMetaType::ULongLong,
            QMetaType::Double, QMetaType::Bool, QMetaType::QString };
    for (int type : kTypes) {
        if (p_kValue.canConvert(type)) {
            return true;
        }
    }
    return false;
}

} // namespace

QSharedPointer<FlashFileManager> FlashFileManager::loadFromVariant(const QString& p_sDir,
                                                                   const QVariant& p_kContent, bool p_bCheck)
{
    JsonObject root;
    // Content that cannot become a JSON object gives a null manager, and nothing is logged here.
    if (!root.setContent(p_kContent)) {
        return ManagerPtr();
    }
    return loadFromJson(p_sDir, root, p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromJson(const QString& p_sDir,
                                                                const JsonObject& p_kRoot, bool p_bCheck)
{
    JsonObject flash;
    // "flash" must be an object and "version" must be text. Any other result, including a missing
    // key, is refused with the root as context.
    if (p_kRoot.getObject(QStringLiteral("flash"), flash) != JsonObject::CONVERT_OK) {
        return logErrorWithContext(QStringLiteral("Invalid or missing flash entry"), p_kRoot);
    }
    QString version;
    if (flash.getString(QStringLiteral("version"), version) != JsonObject::CONVERT_OK) {
        return logErrorWithContext(QStringLiteral("Invalid or missing version entry"), p_kRoot);
    }
    if (version.isEmpty()) {
        return logErrorWithContext(QStringLiteral("Empty version entry"), p_kRoot);
    }
    // The lookup uses the exact version text, so for example "3" and "3.0" can only both work if
    // both are keys of the map.
    const auto parser = ms_kJSonParsersMap.find(version);
    if (parser == ms_kJSonParsersMap.end()) {
        return logErrorWithContext(QStringLiteral("Not supported JSON flash file version ") + version,
                                   p_kRoot);
    }
    // The text is turned into a FlashVersion so the chosen loader can compare it with other
    // version texts.
    return parser->second(p_sDir, p_kRoot, FlashVersion(version), p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loaderV2p0(const QString& p_sDir,
                                                              const JsonObject& p_kRoot,
                                                              const FlashVersion& p_kVersion, bool p_bCheck)
{
    // Versions from 2.1 up to but not including 2.2 use the V2p1 state names without the
    // "documentation" key. Versions from 2.2 up use the V2p2 state names and read "documentation".
    if (p_kVersion >= QStringLiteral("2.1")) {
        if (p_kVersion < QStringLiteral("2.2")) {
            return loaderTemplateV2V3<&FlashFileManager::loadParameterV2p0,
                                      &FlashFileManager::loadConfigurationV2p0<FlashTypes::V2p1, false>,
                                      &FlashFileManager::loadCommandV2p0, &FlashFileManager::loadGroupV2p0>(
                p_sDir, p_kRoot, p_kVersion, p_bCheck);
        }
        return loaderTemplateV2V3<&FlashFileManager::loadParameterV2p0,
                                  &FlashFileManager::loadConfigurationV2p0<FlashTypes::V2p2, true>,
                                  &FlashFileManager::loadCommandV2p0, &FlashFileManager::loadGroupV2p0>(
            p_sDir, p_kRoot, p_kVersion, p_bCheck);
    }

    // A 2.0 file that uses a start state of later versions is read as 2.1.
    JsonObject flash;
    JsonObjectMap configurations;
    // These two sections are read here only for the start-state scan. The template reads them
    // again for the real load.
    if (!readFlashObject(p_kRoot, flash) || !readConfigurationObjects(flash, configurations)) {
        return ManagerPtr();
    }
    for (const auto& entry : configurations) {
        QString state;
        // The result of the read is ignored. Only text that exactly equals one of the two names
        // below triggers the retry.
        entry.second.getString(QStringLiteral("startState"), state);
        if (state == QLatin1String("dnx_fw") || state == QLatin1String("dnx_os")) {
            logPlain(LOG_WARNING,
                     QStringLiteral("Invalid start state '") + state
                         + QStringLiteral("' for flash file v2.0 detected. Retry load with version 2.1."));
            // The retry passes "2.1", which takes the first branch above, so this recursion
            // happens at most once.
            return loaderV2p0(p_sDir, p_kRoot, FlashVersion(QStringLiteral("2.1")), p_bCheck);
        }
    }
    // A plain 2.0 file uses the V2p0 state names and reads neither "documentation" nor
    // "hiddenToEndUser".
    return loaderTemplateV2V3<&FlashFileManager::loadParameterV2p0,
                              &FlashFileManager::loadConfigurationV2p0<FlashTypes::V2p0, false>,
                              &FlashFileManager::loadCommandV2p0, &FlashFileManager::loadGroupV2p0>(
        p_sDir, p_kRoot, p_kVersion, p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loaderV3p0(const QString& p_sDir,
                                                              const JsonObject& p_kRoot,
                                                              const FlashVersion& p_kVersion, bool p_bCheck)
{
    // The V3 group and command readers only forward to the V2 readers, so parameters and
    // configurations are where 3.x differs.
    return loaderTemplateV2V3<&FlashFileManager::loadParameterV3p0, &FlashFileManager::loadConfigurationV3p0,
                              &FlashFileManager::loadCommandV3p0, &FlashFileManager::loadGroupV3p0>(
        p_sDir, p_kRoot, p_kVersion, p_bCheck);
}

// ---- Loading: the common reader ----

template <FlashFileManager::ParameterReader p_pfParameter,
          FlashFileManager::ConfigurationReader p_pfConfiguration,
          FlashFileManager::CommandReader p_pfCommand, FlashFileManager::GroupReader p_pfGroup>
QSharedPointer<FlashFileManager>
FlashFileManager::loaderTemplateV2V3(const QString& p_sDir, const JsonObject& p_kRoot,
                                     const FlashVersion& p_kVersion, bool p_bCheck)
{
    // This guards against a parser registered for a version below 2, whatever the map holds.
    if (p_kVersion < QStringLiteral("2")) {
        return logErrorWithContext(QStringLiteral("Invalid flash file version"), p_kRoot);
    }

    JsonObject flash;
    if (!readFlashObject(p_kRoot, flash)) {
        return ManagerPtr();
    }

    QVariantMap buildProperties;
    // "build_info" is optional, and an absent key leaves buildProperties as it was. A value of the
    // wrong kind still stops the load.
    if (!checkKeyRead(p_kRoot.getMap(QStringLiteral("build_info"), buildProperties),
                      QStringLiteral("build_info"), p_kRoot, 1, MissingKeyAllowed)) {
        return ManagerPtr();
    }

    std::list<DevicePlatform> platforms;
    // Only files of version 3 and later have "platforms". For earlier files the manager gets an
    // empty platform list.
    if (p_kVersion >= QStringLiteral("3")) {
        if (!checkKeyRead(
                flash.getEnumList(QStringLiteral("platforms"), FlashTypes::getPlatformMap(), platforms),
                QStringLiteral("platforms"), flash, 2, MissingKeyAllowed)) {
            return ManagerPtr();
        }
    }

    JsonObjectMap parameterObjects;
    // A file may have no parameters or no groups. The missing key is only noted at debug level and
    // the loops below then build nothing.
    if (!checkKeyRead(flash.getObjectMap(QStringLiteral("parameters"), parameterObjects),
                      QStringLiteral("parameters"), flash, 3, MissingKeyLogged)) {
        return ManagerPtr();
    }

    JsonObjectMap groupObjects;
    if (!checkKeyRead(flash.getObjectMap(QStringLiteral("groups"), groupObjects), QStringLiteral("groups"),
                      flash, 12, MissingKeyLogged)) {
        return ManagerPtr();
    }

    JsonObjectMap configurationObjects;
    if (!readConfigurationObjects(flash, configurationObjects)) {
        return ManagerPtr();
    }
    // At least one configuration is required. This is what makes configurations.begin() below
    // refer to a real entry.
    if (configurationObjects.empty()) {
        return logErrorWithContext(kNoConfigurationFound, flash);
    }

    JsonObjectList commandObjects;
    // "commands" must be present as a list, but the list may be empty.
    if (!checkKeyRead(flash.getObjectList(QStringLiteral("commands"), commandObjects),
                      QStringLiteral("commands"), flash, 5, MissingKeyFails)) {
        return ManagerPtr();
    }

    GroupMap groups;
    // Groups are built first because configurations switch them on or off and commands attach to
    // them. Each group is stored under its JSON key, which is also the id given to the group.
    for (const auto& entry : groupObjects) {
        QSharedPointer<FlashGroup> group;
        if (!p_pfGroup(entry.second, entry.first, group)) {
            return ManagerPtr();
        }
        groups[entry.first] = group;
    }

    ParameterMap parameters;
    for (const auto& entry : parameterObjects) {
        QSharedPointer<FlashParameter> parameter;
        // The file's directory is passed on so file parameters can build their values relative to
        // it.
        if (!p_pfParameter(entry.second, entry.first, p_kVersion, p_sDir, parameter)) {
            return ManagerPtr();
        }
        parameters[entry.first] = parameter;
    }

    ConfigurationMap configurations;
    QSharedPointer<FlashConfiguration> defaultConfiguration;
    for (const auto& entry : configurationObjects) {
        bool isDefault = false;
        QSharedPointer<FlashConfiguration> configuration;
        if (!p_pfConfiguration(entry.second, entry.first, parameters, groups, isDefault, configuration)) {
            return ManagerPtr();
        }
        if (isDefault) {
            // A second configuration marked as default stops the load, with that configuration as
            // context.
            if (defaultConfiguration) {
                return logErrorWithContext(QStringLiteral("Too many default configurations"), entry.second);
            }
            defaultConfiguration = configuration;
        }
        configurations[entry.first] = configuration;
    }
    if (!defaultConfiguration) {
        // Without an explicit default, the first configuration in the map's iteration order
        // becomes the default.
        defaultConfiguration = configurations.begin()->second;
    }

    std::vector<QSharedPointer<FlashCommand>> commands;
    // The size of the list is an upper bound, because entries restricted to no configuration come
    // back as null and are skipped.
    commands.reserve(commandObjects.size());
    for (const JsonObject& object : commandObjects) {
        QSet<QString> restriction;
        QSharedPointer<FlashCommand> command;
        if (!p_pfCommand(object, p_kVersion, groups, restriction, command)) {
            return ManagerPtr();
        }
        // A null command with a true result means the reader left the entry out on purpose,
        // through an empty "restrict" list.
        if (!command) {
            continue;
        }
        commands.push_back(command);
        // An unrestricted command is appended to every configuration.
        if (restriction.isEmpty()) {
            for (const auto& entry : configurations) {
                entry.second->appendCommand(command);
            }
            continue;
        }
        // A restricted command is appended to every configuration too, but as a null pointer where
        // the configuration is not listed. Each configuration's list therefore keeps one slot per
        // entry of commands, in the same order.
        for (const auto& entry : configurations) {
            // remove() deletes the key it finds, so the keys left over name no configuration. For
            // example, with "restrict" ["a","x"] and configurations a and b: a gets the command, b
            // gets a null slot, and "x" remains.
            if (restriction.remove(entry.first)) {
                entry.second->appendCommand(command);
            } else {
                entry.second->appendCommand(QSharedPointer<FlashCommand>());
            }
        }
        if (!restriction.isEmpty()) {
            // The leftover keys are sorted so the messages come out in a stable order. All of them
            // are logged before the load stops.
            QStringList missing = restriction.values();
            missing.sort();
            for (const QString& key : missing) {
                logErrorWithContext(
                    QStringLiteral("No configuration found with ") + key + QStringLiteral(" key"), object);
            }
            return ManagerPtr();
        }
    }

    if (p_bCheck) {
        // When checking is asked for, each configuration reports its own consistency error. The
        // first non-null error stops the load.
        for (const auto& entry : configurations) {
            const QString error = entry.second->getError();
            if (!error.isNull()) {
                return logErrorWithContext(error, flash);
            }
        }
    }

    ManagerPtr manager
        = makeLoaded(parameters, configurations, commands, defaultConfiguration, buildProperties);
    // Platforms and groups are set on the manager after makeLoaded, which does not receive them.
    manager->m_kPlatforms = QList<DevicePlatform>(platforms.begin(), platforms.end());
    // swap hands the group map over without copying, which leaves the local map empty.
    manager->m_kGroups.swap(groups);
    logPlain(LOG_DEBUG, QStringLiteral("Json Flash file parsed (") + p_sDir + QLatin1Char(')'));
    return manager;
}

// ---- Loading: groups ----

bool FlashFileManager::loadGroupV2p0(const JsonObject& p_kObject, const QString& p_sKey,
                                     QSharedPointer<FlashGroup>& p_kGroup)
{
    QString name;
    // Name and description must both be present as text and not empty. A missing key is reported
    // as an invalid value.
    if (p_kObject.getString(QStringLiteral("name"), name) != JsonObject::CONVERT_OK) {
        return refuse(kInvalidValueFor + QStringLiteral("name"), p_kObject);
    }
    if (name.isEmpty()) {
        return refuse(QStringLiteral("Empty value for name"), p_kObject);
    }
    QString description;
    if (p_kObject.getString(QStringLiteral("description"), description) != JsonObject::CONVERT_OK) {
        return refuse(kInvalidValueFor + QStringLiteral("description"), p_kObject);
    }
    if (description.isEmpty()) {
        return refuse(QStringLiteral("Empty value for description"), p_kObject);
    }
    // The group's id is its key in the "groups" object.
    p_kGroup.reset(new FlashGroup(p_sKey, name, description));
    return true;
}

bool FlashFileManager::loadGroupV3p0(const JsonObject& p_kObject, const QString& p_sKey,
                                     QSharedPointer<FlashGroup>& p_kGroup)
{
    // Groups have the same form in 3.x as in 2.x.
    return loadGroupV2p0(p_kObject, p_sKey, p_kGroup);
}

// ---- Loading: parameters ----

namespace {

// Builds the options of one parameter type from (id, value, description)
// triples and hands them to the parameter; the options built so far are
// released when a later one is refused.
template <class Option> struct OptionList
{
    // Deletes every option still held, which is none after release().
    ~OptionList()
    {
        for (auto& entry : m_kOptions) {
            delete entry.second;
        }
    }
    // Moves the options out, so after this the destructor deletes nothing and the receiver owns
    // the pointers.
    std::map<QString, Option*> release()
    {
        std::map<QString, Option*> options;
        options.swap(m_kOptions);
        return options;
    }
    // Raw option pointers keyed by option id, owned by this list until release() is called.
    std::map<QString, Option*> m_kOptions;
};

// Holds one option's id, value text and description as read from the file. All of them are read
// and checked before any option object is built.
struct OptionText
{
    QString m_sId;
    QString m_sValue;
    QString m_sDescription;
};

} // namespace

bool FlashFileManager::loadParameterV2p0(const JsonObject& p_kObject, const QString& p_sKey,
                                         const FlashVersion&, const QString& p_sDir,
                                         QSharedPointer<FlashParameter>& p_kParameter)
{
    QString type;
    if (p_kObject.getString(QStringLiteral("type"), type) != JsonObject::CONVERT_OK) {
        return refuse(kInvalidValueFor + QStringLiteral("type"), p_kObject);
    }
    // Type names are matched regardless of case, so "File" and "FILE" both give a file parameter.
    type = type.toLower();
    FlashParameter::Type kind;
    if (type == QLatin1String("file")) {
        kind = FlashParameter::File;
    } else if (type == QLatin1String("string")) {
        kind = FlashParameter::String;
    } else if (type == QLatin1String("temporary_file")) {
        kind = FlashParameter::TemporaryFile;
    } else {
        // Any other type, including "variable", is refused here. The 3.x reader handles "variable"
        // before it forwards to this function.
        return refuse(kInvalidValueFor + QStringLiteral("type"), p_kObject);
    }

    QString name;
    if (p_kObject.getString(QStringLiteral("name"), name) != JsonObject::CONVERT_OK) {
        // A missing or non-text name is reported as missing, and an empty name as invalid.
        return refuse(QStringLiteral("Missing value for name"), p_kObject);
    }
    if (name.isEmpty()) {
        return refuse(kInvalidValueFor + QStringLiteral("name"), p_kObject);
    }

    std::vector<OptionText> texts;
    QString value;
    // A parameter has either one "value" with a "description", or an "options" object whose
    // entries each have their own value and description.
    switch (p_kObject.getString(QStringLiteral("value"), value)) {
    case JsonObject::CONVERT_OK: {
        if (value.isEmpty()) {
            return refuse(kInvalidValueFor + QStringLiteral("value"), p_kObject);
        }
        // Any "options" key, whatever its value, clashes with "value".
        if (p_kObject.hasValue(QStringLiteral("options")) != JsonObject::CONVERT_MISSING) {
            return refuse(QStringLiteral("options and value are mutually exclusive"), p_kObject);
        }
        QString description;
        if (p_kObject.getString(QStringLiteral("description"), description) != JsonObject::CONVERT_OK
            || description.isEmpty()) {
            return refuse(kInvalidValueFor + QStringLiteral("description"), p_kObject);
        }
        // A single value is stored as one option under kSingleValueId.
        texts.push_back({ kSingleValueId, value, description });
        break;
    }
    case JsonObject::CONVERT_MISSING: {
        JsonObjectMap options;
        switch (p_kObject.getObjectMap(QStringLiteral("options"), options)) {
        case JsonObject::CONVERT_OK:
            break;
        case JsonObject::CONVERT_FAILED:
            return refuse(kInvalidValueFor + QStringLiteral("options"), p_kObject);
        case JsonObject::CONVERT_MISSING:
            return refuse(QStringLiteral("Missing options and value in a parameter"), p_kObject);
        default:
            return refuse(QStringLiteral("Internal error (6)"), p_kObject);
        }
        if (options.empty()) {
            return refuse(QStringLiteral("Missing values in options"), p_kObject);
        }
        // Each option needs a non-empty value and description, and the refusal names that option's
        // object. The option id comes from optionId applied to the option's key.
        for (const auto& option : options) {
            QString optionValue;
            if (option.second.getString(QStringLiteral("value"), optionValue) != JsonObject::CONVERT_OK
                || optionValue.isEmpty()) {
                return refuse(kInvalidValueFor + QStringLiteral("value"), option.second);
            }
            QString description;
            if (option.second.getString(QStringLiteral("description"), description) != JsonObject::CONVERT_OK
                || description.isEmpty()) {
                return refuse(kInvalidValueFor + QStringLiteral("description"), option.second);
            }
            texts.push_back({ optionId(option.first), optionValue, description });
        }
        break;
    }
    // A "value" of the wrong kind ends in the same internal error, with code 9, as any other
    // unexpected result.
    case JsonObject::CONVERT_FAILED:
        return refuse(internalLoadError(9), p_kObject);
    default:
        return refuse(internalLoadError(9), p_kObject);
    }

    // The default branch covers String, the only kind left after the type check above.
    switch (kind) {
    case FlashParameter::File: {
        OptionList<FlashParameterValueFile> options;
        for (const OptionText& text : texts) {
            // Only file values get the file's directory and the fileValue form of the text.
            // Temporary-file and string values keep the text as read.
            options.m_kOptions[text.m_sId] = new FlashParameterValueFile(
                text.m_sId, p_sDir, fileValue(text.m_sValue), text.m_sDescription);
        }
        // The parameter takes the released options, and its id is its key in "parameters".
        p_kParameter.reset(new FlashParameter(p_sKey, name, options.release()));
        break;
    }
    case FlashParameter::TemporaryFile: {
        OptionList<FlashParameterValueTemporaryFile> options;
        for (const OptionText& text : texts) {
            options.m_kOptions[text.m_sId]
                = new FlashParameterValueTemporaryFile(text.m_sId, text.m_sValue, text.m_sDescription);
        }
        p_kParameter.reset(new FlashParameter(p_sKey, name, options.release()));
        break;
    }
    default: {
        OptionList<FlashParameterValueString> options;
        for (const OptionText& text : texts) {
            options.m_kOptions[text.m_sId]
                = new FlashParameterValueString(text.m_sId, text.m_sValue, text.m_sDescription);
        }
        p_kParameter.reset(new FlashParameter(p_sKey, name, options.release()));
        break;
    }
    }
    return true;
}

bool FlashFileManager::loadParameterV3p0(const JsonObject& p_kObject, const QString& p_sKey,
                                         const FlashVersion& p_kVersion, const QString& p_sDir,
                                         QSharedPointer<FlashParameter>& p_kParameter)
{
    QString type;
    if (p_kObject.getString(QStringLiteral("type"), type) != JsonObject::CONVERT_OK) {
        return refuse(kInvalidValueFor + QStringLiteral("type"), p_kObject);
    }
    // Every non-variable type goes to the 2.x reader with the same arguments, so "file", "string"
    // and "temporary_file" read the same in 3.x.
    if (type.toLower() != QLatin1String("variable")) {
        return loadParameterV2p0(p_kObject, p_sKey, p_kVersion, p_sDir, p_kParameter);
    }

    QSharedPointer<FlashCommand> subCommand;
    JsonObject subCommandObject;
    // "subCommand" is optional. When present it must be an object that parses as a command of this
    // file's version.
    switch (p_kObject.getObject(QStringLiteral("subCommand"), subCommandObject)) {
    case JsonObject::CONVERT_OK:
        subCommand = FlashCommand::getCommandFromJson(p_kVersion, subCommandObject);
        if (!subCommand) {
            return refuse(QStringLiteral("Unrecognized sub-command in variable parameter"), p_kObject);
        }
        // The model does not link the command kinds: they are told apart by
        // their class names.
        if (!subCommand->inherits("ShellFlashCommand")) {
            return refuse(QStringLiteral("Unsupported sub-command in variable parameter"), p_kObject);
        }
        // This check comes after the shell check, so a kind derived from the shell command by the
        // class name TrelkFlashCommand is still refused.
        if (subCommand->inherits("TrelkFlashCommand")) {
            return refuse(QStringLiteral("Unsupported shell sub-command in variable parameter"), p_kObject);
        }
        break;
    case JsonObject::CONVERT_MISSING:
        break;
    default:
        return refuse(QStringLiteral("Invalid sub-command format in variable parameter"), p_kObject);
    }

    QString filter;
    QString computedValue;
    bool readComputedValue = true;
    // "filter" is read only when there is a sub-command. Without one, a filter key is ignored and
    // no expression is built.
    if (subCommand) {
        switch (p_kObject.getString(QStringLiteral("filter"), filter)) {
        case JsonObject::CONVERT_OK:
            break;
        case JsonObject::CONVERT_MISSING:
            // Without a filter the whole output is matched: "^.*$" matches it and "$0" takes the
            // entire match. Neither computedValue key is read then, so such a key is ignored.
            filter = QStringLiteral("^.*$");
            computedValue = QStringLiteral("$0");
            readComputedValue = false;
            break;
        default:
            return refuse(QStringLiteral("Invalid filter format in variable parameter"), p_kObject);
        }
    }

    // Without a sub-command, or with an explicit filter, a computed value must be given. The newer
    // key takes precedence over the deprecated one.
    if (readComputedValue) {
        switch (p_kObject.getString(QStringLiteral("computedValue"), computedValue)) {
        case JsonObject::CONVERT_OK:
            break;
        case JsonObject::CONVERT_MISSING:
            // The deprecated key is read only when "computedValue" is absent. Using it logs a
            // warning.
            switch (p_kObject.getString(QStringLiteral("computed-value"), computedValue)) {
            case JsonObject::CONVERT_OK:
                logPlain(LOG_WARNING, QStringLiteral("The 'computed-value' key is deprecated in flash file"));
                logPlain(LOG_DEBUG, QStringLiteral("Please use 'computedValue' instead"));
                break;
            case JsonObject::CONVERT_MISSING:
                return refuse(QStringLiteral("No computedValue for variable parameter"), p_kObject);
            default:
                return refuse(QStringLiteral("Invalid computed-value format in variable parameter"),
                              p_kObject);
            }
            break;
        default:
            return refuse(QStringLiteral("Invalid computedValue format in variable parameter"), p_kObject);
        }
    }

    QRegExp expression;
    // Without a sub-command the expression stays a default-constructed QRegExp.
    if (subCommand) {
        // Checked before compiling: a pattern nested or repeated beyond the
        // limits would exhaust the compiler's stack or memory.
        if (!RegExpLimits::isAcceptable(filter)) {
            return refuse(QStringLiteral("Invalid filter regular expression in variable parameter"),
                          p_kObject);
        }
        // The filter is compiled case-sensitively in RegExp2 syntax. An unbalanced pattern such as
        // "(" fails isValid and is refused with the same message as a pattern over the limits.
        expression = QRegExp(filter, Qt::CaseSensitive, QRegExp::RegExp2);
        if (!expression.isValid()) {
            return refuse(QStringLiteral("Invalid filter regular expression in variable parameter"),
                          p_kObject);
        }
    }

    QString description;
    // Description is read before name, so a variable with neither is reported for its description.
    if (!readVariableText(p_kObject, QStringLiteral("description"), description)) {
        return false;
    }

    QString name;
    if (!readVariableText(p_kObject, QStringLiteral("name"), name)) {
        return false;
    }

    QVariant initialValue;
    // "value" is optional, and an explicit null is accepted too. Only lists and objects, which
    // fail every scalar conversion, are refused.
    switch (p_kObject.getValue(QStringLiteral("value"), initialValue)) {
    case JsonObject::CONVERT_OK:
        if (initialValue.isValid() && !initialValue.isNull() && !isScalar(initialValue)) {
            return refuse(QStringLiteral("Invalid initial value in variable parameter"), p_kObject);
        }
        break;
    case JsonObject::CONVERT_MISSING:
        break;
    default:
        return refuse(internalLoadError(14), p_kObject);
    }

    p_kParameter.reset(
        new FlashVariable(p_sKey, name, subCommand, initialValue, expression, computedValue, description));
    return true;
}

// ---- Loading: configurations ----

namespace {

// What the configuration readers of the versions differ in.
struct ConfigurationRules
{
    // Selects the table of start-state names that the configuration's "startState" is looked up
    // in.
    FlashTypes::StateMapVersion m_eStates;
    // Whether the "documentation" key is read at all.
    bool m_bDocumentation;
    // Whether the "hiddenToEndUser" key is read at all.
    bool m_bHidden;
    // Passed to the configuration as it is. 2.x readers use Enabled and 3.x uses Disabled.
    FlashConfiguration::UnknownGroupBehavior m_eBehavior;
};

bool loadConfiguration(const ConfigurationRules& p_kRules, const JsonObject& p_kObject, const QString& p_sKey,
                       const ParameterMap& p_kParameters, const GroupMap& p_kGroups, bool& p_bDefault,
                       QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    QString name;
    // The name must be present as text but may be empty. Description and brief are optional and
    // fail only on a value of the wrong kind.
    if (p_kObject.getString(QStringLiteral("name"), name) != JsonObject::CONVERT_OK) {
        return refuse(kInvalidValueFor + QStringLiteral("name"), p_kObject);
    }
    QString description;
    if (p_kObject.getString(QStringLiteral("description"), description) == JsonObject::CONVERT_FAILED) {
        return refuse(kInvalidValueFor + QStringLiteral("description"), p_kObject);
    }
    QString brief;
    if (p_kObject.getString(QStringLiteral("brief"), brief) == JsonObject::CONVERT_FAILED) {
        return refuse(kInvalidValueFor + QStringLiteral("brief"), p_kObject);
    }

    const std::map<QString, DeviceState> states = FlashTypes::getStateMap(p_kRules.m_eStates);
    // A missing start state gets its own message. A start state that is present but not text ends
    // at states.end() and shares the message for an unknown name.
    if (p_kObject.hasValue(QStringLiteral("startState")) == JsonObject::CONVERT_MISSING) {
        return refuse(QStringLiteral("Start state not found in configuration"), p_kObject);
    }
    QString stateName;
    const auto state = p_kObject.getString(QStringLiteral("startState"), stateName) == JsonObject::CONVERT_OK
        ? states.find(stateName)
        : states.end();
    if (state == states.end()) {
        return refuse(QStringLiteral("Invalid start state value value in configuration"), p_kObject);
    }

    // Set before the read so the caller gets a defined value. A second true default is caught by
    // the template.
    p_bDefault = false;
    if (p_kObject.getBoolean(QStringLiteral("default"), p_bDefault) == JsonObject::CONVERT_FAILED) {
        return refuse(kInvalidValueFor + QStringLiteral("default"), p_kObject);
    }

    QString documentation;
    // When the rule is off the key is not read at all, so documentation stays empty whatever the
    // file holds. The same holds for hidden below.
    if (p_kRules.m_bDocumentation
        && p_kObject.getString(QStringLiteral("documentation"), documentation)
            == JsonObject::CONVERT_FAILED) {
        return refuse(kInvalidValueFor + QStringLiteral("documentation"), p_kObject);
    }

    bool hidden = false;
    if (p_kRules.m_bHidden
        && p_kObject.getBoolean(QStringLiteral("hiddenToEndUser"), hidden) == JsonObject::CONVERT_FAILED) {
        return refuse(kInvalidValueFor + QStringLiteral("hiddenToEndUser"), p_kObject);
    }

    QVariantMap choices;
    if (p_kObject.getMap(QStringLiteral("parameters"), choices) == JsonObject::CONVERT_FAILED) {
        return refuse(kInvalidValueFor + QStringLiteral("parameters"), p_kObject);
    }
    std::map<QString, QString> chosen;
    for (auto it = choices.constBegin(); it != choices.constEnd(); ++it) {
        // Each chosen value is turned into text and passed through optionId, the same mapping used
        // for option keys when parameters are read, so the two can match.
        const QString choice = optionId(it.value().toString());
        FlashConfiguration::ChoiceProblem problem = FlashConfiguration::NoChoiceProblem;
        // A non-null error means the parameter key or the chosen option was refused. The first
        // refusal ends the read.
        const QString error = FlashConfiguration::checkChoice(p_kParameters, it.key(), choice, &problem);
        if (!error.isNull()) {
            // An option's own error is shown with the whole configuration.
            return problem == FlashConfiguration::ChoiceOfFaultyOption ? refuse(error, p_kObject)
                                                                       : refuse(error, choices);
        }
        chosen[it.key()] = choice;
    }

    // The configuration is built before its groups are attached. A failure while reading
    // "groupsState" therefore leaves an object already built.
    p_kConfiguration.reset(new FlashConfiguration(state->second, p_kRules.m_eBehavior, p_sKey, name,
                                                  description, brief, documentation, hidden, p_kParameters,
                                                  chosen));

    QVariantMap groupsState;
    if (p_kObject.getMap(QStringLiteral("groupsState"), groupsState) == JsonObject::CONVERT_FAILED) {
        // On a "groupsState" of the wrong kind the half-built configuration is dropped before
        // refusing.
        p_kConfiguration.reset();
        return refuse(kInvalidValueFor + QStringLiteral("groupsState"), p_kObject);
    }
    for (auto it = groupsState.constBegin(); it != groupsState.constEnd(); ++it) {
        // Each key must name a group built earlier from "groups". The context for a bad key or
        // value is the "groupsState" map.
        const auto group = p_kGroups.find(it.key());
        if (group == p_kGroups.end()) {
            return refuse(QStringLiteral("Invalid group key ") + it.key(), groupsState);
        }
        bool enabled = false;
        if (!groupState(it.value(), enabled)) {
            return refuse(QStringLiteral("Invalid group ") + it.key() + QStringLiteral(" value"),
                          groupsState);
        }
        p_kConfiguration->attachGroup(group->second, enabled);
    }
    return true;
}

} // namespace

template <FlashTypes::StateMapVersion p_eStates, bool p_bDocumentation>
bool FlashFileManager::loadConfigurationV2p0(
    const JsonObject& p_kObject, const QString& p_sKey,
    const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
    const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups, bool& p_bDefault,
    QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    // A 2.x configuration takes its state table and documentation rule from the template
    // arguments, never reads "hiddenToEndUser", and uses Enabled.
    const ConfigurationRules rules { p_eStates, p_bDocumentation, false, FlashConfiguration::Enabled };
    return loadConfiguration(rules, p_kObject, p_sKey, p_kParameters, p_kGroups, p_bDefault,
                             p_kConfiguration);
}

bool FlashFileManager::loadConfigurationV3p0(
    const JsonObject& p_kObject, const QString& p_sKey,
    const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
    const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups, bool& p_bDefault,
    QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    // A 3.x configuration uses the V3p0 state names, reads both documentation and hiddenToEndUser,
    // and uses Disabled.
    const ConfigurationRules rules { FlashTypes::V3p0, true, true, FlashConfiguration::Disabled };
    return loadConfiguration(rules, p_kObject, p_sKey, p_kParameters, p_kGroups, p_bDefault,
                             p_kConfiguration);
}

// ---- Loading: commands ----

bool FlashFileManager::loadCommandV2p0(const JsonObject& p_kObject, const FlashVersion& p_kVersion,
                                       std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups,
                                       QSet<QString>& p_kRestriction,
                                       QSharedPointer<FlashCommand>& p_kCommand)
{
    QStringList restriction;
    // "restrict" lists configuration keys. Missing or null means the command goes to every
    // configuration.
    switch (p_kObject.getStringList(QStringLiteral("restrict"), restriction)) {
    case JsonObject::CONVERT_OK:
        // p_kCommand is not set here, and the template skips the entry when it stays null.
        if (restriction.isEmpty()) {
            // Restricted to no configuration: the entry is left out unread.
            return true;
        }
        // The set drops duplicates, so ["a","a"] restricts the command to a only once. Unknown
        // keys are caught by the template.
        for (const QString& key : restriction) {
            p_kRestriction.insert(key);
        }
        break;
    case JsonObject::CONVERT_MISSING:
        break;
    default:
        // A value that is neither a list nor null is refused. null falls through as no
        // restriction.
        if (p_kObject.hasNullValue(QStringLiteral("restrict")) != JsonObject::CONVERT_OK) {
            return refuse(kInvalidValueFor + QStringLiteral("restrict"), p_kObject);
        }
        break;
    }

    QString groupKey;
    // "group" is optional and may be null. An empty text means no group, because only a non-empty
    // key is looked up.
    switch (p_kObject.getString(QStringLiteral("group"), groupKey)) {
    case JsonObject::CONVERT_OK:
    case JsonObject::CONVERT_MISSING:
        break;
    default:
        if (p_kObject.hasNullValue(QStringLiteral("group")) != JsonObject::CONVERT_OK) {
            return refuse(kInvalidValueFor + QStringLiteral("group"), p_kObject);
        }
        break;
    }
    QSharedPointer<FlashGroup> group;
    if (!groupKey.isEmpty()) {
        const auto found = p_kGroups.find(groupKey);
        // The group must have been defined in "groups", because the groups are all built before
        // any command.
        if (found == p_kGroups.end()) {
            return refuse(QStringLiteral("Group Id not defined ") + groupKey, p_kObject);
        }
        group = found->second;
    }

    QString tool;
    // "tool" must be present as text. Here it only appears in the message below, while the command
    // itself is built from the whole object.
    switch (p_kObject.getString(QStringLiteral("tool"), tool)) {
    case JsonObject::CONVERT_OK:
        break;
    case JsonObject::CONVERT_MISSING:
        return refuse(QStringLiteral("No tool set in command"), p_kObject);
    default:
        return refuse(QStringLiteral("Invalid tool value in command"), p_kObject);
    }

    const QSharedPointer<FlashCommand> command = FlashCommand::getCommandFromJson(p_kVersion, p_kObject);
    if (!command) {
        return refuse(QStringLiteral("Tool ") + tool
                          + QStringLiteral(" not found or invalid tool configuration"),
                      p_kObject);
    }
    // The group records the command and the command records the group's id, so each side can find
    // the other.
    if (group) {
        group->addCommand(command);
        command->setGroup(group->getId());
    }
    p_kCommand = command;
    return true;
}

bool FlashFileManager::loadCommandV3p0(const JsonObject& p_kObject, const FlashVersion& p_kVersion,
                                       std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups,
                                       QSet<QString>& p_kRestriction,
                                       QSharedPointer<FlashCommand>& p_kCommand)
{
    // Commands have the same form in 3.x as in 2.x, with the version passed on to the command
    // parser.
    return loadCommandV2p0(p_kObject, p_kVersion, p_kGroups, p_kRestriction, p_kCommand);
}
