#include "FlashManager.h"

#include "ExternalToolManager.h"
#include "FlashConfiguration.h"
#include "FlashController.h"
#include "FlashFileManager.h"
#include "FlashLogger.h"
#include "FlashRunnable.h"
#include "FlashUtils.h"
#include "ToolStop.h"

#include <DeviceManager.h>

#include <ToolProcess.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

const int cs_iRegisterDeviceState = qRegisterMetaType<DeviceState>("DeviceState");
const int cs_iRegisterLogLevel = qRegisterMetaType<Logger::LogLevel>("Logger::LogLevel");

// How long the Android tool check gives each tool.
const int cs_iSdkCheckTimeoutMs = 5000;

// How often a wait for the stop looks for one taken on its own thread.
const int cs_iStopLookMs = ToolStop::LOOK_MS;

QString portSource(const FlashDevice2Ptr& p_kDevice)
{
    return QStringLiteral("Port ") + p_kDevice->getPort().toString();
}

// Whether the runner of the tool can address a device in that state.
bool addressable(bool p_bFastboot, DeviceState p_eState)
{
    return p_bFastboot ? (p_eState == Pos || p_eState == Tos) : (p_eState == Mos || p_eState == Cos);
}

} // namespace

const QString FlashManager::START_UNDER_WAY_MESSAGE
    = QStringLiteral("Cannot start flash, a start of this device is already asked for or under way");
const QString FlashManager::START_DROPPED_MESSAGE
    = QStringLiteral("Start of the flash of %1 dropped: every flash was stopped before it began");
const QString FlashManager::FLASHES_CUT_MESSAGE = QStringLiteral("Stopping: %1 running flash(es) cancelled");
const quint64 FlashManager::ANY_CUTS = std::numeric_limits<quint64>::max();
const int FlashManager::RELAY_WAIT_MS = 1000;
const QString FlashManager::CUT_WHILE_RUNNING_MESSAGE
    = QStringLiteral("Flash of %1 still running as the program ends: recorded as cancelled");

FlashManager::FlashManager()
    : QObject(nullptr)
{
    m_pkLogger = new FlashLogger();
    getLogHandler()->setName(QStringLiteral("Flash Manager"));
    m_kPool.setExpiryTimeout(1);
    m_kPool.setMaxThreadCount(FMConst::MAX_THREAD_COUNT);
    connect(this, &FlashManager::flashFinished, &m_kStats, &FlashStats::handleResult, Qt::QueuedConnection);
    connect(this, &FlashManager::flashFinished, m_pkLogger, &FlashLogger::logResult, Qt::AutoConnection);
    connect(this, &FlashManager::flashFinished, this, &FlashManager::prepareSystemTrayNofication,
            Qt::AutoConnection);
}

FlashManager::~FlashManager()
{
    getLogHandler()->logMessage(Logger::TRACE, QStringLiteral("destructor FlashManager ..."));
    // Runs waiting for a device or a user would keep the pool busy for their
    // whole time-out: they are cancelled first.
    {
        QMutexLocker locker(&m_kRunsMutex);
        cancelUnreportedRunsLocked();
    }
    m_kPool.waitForDone();
    {
        QMutexLocker locker(&m_kMutex);
        m_kOnDemandConfiguration.reset();
    }
    delete m_pkLogger;
    m_pkLogger = nullptr;
    getLogHandler()->logMessage(Logger::TRACE, QStringLiteral("destructor FlashManager OK"));
}

DeviceManager* FlashManager::deviceManager() const
{
    QMutexLocker locker(&m_kMutex);
    return m_pkDeviceManager;
}

void FlashManager::setDeviceManager(DeviceManager* p_pkDeviceManager)
{
    DeviceManager* previous = nullptr;
    {
        QMutexLocker locker(&m_kMutex);
        previous = m_pkDeviceManager;
        m_pkDeviceManager = p_pkDeviceManager;
    }
    if (previous != nullptr) {
        disconnect(previous, nullptr, this, nullptr);
    }
    if (p_pkDeviceManager != nullptr) {
        connect(p_pkDeviceManager, &DeviceManager::deviceDetected, this, &FlashManager::onNewDevice);
    }
}

void FlashManager::setFlashManagerMode(FlashStartMode p_eMode, const FlashConfigurationPtr& p_kConfiguration)
{
    {
        QMutexLocker locker(&m_kMutex);
        m_eMode = p_eMode;
        if (p_eMode != OnDemandStart) {
            return;
        }
        m_kOnDemandConfiguration = p_kConfiguration;
    }
    if (!p_kConfiguration) {
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Invalid flash file for On-Demand mode"));
    }
}

FlashManager::FlashStartMode FlashManager::getFlashManagerMode() const
{
    QMutexLocker locker(&m_kMutex);
    return m_eMode;
}

FlashConfigurationPtr FlashManager::getOnDemandFlashFile() const
{
    QMutexLocker locker(&m_kMutex);
    return m_kOnDemandConfiguration;
}

void FlashManager::setOnDemandFlashFile(const FlashConfigurationPtr& p_kConfiguration)
{
    QMutexLocker locker(&m_kMutex);
    m_kOnDemandConfiguration = p_kConfiguration;
}

void FlashManager::setFlashManagerBehavior(FMConst::FM_BEHAVIOR_ENUM p_eBehavior)
{
    m_iBehavior = p_eBehavior;
}

FMConst::FM_BEHAVIOR_ENUM FlashManager::getFlashManagerBehavior() const
{
    return static_cast<FMConst::FM_BEHAVIOR_ENUM>(m_iBehavior.load());
}

void FlashManager::setFlashController(FlashController* p_pkController)
{
    QMutexLocker locker(&m_kMutex);
    if (m_pkController != nullptr) {
        unbindLogHandlers(*m_pkController);
    }
    m_pkController = p_pkController;
    if (m_pkController != nullptr) {
        bindLogHandlers(*m_pkController);
    }
}

FlashController* FlashManager::getFlashController() const
{
    QMutexLocker locker(&m_kMutex);
    return m_pkController;
}

void FlashManager::registerFlashApiData(const QString& p_sName, FlashApiData* p_pkData)
{
    QMutexLocker locker(&m_kMutex);
    m_kApiData.insert(std::make_pair(p_sName, p_pkData));
}

