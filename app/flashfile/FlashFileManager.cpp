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

namespace {

typedef QSharedPointer<FlashFileManager> ManagerPtr;
typedef std::map<QString, QSharedPointer<FlashParameter>> ParameterMap;
typedef std::map<QString, QSharedPointer<FlashGroup>> GroupMap;
typedef std::map<QString, QSharedPointer<FlashConfiguration>> ConfigurationMap;

const QString kFormatNotRecognized = QStringLiteral("Flash file format not recognized");
const QString kInvalidValueFor = QStringLiteral("Invalid value for ");

void logPlain(LOGLEVEL p_eLevel, const QString& p_sText)
{
    MessageHandler::instance()->logMessage(p_eLevel, p_sText);
}

// "Internal load error (n)": a conversion result the typed getters never give.
QString internalLoadError(int p_iCode)
{
    return QStringLiteral("Internal load error (") + QString::number(p_iCode) + QLatin1Char(')');
}

// The JSON text of a context: objects through the JSON object library's
// writer, anything else through the toolkit's. Empty when it cannot be
// written.
QByteArray contextText(const QVariant& p_kContext)
{
    if (p_kContext.userType() == QMetaType::QVariantMap) {
        const JsonObject object = JsonObject::fromQVariantMap(p_kContext.toMap());
        QByteArray text;
        QBuffer buffer(&text);
        QString error;
        if (!buffer.open(QIODevice::WriteOnly) || !object.saveToDevice(buffer, &error)) {
            return QByteArray();
        }
        return text;
    }
    const QJsonValue value = QJsonValue::fromVariant(p_kContext);
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    }
    if (value.isUndefined()) {
        return QByteArray();
    }
    // A single value: its text without the list brackets around it.
    const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Logs the message at ERROR and the context as JSON at DEBUG, one line per
// line of text, each indented by four blanks. Returns a null manager so that
// a reader can refuse in one statement.
ManagerPtr logErrorWithContext(const QString& p_sMessage, const QVariant& p_kContext)
{
    const QByteArray text = contextText(p_kContext);
    logPlain(LOG_ERROR, p_sMessage);
    if (!text.isEmpty()) {
        logPlain(LOG_DEBUG, QStringLiteral("In context:"));
        const QList<QByteArray> lines = text.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            // The writer ends its text with a line break: no empty last line.
            if (i == lines.size() - 1 && line.isEmpty()) {
                break;
            }
            const int zero = line.indexOf('\0');
            if (zero >= 0) {
                line.truncate(zero);
            }
            while (line.endsWith('\r') || line.endsWith('\n')) {
                line.chop(1);
            }
            logPlain(LOG_DEBUG, QStringLiteral("    ") + QString::fromUtf8(line));
        }
    }
    return ManagerPtr();
}

ManagerPtr logErrorWithContext(const QString& p_sMessage, const JsonObject& p_kContext)
{
    return logErrorWithContext(p_sMessage, QVariant(p_kContext.toQVariantMap()));
}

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
    case JsonObject::CONVERT_MISSING:
        if (p_eMissing == MissingKeyFails) {
            logErrorWithContext(p_sKey + QStringLiteral(" key not found"), p_kContext);
            return false;
        }
        if (p_eMissing == MissingKeyLogged) {
            logPlain(LOG_DEBUG, p_sKey + QStringLiteral(" key not found"));
        }
        return true;
    default:
        logErrorWithContext(internalLoadError(p_iCode), p_kContext);
        return false;
    }
}

// The "flash" object of a flash file's root; it must be there.
bool readFlashObject(const JsonObject& p_kRoot, JsonObject& p_kFlash)
{
    return checkKeyRead(p_kRoot.getObject(QStringLiteral("flash"), p_kFlash), QStringLiteral("flash"),
                        p_kRoot, 0, MissingKeyFails);
}

// The "configurations" objects of the "flash" object; they must be there.
bool readConfigurationObjects(const JsonObject& p_kFlash, JsonObjectMap& p_kConfigurations)
{
    return checkKeyRead(p_kFlash.getObjectMap(QStringLiteral("configurations"), p_kConfigurations),
                        QStringLiteral("configurations"), p_kFlash, 4, MissingKeyFails);
}

