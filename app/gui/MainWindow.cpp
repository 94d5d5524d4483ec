/*
 * The station's main window: it holds the flash pages (only the Flash basic page is added), a
 * fixed row of device panels in a scroll area, the log view with its level box, and the main
 * Start/Stop button. setFlashManager and setDeviceManager wire it to the flash engine and the
 * device registry, and may be called again to swap either one. A detected device is bound to a
 * disconnected panel by onDeviceFound; a device with no free panel is remembered by port and
 * offered panels as they free up. do_update_ui works out every button's state from the engine and
 * the current page; a timer runs it, as do engine signals and most actions. Stop cuts every flash
 * and reports how many were cut once the cancelled runs have reported; a confirmed quit sets
 * m_bEnding, after which no start is taken and closes are held back.
 */
#include "MainWindow.h"

#include "AboutDialog.h"
#include "AppOptions.h"
#include "DesktopOpener.h"
#include "DeviceItemModel.h"
#include "DocumentationLink.h"
#include "FlashBasicDialog.h"
#include "FlashBasicWidget.h"
#include "NotifierWidget.h"
#include "QPhoneWidget.h"
#include "StartStopPushButton.h"
#include "SystemTrayNotifier.h"
#include "ui_MainWindow.h"

#include <DeviceManager.h>
#include <FMConst.h>
#include <FlashManager.h>
#include <FlashRunner.h>
#include <MessageHandler.h>
#include <PortNumber.h>
#include <ToolConst.h>
#include <UsbDeviceScanner.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QUrl>
#include <QWindow>
#include <QtDebug>

#include <cstdio>
#include <map>

// Asked by startFlashingMain before starting every visible panel, only when the registry holds
// more than one device.
const QString MainWindow::FLASH_ALL_QUESTION = QStringLiteral("Are you sure to flash all devices ?");
// Asked by closeEvent while a flash is flashing or under way, unless the on-demand warning below
// refuses the close first.
const QString MainWindow::QUIT_WHILE_FLASHING_QUESTION
    = QStringLiteral("One or more devices are flashing.\nDo you want to quit anyway?");
// Shown instead of the question when on-demand mode is on and some device's runner uses the
// on-demand configuration; the close is then refused outright.
const QString MainWindow::ON_DEMAND_QUIT_WARNING
    = QStringLiteral("One or more devices are flashing blankphone using on-demand mode.\n"
                     "When flashes are running in this mode Trelk API cannot be stopped.\n\n"
                     "Please wait for blankphone flashes to terminate.");
const QString MainWindow::ON_DEMAND_ONLY_DNX_WARNING
    = QStringLiteral("On-Demand flash is only available for blankphone or fastboot DnX flash files");
const QString MainWindow::ON_DEMAND_STARTED_MESSAGE = QStringLiteral(
    "On-Demand flash for blankphone or fastboot DnX is activated \n"
    "\t Plug devices in DnX mode:\n"
    "\t  -> For blankphone press and hold 2 seconds the camera button (or the Volume+ button), connect the "
    "device and release the button\n"
    "\t  -> For fastboot DnX press and hold the Volume+ AND Volume- buttons, connect the device and release "
    "the "
    "buttons when flash is started");
const QString MainWindow::ON_DEMAND_STOPPED_MESSAGE
    = QStringLiteral("On-Demand flash mode for blankphone is stopped");
const QString MainWindow::ENDING_TEXT
    = QStringLiteral("Exiting: waiting for the cancelled flashes to end...");
const QString MainWindow::USER_GUIDE_MISSING_MESSAGE = QStringLiteral("No user guide: %1 does not exist");
// %1 is the device serial and %2 its port text; this one is used when flashesOnDemand says
// on-demand mode will not flash the device, the next one when it will.
const QString MainWindow::NO_FREE_PANEL_WARNING
    = QStringLiteral("No free panel for device %1 on port %2: it is not shown and not flashed");
const QString MainWindow::NO_FREE_PANEL_ON_DEMAND_WARNING = QStringLiteral(
    "No free panel for device %1 on port %2: it is not shown, but on-demand mode flashes it");
const QString MainWindow::PANEL_FOUND_MESSAGE = QStringLiteral("Device %1 on port %2 now has a panel");

namespace {

// Registered at static initialisation so the tray icon enum can travel through Q_ARG in the queued
// invokeMethod of handleSystemTrayNotification; the constructor names the value only to keep it in
// use.
const int cs_iRegisterTrayIcon
    = qRegisterMetaType<QSystemTrayIcon::MessageIcon>("QSystemTrayIcon::MessageIcon");

// %1 takes a pixel font size from an application property. The transparent style serves the log
// buttons and is also the unchecked look of the page buttons in setButtonChecked.
const char* const kLogButtonStyle
    = "background-color: rgba(0, 113, 197, 0);font: %1px; font-weight: bold;color: rgb(255, 255, 255);";
const char* const kToolButtonSelectedStyle
    = "background-color: rgb(0, 174, 239);font: %1px; font-weight: bold;color: rgb(255, 255, 255);";
// Pixel height that initAppStyle gives the log pane at the bottom of the splitter.
const int kLogAreaHeight = 145;

// An unset property gives an invalid QVariant, whose toInt is 0, so a missing size yields a 0px
// font.
int appProperty(const char* name)
{
    return qApp->property(name).toInt();
}

} // namespace