void FlashManager::unregisterFlashApiData(const QString& p_sName, FlashApiData* p_pkData)
{
    QMutexLocker locker(&m_kMutex);
    for (auto it = m_kApiData.begin(); it != m_kApiData.end();) {
        it = (it->first == p_sName && it->second == p_pkData) ? m_kApiData.erase(it) : std::next(it);
    }
}

void FlashManager::unregisterFlashApiData(FlashApiData* p_pkData)
{
    QMutexLocker locker(&m_kMutex);
    for (auto it = m_kApiData.begin(); it != m_kApiData.end();) {
        it = it->second == p_pkData ? m_kApiData.erase(it) : std::next(it);
    }
}

FlashStats* FlashManager::statsManager()
{
    return &m_kStats;
}

void FlashManager::init()
{
    m_kPool.setMaxThreadCount(FMConst::MAX_THREAD_COUNT);
    connect(this, &FlashManager::flashFinished, &m_kStats, &FlashStats::handleResult,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

bool FlashManager::checkAndroidSDK(std::vector<ToolCheckRun>* p_pkRuns)
{
    const QStringList help { QStringLiteral("help") };
    // The arguments are those the fastboot and adb runners give the tool.
    const std::pair<QString, QStringList> tools[]
        = { { QStringLiteral("fastboot"), FlashUtils::fastbootArguments(help) },
            { QStringLiteral("adb"), help } };
    for (const auto& tool : tools) {
        ToolCheckRun run;
        run.toolId = tool.first;
        run.arguments = tool.second;
        run.timeoutMs = cs_iSdkCheckTimeoutMs;
        const ExternalToolManager* registry = FlashUtils::m_pkManager;
        run.path = registry != nullptr ? registry->getTool(run.toolId) : QString();
        run.result = FlashUtils::executeExternalCmd(run.toolId, run.arguments, run.timeoutMs, false, &run.ok,
                                                    run.output, nullptr, true);
        const bool ok = run.ok;
        if (p_pkRuns != nullptr) {
            p_pkRuns->push_back(std::move(run));
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

int FlashManager::getNbDeviceConnected(DeviceState p_eState) const
{
    DeviceManager* manager = deviceManager();
    if (manager == nullptr) {
        return 0;
    }
    std::map<PortNumber, FlashDevice2Ptr> devices;
    manager->getDevicesByType<FlashDevice2>(devices);
    int count = 0;
    for (const auto& entry : devices) {
        count += entry.second->getState() == p_eState ? 1 : 0;
    }
    return count;
}

bool FlashManager::isDeviceFlashing() const
{
    DeviceManager* manager = deviceManager();
    if (manager == nullptr) {
        return false;
    }
    // The scanners' devices and the virtual one: a firmware download started
    // with no single device to take runs on a virtual device, which no
    // scanner reports, and is a flash all the same.
    std::map<PortNumber, DevicePtr> devices;
    manager->getDevices(devices);
    for (const auto& entry : devices) {
        const FlashDevice2Ptr device = entry.second.dynamicCast<FlashDevice2>();
        if (device && device->isFlashing()) {
            return true;
        }
    }
    return false;
}

bool FlashManager::isFlashAllowed(const FlashDevice2Ptr& p_kDevice,
                                  const FlashConfigurationPtr& p_kConfiguration) const
{
    if (!m_bPlatformCheck) {
        return true;
    }
    const QSharedPointer<FlashFileManager> file = p_kConfiguration->getFlashFileManager();
    if (!file) {
        return true;
    }
    const QList<DevicePlatform>& platforms = file->getPlatforms();
    if (platforms.isEmpty()) {
        return true;
    }
    return platforms.contains(p_kDevice->getPlatform());
}

void FlashManager::logWithSource(Logger::LogLevel p_eLevel, const FlashDevice2Ptr& p_kDevice,
                                 const QString& p_sText)
{
    getLogHandler()->logMessage(p_eLevel, portSource(p_kDevice), p_sText);
}

FlashManager::Claim FlashManager::claimIdle(const FlashDevice2Ptr& p_kDevice, FlashDevice2Ptr& p_kOther,
                                            quint64& p_ullClaim, quint64 p_ullAsk, quint64 p_ullCuts)
{
    // The tools address a device by its serial: two devices showing the same
    // one would both receive every command meant for either. Devices without
    // a serial are told apart by their ports.
    const QString serial = p_kDevice->getSerial();
    std::map<PortNumber, FlashDevice2Ptr> devices;
    DeviceManager* manager = deviceManager();
    if (!serial.isEmpty() && manager != nullptr) {
        manager->getDevicesByType<FlashDevice2>(devices);
    }
    // Claim and look in one step, so that of two devices showing one serial
    // claimed at once, exactly one passes.
    QMutexLocker locker(&m_kClaimMutex);
    // The ask ends here for the start it was made for, claimed or refused;
    // until then the device is this start's. A start whose ask a cut has
    // dropped finds none: it never takes over an ask made after the cut.
    if (p_ullAsk != 0) {
        const auto asked = std::find_if(m_kAsked.begin(), m_kAsked.end(), [&](const AskEntry& p_kEntry) {
            return p_kEntry.ask == p_ullAsk && p_kEntry.device == p_kDevice;
        });
        if (asked == m_kAsked.end()) {
            return Dropped;
        }
        m_kAsked.erase(asked);
    } else if (std::any_of(m_kAsked.begin(), m_kAsked.end(),
                           [&](const AskEntry& p_kEntry) { return p_kEntry.device == p_kDevice; })) {
        return AlreadyFlashing;
    }
    if (runsStopped()) {
        return Stopped;
    }
    if (!p_kDevice->testAndSetFlashState(FlashDevice2::Idle, FlashDevice2::Preparing)) {
        return AlreadyFlashing;
    }
    for (const auto& entry : devices) {
        if (entry.second != p_kDevice && entry.second->getFlashState() != FlashDevice2::Idle
            && entry.second->getSerial() == serial) {
            p_kOther = entry.second;
            return SerialInUse;
        }
    }
    // From here the flash counts for a stop; one made already refuses it,
    // and a cut made since the start was decided on drops it.
    QMutexLocker runs(&m_kRunsMutex);
    if (m_bRunsStopped) {
        p_kDevice->setFlashState(FlashDevice2::Idle);
        return Stopped;
    }
    if (p_ullCuts != ANY_CUTS && p_ullCuts != m_ullCuts) {
        p_kDevice->setFlashState(FlashDevice2::Idle);
        return Dropped;
    }
    p_ullClaim = ++m_ullLastClaim;
    ClaimEntry& claim = m_kClaims[p_ullClaim];
    claim.device = p_kDevice;
    claim.thread = QThread::currentThreadId();
    return Claimed;
}

quint64 FlashManager::askStart(const FlashDevice2Ptr& p_kDevice)
{
    if (!p_kDevice) {
        return 0;
    }
    {
        // In one step with the claims: a device is never idle and unasked
        // between an ask and the claim that takes it over.
        QMutexLocker locker(&m_kClaimMutex);
        if (p_kDevice->getFlashState() == FlashDevice2::Idle
            && std::none_of(m_kAsked.begin(), m_kAsked.end(),
                            [&](const AskEntry& p_kEntry) { return p_kEntry.device == p_kDevice; })) {
            m_kAsked.push_back({ ++m_ullLastAsk, p_kDevice });
            return m_ullLastAsk;
        }
    }
    logWithSource(Logger::WARNING, p_kDevice, START_UNDER_WAY_MESSAGE);
    return 0;
}

bool FlashManager::isStartAsked(const FlashDevice2Ptr& p_kDevice) const
{
    QMutexLocker locker(&m_kClaimMutex);
    return std::any_of(m_kAsked.begin(), m_kAsked.end(),
                       [&](const AskEntry& p_kEntry) { return p_kEntry.device == p_kDevice; });
}

bool FlashManager::runsStopped() const
{
    QMutexLocker locker(&m_kRunsMutex);
    return m_bRunsStopped;
}

void FlashManager::refuseAfterStop(const FlashDevice2Ptr& p_kDevice)
{
    logWithSource(Logger::INFO, p_kDevice,
                  QStringLiteral("Cannot start flash, every flash has been stopped"));
}

bool FlashManager::goesOn(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim)
{
    {
        QMutexLocker locker(&m_kRunsMutex);
        const auto found = m_kClaims.find(p_ullClaim);
        if (found == m_kClaims.end() || found->second.ending) {
            return false;
        }
        // A stop counts from its first step, before it has marked the
        // claims.
        if (!found->second.cancelled && !m_bRunsStopped) {
            return true;
        }
    }
    endCancelledClaim(p_kDevice, p_ullClaim);
    return false;
}

void FlashManager::setStopCheck(std::function<void()> p_fCheck)
{
    QMutexLocker locker(&m_kMutex);
    m_fStopCheck = std::move(p_fCheck);
}

void FlashManager::takeStop()
{
    std::function<void()> check;
    {
        QMutexLocker locker(&m_kMutex);
        check = m_fStopCheck;
    }
    if (check) {
        check();
    }
}

bool FlashManager::awaitStop()
{
    return awaitStop(0);
}

bool FlashManager::awaitStop(quint64 p_ullClaim)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        takeStop();
        QMutexLocker locker(&m_kRunsMutex);
        if (m_bRunsStopped) {
            return true;
        }
        if (p_ullClaim != 0) {
            const auto found = m_kClaims.find(p_ullClaim);
            if (found == m_kClaims.end() || found->second.cancelled || found->second.ending) {
                return true;
            }
        }
        const qint64 left = ToolStop::WAIT_MS - elapsed.elapsed();
        if (left <= 0) {
            return false;
        }
        // In slices: a stop taken on this thread only comes through the
        // check above.
        m_kStopCame.wait(&m_kRunsMutex, static_cast<unsigned long>(qMin<qint64>(left, cs_iStopLookMs)));
    }
}

void FlashManager::endCancelledClaim(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim)
{
    // As a run cancelled while it waits for its device ends.
    emit flashInfoChanged(p_kDevice, QStringLiteral("Flash cancelled"));
    endClaimed(p_kDevice, p_ullClaim, FlashTypes::Cancelled, FlashTypes::DeviceEnumeration);
}

void FlashManager::endClaimed(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim,
                              FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType p_eType)
{
    if (p_ullClaim != 0) {
        // A flash has one result: a claim the shut-down has recorded as cut
        // meanwhile is gone, and this end is dropped.
        QMutexLocker locker(&m_kRunsMutex);
        const auto found = m_kClaims.find(p_ullClaim);
        if (found == m_kClaims.end()) {
            return;
        }
        found->second.endTaken = true;
    }
    FlashRunnable::logEnd(*getLogHandler(), portSource(p_kDevice), p_eStatus, p_eType);
    onFlashFinished(p_kDevice, p_eStatus, p_eType);
    if (p_ullClaim == 0) {
        return;
    }
    // As a run's: reported once its result is on its way to the result log.
    {
        QMutexLocker locker(&m_kRunsMutex);
        const auto found = m_kClaims.find(p_ullClaim);
        if (found != m_kClaims.end()) {
            countEndLocked(found->second.cut, p_eStatus);
            m_kClaims.erase(found);
        }
        m_kEndRelayed.wakeAll();
    }
    emit runReported();
}

void FlashManager::dropClaim(quint64 p_ullClaim)
{
    {
        QMutexLocker locker(&m_kRunsMutex);
        m_kClaims.erase(p_ullClaim);
    }
    emit runReported();
}

void FlashManager::endRefused(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim,
                              FlashTypes::CommandType p_eType)
{
    endClaimed(p_kDevice, p_ullClaim, FlashTypes::Failed, p_eType);
}

void FlashManager::refuseSharedSerial(const FlashDevice2Ptr& p_kDevice, const FlashDevice2Ptr& p_kOther)
{
    logWithSource(Logger::ERROR, p_kDevice,
                  QStringLiteral("Another device with serial %1 is already being flashed (port %2)")
                      .arg(p_kDevice->getSerial(), p_kOther->getPort().toString()));
    endRefused(p_kDevice, 0, FlashTypes::InitialDeviceState);
}

void FlashManager::refuseWrongPlatform(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim)
{
    logWithSource(Logger::ERROR, p_kDevice,
                  QStringLiteral(
                      "Cannot start flash, device type does not match the platform specified in flash file"));
    emit flashProgress(p_kDevice, 1, 1);
    emit flashInfoChanged(p_kDevice, QStringLiteral("Wrong device type"));
    endRefused(p_kDevice, p_ullClaim, FlashTypes::WrongDeviceType);
}

bool FlashManager::startDeviceFlash(const FlashDevice2Ptr& p_kDevice,
                                    const FlashConfigurationPtr& p_kConfiguration)
{
    return startIdle(p_kDevice, p_kConfiguration, ANY_CUTS);
}

bool FlashManager::startIdle(const FlashDevice2Ptr& p_kDevice, const FlashConfigurationPtr& p_kConfiguration,
                             quint64 p_ullCuts)
{
    if (!p_kDevice) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Cannot start flash, device not found"));
        return false;
    }
    if (!p_kConfiguration) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Cannot start flash, no flash file"));
        return false;
    }
    // Only an idle device is started, and it leaves Idle in the same step,
    // so two requests can never both pass.
    const FlashDevice2::FlashState state = p_kDevice->getFlashState();
    if (state != FlashDevice2::Idle && state != FlashDevice2::Preparing && state != FlashDevice2::Flashing) {
        getLogHandler()->logMessage(Logger::WARNING,
                                    QStringLiteral("Invalid state in FlashManager::startDeviceFlash"));
        return false;
    }
    FlashDevice2Ptr other;
    quint64 claim = 0;
    const Claim claimed = claimIdle(p_kDevice, other, claim, 0, p_ullCuts);
    if (claimed == Stopped) {
        refuseAfterStop(p_kDevice);
        return false;
    }
    if (claimed == Dropped) {
        logWithSource(Logger::INFO, p_kDevice, START_DROPPED_MESSAGE.arg(p_kDevice->getSerial()));
        return false;
    }
    if (claimed == AlreadyFlashing) {
        logWithSource(Logger::WARNING, p_kDevice, QStringLiteral("Device is already flashing"));
        return false;
    }
    if (claimed == SerialInUse) {
        refuseSharedSerial(p_kDevice, other);
        return false;
    }
    return bool(startClaimed(p_kDevice, p_kConfiguration, claim));
}

FlashRunnerPtr FlashManager::startClaimed(const FlashDevice2Ptr& p_kDevice,
                                          const FlashConfigurationPtr& p_kConfiguration, quint64 p_ullClaim)
{
    if (!isFlashAllowed(p_kDevice, p_kConfiguration)) {
        refuseWrongPlatform(p_kDevice, p_ullClaim);
        return {};
    }

    p_kDevice->updateDeviceDataFromProperties();

    FlashController* controller = nullptr;
    std::multimap<QString, FlashApiData*> apiData;
    {
        QMutexLocker locker(&m_kMutex);
        controller = m_pkController;
        apiData = m_kApiData;
    }
    if (controller != nullptr) {
        const int answer = controller->checkFlashStart(p_kDevice);
        // The check may have handled events (a question to the operator), a
        // stop among them: a flash cut meanwhile ends once, here or by the
        // stop, and its answer no longer counts.
        if (!goesOn(p_kDevice, p_ullClaim)) {
            return {};
        }
        if (answer == 1) {
            p_kDevice->setFlashState(FlashDevice2::Idle);
            dropClaim(p_ullClaim);
            return {};
        }
        if (answer == 2) {
            endRefused(p_kDevice, p_ullClaim, FlashTypes::Controller);
            return {};
        }
    }

    auto* run = new FlashRunnable(getLogHandler(), p_kDevice, p_kConfiguration, apiData);
    connect(run, &FlashRunnable::flashStarted, this, &FlashManager::flashStarted, Qt::DirectConnection);
    connect(run, &FlashRunnable::progressionChanged, this, &FlashManager::flashProgress,
            Qt::DirectConnection);
    connect(run, &FlashRunnable::progressionInfoChanged, this, &FlashManager::flashInfoChanged,
            Qt::DirectConnection);
    connect(run, &FlashRunnable::displayMessageBox, this, &FlashManager::displayMessageBox,
            Qt::DirectConnection);
    connect(run, &FlashRunnable::displayQuestion, this, &FlashManager::displayQuestion, Qt::DirectConnection);
    connect(run, &FlashRunnable::displayNotifierTool, this, &FlashManager::displayNotifierTool,
            Qt::DirectConnection);
    // The run's end is relayed unless the shut-down has recorded the flash as
    // cut already; once a run counts as reported, its result is on its way to
    // the result log.
    connect(
        run, &FlashRunnable::flashFinished, this,
        [this, run](FlashDevice2Ptr p_kFinished, FlashTypes::FlashStatus p_eStatus,
                    FlashTypes::CommandType p_eType) {
            {
                QMutexLocker locker(&m_kRunsMutex);
                const auto found = m_kRuns.find(run);
                if (found != m_kRuns.end()) {
                    if (found->second.endTaken) {
                        return;
                    }
                    found->second.endTaken = true;
                }
            }
            onFlashFinished(p_kFinished, p_eStatus, p_eType);
            {
                QMutexLocker locker(&m_kRunsMutex);
                const auto found = m_kRuns.find(run);
                bool cut = false;
                if (found != m_kRuns.end()) {
                    found->second.reported = true;
                    cut = found->second.cut;
                }
                countEndLocked(cut, p_eStatus);
                m_kEndRelayed.wakeAll();
            }
            emit runReported();
        },
        Qt::DirectConnection);
    const FlashRunnerPtr runner = run->getRunner();
    {
        // The run takes the claim over in the same step, so a stop sees the
        // flash all along.
        QMutexLocker locker(&m_kRunsMutex);
        RunEntry& entry = m_kRuns[run];
        entry.runner = runner;
        const auto claim = m_kClaims.find(p_ullClaim);
        const bool cancelled = claim != m_kClaims.end() && claim->second.cancelled;
        if (claim != m_kClaims.end()) {
            entry.cut = claim->second.cut;
            m_kClaims.erase(claim);
        } else if (p_ullClaim != 0) {
            // The shut-down recorded this flash as cut on its way here: the
            // run ends at once, and its report is dropped.
            entry.reported = true;
            entry.endTaken = true;
            runner->cancel();
        }
        if (m_bRunsStopped || cancelled) {
            // Everything was stopped, or this flash cancelled since the start
            // last looked: the run ends as cancelled, and reports it.
            runner->cancel();
        }
    }
    // The pool deletes the run on its thread; the runner reference goes with it.
    connect(
        run, &QObject::destroyed, this,
        [this, run]() {
            FlashRunnerPtr runner;
            {
                QMutexLocker locker(&m_kRunsMutex);
                const auto found = m_kRuns.find(run);
                if (found != m_kRuns.end()) {
                    runner.swap(found->second.runner);
                    m_kRuns.erase(found);
                }
            }
        },
        Qt::DirectConnection);
    m_kPool.start(run, 0);
    return runner;
}

void FlashManager::onNewDevice(DevicePtr p_kDevice)
{
    const FlashDevice2Ptr device = p_kDevice.dynamicCast<FlashDevice2>();
    if (!device) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Invalid device"));
        return;
    }
    if (device->getPort().getConnectionType() == PortNumber::InvalidConnection) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Invalid device connection port"));
        return;
    }
    // Counted before the mode is read: the window leaves on-demand mode
    // before it cuts every flash, so a start decided on in that mode is
    // dropped by a cut that comes before its claim.
    quint64 cuts = 0;
    {
        QMutexLocker locker(&m_kRunsMutex);
        cuts = m_ullCuts;
    }
    FlashStartMode mode = ManualStart;
    FlashConfigurationPtr configuration;
    {
        QMutexLocker locker(&m_kMutex);
        mode = m_eMode;
        configuration = m_kOnDemandConfiguration;
    }
    if (device->getFlashState() != FlashDevice2::Idle || mode != OnDemandStart) {
        return;
    }
    switch (checkOnDemandStart(configuration, device->getState())) {
    case StartsOnDemand:
        startIdle(device, configuration, cuts);
        return;
    case NoOnDemandConfiguration:
        getLogHandler()->logMessage(Logger::INFO,
                                    QStringLiteral("Cannot start on-demand flash, invalid flash file"));
        return;
    case StartStateNotRunnable:
        getLogHandler()->logMessage(
            Logger::INFO,
            QStringLiteral("Cannot start on-demand flash, flash file start state not supported"));
        return;
    case NotInStartState:
        logWithSource(Logger::INFO, device,
                      QStringLiteral("Cannot start on-demand flash, device must be first in '")
                          + FlashTypes::getStateName(configuration->getStartState())
                          + QStringLiteral("' state"));
        return;
    }
}