// Logs the message at ERROR and the element as XML at DEBUG, one line per
// line of text, as the document writer indents it. A null element writes
// nothing: the ERROR line stands alone. Returns a null manager.
ManagerPtr logErrorWithContext(const QString& p_sMessage, const QDomElement& p_kContext)
{
    QString text;
    if (!p_kContext.isNull()) {
        QTextStream stream(&text);
        p_kContext.save(stream, 4, QDomNode::EncodingFromDocument);
        stream.flush();
    }
    logPlain(LOG_ERROR, p_sMessage);
    if (!text.isEmpty()) {
        logPlain(LOG_DEBUG, QStringLiteral("In context:"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            // The writer ends its text with a line break: no empty last line.
            if (i == lines.size() - 1 && line.isEmpty()) {
                break;
            }
            if (line.endsWith(QLatin1Char('\r'))) {
                line.chop(1);
            }
            logPlain(LOG_DEBUG, line);
        }
    }
    return ManagerPtr();
}

// A reader's refusal: logs it and answers false.
bool refuse(const QString& p_sMessage, const JsonObject& p_kContext)
{
    logErrorWithContext(p_sMessage, p_kContext);
    return false;
}

bool refuse(const QString& p_sMessage, const QVariantMap& p_kContext)
{
    logErrorWithContext(p_sMessage, QVariant(p_kContext));
    return false;
}

// Reads a text of a variable parameter that must be there and not be empty:
// "No <key> for ...", "Invalid <key> format in ..." or "Invalid empty <key>
// in ..." where it is not. Returns whether it was read.
bool readVariableText(const JsonObject& p_kObject, const QString& p_sKey, QString& p_sText)
{
    switch (p_kObject.getString(p_sKey, p_sText)) {
    case JsonObject::CONVERT_OK:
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

// A file value of a flash file: a backslash separates folders as "/" does, so files
// written on Windows resolve against the flash file's folder.
QString fileValue(const QString& p_sValue)
{
    QString value = p_sValue;
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return value;
}

// A group switch of "groupsState": booleans, numbers and texts convert as the
// toolkit converts them (0, "", "0" and "false" in any case are off); null,
// lists and objects do not convert.
bool groupState(const QVariant& p_kValue, bool& p_bState)
{
    if (!p_kValue.isValid() || p_kValue.isNull() || !p_kValue.canConvert(QMetaType::Bool)) {
        return false;
    }
    p_bState = p_kValue.toBool();
    return true;
}

// Whether an initial value of a variable is a scalar.
bool isScalar(const QVariant& p_kValue)
{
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

// ---- The legacy XML format ----

// Parses the bytes as an XML document in the encoding they declare. A pass
// over the tokens first refuses text that is not well-formed, expands
// entities beyond the reader's limit or nests deeper than the document
// classes can hold (XmlNesting): such text is not XML, and no tree is built
// for it.
bool parseXml(const QByteArray& p_kData, QDomDocument& p_kDocument)
{
    if (!XmlNesting::check(p_kData).wellFormed) {
        return false;
    }
    QXmlStreamReader reader(p_kData);
    reader.setNamespaceProcessing(false);
    return p_kDocument.setContent(&reader, false);
}

// The direct child elements of the parent with exactly this tag name, in
// document order.
QList<QDomElement> childElements(const QDomElement& p_kParent, const QString& p_sTag)
{
    QList<QDomElement> children;
    for (QDomElement child = p_kParent.firstChildElement(p_sTag); !child.isNull();
         child = child.nextSiblingElement(p_sTag)) {
        children << child;
    }
    return children;
}

// The start state every configuration of a file of this id word gets; false
// for a word that is no id word.
bool startStateOfKind(const QString& p_sKind, DeviceState& p_eState)
{
    if (p_sKind == FMConst::TYPE_SYSTEM_STRING || p_sKind == FMConst::TYPE_BLANK_STRING) {
        p_eState = DnxFw;
    } else if (p_sKind == FMConst::TYPE_FASTBOOT_DNX_STRING) {
        p_eState = DnxOs;
    } else if (p_sKind == FMConst::TYPE_FASTBOOT_STRING) {
        p_eState = Pos;
    } else if (p_sKind == FMConst::TYPE_OTA_STRING || p_sKind == FMConst::TYPE_ADB_STRING) {
        p_eState = Mos;
    } else {
        return false;
    }
    return true;
}

// An unsigned decimal number of a command element.
bool unsignedNumber(const QString& p_sText, unsigned long long& p_uValue)
{
    bool ok = false;
    const unsigned long long value = p_sText.toULongLong(&ok, 10);
    if (ok) {
        p_uValue = value;
    }
    return ok;
}

// One variant of a "fru_config" element.
struct FruVariant
{
    QString m_sName;
    QString m_sValue;
    QString m_sDescription;
};

// The handed-over constructors of the XML reader's own commands.
std::atomic<FlashFileManager::TrelkCommandConstructor> g_pfTrelkConstructor { nullptr };
std::atomic<FlashFileManager::WaitForDeviceCommandConstructor> g_pfWaitConstructor { nullptr };

} // namespace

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
        m_kGroups[p_kGroup->getId()] = p_kGroup;
    }
}

// ---- Editing ----

unsigned FlashFileManager::appendCommand(const QSharedPointer<FlashCommand>& p_kCommand)
{
    const unsigned index = unsigned(m_kCommands.size());
    m_kCommands.push_back(p_kCommand);
    for (const auto& entry : m_kConfigurations) {
        entry.second->appendCommand(QSharedPointer<FlashCommand>());
    }
    return index;
}

void FlashFileManager::setCommand(unsigned p_uIndex, const QSharedPointer<FlashCommand>& p_kCommand)
{
    if (p_uIndex > m_kCommands.size()) {
        return;
    }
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
    m_kCommands.erase(m_kCommands.begin() + p_uIndex);
    for (const auto& entry : m_kConfigurations) {
        entry.second->removeCommand(p_uIndex);
    }
    return true;
}

void FlashFileManager::swapCommands(unsigned p_uA, unsigned p_uB)
{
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
    if (m_kConfigurations.count(p_kConfiguration->getID()) != 0) {
        return false;
    }
    m_kConfigurations[p_kConfiguration->getID()] = p_kConfiguration;
    const unsigned count = unsigned(m_kCommands.size());
    p_kConfiguration->resizeCommandsList(count);
    for (unsigned i = 0; i < count; ++i) {
        p_kConfiguration->setCommand(i, QSharedPointer<FlashCommand>());
    }
    if (!m_kDefaultConfiguration) {
        m_kDefaultConfiguration = p_kConfiguration;
    }
    return true;
}

bool FlashFileManager::removeConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    if (!p_kConfiguration || p_kConfiguration == m_kDefaultConfiguration) {
        return false;
    }
    const auto it = m_kConfigurations.find(p_kConfiguration->getID());
    if (it == m_kConfigurations.end() || it->second != p_kConfiguration) {
        return false;
    }
    m_kConfigurations.erase(it);
    return true;
}

