/*
 * Holds the process-wide settings: option keys with their defaults and current values, mode flags,
 * limits, words of the legacy flash format, default tool paths and the device IP range. The static
 * members are set here. The setters store what they are given, and only the IP range is checked
 * before it is stored. initExternalTools opens the external-tools file and makes sure the four
 * built-in tool entries are present. It then hands the same settings object and any fallbacks to
 * the loader registered through setExternalToolsLoader, and finally syncs the file, so the loader
 * must be registered before that call to see the entries. Settings files live in a folder under
 * the user's home folder.
 */
#include "FMConst.h"

#include "MessageHandler.h"
#include "SettingsFile.h"

#include <OutsideText.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegExp>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>

namespace {

// settingsFilePath joins this folder to the home folder, and every settings file name is placed
// inside it.
const char* const kSettingsFolder = ".flasher";

// Installed by the flash engine with the process's external-tool registry.
std::atomic<FMConst::ExternalToolsLoader> s_externalToolsLoader { nullptr };

// Whether a tool path names something: a bare program name is judged by
// PATH as the registry finds it, any other path by the file or folder there
// (a relative path is taken from the current folder).
bool toolExists(const QString& path)
{
    // A path that contains '/' comes back from locateTool unchanged and is then checked on disk; a
    // bare name must be found on PATH, so "adb" missing from PATH counts as absent.
    const QString found = FMConst::locateTool(path);
    return !found.isEmpty() && QFileInfo::exists(found);
}

// One of the four built-in entries of the external-tools file. An absent
// entry is made from the old top-level key when there is one, else from the
// default; a made value that names nothing becomes the default. An entry the
// file holds is the user's and stays as written: when it names nothing, the
// default goes into `fallbacks` and a WARNING names both.
void checkBuiltInTool(QSettings& settings, const QString& id, const QString& oldKey,
                      const QString& (*defaultPath)(), QMap<QString, QString>& fallbacks)
{
    // The entry's key has the form "Tools/adb".
    const QString key = QStringLiteral("Tools/") + id;
    if (!settings.contains(key)) {
        QString path;
        // Only adb and fastboot have an old top-level key to take a value from; the downloaders
        // pass an empty key and go straight to the default.
        if (!oldKey.isEmpty() && settings.contains(oldKey)) {
            path = settings.value(oldKey).toString();
        }
        // The default is written even when it names nothing itself.
        if (path.isEmpty() || !toolExists(path)) {
            path = defaultPath();
        }
        // A newly written entry is never compared with the default or reported as a fallback.
        settings.setValue(key, path);
        return;
    }
    const QString configured = settings.value(key).toString();
    // For adb, fastboot and dfu-util this call locates the tool again and overwrites the stored
    // default as a side effect.
    const QString fallback = defaultPath();
    // A configured value equal to the default is accepted even if it is missing, so no warning is
    // logged when nothing better exists.
    if (toolExists(configured) || configured == fallback) {
        return;
    }
    // The file's entry is not rewritten; the default reaches the loader only through fallbacks.
    fallbacks.insert(id, fallback);
    MessageHandler::instance()->logMessage(LOG_WARNING,
                                           FMConst::TOOL_FALLBACK_WARNING.arg(id, configured, fallback));
}

// The absolute path of a tool in the program's own folder when it is there,
// else of the one found on PATH, else of the missing one in the program's
// folder (so that the failure names where it was expected).
QString locateDefaultTool(const QString& name)
{
    // The program's own folder is checked first, so a tool shipped beside the program wins over
    // one found on PATH.
    const QString local = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    const QFileInfo info(local);
    // It must be an executable file; a folder with the tool's name does not count.
    if (info.isFile() && info.isExecutable()) {
        return QDir::toNativeSeparators(local);
    }
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty()) {
        return QDir::toNativeSeparators(onPath);
    }
    // For example, with the program in /opt/x and no adb anywhere, this gives "/opt/x/adb".
    return QDir::toNativeSeparators(local);
}

QString rangeText(uint8_t a, uint8_t b, uint8_t c, uint8_t m, uint8_t mMax)
{
    return QStringLiteral("%1.%2.%3.%4-%5").arg(a).arg(b).arg(c).arg(m).arg(mMax);
}

bool isHostOctet(uint8_t value)
{
    // 0 (network) and 255 (broadcast) are excluded.
    return value >= 1 && value <= 254;
}

