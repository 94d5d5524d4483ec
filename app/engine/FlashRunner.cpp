#include "FlashRunner.h"

#include "FlashConfiguration.h"
#include "FlashParameter.h"
#include "FlashParameterValue.h"
#include "FlashScriptEngine.h"
#include "FlashStorageArea.h"
#include "FlashTimeout.h"
#include "FlashTypes.h"
#include "ToolStop.h"

#include <ToolProcess.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMutexLocker>

#include <algorithm>
#include <climits>

namespace {

const int cs_iRegisterUint64 = qRegisterMetaType<uint64_t>("uint64_t");

const char cs_acCancelingFlash[] = "Canceling flash...";
const char cs_acUnexpectedDelayFailure[] = "Unexpected delay failure";

QIODevice::OpenMode defaultProcessMode()
{
    return QIODevice::ReadWrite | QIODevice::Unbuffered;
}

// Waits for the program's end until the deadline: one wait, split only where
// the deadline lies beyond what one wait takes (24 days). True when it ended.
bool waitForProgramEnd(ToolProcess& p_kProcess, const QDeadlineTimer& p_kDeadline)
{
    for (;;) {
        const qint64 remaining = p_kDeadline.remainingTime();
        const int wait = remaining < 0 ? -1 : static_cast<int>(std::min<qint64>(remaining, INT_MAX));
        if (p_kProcess.waitForFinished(wait)) {
            return true;
        }
        if (p_kProcess.state() == QProcess::NotRunning || p_kDeadline.hasExpired()) {
            return false;
        }
    }
}

} // namespace

FlashRunner::FlashRunner(const FlashRunnable* p_pkParent, const LogHandler* p_pkParentHandler,
                         const SharedPointer<FlashDevice2>& p_kDevice,
                         const QSharedPointer<FlashConfiguration>& p_kConfiguration,
                         const ApiDataMap& p_kApiData)
    : QObject(nullptr)
    , m_pkParent(p_pkParent)
    , m_kDevice(p_kDevice)
    , m_kConfiguration(p_kConfiguration)
    , m_pkScriptEngine(nullptr)
    , m_kApiData(p_kApiData)
{
    m_pkScriptEngine = new FlashScriptEngine(*this);

    if (p_pkParentHandler != nullptr) {
        p_pkParentHandler->bind(*getLogHandler());
    }

    if (m_kDevice) {
        m_kDeviceGate = std::make_shared<DeviceGate>();
        m_kDeviceGate->runner = this;
        const std::shared_ptr<DeviceGate> gate = m_kDeviceGate;
        m_kDeviceConnection = connect(
            m_kDevice.data(), &Device::dataChanged, m_kDevice.data(),
            [gate] {
                std::lock_guard<std::recursive_mutex> lock(gate->mutex);
                if (gate->runner != nullptr) {
                    gate->runner->deviceUpdated();
                }
            },
            Qt::DirectConnection);
        deviceUpdated();
    }

    if (m_kConfiguration) {
        m_kParameters = m_kConfiguration->getParameters();
        m_kChosenOptions = m_kConfiguration->getParameterValues();
    }

    const QString name = QStringLiteral("vtq-temp-") + QString::number(QCoreApplication::applicationPid())
        + QLatin1Char('-') + QString::number(reinterpret_cast<quintptr>(this), 16);
    m_sTempFolder = QDir::toNativeSeparators(QDir(QDir::tempPath()).absoluteFilePath(name));
}

FlashRunner::~FlashRunner()
{
    if (m_kDeviceGate) {
        std::lock_guard<std::recursive_mutex> lock(m_kDeviceGate->mutex);
        m_kDeviceGate->runner = nullptr;
    }
    disconnect(m_kDeviceConnection);
    cancel();
    for (auto& entry : m_kStorage) {
        delete entry.second;
    }
    m_kStorage.clear();
    delete m_pkScriptEngine;
    m_pkScriptEngine = nullptr;
}

const FlashRunnable* FlashRunner::getParent() const
{
    return m_pkParent;
}

const SharedPointer<FlashDevice2>& FlashRunner::getDevice() const
{
    return m_kDevice;
}

QSharedPointer<FlashConfiguration> FlashRunner::getConfiguration() const
{
    return m_kConfiguration;
}

const QString& FlashRunner::getFlashTempPath() const
{
    return m_sTempFolder;
}

void FlashRunner::setFlashTempPath(const QString& p_sPath)
{
    m_sTempFolder = p_sPath;
}

const std::map<QString, QSharedPointer<FlashParameter>>& FlashRunner::getFlashParameters() const
{
    return m_kParameters;
}

QSharedPointer<FlashParameter> FlashRunner::getFlashParameter(const QString& p_sKey) const
{
    const auto found = m_kParameters.find(p_sKey);
    if (found == m_kParameters.end()) {
        return QSharedPointer<FlashParameter>();
    }
    return found->second;
}