MainWindow::MainWindow(QWidget* p_pkParent)
    : QMainWindow(p_pkParent, Qt::WindowFlags())
    , LoggedObject()
    , ui(new Ui_MainWindow())
    , m_kTableLog(nullptr)
    , m_pkDeviceItemModel(new DeviceItemModel(this))
{
    (void)cs_iRegisterTrayIcon;
    ui->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName());
    ui->actionAbout->setToolTip(QStringLiteral("About ") + QCoreApplication::applicationName());
    ui->menuConfiguration_file->menuAction()->setVisible(false);
    ui->actionAbout->setIcon(QIcon(QStringLiteral(":/icons/icons/vorteqlite.ico")));

    // Without the Flash basic page in the form the tab list stays empty, and every loop over
    // m_kTabs then does nothing.
    if (ui->widgetFlashBasic != nullptr) {
        m_kTabs.push_back(ui->widgetFlashBasic);
    }
    for (FlashTab* tab : m_kTabs) {
        bindLogHandlers(*tab);
    }
    ui->actionCheckForUpdate->setEnabled(false);
    // Wires the button's start state to startFlashingMain and its stop state to stopFlashingMain,
    // with "Stop" as its started text.
    ui->startFlashingMain->init(this, SLOT(startFlashingMain()), this, SLOT(stopFlashingMain()),
                                QStringLiteral("Stop"), QString());
    setAttribute(Qt::WA_AlwaysShowToolTips);

    // Working folders are created on first run; an empty name is skipped rather than handed to
    // mkpath.
    for (const QString& folder : { ToolConst::onUsingDownloadDirName, ToolConst::onUsingConfigCacheDirName,
                                   ToolConst::getUserCommandTemplatesDirectory() }) {
        if (!folder.isEmpty() && !QDir(folder).exists()) {
            QDir().mkpath(folder);
        }
    }

    // The filter turns a drag held over the Flash button into a page switch after HOVER_SWITCH_MS,
    // and a drop on it into a file dropped on the Flash page (see eventFilter).
    ui->toolButtonFlasher->setAcceptDrops(true);
    ui->toolButtonFlasher->installEventFilter(this);
    ui->actionRebootPhones->setEnabled(false);
    // Standard output is unbuffered so each line written there shows at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Caps the pool's threads at FMConst::MAX_REBOOT_NUM.
    m_kThreadPool.setMaxThreadCount(FMConst::MAX_REBOOT_NUM);

    // The view keeps the newest lines only, as the log table keeps its rows.
    ui->textEditLog->document()->setMaximumBlockCount(LOG_VIEW_MAX_LINES);
    MessageHandler::instance()->setMainTextEditLog(ui->textEditLog);
    followLogView();

    QComboBox* levels = ui->comboBox_loggerLevel;
    levels->clear();
    QFont bold = levels->font();
    bold.setPointSize(8);
    bold.setWeight(75);
    levels->setFont(bold);
    // Levels 0 to 5 go in at their own index, so an item's index equals its level; setCurrentIndex
    // below and updateLogLevel both rely on that.
    for (int level = 0; level <= 5; ++level) {
        levels->addItem(QIcon(), MessageHandler::instance()->getLogLevelStr(static_cast<LOGLEVEL>(level)),
                        level);
        levels->setItemData(level, QColor(Qt::white), Qt::ForegroundRole);
        levels->setItemData(level, bold, Qt::FontRole);
    }
    // Selected before the connections are made, so the initial choice calls neither updateLogLevel
    // nor the table filter; the filter is set directly further down.
    levels->setCurrentIndex(int(MessageHandler::instance()->getLogLevel()));
    connect(levels, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::updateLogLevel);
    // Queued: the table log applies the new filter on the next pass of the event loop, after
    // updateLogLevel has changed the handler's level.
    connect(levels, QOverload<int>::of(&QComboBox::currentIndexChanged), &m_kTableLog,
            &TableLog::setLogFilter, Qt::QueuedConnection);

    // The panels go into the scroll area's layout; a vertical box is created when the form gave
    // the contents none.
    QLayout* area = ui->scrollAreaWidgetContents->layout();
    if (area == nullptr) {
        area = new QVBoxLayout(ui->scrollAreaWidgetContents);
    }
    auto* box = qobject_cast<QBoxLayout*>(area);
    m_kPanels.clear();
    // PANEL_COUNT panels are made up front, hidden and without device; onDeviceFound later gives
    // them devices. Inserted at index i they stand before any widget the form put in the box.
    for (int i = 0; i < PANEL_COUNT; ++i) {
        auto* panel = new QPhoneWidget(this, FlashDevice2Ptr());
        bindLogHandlers(*panel);
        m_kPanels.push_back(panel);
        panel->hide();
        if (box != nullptr) {
            box->insertWidget(i, panel, 0, Qt::Alignment());
        } else {
            area->addWidget(panel);
        }
    }
    area->setAlignment(Qt::AlignTop);

    // String-based connections: a signal or slot name that does not exist is only reported at run
    // time, not at build.
    for (FlashTab* tab : m_kTabs) {
        QObject* events = tab->getEventMgr();
        connect(events, SIGNAL(flashFileChanged(bool)), this, SLOT(onFlashFileChanged(bool)));
        connect(events, SIGNAL(documentationChanged()), this, SLOT(onDocumentationChanged()));
    }

    m_kHoverTimer.setInterval(HOVER_SWITCH_MS);
    m_kHoverTimer.setSingleShot(true);

    // Queued, so the Flash page is selected and the buttons refreshed once the event loop runs,
    // after construction and any setFlashManager or setDeviceManager call made before it.
    QMetaObject::invokeMethod(this, "on_toolButtonFlasher_clicked", Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "do_update_ui", Qt::QueuedConnection);

    setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ')
                   + QCoreApplication::applicationVersion());

    // The periodic refresh keeps button states current even without an engine signal.
    connect(&m_kRefreshTimer, &QTimer::timeout, this, &MainWindow::do_update_ui);
    m_kRefreshTimer.start(REFRESH_INTERVAL_MS);

    ui->actionCheckForUpdate->setVisible(false);
    ui->toolButtonFlasherEditor->hide();

    const QString logButtonStyle
        = QString::fromLatin1(kLogButtonStyle).arg(appProperty("FONT_SIZE_LOG_BUTTON"));
    ui->pushButton_editLogSave->setStyleSheet(logButtonStyle);
    ui->pushButton_editLogClear->setStyleSheet(logButtonStyle);

    m_kTableLog.setLogFilter(int(MessageHandler::instance()->getLogLevel()));

    // Direct connection: displayMessage runs in whatever thread emits displayNotifierTool.
    connect(this, &MainWindow::displayNotifierTool, ui->notifierWidget, &NotifierWidget::displayMessage,
            Qt::DirectConnection);
    bindLogHandlers(*ui->notifierWidget);
    ui->notifierWidget->setProgressVisible(true);

    // The menu is owned by the window; the notifier is deleted by hand in the destructor.
    auto* trayMenu = new QMenu(this);
    trayMenu->addAction(ui->actionAbout);
    m_pkTrayNotifier = new SystemTrayNotifier(trayMenu, this);
}

MainWindow::~MainWindow()
{
    qDebug("destructor mainwindow");
    // Signals from the page and the engine are cut first so none reaches this window while its
    // members are torn down.
    if (ui->widgetFlashBasic != nullptr) {
        disconnect(ui->widgetFlashBasic, nullptr, this, nullptr);
    }
    if (m_pkFlashManager != nullptr) {
        disconnect(m_pkFlashManager, nullptr, this, nullptr);
    }
    m_pkCurrentTab = nullptr;
    m_kPanels.clear();
    m_pkFlashManager = nullptr;
    delete m_pkTrayNotifier;
    m_pkTrayNotifier = nullptr;
    delete ui;
    ui = nullptr;
    // A battery read under way holds a device and its tool; it ends before
    // the managers go.
    QPhoneWidget::waitForBatteryReads();
    qDebug("destructor mainwindow OK");
}

void MainWindow::followLogView()
{
    // The view follows new lines while its bar stands at the bottom. A resize
    // moves the bar off the bottom without the user scrolling, so whether the
    // view follows is what the bar's last move left, and a new range keeps a
    // following view at its end.
    QScrollBar* bar = ui->textEditLog->verticalScrollBar();
    // Example: with maximum 500 and value 500 the view follows; the user drags to 300, following
    // turns false; a new line raising the maximum to 520 then leaves the bar at 300.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int p_iValue) { m_bLogFollowing = p_iValue >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int p_iMaximum) {
        if (m_bLogFollowing) {
            bar->setValue(p_iMaximum);
        }
    });
}

FlashTab* MainWindow::flashPage() const
{
    return ui->widgetFlashBasic;
}

