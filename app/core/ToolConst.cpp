/*
 * Defines ToolConst's static preferences, options-file keys and style sheets, and moves preference
 * values between these statics, FMConst's engine settings and the options file. Static
 * initializers give each preference a starting value. Init() then opens the options file once,
 * takes each present key's value, writes the default back for most absent keys and flushes
 * everything with one sync. Most persisting setters first assign their member, or call the
 * matching FMConst setter, and then pass the key and current value to writeOptions, which opens
 * the file anew, writes and syncs. A failed sync on either path is logged as a warning, and the
 * values in memory are kept.
 */
#include "ToolConst.h"

#include "FMConst.h"
#include "MessageHandler.h"
#include "SettingsFile.h"

#include <QDir>
#include <QSettings>
#include <QThread>
#include <QVariant>
#include <QtDebug>

#include <initializer_list>
#include <utility>

namespace {

// The product's display title, from which the user-guide name is made.
const char* const kProductTitle = "Vorteq Lite";

// Builds a horizontal QProgressBar style sheet: a white track with a grey rounded border and
// centred text. Its chunk is a left-to-right gradient from the first colour to the second, with
// both gradient points at mid-height (y 0.5). The two-argument arg() fills %1 and %2 in one pass,
// so a colour text is never scanned again for placeholders.
QString progressStyle(const char* from, const char* to)
{
    return QStringLiteral(
               "QProgressBar:horizontal { background: white; border: 1px solid grey; border-radius: 3px; "
               "text-align: center; }"
               "QProgressBar::chunk:horizontal { background: qlineargradient(x1: 0, y1: 0.5, x2: 1, "
               "y2: 0.5, stop: 0 %1, stop: 1 %2); }")
        .arg(QLatin1String(from), QLatin1String(to));
}

// Writes the keys to the options file in the given order; the file is
// written before the call returns. A failed write is reported: the values
// then stay in memory for this run only.
void writeOptions(std::initializer_list<std::pair<QString, QVariant>> values)
{
    // A fresh QSettings is opened for every call, so each setter's write is independent of Init's
    // object and of other setters.
    const std::unique_ptr<QSettings> settings = SettingsFile::open(ToolConst::defaultOptionName());
    for (const auto& value : values) {
        settings->setValue(value.first, value.second);
    }
    // sync() flushes the pending values to disk, and status() reports the outcome of that flush;
    // this is why the check comes after the sync and not before.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        MessageHandler::instance()->logMessage(
            LOG_WARNING, QStringLiteral("Cannot write the options file ") + settings->fileName());
    }
}

// Used both as the static starting value of parallelDownloads_ and as Init's default for an absent
// thread-count key, so the two always agree.
uint8_t idealThreadCount()
{
    // Narrowed to uint8_t to match the type of parallelDownloads_.
    return static_cast<uint8_t>(QThread::idealThreadCount());
}

} // namespace

