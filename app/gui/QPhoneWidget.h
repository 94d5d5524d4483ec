// One device panel of the main window: the strip that shows one attached
// device (picture, port, state, battery, serials, SPID names) and, while and
// after a flash, its start-state icon, progress bar and current command. Its
// Start/Stop button asks the window to start a flash of this device or the
// flash engine to stop it; a flash file or archive dropped on it asks the
// window for a flash of this device with that file. A device lost while busy
// stays on the panel.
//
// Everything runs on the GUI thread except the battery reading: adb may take
// seconds, so the level is read on a worker, one read per panel at a time,
// and applied on the GUI thread while the same device is still bound. The
// panel never writes the engine's state of a device.
#pragma once

#include <FlashDevice2.h>
#include <FlashTypes.h>
#include <LoggedObject.h>
#include <PortNumber.h>
#include <SharedPointer.h>

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class AndroidDevicePropertyManager;
class QTimer;
class Ui_QPhoneWidget;

class QPhoneWidget : public QWidget, public LoggedObject
{
    Q_OBJECT
public:
    // The texts and pictures other code and the tests compare with.
    static const QString DISCONNECTED_TEXT;
    static const QString CONNECTED_TEXT;
    static const QString PREPARING_TEXT;
    static const QString STARTED_TEXT;
    static const QString NOT_CONNECTED_MESSAGE;
    static const QString BUSY_MESSAGE;
    static const QString UNKNOWN_BATTERY_PIXMAP;
    // The interval of the battery and property refresh.
    static constexpr int REFRESH_INTERVAL_MS = 2000;

    // A hidden-state panel for the device, which may be null.
    QPhoneWidget(QWidget* p_pkParent, const SharedPointer<FlashDevice2>& p_kDevice);
    ~QPhoneWidget() override;

    const FlashDevice2Ptr& getDevice() const;
    // The last non-empty serials and the port of the bound device; kept after
    // the device is lost, so the window can give the panel back to it.
    const QString& getSocSerial() const;
    const QString& getPlatformSerial() const;
    const PortNumber& getPort() const;
    // No device, or its device is not connected.
    bool isDisconnected();

    void setDeviceVisible(bool p_bVisible);
    void setStatusVisible(bool p_bVisible);
    void setButtonEnabled(bool p_bEnabled);
    // True hides the progress bar and the start-state icon and empties the
    // command text.
    void clearFlashStatus(bool p_bClear);
    void setDisconnected(bool p_bDisconnected);
    // The battery picture of a level of 0 to 100.
    void setBattIcon(int p_iLevel);
    // The message with every file path cut to its last component.
    QString getMessageWithShortFilename(const QString& p_sMessage);
    // While set, an idle device's button reads "Please wait..." and is
    // disabled, and a drop is refused as on a busy device: the window shows
    // that a start of this device is under way without touching the
    // engine's flash state.
    void setStartPending(bool p_bPending);

    // Waits until the battery reads under way have ended (the window calls it
    // before the device manager goes away).
    static void waitForBatteryReads();

public slots:
    // The full refresh.
    void update();
    void setDevice(FlashDevice2Ptr p_kDevice);
    void setFlashButtonEnabled(bool p_bEnabled);
    // Clears the flash status unless the device is flashing.
    void clearFlashStatus();

signals:
    void start_flash(FlashDevice2Ptr p_kDevice, QString p_sFile);
    void stop_flash(FlashDevice2Ptr p_kDevice);
    void start_deviceConfiguration(FlashDevice2Ptr p_kDevice);

protected:
    bool eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent) override;
    void dragEnterEvent(QDragEnterEvent* p_pkEvent) override;
    void dropEvent(QDropEvent* p_pkEvent) override;

private slots:
    void do_start_flash();
    void do_stop_flash();
    void updateIconAndserial();
    void updateBatt();
    void updateStartStopButton();
    void updateSpid();
    void updateProperties();
    void showContextMenu(const QPoint& p_kPoint);
    void backupDevice();
    void restoreDevice();
    void checkPhoneLogs();
    void deviceLost(DevicePtr p_kDevice);
    void onFlashStarted(FlashDevice2Ptr p_kDevice);
    void onFlashFinished(FlashDevice2Ptr p_kDevice, FlashTypes::FlashStatus p_eStatus,
                         FlashTypes::CommandType p_eType);
    void onFlashProgressed(FlashDevice2Ptr p_kDevice, uint64_t p_ullDone, uint64_t p_ullTotal);
    void onFlashInfo(FlashDevice2Ptr p_kDevice, QString p_sInfo);

private:
    // The window wires the engine's and the device manager's signals to the
    // panel's private slots.
    friend class MainWindow;

    struct BatteryChannel;
    class ElidedText;

    // The device's first Android property manager, found under its list lock.
    static AndroidDevicePropertyManager* androidManager(const FlashDevice2Ptr& p_kDevice);
    // The start-state icon and the file tool tip of the running configuration.
    void showRunningConfiguration();
    // Forgets what the previous flash left: progress 0, no command text, the
    // unknown start-state icon.
    void resetFlashResult();
    // The bar at the end of a flash: its progress in the result's colour, or
    // the whole bar in it when no progress was made (also a busy bar).
    void showEndOnBar();
    // Enables or disables the Start/Stop button; a disabled button's focus
    // stays on the panel.
    void setStartStopEnabled(bool p_bEnabled);
    // The command or result text of the status area, fitted to its label.
    void showStatus(const QString& p_sText);
    void showStatus(const QString& p_sText, const QString& p_sSerial);
    // Shows the text wrapped and, when even so it does not fit the label,
    // shortened in its middle, the whole text in the label's tool tip.
    void fitStatus();
    void showUnknownBattery();
    // Shows the level read last; false when no level can be read.
    bool showBatteryState();
    void showBattery(int p_iLevel);
    // Starts a battery read of the bound device unless one runs.
    void requestBatteryRead();
    void applyBatteryRead(const FlashDevice2Ptr& p_kDevice, int p_iLevel);

    Ui_QPhoneWidget* ui;
    FlashDevice2Ptr boundDevice;
    bool flashButtonEnabled = true;
    QString runningStyle;
    QString successStyle;
    QString failedStyle;
    QString cancelledStyle;
    QString startStopStyle;
    QTimer* refreshTimer = nullptr;
    QString lastSocSerial;
    QString lastPlatformSerial;
    PortNumber portNumber;
    QString spidText;
    QString propertiesText;

    bool m_bStartPending = false;
    // The device whose flash the panel shows, until the flash's end arrived;
    // kept when the device is let go before its end.
    FlashDevice2Ptr m_kFlashOnShow;
    // The engine has shown a text of the flash under way: a run writes its
    // own result before it finishes; a flash refused before it ran has none.
    bool m_bFlashTextShown = false;
    // The whole status text; the label shows as much of it as fits. A result
    // text starts with the serial of the device it was shown for.
    QString m_sStatusText;
    QString m_sStatusSerial;
    // The serial labels' texts, shown cut to their width.
    ElidedText* m_pkSocSerialText = nullptr;
    ElidedText* m_pkPlatformSerialText = nullptr;
    // The last battery level read of the bound device; above 100 unknown.
    int m_iBatteryLevel = FlashDevice2::UnknownBatteryLevel;
    bool m_bBatteryReading = false;
    std::shared_ptr<BatteryChannel> m_pkBatteryChannel;
};
