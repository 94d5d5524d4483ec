/*
 * Drives one console flashing run from the parsed command line to an exit code. init parses the
 * arguments and arms the overall time-out, and it must run before start. start then builds a flash
 * configuration: either a clean-eMMC command, or one chosen from a loaded flash file or archive,
 * with groups and parameter values applied. After that it either hands the configuration to the
 * flash manager on demand (deamon) or goes into the device phase: scan, optional reboot, and a
 * flash started on a matching or download-mode device, or one that waits for detections. The flags
 * m_bStarted, m_bClosed and m_bFinished are shared by these paths. emitFinished reports the first
 * exit code only, and close, stop and the two time-outs cancel whatever was started.
 */
#include "Cli.h"

#include <DeviceManager.h>
#include <DeviceManagerProgramTool.h>
#include <FMConst.h>
#include <FileManager2.h>
#include <FlashCommand.h>
#include <FlashConfiguration.h>
#include <FlashFileManager.h>
#include <FlashGroup.h>
#include <FlashManager.h>
#include <FlashParameter.h>
#include <FlashParameterValue.h>
#include <FlashParameterValueString.h>
#include <FlashUtils.h>
#include <FlashVariable.h>
#include <FlashVariableValue.h>
#include <JsonObject.h>
#include <ToolStop.h>
#include <TrelkFlashCommand.h>
#include <VtqErrorCode.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include <ToolProcess.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// This is the same all-ones value as the Options default; openDevicePhase arms no detection timer
// when the option still holds it.
const quint64 NO_DETECTION_TIMEOUT = std::numeric_limits<quint64>::max();

// The flash files an archive may hold beside others, in order of preference.
const QStringList& sc_kDefaultFlashFiles()
{
    // These are only consulted when an archive holds several flash files; the list is built once
    // and shared.
    static const QStringList names = { QStringLiteral("flash.json"), QStringLiteral("flash.xml") };
    return names;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString portPrefix(const DevicePtr& device)
{
    // The prefix used by the per-device log lines in do_startFlash.
    return QStringLiteral("Port ") + device->getPort().toString();
}

// The firmware-download command that wipes the eMMC of a SoC in download
// mode: the firmware image and its DnX, blank OS images, the GP flag that
// asks for the wipe, and the library's wipe-IFWI option on.
QSharedPointer<FlashCommand> makeCleanEmmcCommand(const QString& fwImage, const QString& fwDnx)
{
    const QString blank = QStringLiteral("BLANK.bin");
    // Both firmware paths are made absolute, so the command does not depend on the current
    // directory when it runs later.
    return QSharedPointer<FlashCommand>(
        new TrelkFlashCommand(QFileInfo(fwImage).absoluteFilePath(), QFileInfo(fwDnx).absoluteFilePath(),
                              blank, blank, QStringLiteral("0x80000000"), QString(), QString(), true));
}

} // namespace

Cli::Cli(FlashManager* flashManager, DeviceManager* deviceManager)
    : m_pkFlashManager(flashManager)
    , m_pkDeviceManager(deviceManager)
{
    // Names this driver's log handler, so its messages can be told apart in the log.
    getLogHandler()->setName(QStringLiteral("Cli"));
    // The flash manager's result crosses threads: its argument types must be
    // known to the queued connection.
    qRegisterMetaType<FlashDevice2Ptr>("FlashDevice2Ptr");
    qRegisterMetaType<FlashTypes::FlashStatus>("FlashTypes::FlashStatus");
    qRegisterMetaType<FlashTypes::CommandType>("FlashTypes::CommandType");
    qRegisterMetaType<DevicePtr>("DevicePtr");
    // The scans the driver waits for begin with the scanners' first round.
    m_ullStopEndedRuns = DeviceManagerProgramTool::stopEndedRuns().count;
}

Cli::~Cli()
{
    qDebug("destructor Cli ...");
    // The timers stop first, so neither can fire into a half-destroyed driver.
    m_kCliTimer.stop();
    m_kDetectionTimer.stop();
    m_kFlashFile.reset();
    m_pkFlashManager = nullptr;
    // Deleting a ToolProcess stops a reboot tool that is still running and waits for it.
    delete m_pkAdbRebootProcess;
    m_pkAdbRebootProcess = nullptr;
    delete m_pkFastbootRebootProcess;
    m_pkFastbootRebootProcess = nullptr;
    qDebug("destructor Cli OK");
}

const ArgParser::Options& Cli::getOptions() const
{
    return m_kOptions;
}

bool Cli::regenerateArg(int& argc, char**& argv)
{
    const QStringList arguments = QCoreApplication::arguments();
    const int count = arguments.size();
    // calloc zeroes the extra slot, so argv[argc] is null, as getopt_long expects at the end of
    // the vector.
    char** array = static_cast<char**>(std::calloc(size_t(count) + 1, sizeof(char*)));
    if (array == nullptr) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Each argument is encoded with the local 8-bit codec, which matches the fromLocal8Bit
        // decoding in ArgParser.
        array[i] = strdup(arguments.at(i).toLocal8Bit().constData());
        if (array[i] == nullptr) {
            return false;
        }
    }
    argc = count;
    argv = array;
    return true;
}

int Cli::cliTimeoutInterval(int minutes)
{
    // The multiplication is done in 64 bits so it cannot overflow: 36000 minutes is 2,160,000,000
    // ms, above INT_MAX, and is capped to 2,147,483,647 ms (about 24.8 days) for QTimer.
    const qint64 milliseconds = qint64(minutes) * 60000;
    return milliseconds > INT_MAX ? INT_MAX : int(milliseconds);
}