// ---- Preferences ----
QString ToolConst::onUsingConfigCacheDirName;
QString ToolConst::onUsingDownloadDirName;
// defaultDownloadDirName() builds its path on first call, so this initializer does not depend on
// where that function is defined in the file.
QString ToolConst::defaultCustomPanelDirName = ToolConst::defaultDownloadDirName();
QString ToolConst::latestBackupFile;
QString ToolConst::latestFactoryBackupDir;
QString ToolConst::latestArchiveFileInLocal;
QString ToolConst::latestXmlFileInLocal;
QString ToolConst::latestFlashConfigInLocal;
bool ToolConst::DEFAULT_RELOAD_LOCAL_TAB_SETTINGS = false;
bool ToolConst::DEFAULT_RELOAD_EDITOR_TAB_SETTINGS = true;
bool ToolConst::DEFAULT_DISPLAY_DOCUMENTATION_POPUP = true;
bool ToolConst::DEFAULT_DISPLAY_SYSTRAY_NOTIFICATION = true;
// Each live flag starts equal to its DEFAULT_ counterpart and keeps that value until Init() or a
// setter changes it.
bool ToolConst::RELOAD_LOCAL_TAB_SETTINGS = ToolConst::DEFAULT_RELOAD_LOCAL_TAB_SETTINGS;
bool ToolConst::RELOAD_EDITOR_TAB_SETTINGS = ToolConst::DEFAULT_RELOAD_EDITOR_TAB_SETTINGS;
bool ToolConst::DISPLAY_DOCUMENTATION_POPUP = ToolConst::DEFAULT_DISPLAY_DOCUMENTATION_POPUP;
bool ToolConst::DISPLAY_SYSTRAY_NOTIFICATION = ToolConst::DEFAULT_DISPLAY_SYSTRAY_NOTIFICATION;
// Until Init() runs, this holds the machine's ideal thread count. Init() replaces it with the
// file's value when the key is present.
uint8_t ToolConst::parallelDownloads_ = idealThreadCount();
int ToolConst::TOOL_BEHAVIOR = 1;
QString ToolConst::ms_sUserTemplateFolder = ToolConst::defaultUserCommandTemplatesDirectory();
const QString ToolConst::defaultDefaultVariantSelection = QStringLiteral("*");
// Must stay after defaultDefaultVariantSelection. Definitions in one file are initialized in
// order, so that string already exists when it is copied here.
QString ToolConst::ms_sDefaultVariantSelection = ToolConst::defaultDefaultVariantSelection;
bool ToolConst::downloadOnly_ = false;
// Left empty on purpose: getHelpURL() fills it on its first call.
QString ToolConst::helpURL_;

// ---- Keys ----
const QString ToolConst::KEY_TOOL_BEHAVIOR = QStringLiteral("TOOL_BEHAVIOR");
const QString ToolConst::KEY_DOWNLOAD_DIR = QStringLiteral("StrOptDownloadDir");
const QString ToolConst::KEY_CONFIGURATION_DIR = QStringLiteral("StrOptCacheDir");
const QString ToolConst::KEY_FORCE_FASTBOOT = QStringLiteral("force_using_fastbootseq");
const QString ToolConst::KEY_DEFAULT_LOGLEVEL = QStringLiteral("LOGLEVEL");
const QString ToolConst::KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL = QStringLiteral("defaultDirForCustomPanel");
const QString ToolConst::KEY_LATEST_BCKP_FILE = QStringLiteral("LatestBackupFile");
const QString ToolConst::KEY_LATEST_FACTORY_BCKP_DIR = QStringLiteral("LatestFactoryBackupDir");
const QString ToolConst::KEY_RELOAD_LOCAL_TAB_SETTING = QStringLiteral("AutoReloadLocalTabSettings");
const QString ToolConst::KEY_RELOAD_EDITOR_TAB_SETTING = QStringLiteral("AutoReloadEditorTabSettings");
const QString ToolConst::KEY_DISPLAY_SYSTRAY_NOTIFICATION = QStringLiteral("DisplaySystrayNotification");
const QString ToolConst::KEY_DISPLAY_DOCUMENTATION_POPUP = QStringLiteral("DisplayDocumentationPopup");
const QString ToolConst::KEY_LATEST_ZIP_IN_LOCAL = QStringLiteral("LatestZIPFileInLocal");
const QString ToolConst::KEY_LATEST_XML_IN_LOCAL = QStringLiteral("LatestXmlFileInLocal");
const QString ToolConst::KEY_LATEST_FLASH_CONFIG_IN_LOCAL = QStringLiteral("LatestFlashConfigInLocal");
const QString ToolConst::KEY_LATEST_FILE_IN_EDITOR = QStringLiteral("LatestFileInEditor");
const QString ToolConst::KEY_LATEST_STATE_IS_USER_FILE_IN_EDITOR
    = QStringLiteral("latestStateIsUserFileInEditor");
const QString ToolConst::KEY_REMOTE_AUTO_UPDATE_XML_FILE
    = QStringLiteral("remoteAutoUpdateFileOnArtifactoryV20");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BRANCH = QStringLiteral("LatestArtifactoryBranch");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BUILDTYPE = QStringLiteral("LatestArtifactoryBuildType");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_CUSTOM_PROP = QStringLiteral("LatestArtifactoryCustomProp");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BOARD = QStringLiteral("LatestArtifactoryBoard");