void logInvalidRange(const QString& range, const char* reason)
{
    // The reason is appended as it is, so each reason begins with its own space and brackets.
    MessageHandler::instance()->logMessage(
        LOG_DEBUG, QStringLiteral("Invalid IP range ") + range + QLatin1String(reason));
}

} // namespace

// ---- Settings of the options file ----
std::atomic<bool> FMConst::FORCE_GP_FLAG { false };
const QString FMConst::KEY_FORCE_GPFLAG = QStringLiteral("OVERRIDE_GP_FLAG");

QString FMConst::DEFAULT_GP_FLAG = QStringLiteral("0x80000045");
// This must stay below the definition of DEFAULT_GP_FLAG: statics in one file are set up in order,
// so a user value defined first would copy a string not yet built.
QString FMConst::USER_GP_FLAG = FMConst::DEFAULT_GP_FLAG;
const QString FMConst::KEY_GPFLAG = QStringLiteral("GP_FLAG");

bool FMConst::ALWAYS_UNZIP_FLAG = FMConst::DEFAULT_ALWAYS_UNZIP_FLAG;
const QString FMConst::KEY_ALWAYS_UNZIP = QStringLiteral("ALWAYS_UNZIP_FLAG");

bool FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY = FMConst::DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY;
const QString FMConst::KEY_ALWAYS_UNZIP_ARTIFACTORY = QStringLiteral("ALWAYS_UNZIP_FLAG_ARTIFACTORY");

bool FMConst::REMOVE_UNZIPPED_DIR_FLAG = FMConst::DEFAULT_REMOVE_UNZIPPED_DIR_FLAG;
const QString FMConst::KEY_REMOVE_UNZIPPED_DIR = QStringLiteral("REMOVE_UNZIPPED_DIR_FLAG");

bool FMConst::REMOVE_HISTORY_FLAG = FMConst::DEFAULT_REMOVE_HISTORY_FLAG;
const QString FMConst::KEY_REMOVE_HISTORY_FLAG = QStringLiteral("REMOVE_HISTORY_FLAG");

bool FMConst::REMOVE_HISTORY_ASK = FMConst::DEFAULT_REMOVE_HISTORY_ASK;
const QString FMConst::KEY_REMOVE_HISTORY_ASK = QStringLiteral("REMOVE_HISTORY_ASK");

uint32_t FMConst::REMOVE_HISTORY_AGE = FMConst::DEFAULT_REMOVE_HISTORY_AGE;
const QString FMConst::KEY_REMOVE_HISTORY_AGE = QStringLiteral("REMOVE_HISTORY_AGE");

bool FMConst::bLatin1ComparisonForFastbootEnabled = false;
const QString FMConst::KEY_LATIN1_COMPARISON_FOR_FASTBOOT
    = QStringLiteral("Latin1ComparisonForFastbootEnabled");

uint32_t FMConst::SCAN_ON_PLUG_DELAY = 500;
const QString FMConst::KEY_SCAN_ON_PLUG_DELAY = QStringLiteral("SCAN_ON_PLUG_DELAY");
uint32_t FMConst::SCAN_ON_UNPLUG_DELAY = 100;
const QString FMConst::KEY_SCAN_ON_UNPLUG_DELAY = QStringLiteral("SCAN_ON_UNPLUG_DELAY");

bool FMConst::scanUSBDevicesOnPlug = FMConst::defaultScanUSBDevicesOnPlug;
const QString FMConst::KEY_SCAN_USB_DEVICES_ON_PLUG = QStringLiteral("SCAN_USB_DEVICES_ON_PLUG");

bool FMConst::flashLogResultEnabled_ = FMConst::defaultFlashLogResultEnabled;
const QString FMConst::KEY_FLASH_LOG_RESULT_ENABLED = QStringLiteral("FlashLogResultEnabled");

// defaultLogDirectory() builds its value in a function-local static on first call, so this line
// does not depend on where that definition sits in the file.
QString FMConst::logDirectory_ = FMConst::defaultLogDirectory();
const QString FMConst::KEY_LOG_DIRECTORY = QStringLiteral("FlashLogDirectory");

QString FMConst::defaultFlashLogResultFileNamePattern
    = QStringLiteral("${year}-${month}/${day}/${serial}_${24h}-${minute}-${second}.xml");