int Cli::detectionTimeoutInterval(quint64 milliseconds)
{
    // For example, 3,000,000,000 ms is capped to INT_MAX, while 5000 ms passes through unchanged.
    return milliseconds > quint64(INT_MAX) ? INT_MAX : int(milliseconds);
}

int Cli::exitCodeOf(FlashTypes::FlashStatus status, FlashTypes::CommandType commandType)
{
    if (status == FlashTypes::Success) {
        return VtqErrorCode::ERR_NONE;
    }
    // A failure is mapped by the kind of command that failed: fastboot, adb, shell and modem
    // commands all give the same Android code, and any other kind gives the unknown code.
    switch (commandType) {
    case FlashTypes::Ifwi:
        return VtqErrorCode::ERR_FLASH_IFWI_FAILED;
    case FlashTypes::Fastboot:
    case FlashTypes::Adb:
    case FlashTypes::Shell:
    case FlashTypes::Modem:
        return VtqErrorCode::ERR_FLASH_ANDROID_FAILED;
    case FlashTypes::DeviceEnumeration:
        return VtqErrorCode::ERR_FLASH_ENUMERATION_TIMEOUT;
    case FlashTypes::InitialDeviceState:
        return VtqErrorCode::ERR_FLASH_INVALID_DEVICE_STATE;
    default:
        return VtqErrorCode::ERR_FLASH_UNKNOWN;
    }
}

int Cli::init()
{
    int argc = 0;
    char** argv = nullptr;
    // A rebuilt argv is parsed instead of main's, so the parser sees the arguments as the
    // application object holds them.
    if (!regenerateArg(argc, argv)) {
        return fail(VtqErrorCode::ERR_CLI_OUT_OF_MEMORY);
    }
    const int rc = ArgParser::generateTask(argc, argv, m_kOptions);
    // A 1 from the parser (help shown, or no flash file given) is passed on unchanged, and the
    // caller reads it as a stop with success.
    if (rc != 0) {
        return fail(rc);
    }
    if (m_pkDeviceManager != nullptr) {
        // The device manager's filter level comes from --device-mgr-log-level. The int is cast to
        // Logger's level enum, so the two enums' numbering must agree.
        m_pkDeviceManager->getLogHandler()->setFilterLevel(
            static_cast<Logger::LogLevel>(m_kOptions.deviceManagerLogLevel));
    }
    // With "--timeout 0" or in deamon mode the run has no overall limit; otherwise the timer fires
    // once per interval, and the first firing ends the run.
    if (m_kOptions.timeout < 1 || m_kOptions.deamon) {
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("CLI Flash timeout not activated"));
    } else {
        connect(&m_kCliTimer, &QTimer::timeout, this, &Cli::do_cliTimeout);
        getLogHandler()->logMessage(
            Logger::DEBUG, QStringLiteral("CLI Flash timeout set to %1 min").arg(m_kOptions.timeout));
        m_kCliTimer.start(cliTimeoutInterval(m_kOptions.timeout));
    }
    return VtqErrorCode::ERR_NONE;
}

int Cli::fail(int code)
{
    // Every failure path comes through here, so a loaded flash file is released whatever step
    // refused the run.
    m_kFlashFile.reset();
    return code;
}

int Cli::start()
{
    // This also catches a flash file that was removed between parsing and now, because isValid
    // checks that it exists.
    if (!m_kOptions.isValid()) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Error Invalid options"));
        return fail(VtqErrorCode::ERR_CLI_INVALID_OPTIONS);
    }

    if (m_kOptions.cleanEmmc) {
        // Clean-eMMC mode turns this global flag off before building its own command.
        FMConst::FORCE_GP_FLAG = false;
        // No flash file is loaded in this mode, so every parameter value
        // given names an unknown parameter.
        const int rc = applyParameterValues();
        if (rc != 0) {
            return rc;
        }
        const QSharedPointer<FlashCommand> command
            = makeCleanEmmcCommand(m_kOptions.fwImage, m_kOptions.fwDnx);
        const QString name = QStringLiteral("Clean EMMC");
        // The configuration starts in firmware download mode and has no parameters, so only the
        // single command appended below runs.
        m_kConfiguration = QSharedPointer<FlashConfiguration>::create(
            DnxFw, FlashConfiguration::Disabled, QStringLiteral("CleanEMMC"), name, name, name, QString(),
            false, std::map<QString, QSharedPointer<FlashParameter>>(), std::map<QString, QString>());
        m_kConfiguration->appendCommand(command);
    } else {
        int rc = loadFlashFile();
        if (rc != 0) {
            return rc;
        }
        if (!m_kFlashFile) {
            getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Invalid flash file"));
            return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
        }
        rc = chooseConfiguration();
        if (rc != 0) {
            return rc;
        }
    }
    getLogHandler()->logMessage(Logger::INFO,
                                QStringLiteral("'") + m_kConfiguration->getID()
                                    + QStringLiteral("' configuration used to flash"));

    // Group switches from the command line are applied in key order and replace the
    // configuration's own settings.
    for (auto it = m_kOptions.groups.constBegin(); it != m_kOptions.groups.constEnd(); ++it) {
        m_kConfiguration->setGroupEnabled(it.key(), it.value());
    }

    int rc = applyParameterValues();
    if (rc != 0) {
        return rc;
    }

    // A null error means the configuration is usable; any text, even an empty one, refuses the
    // run.
    const QString error = m_kConfiguration->getError();
    if (!error.isNull()) {
        // The reason first, at the level the refusal is shown at.
        getLogHandler()->logMessage(Logger::ERROR, error);
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Invalid flash file"));
        return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
    }
    // The details run to a line per command: built only when written.
    if (getLogHandler()->isLoggable(Logger::DEBUG)) {
        getLogHandler()->logMessage(Logger::DEBUG, m_kConfiguration->getDetails());
    }

    // A failure to write the build-information file is logged but does not stop the run.
    if (!m_kOptions.buildInfoOutput.isEmpty() && !generateBuildInfoFile(m_kConfiguration, m_kOptions)) {
        getLogHandler()->logMessage(Logger::ERROR,
                                    QStringLiteral("Fail to generate file with build properties (")
                                        + m_kOptions.buildInfoOutput + QStringLiteral(")"));
    }

    if (m_kOptions.skipFlash) {
        // --skip-flash stops with success (1) after everything above, including the
        // build-information file, has been done.
        return fail(1);
    }

    if (m_kOptions.deamon) {
        // In deamon mode the flash manager starts flashes on demand with this configuration. This
        // driver arms no overall timer and does not enter the device phase.
        m_pkFlashManager->setFlashManagerBehavior(FMConst::FM_BEHAVIOR_NO_POLL);
        m_pkFlashManager->setFlashManagerMode(FlashManager::OnDemandStart, m_kConfiguration);
        getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Waiting for devices ..."));
        return VtqErrorCode::ERR_NONE;
    }
    return openDevicePhase();
}

