// The hub of the flash engine. It lives in a thread of its own and owns the
// thread pool on which every flash runs as a FlashRunnable, the statistics
// and the result log (both on the main thread), the registry of API data
// handed to every run, the binding to the device manager and the start mode:
// manual, or on-demand, where every newly detected device in the stored
// configuration's start state is flashed at once. It reboots devices into
// their start state, relays each run's signals with the device attached and
// turns the end of a flash into a tray notification.
//
// The main thread (console driver, window) calls isDeviceFlashing,
// hasFlashUnderWay, askStart, isStartAsked, startDeviceFlash, stopFlash,
// cancelEveryFlash, haltAllRuns, stopAllRuns, flashesCut,
// setFlashManagerMode and setFlashManagerBehavior directly: they answer
// from locks and never wait for the manager's thread, which may sit in
// a reboot (a flash controller's start check, when one is set, is asked on
// the starting thread). The console driver calls rebootAndStartDeviceFlash
// directly too, so there the reboot holds the main thread: while its tool
// runs, the reboot takes a stop signal that comes meanwhile through the stop
// check. A reboot of a flash ends as soon as its flash is cut, its tool
// killed, on whatever thread it runs. A start never handles its thread's
// other events: starts asked for meanwhile run after it, in the order asked.
#pragma once

#include "FlashConfiguration.h"
#include "FlashDevice2.h"
#include "FlashRunner.h"
#include "FlashStats.h"
#include "FlashTypes.h"

#include <DeviceState.h>
#include <FMConst.h>
#include <LoggedObject.h>
#include <Logger.h>

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class DeviceManager;
class FlashApiData;
class FlashController;
class FlashLogger;
class FlashRunnable;