const QString ToolConst::KEY_LATEST_ARTIFACTORY_BUILDVARIANT
    = QStringLiteral("LatestArtifactoryBuildVariant");
const QString ToolConst::KEY_ARTIFACTORY_DOWNLOAD_URL = QStringLiteral("ArtifactoryDownloadUrl_v2");
const QString ToolConst::KEY_ARTIFACTORY_CUSTOM_ENV_URL = QStringLiteral("ArtifactoryCustomEnvUrl");
const QString ToolConst::KEY_ARTIFACTORY_ENVIRONEMENT = QStringLiteral("ArtifactoryCurrentEnvironmentKey");
const QString ToolConst::KEY_ARTIFACTORY_REMEMBER_CREDENTIAL
    = QStringLiteral("ArtifactoryRememberCredentials");
const QString ToolConst::KEY_ARTIFACTORY_INTEGRITY_CHECK = QStringLiteral("ArtifactoryCheckIntegrity");
const QString ToolConst::KEY_ARTIFACTORY_FAVORITE_SERVER = QStringLiteral("ArtifactoryFavoriteServer");
const QString ToolConst::KEY_DOWNLOAD_THREAD_QUANTITY = QStringLiteral("DownloadThreadQuantity");
const QString ToolConst::KEY_STATUS_SERVER_ENABLED = QStringLiteral("StatusServerEnabled");
const QString ToolConst::KEY_STATUS_SERVER_LISTEN_ADDRESS = QStringLiteral("StatusServerListenAdress");
const QString ToolConst::KEY_STATUS_SERVER_LISTEN_PORT = QStringLiteral("StatusServerListenPort");
const QString ToolConst::KEY_STATUS_SERVER_MAX_CLIENTS = QStringLiteral("StatusServerMaxClient");
const QString ToolConst::KEY_PENDING_LOG_RESPONSE = QStringLiteral("PendingLogResponse");
const QString ToolConst::KEY_DEFAULT_VARIANT = QStringLiteral("DefaultVariantSelection");
const QString ToolConst::KEY_USER_TEMPLATE_FOLDER = QStringLiteral("UserCommandsTemplateFolder");

// ---- Texts and style sheets ----
const QString ToolConst::TOOLTIP_EMPTY = QStringLiteral("Please choose a file");
const QString ToolConst::TOOLTIP_NOT_EXIST = QStringLiteral("File does not exist");
// Four states share one colour scheme: normal, hover with a background alpha of 200,
// focused-and-pressed using the border colour as background, and a grey disabled state.
const QString ToolConst::StylePushButtonCorvaneBlue = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(0, 113, 197); padding:6px ; border-width: 2pt; "
    "border-style: outset; border-color: rgb(0, 174, 239); }"
    "QPushButton:hover { color: white; background-color: rgba(0, 113, 197,200); padding:6px ; border-width: "
    "2pt; "
    "border-color: rgb(0, 174, 239); }"
    "QPushButton:focus:pressed { color: white; background-color: rgb(0, 174, 239); padding:6px ; "
    "border-width: "
    "2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:disabled { color: white; background-color: rgb(147, 149, 152); padding:6px ; border-width: "
    "2pt; "
    "border-style: outset; border-color: rgb(147, 149, 152); } ");
// The three progress styles differ only in their gradient colours; they are built once, during
// static initialization.
const QString ToolConst::StyleProgressSt = progressStyle("rgba(0, 0, 200, 255)", "rgba(120, 120, 200, 255)");
const QString ToolConst::StyleProgressOk = progressStyle("rgba(0, 200, 0, 255)", "rgba(120, 200, 120, 255)");
const QString ToolConst::StyleProgressEr = progressStyle("rgba(200, 0, 0, 255)", "rgba(200, 120, 120, 255)");

const QString& ToolConst::defaultOptionName()
{
    // Built on the first call from FMConst::settingsFilePath and reused for the rest of the run,
    // so the returned reference stays valid. Every writeOptions call and Init() open this path.
    static const QString path = FMConst::settingsFilePath(QStringLiteral(".vorteqlite.opt"));
    return path;
}