int Cli::loadFlashFile()
{
    const QString flashFile = m_kOptions.flashFile;
    if (flashFile.isEmpty()) {
        // The run is not refused here: start reports the missing file as an invalid flash file
        // because m_kFlashFile stays empty.
        return VtqErrorCode::ERR_NONE;
    }
    // A JSON flash file is read whole to tell its kind, by the option's check
    // or here: that reading is the one the load uses. The options let go of
    // it, so that it lives no longer than the load.
    JsonObject document = m_kOptions.flashFileDocument;
    m_kOptions.flashFileDocument = JsonObject();
    // A non-empty document means the -f check has already classified the file as a flash file;
    // otherwise the file is classified now, which also fills the document for a JSON file.
    const FileManager2::FileType type
        = document.empty() ? FileManager2::getFileType(flashFile, &document) : FileManager2::FT_FLASH_FILE;
    QString extraction;
    if (type == FileManager2::FT_ARCHIVE) {
        // The archive is unpacked into a folder that sits beside it and is named after its base
        // name.
        extraction
            = FileManager2::getFileFolder(flashFile).filePath(FileManager2::getFileBaseName(flashFile));
        // A failed unpacking into a new folder shows in the classification
        // below. A folder that is there all the same holds what an earlier
        // unpacking left, maybe from an older archive: it is not flashed.
        if (!FileManager2::unzipArchive(flashFile, extraction, m_kOptions.alwaysUnzip)
            && QDir(extraction).exists()) {
            return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
        }
    }

    QString toLoad;
    if (type == FileManager2::FT_NONE) {
        getLogHandler()->logMessage(Logger::ERROR,
                                    QStringLiteral("Flash file \"") + native(flashFile)
                                        + QStringLiteral("\" does not exists"));
        return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
    } else if (type == FileManager2::FT_FLASH_FILE) {
        // A flash file given directly is loaded as it is, and --xml-filename has no effect on it.
        if (!m_kOptions.xmlFilename.isEmpty()) {
            getLogHandler()->logMessage(
                Logger::INFO, QStringLiteral("Ignoring --xml-filename, input file is already a flash file"));
        }
        toLoad = native(flashFile);
    } else if (type == FileManager2::FT_ARCHIVE) {
        const QDir folder(extraction);
        if (!m_kOptions.xmlFilename.isEmpty()) {
            // The name given with --xml-filename is taken relative to the extraction folder.
            const QString inside = folder.absoluteFilePath(m_kOptions.xmlFilename);
            const FileManager2::FileType insideType = FileManager2::getFileType(inside, &document);
            if (insideType == FileManager2::FT_NONE) {
                getLogHandler()->logMessage(Logger::ERROR,
                                            QStringLiteral("Archive file does not contain \"")
                                                + native(m_kOptions.xmlFilename) + QStringLiteral("\""));
                return fail(VtqErrorCode::ERR_CLI_INVALID_ARGUMENT);
            }
            if (insideType != FileManager2::FT_FLASH_FILE) {
                getLogHandler()->logMessage(
                    Logger::ERROR,
                    QStringLiteral("\"") + native(m_kOptions.xmlFilename)
                        + QStringLiteral("\" exists in the archive but is not a flash file"));
                return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
            }
            toLoad = inside;
        } else {
            qDebug() << "Extraction path:" << folder.absolutePath();
            const QStringList files
                = FileManager2::getFiles(folder.absolutePath(), FileManager2::FT_FLASH_FILE);
            qDebug() << "Flash files:" << files;
            if (files.isEmpty()) {
                getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("No flash files in the archive"));
                return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
            }
            // A single flash file is taken whatever its name; only with several does the
            // preference list decide.
            if (files.size() == 1) {
                m_kOptions.xmlFilename = folder.absoluteFilePath(files.first());
            } else {
                // An entry equal to "flash.json" wins over one equal to "flash.xml". For example,
                // with a.xml and flash.xml present, flash.xml is chosen; with a.xml and b.xml, the
                // run is refused.
                for (const QString& preferred : sc_kDefaultFlashFiles()) {
                    if (files.contains(preferred)) {
                        m_kOptions.xmlFilename = folder.absoluteFilePath(preferred);
                        break;
                    }
                }
                if (m_kOptions.xmlFilename.isEmpty()) {
                    getLogHandler()->logMessage(
                        Logger::ERROR,
                        QStringLiteral("Cannot determine the flash file to use in the archive"));
                    return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
                }
            }
            // xmlFilename now holds the chosen file's absolute path, and generateBuildInfoFile
            // later writes its file name.
            toLoad = m_kOptions.xmlFilename;
        }
    } else {
        getLogHandler()->logMessage(Logger::ERROR,
                                    QStringLiteral("\"") + native(flashFile)
                                        + QStringLiteral("\" is not a flash file"));
        return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
    }
    getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Loading ") + toLoad);
    // A parsed document is handed to the loader, so the file is not read a second time; otherwise
    // the loader reads the path itself.
    m_kFlashFile = document.empty()
        ? FlashFileManager::loadFromFile(toLoad, m_kOptions.testFlashFile)
        : FlashFileManager::loadFromFile(toLoad, document, m_kOptions.testFlashFile);
    return VtqErrorCode::ERR_NONE;
}