// A null device matches no panel, even a panel that holds no device, so the result is null for it.
QPhoneWidget* MainWindow::panelOf(const FlashDevice2Ptr& p_kDevice) const
{
    for (QPhoneWidget* panel : m_kPanels) {
        if (p_kDevice && panel->getDevice() == p_kDevice) {
            return panel;
        }
    }
    return nullptr;
}

// A null manager is ignored. A previous one loses every connection with the window and the panels
// in both directions before the new one is wired, so no signal arrives twice.
void MainWindow::setFlashManager(FlashManager* p_pkFlashManager)
{
    if (p_pkFlashManager == nullptr) {
        return;
    }
    if (m_pkFlashManager != nullptr) {
        disconnect(m_pkFlashManager, nullptr, this, nullptr);
        disconnect(this, nullptr, m_pkFlashManager, nullptr);
        for (QPhoneWidget* panel : m_kPanels) {
            disconnect(m_pkFlashManager, nullptr, panel, nullptr);
            disconnect(panel, nullptr, m_pkFlashManager, nullptr);
        }
    }
    m_pkFlashManager = p_pkFlashManager;
    FlashManager* manager = m_pkFlashManager;
    connect(manager, &FlashManager::flashFinished, this, &MainWindow::do_update_ui);
    connect(manager, &FlashManager::postSystemTrayNotification, this,
            &MainWindow::handleSystemTrayNotification);
    // Queued: each start_flash emitted by startFlash reaches the engine on a later pass of the
    // event loop, in the order emitted, carrying the ask number.
    connect(this, &MainWindow::start_flash, manager,
            QOverload<FlashDevice2Ptr, FlashConfigurationPtr, quint64>::of(
                &FlashManager::rebootAndStartDeviceFlash),
            Qt::QueuedConnection);
    connect(manager, &FlashManager::flashStarted, this, &MainWindow::do_update_ui);
    // A flash that has reported its end no longer counts as under way.
    connect(manager, &FlashManager::runReported, this, &MainWindow::do_update_ui, Qt::QueuedConnection);
    // Queued after do_update_ui, so a run's report has already refreshed the buttons when the cut
    // count is checked.
    connect(manager, &FlashManager::runReported, this, &MainWindow::reportCutFlashes, Qt::QueuedConnection);

    for (QPhoneWidget* panel : m_kPanels) {
        // A panel's start is queued to prepareAndStartFlash, which may open a dialog, while the
        // direct connection below turns the main button to Stop at once.
        connect(panel, &QPhoneWidget::start_flash, this, &MainWindow::prepareAndStartFlash,
                Qt::QueuedConnection);
        connect(panel, &QPhoneWidget::start_flash, this, &MainWindow::setflashStartedInUI);
        // Direct: a panel's Stop reaches the engine's per-device stopFlash immediately.
        connect(panel, &QPhoneWidget::stop_flash, manager,
                static_cast<bool (FlashManager::*)(FlashDevice2Ptr)>(&FlashManager::stopFlash));
        connect(manager, &FlashManager::flashStarted, panel, &QPhoneWidget::onFlashStarted,
                Qt::QueuedConnection);
        connect(manager, &FlashManager::flashFinished, panel, &QPhoneWidget::onFlashFinished,
                Qt::QueuedConnection);
        connect(manager, &FlashManager::flashProgress, panel, &QPhoneWidget::onFlashProgressed,
                Qt::QueuedConnection);
        connect(manager, &FlashManager::flashInfoChanged, panel, &QPhoneWidget::onFlashInfo,
                Qt::QueuedConnection);
    }
}

// Same swap as setFlashManager: a null registry is ignored and the old one's connections to the
// window, panels and device model are removed first.
void MainWindow::setDeviceManager(DeviceManager* p_pkDeviceManager)
{
    if (p_pkDeviceManager == nullptr) {
        return;
    }
    if (m_pkDeviceManager != nullptr) {
        disconnect(m_pkDeviceManager, nullptr, this, nullptr);
        disconnect(this, nullptr, m_pkDeviceManager, nullptr);
        for (QPhoneWidget* panel : m_kPanels) {
            disconnect(m_pkDeviceManager, nullptr, panel, nullptr);
        }
        // The device model loses only the old registry's signals; the model itself is kept.
        disconnect(m_pkDeviceManager, nullptr, m_pkDeviceItemModel, nullptr);
    }
    m_pkDeviceManager = p_pkDeviceManager;
    DeviceManager* manager = m_pkDeviceManager;
    connect(manager, &DeviceManager::deviceDetected, this, &MainWindow::onDeviceFound);
    for (QPhoneWidget* panel : m_kPanels) {
        connect(manager, &DeviceManager::deviceLost, panel, &QPhoneWidget::deviceLost);
    }
    // After the panels: a panel that let its lost device go may be free.
    connect(manager, &DeviceManager::deviceLost, this, [this](const DevicePtr& p_kDevice) {
        // Only the device reported last on its port: another one (the same
        // phone claimed by another scanner in its new mode) may have been
        // reported there before this loss.
        for (auto entry = m_kLeftOutDevices.begin(); entry != m_kLeftOutDevices.end(); ++entry) {
            if (entry->second == p_kDevice) {
                m_kLeftOutDevices.erase(entry);
                break;
            }
        }
        offerPanelsToLeftOutDevices();
    });
    connect(manager, &DeviceManager::deviceDetected, m_pkDeviceItemModel, &DeviceItemModel::onDeviceUpdate);
    connect(manager, &DeviceManager::deviceUpdated, m_pkDeviceItemModel, &DeviceItemModel::onDeviceUpdate);
    connect(manager, &DeviceManager::deviceLost, m_pkDeviceItemModel, &DeviceItemModel::onDeviceLost);

    // Devices registered before this call are bound to panels as though just detected.
    std::map<PortNumber, DevicePtr> devices;
    manager->getDevices(devices);
    for (const auto& entry : devices) {
        if (entry.second) {
            onDeviceFound(entry.second);
        }
    }
}

// Called by name through the meta-object, so reloadLatestFlashFile must be an invokable slot of
// the page.
void MainWindow::widgetFlashBasicReloadLatestFlashFile()
{
    QMetaObject::invokeMethod(ui->widgetFlashBasic, "reloadLatestFlashFile", Qt::AutoConnection);
}

