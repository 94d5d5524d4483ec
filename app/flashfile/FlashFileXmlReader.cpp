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

namespace {

// A device that keeps nothing of what is written to it but the number of
// line breaks.
class LineCountingDevice : public QIODevice
{
public:
    LineCountingDevice() { open(QIODevice::WriteOnly); }

    // The lines of the text written: its line breaks, and one more for a
    // last line without a break.
    qint64 lines() const { return m_breaks + (m_lastIsBreak ? 0 : 1); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* p_pData, qint64 p_iSize) override
    {
        for (qint64 i = 0; i < p_iSize; ++i) {
            if (p_pData[i] == '\n') {
                ++m_breaks;
            }
        }
        if (p_iSize > 0) {
            m_lastIsBreak = p_pData[p_iSize - 1] == '\n';
        }
        return p_iSize;
    }

private:
    qint64 m_breaks = 0;
    bool m_lastIsBreak = true;
};

// The characters of a node's own content: an element's name and attributes,
// another node's value.
qint64 contentSize(const QDomNode& p_kNode)
{
    if (!p_kNode.isElement()) {
        return p_kNode.nodeValue().size();
    }
    qint64 size = p_kNode.nodeName().size();
    const QDomNamedNodeMap attributes = p_kNode.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        size += attributes.item(i).nodeName().size() + attributes.item(i).nodeValue().size();
    }
    return size;
}

// The start of the element's text as the document writer indents it, from a
// copy of its first nodes in document order. The nodes before the last one
// copied start more lines than a context shows, or hold more characters:
// the copy's text starts as the whole element's does for longer than a
// context shows, and stays small however deep the element nests.
QString startOfElementText(const QDomElement& p_kElement)
{
    QDomDocument document;
    const QDomNode copy = document.appendChild(document.importNode(p_kElement, false));
    qint64 content = 0;
    qint64 contentBeforeLast = 0;
    // An element starts a line of its own unless it follows a text.
    int lineStarts = 0;
    int lineStartsBeforeLast = 0;
    // A walk of the original in document order, with the copy of the node
    // whose children are walked.
    QDomNode node = p_kElement.firstChild();
    QDomNode parentCopy = copy;
    while (!node.isNull() && contentBeforeLast < FlashFileLoading::kContextBytes
           && lineStartsBeforeLast <= FlashFileLoading::kContextLines) {
        const QDomNode nodeCopy = parentCopy.appendChild(document.importNode(node, false));
        contentBeforeLast = content;
        lineStartsBeforeLast = lineStarts;
        content += contentSize(node);
        if (node.isElement() && !node.previousSibling().isText()) {
            ++lineStarts;
        }
        if (node.hasChildNodes()) {
            node = node.firstChild();
            parentCopy = nodeCopy;
            continue;
        }
        while (node.nextSibling().isNull() && node.parentNode() != p_kElement) {
            node = node.parentNode();
            parentCopy = parentCopy.parentNode();
        }
        node = node.nextSibling();
    }
    QString text;
    QTextStream stream(&text);
    copy.save(stream, 4, QDomNode::EncodingFromDocument);
    stream.flush();
    return text;
}

} // namespace

namespace FlashFileLoading {

// Logs the message at ERROR and the start of the element as XML at DEBUG,
// one line per line of text, as the document writer indents it. A null
// element writes nothing: the ERROR line stands alone. Returns a null
// manager.
ManagerPtr logErrorWithContext(const QString& p_sMessage, const QDomElement& p_kContext)
{
    logPlain(LOG_ERROR, p_sMessage);
    // The context costs a walk of the refused element: none when no DEBUG
    // line is written.
    if (p_kContext.isNull() || !MessageHandler::instance()->isWritten(LOG_DEBUG)) {
        return ManagerPtr();
    }
    // The lines of the whole element: without indentation its text has the
    // same line breaks and is no longer than the file; the indented text of
    // an element nested deep would be many times that.
    LineCountingDevice counter;
    {
        QTextStream stream(&counter);
        p_kContext.save(stream, 0, QDomNode::EncodingFromDocument);
    }
    QStringList text = startOfElementText(p_kContext).split(QLatin1Char('\n'));
    // The writer ends its text with a line break: no empty last line.
    if (text.last().isEmpty()) {
        text.removeLast();
    }
    QStringList lines;
    int room = kContextBytes;
    for (QString& line : text) {
        if (lines.size() == kContextLines || room == 0) {
            break;
        }
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        line.truncate(room);
        room -= line.size();
        lines << line;
    }
    logContext(lines, counter.lines() - lines.size(), QString());
    return ManagerPtr();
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

} // namespace FlashFileLoading

using namespace FlashFileLoading;

namespace {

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

void FlashFileManager::setTrelkCommandConstructor(TrelkCommandConstructor p_pfConstructor)
{
    g_pfTrelkConstructor.store(p_pfConstructor);
}

void FlashFileManager::setWaitForDeviceCommandConstructor(WaitForDeviceCommandConstructor p_pfConstructor)
{
    g_pfWaitConstructor.store(p_pfConstructor);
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
            { kSingleValueId, new FlashParameterValueFile(kSingleValueId, p_sDir, fileValue(name), name) }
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
        // A variant list without variants leaves the file without a
        // configuration to flash, which a JSON file cannot be either.
        if (variants.empty()) {
            return logErrorWithContext(kNoConfigurationFound, fruConfigsElements.first());
        }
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
