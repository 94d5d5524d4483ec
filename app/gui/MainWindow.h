// The one top-level window of the graphical program: the Flash page in its
// page area, eight device panels under it with the notification panel, the
// main start/stop button and the on-demand switch, and the log area with its
// level selector. The controller hands it the flash manager and the device
// manager; the window binds detected devices to panels, starts and stops
// flashes through the flash manager, answers the engine's questions and
// message boxes, and emits closing(0) once a close was accepted.
//
// Everything runs on the GUI thread. The window calls the flash manager only
// through its lock-guarded calls (isDeviceFlashing, hasFlashUnderWay,
// hasCancelledRunsToReport, askStart, isStartAsked, startDeviceFlash,
// setFlashManagerMode, getFlashManagerMode, getOnDemandFlashFile, stopFlash,
// stopAllRuns, flashesCut) and sends starts queued, each asked for first
// and carrying its ask; it never waits on the manager's thread, a device or
// a tool, and it never writes a device's flash state.
#pragma once

#include "TableLog.h"

#include <FlashConfiguration.h>
#include <FlashDevice2.h>
#include <LoggedObject.h>
#include <Logger.h>
#include <PortNumber.h>
#include <SharedPointer.h>

#include <QMainWindow>
#include <QSharedPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <list>
#include <map>

class DeviceItemModel;
class DeviceManager;
class FlashManager;
class FlashTab;
class QPhoneWidget;
class QToolButton;
class SystemTrayNotifier;
class Ui_MainWindow;

class MainWindow : public QMainWindow, public LoggedObject
{
    Q_OBJECT
public:
    // The texts of the window's questions and messages.
    static const QString FLASH_ALL_QUESTION;
    static const QString QUIT_WHILE_FLASHING_QUESTION;
    static const QString ON_DEMAND_QUIT_WARNING;
    static const QString ON_DEMAND_ONLY_DNX_WARNING;
    static const QString ON_DEMAND_STARTED_MESSAGE;
    static const QString ON_DEMAND_STOPPED_MESSAGE;
    static const QString USER_GUIDE_MISSING_MESSAGE;
    // What the window says while it waits, after Exit answered Yes, for the
    // flashes it cut.
    static const QString ENDING_TEXT;
    // A detected device that every panel is taken for (%1 its serial, %2 its
    // port): one that on-demand mode does not flash, and one that it flashes
    // all the same; then the same device once it has a panel.
    static const QString NO_FREE_PANEL_WARNING;
    static const QString NO_FREE_PANEL_ON_DEMAND_WARNING;
    static const QString PANEL_FOUND_MESSAGE;
    static constexpr int PANEL_COUNT = 8;
    static constexpr int REFRESH_INTERVAL_MS = 3000;
    static constexpr int HOVER_SWITCH_MS = 500;
    // The newest lines the log view keeps.
    static constexpr int LOG_VIEW_MAX_LINES = 50000;

    explicit MainWindow(QWidget* p_pkParent);
    ~MainWindow() override;

    void setFlashManager(FlashManager* p_pkFlashManager);
    void setDeviceManager(DeviceManager* p_pkDeviceManager);
    // Asks the Flash page to reload the flash file used last.
    void widgetFlashBasicReloadLatestFlashFile();
    // Takes the size when the available area of the window's screen holds it;
    // on a smaller screen the window opens maximised over that area instead,
    // its minimum size lowered to what the area holds. Called before show().
    void resizeWithinScreen(const QSize& p_kSize);
    // The font sizes and the splitter; called once the window is shown.
    void initAppStyle();
    void refreshLog();

public slots:
    void displayMessageBox(QString p_sLevel, QString p_sMessage);
    void displayQuestion(QString p_sMessage, bool& p_bResult, QString p_sYesText, QString p_sNoText);
    void prepareAndStartFlash(FlashDevice2Ptr p_kDevice, QString p_sFile);

signals:
    // p_ullAsk is the identity of the start's ask (FlashManager::askStart).
    void start_flash(const FlashDevice2Ptr& p_kDevice, const FlashConfigurationPtr& p_kConfiguration,
                     quint64 p_ullAsk);
    void closing(int p_iCode);
    void displayNotifierTool(QString p_sSource, uint64_t p_ullDuration);
    void unzipFlashArchive(QString p_sFile);

protected:
    bool eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent) override;
    void keyPressEvent(QKeyEvent* p_pkEvent) override;
    void closeEvent(QCloseEvent* p_pkEvent) override;

