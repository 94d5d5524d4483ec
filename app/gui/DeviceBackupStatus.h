// The property "sys.backup_status" through which an Android device in its
// main OS tells how its own part of a data backup or restore goes, and the adb
// calls of the backup and restore dialogs. Every adb call runs off the
// graphical thread (BackgroundCall): windows keep working while a device or
// adb takes its time. Polling reads the property, waits on a timer between
// reads, and gives up when the device keeps answering "running" longer than
// the running limit, which also bounds the factory-partition transfers.
#pragma once

#include <FlashDevice2.h>
#include <SharedPointer.h>

#include <QObject>
#include <QString>
#include <QStringList>

class QEventLoop;

class DeviceBackupStatus : public QObject
{
    Q_OBJECT
public:
    static const QString PROPERTY;
    static const QString RUNNING;
    static const QString DONE;
    // Pause between two reads of a running status.
    static const int POLL_INTERVAL_MS = 2000;
    // 30 minutes.
    static const qint64 DEFAULT_RUNNING_LIMIT_MS = 30LL * 60 * 1000;

    // How long a status may stay "running", and a factory transfer may run.
    static qint64 runningLimitMs();
    // Tests shorten the limit; 0 or less restores the default.
    static void setRunningLimitMs(qint64 p_iLimitMs);

    enum PollEnd
    {
        Answered = 0, // the device answered something else than "running"
        TimedOut = 1, // still "running" when the running limit passed
        Cancelled = 2 // cancel() ended the polling
    };

    explicit DeviceBackupStatus(QObject* p_pkParent = nullptr);

    void setDevice(const SharedPointer<FlashDevice2>& p_kDevice);

    // adb addressed to the device ("-s" and its serial first), run off the
    // graphical thread; the exit code, or -1 when nothing ran to its end
    // (see FlashUtils). The output, when asked for, is adb's as printed.
    int runAdb(const QStringList& p_kArgs, int p_iTimeoutMs, bool p_bLog,
               QString* p_psOutput = nullptr) const;
    // The property as the device answers it, trimmed and lower-cased; empty
    // when the device gives nothing.
    QString read(int p_iTimeoutMs, bool p_bLog) const;
    // Reads at once, then every POLL_INTERVAL_MS while the answer is
    // "running"; p_sAnswer holds the last answer.
    PollEnd pollWhileRunning(int p_iReadTimeoutMs, bool p_bLog, QString& p_sAnswer);

public slots:
    // Ends a polling in progress (after the read that runs, if one does).
    void cancel();

private:
    SharedPointer<FlashDevice2> m_kDevice;
    bool m_bCancelled = false;
    QEventLoop* m_pkPause = nullptr;
};