FlashManager::OnDemandStartCheck
FlashManager::checkOnDemandStart(const FlashConfigurationPtr& p_kConfiguration, DeviceState p_eDeviceState)
{
    if (!p_kConfiguration) {
        return NoOnDemandConfiguration;
    }
    // A run refuses any other start state at once (the test OS included), so
    // such a configuration starts no device.
    const DeviceState start = p_kConfiguration->getStartState();
    if (!FlashRunnable::isRunnableStartState(start)) {
        return StartStateNotRunnable;
    }
    return p_eDeviceState == start ? StartsOnDemand : NotInStartState;
}

bool FlashManager::flashesOnDemand(const FlashDevice2Ptr& p_kDevice) const
{
    FlashConfigurationPtr configuration;
    {
        QMutexLocker locker(&m_kMutex);
        if (m_eMode != OnDemandStart) {
            return false;
        }
        configuration = m_kOnDemandConfiguration;
    }
    if (!p_kDevice) {
        return false;
    }
    return p_kDevice->getFlashState() != FlashDevice2::Idle
        || checkOnDemandStart(configuration, p_kDevice->getState()) == StartsOnDemand;
}

bool FlashManager::stopFlash(FlashDevice2Ptr p_kDevice)
{
    if (!p_kDevice || !p_kDevice->isFlashing()) {
        return true;
    }
    cancelRunOf(p_kDevice);
    return true;
}