class FlashManager : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    enum FlashStartMode
    {
        OnDemandStart = 0,
        ManualStart = 1
    };

    // The refusal of a start asked for a device that has one asked already
    // or a flash that has not ended.
    static const QString START_UNDER_WAY_MESSAGE;
    // A start asked for (or decided on, in on-demand mode) that a cut of
    // every flash dropped before it claimed its device; %1 is the device's
    // serial.
    static const QString START_DROPPED_MESSAGE;
    // What a stop of every flash says once the flashes it cut have ended;
    // %1 is their number.
    static const QString FLASHES_CUT_MESSAGE;
    // The line naming a flash recorded as cut while it still runs; %1 is the
    // device's serial (its port when it has none).
    static const QString CUT_WHILE_RUNNING_MESSAGE;
    // How long recordCancelledFlashesAsCut() waits for the ends being
    // relayed as it records, in ms.
    static const int RELAY_WAIT_MS;

    FlashManager();
    // Cancels the runs still in the pool, waits for them, then deletes the
    // result log.
    ~FlashManager() override;

    void setDeviceManager(DeviceManager* p_pkDeviceManager);

    // Manual start keeps the stored configuration; on-demand stores it too.
    void setFlashManagerMode(FlashStartMode p_eMode, const FlashConfigurationPtr& p_kConfiguration);
    FlashStartMode getFlashManagerMode() const;
    FlashConfigurationPtr getOnDemandFlashFile() const;
    void setOnDemandFlashFile(const FlashConfigurationPtr& p_kConfiguration);
    // Whether on-demand mode flashes the device as it stands: the manager is
    // in that mode, and the device's flash is under way, or the device is
    // idle in the start state of the on-demand configuration, from which a
    // run starts, so that its detection starts it.
    bool flashesOnDemand(const FlashDevice2Ptr& p_kDevice) const;

    void setFlashManagerBehavior(FMConst::FM_BEHAVIOR_ENUM p_eBehavior);
    FMConst::FM_BEHAVIOR_ENUM getFlashManagerBehavior() const;

    void setFlashController(FlashController* p_pkController);
    FlashController* getFlashController() const;

    // Named objects handed to every run created afterwards ("external-tools":
    // the external-tool registry); not owned.
    void registerFlashApiData(const QString& p_sName, FlashApiData* p_pkData);
    void unregisterFlashApiData(const QString& p_sName, FlashApiData* p_pkData);
    void unregisterFlashApiData(FlashApiData* p_pkData);

    FlashStats* statsManager();
    void init();

    // One run of a tool by the Android tools check, as it was made, so that
    // what is said of a failure describes that very run.
    struct ToolCheckRun
    {
        QString toolId;
        // The path run; empty when the registry gave none.
        QString path;
        QStringList arguments;
        // How long the run was given.
        int timeoutMs = 0;
        // The exit code, or -1 when nothing ran to completion.
        int result = -1;
        QString output;
        bool ok = false;
    };
    // fastboot and then adb answer "help" with exit code 0; adb is not run
    // once fastboot failed. p_pkRuns, when given, receives each run made, in
    // that order.
    bool checkAndroidSDK(std::vector<ToolCheckRun>* p_pkRuns = nullptr);

    // Flash devices of the scanners in that state, disconnected busy ones
    // included.
    int getNbDeviceConnected(DeviceState p_eState) const;
    // A flash device of the scanners, or the virtual device a firmware
    // download without a device runs on, is flashing.
    bool isDeviceFlashing() const;
    // The configuration's file names no platform, or the device's.
    bool isFlashAllowed(const FlashDevice2Ptr& p_kDevice,
                        const FlashConfigurationPtr& p_kConfiguration) const;

    // Starts the flash of a device in flash state Idle, which moves to
    // Preparing in the same step; a device in any other flash state is
    // refused. True once its run is handed to the pool.
    bool startDeviceFlash(const FlashDevice2Ptr& p_kDevice, const FlashConfigurationPtr& p_kConfiguration);

    // A start of the device asked for now that reaches
    // rebootAndStartDeviceFlash later (the window's starts are queued): a
    // device takes one start at a time from the moment it is asked. Refused
    // (0, with a line in the log) while the device has a start asked or a
    // flash that has not ended; otherwise the ask's identity, which the
    // start made for it carries. An ask holds until that start claims the
    // device or is refused at its claim, or until a cut of every flash
    // drops it; no other start claims the device meanwhile.
    quint64 askStart(const FlashDevice2Ptr& p_kDevice);
    // A start asked for the device has not reached its claim yet.
    bool isStartAsked(const FlashDevice2Ptr& p_kDevice) const;

    // Whether a flash has not reported its end: a run flashing or waiting in
    // the pool or for its device, a start that has claimed its device and
    // goes on (its reboot, its way to the pool), or one asked that has not
    // reached its claim yet.
    bool hasFlashUnderWay() const;
    // The cut of every flash under way, at the step it has reached; the
    // window's Stop (stopFlash()) and the stop for good (stopAllRuns()) are
    // this cut. The virtual devices are handed back. Every start asked for
    // and not claimed yet is dropped, with a line naming its device
    // (START_DROPPED_MESSAGE), and its start, when it comes, does nothing.
    // Every flash that has not reported its end is cancelled: runs end as
    // soon as they can, and a start that has claimed its device ends as
    // cancelled at its next step, its reboot's tool killed; so no device is
    // sent a reboot or a command after the cut. A start below this call on
    // the caller's own thread (its stop check, a controller's start check
    // that handles events) has its flash ended here, and finds it ended when
    // it goes on. Starts asked for later run. Returns the number of flashes
    // cancelled.
    int cancelEveryFlash();
    // Stops every flash for good: the cut of cancelEveryFlash(), and a flash
    // asked for later is refused before it claims its device. A start whose
    // reboot fails once the stop has begun ends as cut. Returns the number
    // of flashes that had not reported their end.
    int stopAllRuns();
    // The first step of stopAllRuns(), quick and silent, for the moment a
    // stop is heard: from its return no flash starts, every run and start is
    // cancelled (so none begins a step), and nothing is logged or waited
    // for. stopAllRuns() then does the rest. Returns the number of flashes
    // that had not reported their end.
    int haltAllRuns();
    // Cancels the flash of the device, whether its run is flashing, waiting
    // in the pool or not begun yet, or its start still goes on (it then ends
    // as cancelled at its next step, or through its run once that is
    // listed), unless it has reported its end. Every cancel of the manager is
    // made under the runs' lock: a run reports its end under it too, so
    // neither the run nor the log handler its runner logs through is deleted
    // while the cancel runs.
    void cancelRunOf(const FlashDevice2Ptr& p_kDevice);
    // Whether a cancelled flash has not reported its end yet.
    bool hasCancelledRunsToReport() const;
    // The program is ending and will not wait any longer: every cancelled
    // flash that has not reported its end (a run that does not look at its
    // cancel, a start still in a step) ends as cancelled now, with a line
    // naming its device, and counts as cut by a stop. Its run or start may
    // go on until it looks at its cancel; what it reports then is dropped,
    // so the flash keeps this one result. An end being relayed meanwhile is
    // waited for (RELAY_WAIT_MS at the most). Called on the thread of the
    // result log, so that every result reported by then, and those recorded
    // here, are written before this returns. Returns the number of flashes
    // recorded.
    int recordCancelledFlashesAsCut();
    // After stopAllRuns(): the flashes the stop cut, that is those that
    // reported their end as cancelled since, and those still to report it. A
    // run that had finished its commands when the stop came keeps its own
    // result and is not counted, though it had not reported yet; so does a
    // start refused for its own reason. 0 before any stop.
    int runsCutByStop() const;
    // The flashes that a cut (or the stop for good) cut and that have
    // reported their end as cancelled, since the manager was made: a flash
    // that ends with its own result after the cut is not counted.
    int flashesCut() const;

    // How a start looks for a stop that came while it held its thread (the
    // console's reboot holds the thread that takes the stop signals): called
    // on the start's thread before and after its reboot, it may take that
    // stop there, through stopAllRuns(). It must return at once when there
    // is none, and do nothing on a thread that takes no stop.
    void setStopCheck(std::function<void()> p_fCheck);
    // Runs the stop check on the calling thread.
    void takeStop();
    // Waits, ToolStop's moment at the most, for stopAllRuns(), taking a stop
    // that comes on this thread through the stop check: for a step outside
    // any flash whose tool a stop signal ended. True once the stop came.
    bool awaitStop();

