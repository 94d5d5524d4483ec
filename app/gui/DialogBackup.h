// The modal dialog that saves what is on one Android device in its main OS:
// the Android user data into one archive file through "adb backup", and the
// device's "/factory" partition into a folder through "adb pull". Each runs
// adb as a child process while the dialog waits in a local event loop, and
// reports its result in a message box. A good data backup and a good factory
// copy are remembered in the options file, where the restore dialog finds
// them. The dialog stays open after an operation; "Cancel / Close" stops a
// running adb and ends it.
//
// The device reports its own part of a data backup in "sys.backup_status":
// when it keeps the value the dialog writes there, the dialog polls it after
// adb has ended (DeviceBackupStatus), off the graphical thread and within the
// running limit.
#pragma once

#include "DeviceBackupStatus.h"

#include <FlashDevice2.h>
#include <LoggedObject.h>
#include <SharedPointer.h>

#include <QDialog>
#include <QMessageBox>
#include <QString>

class DialogToolProcess;
class Ui_DialogBackup;

class DialogBackup : public QDialog, public LoggedObject
{
    Q_OBJECT
public:
    // Texts of the dialog's messages.
    static const QString TITLE_SUFFIX;
    static const QString FILE_EXISTS_QUESTION;
    static const QString BACKUP_SUCCEEDED;
    static const QString BACKUP_FAILED;
    static const QString CANCELLED_BY_USER;
    static const QString FACTORY_RESULT;

    explicit DialogBackup(QWidget* p_pkParent);
    // Stops and deletes a tool still running.
    ~DialogBackup() override;

    // The device to back up; its port names the dialog's log lines.
    void setDevice(const SharedPointer<FlashDevice2>& p_kDevice);
    void setBackupFile(const QString& p_sFile);
    void setFactoryBackupDir(const QString& p_sFolder);

    // Each runs one operation to its end, message box included; true when adb
    // was started and waited for, false when the operation did not start.
    bool backupAndroidData();
    bool backupFactoryData();

signals:
    void backupAndroidDatafinished();
    void backupFactoryDatafinished();

private slots:
    void on_pushButton_Cancel_clicked();
    void on_pushButton_Backup_clicked();
    void do_backupFactoryDatafinished(int p_iExitCode);
    void do_backupAndroidDatafinished(int p_iExitCode);
    void on_pushButton_Browse_clicked();
    void on_pushButton_BrowseFactoryPath_clicked();

private:
    // Runs backupFactoryData(). The form has no button of that name, so
    // nothing calls it; it is no slot, which keeps the form's connection by
    // name free of a slot without a signal.
    void on_pushButton_Factory_clicked();

    // The checks every operation starts with; false after logging why.
    bool canRun(QString& p_sAdb);
    // Ends a running tool and deletes the process.
    void deleteProcess();
    // Waits for the adb just started; while it runs, the dialog shows it busy
    // (with the prompt, when one is given) in a nested event loop that the
    // signal p_pEnded quits. Then the process is deleted; false when adb did
    // not start.
    bool waitForProcess(const QString& p_sAdb, void (DialogBackup::*p_pEnded)(), const QString& p_sPrompt,
                        const QString& p_sInProgress);
    void showResult(QMessageBox::Icon p_eIcon, const QString& p_sText);

    Ui_DialogBackup* m_pkUi;
    DialogToolProcess* m_pkProcess = nullptr;
    SharedPointer<FlashDevice2> m_kDevice;
    QString m_sLastFolder;
    bool m_bStatusPropertyFlag = false;
    // Set by Cancel; an operation that sees it after a device query does
    // not start adb.
    bool m_bCancelRequested = false;
    DeviceBackupStatus m_kStatus;
};