void FlashManager::cancelRunOf(const FlashDevice2Ptr& p_kDevice)
{
    if (!p_kDevice) {
        return;
    }
    // The runner is taken under the lock too: while its run is listed, the
    // run's entry holds it, so its last reference never goes here, on this
    // thread, while the pool deletes the run on its own.
    QMutexLocker locker(&m_kRunsMutex);
    for (auto& claim : m_kClaims) {
        if (claim.second.device == p_kDevice) {
            // Its start ends it at its next step, or its run is cancelled
            // when listed; a runner still attached is an earlier run's.
            claim.second.cancelled = true;
            m_kStopCame.wakeAll();
            return;
        }
    }
    const FlashRunnerPtr runner = p_kDevice->getFlashFile();
    if (!runner) {
        return;
    }
    for (const auto& run : m_kRuns) {
        if (run.second.runner.data() == runner.data()) {
            // A run that has reported its end has nothing left to cancel, and
            // may be deleted at any moment: its runner is left alone.
            if (!run.second.reported) {
                runner->cancel();
            }
            return;
        }
    }
    // Not one of the runs listed: either not handed to the pool yet, or
    // deleted, whose handler took its bindings with it. Either way no run
    // goes while this cancel logs.
    runner->cancel();
}

int FlashManager::cancelUnreportedRunsLocked()
{
    int cancelled = 0;
    for (const auto& run : m_kRuns) {
        if (!run.second.reported && run.second.runner) {
            run.second.runner->cancel();
            ++cancelled;
        }
    }
    return cancelled;
}