void FlashFileManager::setDefaultConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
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
    if (!configuration) {
        return FlashTypes::Failed;
    }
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
        copy->m_kGroups[entry.first] = entry.second ? entry.second->cloneWithoutCommandSet() : entry.second;
    }
    copy->m_kCommands.reserve(m_kCommands.size());
    for (const QSharedPointer<FlashCommand>& command : m_kCommands) {
        const QSharedPointer<FlashCommand> commandCopy
            = command ? command->clone() : QSharedPointer<FlashCommand>();
        if (command && commandCopy && !command->getGroup().isEmpty()) {
            const auto group = copy->m_kGroups.find(command->getGroup());
            if (group != copy->m_kGroups.end() && group->second) {
                group->second->addCommand(commandCopy);
            }
        }
        copy->m_kCommands.push_back(commandCopy);
    }
    for (const auto& entry : m_kConfigurations) {
        const QSharedPointer<FlashConfiguration> configuration
            = entry.second->clone(copy->m_kCommands, copy->m_kGroups);
        if (!configuration) {
            continue;
        }
        configuration->setFlashFileManager(copy);
        copy->m_kConfigurations[entry.first] = configuration;
        if (entry.second == m_kDefaultConfiguration) {
            copy->m_kDefaultConfiguration = configuration;
        }
    }
    // The copy's own map holds the same parameter objects as this one.
    copy->m_kParameters = m_kParameters;
    copy->m_kPlatforms = m_kPlatforms;
    copy->m_sFileInfo = m_sFileInfo;
    copy->m_sPath = m_sPath;
    copy->m_kBuildProperties = m_kBuildProperties;
    return copy;
}

// ---- Writer ----

JsonObject FlashFileManager::toJson(const QString& p_sDir) const
{
    JsonObject root;
    if (!m_kBuildProperties.isEmpty()) {
        root.setValue(QStringLiteral("build_info"), m_kBuildProperties);
    }

    JsonObject flash;
    flash.setValue(QStringLiteral("version"), QStringLiteral("3.0"));

    const std::map<DevicePlatform, QString>& platformNames = FlashTypes::getPlatformNameMap();
    QStringList platforms;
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
        const QStringList keys = holders[command.data()];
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
    return toJson(p_sDir).saveToDevice(p_kDevice, nullptr);
}

// ---- Loading: entry points ----

const FlashFileManager::JsonParsersMap FlashFileManager::ms_kJSonParsersMap
    = FlashFileManager::initJsonParsers();

FlashFileManager::JsonParsersMap FlashFileManager::initJsonParsers()
{
    JsonParsersMap parsers;
    parsers[QStringLiteral("2.0")] = &FlashFileManager::loaderV2p0;
    parsers[QStringLiteral("2.1")] = &FlashFileManager::loaderV2p0;
    parsers[QStringLiteral("2.2")] = &FlashFileManager::loaderV2p0;
    parsers[QStringLiteral("3.0")] = &FlashFileManager::loaderV3p0;
    return parsers;
}

const FlashFileManager::XmlParsersMap FlashFileManager::ms_kXMLParsersMap
    = FlashFileManager::initXMLParsers();

FlashFileManager::XmlParsersMap FlashFileManager::initXMLParsers()
{
    XmlParsersMap parsers;
    parsers[QStringLiteral("1")] = &FlashFileManager::loaderV1p0;
    parsers[QStringLiteral("1.0")] = &FlashFileManager::loaderV1p0;
    return parsers;
}

void FlashFileManager::setTrelkCommandConstructor(TrelkCommandConstructor p_pfConstructor)
{
    g_pfTrelkConstructor.store(p_pfConstructor);
}