signals:
    void displayMessageBox(QString p_sLevel, QString p_sMessage);
    void displayQuestion(QString p_sMessage, bool& p_bReply, QString p_sTrueMessage, QString p_sFalseMessage);
    void displayNotifierTool(QString p_sSource, uint64_t p_ullDuration);
    void flashStarted(FlashDevice2Ptr p_spkDevice);
    void flashFinished(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                       FlashTypes::CommandType p_eCommandType);
    void flashProgress(FlashDevice2Ptr p_spkDevice, uint64_t p_ullDone, uint64_t p_ullTotal);
    void flashInfoChanged(FlashDevice2Ptr p_spkDevice, QString m_sMessage);
    void postSystemTrayNotification(Logger::LogLevel p_eLevel, QString p_sTitle, QString p_sMessage);
    // A run has reported its end: flashFinished has been emitted for it.
    // Emitted on the run's thread.
    void runReported();

public slots:
    // Checks the request, reboots the device into the configuration's start
    // state when needed and starts the flash. A device with a start asked
    // for is refused.
    void rebootAndStartDeviceFlash(FlashDevice2Ptr p_kDevice, FlashConfigurationPtr p_kConfiguration);
    // The same for the start an ask (askStart) was made for, which takes the
    // ask over; an ask that a cut has dropped starts nothing.
    void rebootAndStartDeviceFlash(FlashDevice2Ptr p_kDevice, FlashConfigurationPtr p_kConfiguration,
                                   quint64 p_ullAsk);
    // Cancels the run of a device in flash state Flashing; always true.
    bool stopFlash(FlashDevice2Ptr p_kDevice);
    // The cut of every flash (cancelEveryFlash()); true.
    bool stopFlash();
    // Reboots an Android device into the target state with one adb or
    // fastboot command; true when no reboot is needed or the command
    // succeeded.
    bool rebootDevice(FlashDevice2Ptr p_kDevice, DeviceState p_eTarget, bool p_bForce);
    bool rebootDevice(FlashDevice2Ptr p_kDevice, DeviceState p_eTarget);

private slots:
    void onNewDevice(DevicePtr p_kDevice);
    void prepareSystemTrayNofication(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                                     FlashTypes::CommandType p_eCommandType);
    void onFlashFinished(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                         FlashTypes::CommandType p_eCommandType);