// Like USER_GP_FLAG, this copies a default defined just above it and must keep that order; the
// same holds for the content, the application pattern, the device pattern and the vendor id.
QString FMConst::flashLogResultFileNamePattern_ = FMConst::defaultFlashLogResultFileNamePattern;
const QString FMConst::KEY_FLASH_LOG_RESULT_FILENAME_PATTERN = QStringLiteral("FlashLogResultFileName");

QString FMConst::defaultFlashLogResultContent
    = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<LOG>\n"
                     "<TIMESTAMP>${timestamp}</TIMESTAMP>\n"
                     "<RESULT>${status}</RESULT>\n"
                     "<ERROR>${errno}</ERROR>\n"
                     "<REASON>${reason}</REASON>\n"
                     "<SOFTWARE_NAME>${software_name}</SOFTWARE_NAME>\n"
                     "<SOFTWARE_VER>${software_version}</SOFTWARE_VER>\n"
                     "</LOG>");
QString FMConst::flashLogResultContent_ = FMConst::defaultFlashLogResultContent;
const QString FMConst::KEY_FLASH_LOG_RESULT_CONTENT = QStringLiteral("FlashLogResultContent");

bool FMConst::flashLogResultAppend_ = FMConst::defaultFlashLogResultAppend;
const QString FMConst::KEY_FLASH_LOG_RESULT_APPEND = QStringLiteral("FlashLogResultAppendFile");

bool FMConst::applicationLogEnabled_ = FMConst::defaultApplicationLogEnabled;
const QString FMConst::KEY_APPLICATION_LOG_ENABLED = QStringLiteral("FlashLogAllFile");

QString FMConst::defaultApplicationLogFileNamePattern
    = QStringLiteral("${year}-${month}/${day}/${24h}-${minute}-${second}.log");
QString FMConst::applicationLogFileNamePattern_ = FMConst::defaultApplicationLogFileNamePattern;
const QString FMConst::KEY_APPLICATION_LOG_FILENAME_PATTERN = QStringLiteral("FlashLogAllFileName");

QString FMConst::USB_MAP_FILE;
const QString FMConst::KEY_USB_MAP_FILE = QStringLiteral("USB_MAP_FILE");
bool FMConst::USB_MAP_ENABLED = false;
const QString FMConst::KEY_USB_MAP_ENABLED = QStringLiteral("USB_MAP_ENABLED");

std::atomic<bool> FMConst::FORCE_FASTBOOT_SPARSING { FMConst::DEFAULT_FORCE_FASTBOOT_SPARSING };
const QString FMConst::KEY_FORCE_FASTBOOT_SPARSING = QStringLiteral("FORCE_FASTBOOT_SPARSING");

std::atomic<int> FMConst::FASTBOOT_SPARSING_SIZE { FMConst::DEFAULT_FASTBOOT_SPARSING_SIZE };
const QString FMConst::KEY_FASTBOOT_SPARSING_SIZE = QStringLiteral("FASTBOOT_SPARSING_SIZE");

std::atomic<bool> FMConst::FORCE_FASTBOOT_VENDOR_ID { FMConst::DEFAULT_FORCE_FASTBOOT_VENDOR_ID };
const QString FMConst::KEY_FORCE_FASTBOOT_VENDOR_ID = QStringLiteral("FORCE_FASTBOOT_VENDOR_ID");

QString FMConst::DEFAULT_FASTBOOT_VENDOR_ID = QStringLiteral("0x8087");
QString FMConst::FASTBOOT_VENDOR_ID = FMConst::DEFAULT_FASTBOOT_VENDOR_ID;
const QString FMConst::KEY_FASTBOOT_VENDOR_ID = QStringLiteral("FASTBOOT_VENDOR_ID");

std::atomic<uint64_t> FMConst::COMMAND_DELAY { 0 };
const QString FMConst::KEY_COMMAND_DELAY = QStringLiteral("COMMAND_DELAY");

// ---- Mode flags ----
std::atomic<bool> FMConst::ON_DEMAND_FLASH { true };
std::atomic<bool> FMConst::USE_TRELK_SOLO { false };
bool FMConst::GUI_ENABLED = true;

