/*
 * Carries out one flash of one device as a self-deleting pool task. The constructor builds a
 * FlashRunner for the device and configuration, and relays its progress and dialog signals
 * directly with the device attached. run() first lets the runner refuse a run cancelled before it
 * began, then marks the device Flashing. It makes a private temporary folder when a parameter
 * needs one and, unless the start state is DnxFw, waits for that state and sleeps a first delay.
 * It then executes the configuration and turns the result into a progress text and a log line.
 * Every path that gets past the first check ends by making the device Idle and emitting
 * flashFinished with a status and command type.
 */
#include "FlashRunnable.h"

#include "FlashClock.h"
#include "FlashCommand.h"
#include "FlashConfiguration.h"
#include "FlashParameter.h"

#include <FMConst.h>
#include <FileManager2.h>

#include <QTime>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// The first delay is never shorter than this.
const uint64_t cs_ullMinFirstDelayMs = 500;
// How many numbered alternatives of the temporary folder are tried.
const int cs_iTempFolderAlternatives = 99;

// The time-out of the wait for the start state: the setting's seconds in
// milliseconds, a negative setting taken as 0.
unsigned long long enumerationTimeoutMs(int p_iSeconds)
{
    // The seconds are widened before the multiplication so large settings cannot overflow an int:
    // 30 gives 30000 ms, and -5 or 0 gives 0.
    return p_iSeconds <= 0 ? 0ull : static_cast<unsigned long long>(p_iSeconds) * 1000ull;
}

// Creates a folder for the owner only; EEXIST when anything (a file, a
// folder, a link, even a dangling one) already stands at the path.
int makePrivateFolder(const QString& p_sPath)
{
    const QByteArray native = QFile::encodeName(p_sPath);
    if (::mkdir(native.constData(), S_IRWXU) == 0) {
        return 0;
    }
    // errno is read at once after the failed mkdir; createTempFolder tells EEXIST, which means try
    // the next name, apart from any other error, which means give up.
    return errno;
}

} // namespace

// The pool deletes the task once run() returns (setAutoDelete). The parent handler is bound to
// this task's handler before the runner is made on it. The device gets the runner as its flash
// file until the end of run() clears it. Direct connections call the relays on the emitting pool
// thread, with no event loop involved.
FlashRunnable::FlashRunnable(const LogHandler* p_pkParentHandler, const FlashDevice2Ptr& p_kDevice,
                             const QSharedPointer<FlashConfiguration>& p_kConfiguration,
                             const std::multimap<QString, FlashApiData*>& p_kApiData)
    : QObject(nullptr)
    , m_kConfiguration(p_kConfiguration)
    , m_kDevice(p_kDevice)
{
    setAutoDelete(true);
    if (p_pkParentHandler != nullptr) {
        p_pkParentHandler->bind(*getLogHandler());
    }
    m_kRunner
        = FlashRunnerPtr(new FlashRunner(this, getLogHandler(), m_kDevice, m_kConfiguration, p_kApiData));
    if (m_kDevice) {
        m_kDevice->setFlashFile(m_kRunner);
    }
    connect(m_kRunner.data(), &FlashRunner::progressionChanged, this, &FlashRunnable::onProgressionChanged,
            Qt::DirectConnection);
    connect(m_kRunner.data(), &FlashRunner::progressionInfoChanged, this,
            &FlashRunnable::onProgressionInfoChanged, Qt::DirectConnection);
    connect(m_kRunner.data(), &FlashRunner::displayQuestion, this, &FlashRunnable::displayQuestion,
            Qt::DirectConnection);
    connect(m_kRunner.data(), &FlashRunner::displayMessageBox, this, &FlashRunnable::displayMessageBox,
            Qt::DirectConnection);
    connect(m_kRunner.data(), &FlashRunner::displayNotifierTool, this, &FlashRunnable::displayNotifierTool,
            Qt::DirectConnection);
}

FlashRunnable::~FlashRunnable()
{
    // The runner is released before the device and configuration it was built with.
    m_kRunner.reset();
    m_kDevice.reset();
    m_kConfiguration.reset();
}

QSharedPointer<FlashConfiguration> FlashRunnable::getConfiguration() const
{
    return m_kConfiguration;
}

FlashRunnerPtr FlashRunnable::getRunner() const
{
    return m_kRunner;
}

bool FlashRunnable::isRunnableStartState(DeviceState p_eState)
{
    // The range follows the enum's order and is inclusive at both ends; a start state outside it
    // makes run() fail with InitialDeviceState.
    return p_eState >= DnxFw && p_eState <= Mos;
}

