// The settings and constants of the flash engine and the programs around it:
// the current value of every engine setting of the options file with its key
// and default, mode flags set at run time, thresholds and time-outs, the words
// of the legacy flash-file format, the default executables of the outside
// tools, the log file-name patterns and the result template, and the device IP
// range. The setters change memory only; ToolConst persists the settings.
//
// Members are written on the main thread and read without locks by every
// thread; the flags and numbers that flash workers read while the main thread
// may change them are atomic.
#pragma once

#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>

class QSettings;

class FMConst
{
public:
    FMConst() = delete;

    enum FM_BEHAVIOR_ENUM
    {
        FM_BEHAVIOR_NO_POLL = 0,
        FM_BEHAVIOR_POLL_DEVICE_INFO = 1
    };

    // ---- Settings of the options file: current value, key, default ----
    static std::atomic<bool> FORCE_GP_FLAG;
    static const QString KEY_FORCE_GPFLAG;
    static const bool DEFAULT_FORCE_GP_FLAG = false;

    static QString USER_GP_FLAG;
    static const QString KEY_GPFLAG;
    static QString DEFAULT_GP_FLAG;

    static bool ALWAYS_UNZIP_FLAG;
    static const QString KEY_ALWAYS_UNZIP;
    static const bool DEFAULT_ALWAYS_UNZIP_FLAG = true;

    static bool ALWAYS_UNZIP_FLAG_ARTIFACTORY;
    static const QString KEY_ALWAYS_UNZIP_ARTIFACTORY;
    static const bool DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY = false;

    static bool REMOVE_UNZIPPED_DIR_FLAG;
    static const QString KEY_REMOVE_UNZIPPED_DIR;
    static const bool DEFAULT_REMOVE_UNZIPPED_DIR_FLAG = false;

    static bool REMOVE_HISTORY_FLAG;
    static const QString KEY_REMOVE_HISTORY_FLAG;
    static const bool DEFAULT_REMOVE_HISTORY_FLAG = true;

    static bool REMOVE_HISTORY_ASK;
    static const QString KEY_REMOVE_HISTORY_ASK;
    static const bool DEFAULT_REMOVE_HISTORY_ASK = true;

    static uint32_t REMOVE_HISTORY_AGE;
    static const QString KEY_REMOVE_HISTORY_AGE;
    static const uint32_t DEFAULT_REMOVE_HISTORY_AGE = 14;

    static bool bLatin1ComparisonForFastbootEnabled;
    static const QString KEY_LATIN1_COMPARISON_FOR_FASTBOOT;

    // Delays (ms) of a device scan after a USB plug and unplug event.
    static uint32_t SCAN_ON_PLUG_DELAY;
    static const QString KEY_SCAN_ON_PLUG_DELAY;
    static uint32_t SCAN_ON_UNPLUG_DELAY;
    static const QString KEY_SCAN_ON_UNPLUG_DELAY;

    static bool scanUSBDevicesOnPlug;
    static const QString KEY_SCAN_USB_DEVICES_ON_PLUG;
    static const bool defaultScanUSBDevicesOnPlug = true;

    static bool flashLogResultEnabled_;
    static const QString KEY_FLASH_LOG_RESULT_ENABLED;
    static const bool defaultFlashLogResultEnabled = false;

    // Folder of the result files and of the application log:
    // defaultLogDirectory() from the start, then what the settings give it
    // (ToolConst::Init).
    static QString logDirectory_;
    static const QString KEY_LOG_DIRECTORY;

    static QString flashLogResultFileNamePattern_;
    static const QString KEY_FLASH_LOG_RESULT_FILENAME_PATTERN;
    static QString defaultFlashLogResultFileNamePattern;

    static QString flashLogResultContent_;
    static const QString KEY_FLASH_LOG_RESULT_CONTENT;
    static QString defaultFlashLogResultContent;

    static bool flashLogResultAppend_;
    static const QString KEY_FLASH_LOG_RESULT_APPEND;
    static const bool defaultFlashLogResultAppend = false;

    static bool applicationLogEnabled_;
    static const QString KEY_APPLICATION_LOG_ENABLED;
    static const bool defaultApplicationLogEnabled = false;

    static QString applicationLogFileNamePattern_;
    static const QString KEY_APPLICATION_LOG_FILENAME_PATTERN;
    static QString defaultApplicationLogFileNamePattern;

    static QString USB_MAP_FILE;
    static const QString KEY_USB_MAP_FILE;
    static bool USB_MAP_ENABLED;
    static const QString KEY_USB_MAP_ENABLED;

    static std::atomic<bool> FORCE_FASTBOOT_SPARSING;
    static const QString KEY_FORCE_FASTBOOT_SPARSING;
    static const bool DEFAULT_FORCE_FASTBOOT_SPARSING = false;