int Cli::chooseConfiguration()
{
    m_kConfiguration.reset();
    // There is no break, so the last entry whose ID equals -c wins. Without -c, only an entry with
    // an empty ID can match.
    for (const auto& entry : m_kFlashFile->getConfigurationsList()) {
        if (entry.first == m_kOptions.configuration) {
            m_kConfiguration = entry.second;
        }
    }

    if (m_kOptions.fruValue.isNull()) {
        // Without --fru-value, the available configurations are only listed; the choice itself is
        // made below.
        if (!m_kFlashFile->getConfigurationsList().empty()) {
            getLogHandler()->logMessage(Logger::INFO,
                                        QStringLiteral("Available flash configurations:\n")
                                            + m_kFlashFile->getFlashConfigurationDetails());
        } else {
            getLogHandler()->logMessage(Logger::INFO, QStringLiteral("There is no flash configurations"));
        }
    } else {
        const QString fruValue = m_kOptions.fruValue;
        // For example, "--fru-value 42" makes a configuration named "FRU_42".
        const QString name = QStringLiteral("FRU_") + fruValue;
        getLogHandler()->logMessage(Logger::WARNING,
                                    QStringLiteral("FRU Value override option is activated (by fru-value "
                                                   "option), creating a specific flash configuration"));
        // The configuration chosen with -c is cloned. Without one, a configuration already named
        // FRU_<value> is taken as it is, or else the default configuration is cloned.
        if (m_kConfiguration) {
            m_kConfiguration = m_kConfiguration->clone(name, name);
        } else {
            m_kConfiguration = m_kFlashFile->getConfiguration(name);
            if (!m_kConfiguration && m_kFlashFile->getDefaultConfiguration()) {
                m_kConfiguration = m_kFlashFile->getDefaultConfiguration()->clone(name, name);
            }
        }
        if (m_kConfiguration) {
            // A clone has no owning file: it is bound to the loaded one so its
            // platform list and build properties apply, and it gets the
            // parameter itself since the file only reaches its own
            // configurations.
            if (!m_kConfiguration->getFlashFileManager()) {
                m_kConfiguration->setFlashFileManager(m_kFlashFile);
            }
            std::map<QString, FlashParameterValueString*> options;
            // The new parameter offers exactly one choice, the given value, so setting it below
            // cannot fail the value-key check.
            options[fruValue] = new FlashParameterValueString(fruValue, fruValue, fruValue);
            const QString key = QStringLiteral("fru_value");
            const QSharedPointer<FlashParameter> parameter
                = QSharedPointer<FlashParameter>::create(key, key, options);
            m_kFlashFile->setParameter(parameter);
            m_kConfiguration->setParameter(key, parameter);
            m_kConfiguration->setParameterValue(key, fruValue);
            getLogHandler()->logMessage(Logger::INFO,
                                        QStringLiteral("Parameter with key \"fru_value\" is set to \"")
                                            + fruValue + QStringLiteral("\" in flash configuration"));
        }
    }

    // When no configuration was found, the fallback depends on -c: a name given there that matched
    // nothing is an error, and without it the default is used.
    if (!m_kConfiguration) {
        if (!m_kOptions.configuration.isEmpty()) {
            getLogHandler()->logMessage(Logger::ERROR,
                                        QStringLiteral("Configuration '") + m_kOptions.configuration
                                            + QStringLiteral("' not found"));
            return fail(VtqErrorCode::ERR_CLI_INVALID_ARGUMENT);
        }
        m_kConfiguration = m_kFlashFile->getDefaultConfiguration();
        if (m_kConfiguration) {
            getLogHandler()->logMessage(Logger::INFO,
                                        QStringLiteral("Default configuration used to flash [")
                                            + m_kConfiguration->getID() + QStringLiteral("]"));
        }
    }
    if (!m_kConfiguration) {
        // A file without any configuration cannot be flashed.
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Invalid flash file"));
        return fail(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
    }
    return VtqErrorCode::ERR_NONE;
}

int Cli::applyParameterValues()
{
    // Without a flash file (clean eMMC) there is no parameter to set: every
    // key is unknown.
    static const std::map<QString, QSharedPointer<FlashParameter>> noParameters;
    const std::map<QString, QSharedPointer<FlashParameter>>& parameters
        = m_kFlashFile ? m_kFlashFile->getParametersList() : noParameters;

    for (auto it = m_kOptions.parameterValues.constBegin(); it != m_kOptions.parameterValues.constEnd();
         ++it) {
        const QString& key = it.key();
        const QString& value = it.value();
        const auto found = parameters.find(key);
        // A key that is present but maps to a null parameter is treated the same as an unknown
        // key.
        if (found == parameters.end() || !found->second) {
            getLogHandler()->logMessage(
                Logger::ERROR,
                QStringLiteral("Cannot set parameter value of the unknown parameter '") + key
                    + QStringLiteral("'"));
            return fail(VtqErrorCode::ERR_CLI_INVALID_ARGUMENT);
        }
        const QSharedPointer<FlashParameter>& parameter = found->second;
        // Values are applied in key order, and the first bad key stops the loop, so keys before it
        // may already have been set on the configuration.
        switch (parameter->getType()) {
        case FlashParameter::TemporaryFile:
            getLogHandler()->logMessage(
                Logger::ERROR,
                QStringLiteral("Cannot set parameter value on temporary file parameters (parameter '") + key
                    + QStringLiteral("')"));
            return fail(VtqErrorCode::ERR_CLI_INVALID_ARGUMENT);
        case FlashParameter::File:
        case FlashParameter::String:
            // For file and string parameters, the value given must be one of the parameter's own
            // value keys, not a free text.
            if (!parameter->getValue(value)) {
                getLogHandler()->logMessage(
                    Logger::ERROR,
                    QStringLiteral("Cannot set parameter value with undefined value key '") + value
                        + QStringLiteral("' of parameter '") + key + QStringLiteral("'"));
                return fail(VtqErrorCode::ERR_CLI_INVALID_ARGUMENT);
            }
            m_kConfiguration->setParameterValue(key, value);
            break;
        case FlashParameter::Variable: {
            const QSharedPointer<FlashVariable> variable = parameter.dynamicCast<FlashVariable>();
            const QSharedPointer<FlashVariableValue> variableValue
                = variable ? variable->getVariableValue() : QSharedPointer<FlashVariableValue>();
            if (!variableValue) {
                getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Internal error"));
                getLogHandler()->logMessage(Logger::TRACE,
                                            QStringLiteral("Fail to convert parameter to variable"));
                return fail(VtqErrorCode::ERR_INTERNAL);
            }
            // A variable takes any text; it becomes the variable's default value, not a value
            // chosen on the configuration.
            variableValue->setDefaultValue(QVariant(value));
            break;
        }
        // Other parameter types accept the key and ignore the value.
        default:
            break;
        }
    }
    return VtqErrorCode::ERR_NONE;
}

int Cli::openDevicePhase()
{
    // Detections from the device manager are queued to this thread, so do_startFlash always runs
    // here.
    connect(m_pkDeviceManager, &DeviceManager::deviceDetected, this, &Cli::do_startFlash,
            Qt::QueuedConnection);
    // startFlash is emitted by this object on its own thread, so the connection is direct: each
    // emit in do_startFlashOfConnectedDevices calls do_startFlash before the loop goes on.
    connect(this, &Cli::startFlash, this, &Cli::do_startFlash);
    // Queued also when a flash ends on this thread (refused or cancelled
    // while the driver starts it): the result is taken once the driver's
    // own call has returned, after a stop or time-out it handled meanwhile.
    connect(m_pkFlashManager, &FlashManager::flashFinished, this, &Cli::flashFinished, Qt::QueuedConnection);

    do_startFlashOfConnectedDevices();
    // Started, or stopped while the attached devices were looked at: nothing
    // to wait for.
    if (m_bStarted || m_bClosed) {
        return VtqErrorCode::ERR_NONE;
    }
    // The detection timer is armed only when the option changed the default; a value above INT_MAX
    // is capped to INT_MAX ms.
    if (m_kOptions.deviceDetectionTimeout != NO_DETECTION_TIMEOUT) {
        getLogHandler()->logMessage(Logger::INFO,
                                    QStringLiteral("Starting device detection timer (")
                                        + QString::number(m_kOptions.deviceDetectionTimeout)
                                        + QStringLiteral(" ms) ..."));
        connect(&m_kDetectionTimer, &QTimer::timeout, this, &Cli::do_deviceDetectionTimeout);
        m_kDetectionTimer.start(detectionTimeoutInterval(m_kOptions.deviceDetectionTimeout));
    }
    getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Waiting for devices ..."));
    return VtqErrorCode::ERR_NONE;
}

void Cli::do_startFlashOfConnectedDevices()
{
    getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Scanning devices..."));
    m_pkDeviceManager->rescan();
    getLogHandler()->logMessage(Logger::TRACE, QStringLiteral("Re-scan trigerred"));
    // The wait for the scan has no time limit.
    m_pkDeviceManager->waitForScan(std::numeric_limits<unsigned long long>::max());
    getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Scan OK"));
    if (m_bStarted) {
        return;
    }

    // When a SoC serial is given, or when the configuration does not start in firmware download
    // mode, every attached device goes through do_startFlash's filters. Otherwise the devices are
    // rebooted, and a download-mode device, or a virtual one, is flashed.
    if (!m_kOptions.socSerial.isEmpty() || m_kConfiguration->getStartState() != DnxFw) {
        std::map<PortNumber, DevicePtr> devices;
        m_pkDeviceManager->getDevices(devices);
        getLogHandler()->logMessage(
            Logger::INFO, QStringLiteral("Number of devices detected: ") + QString::number(devices.size()));
        for (const auto& entry : devices) {
            emit startFlash(entry.second);
        }
        return;
    }

    // A stop signals the tools too, in no set order. The scan's tools (its
    // listings and queries) run on the scanner's thread; one that a stop
    // signal ended, in this scan or a round before it, left devices out of
    // what the scan found, which would then reboot none and flash a virtual
    // device: it gives the program's own stop the moment a flash's tools give
    // it first.
    const DeviceManagerProgramTool::StopEndedRuns stopEnded = DeviceManagerProgramTool::stopEndedRuns();
    // A difference from the baseline taken in the constructor means a stop has ended a scanner
    // tool since then.
    if (stopEnded.count != m_ullStopEndedRuns) {
        getLogHandler()->logMessage(Logger::WARNING,
                                    ToolStop::waitingText(stopEnded.lastProgram, stopEnded.lastSignal));
        m_pkFlashManager->awaitStop();
    }
    // The scan held this thread: a stop that came meanwhile ends the run
    // before any device is rebooted.
    m_pkFlashManager->takeStop();
    if (m_bClosed) {
        return;
    }
    rebootConnectedDevices();
    // The reboot held this thread: a stop that came meanwhile ends the run
    // before any flash starts.
    m_pkFlashManager->takeStop();
    startOnDownloadModeDevice();
}

void Cli::rebootConnectedDevices()
{
    const QString& serial = m_kOptions.osSerial;
    // With an OS serial, only that device is rebooted, with the tool that suits its state.
    if (!serial.isEmpty()) {
        if (m_kOptions.reboot == 0) {
            getLogHandler()->logMessage(
                Logger::DEBUG,
                QStringLiteral("Reboot of connected device %1 is disabled (mode=0)").arg(serial));
            return;
        }
        if (m_bStarted) {
            getLogHandler()->logMessage(Logger::TRACE,
                                        QStringLiteral("Reboot skipped, flash already started"));
            return;
        }
        const FlashDevice2Ptr device
            = m_pkDeviceManager->getDeviceBySerial(serial).dynamicCast<FlashDevice2>();
        if (!device || !device->isConnected()) {
            return;
        }
        getLogHandler()->logMessage(Logger::DEBUG,
                                    QStringLiteral("Rebooting device %1 (mode=-1 auto)").arg(serial));
        switch (device->getState()) {
        case Pos:
            getLogHandler()->logMessage(Logger::DEBUG,
                                        QStringLiteral("Device %1 is connected in POS").arg(serial));
            // A device in this state is rebooted with fastboot; the "-s" option addresses it by
            // serial.
            runRebootTool(false, { QStringLiteral("-s"), serial, QStringLiteral("reboot") });
            break;
        case Mos:
        case Cos:
            getLogHandler()->logMessage(Logger::DEBUG,
                                        QStringLiteral("Device %1 is connected in MOS or COS").arg(serial));
            // A device in either of these states is rebooted with adb.
            runRebootTool(true, { QStringLiteral("-s"), serial, QStringLiteral("reboot") });
            break;
        case DnxFw:
            getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Reboot step skipped"));
            break;
        default:
            getLogHandler()->logMessage(
                Logger::DEBUG, QStringLiteral("Reboot step skipped, device %1 not connected").arg(serial));
            break;
        }
        return;
    }

    // Without a serial, mode 0 skips the reboot; otherwise adb reboots all MOS and COS devices in
    // one call, and then fastboot reboots the POS devices.
    if (m_kOptions.reboot == 0) {
        getLogHandler()->logMessage(Logger::DEBUG,
                                    QStringLiteral("Reboot of connected devices is deactivated (mode=0)"));
        return;
    }
    if (m_bStarted) {
        getLogHandler()->logMessage(Logger::TRACE, QStringLiteral("Reboot skipped, flash already started"));
        return;
    }
    getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Rebooting connected devices (mode=-1 auto)"));
    // The two counts come from the flash manager.
    const int androidOs
        = m_pkFlashManager->getNbDeviceConnected(Cos) + m_pkFlashManager->getNbDeviceConnected(Mos);
    if (androidOs > 0) {
        getLogHandler()->logMessage(
            Logger::DEBUG, QStringLiteral("Number of MOS and COS devices detected: %1").arg(androidOs));
        runRebootTool(true, { QStringLiteral("reboot") });
    }
    // A stop taken during that reboot sends the devices nothing more.
    m_pkFlashManager->takeStop();
    if (m_bClosed) {
        return;
    }
    const int provisioning = m_pkFlashManager->getNbDeviceConnected(Pos);
    if (provisioning > 0) {
        getLogHandler()->logMessage(Logger::DEBUG,
                                    QStringLiteral("Number of POS devices detected: %1").arg(provisioning));
        runRebootTool(false, { QStringLiteral("reboot") });
    }
}

void Cli::runRebootTool(bool adb, const QStringList& args)
{
    // One process is kept per tool and reused for later reboots, so its finished signal is
    // connected only once, when the process is created.
    ToolProcess*& process = adb ? m_pkAdbRebootProcess : m_pkFastbootRebootProcess;
    if (process == nullptr) {
        process = new ToolProcess();
        if (adb) {
            connect(process, &ToolProcess::finished, this,
                    [this](int code, QProcess::ExitStatus) { doAdbRebootProcessFinished(code); });
        } else {
            connect(process, &ToolProcess::finished, this,
                    [this](int code, QProcess::ExitStatus) { doFastbootRebootProcessFinished(code); });
        }
    }
    // The tool holds this thread: a stop signal that comes meanwhile is
    // taken through the stop check while it runs, and the tool is killed
    // once the stop has closed the run.
    process->setWaitLook(
        [this] {
            m_pkFlashManager->takeStop();
            return !m_bClosed;
        },
        ToolStop::LOOK_MS);
    QString output;
    if (adb) {
        // Both tools get the same reboot time limit, and their output is collected but not used
        // here.
        FlashUtils::executeAdbCmd(args, FMConst::REBOOT_TIME_OUT, true, nullptr, output, process);
    } else {
        FlashUtils::executeFastbootCmd(args, FMConst::REBOOT_TIME_OUT, true, nullptr, output, process);
    }
    // A stop signals the tools too, in no set order: a reboot tool a stop
    // signal ended gives the program's own stop the moment a flash's start
    // gives it, so that the run ends as a stop before any flash begins.
    const int signal = ToolStop::signalOf(*process);
    // A signal of 0 means that no stop signal ended the tool.
    if (signal != 0) {
        getLogHandler()->logMessage(Logger::WARNING, ToolStop::waitingText(process->program(), signal));
        m_pkFlashManager->awaitStop();
    }
}

void Cli::startOnDownloadModeDevice()
{
    // Nothing is done when a flash is already running or the run has been closed.
    if (m_bStarted || m_bClosed) {
        return;
    }
    DevicePtr device;
    std::map<PortNumber, DevicePtr> devices;
    m_pkDeviceManager->getDevices(devices);
    // The map is ordered by port, so the first attached device in download mode, in port order, is
    // the one taken.
    for (const auto& entry : devices) {
        if (entry.second && entry.second->getState() == DnxFw) {
            device = entry.second;
            break;
        }
    }
    if (!device) {
        // Without such a device, a virtual device stands in for it.
        device = m_pkDeviceManager->createVirtualDevice();
    }
    const FlashDevice2Ptr flashDevice = device.dynamicCast<FlashDevice2>();
    if (!flashDevice) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Fail to create virtual device"));
        if (device) {
            // A device that is not a flash device is unregistered again, and the run keeps
            // waiting.
            m_pkDeviceManager->unregisterVirtualDevice(device);
        }
        return;
    }
    // The flag is set only when the flash manager accepts the start, so a refused start leaves the
    // run able to try again on a later detection.
    if (m_pkFlashManager->startDeviceFlash(flashDevice, m_kConfiguration)) {
        m_bStarted = true;
        m_kStartedDevice = flashDevice;
    }
}