const QString& ToolConst::defaultConfigCacheDirName()
{
    // Used as Init()'s fallback for KEY_CONFIGURATION_DIR, which is stored in
    // onUsingConfigCacheDirName.
    static const QString path = FMConst::settingsFilePath(QStringLiteral(".configs"));
    return path;
}

const QString& ToolConst::defaultDownloadDirName()
{
    // Used as the fallback for both the download folder and the custom-panel folder, so those two
    // start out at the same path.
    static const QString path = FMConst::settingsFilePath(QStringLiteral(".download"));
    return path;
}

const QString& ToolConst::defaultConfName()
{
    static const QString path = FMConst::settingsFilePath(QStringLiteral(".config.ini"));
    return path;
}

const QString& ToolConst::defaultUserCommandTemplatesDirectory()
{
    // Used both as the static starting value of ms_sUserTemplateFolder and as Init()'s fallback
    // for KEY_USER_TEMPLATE_FOLDER.
    static const QString path = FMConst::settingsFilePath(QStringLiteral("templates"));
    return path;
}

// Until this runs, every member holds the static starting value assigned above. FMConst's engine
// settings are loaded here too, from the same file.
void ToolConst::Init()
{
    // One QSettings object serves the whole load. The write-backs of absent keys gather in it and
    // reach the disk at the single sync at the end.
    const std::unique_ptr<QSettings> openedSettings = SettingsFile::open(defaultOptionName());
    QSettings& settings = *openedSettings;
    MessageHandler* log = MessageHandler::instance();
    log->logMessage(LOG_TRACE, QStringLiteral("Loading settings from %1").arg(settings.fileName()));

    // Each key: the file's value converted without a success flag when the
    // key is present, else the default, stored and written back.
    auto loadBool = [&settings](const QString& key, bool fallback) {
        if (settings.contains(key)) {
            // QVariant::toBool on stored text gives false only for an empty text, "0" or "false"
            // in any case; for example, "yes" reads as true.
            return settings.value(key).toBool();
        }
        // The default is written back, so after the first run the file lists every key Init()
        // knows and can be edited by hand.
        settings.setValue(key, fallback);
        return fallback;
    };
    auto loadText = [&settings](const QString& key, const QString& fallback) {
        if (settings.contains(key)) {
            return settings.value(key).toString();
        }
        settings.setValue(key, fallback);
        return fallback;
    };
    auto loadInt = [&settings](const QString& key, int fallback) {
        if (settings.contains(key)) {
            // Text that is not a number converts to 0 here, without any warning.
            return settings.value(key).toInt();
        }
        settings.setValue(key, fallback);
        return fallback;
    };

    // 1. The message log's level.
    if (settings.contains(KEY_DEFAULT_LOGLEVEL)) {
        // The stored integer is cast to LOGLEVEL as it stands. Text that is not a number reads as
        // 0.
        log->setLogLevel(static_cast<LOGLEVEL>(settings.value(KEY_DEFAULT_LOGLEVEL).toInt()));
    } else {
        log->setLogLevel(LOG_INFO);
        // The value written back is read from the log after it has been set, so the file records
        // the log's own level as an int.
        settings.setValue(KEY_DEFAULT_LOGLEVEL, static_cast<int>(log->getLogLevel()));
    }

    // Replaces the static starting value, which is the same default download folder.
    defaultCustomPanelDirName = loadText(KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL, defaultDownloadDirName());
    onUsingConfigCacheDirName = loadText(KEY_CONFIGURATION_DIR, defaultConfigCacheDirName());
    onUsingDownloadDirName = loadText(KEY_DOWNLOAD_DIR, defaultDownloadDirName());
    // FMConst's keys live in the same options file as ToolConst's and go through the same helpers.
    FMConst::FORCE_GP_FLAG = loadBool(FMConst::KEY_FORCE_GPFLAG, FMConst::DEFAULT_FORCE_GP_FLAG);
    FMConst::USER_GP_FLAG = loadText(FMConst::KEY_GPFLAG, FMConst::DEFAULT_GP_FLAG);
    RELOAD_LOCAL_TAB_SETTINGS = loadBool(KEY_RELOAD_LOCAL_TAB_SETTING, DEFAULT_RELOAD_LOCAL_TAB_SETTINGS);
    DISPLAY_SYSTRAY_NOTIFICATION
        = loadBool(KEY_DISPLAY_SYSTRAY_NOTIFICATION, DEFAULT_DISPLAY_SYSTRAY_NOTIFICATION);
    DISPLAY_DOCUMENTATION_POPUP
        = loadBool(KEY_DISPLAY_DOCUMENTATION_POPUP, DEFAULT_DISPLAY_DOCUMENTATION_POPUP);
    // The backup entries default to an empty text, while the three local-selection entries below
    // default to the word "none".
    latestBackupFile = loadText(KEY_LATEST_BCKP_FILE, QLatin1String(""));
    latestFactoryBackupDir = loadText(KEY_LATEST_FACTORY_BCKP_DIR, QLatin1String(""));
    latestArchiveFileInLocal = loadText(KEY_LATEST_ZIP_IN_LOCAL, QStringLiteral("none"));
    latestXmlFileInLocal = loadText(KEY_LATEST_XML_IN_LOCAL, QStringLiteral("none"));
    latestFlashConfigInLocal = loadText(KEY_LATEST_FLASH_CONFIG_IN_LOCAL, QStringLiteral("none"));
    FMConst::ALWAYS_UNZIP_FLAG = loadBool(FMConst::KEY_ALWAYS_UNZIP, FMConst::DEFAULT_ALWAYS_UNZIP_FLAG);
    FMConst::REMOVE_UNZIPPED_DIR_FLAG
        = loadBool(FMConst::KEY_REMOVE_UNZIPPED_DIR, FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG);
    FMConst::REMOVE_HISTORY_FLAG
        = loadBool(FMConst::KEY_REMOVE_HISTORY_FLAG, FMConst::DEFAULT_REMOVE_HISTORY_FLAG);
    FMConst::REMOVE_HISTORY_ASK
        = loadBool(FMConst::KEY_REMOVE_HISTORY_ASK, FMConst::DEFAULT_REMOVE_HISTORY_ASK);

    // Handled without loadInt because the value is stored in an unsigned field: it is read with
    // toInt, cast to uint32_t, and written back as uint.
    if (settings.contains(FMConst::KEY_REMOVE_HISTORY_AGE)) {
        FMConst::REMOVE_HISTORY_AGE
            = static_cast<uint32_t>(settings.value(FMConst::KEY_REMOVE_HISTORY_AGE).toInt());
    } else {
        FMConst::REMOVE_HISTORY_AGE = FMConst::DEFAULT_REMOVE_HISTORY_AGE;
        settings.setValue(FMConst::KEY_REMOVE_HISTORY_AGE, static_cast<uint>(FMConst::REMOVE_HISTORY_AGE));
    }

    // Read only when present; nothing is written when absent.
    if (settings.contains(FMConst::KEY_LATIN1_COMPARISON_FOR_FASTBOOT)) {
        FMConst::bLatin1ComparisonForFastbootEnabled
            = settings.value(FMConst::KEY_LATIN1_COMPARISON_FOR_FASTBOOT).toBool();
    }
    if (settings.contains(FMConst::KEY_SCAN_ON_PLUG_DELAY)) {
        FMConst::SCAN_ON_PLUG_DELAY = settings.value(FMConst::KEY_SCAN_ON_PLUG_DELAY).toUInt();
        // With nospace, a stored value of 500 prints as "Scan on plug delay set to 500 ms".
        qDebug().nospace() << "Scan on plug delay set to " << FMConst::SCAN_ON_PLUG_DELAY << " ms";
    }
    if (settings.contains(FMConst::KEY_SCAN_ON_UNPLUG_DELAY)) {
        FMConst::SCAN_ON_UNPLUG_DELAY = settings.value(FMConst::KEY_SCAN_ON_UNPLUG_DELAY).toUInt();
        qDebug().nospace() << "Scan on unplug delay set to " << FMConst::SCAN_ON_UNPLUG_DELAY << " ms";
    }

    FMConst::scanUSBDevicesOnPlug
        = loadBool(FMConst::KEY_SCAN_USB_DEVICES_ON_PLUG, FMConst::defaultScanUSBDevicesOnPlug);

    // The external-tools file: its standard entries checked and completed,
    // then loaded into the external-tool registry when one exists.
    FMConst::initExternalTools(FMConst::defaultExternalToolsSettingsFileName());

    // These values reach FMConst through its setters rather than by direct assignment.
    FMConst::setFlashLogResultEnabled(
        loadBool(FMConst::KEY_FLASH_LOG_RESULT_ENABLED, FMConst::defaultFlashLogResultEnabled));
    FMConst::setLogDirectory(loadText(FMConst::KEY_LOG_DIRECTORY, FMConst::defaultLogDirectory()));
    FMConst::setFlashLogResultFileNamePattern(loadText(FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN,
                                                       FMConst::defaultFlashLogResultFileNamePattern));
    FMConst::setFlashLogResultContent(
        loadText(FMConst::KEY_FLASH_LOG_RESULT_CONTENT, FMConst::defaultFlashLogResultContent));
    FMConst::setFlashLogResultAppend(
        loadBool(FMConst::KEY_FLASH_LOG_RESULT_APPEND, FMConst::defaultFlashLogResultAppend));
    FMConst::setApplicationLogEnabled(
        loadBool(FMConst::KEY_APPLICATION_LOG_ENABLED, FMConst::defaultApplicationLogEnabled));
    FMConst::setApplicationLogFileNamePattern(loadText(FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN,
                                                       FMConst::defaultApplicationLogFileNamePattern));

    if (settings.contains(KEY_DOWNLOAD_THREAD_QUANTITY)) {
        // Read with toUInt and then narrowed to 8 bits.
        parallelDownloads_ = static_cast<uint8_t>(settings.value(KEY_DOWNLOAD_THREAD_QUANTITY).toUInt());
    } else {
        // When the key is absent, the count is recomputed rather than taken from the static value.
        // It is then stored as an int; on an 8-thread machine the file gets 8.
        parallelDownloads_ = idealThreadCount();
        settings.setValue(KEY_DOWNLOAD_THREAD_QUANTITY, static_cast<int>(parallelDownloads_));
    }

    FMConst::USB_MAP_FILE = loadText(FMConst::KEY_USB_MAP_FILE, QString());
    // The enabled flag is read before the file path is checked, so the key keeps the user's choice
    // even when it is forced off below.
    FMConst::USB_MAP_ENABLED = loadBool(FMConst::KEY_USB_MAP_ENABLED, false);
    // A map without a file cannot be loaded; the key itself stays as it is.
    if (FMConst::USB_MAP_FILE.isEmpty()) {
        FMConst::USB_MAP_ENABLED = false;
    }

    FMConst::FORCE_FASTBOOT_SPARSING
        = loadBool(FMConst::KEY_FORCE_FASTBOOT_SPARSING, FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING);
    FMConst::FASTBOOT_SPARSING_SIZE
        = loadInt(FMConst::KEY_FASTBOOT_SPARSING_SIZE, FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE);
    FMConst::FORCE_FASTBOOT_VENDOR_ID
        = loadBool(FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID, FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID);
    FMConst::FASTBOOT_VENDOR_ID
        = loadText(FMConst::KEY_FASTBOOT_VENDOR_ID, FMConst::DEFAULT_FASTBOOT_VENDOR_ID);

    if (settings.contains(FMConst::KEY_COMMAND_DELAY)) {
        // Read as an unsigned 64-bit number. An absent key gets the literal 0, which is also
        // written back.
        FMConst::COMMAND_DELAY = settings.value(FMConst::KEY_COMMAND_DELAY).toULongLong();
    } else {
        FMConst::COMMAND_DELAY = 0;
        settings.setValue(FMConst::KEY_COMMAND_DELAY, 0);
    }

    // The default of 1 matches the static starting value of TOOL_BEHAVIOR.
    TOOL_BEHAVIOR = loadInt(KEY_TOOL_BEHAVIOR, 1);
    ms_sUserTemplateFolder = loadText(KEY_USER_TEMPLATE_FOLDER, defaultUserCommandTemplatesDirectory());

    // This is the only flush for all write-backs. If it fails, the loaded values are still used
    // for this run and only a warning is logged.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        log->logMessage(LOG_WARNING, QStringLiteral("Cannot write the options file ") + settings.fileName());
    }
}