QString FlashRunnable::durationText(qint64 p_llMs)
{
    // Each unit counted whole, as the log's duration reads: 3,030 ms is
    // 3 s and 30 ms. Hours go on counting past a day.
    const qint64 ms = qMax<qint64>(0, p_llMs);
    const qint64 seconds = ms / 1000;
    const qint64 minutes = seconds / 60;
    if (ms <= 999) {
        return QStringLiteral("%1 ms").arg(ms);
    }
    if (ms <= 59999) {
        return QStringLiteral("%1 s and %2 ms").arg(seconds).arg(ms % 1000);
    }
    if (ms <= 3599999) {
        return QStringLiteral("%1 min and %2 s").arg(minutes).arg(seconds % 60);
    }
    return QStringLiteral("%1 h, %2 min and %3 s").arg(minutes / 60).arg(minutes % 60).arg(seconds % 60);
}

QString FlashRunnable::resultText(const QString& p_sSerial, FlashTypes::FlashStatus p_eStatus,
                                  FlashTypes::CommandType p_eType)
{
    // An empty serial gives no prefix. Only a failure names the command type, and a status outside
    // the three cases returns the prefix alone.
    const QString prefix = p_sSerial.isEmpty() ? QString() : p_sSerial + QStringLiteral(": ");
    switch (p_eStatus) {
    case FlashTypes::Failed:
        return prefix + tr("Flash failed") + QStringLiteral(" (") + FlashTypes::getCommandTypeName(p_eType)
            + QStringLiteral(")");
    case FlashTypes::Cancelled:
        return prefix + tr("Flash cancelled");
    case FlashTypes::Success:
        return prefix + tr("Flash success");
    }
    return prefix;
}

void FlashRunnable::removeTempFolder(QString p_sPath)
{
    if (FileManager2::removeDir(p_sPath, true)) {
        getLogHandler()->logMessage(Logger::DEBUG,
                                    QStringLiteral("Folder '") + p_sPath + QStringLiteral("' removed"));
    } else {
        getLogHandler()->logMessage(
            Logger::ERROR, QStringLiteral("Failed to delete '") + p_sPath + QStringLiteral("' folder"));
    }
}

bool FlashRunnable::needsTempFolder() const
{
    for (const auto& entry : m_kConfiguration->getParameters()) {
        // Null parameter entries are skipped; one TemporaryFile parameter is enough.
        if (entry.second && entry.second->getType() == FlashParameter::TemporaryFile) {
            return true;
        }
    }
    return false;
}

bool FlashRunnable::createTempFolder()
{
    const QString base = m_kRunner->getFlashTempPath();
    // Tries base, base-1 up to base-99, which is 100 names. On success the chosen path is stored
    // in the runner, so the parameters and the later removal use it. After a failure the runner
    // still holds the base, which the error line in run() prints.
    for (int i = 0; i <= cs_iTempFolderAlternatives; ++i) {
        const QString path = i == 0 ? base : base + QLatin1Char('-') + QString::number(i);
        const int error = makePrivateFolder(path);
        if (error == 0) {
            m_kRunner->setFlashTempPath(path);
            return true;
        }
        if (error != EEXIST) {
            return false;
        }
    }
    return false;
}

void FlashRunnable::logEnd(const LogHandler& p_kHandler, const QString& p_sSource,
                           FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType p_eType)
{
    // A success is not logged here; run() logs it itself, together with the duration.
    if (p_eStatus == FlashTypes::Cancelled) {
        p_kHandler.logMessage(Logger::WARNING, p_sSource, QStringLiteral("Flash cancelled"));
    } else if (p_eStatus == FlashTypes::Failed) {
        p_kHandler.logMessage(Logger::ERROR, p_sSource,
                              QStringLiteral("Flash failed (Command type: ")
                                  + FlashTypes::getCommandTypeName(p_eType) + QStringLiteral(")"));
    }
}

void FlashRunnable::report(const QString& p_sText)
{
    emit progressionInfoChanged(m_kDevice, p_sText);
}

void FlashRunnable::reportFailure(const QString& p_sText)
{
    m_kRunner->logMessage(Logger::ERROR, p_sText);
    report(p_sText);
}

void FlashRunnable::emitFinished(FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType p_eType)
{
    logEnd(*getLogHandler(), m_kRunner->getLogHandler()->getPrefix(), p_eStatus, p_eType);
    emit flashFinished(m_kDevice, p_eStatus, p_eType);
}