void Cli::do_startFlash(DevicePtr device)
{
    const FlashDevice2Ptr flashDevice = device.dynamicCast<FlashDevice2>();
    if (!flashDevice) {
        return;
    }
    if (m_bClosed) {
        // The run has timed out: no flash starts any more.
        return;
    }
    // Outside deamon mode, one flash per run: later detections only stop the detection timer.
    if (!m_kOptions.deamon && m_bStarted) {
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("CLI flashing is already started"));
        m_kDetectionTimer.stop();
        return;
    }
    if (flashDevice->isFlashing()) {
        getLogHandler()->logMessage(
            Logger::DEBUG, QStringLiteral("Flash already started on ") + device->getPort().toString());
        return;
    }
    if (!m_kConfiguration) {
        m_kFlashFile.reset();
        // Without a configuration there is nothing to flash, so the run ends with the
        // invalid-flash-file code.
        emitFinished(VtqErrorCode::ERR_CLI_INVALID_FLASH_FILE);
        return;
    }

    if (m_kOptions.vid != 0) {
        // For example, --vid 8087 without --pid matches every product of that vendor. When a
        // vendor id is given, the serial options are not looked at.
        if (flashDevice->getVendorId() == m_kOptions.vid
            && (m_kOptions.pid == 0 || flashDevice->getProductId() == m_kOptions.pid)) {
            getLogHandler()->logMessage(Logger::INFO, portPrefix(device),
                                        QStringLiteral("Start flashing ..."));
            launch(flashDevice);
        }
    } else if (!m_kOptions.osSerial.isEmpty() || !m_kOptions.socSerial.isEmpty()) {
        if (flashDevice->isConnected()) {
            const DeviceState state = flashDevice->getState();
            QString matched;
            // A device in either download state is matched on its SoC serial, and any other device
            // on its platform serial against --os-sn.
            if (state == DnxFw || state == DnxOs) {
                const QString serial = flashDevice->getSocSerial();
                if (!serial.isEmpty() && serial == m_kOptions.socSerial) {
                    matched = serial;
                }
            } else {
                const QString serial = flashDevice->getPlatformSerial();
                if (!serial.isEmpty() && serial == m_kOptions.osSerial) {
                    matched = serial;
                }
            }
            if (!matched.isEmpty()) {
                getLogHandler()->logMessage(Logger::INFO,
                                            QStringLiteral("Start flashing %1 ...").arg(matched));
                launch(flashDevice);
            }
        }
    } else if (flashDevice->getState() == DnxFw && m_kConfiguration->getStartState() != DnxFw) {
        getLogHandler()->logMessage(Logger::INFO, portPrefix(device),
                                    QStringLiteral("Ignoring device connection, WRONG state: ")
                                        + FlashTypes::getStateName(flashDevice->getState()));
    } else {
        getLogHandler()->logMessage(Logger::INFO, portPrefix(device), QStringLiteral("Start flashing ..."));
        launch(flashDevice);
    }

    if (m_bStarted) {
        m_kDetectionTimer.stop();
    }
}