bool ToolConst::isScanOnPlugEnabled()
{
    // Reads FMConst's flag, so this getter and setScanOnPlugEnabled share one value with the
    // engine.
    return FMConst::scanUSBDevicesOnPlug;
}

const QString& ToolConst::defaultVariant()
{
    return ms_sDefaultVariantSelection;
}

const QString& ToolConst::getUserCommandTemplatesDirectory()
{
    return ms_sUserTemplateFolder;
}

QString ToolConst::getHelpURL()
{
    // Computed once and cached; a value already set elsewhere is kept. For example, a title "A B"
    // becomes "A_B_User_Guide.pdf".
    if (helpURL_.isEmpty()) {
        // replace() changes the temporary QString in place, and the suffix is then appended to
        // that result.
        helpURL_ = QString::fromLatin1(kProductTitle).replace(QLatin1Char(' '), QLatin1Char('_'))
            + QStringLiteral("_User_Guide.pdf");
    }
    return helpURL_;
}

void ToolConst::setRemoveHistoryEnabled(bool enabled)
{
    FMConst::REMOVE_HISTORY_FLAG = enabled;
    // The member is assigned before the write, so readers see the new value even when the file
    // write fails.
    writeOptions({ { FMConst::KEY_REMOVE_HISTORY_FLAG, FMConst::REMOVE_HISTORY_FLAG } });
}