private slots:
    void on_actionAbout_triggered();
    void on_actionCheckForUpdate_triggered();
    void on_actionOptions_triggered();
    void on_actionDocumentation_triggered();
    void on_actionOptionsToolbar_triggered();
    void on_actionDocumentationToolbar_triggered();
    void on_toolButtonFlasher_clicked();
    void onFlashFileChanged(bool p_bIsValid);
    void onDocumentationChanged();
    bool startFlashingOnDemand();
    void stopFlashingOnDemand();
    void startFlashingMain();
    void stopFlashingMain();
    void updateLogLevel(int p_iLevel);
    void onDeviceFound(DevicePtr p_kDevice);
    void checkForUpdateInBackground();
    void do_batteryTooLowWhenFlashFW(FlashDevice2Ptr p_kDevice);
    void on_pushButton_editLogClear_clicked();
    void on_pushButton_editLogSave_clicked();
    void on_pushButton_clearDisconnectedDevices_clicked();
    void do_update_ui();
    void setflashStartedInUI();
    void switchToFlashBasic();
    void handleSystemTrayNotification(Logger::LogLevel p_eLevel, QString p_sTitle, QString p_sMessage);
    void triggerBreakpoint();

private:
    void startFlash(SharedPointer<FlashDevice2> p_kDevice,
                    QSharedPointer<FlashConfiguration> p_kConfiguration);
    void setButtonChecked(bool p_bChecked, QToolButton* p_pkButton);
    void onTabSwitch(FlashTab* p_pkTab, QToolButton* p_pkButton);
    // The Flash page's page interface; null without one.
    FlashTab* flashPage() const;
    QPhoneWidget* panelOf(const FlashDevice2Ptr& p_kDevice) const;
    // Keeps the log view at its end while it was there, across resizes.
    void followLogView();
    // Binds the left-out devices still attached to the panels free for them.
    void offerPanelsToLeftOutDevices();
    // Once the flashes the main Stop cut have all ended, says how many it
    // cut.
    void reportCutFlashes();

    Ui_MainWindow* ui;
    QThreadPool m_kThreadPool;
    std::list<QPhoneWidget*> m_kPanels;
    FlashTab* m_pkCurrentTab = nullptr;
    std::list<FlashTab*> m_kTabs;
    FlashManager* m_pkFlashManager = nullptr;
    DeviceManager* m_pkDeviceManager = nullptr;
    QTimer m_kRefreshTimer;
    TableLog m_kTableLog;
    QTimer m_kHoverTimer;
    int32_t m_iStateBeforeFullScreen = 0;
    SystemTrayNotifier* m_pkTrayNotifier = nullptr;
    DeviceItemModel* m_pkDeviceItemModel = nullptr;
    bool m_bLogFollowing = true;
    // Exit or close answered Yes: the station is ending, no start is taken.
    bool m_bEnding = false;
    // The main Stop cut flashes that have not all ended yet; the engine's
    // count of cut flashes when it came.
    bool m_bCutToReport = false;
    int m_iCutBefore = 0;
    // The devices that found no free panel and have not had one since, by
    // their port, which stays while a device is attached whatever its mode
    // and serial: each is warned about once while it stays. The device
    // reported last on the port; forgotten when that device leaves.
    std::map<PortNumber, DevicePtr> m_kLeftOutDevices;
};