bool FlashManager::stopFlash()
{
    cancelEveryFlash();
    return true;
}

int FlashManager::stopAllRuns()
{
    // Counted at the cut: a flash cut here may have reported its end by the
    // time the rest of the stop runs.
    const int cut = haltAllRuns();
    cancelEveryFlash();
    return cut;
}

int FlashManager::haltAllRuns()
{
    // Marked before anything is cancelled: a flash whose start or run ends
    // while this stop goes on still counts as cut by it.
    QMutexLocker locker(&m_kRunsMutex);
    if (!m_bRunsStopped) {
        m_bRunsStopped = true;
        m_iFlashesCutBeforeStop = m_iFlashesCut;
    }
    const int cut = cutEveryFlashLocked();
    m_kStopCame.wakeAll();
    return cut;
}

int FlashManager::cutEveryFlashLocked()
{
    for (auto& run : m_kRuns) {
        if (!run.second.reported && run.second.runner) {
            run.second.cut = true;
        }
    }
    int cancelled = cancelUnreportedRunsLocked();
    for (auto& claim : m_kClaims) {
        ClaimEntry& entry = claim.second;
        if (entry.ending) {
            continue;
        }
        entry.cancelled = true;
        entry.cut = true;
        ++cancelled;
    }
    return cancelled;
}