void ToolConst::setRemoveHistoryQuestionEnabled(bool enabled)
{
    FMConst::REMOVE_HISTORY_ASK = enabled;
    writeOptions({ { FMConst::KEY_REMOVE_HISTORY_ASK, FMConst::REMOVE_HISTORY_ASK } });
}

void ToolConst::setDisplaySystrayNotificationEnabled(bool enabled)
{
    DISPLAY_SYSTRAY_NOTIFICATION = enabled;
    writeOptions({ { KEY_DISPLAY_SYSTRAY_NOTIFICATION, DISPLAY_SYSTRAY_NOTIFICATION } });
}

void ToolConst::setDisplayDocumentationPopupEnabled(bool enabled)
{
    DISPLAY_DOCUMENTATION_POPUP = enabled;
    writeOptions({ { KEY_DISPLAY_DOCUMENTATION_POPUP, DISPLAY_DOCUMENTATION_POPUP } });
}

void ToolConst::setReloadFlashEditorContextEnabled(bool enabled)
{
    RELOAD_EDITOR_TAB_SETTINGS = enabled;
    writeOptions({ { KEY_RELOAD_EDITOR_TAB_SETTING, RELOAD_EDITOR_TAB_SETTINGS } });
}

void ToolConst::setUserCommandTemplatesDirectory(const QString& directory)
{
    ms_sUserTemplateFolder = directory;
    writeOptions({ { KEY_USER_TEMPLATE_FOLDER, ms_sUserTemplateFolder } });
}