// Example: available 1280x720, requested 1400x900: the minimum shrinks to fit, the window becomes
// 1280x720 at the top left, then maximized. A request that fits is simply resized.
void MainWindow::resizeWithinScreen(const QSize& p_kSize)
{
    const QRect available = screen()->availableGeometry();
    if (available.width() >= p_kSize.width() && available.height() >= p_kSize.height()) {
        resize(p_kSize);
        return;
    }
    setMinimumSize(minimumSize().boundedTo(available.size()));
    resize(p_kSize.boundedTo(available.size()));
    move(available.topLeft());
    setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::initAppStyle()
{
    ui->startFlashingMain->setStyleSheet(ui->startFlashingMain->styleSheet()
                                         + ToolConst::StylePushButtonCorvaneBlue);
    // The splitter's total height is kept and the log pane takes 145 px of it: a total of 800
    // gives 655 above and 145 below.
    const QList<int> sizes = ui->splitter_2->sizes();
    int total = 0;
    for (int each : sizes) {
        total += each;
    }
    ui->splitter_2->setSizes({ total - kLogAreaHeight, kLogAreaHeight });
    // The window's font is the application's general pixel size in the default font family.
    setStyleSheet(
        QStringLiteral("font : %1px \"%2\";").arg(appProperty("FONT_SIZE_GENERAL")).arg(QFont().family()));
    ui->textEditLog->setStyleSheet(QStringLiteral("font : %1px;").arg(appProperty("FONT_SIZE_LOGGER")));
    // The notifier keeps a right margin as wide as the scroll area's vertical bar, so it lines up
    // with the panels.
    if (QScrollBar* bar = ui->scrollArea->verticalScrollBar()) {
        ui->notifierWidget->setRightScrollBarMargin(bar->width());
    }
}

void MainWindow::refreshLog()
{
    m_kTableLog.setLogFilter(int(MessageHandler::instance()->getLogLevel()));
}

// ---- Page switch, drags over the Flash button, keys, closing ----

void MainWindow::onTabSwitch(FlashTab* p_pkTab, QToolButton* p_pkButton)
{
    // Shows only the chosen page's widget, shows the device area when the page needs one and
    // styles the Flash button as checked or not.
    m_pkCurrentTab = p_pkTab;
    for (FlashTab* tab : m_kTabs) {
        if (QWidget* widget = tab->getWidget()) {
            widget->setVisible(tab == p_pkTab);
        }
    }
    ui->widgetFlasher->setVisible(p_pkTab->needDeviceArea());
    setButtonChecked(p_pkButton == ui->toolButtonFlasher, ui->toolButtonFlasher);
    if (QWidget* widget = p_pkTab->getWidget()) {
        widget->setFocus(Qt::OtherFocusReason);
    }
    // Pending events are processed before the text edits are scrolled, so the newly shown page has
    // laid out and its views scroll to a real bottom; onEnter comes last.
    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollTextEditsToBottom();
    m_pkCurrentTab->onEnter();
}

void MainWindow::setButtonChecked(bool p_bChecked, QToolButton* p_pkButton)
{
    // A checked button gets the selected style, any other the transparent log-button style, both
    // sized by FONT_SIZE_TOOL_BUTTON.
    const char* style = p_bChecked ? kToolButtonSelectedStyle : kLogButtonStyle;
    p_pkButton->setStyleSheet(QString::fromLatin1(style).arg(appProperty("FONT_SIZE_TOOL_BUTTON")));
}

void MainWindow::switchToFlashBasic()
{
    if (FlashTab* page = flashPage()) {
        onTabSwitch(page, ui->toolButtonFlasher);
    }
}

void MainWindow::on_toolButtonFlasher_clicked()
{
    switchToFlashBasic();
    do_update_ui();
}

bool MainWindow::eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent)
{
    const QEvent::Type type = p_pkEvent->type();
    // The native window's close is swallowed only while the shut-down waits; this filter is
    // installed on it in closeEvent.
    if (type == QEvent::Close && m_bEnding && p_pkWatched == windowHandle()) {
        p_pkEvent->ignore();
        return true;
    }
    const bool dragDrop = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave
        || type == QEvent::Drop;
    // Only drag and drop events on widgets are handled; a DragLeave or a drag over any other
    // widget stops the pending page switch.
    if (!p_pkWatched->isWidgetType() || !dragDrop) {
        return QMainWindow::eventFilter(p_pkWatched, p_pkEvent);
    }
    if (type == QEvent::DragLeave) {
        m_kHoverTimer.stop();
        return QMainWindow::eventFilter(p_pkWatched, p_pkEvent);
    }
    FlashTab* page = flashPage();
    if (p_pkWatched != ui->toolButtonFlasher || page == nullptr) {
        m_kHoverTimer.stop();
        return QMainWindow::eventFilter(p_pkWatched, p_pkEvent);
    }
    auto* drop = static_cast<QDropEvent*>(p_pkEvent);
    const bool allowed = page->allowFileDrop(drop);
    if (!allowed) {
        // A file the page refuses is still accepted with IgnoreAction, so the cursor shows no drop
        // while the events keep arriving.
        drop->setDropAction(Qt::IgnoreAction);
        drop->accept();
    } else {
        if (type == QEvent::DragEnter) {
            m_kHoverTimer.stop();
            // Every timeout connection is removed before one is made, so repeated DragEnter events
            // leave exactly one switch pending.
            disconnect(&m_kHoverTimer, &QTimer::timeout, nullptr, nullptr);
            connect(&m_kHoverTimer, &QTimer::timeout, this, &MainWindow::switchToFlashBasic);
            m_kHoverTimer.start(HOVER_SWITCH_MS);
        }
        drop->setDropAction(drop->proposedAction());
        drop->accept();
    }
    if (type == QEvent::Drop) {
        m_kHoverTimer.stop();
        if (allowed) {
            page->fileDropped(drop);
            switchToFlashBasic();
        }
    }
    // Each drag and drop event on the Flash button is consumed here and never reaches the button.
    return true;
}

void MainWindow::keyPressEvent(QKeyEvent* p_pkEvent)
{
    // Only a bare F11 is handled; any other key or modifier returns at once.
    if (p_pkEvent->key() != Qt::Key_F11 || p_pkEvent->modifiers() != Qt::NoModifier) {
        return;
    }
    if (!isFullScreen()) {
        // Remembers the state to return to: 2 maximized, 1 minimized, 0 normal; a second F11
        // restores it through the switch below.
        m_iStateBeforeFullScreen = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
        showFullScreen();
        return;
    }
    switch (m_iStateBeforeFullScreen) {
    case 1:
        showMinimized();
        break;
    case 2:
        showMaximized();
        break;
    default:
        showNormal();
        break;
    }
}