    // Size in MB of fastboot's sparse option.
    static std::atomic<int> FASTBOOT_SPARSING_SIZE;
    static const QString KEY_FASTBOOT_SPARSING_SIZE;
    static const int DEFAULT_FASTBOOT_SPARSING_SIZE = 100;

    static std::atomic<bool> FORCE_FASTBOOT_VENDOR_ID;
    static const QString KEY_FORCE_FASTBOOT_VENDOR_ID;
    static const bool DEFAULT_FORCE_FASTBOOT_VENDOR_ID = false;

    static QString FASTBOOT_VENDOR_ID;
    static const QString KEY_FASTBOOT_VENDOR_ID;
    static QString DEFAULT_FASTBOOT_VENDOR_ID;

    // Pause (ms) between two commands of a configuration.
    static std::atomic<uint64_t> COMMAND_DELAY;
    static const QString KEY_COMMAND_DELAY;

    // ---- Mode flags set at run time ----
    static std::atomic<bool> ON_DEMAND_FLASH;
    static std::atomic<bool> USE_TRELK_SOLO;
    static bool GUI_ENABLED;

    // ---- Thresholds, periods and time-outs ----
    static int MAX_THREAD_COUNT;
    // Seconds allowed for a device to enumerate in the start state.
    static std::atomic<int> OS_NO_ENUM;
    // The environment variable that gives OS_NO_ENUM for one run of a
    // program, in whole seconds (tests of whole runs wait a few seconds
    // instead of three minutes).
    static const char* const ENUMERATION_TIMEOUT_VARIABLE;
    // Takes OS_NO_ENUM from that variable when it is set. A value that is not
    // a whole number of seconds from 1 to ENUMERATION_TIMEOUT_MAX changes
    // nothing and is told in the returned text, which is empty otherwise.
    static QString applyEnumerationTimeoutVariable();
    static const int ENUMERATION_TIMEOUT_MAX = 86400;
    static int DEVICE_SCAN_PERIOD;
    static uint64_t MAX_CACHE_SIZE;
    static uint64_t MIN_DISK_SPACE_WARNING_VALUE;
    static const int MAX_REBOOT_NUM = 16;
    static const int REBOOT_TIME_OUT = 10000;
    static const int MIN_BATT_LEVEL = 20;

    // ---- Other keys ----
    static const QString KEY_ADB;
    static const QString KEY_FASTBOOT;
    static const QString KEY_DEVICE_FLASH_LOG_ENABLED;
    static const QString KEY_DEVICE_FLASH_LOG_FILENAME_PATTERN;
    static const QString KEY_REFLASH_ALLOWED;
    static const QString KEY_USER_LANGUAGE;
    static const QString KEY_FIXED_IP;
    static const QString KEY_SCAN_ETHERNET_DEVICES;

    // ---- Per-device flash log (unused) ----
    static QString defaultDeviceFlashLogFileNamePattern;
    static QString deviceFlashLogFileNamePattern_;
    static bool deviceFlashLogEnabled_;
    static const bool defaultDeviceFlashLogEnabled = false;

    // ---- Files under the settings folder, computed on first use ----
    // "~/.flasher/.log"
    static const QString& defaultLogDirectory();
    // "~/.flasher/.externalTools.opt"
    static const QString& defaultExternalToolsSettingsFileName();
    // "~/.flasher/.signing"
    static const QString& signingSettingsFile();
    // The absolute path of a name in the settings folder "~/.flasher", with
    // "/" separators, from the current home folder.
    static QString settingsFilePath(const QString& name);

    // ---- Words of the legacy flash-file format ----
    static const QString TYPE_SYSTEM_STRING;
    static const QString TYPE_OTA_STRING;
    static const QString TYPE_FASTBOOT_STRING;
    static const QString TYPE_BLANK_STRING;
    static const QString TYPE_FASTBOOT_DNX_STRING;
    static const QString TYPE_ADB_STRING;

    static const QString FASTBOOT_SEQ_XML_STRING;
    static const QString FASTBOOT_SEQ_XML_TIMEOUT;
    static const QString FASTBOOT_SEQ_XML_DESCRIPTION;
    static const QString FASTBOOT_SEQ_XML_RETRY;
    static const QString FASTBOOT_SEQ_XML_MANDATORY;
    static const QString FASTBOOT_SEQ_XML_ID;
    static const QString FASTBOOT_SEQ_XML_CMD;
    static const QString FASTBOOT_SEQ_XML_FRU_CFG;
    static const QString FASTBOOT_SEQ_XML_NAME;
    static const QString FASTBOOT_SEQ_XML_VALUE;

    static const QString FLASH_SEQ_XML_GPFLAG;
    static const QString FLASH_SEQ_XML_GPFLAGVALUE;
    static const QString FLASH_SEQ_XML_ID;
    static const QString FLASH_SEQ_XML_PLATFORM;

    static const QString FLASH_FILE_XML_FILE;
    static const QString FLASH_FILE_XML_TYPE;
    static const QString FLASH_FILE_XML_NAME;