// ---- Thresholds, periods and time-outs ----
int FMConst::MAX_THREAD_COUNT = 32;
// The enumeration time-out in seconds, as applyEnumerationTimeoutVariable reads and reports it; it
// is atomic, so a new value from that function is seen safely by other threads.
std::atomic<int> FMConst::OS_NO_ENUM { 180 };
const char* const FMConst::ENUMERATION_TIMEOUT_VARIABLE = "VQ_ENUMERATION_TIMEOUT";
int FMConst::DEVICE_SCAN_PERIOD = 2000;
uint64_t FMConst::MAX_CACHE_SIZE = 6442450944ULL;
uint64_t FMConst::MIN_DISK_SPACE_WARNING_VALUE = 3221225472ULL;

// ---- Other keys ----
const QString FMConst::KEY_ADB = QStringLiteral("ADB");
const QString FMConst::KEY_FASTBOOT = QStringLiteral("FASTBOOT");
const QString FMConst::KEY_DEVICE_FLASH_LOG_ENABLED = QStringLiteral("DeviceFlashLogEnabled");
const QString FMConst::KEY_DEVICE_FLASH_LOG_FILENAME_PATTERN = QStringLiteral("DeviceFlashLogFileName");
const QString FMConst::KEY_REFLASH_ALLOWED = QStringLiteral("ReflashAllowed");
const QString FMConst::KEY_USER_LANGUAGE = QStringLiteral("UserLanguage");
const QString FMConst::KEY_FIXED_IP = QStringLiteral("DEVICE_IP");
const QString FMConst::KEY_SCAN_ETHERNET_DEVICES = QStringLiteral("SCAN_ETHERNET_DEVICES");

// ---- Per-device flash log ----
QString FMConst::defaultDeviceFlashLogFileNamePattern
    = QStringLiteral("flashLogs/${year}-${month}/${day}/${24h}-${minute}_${serial}.log");
QString FMConst::deviceFlashLogFileNamePattern_ = FMConst::defaultDeviceFlashLogFileNamePattern;
bool FMConst::deviceFlashLogEnabled_ = FMConst::defaultDeviceFlashLogEnabled;

// ---- Words of the legacy flash-file format ----
const QString FMConst::TYPE_SYSTEM_STRING = QStringLiteral("system");
const QString FMConst::TYPE_OTA_STRING = QStringLiteral("ota");
const QString FMConst::TYPE_FASTBOOT_STRING = QStringLiteral("fastboot");
const QString FMConst::TYPE_BLANK_STRING = QStringLiteral("blankphone");
const QString FMConst::TYPE_FASTBOOT_DNX_STRING = QStringLiteral("fastboot_dnx");
const QString FMConst::TYPE_ADB_STRING = QStringLiteral("adb");

const QString FMConst::FASTBOOT_SEQ_XML_STRING = QStringLiteral("string");
const QString FMConst::FASTBOOT_SEQ_XML_TIMEOUT = QStringLiteral("timeout");
const QString FMConst::FASTBOOT_SEQ_XML_DESCRIPTION = QStringLiteral("description");
const QString FMConst::FASTBOOT_SEQ_XML_RETRY = QStringLiteral("retry");
const QString FMConst::FASTBOOT_SEQ_XML_MANDATORY = QStringLiteral("mandatory");
const QString FMConst::FASTBOOT_SEQ_XML_ID = QStringLiteral("id");
const QString FMConst::FASTBOOT_SEQ_XML_CMD = QStringLiteral("command");
const QString FMConst::FASTBOOT_SEQ_XML_FRU_CFG = QStringLiteral("fru_config");
const QString FMConst::FASTBOOT_SEQ_XML_NAME = QStringLiteral("name");
const QString FMConst::FASTBOOT_SEQ_XML_VALUE = QStringLiteral("value");

const QString FMConst::FLASH_SEQ_XML_GPFLAG = QStringLiteral("gpflag");
const QString FMConst::FLASH_SEQ_XML_GPFLAGVALUE = QStringLiteral("value");
const QString FMConst::FLASH_SEQ_XML_ID = QStringLiteral("id");
const QString FMConst::FLASH_SEQ_XML_PLATFORM = QStringLiteral("platform");

const QString FMConst::FLASH_FILE_XML_FILE = QStringLiteral("file");
const QString FMConst::FLASH_FILE_XML_TYPE = QStringLiteral("TYPE");
const QString FMConst::FLASH_FILE_XML_NAME = QStringLiteral("name");

