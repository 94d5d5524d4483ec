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
#include "FlashVariableValue.h"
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
#include <QRegExp>
#include <QStringList>
#include <QTextStream>
#include <QXmlStreamReader>

#include <atomic>
#include <list>

namespace FlashFileLoading {

const QString kFormatNotRecognized = QStringLiteral("Flash file format not recognized");
const QString kInvalidValueFor = QStringLiteral("Invalid value for ");
const QString kNoConfigurationFound = QStringLiteral("No configuration found");
const QString kSingleValueId = QString(QLatin1String(""));

void logPlain(LOGLEVEL p_eLevel, const QString& p_sText)
{
    MessageHandler::instance()->logMessage(p_eLevel, p_sText);
}

// "Internal load error (n)": a conversion result the typed getters never give.
QString internalLoadError(int p_iCode)
{
    return QStringLiteral("Internal load error (") + QString::number(p_iCode) + QLatin1Char(')');
}

const int kContextLines = 50;
const int kContextBytes = 4096;

void logContext(const QStringList& p_kLines, qint64 p_iMoreLines, const QString& p_sIndent)
{
    logPlain(LOG_DEBUG, QStringLiteral("In context:"));
    for (const QString& line : p_kLines) {
        logPlain(LOG_DEBUG, line);
    }
    if (p_iMoreLines > 0) {
        logPlain(LOG_DEBUG, p_sIndent + QStringLiteral("... (%1 more lines)").arg(p_iMoreLines));
    }
}

// Logs the message at ERROR and the start of the context's JSON text at
// DEBUG, one line per line of text, each indented by four blanks. Returns a
// null manager so that a reader can refuse in one statement.
ManagerPtr logErrorWithContext(const QString& p_sMessage, const QVariant& p_kContext)
{
    logPlain(LOG_ERROR, p_sMessage);
    // The context costs a walk of the refused value: none when no DEBUG
    // line is written.
    if (!MessageHandler::instance()->isWritten(LOG_DEBUG)) {
        return ManagerPtr();
    }
    QList<QByteArray> text;
    qint64 more = 0;
    if (!JsonObject::excerpt(p_kContext, kContextLines, kContextBytes, text, more) || text.isEmpty()) {
        return ManagerPtr();
    }
    const QString indent = QStringLiteral("    ");
    QStringList lines;
    for (QByteArray line : text) {
        const int zero = line.indexOf('\0');
        if (zero >= 0) {
            line.truncate(zero);
        }
        while (line.endsWith('\r') || line.endsWith('\n')) {
            line.chop(1);
        }
        lines << indent + QString::fromUtf8(line);
    }
    logContext(lines, more, indent);
    return ManagerPtr();
}

ManagerPtr logErrorWithContext(const QString& p_sMessage, const JsonObject& p_kContext)
{
    return logErrorWithContext(p_sMessage, QVariant(p_kContext.toQVariantMap()));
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

// A file value of a flash file: a backslash separates folders as "/" does, so files
// written on Windows resolve against the flash file's folder.
QString fileValue(const QString& p_sValue)
{
    QString value = p_sValue;
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return value;
}

QString optionId(const QString& p_sText)
{
    return p_sText.isNull() ? kSingleValueId : p_sText;
}

} // namespace FlashFileLoading

using namespace FlashFileLoading;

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

QSharedPointer<FlashFileManager> FlashFileManager::loadFromFile(const QString& p_sFileName,
                                                                const JsonObject& p_kRoot, bool p_bCheck)
{
    const ManagerPtr manager = loadFromJson(QFileInfo(p_sFileName).absolutePath(), p_kRoot, p_bCheck);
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

ManagerPtr
FlashFileManager::makeLoaded(std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                             std::map<QString, QSharedPointer<FlashConfiguration>>& p_kConfigurations,
                             std::vector<QSharedPointer<FlashCommand>>& p_kCommands,
                             const QSharedPointer<FlashConfiguration>& p_kDefaultConfiguration,
                             const QVariantMap& p_kBuildProperties)
{
    // What the file uses that is deprecated is said once per load, not by
    // every check of its references.
    std::vector<QSharedPointer<FlashCommand>> commands = p_kCommands;
    for (const auto& entry : p_kParameters) {
        const QSharedPointer<FlashVariable> variable = entry.second.dynamicCast<FlashVariable>();
        if (variable && variable->getVariableValue()) {
            commands.push_back(variable->getVariableValue()->getSubCommand());
        }
    }
    FlashCommand::warnDeprecatedReferences(commands);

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