void Cli::launch(const FlashDevice2Ptr& device)
{
    // The flags are set before the call, so that a close during it finds the device in
    // cancelStartedRun.
    m_bStarted = true;
    m_kStartedDevice = device;
    m_kDetectionTimer.stop();
    m_pkFlashManager->rebootAndStartDeviceFlash(device, m_kConfiguration);
    if (m_bClosed) {
        // The run was closed while the device was rebooting (a stop taken
        // there): the run that has just been queued must not go on.
        cancelStartedRun();
    }
}

void Cli::flashFinished(FlashDevice2Ptr, FlashTypes::FlashStatus status, FlashTypes::CommandType commandType)
{
    // The configuration and the flash file are released before the code goes out.
    m_kConfiguration.reset();
    m_kFlashFile.reset();
    emitFinished(exitCodeOf(status, commandType));
}

void Cli::do_cliTimeout()
{
    getLogHandler()->logMessage(Logger::ERROR,
                                QStringLiteral("CLI Flash timeout (> ") + QString::number(m_kOptions.timeout)
                                    + QStringLiteral(" min), waiting for all actions to be terminated"));
    // This code is reported at once; the flash's own result, arriving later, is then ignored by
    // emitFinished.
    closeAfterTimeout(VtqErrorCode::ERR_CLI_TIMEOUT);
}