const QString FMConst::CMD_SEQ_NAME_IFWI = QStringLiteral("IFWI");
const QString FMConst::CMD_SEQ_NAME_FW_DNX = QStringLiteral("FW_DNX");
const QString FMConst::CMD_SEQ_NAME_OS_DNX = QStringLiteral("OS_DNX");
const QString FMConst::CMD_SEQ_NAME_XXR_DNX = QStringLiteral("XXR_DNX");
const QString FMConst::CMD_SEQ_NAME_SOFT_FUSE = QStringLiteral("SOFTFUSE");
const QString FMConst::CMD_SEQ_NAME_KBOOT = QStringLiteral("KBOOT");
const QString FMConst::CMD_SEQ_NAME_KERNEL = QStringLiteral("KERNEL");
const QString FMConst::CMD_SEQ_NAME_RECOVERY = QStringLiteral("RECOVERY");
const QString FMConst::CMD_SEQ_NAME_SYSTEM = QStringLiteral("SYSTEM");
const QString FMConst::CMD_SEQ_NAME_MODEM = QStringLiteral("MODEM");
const QString FMConst::CMD_SEQ_NAME_MODEM_NVM = QStringLiteral("MODEM_NVM");
const QString FMConst::CMD_SEQ_NAME_OTA = QStringLiteral("OTA");

// ---- Members nothing reads ----
bool FMConst::bReflashAllowed = true;
QString FMConst::sSelectedLanguage = QStringLiteral("en_US");
bool FMConst::bLogInSeparatedTab = false;
bool FMConst::bLogDeviceManagerDebug = false;
bool FMConst::scanEthernetDevices = FMConst::defaultScanEthernetDevices;
const QString FMConst::FASTBOOT_DNX_PID = QStringLiteral("0a65");
const QString FMConst::STATUS_FASTBOOT = QStringLiteral("In Fastboot State");
const QString FMConst::STATUS_ANDROID = QStringLiteral("In Android System");
const QString FMConst::defaultDeviceEthernetIpRange = QStringLiteral("192.168.42.1-2");

// ---- Default executables ----
QString FMConst::defaultADBCmd_ = QStringLiteral("adb");
QString FMConst::defaultFastbootCmd_ = QStringLiteral("fastboot");
QString FMConst::defaultDfuDownloaderCmd_ = QStringLiteral("dfu-util");
QString FMConst::defaultJLinkDownloaderCmd_ = QStringLiteral("JLinkExe");

// ---- Device IP range ----
uint8_t FMConst::ipDigit1 = 192;
uint8_t FMConst::ipDigit2 = 168;
uint8_t FMConst::ipDigit3 = 42;
uint8_t FMConst::ipDigit4Min = 1;
uint8_t FMConst::ipDigit4Max = 2;

QString FMConst::settingsFilePath(const QString& name)
{
    // For example, the name ".log" gives the path ".flasher/.log" inside the home folder, made
    // absolute.
    const QString relative = QLatin1String(kSettingsFolder) + QDir::separator() + name;
    return QDir(QDir(QDir::homePath()).absoluteFilePath(relative)).absolutePath();
}

const QString& FMConst::defaultLogDirectory()
{
    // It is worked out once on the first call; a later change of the home folder is not seen.
    static const QString path = settingsFilePath(QStringLiteral(".log"));
    return path;
}

const QString& FMConst::defaultExternalToolsSettingsFileName()
{
    static const QString path = settingsFilePath(QStringLiteral(".externalTools.opt"));
    return path;
}

const QString& FMConst::signingSettingsFile()
{
    static const QString path = settingsFilePath(QStringLiteral(".signing"));
    return path;
}

const QString& FMConst::defaultAdbCmd()
{
    // Each call locates the tool again and overwrites the static member, so the returned reference
    // stays valid but its text can change on the next call.
    defaultADBCmd_ = locateDefaultTool(QStringLiteral("adb"));
    return defaultADBCmd_;
}

const QString& FMConst::defaultFastbootCmd()
{
    defaultFastbootCmd_ = locateDefaultTool(QStringLiteral("fastboot"));
    return defaultFastbootCmd_;
}

const QString& FMConst::defaultDfuDownloaderCmd()
{
    defaultDfuDownloaderCmd_ = locateDefaultTool(QStringLiteral("dfu-util"));
    return defaultDfuDownloaderCmd_;
}

