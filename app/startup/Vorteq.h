// The application controller. init() assembles the system on the main
// thread: the flash manager on a thread of its own, the device manager with
// one USB scanner, its six filters, the Android property allocator and the
// allocator that makes flash devices; then it checks the Android tools and
// starts scanning. terminate() stops scanning and asks the event loop to end;
// the destructor joins the flash manager's thread and deletes what init()
// made. Everything the controller logs, and every handler bound to its own,
// reaches the message log through its logging bridge.
//
// The class also holds the command-line help text both programs show.
#pragma once

#include "ApplicationController.h"

#include <LoggedObject.h>
#include <LoggerBridge.h>

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>
#include <vector>

template <typename T> class StartupQuery;

class AdbDeviceFilter;
class Cli;
class DeviceFilter;
class DeviceManager;
class DownloadManager;
class FlashManager;
class FlashManagerApplication;
class MainWindow;
class PasswordManager;
class QSplashScreen;
class QTextCodec;
class StopSignals;

class Vorteq : public QObject, public LoggedObject, public ApplicationController
{
    Q_OBJECT
public:
    // The usage of both programs, with the version and the build date filled
    // in; every line ends with a line feed.
    static const QString help_message;

    // Nothing is created yet; the bridge is bound to the controller's log
    // handler. Runs before the settings are loaded.
    Vorteq();
    // Joins the flash manager's thread, then deletes the flash manager (which
    // waits for its running flashes) and the device manager (which waits for
    // its scanners).
    ~Vorteq() override;

    // Builds the system: true for the window run, false for the command-line
    // run. 0 lets the event loop start; any other value is the value
    // terminate() returned for the failure, or the code of a run that ended
    // during the start (a stop taken in the events it processed), 1 standing
    // for 0. `app` is not stored.
    int init(FlashManagerApplication* app, bool gui) override;

    // The start-up banner and the environment, through the controller's log
    // handler. The tools' version queries run side by side.
    void printInitialisationLogs();
    // Shows the text at the bottom left of the splash screen in opaque white;
    // nothing without a splash screen.
    void logSplashMessage(const QString& message);

    // Null until init() created them.
    DeviceManager* getDeviceManager() const;
    FlashManager* getFlashManager() const;
    MainWindow* getMainWindow() const;

    // The free bytes of the volume that holds a path; sets *ok to whether
    // the query succeeded. The window run's free-space check asks it; tests
    // put a query of their own in its place.
    typedef uint64_t (*DiskFreeQuery)(const char* path, bool* ok);
    static DiskFreeQuery diskFreeQuery;

    // The test seam of the download objects: the controller takes both (each
    // may be null) and its destructor releases them. Nothing in the programs
    // creates a download manager or a password store.
    void setDownloadObjects(DownloadManager* p_pkManager, PasswordManager* p_pkPasswords);

public slots:
    // Cuts the managers' connections, stops the scanners (and, in the window
    // run, the running flashes) and asks the event loop to end with the
    // code. Runs that were cancelled are first given a bounded time to
    // report their end, so each is recorded. Safe to repeat; returns the
    // code.
    VtqErrorCode::VtqErrorCodeEnum terminate(int code) override;
    // The operator's stop (SIGINT, SIGTERM or SIGHUP; the window's close will
    // take the same road): no flash starts any more, every flash is
    // cancelled as the engine's stop cancels it and recorded as cancelled,
    // and the run ends through terminate() with 36 when a flash was cut,
    // else 0 (or the code the console driver had already ended with).
    void stop();

    // The exit's bound ran out with flashes still running: the program ends
    // without waiting for the engine any more (ProgramEntry::endAtOnce),
    // which would wait for those flashes when it is deleted.
    bool leavesWorkRunning() const override;

private slots:
    void onStopSignal(int signal);
    // A second stop signal while the stop goes on: every flash without a
    // result is recorded as cut, then the program ends at once with 128 +
    // the signal.
    void onStopInsisted(int signal);

private:
    // The moment a stop is heard: no flash starts any more, and every flash
    // is cut, before anything is logged or waited for.
    void haltFlashes();
    // The window run's splash screen, with the start message.
    void showSplashScreen();
    // The window run's main window and its settings; false when it cannot
    // be made.
    bool createMainWindow();
    // The window run's wiring of the main window to both managers.
    void wireMainWindow();
    // Warns when the temporary folder's volume has too little room left.
    void checkTemporaryFolderSpace();
    // Shows the main window and lets the splash screen close.
    void showMainWindow();
    // Opens the application log file named by the settings' pattern, when
    // that log is enabled.
    void startApplicationLog();
    // The device manager's filter level from "--device-mgr-log-level".
    static int deviceManagerLogLevel();
    // The banner with the tools' versions that the queries give.
    void printInitialisationLogs(StartupQuery<QString>& dfuVersion, StartupQuery<QString>& adbVersion);
    // One USB scanner with the filters, the Android property allocator and
    // the flash-device allocator, handed to the device manager; the adb filter
    // (which starts adb's server) comes from its query.
    void assembleScanning(StartupQuery<std::unique_ptr<AdbDeviceFilter>>& adbFilter);
    // Waits until the cancelled flashes have reported their end and the
    // reports have been handled on this thread, within one bound for the
    // whole exit; once it has run out, the flashes still running are
    // recorded as cut.
    void awaitCancelledRuns();
    // terminate() has run: the run has ended, also when init() has not
    // returned yet.
    bool hasEnded() const;
    // What init() returns for a run that ended during it: the code it ended
    // with, 1 for 0 (a stop with success).
    int endOfStart() const;

    QThread m_kFlashManagerThread;
    DeviceManager* m_pkDeviceManager = nullptr;
    FlashManager* m_pkFlashManager = nullptr;
    LoggerBridge m_kBridge;
    // The window run's main window; owned.
    MainWindow* m_pkMainWindow = nullptr;
    // The command-line run's console driver; owned.
    Cli* m_pkCli = nullptr;
    bool m_bGui = false;
    QSplashScreen* m_pkSplashScreen = nullptr;
    QTextCodec* m_pkCodec = nullptr;
    // SIGINT, SIGTERM and SIGHUP as the operator's stop; a child of the
    // controller.
    StopSignals* m_pkStopSignals = nullptr;
    bool m_bStopping = false;
    // terminate() is under way: a call nested in its wait does nothing.
    bool m_bTerminating = false;
    // The exit's wait for the cancelled flashes has begun, with its bound.
    bool m_bCancelledRunsAwaited = false;
    QDeadlineTimer m_kCancelledRunsBound;
    // The bound ran out with flashes still running: the engine is left to
    // the end of the process.
    bool m_bEngineLeftRunning = false;
    // The code of the last terminate(); -1 before any.
    int m_iEndCode = -1;
    // Owned when set: the destructor cancels the downloads, waits for them,
    // releases the completed ones and deletes the manager, then deletes the
    // password store.
    DownloadManager* m_pkDownloadManager = nullptr;
    PasswordManager* m_pkPasswordManager = nullptr;

    // The scanner does not own its filters: they live until the device
    // manager has stopped and deleted its scanner.
    std::vector<std::unique_ptr<DeviceFilter>> m_kFilters;
};