    static const QString CMD_SEQ_NAME_IFWI;
    static const QString CMD_SEQ_NAME_FW_DNX;
    static const QString CMD_SEQ_NAME_OS_DNX;
    static const QString CMD_SEQ_NAME_XXR_DNX;
    static const QString CMD_SEQ_NAME_SOFT_FUSE;
    static const QString CMD_SEQ_NAME_KBOOT;
    static const QString CMD_SEQ_NAME_KERNEL;
    static const QString CMD_SEQ_NAME_RECOVERY;
    static const QString CMD_SEQ_NAME_SYSTEM;
    static const QString CMD_SEQ_NAME_MODEM;
    static const QString CMD_SEQ_NAME_MODEM_NVM;
    static const QString CMD_SEQ_NAME_OTA;

    // ---- Members nothing reads ----
    static bool bReflashAllowed;
    static QString sSelectedLanguage;
    static bool bLogInSeparatedTab;
    static bool bLogDeviceManagerDebug;
    static bool scanEthernetDevices;
    static const bool defaultScanEthernetDevices = false;
    static const QString FASTBOOT_DNX_PID;
    static const QString STATUS_FASTBOOT;
    static const QString STATUS_ANDROID;
    static const QString defaultDeviceEthernetIpRange;

    // ---- Default executables of the outside tools ----
    // Bare names until the getters run. The adb, fastboot and dfu-util getters
    // set and return the tool in the program's own folder when it is there,
    // else the one found on PATH, else the (missing) one in the program's
    // folder; every call looks again. The J-Link commander stays a bare name
    // that the system's program search finds when it is started.
    static QString defaultADBCmd_;
    static QString defaultFastbootCmd_;
    static QString defaultDfuDownloaderCmd_;
    static QString defaultJLinkDownloaderCmd_;
    static const QString& defaultAdbCmd();
    static const QString& defaultFastbootCmd();
    static const QString& defaultDfuDownloaderCmd();
    static const QString& defaultJLinkDownloaderCmd();

    // ---- External-tools file ----
    // Loads the group "Tools" of the open external-tools file into the
    // process's external-tool registry, with the defaults the registry uses
    // in place of built-in entries that name nothing (id -> default path).
    // The flash engine installs it when it creates the registry, since the
    // foundation does not link the engine.
    typedef void (*ExternalToolsLoader)(QSettings& settings, const QMap<QString, QString>& fallbacks);
    static void setExternalToolsLoader(ExternalToolsLoader loader);
    // Completes the four standard entries of the external-tools file (the
    // old top-level "ADB" and "FASTBOOT" taken over; an entry made here that
    // names nothing gets its default), then has the registry load the group
    // "Tools". An entry the file already held is kept as the user wrote it
    // even when it names nothing: the registry then uses the default in its
    // place, and a WARNING (TOOL_FALLBACK_WARNING) names both paths. A
    // failed write of the file is logged.
    static void initExternalTools(const QString& file);
    // "%1" the tool id, "%2" the path of the file, "%3" the default used.
    static const QString TOOL_FALLBACK_WARNING;
    // The executable a tool path names: a bare program name (no "/") is
    // looked up on PATH as it is now, any other path is taken as it stands.
    // Null when a bare name is not found.
    static QString locateTool(const QString& path);

    static QString PellumToolId();

    // ---- Device IP range ----
    static uint8_t ipDigit1;
    static uint8_t ipDigit2;
    static uint8_t ipDigit3;
    static uint8_t ipDigit4Min;
    static uint8_t ipDigit4Max;
    static void deviceEthernetIpRange(uint8_t& digit1, uint8_t& digit2, uint8_t& digit3, uint8_t& digit4Min,
                                      uint8_t& digit4Max);
    // "a.b.c.min-max"
    static QString deviceEthernetIpRange();
    // Stores the range when it is a usable A, B or C class range; false and a
    // DEBUG message otherwise, with nothing stored.
    static bool setDeviceEthernetIpRange(uint8_t digit1, uint8_t digit2, uint8_t digit3, uint8_t digit4Min,
                                         uint8_t digit4Max);
    // Parses "a.b.c.d" or "a.b.c.min-max"; an octet above 255 is refused.
    static bool setDeviceEthernetIpRange(QString range);

    static bool isOnDemandMode();

    // ---- Setters (memory only) ----
    static void setFlashLogResultEnabled(bool enabled);
    static void setFlashLogResultAppend(bool append);
    static void setApplicationLogEnabled(bool enabled);
    static void setApplicationLogFileNamePattern(const QString& pattern);
    static void setApplicationLog(bool enabled, const QString& pattern);
    static void setFlashLogResultContent(const QString& content);
    static void setFlashLogResultFileNamePattern(const QString& pattern);
    static void setLogDirectory(const QString& directory);
    static void setDeviceFlashLogEnabled(bool enabled);
    static void setDeviceFlashLogFileNamePattern(const QString& pattern);
};