void Cli::do_deviceDetectionTimeout()
{
    getLogHandler()->logMessage(Logger::ERROR,
                                QStringLiteral("Device detection timeout (> ")
                                    + QString::number(m_kOptions.deviceDetectionTimeout)
                                    + QStringLiteral(" ms), waiting for all actions to be terminated"));
    closeAfterTimeout(VtqErrorCode::ERR_CLI_DEVICE_DETECTION_TIMEOUT);
}

void Cli::closeAfterTimeout(int code)
{
    // close stops the flash first, and only then is the code reported.
    close();
    m_kFlashFile.reset();
    emitFinished(code);
}

void Cli::close()
{
    m_kCliTimer.stop();
    m_kDetectionTimer.stop();
    // Only the first close of a run that has not finished stops the flash; later calls just stop
    // the timers again.
    if (!m_bClosed && !m_bFinished) {
        m_bClosed = true;
        if (m_pkFlashManager != nullptr) {
            m_pkFlashManager->stopFlash();
        }
        cancelStartedRun();
    }
}

int Cli::stop()
{
    close();
    // For a run that has already finished, stop returns its code, for example 0 after a successful
    // flash.
    if (m_bFinished) {
        return m_iFinishedCode;
    }
    // Marking the run as finished without a code keeps any later result from being emitted; -1
    // tells the caller that no code was given.
    m_bFinished = true;
    return -1;
}