private:
    DeviceManager* deviceManager() const;
    // Whether on-demand mode starts a flash of the configuration on an idle
    // device in the state, or why not.
    enum OnDemandStartCheck
    {
        StartsOnDemand,
        NoOnDemandConfiguration,
        StartStateNotRunnable,
        NotInStartState
    };
    static OnDemandStartCheck checkOnDemandStart(const FlashConfigurationPtr& p_kConfiguration,
                                                 DeviceState p_eDeviceState);
    void logWithSource(Logger::LogLevel p_eLevel, const FlashDevice2Ptr& p_kDevice, const QString& p_sText);
    enum Claim
    {
        Claimed,
        AlreadyFlashing, // the device was not idle; it is left untouched
        Stopped, // every flash was stopped; the device is left idle
        Dropped, // a cut came since the start was asked or decided on
        SerialInUse // claimed, but another device being flashed shows its serial
    };
    // The count of cuts a start was decided under, for a start that must
    // not claim its device after a further cut; any count for one that may.
    static const quint64 ANY_CUTS;
    bool runsStopped() const;
    // Logs why a start asked for after stopAllRuns() is refused.
    void refuseAfterStop(const FlashDevice2Ptr& p_kDevice);
    // Idle -> Preparing in one step; a device whose non-empty serial another
    // device being flashed shows is claimed but answered SerialInUse, with
    // that device in p_kOther. A device Claimed is recorded for the stop
    // until its run is listed or its flash ends; p_ullClaim names that
    // record. A start asked for the device (askStart) is taken over here,
    // whatever the answer, by the start it was made for (p_ullAsk, its
    // identity), which finds it Dropped when a cut came first; any other
    // start finds such a device AlreadyFlashing. A start decided on after
    // p_ullCuts cuts is Dropped once a further cut has come.
    Claim claimIdle(const FlashDevice2Ptr& p_kDevice, FlashDevice2Ptr& p_kOther, quint64& p_ullClaim,
                    quint64 p_ullAsk, quint64 p_ullCuts);
    // startDeviceFlash() for a start decided on after p_ullCuts cuts.
    bool startIdle(const FlashDevice2Ptr& p_kDevice, const FlashConfigurationPtr& p_kConfiguration,
                   quint64 p_ullCuts);
    // The start of rebootAndStartDeviceFlash, asked for (p_ullAsk) or not (0).
    void rebootAndStart(const FlashDevice2Ptr& p_kDevice, const FlashConfigurationPtr& p_kConfiguration,
                        quint64 p_ullAsk);
    // Whether the claim was cut (cancelled, ended, or every flash stopped);
    // a claim that is gone counts as cut.
    bool isClaimCut(quint64 p_ullClaim) const;
    // The start of a claimed device from its platform check on: refused or
    // cancelled (a null runner), or its run handed to the pool, which takes
    // the claim over; the runner of that run is returned, cancelled when the
    // flash was cancelled on its way there.
    FlashRunnerPtr startClaimed(const FlashDevice2Ptr& p_kDevice,
                                const FlashConfigurationPtr& p_kConfiguration, quint64 p_ullClaim);
    // Whether the start of a claimed device goes on: not when its flash was
    // cancelled meanwhile, which is then ended here as cancelled, nor when a
    // stop on this thread has ended it already.
    bool goesOn(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim);
    // As awaitStop(), for a stop or a cancel of the claim (none for 0).
    bool awaitStop(quint64 p_ullClaim);
    // As rebootDevice(); p_pbStopSignalled, when given, is set when the
    // reboot failed because a stop signal ended its tool (ToolStop), which
    // is then logged for the wait the caller begins. p_fCut, when given,
    // tells whether the flash the reboot is for was cut: a cut one sends no
    // reboot, and its tool is killed as soon as the cut comes, the stop
    // check being taken meanwhile (ToolStop::LOOK_MS); the reboot then fails
    // with no line.
    bool rebootDevice(const FlashDevice2Ptr& p_kDevice, DeviceState p_eTarget, bool p_bForce,
                      bool* p_pbStopSignalled, const std::function<bool()>& p_fCut);
    // Ends the flash of a claimed device before its run: its end line, then
    // onFlashFinished; then the claim counts as reported. A claim of 0 is
    // none.
    void endClaimed(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim, FlashTypes::FlashStatus p_eStatus,
                    FlashTypes::CommandType p_eType);
    // Ends the flash of a claimed device as cancelled before its run.
    void endCancelledClaim(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim);
    // Ends a flash refused before its run as failed.
    void endRefused(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim, FlashTypes::CommandType p_eType);
    // Logs why and ends the claimed device's flash as failed in its initial
    // state.
    void refuseSharedSerial(const FlashDevice2Ptr& p_kDevice, const FlashDevice2Ptr& p_kOther);
    void refuseWrongPlatform(const FlashDevice2Ptr& p_kDevice, quint64 p_ullClaim);
    // Forgets a claim that ends without a result; a stop waiting for it
    // looks again.
    void dropClaim(quint64 p_ullClaim);
    // Cancels the runner of every run that has not reported its end; the
    // caller holds the runs' mutex. Returns their number.
    int cancelUnreportedRunsLocked();
    // Cancels every run and every start that has not reported its end, as
    // cut; the caller holds the runs' mutex. Returns their number.
    int cutEveryFlashLocked();
    // A run or start is relaying its end: it was taken and has not been
    // emitted yet. The caller holds the runs' mutex.
    bool isRelayingLocked() const;
    // Counts the end of a flash; the caller holds the runs' mutex.
    void countEndLocked(bool p_bCut, FlashTypes::FlashStatus p_eStatus);

    // Guards the registry, the device manager, the controller, the start mode
    // and the on-demand configuration.
    mutable QMutex m_kMutex;
    std::multimap<QString, FlashApiData*> m_kApiData;
    DeviceManager* m_pkDeviceManager = nullptr;
    FlashController* m_pkController = nullptr;
    FlashConfigurationPtr m_kOnDemandConfiguration;
    std::function<void()> m_fStopCheck;
    FlashStats m_kStats;
    QThreadPool m_kPool;
    FlashStartMode m_eMode = ManualStart;
    std::atomic<int> m_iBehavior { FMConst::FM_BEHAVIOR_NO_POLL };
    FlashLogger* m_pkLogger = nullptr;
    bool m_bPlatformCheck = true;
    // The runs handed to the pool and not yet deleted, so the destructor and
    // a stop can cancel them, and whether each has reported its end.
    struct RunEntry
    {
        FlashRunnerPtr runner;
        bool reported = false;
        // Cancelled by a cut.
        bool cut = false;
        // The flash's end was taken, by its run relaying it or by
        // recordCancelledFlashesAsCut(); whoever comes second drops it.
        bool endTaken = false;
    };
    mutable QMutex m_kRunsMutex;
    std::map<const FlashRunnable*, RunEntry> m_kRuns;
    // The devices claimed for a flash whose run is not listed yet, by claim
    // (guarded by the runs' mutex): a flash counts for a stop from its claim.
    struct ClaimEntry
    {
        FlashDevice2Ptr device;
        // The thread the start runs on.
        Qt::HANDLE thread = nullptr;
        bool cancelled = false;
        // Being ended by a stop on the start's own thread; the start does
        // not go on.
        bool ending = false;
        // Cancelled by a cut.
        bool cut = false;
        // The flash's end was taken by its start (endClaimed()); a claim
        // whose end recordCancelledFlashesAsCut() takes is erased instead.
        bool endTaken = false;
    };
    std::map<quint64, ClaimEntry> m_kClaims;
    quint64 m_ullLastClaim = 0;
    // stopAllRuns() was called (guarded by the runs' mutex).
    bool m_bRunsStopped = false;
    // Woken when a stop or cancel marks the runs or a claim (with the runs'
    // mutex).
    QWaitCondition m_kStopCame;
    // Woken when a run or start has relayed its end (with the runs' mutex).
    QWaitCondition m_kEndRelayed;
    // Flashes that reported a cancelled end after a cut cancelled them or
    // after stopAllRuns(), and their number when stopAllRuns() came; the
    // cuts made (guarded by the runs' mutex).
    int m_iFlashesCut = 0;
    int m_iFlashesCutBeforeStop = 0;
    quint64 m_ullCuts = 0;
    // Makes a device's claim and the look for its serial one step, and an
    // ask one step with the claim that takes it over.
    mutable QMutex m_kClaimMutex;
    // The starts asked for that have not reached their claim, by identity
    // (guarded by the claim mutex).
    struct AskEntry
    {
        quint64 ask = 0;
        FlashDevice2Ptr device;
    };
    std::vector<AskEntry> m_kAsked;
    quint64 m_ullLastAsk = 0;
};
