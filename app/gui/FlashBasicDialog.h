// The modal dialog that flashes one device with a flash file or archive
// dropped on the device's panel: a compact Flash page loads the file and
// offers its configurations, a status line follows the load, and two
// buttons start the flash of this device or cancel. The dialog only returns
// the choice; it neither starts nor watches the flash. It cannot be left by
// closing the window or by Escape: Cancel, enabled as soon as the load
// begins, is the only way out without flashing.
#pragma once

#include <FlashConfiguration.h>
#include <FlashDevice2.h>
#include <SharedPointer.h>

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class FlashBasicWidget;
class QDialogButtonBox;

class FlashBasicDialog : public QDialog
{
    Q_OBJECT
public:
    // Both buttons start disabled; the page loads the file the next time
    // the event loop runs.
    FlashBasicDialog(QWidget* p_pkParent, SharedPointer<FlashDevice2> p_kDevice, const QString& p_sFile,
                     Qt::WindowFlags p_kFlags);
    ~FlashBasicDialog() override;

    // The configuration selected in the page; null when none is current.
    QSharedPointer<FlashConfiguration> getCurrentFlashFile() const;

protected:
    void keyPressEvent(QKeyEvent* p_pkEvent) override;
    void closeEvent(QCloseEvent* p_pkEvent) override;

private slots:
    void enableCancelButton();

private:
    SharedPointer<FlashDevice2> m_kDevice;
    FlashBasicWidget* m_pkFlashBasicWidget;
    QDialogButtonBox* m_pkButtonBox;
    QString m_sFile;
};
