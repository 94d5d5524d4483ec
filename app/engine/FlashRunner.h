// Everything one flash changes while it runs: the cancel flag, the wait in
// progress, the progress, the per-run value cells of the variables and the
// script engine. Commands receive it as SharedPointer<FlashRunner> and use it
// to look up parameter values, to log with the device's port as source, to
// report progress, to talk to the user and for the blocking operations of a
// flash (waiting for a device state, waiting on a condition or sleeping,
// running an outside program), which one cancel() from another thread ends.
#pragma once

#include "FlashDevice2.h"

#include <LogHandler.h>
#include <LoggedObject.h>
#include <Logger.h>
#include <SharedPointer.h>

#include <QIODevice>
#include <QMutex>
#include <QObject>
#include <QScriptValue>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class FlashApiData;
class FlashConfiguration;
class FlashParameter;
class FlashParameterValue;
class FlashRunnable;
class FlashScriptEngine;
class FlashStorageArea;
class ToolProcess;

class FlashRunner : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    typedef std::multimap<QString, FlashApiData*> ApiDataMap;
    typedef std::map<const FlashParameterValue*, FlashStorageArea*> StorageMap;

    // Results of the blocking operations.
    enum WaitResult
    {
        Done = 0,
        Cancelled = 1,
        TimedOut = 2
    };

    // p_pkParent: the run that owns the runner (not owned). The parent handler
    // forwards the runner's log. The device's data changes keep the runner's
    // log prefix ("Port " and the port); the configuration's parameters and
    // chosen options are copied. The API data objects are not owned.
    FlashRunner(const FlashRunnable* p_pkParent, const LogHandler* p_pkParentHandler,
                const SharedPointer<FlashDevice2>& p_kDevice,
                const QSharedPointer<FlashConfiguration>& p_kConfiguration, const ApiDataMap& p_kApiData);
    // Cancels first, then deletes the storage cells and the script engine.
    ~FlashRunner() override;

    const FlashRunnable* getParent() const;
    const SharedPointer<FlashDevice2>& getDevice() const;
    QSharedPointer<FlashConfiguration> getConfiguration() const;
    // "vtq-temp-<pid>-<address in hex>" in the system's temporary folder; the
    // run creates and removes it.
    const QString& getFlashTempPath() const;
    // The folder the run really created when an entry already stood at the
    // first choice; set by the run before any command runs.
    void setFlashTempPath(const QString& p_sPath);
    const std::map<QString, QSharedPointer<FlashParameter>>& getFlashParameters() const;

    // The parameter of that key, or null.
    QSharedPointer<FlashParameter> getFlashParameter(const QString& p_sKey) const;
    // The option the configuration chose for the key, else the parameter's
    // only option; null for an unknown key or when neither applies.
    QSharedPointer<FlashParameterValue> getFlashParameterValue(const QString& p_sKey) const;
    // The parameter's option of that id; null when either is unknown.
    QSharedPointer<FlashParameterValue> getFlashParameterValue(const QString& p_sKey,
                                                               const QString& p_sOptionId) const;
    // Every parameter's option in effect, in key order; parameters without
    // one are left out.
    std::map<QString, QSharedPointer<FlashParameterValue>> getFlashParameterValues() const;
    // The API data registered under that name ("external-tools": the
    // external-tool registry).
    std::pair<ApiDataMap::const_iterator, ApiDataMap::const_iterator>
    getFlashApiData(const QString& p_sName) const;
    // The run's value cells by option, created on first use by the options
    // themselves; the runner owns the cells. Used on the run's thread only.
    StorageMap& getFlashStorage();

    // Evaluates the script in the run's script engine with the read-only
    // variables; false with the exception in p_kResult and its line in
    // p_iErrorLine.
    bool executeScript(const QString& p_sScript, QScriptValue& p_kResult, int& p_iErrorLine,
                       const std::map<QString, QScriptValue>& p_kVariables);
    // The script evaluation under way on the run's thread: cancel() posts
    // p_fAbort as a queued call to p_pkReceiver, an object of the evaluating
    // thread. False, registering nothing, once the run is cancelled.
    bool setCurrentScript(QObject* p_pkReceiver, const std::function<void()>& p_fAbort);
    // Ends the registration before the receiver is deleted.
    void clearCurrentScript();

    // The stored configuration progression.
    void getProgress(uint64_t& p_ullDone, uint64_t& p_ullTotal) const;

    void sendDisplayMessageBoxSignal(const QString& p_sLevel, const QString& p_sMessage);
    // The reply keeps the caller's value when nobody answers.
    void sendDisplayQuestionSignal(const QString& p_sMessage, bool& p_bReply, const QString& p_sTrueMessage,
                                   const QString& p_sFalseMessage);
    void sendDisplayNotifierToolSignal(const QString& p_sSource, uint64_t p_ullDuration);

    // Sets the cancelled flag (only the first call acts), ends the wait or
    // program under way and, when this runner is the device's attached one,
    // moves a flashing device to Preparing.
    void cancel();
    bool isCancelled() const;
    // Begins a step of the run (its start, a command, a try, a retry) unless
    // the run is cancelled: p_fAnnounce (the step's line) runs under the
    // cancel's lock, so a step announced so comes before any cancel, and
    // from the cancel on no step begins. p_fAnnounce only logs. False, with
    // nothing announced, once the run is cancelled.
    bool beginStep(const std::function<void()>& p_fAnnounce);
    // Stops the run, as a cancel does, when another device took the port of
    // the device this runner is attached to (FlashDevice2::replacementFor);
    // the first runner to see it logs why. True when the run is stopped so.
    bool stopIfDeviceReplaced();
    // The run was stopped because another device took the port.
    bool isDeviceReplaced() const;

    // Waits until the device is in the state: Done, Cancelled, or TimedOut
    // (also without a device, and at once while the device is idle). When
    // the device shows up meanwhile in another state (it comes back, or
    // changes state, while on its port), that is logged at INFO, once per
    // state, so an operator sees why the flash waits.
    int waitForDevice(DeviceState p_eState, unsigned long long p_ullTimeoutMs);
    // Waits until the condition is woken (with this runner's wake-ups coming
    // from cancel()): Done, Cancelled or TimedOut.
    int waitForCondition(QWaitCondition& p_kCondition, unsigned long long p_ullTimeoutMs);
    // Sleeps the whole time: Done after the full time, Cancelled, or TimedOut
    // when woken early without a cancel (logged as an error).
    int sleep(unsigned long long p_ullMs);
    // Starts the program and waits for it, in one wait that the program's
    // end, the time-out or a cancel ends: Done when it finished, Cancelled (a
    // cancel kills the program's whole process group, which is gone when
    // this returns; after a cancel nothing is started), TimedOut when it did
    // not finish in time (it still runs: the caller ends it) or could not be
    // started. A program that a stop signal ended (ToolStop) waits for a
    // cancel for ToolStop's moment first, and is Cancelled when one comes.
    // The process must belong to the calling thread; a ToolProcess gives the
    // program its own group.
    int runExternalProgram(ToolProcess& p_kProcess, const QString& p_sProgram,
                           const QStringList& p_kArguments, unsigned long long p_ullTimeoutMs,
                           QIODevice::OpenMode p_eMode);
    int runExternalProgram(ToolProcess& p_kProcess, const QString& p_sProgram,
                           const QStringList& p_kArguments, unsigned long long p_ullTimeoutMs);