void FlashRunnable::finishCancelled(FlashTypes::CommandType p_eType)
{
    // A replaced device turns the cancel into a DeviceEnumeration failure, matching the way run()
    // treats the result of its commands.
    if (m_kRunner->isDeviceReplaced()) {
        // Another device took the port: the one this run flashes never came back.
        report(QStringLiteral("Flash failed (")
               + FlashTypes::getCommandTypeName(FlashTypes::DeviceEnumeration) + QStringLiteral(")"));
        finish(FlashTypes::Failed, FlashTypes::DeviceEnumeration);
        return;
    }
    report(QStringLiteral("Flash cancelled"));
    finish(FlashTypes::Cancelled, p_eType);
}

void FlashRunnable::finish(FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType p_eType)
{
    // The device is made Idle and the folder removed before the end line and flashFinished, so
    // listeners already see it idle.
    m_kDevice->setFlashState(FlashDevice2::Idle);
    if (m_bTempFolder) {
        removeTempFolder(m_kRunner->getFlashTempPath());
    }
    emitFinished(p_eStatus, p_eType);
}

void FlashRunnable::run()
{
    if (!m_kConfiguration || !m_kDevice) {
        return;
    }

    // A run cut before it began (queued in the pool, or listed as its start
    // was cancelled) ends as cancelled without starting: nothing is sent to
    // its device, and no line says it starts. One whose device another took
    // the place of meanwhile starts, and fails on it below.
    const auto announce
        = [this] { m_kRunner->logMessage(Logger::INFO, QStringLiteral("Starting flash ...")); };
    // beginStep refuses a run that was cut before it began. A run refused only because another
    // device took the port calls announce here by hand and goes on, so that it fails on the
    // replaced device later.
    if (!m_kRunner->beginStep(announce)) {
        if (!m_kRunner->isDeviceReplaced()) {
            finishCancelled(FlashTypes::DeviceEnumeration);
            return;
        }
        announce();
    }
    // The state is set before flashStarted, and progress is reset to 0 of 0.
    m_kDevice->setFlashState(FlashDevice2::Flashing);
    emit flashStarted(m_kDevice);
    emit progressionChanged(m_kDevice, 0, 0);
    // Another device may have taken the port while the start was prepared.
    m_kRunner->stopIfDeviceReplaced();

    // Temporary folder.
    if (needsTempFolder()) {
        // No folder exists here, so finish() is not used: the end is emitted as Internal failure
        // with progress 0 of 1, and the device is made Idle afterwards.
        if (!createTempFolder()) {
            getLogHandler()->logMessage(Logger::ERROR,
                                        QStringLiteral("Failed to create temporary folder: ")
                                            + m_kRunner->getFlashTempPath());
            report(QStringLiteral("Failed to create temporary folder"));
            emit progressionChanged(m_kDevice, 0, 1);
            emitFinished(FlashTypes::Failed, FlashTypes::Internal);
            m_kDevice->setFlashState(FlashDevice2::Idle);
            return;
        }
        m_bTempFolder = true;
        getLogHandler()->logMessage(Logger::DEBUG,
                                    QStringLiteral("Temporary folder '") + m_kRunner->getFlashTempPath()
                                        + QStringLiteral("' created"));
    }

    // Start state.
    const DeviceState startState = m_kConfiguration->getStartState();
    if (!isRunnableStartState(startState)) {
        reportFailure(QStringLiteral("Invalid start state"));
        emit progressionChanged(m_kDevice, 0, 1);
        // The folder made above is removed before reporting the invalid state.
        if (m_bTempFolder) {
            removeTempFolder(m_kRunner->getFlashTempPath());
        }
        emitFinished(FlashTypes::Failed, FlashTypes::InitialDeviceState);
        m_kDevice->setFlashState(FlashDevice2::Idle);
        return;
    }

    // A DnxFw start skips both the wait and the first delay; any other start state waits up to
    // OS_NO_ENUM seconds for the device.
    if (startState != DnxFw) {
        // Wait for the start state.
        const int enumerationSeconds = FMConst::OS_NO_ENUM;
        m_kRunner->logMessage(
            Logger::DEBUG, QStringLiteral("Waiting for device in ") + FlashTypes::getStateName(startState));
        const int waited = m_kRunner->waitForDevice(startState, enumerationTimeoutMs(enumerationSeconds));
        if (waited == FlashRunner::Cancelled) {
            finishCancelled(FlashTypes::DeviceEnumeration);
            return;
        }
        // Any result other than Cancelled or Done is treated as the time-out, and the failure text
        // quotes the setting in seconds.
        if (waited != FlashRunner::Done) {
            reportFailure(QStringLiteral("Device on port ") + m_kDevice->getPort().toString()
                          + QStringLiteral(" timeout to be enumerated (TIMEOUT = ")
                          + QString::number(enumerationSeconds) + QStringLiteral(")"));
            finish(FlashTypes::Failed, FlashTypes::DeviceEnumeration);
            return;
        }

        // First delay.
        uint64_t delay = FMConst::COMMAND_DELAY;
        // The configured delay is raised to the floor; for example, a 200 ms setting sleeps 500
        // ms.
        if (delay < cs_ullMinFirstDelayMs) {
            delay = cs_ullMinFirstDelayMs;
        }
        m_kRunner->logMessage(Logger::INFO, QStringLiteral("Flash started"));
        m_kRunner->logMessage(Logger::INFO,
                              QStringLiteral("Sleep ") + QString::number(qulonglong(delay))
                                  + QStringLiteral(" ms before executing first flash command"));
        const int slept = m_kRunner->sleep(delay);
        if (slept == FlashRunner::Cancelled) {
            finishCancelled(FlashTypes::DeviceEnumeration);
            return;
        }
        if (slept == FlashRunner::TimedOut) {
            report(QStringLiteral("Flash failed (small sleep)"));
            finish(FlashTypes::Failed, FlashTypes::DeviceEnumeration);
            return;
        }
        if (slept != FlashRunner::Done) {
            getLogHandler()->logMessage(
                Logger::ERROR, QStringLiteral("Sleep command from FlashRunner returned an unknown status"));
            report(QStringLiteral("Flash failed (unknown sleep error code)"));
            finish(FlashTypes::Failed, FlashTypes::DeviceEnumeration);
            return;
        }
    }

    // Execute.
    const QDateTime started = FlashClock::now();
    QSharedPointer<FlashCommand> lastCommand;
    int result = m_kConfiguration->execute(m_kRunner, m_kDevice, lastCommand);
    // The elapsed time is clamped at 0, so a backward clock never gives a negative duration.
    const qint64 elapsedMs = qMax<qint64>(0, started.msecsTo(FlashClock::now()));
    // With no last command the end is typed Internal.
    FlashTypes::CommandType type = lastCommand ? lastCommand->getType() : FlashTypes::Internal;
    // For example, a Cancelled result after stopIfDeviceReplaced stopped the run becomes a
    // DeviceEnumeration failure.
    if (result != FlashTypes::Success && m_kRunner->isDeviceReplaced()) {
        // Stopped because another device took the port: the device this run
        // flashes never came back.
        result = FlashTypes::Failed;
        type = FlashTypes::DeviceEnumeration;
    }

    // Texts.
    const QString text
        = resultText(m_kDevice->getSerial(), static_cast<FlashTypes::FlashStatus>(result), type);
    const QString source = m_kRunner->getLogHandler()->getPrefix();
    switch (result) {
    case FlashTypes::Failed:
        m_kRunner->setProgressionInfo(text);
        logEnd(*getLogHandler(), source, FlashTypes::Failed, type);
        break;
    case FlashTypes::Cancelled:
        m_kRunner->setProgressionInfo(text);
        logEnd(*getLogHandler(), source, FlashTypes::Cancelled, type);
        break;
    case FlashTypes::Success:
        // The success line wraps at a day, while the progress text does not: 90,061,001 ms logs
        // "01:01:01.001" but shows "25 h, 1 min and 1 s".
        m_kRunner->setConfigurationProgression(1, 1);
        m_kRunner->setProgressionInfo(text + QStringLiteral(" (duration: ") + durationText(elapsedMs)
                                      + QStringLiteral(")"));
        getLogHandler()->logMessage(Logger::INFO, source,
                                    QStringLiteral("Flash success (duration=")
                                        + QTime(0, 0, 0, 0)
                                              .addMSecs(static_cast<int>(elapsedMs % 86400000))
                                              .toString(QStringLiteral("hh:mm:ss.zzz"))
                                        + QStringLiteral(")"));
        break;
    // Any other result logs nothing and is emitted as it stands.
    default:
        break;
    }

    // End.
    m_kDevice->setFlashState(FlashDevice2::Idle);
    m_kDevice->setFlashFile(FlashRunnerPtr());
    if (m_bTempFolder) {
        removeTempFolder(m_kRunner->getFlashTempPath());
    }
    emit flashFinished(m_kDevice, static_cast<FlashTypes::FlashStatus>(result), type);
}

void FlashRunnable::onProgressionChanged(uint64_t p_ullDone, uint64_t p_ullTotal)
{
    // Runner progress is re-emitted with this run's device, on the runner's thread.
    emit progressionChanged(m_kDevice, p_ullDone, p_ullTotal);
}

void FlashRunnable::onProgressionInfoChanged(QString p_sMessage)
{
    emit progressionInfoChanged(m_kDevice, p_sMessage);
}
