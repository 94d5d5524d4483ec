// One flash of one configuration on one device, as a task of the flash
// manager's thread pool. run() marks the device as flashing, makes the run's
// temporary folder when a parameter needs one, waits for the device in the
// configuration's start state, pauses before the first command, runs the
// configuration's command loop and reports the outcome through flashFinished
// as (status, command type). The run creates the flash's runner, attaches it
// to the device and relays the runner's progress, status text and requests to
// the user as signals that carry the device.
#pragma once

#include "FlashDevice2.h"
#include "FlashRunner.h"
#include "FlashTypes.h"

#include <LogHandler.h>
#include <LoggedObject.h>

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

#include <cstdint>
#include <map>

class FlashApiData;
class FlashConfiguration;

class FlashRunnable : public QObject, public QRunnable, public LoggedObject
{
    Q_OBJECT
public:
    // The manager's handler forwards the run's log; the runner is created
    // with the API data and attached to the device. Auto-delete is on.
    FlashRunnable(const LogHandler* p_pkParentHandler, const FlashDevice2Ptr& p_kDevice,
                  const QSharedPointer<FlashConfiguration>& p_kConfiguration,
                  const std::multimap<QString, FlashApiData*>& p_kApiData);
    // Releases the runner, the device and the configuration, in that order.
    ~FlashRunnable() override;

    // The whole flash, on a pool thread.
    void run() override;

    // Removes the run's temporary folder with its content; logged either way.
    void removeTempFolder(QString p_sPath);

    QSharedPointer<FlashConfiguration> getConfiguration() const;
    // The run's runner; the manager cancels it when it is destroyed.
    FlashRunnerPtr getRunner() const;

    // Whether a run starts from the state: dnx_fw, dnx_os, pos or mos. A run
    // refuses any other start state as invalid, and the on-demand start
    // starts no device for it.
    static bool isRunnableStartState(DeviceState p_eState);

    // The text of a run's duration as its success status shows it: "N ms",
    // "N s and N ms", "N min and N s" or "N h, N min and N s", each unit a
    // whole number (3,030 ms reads "3 s and 30 ms").
    static QString durationText(qint64 p_llMs);
    // The status text a flash of the device with that serial ends with:
    // "<serial>: Flash failed (<command type>)", "... Flash cancelled" or
    // "... Flash success" (a run adds its duration to the last).
    static QString resultText(const QString& p_sSerial, FlashTypes::FlashStatus p_eStatus,
                              FlashTypes::CommandType p_eType);

    // Logs the line that ends a flash that failed or was cancelled, with the
    // source: ERROR "Flash failed (Command type: <name>)" or WARNING "Flash
    // cancelled". Every end of a flash, a refusal before its run included,
    // logs one such line or its success line, so that the console's lines
    // agree with the results recorded.
    static void logEnd(const LogHandler& p_kHandler, const QString& p_sSource,
                       FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType p_eType);

signals:
    void flashStarted(FlashDevice2Ptr p_spkDevice);
    void flashFinished(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                       FlashTypes::CommandType p_eCommandType);
    void progressionChanged(FlashDevice2Ptr p_spkDevice, uint64_t p_ullDone, uint64_t p_ullTotal);
    void progressionInfoChanged(FlashDevice2Ptr p_spkDevice, QString p_sMessage);
    void displayQuestion(QString p_sMessage, bool& p_bReply, QString p_sTrueMessage, QString p_sFalseMessage);
    void displayMessageBox(QString p_sLevel, QString p_sMessage);
    void displayNotifierTool(QString p_sSource, uint64_t p_ullDuration);

private slots:
    void onProgressionChanged(uint64_t p_ullDone, uint64_t p_ullTotal);
    void onProgressionInfoChanged(QString p_sMessage);

private:
    // Whether a parameter of the configuration is a temporary file.
    bool needsTempFolder() const;
    // Creates the temporary folder (owner only) at the runner's path or, when
    // an entry already stands there, at the path followed by "-1" ... "-99";
    // the runner's path follows. False when none could be made.
    bool createTempFolder();
    // The end of a run stopped while it waited for its start state: cancelled,
    // or failed to enumerate when another device took the port.
    void finishCancelled(FlashTypes::CommandType p_eType);
    // Idle, the temporary folder removed when there is one, the end line,
    // flashFinished.
    void finish(FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType p_eType);
    // The end line with the runner's port as source, then flashFinished.
    void emitFinished(FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType p_eType);
    void report(const QString& p_sText);
    // A failure's reason: shown as the run's status and logged on the runner.
    void reportFailure(const QString& p_sText);

    QSharedPointer<FlashConfiguration> m_kConfiguration;
    FlashDevice2Ptr m_kDevice;
    FlashRunnerPtr m_kRunner;
    bool m_bTempFolder = false;
};