void MainWindow::closeEvent(QCloseEvent* p_pkEvent)
{
    if (m_bEnding) {
        // Quit already: the shut-down closes the window once the cut flashes
        // are recorded.
        p_pkEvent->ignore();
        return;
    }
    // Set only when the user agreed to quit while flashes were under way; it decides whether they
    // are cut below.
    bool stop = false;
    // A flash being started (its device rebooting, its run on its way to the
    // pool) is under way as much as one flashing.
    if (m_pkFlashManager != nullptr && m_pkDeviceManager != nullptr
        && (m_pkFlashManager->isDeviceFlashing() || m_pkFlashManager->hasFlashUnderWay())) {
        const FlashConfigurationPtr onDemand = m_pkFlashManager->getOnDemandFlashFile();
        // On-demand mode with a configuration: a device whose runner uses that configuration
        // refuses the close before any question.
        if (m_pkFlashManager->getFlashManagerMode() == FlashManager::OnDemandStart && onDemand) {
            std::map<PortNumber, DevicePtr> devices;
            m_pkDeviceManager->getDevices(devices);
            for (const auto& entry : devices) {
                const FlashDevice2Ptr device = entry.second.dynamicCast<FlashDevice2>();
                if (!device) {
                    continue;
                }
                const SharedPointer<FlashRunner> runner = device->getFlashFile();
                if (runner && runner->getConfiguration() == onDemand) {
                    QMessageBox::warning(nullptr, QCoreApplication::applicationName(), ON_DEMAND_QUIT_WARNING,
                                         QMessageBox::Ok);
                    p_pkEvent->ignore();
                    return;
                }
            }
        }
        // No is the default, so Enter or Escape keeps the window open.
        const QMessageBox::StandardButton answer = QMessageBox::question(
            nullptr, QCoreApplication::applicationName(), QUIT_WHILE_FLASHING_QUESTION,
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            p_pkEvent->ignore();
            return;
        }
        stop = true;
    }
    // Any page may refuse the quit; then the close is ignored even after a Yes, and since the stop
    // comes after this loop, the flashes keep running.
    for (FlashTab* tab : m_kTabs) {
        if (!tab->mainWindowAboutToQuit()) {
            p_pkEvent->ignore();
            return;
        }
    }
    if (stop) {
        // The station ends as a stop ends it: no start from now on, on
        // demand or asked for before (it is cancelled at the claim of its
        // device), and every flash under way is cut; the shut-down records
        // them. The window takes no start while it waits.
        m_bEnding = true;
        // This close waits for the cut flashes below. A close of the window
        // from its frame meanwhile (its close button or key) reaches its
        // native window, which would let it go and end the program's event
        // loops, and the wait with them: it is ignored there.
        if (QWindow* native = windowHandle()) {
            native->installEventFilter(this);
        }
        // Back to manual mode with no configuration first, so on-demand mode starts nothing more,
        // then every run is stopped.
        m_pkFlashManager->setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
        m_pkFlashManager->stopAllRuns();
        do_update_ui();
    }
    for (FlashTab* tab : m_kTabs) {
        tab->mainWindowQuit();
    }
    // Accepted: the window closes and closing(0) tells listeners.
    p_pkEvent->accept();
    emit closing(0);
}

// ---- Flash control ----

void MainWindow::do_update_ui()
{
    // While ending every start control stays off, whatever the engine reports.
    if (m_bEnding) {
        // Quit: no start is taken while the shut-down waits, and the window
        // says why it stays.
        ui->labelFlashFileLoaded->setText(ENDING_TEXT);
        ui->startFlashingMain->setEnabled(false);
        ui->useOnDemandMode->setEnabled(false);
        for (QPhoneWidget* panel : m_kPanels) {
            panel->setFlashButtonEnabled(false);
        }
        return;
    }
    // Without a current page or an engine nothing can start: label cleared, button disabled and
    // shown as not started.
    if (m_pkCurrentTab == nullptr || m_pkFlashManager == nullptr) {
        ui->labelFlashFileLoaded->setText(QString());
        ui->startFlashingMain->setEnabled(false);
        ui->startFlashingMain->setStarted(false);
        for (QPhoneWidget* panel : m_kPanels) {
            panel->setFlashButtonEnabled(false);
        }
        return;
    }
    const bool manual = m_pkFlashManager->getFlashManagerMode() == FlashManager::ManualStart;
    const QSharedPointer<FlashConfiguration> configuration = m_pkCurrentTab->getCurrentFlashFile();
    int startState = 5;
    if (configuration) {
        startState = configuration->getStartState();
        // The file id is written only in manual mode; in on-demand mode the label keeps its text.
        if (manual) {
            ui->labelFlashFileLoaded->setText(m_pkCurrentTab->getCurrentFlashFileId());
        }
    } else if (manual) {
        ui->labelFlashFileLoaded->setText(QString());
    }

    bool deviceFlashing = false;
    bool dnxRunning = false;
    for (QPhoneWidget* panel : m_kPanels) {
        const FlashDevice2Ptr& device = panel->getDevice();
        // A start asked for shows as under way until its claim, and its
        // flash state from there on.
        panel->setStartPending(device && m_pkFlashManager->isStartAsked(device));
        panel->update();
        if (device && device->isFlashing()) {
            deviceFlashing = true;
            const SharedPointer<FlashRunner> runner = device->getFlashFile();
            const QSharedPointer<FlashConfiguration> running = runner ? runner->getConfiguration() : nullptr;
            // A panel whose device runs a DnxFw configuration marks a DnxFw run under way.
            if (running && running->getStartState() == DnxFw) {
                dnxRunning = true;
            }
        }
    }
    // When no panel's device flashes, the engine's own flag fills both, counting devices no panel
    // shows.
    if (!deviceFlashing) {
        deviceFlashing = dnxRunning = m_pkFlashManager->isDeviceFlashing();
    }
    // A flash counts from the moment its start is asked for: while a start
    // waits for its turn or reboots its device, as while a device flashes,
    // the main button is the Stop that cuts it.
    const bool underWay = deviceFlashing || m_pkFlashManager->hasFlashUnderWay();

    // Panel buttons need a file and manual mode. Example: a DnxFw file loaded while a DnxFw run is
    // on disables them; a DnxOs file during that run leaves them on.
    const bool panelButtons = configuration && manual && !(dnxRunning && startState == DnxFw);
    for (QPhoneWidget* panel : m_kPanels) {
        panel->setFlashButtonEnabled(panelButtons);
    }

    if (configuration) {
        // On-demand may be picked only for a DnxFw or DnxOs file, in manual mode, with nothing
        // under way; without a file it is also unchecked.
        ui->useOnDemandMode->setEnabled((startState == DnxFw || startState == DnxOs) && !underWay && manual);
    } else {
        ui->useOnDemandMode->setEnabled(false);
        ui->useOnDemandMode->setChecked(false);
    }

    // Manual and idle: Start, enabled only with a file. Otherwise (a flash under way or on-demand
    // mode) the button is an enabled Stop.
    if (manual && !underWay) {
        ui->startFlashingMain->setEnabled(bool(configuration));
        ui->startFlashingMain->setStarted(false);
    } else {
        ui->startFlashingMain->setEnabled(true);
        ui->startFlashingMain->setStarted(true);
    }
}