void ToolConst::setDefaultVariant(const QString& variant)
{
    ms_sDefaultVariantSelection = variant;
    writeOptions({ { KEY_DEFAULT_VARIANT, ms_sDefaultVariantSelection } });
}

void ToolConst::setDefaultDirForCustomPanel(QString directory)
{
    // The next Init() reads this key back into defaultCustomPanelDirName.
    writeOptions({ { KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL, directory } });
}

void ToolConst::setLatestSelectedFileInLocal(const QString& archive, const QString& flashFile,
                                             const QString& configuration)
{
    latestArchiveFileInLocal = archive;
    latestXmlFileInLocal = flashFile;
    latestFlashConfigInLocal = configuration;
    // All three keys are written through one open and one sync, in this order, so they reach the
    // file together.
    writeOptions({ { KEY_LATEST_ZIP_IN_LOCAL, latestArchiveFileInLocal },
                   { KEY_LATEST_XML_IN_LOCAL, latestXmlFileInLocal },
                   { KEY_LATEST_FLASH_CONFIG_IN_LOCAL, latestFlashConfigInLocal } });
}

void ToolConst::setLatestFactoryBackupDir(const QString& directory)
{
    latestFactoryBackupDir = directory;
    writeOptions({ { KEY_LATEST_FACTORY_BCKP_DIR, latestFactoryBackupDir } });
}