int FlashManager::cancelEveryFlash()
{
    // The asks first: a start that claims its device meanwhile has taken its
    // ask over in the same step as its claim, which the cut finds below.
    std::vector<AskEntry> dropped;
    {
        QMutexLocker locker(&m_kClaimMutex);
        dropped.swap(m_kAsked);
    }
    int cancelled = 0;
    std::vector<std::pair<quint64, FlashDevice2Ptr>> below;
    {
        // All under the runs' lock: a run reports its end under it too, so no
        // run (and no log handler its runner logs through) is deleted while
        // its runner is being cancelled.
        QMutexLocker locker(&m_kRunsMutex);
        ++m_ullCuts;
        cancelled = cutEveryFlashLocked();
        const Qt::HANDLE thread = QThread::currentThreadId();
        for (auto& claim : m_kClaims) {
            ClaimEntry& entry = claim.second;
            if (!entry.ending && entry.thread == thread) {
                entry.ending = true;
                below.emplace_back(claim.first, entry.device);
            }
        }
        m_kStopCame.wakeAll();
    }
    // Only once every flash is cut: handing the virtual devices back waits
    // for the device manager, which a scan may hold a moment.
    if (DeviceManager* manager = deviceManager()) {
        manager->unregisterVirtualDevices();
    }
    for (const AskEntry& ask : dropped) {
        logWithSource(Logger::INFO, ask.device, START_DROPPED_MESSAGE.arg(ask.device->getSerial()));
    }
    // A start on this thread waits below this call: it ends here, and finds
    // its flash ended when it goes on.
    for (const auto& claim : below) {
        endCancelledClaim(claim.second, claim.first);
    }
    return cancelled;
}

bool FlashManager::hasFlashUnderWay() const
{
    {
        QMutexLocker asks(&m_kClaimMutex);
        if (!m_kAsked.empty()) {
            return true;
        }
    }
    QMutexLocker locker(&m_kRunsMutex);
    if (!m_kClaims.empty()) {
        return true;
    }
    for (const auto& run : m_kRuns) {
        if (!run.second.reported) {
            return true;
        }
    }
    return false;
}

int FlashManager::runsCutByStop() const
{
    QMutexLocker locker(&m_kRunsMutex);
    int cut = m_iFlashesCut - m_iFlashesCutBeforeStop;
    for (const auto& run : m_kRuns) {
        // Not reported yet: cancelled by the stop, it cannot end otherwise.
        if (!run.second.reported && run.second.runner && run.second.runner->isCancelled()) {
            ++cut;
        }
    }
    for (const auto& claim : m_kClaims) {
        cut += claim.second.cancelled ? 1 : 0;
    }
    return m_bRunsStopped ? cut : 0;
}

int FlashManager::flashesCut() const
{
    QMutexLocker locker(&m_kRunsMutex);
    return m_iFlashesCut;
}

void FlashManager::countEndLocked(bool p_bCut, FlashTypes::FlashStatus p_eStatus)
{
    if (p_eStatus == FlashTypes::Cancelled && (p_bCut || m_bRunsStopped)) {
        ++m_iFlashesCut;
    }
}

bool FlashManager::hasCancelledRunsToReport() const
{
    QMutexLocker locker(&m_kRunsMutex);
    for (const auto& run : m_kRuns) {
        if (!run.second.reported && run.second.runner && run.second.runner->isCancelled()) {
            return true;
        }
    }
    for (const auto& claim : m_kClaims) {
        if (claim.second.cancelled) {
            return true;
        }
    }
    return false;
}

int FlashManager::recordCancelledFlashesAsCut()
{
    std::vector<FlashDevice2Ptr> recorded;
    {
        QMutexLocker locker(&m_kRunsMutex);
        for (auto& run : m_kRuns) {
            RunEntry& entry = run.second;
            // A run relaying its end right now reports it itself.
            if (entry.endTaken || !entry.runner || !entry.runner->isCancelled()) {
                continue;
            }
            entry.reported = true;
            entry.endTaken = true;
            countEndLocked(entry.cut, FlashTypes::Cancelled);
            recorded.push_back(entry.runner->getDevice());
        }
        for (auto it = m_kClaims.begin(); it != m_kClaims.end();) {
            const ClaimEntry& entry = it->second;
            // A start ending its flash right now reports it itself.
            if (!entry.cancelled || entry.endTaken || entry.ending) {
                ++it;
                continue;
            }
            countEndLocked(entry.cut, FlashTypes::Cancelled);
            recorded.push_back(entry.device);
            it = m_kClaims.erase(it);
        }
    }
    for (const FlashDevice2Ptr& device : recorded) {
        if (!device) {
            continue;
        }
        const QString serial = device->getSerial();
        logWithSource(
            Logger::WARNING, device,
            CUT_WHILE_RUNNING_MESSAGE.arg(serial.isEmpty() ? device->getPort().toString() : serial));
        emit flashInfoChanged(device, QStringLiteral("Flash cancelled"));
        emit flashFinished(device, FlashTypes::Cancelled, FlashTypes::Internal);
    }
    if (!recorded.empty()) {
        emit runReported();
    }
    {
        // The ends being relayed meanwhile reach the result log too: each
        // only emits its result, so this wait is short, and bounded.
        QMutexLocker locker(&m_kRunsMutex);
        QDeadlineTimer bound(RELAY_WAIT_MS);
        while (isRelayingLocked() && !bound.hasExpired()) {
            m_kEndRelayed.wait(&m_kRunsMutex, bound);
        }
    }
    // Every result on its way to the result log is written now.
    if (m_pkLogger->thread() == QThread::currentThread()) {
        QCoreApplication::sendPostedEvents(m_pkLogger, QEvent::MetaCall);
    }
    return static_cast<int>(recorded.size());
}

bool FlashManager::isRelayingLocked() const
{
    for (const auto& run : m_kRuns) {
        if (run.second.endTaken && !run.second.reported) {
            return true;
        }
    }
    for (const auto& claim : m_kClaims) {
        if (claim.second.endTaken) {
            return true;
        }
    }
    return false;
}