void FlashFileManager::setWaitForDeviceCommandConstructor(WaitForDeviceCommandConstructor p_pfConstructor)
{
    g_pfWaitConstructor.store(p_pfConstructor);
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromFile(const QString& p_sFileName, bool p_bCheck)
{
    QFile file(p_sFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        logPlain(LOG_ERROR, QStringLiteral("Fail to open ") + p_sFileName);
        return ManagerPtr();
    }
    const ManagerPtr manager = loadFromDevice(QFileInfo(p_sFileName).absolutePath(), file, p_bCheck);
    if (manager) {
        manager->m_sPath = p_sFileName;
    }
    return manager;
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromDevice(const QString& p_sDir, QIODevice& p_kDevice,
                                                                  bool p_bCheck)
{
    if (!p_kDevice.isOpen() || !(p_kDevice.openMode() & QIODevice::ReadOnly)) {
        logPlain(LOG_DEBUG, QStringLiteral("Invalid open mode"));
        return ManagerPtr();
    }
    const qint64 start = p_kDevice.pos();
    const QByteArray data = p_kDevice.readAll();
    QDomDocument document;
    if (parseXml(data, document)) {
        // An XML document is the XML reader's, whatever it answers.
        return loadFromDom(p_sDir, document, p_bCheck);
    }
    // JSON is read from the position of entry; a device that cannot go back
    // there is read from the bytes the XML attempt took.
    JsonObject root;
    const bool parsed = !p_kDevice.isSequential() && p_kDevice.seek(start)
        ? root.loadDevice(p_kDevice, nullptr)
        : root.loadMemory(data);
    if (!parsed) {
        // The reason the load is refused, at the level of the refusal.
        logPlain(LOG_ERROR, kFormatNotRecognized);
        return ManagerPtr();
    }
    return loadFromJson(p_sDir, root, p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromMemory(const QString& p_sDir,
                                                                  const QByteArray& p_kData, bool p_bCheck)
{
    JsonObject root;
    if (root.loadMemory(p_kData)) {
        return loadFromJson(p_sDir, root, p_bCheck);
    }
    QDomDocument document;
    if (parseXml(p_kData, document)) {
        return loadFromDom(p_sDir, document, p_bCheck);
    }
    logPlain(LOG_ERROR, kFormatNotRecognized);
    return ManagerPtr();
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromVariant(const QString& p_sDir,
                                                                   const QVariant& p_kContent, bool p_bCheck)
{
    JsonObject root;
    if (!root.setContent(p_kContent)) {
        return ManagerPtr();
    }
    return loadFromJson(p_sDir, root, p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loadFromJson(const QString& p_sDir,
                                                                const JsonObject& p_kRoot, bool p_bCheck)
{
    JsonObject flash;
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
    const auto parser = ms_kJSonParsersMap.find(version);
    if (parser == ms_kJSonParsersMap.end()) {
        return logErrorWithContext(QStringLiteral("Not supported JSON flash file version ") + version,
                                   p_kRoot);
    }
    return parser->second(p_sDir, p_kRoot, FlashVersion(version), p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loaderV2p0(const QString& p_sDir,
                                                              const JsonObject& p_kRoot,
                                                              const FlashVersion& p_kVersion, bool p_bCheck)
{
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
    if (!readFlashObject(p_kRoot, flash) || !readConfigurationObjects(flash, configurations)) {
        return ManagerPtr();
    }
    for (const auto& entry : configurations) {
        QString state;
        entry.second.getString(QStringLiteral("startState"), state);
        if (state == QLatin1String("dnx_fw") || state == QLatin1String("dnx_os")) {
            logPlain(LOG_WARNING,
                     QStringLiteral("Invalid start state '") + state
                         + QStringLiteral("' for flash file v2.0 detected. Retry load with version 2.1."));
            return loaderV2p0(p_sDir, p_kRoot, FlashVersion(QStringLiteral("2.1")), p_bCheck);
        }
    }
    return loaderTemplateV2V3<&FlashFileManager::loadParameterV2p0,
                              &FlashFileManager::loadConfigurationV2p0<FlashTypes::V2p0, false>,
                              &FlashFileManager::loadCommandV2p0, &FlashFileManager::loadGroupV2p0>(
        p_sDir, p_kRoot, p_kVersion, p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loaderV3p0(const QString& p_sDir,
                                                              const JsonObject& p_kRoot,
                                                              const FlashVersion& p_kVersion, bool p_bCheck)
{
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
    if (p_kVersion < QStringLiteral("2")) {
        return logErrorWithContext(QStringLiteral("Invalid flash file version"), p_kRoot);
    }

    JsonObject flash;
    if (!readFlashObject(p_kRoot, flash)) {
        return ManagerPtr();
    }

    QVariantMap buildProperties;
    if (!checkKeyRead(p_kRoot.getMap(QStringLiteral("build_info"), buildProperties),
                      QStringLiteral("build_info"), p_kRoot, 1, MissingKeyAllowed)) {
        return ManagerPtr();
    }

    std::list<DevicePlatform> platforms;
    if (p_kVersion >= QStringLiteral("3")) {
        if (!checkKeyRead(
                flash.getEnumList(QStringLiteral("platforms"), FlashTypes::getPlatformMap(), platforms),
                QStringLiteral("platforms"), flash, 2, MissingKeyAllowed)) {
            return ManagerPtr();
        }
    }

    JsonObjectMap parameterObjects;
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
    if (configurationObjects.empty()) {
        return logErrorWithContext(QStringLiteral("No configuration found"), flash);
    }

    JsonObjectList commandObjects;
    if (!checkKeyRead(flash.getObjectList(QStringLiteral("commands"), commandObjects),
                      QStringLiteral("commands"), flash, 5, MissingKeyFails)) {
        return ManagerPtr();
    }

    GroupMap groups;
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
            if (defaultConfiguration) {
                return logErrorWithContext(QStringLiteral("Too many default configurations"), entry.second);
            }
            defaultConfiguration = configuration;
        }
        configurations[entry.first] = configuration;
    }
    if (!defaultConfiguration) {
        defaultConfiguration = configurations.begin()->second;
    }

    std::vector<QSharedPointer<FlashCommand>> commands;
    commands.reserve(commandObjects.size());
    for (const JsonObject& object : commandObjects) {
        QSet<QString> restriction;
        QSharedPointer<FlashCommand> command;
        if (!p_pfCommand(object, p_kVersion, groups, restriction, command)) {
            return ManagerPtr();
        }
        if (!command) {
            continue;
        }
        commands.push_back(command);
        if (restriction.isEmpty()) {
            for (const auto& entry : configurations) {
                entry.second->appendCommand(command);
            }
            continue;
        }
        for (const auto& entry : configurations) {
            if (restriction.remove(entry.first)) {
                entry.second->appendCommand(command);
            } else {
                entry.second->appendCommand(QSharedPointer<FlashCommand>());
            }
        }
        if (!restriction.isEmpty()) {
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
        for (const auto& entry : configurations) {
            const QString error = entry.second->getError();
            if (!error.isNull()) {
                return logErrorWithContext(error, flash);
            }
        }
    }

    ManagerPtr manager
        = makeLoaded(parameters, configurations, commands, defaultConfiguration, buildProperties);
    manager->m_kPlatforms = QList<DevicePlatform>(platforms.begin(), platforms.end());
    manager->m_kGroups.swap(groups);
    logPlain(LOG_DEBUG, QStringLiteral("Json Flash file parsed (") + p_sDir + QLatin1Char(')'));
    return manager;
}

ManagerPtr
FlashFileManager::makeLoaded(std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                             std::map<QString, QSharedPointer<FlashConfiguration>>& p_kConfigurations,
                             std::vector<QSharedPointer<FlashCommand>>& p_kCommands,
                             const QSharedPointer<FlashConfiguration>& p_kDefaultConfiguration,
                             const QVariantMap& p_kBuildProperties)
{
    ManagerPtr manager(new FlashFileManager());
    manager->m_kDefaultConfiguration = p_kDefaultConfiguration;
    manager->m_kConfigurations.swap(p_kConfigurations);
    manager->m_kCommands.swap(p_kCommands);
    manager->m_kParameters.swap(p_kParameters);
    manager->m_kBuildProperties = p_kBuildProperties;
    for (const auto& entry : manager->m_kConfigurations) {
        entry.second->setFlashFileManager(manager);
    }
    return manager;
}

// ---- Loading: the legacy XML format ----

QSharedPointer<FlashFileManager> FlashFileManager::loadFromDom(const QString& p_sDir,
                                                               const QDomDocument& p_kDocument, bool p_bCheck)
{
    const QDomElement root = p_kDocument.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("flashfile")) {
        return logErrorWithContext(QStringLiteral("Invalid or missing flashfile tag"), root);
    }
    const QString version = root.hasAttribute(QStringLiteral("version"))
        ? root.attribute(QStringLiteral("version"))
        : QStringLiteral("1.0");
    const auto parser = ms_kXMLParsersMap.find(version);
    if (parser == ms_kXMLParsersMap.end()) {
        return logErrorWithContext(QStringLiteral("Not supported XML flash file version ") + version, root);
    }
    return parser->second(p_sDir, p_kDocument, FlashVersion(version), p_bCheck);
}

QSharedPointer<FlashFileManager> FlashFileManager::loaderV1p0(const QString& p_sDir,
                                                              const QDomDocument& p_kDocument,
                                                              const FlashVersion& p_kVersion, bool p_bCheck)
{
    const QDomElement root = p_kDocument.documentElement();
    if (root.tagName() != QLatin1String("flashfile")) {
        return logErrorWithContext(QStringLiteral("No flashfile tag"), root);
    }

    // The kind of flash gives every configuration its start state.
    const QList<QDomElement> ids = childElements(root, QStringLiteral("id"));
    if (ids.isEmpty()) {
        return logErrorWithContext(QStringLiteral("No 'id' tag"), root);
    }
    if (ids.size() > 1) {
        return logErrorWithContext(QStringLiteral("Multiple 'id' tags detected"), root);
    }
    const QString kind = ids.first().text();
    DeviceState startState = NoState;
    if (!startStateOfKind(kind, startState)) {
        return logErrorWithContext(QStringLiteral("Invalid 'id' value"), root);
    }

    // Files: those of the root, then those of every code group. The first
    // file of a type is its parameter; later ones are ignored.
    QList<QDomElement> files = childElements(root, QStringLiteral("file"));
    for (const QDomElement& group : childElements(root, QStringLiteral("code_group"))) {
        files << childElements(group, QStringLiteral("file"));
    }
    ParameterMap parameters;
    for (const QDomElement& file : files) {
        const QString type = file.attribute(QStringLiteral("TYPE"));
        if (type.isEmpty()) {
            return logErrorWithContext(QStringLiteral("No value for TYPE attribute of a file tag"), file);
        }
        const QString key = type.toLower() + QStringLiteral("_file");
        const QList<QDomElement> names = childElements(file, QStringLiteral("name"));
        if (names.size() > 1) {
            return logErrorWithContext(QStringLiteral("Multiple name tags detected in file tag"), file);
        }
        const QString name = names.isEmpty() ? QString() : names.first().text();
        if (name.isEmpty()) {
            return logErrorWithContext(QStringLiteral("Empty name tag detected in file tag"), file);
        }
        const std::map<QString, FlashParameterValueFile*> options {
            { QString(), new FlashParameterValueFile(QString(), p_sDir, fileValue(name), name) }
        };
        const QSharedPointer<FlashParameter> parameter(new FlashParameter(key, name, options));
        const QString error = parameter->getValue()->getError();
        if (!error.isEmpty()) {
            return logErrorWithContext(
                QStringLiteral("Invalid parameter ") + key + QStringLiteral(" : ") + error, file);
        }
        parameters.insert(std::make_pair(key, parameter));
    }

    // Configurations: one per FRU variant, else one default.
    const QList<QDomElement> fruConfigsElements = childElements(root, QStringLiteral("fru_configs"));
    if (fruConfigsElements.size() > 1) {
        return logErrorWithContext(QStringLiteral("Multiple fru_configs tags detected"),
                                   fruConfigsElements.first());
    }
    ConfigurationMap configurations;
    QSharedPointer<FlashConfiguration> defaultConfiguration;
    if (fruConfigsElements.isEmpty()) {
        defaultConfiguration = QSharedPointer<FlashConfiguration>(new FlashConfiguration(
            startState, FlashConfiguration::Enabled, QString(), QStringLiteral("Default"),
            QStringLiteral("Default configuration"), QStringLiteral("Default configuration"), QString(),
            false, parameters, std::map<QString, QString>()));
        configurations[QString()] = defaultConfiguration;
    } else {
        std::vector<FruVariant> variants;
        for (const QDomElement& fruConfig :
             childElements(fruConfigsElements.first(), QStringLiteral("fru_config"))) {
            FruVariant variant;
            const struct
            {
                const char* tag;
                QString* text;
            } fields[] = { { "name", &variant.m_sName },
                           { "value", &variant.m_sValue },
                           { "description", &variant.m_sDescription } };
            for (const auto& field : fields) {
                const QString tag = QString::fromLatin1(field.tag);
                const QList<QDomElement> children = childElements(fruConfig, tag);
                if (children.size() > 1) {
                    return logErrorWithContext(QStringLiteral("Multiple ") + tag
                                                   + QStringLiteral(" tags detected in fru_config tag"),
                                               fruConfig);
                }
                *field.text = children.isEmpty() ? QString() : children.first().text();
                if (field.text->isEmpty()) {
                    return logErrorWithContext(QStringLiteral("Empty ") + tag
                                                   + QStringLiteral(" tags detected in fru_config tag"),
                                               fruConfig);
                }
            }
            variants.push_back(variant);
        }
        if (!variants.empty()) {
            const QString fruKey = QStringLiteral("fru_value");
            std::map<QString, FlashParameterValueString*> options;
            for (const FruVariant& variant : variants) {
                const QString optionId = QStringLiteral("FRU_") + variant.m_sValue;
                if (options.count(optionId) == 0) {
                    options[optionId]
                        = new FlashParameterValueString(optionId, variant.m_sValue, variant.m_sDescription);
                }
            }
            parameters[fruKey]
                = QSharedPointer<FlashParameter>(new FlashParameter(fruKey, QStringLiteral("FRU"), options));
            for (const FruVariant& variant : variants) {
                const QString key = QStringLiteral("FRU_") + variant.m_sValue;
                if (configurations.count(key) != 0) {
                    continue;
                }
                const QSharedPointer<FlashConfiguration> configuration(new FlashConfiguration(
                    startState, FlashConfiguration::Enabled, key, variant.m_sName, variant.m_sDescription,
                    variant.m_sDescription, QString(), false, parameters, { { fruKey, key } }));
                configurations[key] = configuration;
                if (!defaultConfiguration) {
                    defaultConfiguration = configuration;
                }
            }
        }
    }

    std::vector<QSharedPointer<FlashCommand>> commands;
    const QList<QDomElement> commandElements = childElements(root, QStringLiteral("command"));

    // A firmware-download file starts with the download of its images and,
    // when command lines follow, a wait for the provisioning OS.
    if (kind == FMConst::TYPE_SYSTEM_STRING || kind == FMConst::TYPE_BLANK_STRING) {
        const auto has = [&parameters](const char* p_pcKey) {
            return parameters.count(QString::fromLatin1(p_pcKey)) != 0;
        };
        if (!has("ifwi_file")) {
            return logErrorWithContext(QStringLiteral("Missing IFWI file in blankphone/system flash file"),
                                       root);
        }
        if (!has("fw_dnx_file")) {
            return logErrorWithContext(QStringLiteral("Missing FW_DNX file in blankphone/system flash file"),
                                       root);
        }
        if (!has("kboot_file")) {
            logPlain(LOG_WARNING,
                     QStringLiteral("Bootloader file not specified in flash file (\"kboot\" key)"));
        }
        if (!has("os_dnx_file")) {
            logPlain(LOG_WARNING,
                     QStringLiteral("Bootloader DnX file not specified in flash file (\"os_dnx\" key)"));
        }
        const QList<QDomElement> gpFlags = childElements(root, QStringLiteral("gpflag"));
        if (gpFlags.size() > 1) {
            return logErrorWithContext(QStringLiteral("Multiple gpflag tags detected"), root);
        }
        QString gpFlag;
        if (!gpFlags.isEmpty()) {
            const QList<QDomElement> values = childElements(gpFlags.first(), QStringLiteral("value"));
            if (values.size() > 1) {
                return logErrorWithContext(QStringLiteral("Multiple value tags detected in gpflag tag"),
                                           root);
            }
            if (!values.isEmpty()) {
                gpFlag = values.first().text();
            }
        }
        const auto reference = [&has](const char* p_pcKey) {
            return has(p_pcKey) ? QStringLiteral("${") + QString::fromLatin1(p_pcKey) + QLatin1Char('}')
                                : QString();
        };
        const TrelkCommandConstructor trelk = g_pfTrelkConstructor.load();
        const QSharedPointer<FlashCommand> download(
            trelk ? trelk(reference("ifwi_file"), reference("fw_dnx_file"), reference("kboot_file"),
                          reference("os_dnx_file"), gpFlag, reference("xxr_dnx_file"),
                          reference("softfuse_file"), false)
                  : nullptr);
        if (!download) {
            return logErrorWithContext(
                QStringLiteral("Tool trelkDownloader not found or invalid tool configuration"), root);
        }
        commands.push_back(download);
        if (!commandElements.isEmpty()) {
            const WaitForDeviceCommandConstructor wait = g_pfWaitConstructor.load();
            const unsigned long long timeoutMs
                = static_cast<unsigned long long>(qMax(FMConst::OS_NO_ENUM.load(), 0)) * 1000ULL;
            const QSharedPointer<FlashCommand> waitCommand(
                wait ? wait(Pos, timeoutMs, QStringLiteral("Rebooting in Provisionning OS ...")) : nullptr);
            if (!waitCommand) {
                return logErrorWithContext(
                    QStringLiteral("Tool waitForDevice not found or invalid tool configuration"), root);
            }
            commands.push_back(waitCommand);
        }
        for (const auto& entry : configurations) {
            for (const QSharedPointer<FlashCommand>& command : commands) {
                entry.second->appendCommand(command);
            }
        }
    }

    // Command lines: a tool word and its arguments, each made by the kind
    // registered under the word; every configuration runs every one.
    const QString sleepTool = QStringLiteral("sleep");
    const QString popupTool = QStringLiteral("popup");
    for (const QDomElement& element : commandElements) {
        const QList<QDomElement> strings = childElements(element, QStringLiteral("string"));
        if (strings.isEmpty()) {
            return logErrorWithContext(QStringLiteral("No `string` tags in command tag"), element);
        }
        if (strings.size() > 1) {
            return logErrorWithContext(QStringLiteral("Multiple `string` tags detected in command tag"),
                                       element);
        }
        const QString text = strings.first().text();
        QRegExp split(QStringLiteral("^\\s*(\\S+)(?:\\s+(.+))?$"), Qt::CaseInsensitive, QRegExp::RegExp2);
        if (split.indexIn(text) != 0) {
            return logErrorWithContext(QStringLiteral("Invalid command '") + text + QLatin1Char('\''),
                                       element);
        }
        const QString tool = split.cap(1);
        // Legacy references ($ifwi_file, $fru_value) become ${...}; words
        // that already hold braces stay as they are.
        const QString args = LegacyReferences::toBraces(split.cap(2));

        JsonObject entry;
        entry.setValue(QStringLiteral("tool"), tool);
        entry.setValue(QStringLiteral("args"), args);
        if (tool == popupTool) {
            entry.setValue(QStringLiteral("type"), QStringLiteral("info"));
        }

        const QList<QDomElement> timeouts = childElements(element, QStringLiteral("timeout"));
        if (timeouts.size() > 1) {
            return logErrorWithContext(QStringLiteral("Multiple timeout tags detected in command tag"),
                                       element);
        }
        unsigned long long timeout = 200000;
        if (!timeouts.isEmpty() && !unsignedNumber(timeouts.first().text(), timeout)) {
            return logErrorWithContext(QStringLiteral("Invalid timeout value (not an unsigned number)"),
                                       element);
        }
        entry.setValue(tool == sleepTool ? QStringLiteral("duration") : QStringLiteral("timeout"), timeout);

        const QList<QDomElement> retries = childElements(element, QStringLiteral("retry"));
        if (retries.size() > 1) {
            return logErrorWithContext(QStringLiteral("Multiple retry tags detected in command tag"),
                                       element);
        }
        unsigned long long retry = 1;
        if (!retries.isEmpty() && !unsignedNumber(retries.first().text(), retry)) {
            return logErrorWithContext(QStringLiteral("Invalid retry value (not an unsigned number)"),
                                       element);
        }
        entry.setValue(QStringLiteral("retry"), retry);

        const QList<QDomElement> mandatories = childElements(element, QStringLiteral("mandatory"));
        if (mandatories.size() > 1) {
            return logErrorWithContext(QStringLiteral("Multiple mandatory tags detected in command tag"),
                                       element);
        }
        unsigned long long mandatory = 1;
        if (!mandatories.isEmpty() && !unsignedNumber(mandatories.first().text(), mandatory)) {
            return logErrorWithContext(QStringLiteral("Invalid mandatory value (0 or 1 expected)"), element);
        }
        entry.setValue(QStringLiteral("mandatory"),
                       mandatory == 0 ? QStringLiteral("false") : QStringLiteral("true"));

        const QList<QDomElement> descriptions = childElements(element, QStringLiteral("description"));
        if (descriptions.size() > 1) {
            return logErrorWithContext(QStringLiteral("Multiple description tags detected in command tag"),
                                       element);
        }
        if (!descriptions.isEmpty()) {
            entry.setValue(QStringLiteral("description"), descriptions.first().text());
        } else if (tool == popupTool) {
            entry.setValue(QStringLiteral("description"), QString());
        }

        const QSharedPointer<FlashCommand> command = FlashCommand::getCommandFromJson(p_kVersion, entry);
        if (!command) {
            return logErrorWithContext(QStringLiteral("Tool ") + tool
                                           + QStringLiteral(" not found or invalid tool configuration"),
                                       element);
        }
        commands.push_back(command);
        for (const auto& configurationEntry : configurations) {
            configurationEntry.second->appendCommand(command);
        }
    }

    if (p_bCheck) {
        for (const auto& entry : configurations) {
            const QString error = entry.second->getError();
            if (!error.isNull()) {
                return logErrorWithContext(error, root);
            }
        }
    }

    // Build properties: a later property of a name replaces an earlier one;
    // one without a name or a value is skipped.
    QVariantMap buildProperties;
    for (const QDomElement& properties : childElements(root, QStringLiteral("buildproperties"))) {
        for (const QDomElement& property : childElements(properties, QStringLiteral("property"))) {
            if (property.hasAttribute(QStringLiteral("name"))
                && property.hasAttribute(QStringLiteral("value"))) {
                buildProperties[property.attribute(QStringLiteral("name"))]
                    = property.attribute(QStringLiteral("value"));
            }
        }
    }

    ManagerPtr manager
        = makeLoaded(parameters, configurations, commands, defaultConfiguration, buildProperties);
    logPlain(LOG_DEBUG, QStringLiteral("XML Flash file parsed (") + p_sDir + QLatin1Char(')'));
    return manager;
}

// ---- Loading: groups ----

bool FlashFileManager::loadGroupV2p0(const JsonObject& p_kObject, const QString& p_sKey,
                                     QSharedPointer<FlashGroup>& p_kGroup)
{
    QString name;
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
    p_kGroup.reset(new FlashGroup(p_sKey, name, description));
    return true;
}

bool FlashFileManager::loadGroupV3p0(const JsonObject& p_kObject, const QString& p_sKey,
                                     QSharedPointer<FlashGroup>& p_kGroup)
{
    return loadGroupV2p0(p_kObject, p_sKey, p_kGroup);
}

// ---- Loading: parameters ----

namespace {

// Builds the options of one parameter type from (id, value, description)
// triples and hands them to the parameter; the options built so far are
// released when a later one is refused.
template <class Option> struct OptionList
{
    ~OptionList()
    {
        for (auto& entry : m_kOptions) {
            delete entry.second;
        }
    }
    std::map<QString, Option*> release()
    {
        std::map<QString, Option*> options;
        options.swap(m_kOptions);
        return options;
    }
    std::map<QString, Option*> m_kOptions;
};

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
    type = type.toLower();
    FlashParameter::Type kind;
    if (type == QLatin1String("file")) {
        kind = FlashParameter::File;
    } else if (type == QLatin1String("string")) {
        kind = FlashParameter::String;
    } else if (type == QLatin1String("temporary_file")) {
        kind = FlashParameter::TemporaryFile;
    } else {
        return refuse(kInvalidValueFor + QStringLiteral("type"), p_kObject);
    }

    QString name;
    if (p_kObject.getString(QStringLiteral("name"), name) != JsonObject::CONVERT_OK) {
        return refuse(QStringLiteral("Missing value for name"), p_kObject);
    }
    if (name.isEmpty()) {
        return refuse(kInvalidValueFor + QStringLiteral("name"), p_kObject);
    }

    std::vector<OptionText> texts;
    QString value;
    switch (p_kObject.getString(QStringLiteral("value"), value)) {
    case JsonObject::CONVERT_OK: {
        if (value.isEmpty()) {
            return refuse(kInvalidValueFor + QStringLiteral("value"), p_kObject);
        }
        if (p_kObject.hasValue(QStringLiteral("options")) != JsonObject::CONVERT_MISSING) {
            return refuse(QStringLiteral("options and value are mutually exclusive"), p_kObject);
        }
        QString description;
        if (p_kObject.getString(QStringLiteral("description"), description) != JsonObject::CONVERT_OK
            || description.isEmpty()) {
            return refuse(kInvalidValueFor + QStringLiteral("description"), p_kObject);
        }
        // The single-value form is one option under the empty id.
        texts.push_back({ QString(), value, description });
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
            texts.push_back({ option.first, optionValue, description });
        }
        break;
    }
    case JsonObject::CONVERT_FAILED:
        return refuse(internalLoadError(9), p_kObject);
    default:
        return refuse(internalLoadError(9), p_kObject);
    }

    switch (kind) {
    case FlashParameter::File: {
        OptionList<FlashParameterValueFile> options;
        for (const OptionText& text : texts) {
            options.m_kOptions[text.m_sId] = new FlashParameterValueFile(
                text.m_sId, p_sDir, fileValue(text.m_sValue), text.m_sDescription);
        }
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
    if (type.toLower() != QLatin1String("variable")) {
        return loadParameterV2p0(p_kObject, p_sKey, p_kVersion, p_sDir, p_kParameter);
    }

    QSharedPointer<FlashCommand> subCommand;
    JsonObject subCommandObject;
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
    if (subCommand) {
        switch (p_kObject.getString(QStringLiteral("filter"), filter)) {
        case JsonObject::CONVERT_OK:
            break;
        case JsonObject::CONVERT_MISSING:
            filter = QStringLiteral("^.*$");
            computedValue = QStringLiteral("$0");
            readComputedValue = false;
            break;
        default:
            return refuse(QStringLiteral("Invalid filter format in variable parameter"), p_kObject);
        }
    }

    if (readComputedValue) {
        switch (p_kObject.getString(QStringLiteral("computedValue"), computedValue)) {
        case JsonObject::CONVERT_OK:
            break;
        case JsonObject::CONVERT_MISSING:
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
    if (subCommand) {
        // Checked before compiling: a pattern nested or repeated beyond the
        // limits would exhaust the compiler's stack or memory.
        if (!RegExpLimits::isAcceptable(filter)) {
            return refuse(QStringLiteral("Invalid filter regular expression in variable parameter"),
                          p_kObject);
        }
        expression = QRegExp(filter, Qt::CaseSensitive, QRegExp::RegExp2);
        if (!expression.isValid()) {
            return refuse(QStringLiteral("Invalid filter regular expression in variable parameter"),
                          p_kObject);
        }
    }

    QString description;
    if (!readVariableText(p_kObject, QStringLiteral("description"), description)) {
        return false;
    }

    QString name;
    if (!readVariableText(p_kObject, QStringLiteral("name"), name)) {
        return false;
    }

    QVariant initialValue;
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
    FlashTypes::StateMapVersion m_eStates;
    bool m_bDocumentation;
    bool m_bHidden;
    FlashConfiguration::UnknownGroupBehavior m_eBehavior;
};

bool loadConfiguration(const ConfigurationRules& p_kRules, const JsonObject& p_kObject, const QString& p_sKey,
                       const ParameterMap& p_kParameters, const GroupMap& p_kGroups, bool& p_bDefault,
                       QSharedPointer<FlashConfiguration>& p_kConfiguration)
{
    QString name;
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

    p_bDefault = false;
    if (p_kObject.getBoolean(QStringLiteral("default"), p_bDefault) == JsonObject::CONVERT_FAILED) {
        return refuse(kInvalidValueFor + QStringLiteral("default"), p_kObject);
    }

    QString documentation;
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
        const auto parameter = p_kParameters.find(it.key());
        if (parameter == p_kParameters.end() || !parameter->second) {
            return refuse(QStringLiteral("Invalid parameter key ") + it.key(), choices);
        }
        const QString optionId = it.value().toString();
        const QSharedPointer<FlashParameterValue> option = parameter->second->getValue(optionId);
        if (!option) {
            return refuse(QStringLiteral("Invalid parameter value '") + optionId + QStringLiteral("' for ")
                              + it.key(),
                          choices);
        }
        const QString error = option->getError();
        if (!error.isNull()) {
            return refuse(QStringLiteral("Invalid parameter ") + it.key() + QStringLiteral(" : ") + error,
                          p_kObject);
        }
        chosen[it.key()] = optionId;
    }

    p_kConfiguration.reset(new FlashConfiguration(state->second, p_kRules.m_eBehavior, p_sKey, name,
                                                  description, brief, documentation, hidden, p_kParameters,
                                                  chosen));

    QVariantMap groupsState;
    if (p_kObject.getMap(QStringLiteral("groupsState"), groupsState) == JsonObject::CONVERT_FAILED) {
        p_kConfiguration.reset();
        return refuse(kInvalidValueFor + QStringLiteral("groupsState"), p_kObject);
    }
    for (auto it = groupsState.constBegin(); it != groupsState.constEnd(); ++it) {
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
    switch (p_kObject.getStringList(QStringLiteral("restrict"), restriction)) {
    case JsonObject::CONVERT_OK:
        if (restriction.isEmpty()) {
            // Restricted to no configuration: the entry is left out unread.
            return true;
        }
        for (const QString& key : restriction) {
            p_kRestriction.insert(key);
        }
        break;
    case JsonObject::CONVERT_MISSING:
        break;
    default:
        if (p_kObject.hasNullValue(QStringLiteral("restrict")) != JsonObject::CONVERT_OK) {
            return refuse(kInvalidValueFor + QStringLiteral("restrict"), p_kObject);
        }
        break;
    }

    QString groupKey;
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
        if (found == p_kGroups.end()) {
            return refuse(QStringLiteral("Group Id not defined ") + groupKey, p_kObject);
        }
        group = found->second;
    }

    QString tool;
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
    return loadCommandV2p0(p_kObject, p_kVersion, p_kGroups, p_kRestriction, p_kCommand);
}