signals:
    void progressionChanged(uint64_t p_ullDone, uint64_t p_ullTotal);
    void progressionInfoChanged(QString p_sMessage);
    void displayQuestion(QString p_sMessage, bool& p_bReply, QString p_sTrueMessage, QString p_sFalseMessage);
    void displayMessageBox(QString p_sLevel, QString p_sMessage);
    void displayNotifierTool(QString p_sSouce, uint64_t p_ullDuration);

public slots:
    // Stores the configuration progression and emits it.
    void setConfigurationProgression(uint64_t p_ullDone, uint64_t p_ullTotal);
    // Emits the running command's progress scaled into the configuration's:
    // (stored done x total + done, stored total x total).
    void setCommandProgression(uint64_t p_ullDone, uint64_t p_ullTotal);
    void setProgressionInfo(QString p_sMessage);
    void logMessage(Logger::LogLevel p_eMessage, QString p_sMessage);

private slots:
    void deviceUpdated();

private:
    // Notes how the device is seen now during a device wait: the name of a
    // state other than the awaited one that it has just shown up in and that
    // was not logged yet, else an empty text. Call with the mutex held.
    QString otherStateShownLocked();

    const FlashRunnable* m_pkParent;
    // Guards the cancelled flag's changes and the current wait.
    mutable QMutex m_kMutex;
    // Written under the mutex; read without it by the device wait.
    std::atomic<bool> m_bCancelled { false };
    std::atomic<bool> m_bDeviceReplaced { false };
    QWaitCondition* m_pkCurrentCondition = nullptr;
    // The process group of the program under way (its process id), which a
    // cancel kills; 0 when none.
    qint64 m_llProgramGroup = 0;
    // The current condition is a device wait (woken under the device's lock).
    bool m_bDeviceWait = false;
    // During a device wait: the state awaited, how the device was last seen
    // and the other states it was seen in (bit n for state n), each logged
    // once.
    DeviceState m_eAwaitedState = NoState;
    bool m_bSeenConnected = false;
    DeviceState m_eSeenState = NoState;
    unsigned m_uOtherStatesLogged = 0;
    // The script evaluation under way and how to stop it (guarded by the mutex).
    QObject* m_pkScriptReceiver = nullptr;
    std::function<void()> m_fScriptAbort;
    SharedPointer<FlashDevice2> m_kDevice;
    // The device reports its changes on the thread that made them (a
    // scanner's), maybe while this runner is being destroyed elsewhere: the
    // report goes through this gate, which the destructor closes and which
    // waits for a report already under way.
    struct DeviceGate
    {
        // Recursive: a report may stop the run, whose change of the flash
        // state reports again on the same thread.
        std::recursive_mutex mutex;
        FlashRunner* runner = nullptr;
    };
    std::shared_ptr<DeviceGate> m_kDeviceGate;
    QMetaObject::Connection m_kDeviceConnection;
    QSharedPointer<FlashConfiguration> m_kConfiguration;
    FlashScriptEngine* m_pkScriptEngine;
    std::map<QString, QSharedPointer<FlashParameter>> m_kParameters;
    std::map<QString, QString> m_kChosenOptions;
    StorageMap m_kStorage;
    ApiDataMap m_kApiData;
    // Read by a command's progress, which the download library may report
    // from a thread of its own.
    std::atomic<uint64_t> m_ullProgressionDone { 0 };
    std::atomic<uint64_t> m_ullProgressionTotal { 0 };
    QString m_sTempFolder;
};

typedef SharedPointer<FlashRunner> FlashRunnerPtr;