QSharedPointer<FlashParameterValue> FlashRunner::getFlashParameterValue(const QString& p_sKey) const
{
    const QSharedPointer<FlashParameter> parameter = getFlashParameter(p_sKey);
    if (!parameter) {
        return QSharedPointer<FlashParameterValue>();
    }
    const auto chosen = m_kChosenOptions.find(p_sKey);
    if (chosen != m_kChosenOptions.end()) {
        return parameter->getValue(chosen->second);
    }
    return parameter->getValue();
}

QSharedPointer<FlashParameterValue> FlashRunner::getFlashParameterValue(const QString& p_sKey,
                                                                        const QString& p_sOptionId) const
{
    const QSharedPointer<FlashParameter> parameter = getFlashParameter(p_sKey);
    if (!parameter) {
        return QSharedPointer<FlashParameterValue>();
    }
    return parameter->getValue(p_sOptionId);
}

std::map<QString, QSharedPointer<FlashParameterValue>> FlashRunner::getFlashParameterValues() const
{
    std::map<QString, QSharedPointer<FlashParameterValue>> values;
    for (const auto& entry : m_kParameters) {
        if (!entry.second) {
            continue;
        }
        QSharedPointer<FlashParameterValue> value = entry.second->getValue();
        if (!value) {
            const auto chosen = m_kChosenOptions.find(entry.first);
            if (chosen != m_kChosenOptions.end()) {
                value = entry.second->getValue(chosen->second);
            }
        }
        if (value) {
            values[entry.first] = value;
        }
    }
    return values;
}

std::pair<FlashRunner::ApiDataMap::const_iterator, FlashRunner::ApiDataMap::const_iterator>
FlashRunner::getFlashApiData(const QString& p_sName) const
{
    return m_kApiData.equal_range(p_sName);
}

FlashRunner::StorageMap& FlashRunner::getFlashStorage()
{
    return m_kStorage;
}

bool FlashRunner::executeScript(const QString& p_sScript, QScriptValue& p_kResult, int& p_iErrorLine,
                                const std::map<QString, QScriptValue>& p_kVariables)
{
    return m_pkScriptEngine->execute(p_sScript, p_kResult, p_iErrorLine, p_kVariables);
}

bool FlashRunner::setCurrentScript(QObject* p_pkReceiver, const std::function<void()>& p_fAbort)
{
    QMutexLocker locker(&m_kMutex);
    if (m_bCancelled.load()) {
        return false;
    }
    m_pkScriptReceiver = p_pkReceiver;
    m_fScriptAbort = p_fAbort;
    return true;
}

void FlashRunner::clearCurrentScript()
{
    QMutexLocker locker(&m_kMutex);
    m_pkScriptReceiver = nullptr;
    m_fScriptAbort = nullptr;
}

void FlashRunner::getProgress(uint64_t& p_ullDone, uint64_t& p_ullTotal) const
{
    p_ullDone = m_ullProgressionDone;
    p_ullTotal = m_ullProgressionTotal;
}

void FlashRunner::sendDisplayMessageBoxSignal(const QString& p_sLevel, const QString& p_sMessage)
{
    emit displayMessageBox(p_sLevel, p_sMessage);
}

void FlashRunner::sendDisplayQuestionSignal(const QString& p_sMessage, bool& p_bReply,
                                            const QString& p_sTrueMessage, const QString& p_sFalseMessage)
{
    emit displayQuestion(p_sMessage, p_bReply, p_sTrueMessage, p_sFalseMessage);
}

void FlashRunner::sendDisplayNotifierToolSignal(const QString& p_sSource, uint64_t p_ullDuration)
{
    emit displayNotifierTool(p_sSource, p_ullDuration);
}

void FlashRunner::cancel()
{
    {
        QMutexLocker locker(&m_kMutex);
        if (m_bCancelled.load()) {
            return;
        }
        m_bCancelled.store(true);
        if (m_pkCurrentCondition != nullptr) {
            if (m_bDeviceWait && m_kDevice) {
                // Under the device's lock, so the waiter is either before its
                // look at the flag or already blocked.
                m_kDevice->wakeWaiter(*m_pkCurrentCondition);
            } else {
                // The waiter blocks with this runner's mutex, which is held here.
                m_pkCurrentCondition->wakeAll();
            }
        }
        if (m_pkScriptReceiver != nullptr) {
            // The script engine is not thread-safe: the evaluation is stopped on
            // its own thread.
            QMetaObject::invokeMethod(m_pkScriptReceiver, m_fScriptAbort, Qt::QueuedConnection);
        }
        if (m_llProgramGroup > 0) {
            // The program's end wakes the worker's wait; the worker then makes
            // sure nothing of the group is left. A signal only, so it may come
            // from this thread. The worker forgets the group under this mutex
            // right after its wait, so the id is at most that of a group whose
            // program was just reaped.
            ToolProcess::signalGroup(m_llProgramGroup);
        }
    }
    // Outside the mutex: the device reports the change back to this runner.
    // Only the device's attached runner changes its state: a runner released
    // after a newer run took the device leaves that run's state alone.
    if (m_kDevice && m_kDevice->cancelFlashOf(this)) {
        logMessage(Logger::TRACE, QString::fromLatin1(cs_acCancelingFlash));
    }
}

