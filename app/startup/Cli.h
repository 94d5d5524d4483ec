// The console driver: one object drives one flashing run of the console
// program, from its command line to its exit code.
//
// init() parses the command line and arms the console time-out; start()
// loads the flash file (unpacking an archive beside itself), chooses and
// overrides the configuration and then either ends (skip-flash), hands the
// configuration to the flash manager's on-demand mode (daemon) or opens the
// device phase: the attached devices are offered to the matching rules, or,
// for a configuration that starts in the SoC's download mode, rebooted and
// the flash started on a device in download mode or on a virtual one; later
// devices go through the same rules until one flash has started. The result
// leaves as finished(int), emitted once per run.
//
// After a time-out no flash starts any more: running flashes are cancelled,
// later devices are refused, a run that was queued or still preparing is
// cancelled as soon as it begins, and a flash still being started ends as
// cancelled before its device is touched again. A stop that comes while the
// driver holds the main thread (its scan, a reboot before a flash in
// download mode) is taken through the flash manager's stop check once that
// step returns, and ends the run before the devices are sent anything more;
// in download mode a tool of that scan or reboot that a stop signal ended
// gives the stop a moment to come first (ToolStop).
//
// Main thread only; the flash manager's results arrive queued.
#pragma once

#include "ArgParser.h"

#include <Device.h>
#include <DownloadManager.h>
#include <FlashDevice2.h>
#include <FlashTypes.h>
#include <LoggedObject.h>

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

class DeviceManager;
class FlashConfiguration;
class FlashFileManager;
class FlashManager;
class ToolProcess;

class Cli : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    // Neither manager is owned.
    Cli(FlashManager* flashManager, DeviceManager* deviceManager);
    ~Cli() override;

    // Parses the application's arguments and arms the console time-out;
    // 0 to go on, 1 to stop with success, otherwise the exit code.
    int init();
    // Prepares the flash file and the configuration and opens the device
    // phase: 0 (wait for devices), 1 (stop with success) or an exit code.
    int start();

    // The controller's stop: no flash starts any more, the run the driver
    // started is cancelled, and finished() is not emitted any more. -1, or
    // the code already emitted when the run had ended before.
    int stop();

    const ArgParser::Options& getOptions() const;
    // A C argument array of the application's arguments; it lives until the
    // process ends. False when memory runs out.
    bool regenerateArg(int& argc, char**& argv);
    // Writes the JSON record of what the run is about to flash to the
    // options' buildInfoOutput path, whole or not at all. False when the
    // configuration is null, the path empty or the file not written.
    bool generateBuildInfoFile(QSharedPointer<FlashConfiguration> configuration, ArgParser::Options& options);

    // The exit code of a flash that ended with the status and the command
    // type of its last command.
    static int exitCodeOf(FlashTypes::FlashStatus status, FlashTypes::CommandType commandType);
    // The console time-out's interval: minutes x 60000, capped to what a
    // timer takes.
    static int cliTimeoutInterval(int minutes);
    // The detection timer's interval, capped likewise.
    static int detectionTimeoutInterval(quint64 milliseconds);

signals:
    // The run's exit code; emitted once.
    void finished(int code);
    void startFlash(DevicePtr device);
    void startFlashOfConnectedDevices();

public slots:
    void do_startFlash(DevicePtr device);
    void flashFinished(FlashDevice2Ptr device, FlashTypes::FlashStatus status,
                       FlashTypes::CommandType commandType);
    void do_startFlashOfConnectedDevices();
    void doAdbRebootProcessFinished(int exitCode);
    void doFastbootRebootProcessFinished(int exitCode);
    void do_cliTimeout();
    void do_deviceDetectionTimeout();
    void onDownloadProgress(quint64, quint64, quint64, quint64);
    void onAuthentificationFailed(DownloadItemPtr, QString* p_sUserName, QString* p_sPassword, bool* p_bFail);

private:
    int fail(int code);
    int loadFlashFile();
    int chooseConfiguration();
    int applyParameterValues();
    int openDevicePhase();
    void rebootConnectedDevices();
    void startOnDownloadModeDevice();
    void runRebootTool(bool adb, const QStringList& args);
    // Sets the started flag, stops the detection timer and asks the flash
    // manager to reboot and flash the device.
    void launch(const FlashDevice2Ptr& device);
    // Ends the run after a time-out: no flash may start or go on.
    void closeAfterTimeout(int code);
    // No flash may start or go on: running flashes are cancelled.
    void close();
    // Cancels the flash of the device the driver started, whatever its state.
    void cancelStartedRun();
    void emitFinished(int code);

    FlashManager* m_pkFlashManager;
    DeviceManager* m_pkDeviceManager;
    QSharedPointer<FlashFileManager> m_kFlashFile;
    QSharedPointer<FlashConfiguration> m_kConfiguration;
    ArgParser::Options m_kOptions;
    bool m_bStarted = false;
    ToolProcess* m_pkAdbRebootProcess = nullptr;
    ToolProcess* m_pkFastbootRebootProcess = nullptr;
    QTimer m_kCliTimer;
    QTimer m_kDetectionTimer;
    // A time-out ended the run: devices are refused, runs cancelled.
    bool m_bClosed = false;
    bool m_bFinished = false;
    // The code finished() carried; -1 before.
    int m_iFinishedCode = -1;
    // The device the driver handed to the flash manager.
    FlashDevice2Ptr m_kStartedDevice;
    // How many runs of the device library's tools a stop signal had ended
    // when the driver was made, before the scanners start.
    quint64 m_ullStopEndedRuns = 0;
};