const QString& FMConst::defaultJLinkDownloaderCmd()
{
    // The J-Link tool is not located; the bare name it was given at start-up is returned.
    return defaultJLinkDownloaderCmd_;
}

void FMConst::setExternalToolsLoader(ExternalToolsLoader loader)
{
    // The store is atomic, so the loader can be registered from a thread other than the one
    // running initExternalTools.
    s_externalToolsLoader.store(loader);
}

const QString FMConst::TOOL_FALLBACK_WARNING
    = QStringLiteral("Tool %1: \"%2\" is not found, \"%3\" is used instead");

QString FMConst::locateTool(const QString& path)
{
    // An empty path stays empty, and any path containing '/' is returned unchanged without
    // checking that it exists.
    if (path.isEmpty() || path.contains(QLatin1Char('/'))) {
        return path;
    }
    const QString found = QStandardPaths::findExecutable(path);
    return found.isEmpty() ? QString() : found;
}

QString FMConst::applyEnumerationTimeoutVariable()
{
    // When the variable is unset, OS_NO_ENUM is left as it is and the empty result means there is
    // nothing to report.
    if (!qEnvironmentVariableIsSet(ENUMERATION_TIMEOUT_VARIABLE)) {
        return QString();
    }
    const QString text = qEnvironmentVariable(ENUMERATION_TIMEOUT_VARIABLE);
    bool ok = false;
    // The text is trimmed and read in base 10, so " 300 " is accepted and "0x10" is refused.
    const int seconds = text.trimmed().toInt(&ok, 10);
    // For example, "0" or a value above ENUMERATION_TIMEOUT_MAX leaves OS_NO_ENUM unchanged; the
    // message is returned for the caller to log.
    if (!ok || seconds < 1 || seconds > ENUMERATION_TIMEOUT_MAX) {
        return QStringLiteral("%1=\"%2\" is not a number of seconds from 1 to %3: the time-out to be "
                              "enumerated stays %4 s")
            .arg(QLatin1String(ENUMERATION_TIMEOUT_VARIABLE), OutsideText::forLine(text, 40))
            .arg(ENUMERATION_TIMEOUT_MAX)
            .arg(OS_NO_ENUM.load());
    }
    OS_NO_ENUM = seconds;
    return QString();
}

void FMConst::initExternalTools(const QString& file)
{
    // Every write below, including the loader's, goes through this one object, and the file is
    // synced once at the end.
    const std::unique_ptr<QSettings> openedSettings = SettingsFile::open(file);
    QSettings& settings = *openedSettings;

    QMap<QString, QString> fallbacks;
    // The order is adb, fastboot, dfu-util and then J-Link; each entry can add its default to
    // fallbacks.
    checkBuiltInTool(settings, QStringLiteral("adb"), KEY_ADB, &FMConst::defaultAdbCmd, fallbacks);
    checkBuiltInTool(settings, QStringLiteral("fastboot"), KEY_FASTBOOT, &FMConst::defaultFastbootCmd,
                     fallbacks);
    checkBuiltInTool(settings, QStringLiteral("dfuDownloader"), QString(), &FMConst::defaultDfuDownloaderCmd,
                     fallbacks);
    checkBuiltInTool(settings, QStringLiteral("jlinkDownloader"), QString(),
                     &FMConst::defaultJLinkDownloaderCmd, fallbacks);

    // The registry sees the values written above through the same object.
    if (const ExternalToolsLoader loader = s_externalToolsLoader.load()) {
        // With no loader registered, only the built-in entries are written.
        loader(settings, fallbacks);
    }

    // A failed write is only logged; the caller gets no error back.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        MessageHandler::instance()->logMessage(
            LOG_WARNING, QStringLiteral("Cannot write the external-tools file ") + settings.fileName());
    }
}

QString FMConst::PellumToolId()
{
    return QStringLiteral("pellumTool");
}

void FMConst::deviceEthernetIpRange(uint8_t& digit1, uint8_t& digit2, uint8_t& digit3, uint8_t& digit4Min,
                                    uint8_t& digit4Max)
{
    // The current range is copied into the five output parameters.
    digit1 = ipDigit1;
    digit2 = ipDigit2;
    digit3 = ipDigit3;
    digit4Min = ipDigit4Min;
    digit4Max = ipDigit4Max;
}

