// The modal dialog that puts back onto an Android device in its main OS what
// the backup dialog saved: the Android user data from an archive file through
// "adb restore", and a saved factory folder into the device's "/factory"
// partition through "adb push" between a read-write and a read-only remount.
// Both choices are pre-filled from the last backup; the dialog closes itself
// once the restore has run. A restore that fails is reported ("Restore
// failed"), a good data restore with the completion box.
#pragma once

#include "DeviceBackupStatus.h"

#include <FlashDevice2.h>
#include <LoggedObject.h>
#include <SharedPointer.h>

#include <QDialog>
#include <QString>
#include <QStringList>

class DialogToolProcess;
class Ui_DialogRestore;

class DialogRestore : public QDialog, public LoggedObject
{
    Q_OBJECT
public:
    // Texts of the dialog's messages.
    static const QString TITLE_SUFFIX;
    static const QString RESTORE_INITIATED;
    static const QString RESTORE_FAILED;
    static const QString CANCELLED_BY_USER;

    explicit DialogRestore(QWidget* p_pkParent);
    // Stops and deletes a tool still running.
    ~DialogRestore() override;

    // The device to restore; pre-fills the file and folder of the last backup.
    void setDevice(const SharedPointer<FlashDevice2>& p_kDevice);

    // Each runs one operation to its end, its message box included.
    void retoreAndroidData();
    void retoreFactoryData();

signals:
    void restoreAndroidDatafinished();
    void restoreFactoryDatafinished();

private slots:
    void on_pushButton_restore_clicked();
    void on_pushButton_Browse_clicked();
    void on_pushButton_Cancel_clicked();
    void do_restoreAndroidDatafinished(int p_iExitCode);
    void do_restoreFactoryDatafinished(int p_iExitCode);
    void on_pushButton_Browse_factory_clicked();

private:
    // The factory push: adb in a process of its own, waited for in a local
    // event loop within the running limit; Cancel stops it. True when adb
    // ran to its end with exit code 0.
    bool pushFactory(const QString& p_sAdb, const QString& p_sFolder);
    void reportFailure(const QString& p_sReason);
    void resetProgress();

    Ui_DialogRestore* m_pkUi;
    DialogToolProcess* m_pkProcess = nullptr;
    DialogToolProcess* m_pkPushProcess = nullptr;
    SharedPointer<FlashDevice2> m_kDevice;
    QString m_sLastFolder;
    bool m_bStatusPropertyFlag = false;
    DeviceBackupStatus m_kStatus;
};
