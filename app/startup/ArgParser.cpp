/*
 * Turns a console command line into an ArgParser::Options record and a result code. generateTask
 * first resets the options and a few process-wide flags, then walks getopt_long over the option
 * table, with one switch case per option code. Some options act at once instead of only filling
 * the record: --adb and --fastboot register a tool path, -l sets the log level, and --always-unzip
 * sets global flags. After the loop come the cross-option rules: clean-eMMC requirements, the flag
 * derived from the SoC serial, and the check for a missing flash file. Small helpers read option
 * values and write to the shared message log.
 */
#include "ArgParser.h"

#include "ExternalToolManager.h"
#include "FMConst.h"
#include "FileManager2.h"
#include "FlashUtils.h"
#include "MessageHandler.h"
#include "ToolConst.h"
#include "Vorteq.h"
#include "VtqErrorCode.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <getopt.h>

#include <limits>

namespace {

// The long options; the code is what getopt_long returns, and options that
// share a code behave alike.
const struct option long_options[] = {
    { "cli", no_argument, nullptr, 0 },
    { "vid", required_argument, nullptr, '!' },
    { "pid", required_argument, nullptr, '"' },
    { "skip-flash", no_argument, nullptr, '#' },
    { "debuglog", no_argument, nullptr, '0' },
    { "debug-log", no_argument, nullptr, '0' },
    { "device-mgr-log-level", optional_argument, nullptr, '1' },
    { "device-detection-timeout", required_argument, nullptr, '3' },
    { "set-parameter-value", required_argument, nullptr, '4' },
    { "fastboot", required_argument, nullptr, '5' },
    { "flashfile-type", required_argument, nullptr, '8' },
    { "search-only", no_argument, nullptr, '9' },
    { "adb", required_argument, nullptr, 'a' },
    { "board", required_argument, nullptr, 'b' },
    { "configuration", required_argument, nullptr, 'c' },
    { "deamon", no_argument, nullptr, 'd' },
    { "flash-file", required_argument, nullptr, 'f' },
    { "help", no_argument, nullptr, 'h' },
    { "fru-value", required_argument, nullptr, 'k' },
    { "log-level", required_argument, nullptr, 'l' },
    { "test-flashfile", no_argument, nullptr, 't' },
    { "xml-filename", required_argument, nullptr, 'x' },
    { "flash-filename", required_argument, nullptr, 'x' },
    { "zip-file", required_argument, nullptr, 'z' },
    { "clean-emmc", no_argument, nullptr, 'C' },
    { "fw-dnx", required_argument, nullptr, 'D' },
    { "fw-image", required_argument, nullptr, 'E' },
    { "enable-group", required_argument, nullptr, 'G' },
    { "disable-group", required_argument, nullptr, 'G' },
    { "status-server", optional_argument, nullptr, 'I' },
    { "status-server-port", required_argument, nullptr, 'J' },
    { "status-server-max-clients", required_argument, nullptr, 'K' },
    { "wait-client-timeout", required_argument, nullptr, 'N' },
    { "soc-sn", required_argument, nullptr, 'O' },
    { "dnx-sn", required_argument, nullptr, 'O' },
    { "build-info-output", required_argument, nullptr, 'P' },
    { "reboot", optional_argument, nullptr, 'R' },
    { "os-sn", required_argument, nullptr, 'S' },
    { "timeout", required_argument, nullptr, 'T' },
    { "buildvariant", required_argument, nullptr, 'U' },
    { "get-latest-version", optional_argument, nullptr, 'V' },
    { "always-unzip", no_argument, nullptr, 'W' },
    { nullptr, 0, nullptr, 0 },
};

// The leading colon makes getopt_long print nothing and report a missing
// argument as ':'.
const char short_options[] = ":hdtz:f:l:x:c:";

// These two levels bound both -l (through setLogLevel, which clamps) and --device-mgr-log-level
// (which rejects a value outside them).
const int MIN_LOG_LEVEL = LOG_FATAL;
const int MAX_LOG_LEVEL = LOG_TRACE;

void logLine(LOGLEVEL level, const QString& text)
{
    // Every parser message goes through the message log's singleton, at the level given, so -l
    // applied earlier in the same command line already filters what follows.
    MessageHandler::instance()->logMessage(level, text);
}

QString arg(const char* text)
{
    // Arguments are decoded with the local 8-bit codec, the same one Cli::regenerateArg uses to
    // encode them.
    return QString::fromLocal8Bit(text);
}

// The last command-line word the current option consumed.
QString lastWord(char** argv)
{
    // getopt_long has already moved optind past the words the option used, so optind - 1 is the
    // last of them. For "prog --vid" with nothing after it, the ':' case logs "--vid".
    return optind > 0 ? arg(argv[optind - 1]) : QString();
}

// The value of an option whose argument is optional: the one after "=", or
// else the next word when there is one that does not begin with "-" (it is
// consumed); null when there is neither.
QString optionalValue(int argc, char** argv)
{
    // getopt_long fills optarg for an optional argument only in the "--opt=value" form.
    if (optarg != nullptr) {
        return arg(optarg);
    }
    // Consuming the word by advancing optind makes getopt_long go on after it. A next word such as
    // "-1" is left alone and is then parsed as an option of its own.
    if (optind < argc && argv[optind] != nullptr && argv[optind][0] != '-') {
        return arg(argv[optind++]);
    }
    // A null string, not an empty one: callers use isNull() to tell "no value" from "--opt=".
    return QString();
}

// Registers an external tool given on the command line. Only an existing
// regular file the user may execute is taken; the registry gets its absolute
// path, so the program run later is the one checked here (a bare name would
// otherwise be looked up on PATH).
bool registerTool(const QString& id, const QString& path)
{
    const QFileInfo info(path);
    // The check needs a regular file with the owner's execute bit; a directory or a plain data
    // file is refused even though it exists.
    if (!QFile::exists(path) || !info.isFile() || !(QFile::permissions(path) & QFile::ExeUser)) {
        logLine(
            LOG_ERROR,
            QStringLiteral("Invalid %1 file '%2': File not found or not an executable file").arg(id, path));
        // The caller turns this false into an invalid-options result, which ends parsing at once.
        return false;
    }
    // Without a registry the path is checked but not stored, and the option still counts as
    // accepted.
    if (ExternalToolManager* manager = FlashUtils::m_pkManager) {
        manager->setTool(id, info.absoluteFilePath());
    }
    return true;
}

void logHelp()
{
    // The help text is written at INFO level, so a -l given before -h can hide it.
    logLine(LOG_INFO, Vorteq::help_message);
}

} // namespace