bool FlashRunner::stopIfDeviceReplaced()
{
    if (m_bDeviceReplaced.load()) {
        return true;
    }
    QString before;
    QString after;
    bool first = false;
    if (!m_kDevice || !m_kDevice->replacementFor(this, before, after, first)) {
        return false;
    }
    m_bDeviceReplaced.store(true);
    // A runner of an earlier run still attached while the next one is
    // prepared may have reported it already.
    if (first) {
        logMessage(Logger::ERROR,
                   QStringLiteral("Device on port %1 changed from %2 to %3 during the flash; flash stopped")
                       .arg(m_kDevice->getPort().toString(), before, after));
    }
    cancel();
    return true;
}

bool FlashRunner::isDeviceReplaced() const
{
    return m_bDeviceReplaced.load();
}

bool FlashRunner::isCancelled() const
{
    QMutexLocker locker(&m_kMutex);
    return m_bCancelled.load();
}

bool FlashRunner::beginStep(const std::function<void()>& p_fAnnounce)
{
    QMutexLocker locker(&m_kMutex);
    if (m_bCancelled.load()) {
        return false;
    }
    if (p_fAnnounce) {
        p_fAnnounce();
    }
    return true;
}

int FlashRunner::waitForDevice(DeviceState p_eState, unsigned long long p_ullTimeoutMs)
{
    QWaitCondition condition;
    {
        QMutexLocker locker(&m_kMutex);
        if (m_bCancelled.load()) {
            return Cancelled;
        }
        if (!m_kDevice) {
            return TimedOut;
        }
        m_pkCurrentCondition = &condition;
        m_bDeviceWait = true;
        // Where the device is now is not news: only where it shows up next.
        m_eAwaitedState = p_eState;
        m_bSeenConnected = m_kDevice->isConnected();
        m_eSeenState = m_kDevice->getState();
        m_uOtherStatesLogged = 0;
    }
    // Not under the runner's mutex: cancel() takes it before the device's
    // lock. The device looks at the flag under its own lock before blocking.
    const bool reached = m_kDevice->waitForDevice(condition, p_eState, p_ullTimeoutMs, m_bCancelled);

    QMutexLocker locker(&m_kMutex);
    m_pkCurrentCondition = nullptr;
    m_bDeviceWait = false;
    m_eAwaitedState = NoState;
    if (m_bCancelled.load()) {
        return Cancelled;
    }
    return reached ? Done : TimedOut;
}

int FlashRunner::waitForCondition(QWaitCondition& p_kCondition, unsigned long long p_ullTimeoutMs)
{
    QMutexLocker locker(&m_kMutex);
    if (m_bCancelled.load()) {
        return Cancelled;
    }
    m_pkCurrentCondition = &p_kCondition;
    m_bDeviceWait = false;
    const bool woken = p_kCondition.wait(&m_kMutex, FlashTimeout::deadline(p_ullTimeoutMs));
    m_pkCurrentCondition = nullptr;
    if (m_bCancelled.load()) {
        return Cancelled;
    }
    return woken ? Done : TimedOut;
}

int FlashRunner::sleep(unsigned long long p_ullMs)
{
    // Only cancel() wakes this condition.
    QWaitCondition condition;
    bool woken = false;
    {
        QMutexLocker locker(&m_kMutex);
        if (m_bCancelled.load()) {
            return Cancelled;
        }
        m_pkCurrentCondition = &condition;
        m_bDeviceWait = false;
        woken = condition.wait(&m_kMutex, FlashTimeout::deadline(p_ullMs));
        m_pkCurrentCondition = nullptr;
        if (m_bCancelled.load()) {
            return Cancelled;
        }
    }
    if (!woken) {
        return Done;
    }
    logMessage(Logger::ERROR, QString::fromLatin1(cs_acUnexpectedDelayFailure));
    return TimedOut;
}