void FlashManager::onFlashFinished(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                                   FlashTypes::CommandType p_eCommandType)
{
    FlashController* controller = nullptr;
    DeviceManager* manager = nullptr;
    {
        QMutexLocker locker(&m_kMutex);
        controller = m_pkController;
        manager = m_pkDeviceManager;
    }
    if (p_spkDevice && manager != nullptr && p_spkDevice->getPort().isVirtualPort()) {
        manager->unregisterVirtualDevice(DevicePtr(p_spkDevice));
    }
    if (controller != nullptr) {
        const int answer = controller->checkFlashResult(p_spkDevice, p_eStatus, p_eCommandType);
        if (answer == 1) {
            getLogHandler()->logMessage(
                Logger::DEBUG,
                QStringLiteral("Flash controllers result ignored, keeping device flash result"));
        } else if (answer == 2) {
            getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Flash failed by flash controllers"));
            p_eStatus = FlashTypes::Failed;
            p_eCommandType = FlashTypes::Controller;
        } else if (answer == 0) {
            if (p_eStatus != FlashTypes::Success) {
                getLogHandler()->logMessage(Logger::INFO,
                                            QStringLiteral("Flash controllers force flash success"));
                p_eStatus = FlashTypes::Success;
                p_eCommandType = FlashTypes::Controller;
            } else {
                getLogHandler()->logMessage(
                    Logger::DEBUG,
                    QStringLiteral("Flash controllers force flash success (flash already succeed)"));
            }
        }
    }
    if (p_spkDevice) {
        p_spkDevice->setFlashState(FlashDevice2::Idle);
    }
    emit flashFinished(p_spkDevice, p_eStatus, p_eCommandType);
}

void FlashManager::prepareSystemTrayNofication(FlashDevice2Ptr, FlashTypes::FlashStatus p_eStatus,
                                               FlashTypes::CommandType)
{
    const QString title = QCoreApplication::applicationName();
    switch (p_eStatus) {
    case FlashTypes::Success:
        emit postSystemTrayNotification(Logger::INFO, title, QStringLiteral("Flash Success"));
        break;
    case FlashTypes::Failed:
        emit postSystemTrayNotification(Logger::ERROR, title, QStringLiteral("Flash failed"));
        break;
    case FlashTypes::Cancelled:
        emit postSystemTrayNotification(Logger::WARNING, title, QStringLiteral("Flash cancelled"));
        break;
    default:
        break;
    }
}

bool FlashManager::rebootDevice(FlashDevice2Ptr p_kDevice, DeviceState p_eTarget)
{
    return rebootDevice(p_kDevice, p_eTarget, false);
}

bool FlashManager::rebootDevice(FlashDevice2Ptr p_kDevice, DeviceState p_eTarget, bool p_bForce)
{
    return rebootDevice(p_kDevice, p_eTarget, p_bForce, nullptr, {});
}

bool FlashManager::rebootDevice(const FlashDevice2Ptr& p_kDevice, DeviceState p_eTarget, bool p_bForce,
                                bool* p_pbStopSignalled, const std::function<bool()>& p_fCut)
{
    if (!p_kDevice || p_kDevice->getPort().getConnectionType() == PortNumber::InvalidConnection) {
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Cannot reboot invalid device"));
        return false;
    }
    const DeviceState current = p_kDevice->getState();
    if (!p_bForce && current == p_eTarget) {
        getLogHandler()->logMessage(
            Logger::DEBUG, QStringLiteral("Device is already in the required state, no need to reboot it"));
        return true;
    }
    const DevicePlatform platform = p_kDevice->getPlatform();
    switch (platform) {
    case CorvaneSoc:
    case CorvaneWindows:
    case GenericWindows:
    case GenericAndroid:
    case Generic:
        getLogHandler()->logMessage(
            Logger::ERROR,
            QStringLiteral(
                "Automatic reboot is not supported on this device, please reboot the device manually"));
        return false;
    default:
        break;
    }

    const QString serial = p_kDevice->getSerial();
    bool fastboot = false;
    QString description;
    if (current == Pos) {
        fastboot = true;
        description = QStringLiteral("Reboot device ") + serial + QStringLiteral(" with Fastboot...");
    } else if (current >= Mos && current <= Tos) {
        description = QStringLiteral("Reboot device ") + serial + QStringLiteral(" with ADB...");
    } else {
        logWithSource(Logger::INFO, p_kDevice,
                      QStringLiteral("Don't know how to reboot device %1, state is '%2'")
                          .arg(serial, FlashTypes::getStateName(current)));
        return false;
    }

    QStringList arguments;
    const auto refuse = [&](const QString& p_sText, DeviceState p_eNamed) {
        logWithSource(Logger::INFO, p_kDevice, p_sText.arg(serial, FlashTypes::getStateName(p_eNamed)));
        return false;
    };
    switch (p_eTarget) {
    case DnxFw:
        arguments << QStringLiteral("reboot");
        break;
    case DnxOs:
        if (current == Tos) {
            return refuse(QStringLiteral("Don't know how to reboot device %1 to DnS OS from '%2'"), current);
        }
        if (fastboot) {
            arguments << QStringLiteral("oem") << QStringLiteral("reboot") << QStringLiteral("dnx");
        } else {
            arguments << QStringLiteral("reboot") << QStringLiteral("dnx");
        }
        break;
    case Pos:
        if (current == Tos) {
            return refuse(QStringLiteral("Don't know how to reboot device %1 to Provisioning OS from '%2'"),
                          current);
        }
        arguments << QStringLiteral("reboot");
        if (platform == CorvaneAndroid) {
            arguments << QStringLiteral("bootloader");
        } else if (platform == SamsungAndroid) {
            arguments << QStringLiteral("downloader");
        }
        break;
    case Mos:
        if (current == Tos) {
            return refuse(QStringLiteral("Don't know how to reboot device %1 to Main OS from '%2'"), current);
        }
        arguments << QStringLiteral("reboot");
        break;
    default:
        return refuse(QStringLiteral("Don't know how to reboot device %1 to '%2'"), p_eTarget);
    }

    // The runners address adb devices in the main and charger OS and fastboot
    // devices in the provisioning and test OS only.
    if (!addressable(fastboot, current)) {
        logWithSource(Logger::INFO, p_kDevice,
                      QStringLiteral("Don't know how to reboot device %1, state is '%2'")
                          .arg(serial, FlashTypes::getStateName(current)));
        return false;
    }
    // A flash cut since its start last looked sends the device nothing.
    if (p_fCut && p_fCut()) {
        return false;
    }
    logWithSource(Logger::INFO, p_kDevice, description);

    QString output;
    ToolProcess process;
    if (p_fCut) {
        // The tool is killed as soon as the flash is cut, whichever thread
        // cuts it: a stop taken on this thread meanwhile, or the window's
        // Stop from its own.
        process.setWaitLook([&p_fCut] { return !p_fCut(); }, ToolStop::LOOK_MS);
    }
    const int code = fastboot
        ? FlashUtils::executeFastbootCmd(p_kDevice.data(), arguments, FMConst::REBOOT_TIME_OUT, false,
                                         nullptr, output, &process)
        : FlashUtils::executeAdbCmd(p_kDevice.data(), arguments, FMConst::REBOOT_TIME_OUT, false, nullptr,
                                    output, &process);
    if (code != 0) {
        if (p_fCut && p_fCut()) {
            // Killed for the cut, or ended as it came: the flash ends as cut.
            return false;
        }
        logWithSource(Logger::ERROR, p_kDevice,
                      QStringLiteral("Reboot of device %1 failed (%2)").arg(serial).arg(code));
        const int signal = ToolStop::signalOf(process);
        if (p_pbStopSignalled != nullptr && signal != 0) {
            // The caller waits for the stop now.
            *p_pbStopSignalled = true;
            logWithSource(Logger::WARNING, p_kDevice, ToolStop::waitingText(process.program(), signal));
        }
        return false;
    }
    return true;
}