// Defaults before any option: no vendor or product filter, reboot mode 1, the console default
// timeout, and a detection timeout of all ones, which Cli reads as "no detection timer".
ArgParser::Options::Options()
    : vid(0)
    , pid(0)
    , reboot(1)
    , timeout(ToolConst::DEFAULT_CLI_TIMEOUT)
    , deviceDetectionTimeout(std::numeric_limits<quint64>::max())
    , skipFlash(false)
    , testFlashFile(false)
    , deamon(false)
    , alwaysUnzip(false)
    , cleanEmmc(false)
    , debugLog(false)
    , deviceManagerLogLevel(3)
{
}

ArgParser::Options::~Options() = default;

bool ArgParser::Options::isValid() const
{
    // A product id alone is refused; a vendor id alone matches any product of that vendor in
    // Cli::do_startFlash.
    if (vid == 0 && pid != 0) {
        logLine(LOG_ERROR, QStringLiteral("Product ID can not be specified without Vendor ID"));
        return false;
    }
    // An empty flash file passes here because generateTask has already stopped with 1 when none
    // was given.
    if (flashFile.isEmpty() || QFile::exists(flashFile)) {
        return true;
    }
    // Clean-eMMC mode replaces the flash file with the marker "none", which is accepted even
    // though no file of that name exists.
    if (cleanEmmc && flashFile == QLatin1String("none")) {
        return true;
    }
    logLine(LOG_ERROR, QStringLiteral("flash file '") + flashFile + QStringLiteral("' doesn't exist"));
    return false;
}