int FlashRunner::runExternalProgram(ToolProcess& p_kProcess, const QString& p_sProgram,
                                    const QStringList& p_kArguments, unsigned long long p_ullTimeoutMs,
                                    QIODevice::OpenMode p_eMode)
{
    if (isCancelled()) {
        return Cancelled;
    }
    // Started outside the mutex: the process's own signals may reach code
    // that asks this runner. A cancel that comes meanwhile is seen right
    // after the start.
    const QDeadlineTimer deadline = FlashTimeout::deadline(p_ullTimeoutMs);
    p_kProcess.start(p_sProgram, p_kArguments, p_eMode);
    const qint64 group = p_kProcess.processId();
    bool cancelled = false;
    {
        QMutexLocker locker(&m_kMutex);
        cancelled = m_bCancelled.load();
        if (!cancelled) {
            m_llProgramGroup = group;
        }
    }
    if (cancelled) {
        ToolProcess::endGroup(p_kProcess, group);
        return Cancelled;
    }
    const bool finished = waitForProgramEnd(p_kProcess, deadline);
    {
        QMutexLocker locker(&m_kMutex);
        m_llProgramGroup = 0;
        cancelled = m_bCancelled.load();
    }
    // A stop signals the program and its tools in no set order: a program a
    // stop signal ended gives the program's own stop, which cancels this run,
    // its moment to come before the program's end is judged.
    const int stopSignal = finished && !cancelled ? ToolStop::signalOf(p_kProcess) : 0;
    if (stopSignal != 0) {
        logMessage(Logger::WARNING, ToolStop::waitingText(p_sProgram, stopSignal));
        // Only cancel() wakes this condition.
        QWaitCondition stop;
        cancelled = waitForCondition(stop, ToolStop::WAIT_MS) == Cancelled;
    }
    if (cancelled) {
        // Also a program that ended after the cancel, by itself or killed:
        // the run was cancelled.
        ToolProcess::endGroup(p_kProcess, group);
        return Cancelled;
    }
    // Not finished: it could not be started (the caller reads the process's
    // error), or the time ran out.
    return finished ? Done : TimedOut;
}

int FlashRunner::runExternalProgram(ToolProcess& p_kProcess, const QString& p_sProgram,
                                    const QStringList& p_kArguments, unsigned long long p_ullTimeoutMs)
{
    return runExternalProgram(p_kProcess, p_sProgram, p_kArguments, p_ullTimeoutMs, defaultProcessMode());
}

void FlashRunner::setConfigurationProgression(uint64_t p_ullDone, uint64_t p_ullTotal)
{
    m_ullProgressionDone = p_ullDone;
    m_ullProgressionTotal = p_ullTotal;
    emit progressionChanged(p_ullDone, p_ullTotal);
}

void FlashRunner::setCommandProgression(uint64_t p_ullDone, uint64_t p_ullTotal)
{
    emit progressionChanged(m_ullProgressionDone * p_ullTotal + p_ullDone,
                            m_ullProgressionTotal * p_ullTotal);
}

void FlashRunner::setProgressionInfo(QString p_sMessage)
{
    emit progressionInfoChanged(p_sMessage);
}

void FlashRunner::logMessage(Logger::LogLevel p_eMessage, QString p_sMessage)
{
    getLogHandler()->logMessage(p_eMessage, p_sMessage);
}

void FlashRunner::deviceUpdated()
{
    if (!m_kDevice) {
        return;
    }
    const QString prefix = QStringLiteral("Port ") + m_kDevice->getPort().toString();
    // Runs on the thread that changed the device while the worker may be
    // logging: the prefix is only written when it really changes, which for
    // a device with a scanner (whose port is fixed) is the first time.
    if (getLogHandler()->getPrefix() != prefix) {
        getLogHandler()->setPrefix(prefix);
    }
    QString shown;
    DeviceState awaited = NoState;
    {
        QMutexLocker locker(&m_kMutex);
        shown = otherStateShownLocked();
        awaited = m_eAwaitedState;
    }
    if (!shown.isEmpty()) {
        logMessage(
            Logger::INFO,
            QStringLiteral("Device on port %1 is in %2, waiting for %3")
                .arg(m_kDevice->getPort().toString(), shown, FlashTypes::getStateName(awaited).toUpper()));
    }
    stopIfDeviceReplaced();
}

QString FlashRunner::otherStateShownLocked()
{
    if (!m_bDeviceWait || m_eAwaitedState == NoState) {
        return QString();
    }
    // Read under the runner's mutex, as the wait's start reads them, so the
    // two never compare a newer look with an older one.
    const bool connected = m_kDevice->isConnected();
    const DeviceState state = m_kDevice->getState();
    const bool showedUp = connected && (!m_bSeenConnected || state != m_eSeenState);
    m_bSeenConnected = connected;
    m_eSeenState = state;
    if (!showedUp || state == m_eAwaitedState || state < DnxFw || state > Tos) {
        return QString();
    }
    const unsigned bit = 1u << static_cast<unsigned>(state);
    if (m_uOtherStatesLogged & bit) {
        return QString();
    }
    m_uOtherStatesLogged |= bit;
    // In capitals, as the device panels show the states.
    return FlashTypes::getStateName(state).toUpper();
}