void FlashManager::rebootAndStartDeviceFlash(FlashDevice2Ptr p_kDevice,
                                             FlashConfigurationPtr p_kConfiguration)
{
    rebootAndStart(p_kDevice, p_kConfiguration, 0);
}

void FlashManager::rebootAndStartDeviceFlash(FlashDevice2Ptr p_kDevice,
                                             FlashConfigurationPtr p_kConfiguration, quint64 p_ullAsk)
{
    rebootAndStart(p_kDevice, p_kConfiguration, p_ullAsk);
}

bool FlashManager::isClaimCut(quint64 p_ullClaim) const
{
    QMutexLocker locker(&m_kRunsMutex);
    const auto found = m_kClaims.find(p_ullClaim);
    return m_bRunsStopped || found == m_kClaims.end() || found->second.cancelled || found->second.ending;
}

void FlashManager::rebootAndStart(const FlashDevice2Ptr& p_kDevice,
                                  const FlashConfigurationPtr& p_kConfiguration, quint64 p_ullAsk)
{
    if (!p_kConfiguration) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Cannot start flash, no flash file"));
        return;
    }
    if (!p_kDevice) {
        getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Cannot start flash on invalid device"));
        return;
    }
    // Only an idle device is started, and it leaves Idle in the same step,
    // so a second request for it, queued or nested, is refused.
    FlashDevice2Ptr other;
    quint64 claim = 0;
    const Claim claimed = claimIdle(p_kDevice, other, claim, p_ullAsk, ANY_CUTS);
    if (claimed == Stopped) {
        refuseAfterStop(p_kDevice);
        return;
    }
    if (claimed == Dropped) {
        // The cut that dropped its ask said so.
        logWithSource(Logger::DEBUG, p_kDevice, START_DROPPED_MESSAGE.arg(p_kDevice->getSerial()));
        return;
    }
    if (claimed == AlreadyFlashing) {
        logWithSource(Logger::ERROR, p_kDevice,
                      QStringLiteral("Cannot start flash, flash already in progress"));
        return;
    }
    if (claimed == SerialInUse) {
        refuseSharedSerial(p_kDevice, other);
        return;
    }
    if (p_kDevice->getState() == Ros) {
        logWithSource(Logger::INFO, p_kDevice, QStringLiteral("Cannot start flash from Recovery OS state"));
        endRefused(p_kDevice, claim, FlashTypes::InitialDeviceState);
        return;
    }

    const DeviceState start = p_kConfiguration->getStartState();
    // A stop or cancel that came meanwhile ends the flash before the device
    // is touched. Only the stop is looked at: the thread's other work (the
    // next start asked for, above all) waits until this start is through.
    takeStop();
    if (!goesOn(p_kDevice, claim)) {
        return;
    }
    logWithSource(Logger::INFO, p_kDevice,
                  QStringLiteral("Start flashing the flash configuration with ")
                      + FlashTypes::getStateName(start) + QStringLiteral(" start state for ")
                      + p_kDevice->getSerial());
    emit flashStarted(p_kDevice);

    if (!isFlashAllowed(p_kDevice, p_kConfiguration)) {
        refuseWrongPlatform(p_kDevice, claim);
        return;
    }

    const uint64_t commands = p_kConfiguration->getCommandsCount();
    if (start == DnxFw) {
        // The run waits for the device in download mode; the device is sent
        // there only for a run that goes on: a start refused, or a flash cut
        // on its way to the pool, leaves the device as it is.
        const FlashRunnerPtr runner = startClaimed(p_kDevice, p_kConfiguration, claim);
        if (!runner || runner->isCancelled()) {
            return;
        }
        rebootDevice(p_kDevice, DnxFw, false, nullptr, [this, runner] {
            takeStop();
            return runner->isCancelled();
        });
        if (!runner->isCancelled()) {
            emit flashProgress(p_kDevice, 0, commands);
            emit flashInfoChanged(p_kDevice, QStringLiteral("Rebooting ..."));
        }
        return;
    }
    bool stopSignalled = false;
    // While the reboot's tool runs, a stop signal that comes for this thread
    // (the console starts its flash on the thread that takes it) is taken
    // through the stop check, and a cut of the flash, from there or from
    // another thread (the window's Stop), kills the tool at once.
    const bool rebooted = rebootDevice(p_kDevice, start, false, &stopSignalled, [this, claim] {
        takeStop();
        return isClaimCut(claim);
    });
    // A stop signals the tools too, in no set order: a tool killed by a stop
    // signal gives the program's own stop a moment to come, so a reboot the
    // stop cut short ends the flash as cut, not as failed.
    if (stopSignalled) {
        awaitStop(claim);
    } else {
        takeStop();
    }
    // A cancel that came during the reboot ends the flash before its run.
    if (!goesOn(p_kDevice, claim)) {
        return;
    }
    if (rebooted) {
        emit flashProgress(p_kDevice, 0, commands);
        emit flashInfoChanged(p_kDevice, QStringLiteral("Rebooting ..."));
        startClaimed(p_kDevice, p_kConfiguration, claim);
        return;
    }
    logWithSource(Logger::ERROR, p_kDevice, QStringLiteral("Failed to reboot the device"));
    endRefused(p_kDevice, claim, FlashTypes::InitialDeviceState);
}