void Cli::cancelStartedRun()
{
    // Nothing is cancelled when no flash was started or the flash manager is gone.
    if (!m_kStartedDevice || m_pkFlashManager == nullptr) {
        return;
    }
    m_pkFlashManager->stopFlash(m_kStartedDevice);
    // A run still queued or preparing is not flashing yet, and a flash still
    // being started has no run yet: either is cancelled all the same, and
    // ends as soon as it begins or its start goes on.
    m_pkFlashManager->cancelRunOf(m_kStartedDevice);
}

void Cli::emitFinished(int code)
{
    // Only the first code is reported: a time-out followed by the queued result of the cancelled
    // flash emits only the time-out's code.
    if (m_bFinished) {
        return;
    }
    m_bFinished = true;
    m_iFinishedCode = code;
    emit finished(code);
}

void Cli::doAdbRebootProcessFinished(int exitCode)
{
    getLogHandler()->logMessage(Logger::DEBUG,
                                QStringLiteral("Process \"adb reboot\" finished with code %1").arg(exitCode));
}

void Cli::doFastbootRebootProcessFinished(int exitCode)
{
    getLogHandler()->logMessage(
        Logger::DEBUG, QStringLiteral("Process \"fastboot reboot\" finished with code %1").arg(exitCode));
}

void Cli::onDownloadProgress(quint64, quint64, quint64, quint64) { }

void Cli::onAuthentificationFailed(DownloadItemPtr, QString*, QString*, bool*) { }

bool Cli::generateBuildInfoFile(QSharedPointer<FlashConfiguration> configuration, ArgParser::Options& options)
{
    // Nothing is written without a configuration or an output path, and the caller logs the false
    // as a failure.
    if (!configuration || options.buildInfoOutput.isEmpty()) {
        return false;
    }
    const QString target = QFileInfo(options.buildInfoOutput).absoluteFilePath();

    JsonObject components;
    for (const auto& entry : configuration->getParameters()) {
        // A parameter's own value is preferred; the configuration's value for that key is used
        // when the parameter has none, and a parameter with neither is left out.
        QSharedPointer<FlashParameterValue> value
            = entry.second ? entry.second->getValue() : QSharedPointer<FlashParameterValue>();
        if (!value) {
            value = configuration->getParameterValue(entry.first);
        }
        if (value) {
            components.setValue(entry.first, value->getValue());
        }
    }

    JsonObject groups;
    for (const FlashConfiguration::Group& group : configuration->getGroupsStatus()) {
        if (group.m_kGroup) {
            groups.setValue(group.m_kGroup->getId(), group.m_bEnabled);
        }
    }
    const QSharedPointer<FlashFileManager> file = configuration->getFlashFileManager();
    if (file) {
        // Groups of the flash file that the configuration does not list are recorded as enabled
        // exactly when its unknown-group behaviour is Enabled.
        const bool unattached = configuration->getUnknownGroupBehavior() == FlashConfiguration::Enabled;
        for (const auto& entry : file->getGroups()) {
            if (configuration->getGroups().find(entry.first) == configuration->getGroups().end()) {
                groups.setValue(entry.first, unattached);
            }
        }
    }

    JsonObject document;
    document.setValue(QStringLiteral("components"), components);
    document.setValue(QStringLiteral("buildProperties"), configuration->getBuildProperties());
    document.setValue(QStringLiteral("localFlashFile"), options.flashFile);
    // Only the file name is written, without the extraction folder, so an empty xmlFilename gives
    // an empty name.
    document.setValue(QStringLiteral("flashFileName"), QFileInfo(options.xmlFilename).fileName());
    document.setValue(QStringLiteral("flashConfiguration"), options.configuration);
    document.setValue(QStringLiteral("flashConfigurationStartState"),
                      FlashTypes::getStateName(configuration->getStartState()));
    document.setValue(QStringLiteral("flashGroupsState"), groups);

    // A failed save returns false, and the success message is not logged.
    if (!document.saveToFile(target, nullptr)) {
        return false;
    }
    getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Build properties saved into ") + target);
    return true;
}