void MainWindow::startFlashingMain()
{
    if (m_pkCurrentTab == nullptr || m_bEnding) {
        return;
    }
    // A button already started only refreshes; the stop side of the button goes to
    // stopFlashingMain.
    if (ui->startFlashingMain->isStarted()) {
        do_update_ui();
        return;
    }
    // The button turns to Stop and the window repaints before the rescan and any question, which
    // can take a while.
    ui->startFlashingMain->setStarted(true);
    QCoreApplication::processEvents();
    repaint();

    const QSharedPointer<FlashConfiguration> configuration = m_pkCurrentTab->getCurrentFlashFile();
    if (!configuration || m_pkFlashManager == nullptr || m_pkDeviceManager == nullptr) {
        do_update_ui();
        return;
    }
    m_pkDeviceManager->rescan();
    const DeviceState startState = configuration->getStartState();
    // On-demand counts only while its box is both checked and enabled; do_update_ui disables it
    // while a flash is under way.
    const bool onDemand = ui->useOnDemandMode->isChecked() && ui->useOnDemandMode->isEnabled();

    // DnxOs with on-demand, or DnxFw with on-demand, enters on-demand mode; any other non-DnxFw
    // file flashes every visible panel's device; DnxFw without on-demand flashes one device.
    if (startState == DnxOs && onDemand) {
        startFlashingOnDemand();
    } else if (startState != DnxFw) {
        bool start = true;
        // The question comes only with more than one registered device; anything but Yes starts
        // nothing.
        if (m_pkDeviceManager->getDevicesCount() > 1) {
            QMessageBox question(nullptr);
            question.setText(FLASH_ALL_QUESTION);
            question.setWindowTitle(QCoreApplication::applicationName());
            question.setIcon(QMessageBox::Question);
            QPushButton* yes = question.addButton(tr("Yes"), QMessageBox::ActionRole);
            question.addButton(tr("No"), QMessageBox::ActionRole);
            question.exec();
            start = question.clickedButton() == yes;
        }
        if (start) {
            // A copy: a start processes events, in which panels may change.
            const std::list<QPhoneWidget*> panels = m_kPanels;
            for (QPhoneWidget* panel : panels) {
                if (panel->isVisible()) {
                    startFlash(panel->getDevice(), configuration);
                }
            }
        }
    } else if (onDemand) {
        startFlashingOnDemand();
    } else {
        m_pkFlashManager->setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
        ui->startFlashingMain->setStarted(true);
        // With exactly one device, the first visible panel holding a connected, idle device gets
        // the flash; a device already flashing is only logged at DEBUG.
        if (m_pkDeviceManager->getDevicesCount() == 1) {
            for (QPhoneWidget* panel : m_kPanels) {
                const FlashDevice2Ptr device = panel->getDevice();
                if (!panel->isVisible() || !device || !device->isConnected()) {
                    continue;
                }
                if (device->isFlashing()) {
                    getLogHandler()->logMessage(Logger::DEBUG,
                                                QStringLiteral("One device is already being flashed"));
                    continue;
                }
                startFlash(device, configuration);
                break;
            }
        } else {
            // With none or several devices a virtual device is created and started straight on the
            // engine, without askStart; a failed cast unregisters what was created.
            const DevicePtr created = m_pkDeviceManager->createVirtualDevice();
            const FlashDevice2Ptr device = created.dynamicCast<FlashDevice2>();
            if (device) {
                m_pkFlashManager->startDeviceFlash(device, configuration);
            } else {
                getLogHandler()->logMessage(Logger::ERROR, QStringLiteral("Fail to create virtual device"));
                m_pkDeviceManager->unregisterVirtualDevice(created);
            }
        }
    }
    // Refreshed whatever branch ran, so the button leaves Stop when nothing started.
    do_update_ui();
}

void MainWindow::startFlash(SharedPointer<FlashDevice2> p_kDevice,
                            QSharedPointer<FlashConfiguration> p_kConfiguration)
{
    if (m_bEnding) {
        return;
    }
    // A missing file, device, connection or engine starts nothing and turns the main button back
    // to Start.
    if (!p_kConfiguration || !p_kDevice || !p_kDevice->isConnected() || m_pkFlashManager == nullptr) {
        ui->startFlashingMain->setStarted(false);
        do_update_ui();
        return;
    }
    // A device takes one start at a time, counted from this ask until its
    // flash has ended: the engine refuses a further one, and logs it, so
    // none waits to run after that flash. The start carries its ask, which
    // the main Stop may drop before the start reaches the engine.
    const quint64 ask = m_pkFlashManager->askStart(p_kDevice);
    // A zero ask is taken as refused: nothing is emitted and only the buttons refresh.
    if (ask == 0) {
        do_update_ui();
        return;
    }
    // The panel shows the start under way while the window repaints, and
    // the refresh keeps it so until the engine claims the device, whose
    // flash state it then follows; the device's flash state is the engine's
    // alone. Sent before the repaint, which handles other starts, so the
    // starts reach the engine in the order asked.
    if (QPhoneWidget* panel = panelOf(p_kDevice)) {
        panel->setStartPending(true);
    }
    emit start_flash(p_kDevice, p_kConfiguration, ask);
    do_update_ui();
    // Pending events run after the emit, so in a loop over panels each start is on its way before
    // the next is asked.
    QCoreApplication::processEvents();
}