int ArgParser::generateTask(int argc, char** argv, Options& options)
{
    // Every parse starts from default options, so nothing from an earlier parse leaks into this
    // one.
    options = Options();
    // The three history-removal settings are cleared for every console run; none of the options
    // below sets them.
    FMConst::REMOVE_HISTORY_AGE = 0;
    FMConst::REMOVE_HISTORY_FLAG = false;
    FMConst::REMOVE_HISTORY_ASK = false;

    // 0 makes getopt_long start over, permutation state included.
    optind = 0;
    // Setting opterr to 0 keeps getopt_long from printing its own diagnostics to stderr; all
    // reporting goes through logLine below.
    opterr = 0;
    int index = 0;
    int code;
    while ((code = getopt_long(argc, argv, short_options, long_options, &index)) != -1) {
        switch (code) {
        // "--cli" has code 0 and no flag pointer, so getopt_long returns 0 for it; the option is
        // accepted and changes nothing.
        case 0:
            break;
        case '!':
        case '"': {
            const QString value = arg(optarg);
            bool ok = false;
            // The ids are read as hexadecimal into 16 bits: "8087" gives 0x8087, while "10000"
            // (above 0xFFFF) or "xyz" fails and stops the parse.
            const quint16 id = value.toUShort(&ok, 16);
            if (!ok) {
                logLine(LOG_ERROR,
                        (code == '!' ? QStringLiteral("Invalid Vendor ID (")
                                     : QStringLiteral("Invalid Product ID ("))
                            + value + QStringLiteral(")"));
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            (code == '!' ? options.vid : options.pid) = id;
            break;
        }
        case '#':
            options.skipFlash = true;
            break;
        case '0':
            options.debugLog = true;
            break;
        case 'C':
            options.cleanEmmc = true;
            break;
        case 'd':
            options.deamon = true;
            break;
        case 't':
            options.testFlashFile = true;
            break;
        case '1': {
            // A bare "--device-mgr-log-level" turns logging up to the highest level;
            // "--device-mgr-log-level 2" and "--device-mgr-log-level=2" both give 2.
            const QString value = optionalValue(argc, argv);
            if (value.isNull()) {
                options.deviceManagerLogLevel = MAX_LOG_LEVEL;
                break;
            }
            bool ok = false;
            const int level = value.toInt(&ok, 10);
            if (!ok || level < MIN_LOG_LEVEL || level > MAX_LOG_LEVEL) {
                logLine(
                    LOG_ERROR,
                    QStringLiteral("Input a number between [%1, %2] for device manager log level\nFor more "
                                   "infomation, see output of --help")
                        .arg(MIN_LOG_LEVEL)
                        .arg(MAX_LOG_LEVEL));
                logLine(LOG_ERROR, QStringLiteral("Invalid option for device manager log level"));
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            options.deviceManagerLogLevel = level;
            break;
        }
        case '3': {
            bool ok = false;
            // Base 10 only, and the value is stored unclamped; Cli caps it to an int when it arms
            // the timer.
            const quint64 value = arg(optarg).toULongLong(&ok, 10);
            if (!ok) {
                logLine(LOG_ERROR, QStringLiteral("Invalid value for --device-detection-timeout"));
                return VtqErrorCode::ERR_CLI_INVALID_ARGUMENT;
            }
            options.deviceDetectionTimeout = value;
            break;
        }
        case '4': {
            const QString value = optarg != nullptr ? arg(optarg) : QString();
            if (value.isEmpty()) {
                logLine(LOG_ERROR, QStringLiteral("Missing value for --set-parameter-value"));
                return VtqErrorCode::ERR_CLI_MISSING_ARGUMENTS;
            }
            // The key is everything before the first "=", and the value must not be empty: "a=b=c"
            // gives key "a" and value "b=c", while "=x" and "a=" are refused. A repeated key keeps
            // its last value.
            static const QRegularExpression format(QStringLiteral("^([^=]+)=(.+)$"));
            const QRegularExpressionMatch match = format.match(value);
            if (!match.hasMatch()) {
                logLine(LOG_ERROR, QStringLiteral("Invalid value format for --set-parameter-value"));
                return VtqErrorCode::ERR_CLI_INVALID_ARGUMENT;
            }
            // The check is on isNull(), so even "--fru-value=" with an empty value excludes this
            // option. Whichever of the two options comes second is the one that fails.
            if (!options.fruValue.isNull()) {
                logLine(LOG_ERROR,
                        QStringLiteral("--set-parameter-value and --fru-value are mutually exclusive"));
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            options.parameterValues.insert(match.captured(1), match.captured(2));
            break;
        }
        case '5':
            // The tool is registered while parsing, before any later option is looked at. A bad
            // path stops the parse, but tools registered by earlier options stay registered.
            if (!registerTool(QStringLiteral("fastboot"), arg(optarg))) {
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            break;
        case 'a':
            if (!registerTool(QStringLiteral("adb"), arg(optarg))) {
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            break;
        case 'c':
            options.configuration = arg(optarg);
            break;
        case 'x':
            options.xmlFilename = arg(optarg);
            break;
        case 'D':
            options.fwDnx = arg(optarg);
            break;
        case 'E':
            options.fwImage = arg(optarg);
            break;
        case 'O':
            options.socSerial = arg(optarg);
            break;
        case 'S':
            options.osSerial = arg(optarg);
            break;
        case 'z':
            // -z takes the file without classifying it, so any document left by an earlier -f is
            // dropped. Of -z and -f, the last one given wins.
            options.flashFile = arg(optarg);
            options.flashFileDocument = JsonObject();
            break;
        case 'P':
            options.buildInfoOutput = arg(optarg);
            break;
        case 'f': {
            const QString value = arg(optarg);
            // The file is accepted if its expected types include any of the three kinds. For a
            // JSON flash file, the document read here is kept so that Cli::loadFlashFile does not
            // read the file again.
            const FileManager2::FileTypes accepted
                = FileManager2::FT_HARDWARE | FileManager2::FT_ARCHIVE | FileManager2::FT_FLASH_FILE;
            JsonObject document;
            if (!(FileManager2::getExpectedFileTypes(value, &document) & accepted)) {
                logLine(LOG_ERROR, QStringLiteral("Unknown flash file type: %1").arg(value));
                logLine(LOG_ERROR, QStringLiteral("Invalid option"));
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            options.flashFile = value;
            options.flashFileDocument = document;
            break;
        }
        case 'G':
            // Both long options share the code 'G', and neither has a short form, so index always
            // names the long option that matched. Its name decides whether the group is enabled or
            // disabled.
            options.groups.insert(arg(optarg), qstrcmp(long_options[index].name, "enable-group") == 0);
            break;
        case 'h':
            // Help ends parsing at once: options after -h are not looked at, and the result 1
            // means "stop with success".
            logHelp();
            return 1;
        case 'k':
            if (!options.parameterValues.isEmpty()) {
                logLine(LOG_ERROR,
                        QStringLiteral("--fru-value and --set-parameter-value are mutually exclusive"));
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            options.fruValue = arg(optarg);
            break;
        case 'l':
            // The level is applied to the message log right away. Only text that is not a number
            // fails here; out-of-range numbers are clamped with a warning.
            if (!setLogLevel(optarg)) {
                logLine(
                    LOG_ERROR,
                    QStringLiteral("Input a number between [%1, %2] for log level\nFor more infomation, see "
                                   "output of --help")
                        .arg(MIN_LOG_LEVEL)
                        .arg(MAX_LOG_LEVEL));
                logLine(LOG_ERROR, QStringLiteral("Invalid option for log level"));
                return VtqErrorCode::ERR_CLI_INVALID_OPTIONS;
            }
            break;
        case 'R': {
            QString value = optionalValue(argc, argv);
            if (value.isNull()) {
                // A bare "--reboot" counts as 1.
                value = QStringLiteral("1");
            }
            // The magnitude of the lowest int does not fit an int: it is
            // capped instead of overflowing.
            const qint64 magnitude = qAbs(qint64(value.toInt(nullptr, 10)));
            options.reboot = int(qMin<qint64>(magnitude, std::numeric_limits<int>::max()));
            break;
        }
        case 'T': {
            bool ok = false;
            // Any int is stored, including 0 and negative values; Cli::init arms no timer for
            // values below 1.
            const int minutes = arg(optarg).toInt(&ok, 10);
            if (!ok) {
                logLine(LOG_ERROR, QStringLiteral("Invalid value for --timeout"));
                return VtqErrorCode::ERR_CLI_INVALID_ARGUMENT;
            }
            options.timeout = minutes;
            break;
        }
        case 'W':
            options.alwaysUnzip = true;
            // This option sets global unzip flags as well as the option field, so the effect
            // reaches code that never reads Options.
            FMConst::ALWAYS_UNZIP_FLAG = true;
            FMConst::ALWAYS_UNZIP_FLAG_ARTIFACTORY = true;
            break;
        case ':':
            logLine(LOG_ERROR, QStringLiteral("Missing argument for \"%1\"").arg(lastWord(argv)));
            return VtqErrorCode::ERR_CLI_MISSING_ARGUMENTS;
        default:
            // Unknown or ambiguous options and the accepted options this
            // program does nothing with.
            logLine(LOG_WARNING, QStringLiteral("Invalid option: %1").arg(lastWord(argv)));
            break;
        }
    }

    if (options.cleanEmmc) {
        // Clean-eMMC mode overrides any flash file given with -f or -z, and the "none" marker also
        // gets past the empty-file check below.
        options.flashFile = QStringLiteral("none");
        if (options.socSerial.isEmpty()) {
            logLine(LOG_ERROR,
                    QStringLiteral(
                        "Please specify a soc serial number (using --soc-sn) to use the clean emmc option"));
            return VtqErrorCode::ERR_CLI_MISSING_OPTIONS;
        }
        // Both firmware paths must be given and must exist; checking only one of them is not
        // enough.
        if (options.fwDnx.isEmpty() || !QFileInfo::exists(options.fwDnx) || options.fwImage.isEmpty()
            || !QFileInfo::exists(options.fwImage)) {
            logLine(
                LOG_ERROR,
                QStringLiteral("Please specify the fw DnX and the corresponding image (using --fw-dnx and "
                               "--fw-image) to use the clean emmc option"));
            return VtqErrorCode::ERR_CLI_MISSING_OPTIONS;
        }
    }

    // This global is set to true exactly when no SoC serial was given, whatever the other options
    // say.
    FMConst::USE_TRELK_SOLO = options.socSerial.isEmpty();

    // With no flash file, the help and a hint are logged and the run stops with success (1), not
    // with an error code.
    if (options.flashFile.isEmpty()) {
        logHelp();
        logLine(
            LOG_INFO,
            QStringLiteral("Please specify a .zip, .tgz, .xml or .json file (\"-f\" option) \n\t to start "
                           "flashing"));
        return 1;
    }
    return VtqErrorCode::ERR_NONE;
}

bool ArgParser::setLogLevel(const char* text)
{
    const QString given = arg(text);
    bool ok = false;
    // Base 0 reads C notation: "0x3" gives 3, and "010" gives 8, which is above the highest level
    // and so is clamped with a warning.
    int level = given.toInt(&ok, 0);
    if (!ok) {
        return false;
    }
    if (level < MIN_LOG_LEVEL || level > MAX_LOG_LEVEL) {
        const int clamped = level < MIN_LOG_LEVEL ? MIN_LOG_LEVEL : MAX_LOG_LEVEL;
        logLine(LOG_WARNING,
                QStringLiteral("Log level must in [%1, %2], convert %3 to %4")
                    .arg(MIN_LOG_LEVEL)
                    .arg(MAX_LOG_LEVEL)
                    .arg(given)
                    .arg(clamped));
        level = clamped;
    }
    // The level is cast to the log-level enum only after clamping, so the value is always one of
    // the enum's range.
    MessageHandler::instance()->setLogLevel(static_cast<LOGLEVEL>(level));
    return true;
}

int ArgParser::getUpdate(bool, bool, QString, Options&)
{
    return VtqErrorCode::ERR_CLI_UPDATE_FAILED;
}