void ToolConst::setLatestBackupFile(const QString& file)
{
    latestBackupFile = file;
    writeOptions({ { KEY_LATEST_BCKP_FILE, latestBackupFile } });
}

void ToolConst::setApplicationLog(bool enabled, const QString& pattern)
{
    FMConst::setApplicationLog(enabled, pattern);
    // Writes the values FMConst holds after its setter has run, not the arguments, so the file
    // matches what FMConst adopted.
    writeOptions({ { FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN, FMConst::applicationLogFileNamePattern_ },
                   { FMConst::KEY_APPLICATION_LOG_ENABLED, FMConst::applicationLogEnabled_ } });
}

void ToolConst::setFlashLogResultAppend(bool append)
{
    FMConst::setFlashLogResultAppend(append);
    // As with the other FMConst-backed setters, the file receives FMConst's field after the setter
    // has run.
    writeOptions({ { FMConst::KEY_FLASH_LOG_RESULT_APPEND, FMConst::flashLogResultAppend_ } });
}

void ToolConst::setFlashLogResultContent(const QString& content)
{
    FMConst::setFlashLogResultContent(content);
    writeOptions({ { FMConst::KEY_FLASH_LOG_RESULT_CONTENT, FMConst::flashLogResultContent_ } });
}

void ToolConst::setFlashLogResultFileNamePattern(const QString& pattern)
{
    FMConst::setFlashLogResultFileNamePattern(pattern);
    writeOptions(
        { { FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN, FMConst::flashLogResultFileNamePattern_ } });
}

void ToolConst::setLogDirectory(const QString& directory)
{
    FMConst::setLogDirectory(directory);
    writeOptions({ { FMConst::KEY_LOG_DIRECTORY, FMConst::logDirectory_ } });
}

void ToolConst::setFlashLogResultEnabled(bool enabled)
{
    FMConst::setFlashLogResultEnabled(enabled);
    writeOptions({ { FMConst::KEY_FLASH_LOG_RESULT_ENABLED, FMConst::flashLogResultEnabled_ } });
}

void ToolConst::setParallelDownloads(uint8_t count)
{
    parallelDownloads_ = count;
    // Widened to int so that the file holds a plain number, the same form Init() writes.
    writeOptions({ { KEY_DOWNLOAD_THREAD_QUANTITY, static_cast<int>(parallelDownloads_) } });
}

void ToolConst::setDefaultLogLevel(int level)
{
    // Nothing in memory changes. The level takes effect when a later Init() reads this key into
    // the message log.
    writeOptions({ { KEY_DEFAULT_LOGLEVEL, level } });
}

void ToolConst::setDownloadDir(const QString& directory)
{
    // A relative path is resolved against the current working folder; for example, "work" becomes
    // "<current folder>/work". An absolute path is stored as it is.
    onUsingDownloadDirName = QDir::isRelativePath(directory) ? QDir(directory).absolutePath() : directory;
    writeOptions({ { KEY_DOWNLOAD_DIR, onUsingDownloadDirName } });
}

void ToolConst::setScanOnPlugEnabled(bool enabled)
{
    FMConst::scanUSBDevicesOnPlug = enabled;
    // Both the shared flag and its key are written before the trace message, so the log line
    // follows the stored change.
    writeOptions({ { FMConst::KEY_SCAN_USB_DEVICES_ON_PLUG, FMConst::scanUSBDevicesOnPlug } });
    MessageHandler::instance()->logMessage(LOG_TRACE,
                                           enabled ? QStringLiteral("USB on-plug scan enabled")
                                                   : QStringLiteral("USB on-plug scan disabled"));
}