void MainWindow::prepareAndStartFlash(FlashDevice2Ptr p_kDevice, QString p_sFile)
{
    if (m_bEnding) {
        return;
    }
    QSharedPointer<FlashConfiguration> configuration;
    // With a file name, a dialog for this device and file gives the configuration; any result but
    // Accepted starts nothing. An empty name takes the current page's file.
    if (!p_sFile.isEmpty()) {
        FlashBasicDialog dialog(this, p_kDevice, p_sFile,
                                Qt::Dialog | Qt::SubWindow | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        // Shown and laid out before adjustSize, so the dialog is sized to its content when exec
        // runs it modally.
        dialog.show();
        QCoreApplication::processEvents();
        dialog.adjustSize();
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        configuration = dialog.getCurrentFlashFile();
    } else {
        if (m_pkCurrentTab == nullptr) {
            return;
        }
        configuration = m_pkCurrentTab->getCurrentFlashFile();
    }
    startFlash(p_kDevice, configuration);
}

void MainWindow::setflashStartedInUI()
{
    ui->startFlashingMain->setStarted(true);
}

bool MainWindow::startFlashingOnDemand()
{
    if (m_pkCurrentTab == nullptr || m_bEnding) {
        return false;
    }
    const QSharedPointer<FlashConfiguration> configuration = m_pkCurrentTab->getCurrentFlashFile();
    if (!configuration) {
        do_update_ui();
        return false;
    }
    const DeviceState startState = configuration->getStartState();
    // Only DnxFw and DnxOs files may be flashed on demand; any other is logged and leaves the mode
    // as it was.
    if (startState != DnxFw && startState != DnxOs) {
        getLogHandler()->logMessage(Logger::WARNING, ON_DEMAND_ONLY_DNX_WARNING);
        do_update_ui();
        return false;
    }
    m_pkFlashManager->setFlashManagerMode(FlashManager::OnDemandStart, configuration);
    // Global flags that stopFlashingOnDemand sets back; the engine is told of the mode and its
    // file on the line before.
    FMConst::USE_TRELK_SOLO = false;
    FMConst::ON_DEMAND_FLASH = true;
    ui->useOnDemandMode->setEnabled(false);
    getLogHandler()->logMessage(Logger::INFO, ON_DEMAND_STARTED_MESSAGE);
    do_update_ui();
    return true;
}

void MainWindow::stopFlashingMain()
{
    if (m_pkFlashManager == nullptr) {
        return;
    }
    // A stop of the station at every step, which stays open: on-demand mode
    // starts no device from now on, and every start asked for or under way
    // and every flash is cut where it is; the cut flashes end as cancelled
    // and are counted once they have ended. The button reads "Stop" while
    // they end, then every road starts devices again.
    const bool onDemand = m_pkFlashManager->getFlashManagerMode() == FlashManager::OnDemandStart;
    if (onDemand) {
        m_pkFlashManager->setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
    }
    // The baseline is taken at the first Stop since the last report, so repeated Stops count from
    // it: flashesCut 3 then, 5 later, reports 2.
    if (!m_bCutToReport) {
        m_bCutToReport = true;
        m_iCutBefore = m_pkFlashManager->flashesCut();
    }
    m_pkFlashManager->stopFlash();
    if (m_pkDeviceManager != nullptr) {
        // Virtual devices made by startFlashingMain are dropped with the stop.
        m_pkDeviceManager->unregisterVirtualDevices();
    }
    ui->notifierWidget->hideWidget();
    ui->startFlashingMain->setStarted(false);
    if (onDemand) {
        ui->useOnDemandMode->setChecked(false);
        ui->useOnDemandMode->setEnabled(true);
        // Leaving on-demand mode resets the global flags and logs that it stopped; the box is
        // unchecked and enabled again first.
        stopFlashingOnDemand();
    }
    // Reports at once when no cancelled run is left to report; otherwise the queued runReported
    // connection calls again later.
    reportCutFlashes();
    do_update_ui();
}

void MainWindow::reportCutFlashes()
{
    // Nothing is reported while cancelled runs are still to report, so the warning comes once,
    // after the last of them.
    if (!m_bCutToReport || m_pkFlashManager == nullptr || m_pkFlashManager->hasCancelledRunsToReport()) {
        return;
    }
    m_bCutToReport = false;
    const int cut = m_pkFlashManager->flashesCut() - m_iCutBefore;
    // A count of zero, when nothing was running, logs nothing.
    if (cut > 0) {
        getLogHandler()->logMessage(Logger::WARNING, FlashManager::FLASHES_CUT_MESSAGE.arg(cut));
    }
}

void MainWindow::stopFlashingOnDemand()
{
    m_pkFlashManager->setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
    FMConst::USE_TRELK_SOLO = true;
    FMConst::ON_DEMAND_FLASH = false;
    getLogHandler()->logMessage(Logger::INFO, ON_DEMAND_STOPPED_MESSAGE);
    do_update_ui();
}

void MainWindow::onDeviceFound(DevicePtr p_kDevice)
{
    const FlashDevice2Ptr device = p_kDevice.dynamicCast<FlashDevice2>();
    if (!device) {
        return;
    }
    qDebug("do_new_device for QPhoneWidget");
    QPhoneWidget* socCandidate = nullptr;
    QPhoneWidget* platformCandidate = nullptr;
    QPhoneWidget* portCandidate = nullptr;
    QPhoneWidget* fallback = nullptr;
    const QString socSerial = device->getSocSerial();
    const QString platformSerial = device->getPlatformSerial();
    const PortNumber port = device->getPort();
    for (QPhoneWidget* panel : m_kPanels) {
        // A panel already holding this device is shown again and nothing else changes.
        if (panel->getDevice() == device) {
            panel->show();
            return;
        }
        // Only panels whose device is disconnected are candidates; each kind of match keeps the
        // last panel that had it, the fallback the first hidden one.
        if (!panel->isDisconnected()) {
            continue;
        }
        // The tests are exclusive: a panel matching the SoC serial is not also taken as the port
        // match, and an empty serial on the panel never matches.
        if (!panel->getSocSerial().isEmpty() && panel->getSocSerial() == socSerial) {
            socCandidate = panel;
        } else if (!panel->getPlatformSerial().isEmpty() && panel->getPlatformSerial() == platformSerial) {
            platformCandidate = panel;
        } else if (panel->getPort() == port) {
            portCandidate = panel;
        } else if (!panel->isVisible() && fallback == nullptr) {
            fallback = panel;
        }
    }
    // The port match wins over the platform serial, then the SoC serial, then any hidden free
    // panel.
    QPhoneWidget* chosen = portCandidate != nullptr ? portCandidate
        : platformCandidate != nullptr              ? platformCandidate
        : socCandidate != nullptr                   ? socCandidate
                                                    : fallback;
    // Every panel shows a connected device: this one is not shown, which
    // the operator must know of. "Start to flash" and the panels do not
    // flash it; on-demand mode flashes it all the same when its detection
    // starts its flash. A device reported again is not warned about again;
    // it is offered the panels that are freed later.
    const QString serial = device->getSerial();
    const QString portText = port.toString();
    if (chosen == nullptr) {
        // operator[] creates an empty entry for a new port; the warning is logged only when the
        // port had no left-out device, then the device is stored so a later report of it stays
        // silent.
        DevicePtr& leftOut = m_kLeftOutDevices[port];
        if (!leftOut) {
            const bool flashed = m_pkFlashManager != nullptr && m_pkFlashManager->flashesOnDemand(device);
            getLogHandler()->logMessage(
                Logger::WARNING,
                (flashed ? NO_FREE_PANEL_ON_DEMAND_WARNING : NO_FREE_PANEL_WARNING).arg(serial, portText));
        }
        leftOut = p_kDevice;
        return;
    }
    // A device that was left out on this port is named at INFO now that it has a panel.
    if (m_kLeftOutDevices.erase(port) > 0) {
        getLogHandler()->logMessage(Logger::INFO, PANEL_FOUND_MESSAGE.arg(serial, portText));
    }
    chosen->setDevice(device);
    chosen->setDeviceVisible(true);
    chosen->update();
    do_update_ui();
}

void MainWindow::offerPanelsToLeftOutDevices()
{
    // Only for ports listed as left out and devices the registry still holds; an empty list or no
    // registry does nothing.
    if (m_kLeftOutDevices.empty() || m_pkDeviceManager == nullptr) {
        return;
    }
    // In port order; each one still attached is bound as a detected device
    // is, which names it at INFO when it gets a panel.
    std::map<PortNumber, DevicePtr> devices;
    m_pkDeviceManager->getDevices(devices);
    for (const auto& entry : devices) {
        if (entry.second && m_kLeftOutDevices.count(entry.first) > 0) {
            onDeviceFound(entry.second);
        }
    }
}

void MainWindow::on_pushButton_clearDisconnectedDevices_clicked()
{
    for (QPhoneWidget* panel : m_kPanels) {
        // Every panel's status is cleared; a panel is freed when it has no device or one
        // disconnected and not busy, and freed panels are then offered to left-out devices.
        panel->clearFlashStatus();
        const FlashDevice2Ptr& device = panel->getDevice();
        if (!device || (!device->isConnected() && !device->isBusy())) {
            panel->hide();
            panel->setDevice(FlashDevice2Ptr());
        }
    }
    offerPanelsToLeftOutDevices();
}

// ---- Questions, messages and notifications ----

void MainWindow::displayQuestion(QString p_sMessage, bool& p_bResult, QString p_sYesText, QString p_sNoText)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), p_sMessage,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setButtonText(QMessageBox::Yes, p_sYesText);
    box.setButtonText(QMessageBox::No, p_sNoText);
    // p_bResult is read and written: on entry it picks the default button, on return it is true
    // only for Yes; Escape answers No.
    box.setDefaultButton(p_bResult ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    p_bResult = box.exec() == QMessageBox::Yes;
}

