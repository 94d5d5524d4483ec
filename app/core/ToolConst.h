// The preferences of the tool and the options file ".vorteqlite.opt" in the
// settings folder "~/.flasher". Init() loads every preference of ToolConst and
// the engine settings of FMConst from the file, writing the default of each
// absent key back; the persisting setters write their keys at once. Other
// code reads the static members directly. Main thread only.
#pragma once

#include <QString>

#include <cstdint>

class ToolConst
{
public:
    ToolConst() = delete;

    // ---- Files and folders under the settings folder, computed on first use
    // from the home folder ----
    // The options file "~/.flasher/.vorteqlite.opt".
    static const QString& defaultOptionName();
    static const QString& defaultConfigCacheDirName();
    static const QString& defaultDownloadDirName();
    static const QString& defaultConfName();
    static const QString& defaultUserCommandTemplatesDirectory();

    // ---- Preferences ----
    static QString onUsingConfigCacheDirName;
    static QString onUsingDownloadDirName;
    // The default download folder from the start; Init() gives it the file's value.
    static QString defaultCustomPanelDirName;
    static QString latestBackupFile;
    static QString latestFactoryBackupDir;
    static QString latestArchiveFileInLocal;
    static QString latestXmlFileInLocal;
    static QString latestFlashConfigInLocal;
    static bool RELOAD_LOCAL_TAB_SETTINGS;
    static bool RELOAD_EDITOR_TAB_SETTINGS;
    static bool DISPLAY_DOCUMENTATION_POPUP;
    static bool DISPLAY_SYSTRAY_NOTIFICATION;
    static uint8_t parallelDownloads_;
    static int TOOL_BEHAVIOR;
    // The default templates folder from the start; Init() gives it the file's value.
    static QString ms_sUserTemplateFolder;
    static QString ms_sDefaultVariantSelection;
    static bool downloadOnly_;
    static QString helpURL_;

    static bool DEFAULT_RELOAD_LOCAL_TAB_SETTINGS;
    static bool DEFAULT_RELOAD_EDITOR_TAB_SETTINGS;
    static bool DEFAULT_DISPLAY_DOCUMENTATION_POPUP;
    static bool DEFAULT_DISPLAY_SYSTRAY_NOTIFICATION;
    static const int DEFAULT_CLI_TIMEOUT = 30;
    static const QString defaultDefaultVariantSelection;

    // ---- Keys of the options file ----
    static const QString KEY_TOOL_BEHAVIOR;
    static const QString KEY_DOWNLOAD_DIR;
    static const QString KEY_CONFIGURATION_DIR;
    static const QString KEY_FORCE_FASTBOOT;
    static const QString KEY_DEFAULT_LOGLEVEL;
    static const QString KEY_DEFAULT_DIR_FOR_CUSTOM_PANEL;
    static const QString KEY_LATEST_BCKP_FILE;
    static const QString KEY_LATEST_FACTORY_BCKP_DIR;
    static const QString KEY_RELOAD_LOCAL_TAB_SETTING;
    static const QString KEY_RELOAD_EDITOR_TAB_SETTING;
    static const QString KEY_DISPLAY_SYSTRAY_NOTIFICATION;
    static const QString KEY_DISPLAY_DOCUMENTATION_POPUP;
    static const QString KEY_LATEST_ZIP_IN_LOCAL;
    static const QString KEY_LATEST_XML_IN_LOCAL;
    static const QString KEY_LATEST_FLASH_CONFIG_IN_LOCAL;
    static const QString KEY_LATEST_FILE_IN_EDITOR;
    static const QString KEY_LATEST_STATE_IS_USER_FILE_IN_EDITOR;
    static const QString KEY_REMOTE_AUTO_UPDATE_XML_FILE;
    static const QString KEY_LATEST_ARTIFACTORY_BRANCH;
    static const QString KEY_LATEST_ARTIFACTORY_BUILDTYPE;
    static const QString KEY_LATEST_ARTIFACTORY_CUSTOM_PROP;
    static const QString KEY_LATEST_ARTIFACTORY_BOARD;
    static const QString KEY_LATEST_ARTIFACTORY_BUILDVARIANT;
    static const QString KEY_ARTIFACTORY_DOWNLOAD_URL;
    static const QString KEY_ARTIFACTORY_CUSTOM_ENV_URL;
    static const QString KEY_ARTIFACTORY_ENVIRONEMENT;
    static const QString KEY_ARTIFACTORY_REMEMBER_CREDENTIAL;
    static const QString KEY_ARTIFACTORY_INTEGRITY_CHECK;
    static const QString KEY_ARTIFACTORY_FAVORITE_SERVER;
    static const QString KEY_DOWNLOAD_THREAD_QUANTITY;
    static const QString KEY_STATUS_SERVER_ENABLED;
    static const QString KEY_STATUS_SERVER_LISTEN_ADDRESS;
    static const QString KEY_STATUS_SERVER_LISTEN_PORT;
    static const QString KEY_STATUS_SERVER_MAX_CLIENTS;
    static const QString KEY_PENDING_LOG_RESPONSE;
    static const QString KEY_DEFAULT_VARIANT;
    static const QString KEY_USER_TEMPLATE_FOLDER;

    // ---- Texts and style sheets ----
    static const QString TOOLTIP_EMPTY;
    static const QString TOOLTIP_NOT_EXIST;
    static const QString StylePushButtonCorvaneBlue;
    static const QString StyleProgressSt;
    static const QString StyleProgressOk;
    static const QString StyleProgressEr;

    // Loads every preference from the options file; an absent key gets its
    // default, which is written back.
    static void Init();

    static bool isScanOnPlugEnabled();
    static const QString& defaultVariant();
    static const QString& getUserCommandTemplatesDirectory();
    // The user-guide file name, "Vorteq_Lite_User_Guide.pdf".
    static QString getHelpURL();

    // ---- Setters that write their key to the options file before returning ----
    static void setRemoveHistoryEnabled(bool enabled);
    static void setRemoveHistoryQuestionEnabled(bool enabled);
    static void setDisplaySystrayNotificationEnabled(bool enabled);
    static void setDisplayDocumentationPopupEnabled(bool enabled);
    static void setReloadFlashEditorContextEnabled(bool enabled);
    static void setUserCommandTemplatesDirectory(const QString& directory);
    static void setDefaultVariant(const QString& variant);
    // Writes the key only; the member keeps its value until the next Init().
    static void setDefaultDirForCustomPanel(QString directory);
    static void setLatestSelectedFileInLocal(const QString& archive, const QString& flashFile,
                                             const QString& configuration);
    static void setLatestFactoryBackupDir(const QString& directory);
    static void setLatestBackupFile(const QString& file);
    static void setApplicationLog(bool enabled, const QString& pattern);
    static void setFlashLogResultAppend(bool append);
    static void setFlashLogResultContent(const QString& content);
    static void setFlashLogResultFileNamePattern(const QString& pattern);
    static void setLogDirectory(const QString& directory);
    static void setFlashLogResultEnabled(bool enabled);
    static void setParallelDownloads(uint8_t count);
    // Writes the key only; the running message log keeps its level.
    static void setDefaultLogLevel(int level);
    // A relative path is made absolute against the current folder.
    static void setDownloadDir(const QString& directory);
    static void setScanOnPlugEnabled(bool enabled);
};
