#include "ExternalToolManager.h"

#include "FlashUtils.h"

#include <FMConst.h>
#include <MessageHandler.h>
#include <OutsideText.h>
#include <SettingsFile.h>

#include <QCoreApplication>
#include <QDir>
#include <QReadLocker>
#include <QSettings>
#include <QStringList>
#include <QWriteLocker>

#include <atomic>

namespace {

// The external-program factory handed over by the commands layer.
std::atomic<FlashCommand::Factory> s_shellCommandFactory { nullptr };

// Loads an open external-tools file into the process's registry, when there
// is one, with the defaults used in place of built-in entries that name
// nothing; the settings load of the foundation calls it through its hook.
void loadIntoProcessRegistry(QSettings& p_kSettings, const QMap<QString, QString>& p_kFallbacks)
{
    // Without a registry the file is ignored. Fallbacks are set after the load because setTool(),
    // called by the load, drops any fallback for the same id.
    if (ExternalToolManager* manager = FlashUtils::m_pkManager) {
        manager->loadFile(p_kSettings);
        manager->setFallbackTools(p_kFallbacks);
    }
}

// Why a key of the group "Tools" is not taken as a tool id.
const char kInvalidToolIdReason[]
    = "a tool id holds no control, invisible formatting or line separator character";

// The ids of the command kinds the system implements itself.
QSet<QString> internalToolIds()
{
    // These kinds are never registered as external commands, and removeTool() never removes their
    // factories, even when the file names them.
    return { QStringLiteral("adb"),
             QStringLiteral("fastboot"),
             QStringLiteral("popup"),
             QStringLiteral("notifier"),
             QStringLiteral("sleep"),
             QStringLiteral("waitForDevice"),
             QStringLiteral("trelkDownloader"),
             QStringLiteral("dfuDownloader"),
             QStringLiteral("jlinkDownloader") };
}

} // namespace

const QString ExternalToolManager::GROUP_TOOLS = QStringLiteral("Tools");
const QString ExternalToolManager::TRELKBURN_TOOL_ID = QStringLiteral("trelkburn");

ExternalToolManager::ExternalToolManager()
    : ExternalToolManager(QCoreApplication::applicationDirPath())
{
}

ExternalToolManager::ExternalToolManager(const QString& p_sProgramFolder)
    : internalTools(internalToolIds())
{
    // The built-in path lies in the program folder, for example /opt/app/trelkburn for the folder
    // /opt/app, and getTool() prefers it over every other source.
    builtInTools.insert(TRELKBURN_TOOL_ID,
                        QDir::toNativeSeparators(QDir(p_sProgramFolder).absoluteFilePath(TRELKBURN_TOOL_ID)));
    // Every construction points the settings load's hook at the registry loader, which reads
    // FlashUtils::m_pkManager at each call.
    FMConst::setExternalToolsLoader(&loadIntoProcessRegistry);
}

ExternalToolManager::~ExternalToolManager() = default;

QString ExternalToolManager::getTool(const QString& p_sId) const
{
    // The path is copied out under the read lock and resolved after the lock is released.
    QString path;
    {
        QReadLocker locker(&m_kLock);
        // Precedence: built-in first, then fallback, then configured.
        if (builtInTools.contains(p_sId)) {
            path = builtInTools.value(p_sId);
        } else if (fallbackTools.contains(p_sId)) {
            path = fallbackTools.value(p_sId);
        } else if (tools.contains(p_sId)) {
            path = tools.value(p_sId);
        } else {
            // An unknown id gives a null string without calling locateTool().
            return QString();
        }
    }
    // A bare program name: found on PATH as it is now, or nowhere.
    return FMConst::locateTool(path);
}

QMap<QString, QString> ExternalToolManager::getTools() const
{
    QReadLocker locker(&m_kLock);
    return tools;
}

QSet<QString> ExternalToolManager::getInternalTools() const
{
    QReadLocker locker(&m_kLock);
    return internalTools;
}

QMap<QString, QString> ExternalToolManager::getExternalTools() const
{
    QReadLocker locker(&m_kLock);
    QMap<QString, QString> external;
    for (auto it = tools.constBegin(); it != tools.constEnd(); ++it) {
        // Ids of kinds the system implements itself are left out, so they never get the
        // shell-command factory.
        if (!internalTools.contains(it.key())) {
            external.insert(it.key(), it.value());
        }
    }
    return external;
}

void ExternalToolManager::setTool(const QString& p_sId, const QString& p_sPath)
{
    QWriteLocker locker(&m_kLock);
    tools.insert(p_sId, p_sPath);
    // A path that is set explicitly replaces the fallback for the same id.
    fallbackTools.remove(p_sId);
}

void ExternalToolManager::setFallbackTools(const QMap<QString, QString>& p_kFallbacks)
{
    QWriteLocker locker(&m_kLock);
    fallbackTools = p_kFallbacks;
}