void MainWindow::displayMessageBox(QString p_sLevel, QString p_sMessage)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only "info" and "warn" show a box; any other level returns with nothing shown.
    if (p_sLevel == QLatin1String("info")) {
        icon = QMessageBox::Information;
    } else if (p_sLevel == QLatin1String("warn")) {
        icon = QMessageBox::Warning;
    } else {
        return;
    }
    QMessageBox box(icon, QCoreApplication::applicationName(), p_sMessage, QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

void MainWindow::handleSystemTrayNotification(Logger::LogLevel p_eLevel, QString p_sTitle, QString p_sMessage)
{
    if (!ToolConst::DISPLAY_SYSTRAY_NOTIFICATION) {
        return;
    }
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
    // FATAL and ERROR map to a critical icon, WARNING to a warning icon, every other level to
    // information.
    if (p_eLevel == Logger::FATAL || p_eLevel == Logger::ERROR) {
        icon = QSystemTrayIcon::Critical;
    } else if (p_eLevel == Logger::WARNING) {
        icon = QSystemTrayIcon::Warning;
    }
    getLogHandler()->logMessage(Logger::TRACE,
                                QStringLiteral("Sending system tray notification: \"") + p_sMessage
                                    + QLatin1Char('"'));
    // Queued by name, so the notifier posts on its own pass of the event loop; this needs the
    // metatype registered at the top of the file.
    QMetaObject::invokeMethod(m_pkTrayNotifier, "postNotification", Qt::QueuedConnection,
                              Q_ARG(QString, p_sTitle), Q_ARG(QString, p_sMessage),
                              Q_ARG(QSystemTrayIcon::MessageIcon, icon));
}

void MainWindow::do_batteryTooLowWhenFlashFW(FlashDevice2Ptr p_kDevice)
{
    if (!p_kDevice) {
        return;
    }
    // Yes is the default answer, and only Yes, with an engine set, stops this device's flash.
    QMessageBox box(nullptr);
    box.setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" - Battery Warning"));
    box.setText(QStringLiteral("Battery too low for device %1 connected on port %2")
                    .arg(p_kDevice->getSocSerial(), p_kDevice->getPort().toString()));
    box.setInformativeText(QStringLiteral("Do you want to stop the flash ?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes && m_pkFlashManager != nullptr) {
        m_pkFlashManager->stopFlash(p_kDevice);
    }
}

void MainWindow::onFlashFileChanged(bool p_bIsValid)
{
    do_update_ui();
    // Buttons are refreshed first; "Ready to flash!" is logged only when the page reports a valid
    // file and holds one.
    if (p_bIsValid && m_pkCurrentTab != nullptr && m_pkCurrentTab->getCurrentFlashFile()) {
        getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Ready to flash!"));
    }
}

void MainWindow::onDocumentationChanged()
{
    // No popup without a page, while the window is hidden, or when the user turned the popup off.
    if (m_pkCurrentTab == nullptr || !isVisible() || !ToolConst::DISPLAY_DOCUMENTATION_POPUP) {
        return;
    }
    const QSharedPointer<FlashConfiguration> configuration = m_pkCurrentTab->getCurrentFlashFile();
    if (!configuration || !configuration->hasDocumentation()) {
        return;
    }
    QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                    QStringLiteral("Documentation available."), QMessageBox::Yes | QMessageBox::No, this);
    box.setButtonText(QMessageBox::Yes, QStringLiteral("Open it"));
    box.setButtonText(QMessageBox::No, QStringLiteral("Cancel"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    auto* holder = new QWidget(&box);
    auto* layout = new QHBoxLayout(holder);
    auto* check = new QCheckBox(QStringLiteral("Do not display this message again"), holder);
    check->setChecked(false);
    // The box's signals are blocked; its state is read only after exec returns.
    check->blockSignals(true);
    layout->addWidget(check);
    // The check box is placed at row 1, column 1 only when the message box lays out with a grid;
    // otherwise it is not shown.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addWidget(holder, 1, 1);
    }
    if (box.exec() == QMessageBox::Yes) {
        // A flash file's link: opened as the Flash page's documentation
        // button opens it, never a program or a launcher.
        DocumentationLink::open(configuration->getDocumentation(), *getLogHandler());
    }
    // Saved whatever the answer: a checked box turns the popup off for later files.
    ToolConst::setDisplayDocumentationPopupEnabled(!check->isChecked());
}

void MainWindow::on_actionDocumentation_triggered()
{
    // Looked for in the working folder, which the controller sets to the
    // program's folder.
    const QString guide = QFileInfo(ToolConst::getHelpURL()).absoluteFilePath();
    // Only an existing file is opened; otherwise a warning names the absolute path looked for.
    if (!QFileInfo(guide).isFile()) {
        getLogHandler()->logMessage(Logger::WARNING, USER_GUIDE_MISSING_MESSAGE.arg(guide));
        return;
    }
    DesktopOpener::open(QUrl::fromLocalFile(guide), *getLogHandler());
}

void MainWindow::on_actionDocumentationToolbar_triggered()
{
    on_actionDocumentation_triggered();
}

void MainWindow::on_actionOptions_triggered()
{
    if (m_pkFlashManager == nullptr) {
        return;
    }
    {
        AppOptions options(*m_pkFlashManager, this);
        bindLogHandlers(options);
        connect(&options, &AppOptions::showDocumentation, this,
                &MainWindow::on_actionDocumentation_triggered);
        options.exec();
    }
    // Whatever the dialog's result, the scanners take the current settings.
    if (m_pkDeviceManager != nullptr) {
        for (DeviceScanner* scanner : m_pkDeviceManager->getScanners()) {
            // Only USB scanners take the plug and unplug delays and the scan-on-event switch from
            // FMConst.
            if (auto* usb = dynamic_cast<UsbDeviceScanner*>(scanner)) {
                usb->setScanOnPlugDelay(FMConst::SCAN_ON_PLUG_DELAY);
                usb->setScanOnUnplugDelay(FMConst::SCAN_ON_UNPLUG_DELAY);
                usb->setScanOnUsbEventEnabled(FMConst::scanUSBDevicesOnPlug);
            }
        }
    }
}

void MainWindow::on_actionOptionsToolbar_triggered()
{
    on_actionOptions_triggered();
}

void MainWindow::on_actionAbout_triggered()
{
    AboutDialog about(this);
    bindLogHandlers(about);
    about.exec();
}

void MainWindow::on_actionCheckForUpdate_triggered() { }

void MainWindow::checkForUpdateInBackground() { }

void MainWindow::triggerBreakpoint() { }

void MainWindow::updateLogLevel(int p_iLevel)
{
    // The combo index is the level, as the constructor filled it; it is applied and kept as the
    // default level.
    MessageHandler::instance()->setLogLevel(static_cast<LOGLEVEL>(p_iLevel));
    ToolConst::setDefaultLogLevel(p_iLevel);
}

void MainWindow::on_pushButton_editLogClear_clicked()
{
    ui->textEditLog->clear();
    // Both the view and the table log are emptied, so a later save holds only newer lines.
    m_kTableLog.clear();
}

void MainWindow::on_pushButton_editLogSave_clicked()
{
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Set log file"), QStringLiteral("."), QStringLiteral("Log (*.log);;All (*)"));
    // The table log, not the text view, is written; a cancelled dialog gives an empty name and
    // nothing is saved.
    if (!file.isEmpty()) {
        m_kTableLog.save(file);
    }
}