QString FMConst::deviceEthernetIpRange()
{
    return rangeText(ipDigit1, ipDigit2, ipDigit3, ipDigit4Min, ipDigit4Max);
}

bool FMConst::setDeviceEthernetIpRange(uint8_t digit1, uint8_t digit2, uint8_t digit3, uint8_t digit4Min,
                                       uint8_t digit4Max)
{
    const QString range = rangeText(digit1, digit2, digit3, digit4Min, digit4Max);
    // A first octet of 0, or of 224 and above, is refused.
    if (digit1 == 0 || digit1 >= 224) {
        logInvalidRange(range, " (invalid A, B or C Class address)");
        return false;
    }
    // A range is usable when some octet below the class's network part is
    // neither a network (0) nor a broadcast (255) address.
    const bool hostRange = isHostOctet(digit4Min) && digit4Max != 0 && digit4Max != 255;
    bool accepted = false;
    if (digit1 <= 127) {
        accepted = isHostOctet(digit2) || isHostOctet(digit3) || hostRange;
    } else if (digit1 <= 191) {
        // Class B (128 to 191) allows only the third octet or the final range.
        accepted = isHostOctet(digit3) || hostRange;
    } else {
        accepted = hostRange;
    }
    if (!accepted) {
        logInvalidRange(range, " (broadcast or network IP detected)");
        return false;
    }
    // The range is stored only after every check passes, so a refused range keeps the previous
    // one.
    ipDigit1 = digit1;
    ipDigit2 = digit2;
    ipDigit3 = digit3;
    ipDigit4Min = digit4Min;
    ipDigit4Max = digit4Max;
    return true;
}

bool FMConst::setDeviceEthernetIpRange(QString range)
{
    // This allows four groups of one to three digits, with an optional "-max" group after the
    // last.
    QRegExp pattern(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})(?:-([0-9]{1,3}))?$"),
        Qt::CaseSensitive, QRegExp::RegExp2);
    if (!pattern.exactMatch(range)) {
        logInvalidRange(range, " (bad format)");
        return false;
    }
    uint8_t digits[5] = {};
    for (int i = 0; i < 5; ++i) {
        QString capture = pattern.cap(i + 1);
        if (i == 4 && capture.isEmpty()) {
            // Without "-max" the range holds the one address.
            capture = pattern.cap(4);
        }
        bool ok = false;
        // Three digits can reach 999, which fits a ushort; so "300" parses but is refused below.
        const ushort value = capture.toUShort(&ok, 10);
        // An octet above 255 is no octet; refuse it rather than wrap it.
        if (!ok || value > 255) {
            logInvalidRange(range, " (bad digit format)");
            return false;
        }
        digits[i] = static_cast<uint8_t>(value);
    }
    // The numeric overload then applies the class checks and stores the range.
    return setDeviceEthernetIpRange(digits[0], digits[1], digits[2], digits[3], digits[4]);
}

bool FMConst::isOnDemandMode()
{
    return ON_DEMAND_FLASH;
}

void FMConst::setFlashLogResultEnabled(bool enabled)
{
    flashLogResultEnabled_ = enabled;
}

void FMConst::setFlashLogResultAppend(bool append)
{
    flashLogResultAppend_ = append;
}

void FMConst::setApplicationLogEnabled(bool enabled)
{
    applicationLogEnabled_ = enabled;
}

void FMConst::setApplicationLogFileNamePattern(const QString& pattern)
{
    applicationLogFileNamePattern_ = pattern;
}

// Sets both values in one call; like every setter here, it stores them without checking.
void FMConst::setApplicationLog(bool enabled, const QString& pattern)
{
    applicationLogEnabled_ = enabled;
    applicationLogFileNamePattern_ = pattern;
}

void FMConst::setFlashLogResultContent(const QString& content)
{
    flashLogResultContent_ = content;
}

void FMConst::setFlashLogResultFileNamePattern(const QString& pattern)
{
    flashLogResultFileNamePattern_ = pattern;
}

// The folder is taken as given; nothing here checks that it exists or creates it.
void FMConst::setLogDirectory(const QString& directory)
{
    logDirectory_ = directory;
}

void FMConst::setDeviceFlashLogEnabled(bool enabled)
{
    deviceFlashLogEnabled_ = enabled;
}

void FMConst::setDeviceFlashLogFileNamePattern(const QString& pattern)
{
    deviceFlashLogFileNamePattern_ = pattern;
}