void ExternalToolManager::removeTool(const QString& p_sId)
{
    bool removeKind = false;
    {
        QWriteLocker locker(&m_kLock);
        // The factory goes only when a configured tool was really removed and its id is not an
        // internal kind. Removing an unknown or internal id leaves the command registry alone.
        removeKind = tools.remove(p_sId) > 0 && !internalTools.contains(p_sId);
        fallbackTools.remove(p_sId);
    }
    if (removeKind) {
        FlashCommand::removeCommandFactory(p_sId);
    }
}

void ExternalToolManager::registerTools() const
{
    const FlashCommand::Factory factory = s_shellCommandFactory.load();
    // Until the commands layer sets a factory, no external tool becomes a command kind, and a
    // later registerTools() call is needed once it is set.
    if (factory == nullptr) {
        return;
    }
    // The command registry is changed outside the lock.
    const QMap<QString, QString> external = getExternalTools();
    for (auto it = external.constBegin(); it != external.constEnd(); ++it) {
        // Registering never replaces a factory already present under the id.
        FlashCommand::removeCommandFactory(it.key());
        FlashCommand::addCommandFactory(it.key(), factory);
    }
}

void ExternalToolManager::loadFile(QSettings& p_kSettings)
{
    p_kSettings.beginGroup(GROUP_TOOLS);
    const QStringList keys = p_kSettings.childKeys();
    for (const QString& key : keys) {
        // A refused key is logged and skipped; the other keys of the group still load.
        if (!isValidToolId(key)) {
            MessageHandler::instance()->logMessage(LOG_WARNING,
                                                   QStringLiteral("Tool \"%1\" of [%2] in %3 refused: %4")
                                                       .arg(OutsideText::forLine(key), GROUP_TOOLS,
                                                            p_kSettings.fileName(),
                                                            QLatin1String(kInvalidToolIdReason)));
            continue;
        }
        // Values are read as text, so a key without a usable value gives an empty path.
        setTool(key, p_kSettings.value(key).toString());
    }
    // Registration runs once after every key is set, so each external tool read here gets the
    // factory.
    registerTools();
    p_kSettings.endGroup();
}

void ExternalToolManager::loadFile(const QString& p_sFileName)
{
    // The temporary settings object lives until the end of this statement, which is long enough
    // for the load.
    loadFile(*SettingsFile::open(p_sFileName));
}

void ExternalToolManager::saveFile(QSettings& p_kSettings) const
{
    // Only the configured map is written, copied under the lock before the settings are touched;
    // built-in and fallback paths stay out of the file.
    const QMap<QString, QString> configured = getTools();
    p_kSettings.beginGroup(GROUP_TOOLS);
    // Removing the empty key inside the group clears the whole group first, so tools removed since
    // the last save disappear from the file.
    p_kSettings.remove(QString());
    for (auto it = configured.constBegin(); it != configured.constEnd(); ++it) {
        p_kSettings.setValue(it.key(), it.value());
    }
    p_kSettings.endGroup();
}

void ExternalToolManager::saveFile(const QString& p_sFileName) const
{
    const std::unique_ptr<QSettings> settings = SettingsFile::open(p_sFileName);
    saveFile(*settings);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        MessageHandler::instance()->logMessage(
            LOG_WARNING, QStringLiteral("Cannot write the external-tools file ") + p_sFileName);
    }
}

bool ExternalToolManager::isValidToolId(const QString& p_sId)
{
    // An empty key names no tool.
    if (p_sId.isEmpty()) {
        return false;
    }
    // By code point, so that a character past U+FFFF (the invisible tag
    // characters among them) is judged whole; a lone surrogate keeps its own
    // category and is refused.
    for (int i = 0; i < p_sId.size(); ++i) {
        uint codePoint = p_sId.at(i).unicode();
        // A high surrogate followed by a low one forms one code point and uses up both units.
        // U+E0041, for example, is a tag character of category Format, so an id holding it is
        // refused.
        if (p_sId.at(i).isHighSurrogate() && i + 1 < p_sId.size() && p_sId.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(p_sId.at(i), p_sId.at(i + 1));
            ++i;
        }
        // Control covers tab and newline, and Format covers zero-width joiners and direction
        // marks; U+2028 and U+2029 are the two separators. Letters, digits, spaces and punctuation
        // pass, so "my tool" is valid while a name containing a tab is not.
        switch (QChar::category(codePoint)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    return true;
}

void ExternalToolManager::setShellCommandFactory(FlashCommand::Factory p_pfFactory)
{
    // The factory is stored atomically, so the commands layer may set it from any thread while
    // registerTools() reads it.
    s_shellCommandFactory.store(p_pfFactory);
}

FlashCommand::Factory ExternalToolManager::getShellCommandFactory()
{
    return s_shellCommandFactory.load();
}
