// The main window's flash control over a flash manager and a device manager
// on the test's thread, with the fixture of three start states loaded in the
// Flash page: the flash bar in the idle, flashing and on-demand states, the
// main start of each start state (the question before flashing several
// devices, the firmware-download start on one device or on a virtual device),
// on-demand start and stop with the engine's two switches, the main Stop,
// closing the window while devices flash, and a click on a panel's start
// that leaves the list of panels where it is.

#include "GuiTestSupport.h"

#include <DeviceAllocatorTpl.h>
#include <DeviceManager.h>
#include <EngineTestDoubles.h>
#include <FMConst.h>
#include <FlashBasicWidget.h>
#include <FlashManager.h>
#include <MainWindow.h>
#include <MessageHandler.h>
#include <QPhoneWidget.h>
#include <StartStopPushButton.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using enginetest::CountingScanner;
using enginetest::usbPort;

// The engine's start and finish signals, received queued on the test's
// thread (runs emit them on pool threads).
class EngineEvents : public QObject
{
public:
    explicit EngineEvents(FlashManager& p_kManager)
    {
        connect(
            &p_kManager, &FlashManager::flashStarted, this,
            [this](FlashDevice2Ptr p_kDevice) { started.push_back(p_kDevice); }, Qt::QueuedConnection);
        connect(
            &p_kManager, &FlashManager::flashFinished, this,
            [this](FlashDevice2Ptr, FlashTypes::FlashStatus p_eStatus, FlashTypes::CommandType) {
                finished.push_back(p_eStatus);
            },
            Qt::QueuedConnection);
    }

    std::vector<FlashDevice2Ptr> started;
    std::vector<FlashTypes::FlashStatus> finished;
};

class FlashControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_sFile = guitest::copyFixture(QStringLiteral("start-states.json"), m_folder.path());
        m_devices.setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
        m_scanner = new CountingScanner();
        m_devices.addScanner(m_scanner);
        m_manager.setDeviceManager(&m_devices);
        FMConst::USE_TRELK_SOLO = true;
        FMConst::ON_DEMAND_FLASH = false;
    }

    void TearDown() override
    {
        // The runs end before the manager goes (its destructor waits for them).
        m_manager.stopAllRuns();
        m_window.reset();
        m_manager.setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
        FMConst::USE_TRELK_SOLO = true;
        FMConst::ON_DEMAND_FLASH = false;
        QPhoneWidget::waitForBatteryReads();
        MessageHandler::instance()->setMainTextEditLog(nullptr);
    }

    // A connected flash device that the scanner reports from now on.
    FlashDevice2Ptr attach(unsigned char port, const QString& serial, DeviceState state = Pos)
    {
        DummyDevice data = enginetest::entry(state, serial);
        data.port = usbPort(port);
        FlashDevice2Ptr device(new FlashDevice2(data, m_scanner));
        m_reported[device->getPort()] = DevicePtr(device);
        m_scanner->setReportedDevices(m_reported);
        return device;
    }

    void detachAll()
    {
        m_reported.clear();
        m_scanner->setReportedDevices(m_reported);
    }

    // The window wired to both managers (the devices attached so far take
    // panels), shown, with the fixture loaded and the configuration chosen.
    MainWindow& openWindow(const char* p_pcConfiguration)
    {
        m_window = std::make_unique<MainWindow>(nullptr);
        m_window->setFlashManager(&m_manager);
        m_window->setDeviceManager(&m_devices);
        m_window->show();
        // The queued first switch to the Flash page.
        QCoreApplication::processEvents();
        page()->loadLocalFile(m_sFile);
        choose(p_pcConfiguration);
        return *m_window;
    }

    void choose(const char* p_pcConfiguration)
    {
        auto* combo = page()->findChild<QComboBox*>(QStringLiteral("comboBoxCfgs"));
        const int row = combo->findData(QString::fromLatin1(p_pcConfiguration));
        ASSERT_NE(row, -1) << p_pcConfiguration;
        combo->setCurrentIndex(row);
        ASSERT_EQ(configuration()->getName(), combo->currentText());
    }

    // Starts the window asks for are recorded, not run.
    std::unique_ptr<QSignalSpy> recordStarts()
    {
        QObject::disconnect(m_window.get(), &MainWindow::start_flash, &m_manager, nullptr);
        return std::make_unique<QSignalSpy>(m_window.get(), &MainWindow::start_flash);
    }

    FlashBasicWidget* page() const
    {
        return m_window->findChild<FlashBasicWidget*>(QStringLiteral("widgetFlashBasic"));
    }
    QSharedPointer<FlashConfiguration> configuration() const { return page()->getCurrentFlashFile(); }
    StartStopPushButton* mainButton() const
    {
        return m_window->findChild<StartStopPushButton*>(QStringLiteral("startFlashingMain"));
    }
    QCheckBox* onDemandBox() const
    {
        return m_window->findChild<QCheckBox*>(QStringLiteral("useOnDemandMode"));
    }
    QLabel* label() const { return m_window->findChild<QLabel*>(QStringLiteral("labelFlashFileLoaded")); }
    std::vector<StartStopPushButton*> panelButtons() const
    {
        std::vector<StartStopPushButton*> buttons;
        for (QPhoneWidget* panel : m_window->findChildren<QPhoneWidget*>()) {
            buttons.push_back(panel->findChild<StartStopPushButton*>(QStringLiteral("pushButton_startStop")));
        }
        return buttons;
    }
    void refresh() { QMetaObject::invokeMethod(m_window.get(), "do_update_ui"); }

    QTemporaryDir m_folder;
    QString m_sFile;
    guitest::FlashPageSettings m_settings;
    DeviceManager m_devices;
    CountingScanner* m_scanner = nullptr;
    std::map<PortNumber, DevicePtr> m_reported;
    FlashManager m_manager;
    std::unique_ptr<MainWindow> m_window;
};

// What the bar shows is derived anew by every refresh from the manager's mode
// and the flash states.
TEST_F(FlashControlTest, TheFlashBarFollowsIdleFlashingAndOnDemand)
{
    enum Setup
    {
        Idle,
        PanelFlashing,
        FlashingOffThePanels,
        OnDemand
    };
    const struct
    {
        const char* name;
        const char* configuration;
        Setup setup;
        bool startStarted;
        bool onDemandEnabled;
        bool panelButtonsEnabled;
    } cases[] = {
        { "idle, provisioning OS", "fastboot", Idle, false, false, true },
        { "idle, firmware download", "blank", Idle, false, true, true },
        { "idle, download OS", "dnx", Idle, false, true, true },
        { "a panel's device flashing", "fastboot", PanelFlashing, true, false, true },
        { "a panel's device flashing, firmware download chosen", "blank", PanelFlashing, true, false, true },
        // A flash of a device no panel shows counts as a firmware download.
        { "flashing off the panels, firmware download chosen", "blank", FlashingOffThePanels, true, false,
          false },
        { "flashing off the panels, provisioning OS chosen", "fastboot", FlashingOffThePanels, true, false,
          true },
        { "on-demand", "blank", OnDemand, true, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detachAll();
        const FlashDevice2Ptr shown = attach(1, QStringLiteral("PHONE1"));
        MainWindow& window = openWindow(c.configuration);
        (void)window;
        const QString description = page()->getCurrentFlashFileId();
        FlashDevice2Ptr offPanels;
        switch (c.setup) {
        case Idle:
            break;
        case PanelFlashing:
            shown->setFlashState(FlashDevice2::Flashing);
            break;
        case FlashingOffThePanels:
            offPanels = attach(9, QStringLiteral("ELSEWHERE"));
            offPanels->setFlashState(FlashDevice2::Flashing);
            break;
        case OnDemand:
            label()->setText(QStringLiteral("kept"));
            m_manager.setFlashManagerMode(FlashManager::OnDemandStart, configuration());
            break;
        }
        refresh();
        EXPECT_TRUE(mainButton()->isEnabled());
        EXPECT_EQ(mainButton()->isStarted(), c.startStarted);
        EXPECT_EQ(mainButton()->text(),
                  c.startStarted ? QStringLiteral("Stop") : QStringLiteral("Start to flash"));
        EXPECT_EQ(onDemandBox()->isEnabled(), c.onDemandEnabled);
        for (StartStopPushButton* button : panelButtons()) {
            // An idle device's button follows the bar; a flashing one reads "Stop".
            const bool flashingPanel = c.setup == PanelFlashing && button == panelButtons().front();
            if (!flashingPanel && button->isVisible()) {
                EXPECT_EQ(button->isEnabled(), c.panelButtonsEnabled);
            }
        }
        EXPECT_EQ(label()->text(), c.setup == OnDemand ? QStringLiteral("kept") : description);
        shown->setFlashState(FlashDevice2::Idle);
        if (offPanels) {
            offPanels->setFlashState(FlashDevice2::Idle);
        }
        m_manager.setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
        m_window.reset();
    }
}

// "Start to flash" for each start state and number of attached devices.
TEST_F(FlashControlTest, TheMainStartOfEachStartState)
{
    const struct
    {
        const char* name;
        const char* configuration;
        int devices;
        const char* answer; // the button clicked in the question; null: no question
        int windowStarts; // starts through start_flash, one per panel device
        bool virtualFlash; // a virtual device flashes, without a reboot request
    } cases[] = {
        { "provisioning OS, one device", "fastboot", 1, nullptr, 1, false },
        { "provisioning OS, two devices, Yes", "fastboot", 2, "Yes", 2, false },
        { "provisioning OS, two devices, No", "fastboot", 2, "No", 0, false },
        { "download OS, the box unchecked", "dnx", 2, "Yes", 2, false },
        { "firmware download, one device", "blank", 1, nullptr, 1, false },
        { "firmware download, no device", "blank", 0, nullptr, 0, true },
        { "firmware download, two devices", "blank", 2, nullptr, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detachAll();
        std::vector<FlashDevice2Ptr> attached;
        for (int i = 0; i < c.devices; ++i) {
            attached.push_back(
                attach(static_cast<unsigned char>(i + 1), QStringLiteral("PHONE%1").arg(i + 1)));
        }
        openWindow(c.configuration);
        const std::unique_ptr<QSignalSpy> starts = recordStarts();
        EngineEvents engine(m_manager);
        guitest::ModalAnswerer answers;
        if (c.answer != nullptr) {
            answers.thenClick(QString::fromLatin1(c.answer));
        }

        mainButton()->click();

        EXPECT_EQ(answers.answered(), c.answer != nullptr ? 1 : 0);
        if (c.answer != nullptr) {
            EXPECT_EQ(answers.texts(), QStringList { MainWindow::FLASH_ALL_QUESTION });
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(starts->count(), c.windowStarts);
        for (int i = 0; i < starts->count(); ++i) {
            EXPECT_EQ(starts->at(i).at(0).value<FlashDevice2Ptr>(), attached[size_t(i)]);
            EXPECT_EQ(starts->at(i).at(1).value<FlashConfigurationPtr>(), configuration());
        }
        if (c.virtualFlash) {
            ASSERT_TRUE(vqtest::waitUntil([&] { return !engine.started.empty(); }));
            const FlashDevice2Ptr flashed = engine.started.front();
            EXPECT_TRUE(flashed->getPort().isVirtualPort());
            EXPECT_EQ(flashed->getFlashFile()->getConfiguration(), configuration());
            ASSERT_TRUE(vqtest::waitUntil([&] { return flashed->isFlashing(); }));
            // The bar shows the flash under way, which the main Stop ends.
            refresh();
            EXPECT_TRUE(mainButton()->isStarted());
            m_manager.stopFlash(flashed);
            EXPECT_TRUE(vqtest::waitUntil([&] { return !flashed->isBusy(); }));
        } else {
            EXPECT_TRUE(engine.started.empty());
        }
        if (c.windowStarts == 0 && !c.virtualFlash) {
            // Nothing started: the refresh puts the button back.
            EXPECT_FALSE(mainButton()->isStarted());
        }
        // The starts recorded never reach the engine: their asks go.
        m_manager.stopFlash();
        m_window.reset();
    }
}

// A station of eight phones at the window's minimum size: the phones of
// panels 5 and 6 are away (their buttons greyed), and the operator clicks a
// panel's "Start to flash" after another. The start greys the clicked button
// while it is under way; the list under the pointer stays where it was, so
// that the next click lands on the button the operator aimed at.
TEST_F(FlashControlTest, AClickOnAPanelsStartLeavesTheListWhereItIs)
{
    std::vector<FlashDevice2Ptr> phones;
    for (unsigned char port = 1; port <= 8; ++port) {
        phones.push_back(attach(port, QStringLiteral("PHONE%1").arg(port)));
    }
    MainWindow& window = openWindow("fastboot");
    window.resize(window.minimumSize());
    window.initAppStyle();
    window.activateWindow();
    QCoreApplication::processEvents();
    const std::unique_ptr<QSignalSpy> starts = recordStarts();
    for (size_t away : { 4, 5 }) {
        m_reported.erase(phones[away]->getPort());
        m_scanner->setReportedDevices(m_reported);
        DummyDevice gone = enginetest::entry(Pos, phones[away]->getSerial(), false);
        gone.port = phones[away]->getPort();
        enginetest::apply(*phones[away], gone);
        emit m_devices.deviceLost(DevicePtr(phones[away]));
    }
    refresh();
    const std::vector<StartStopPushButton*> buttons = panelButtons();
    ASSERT_FALSE(buttons[4]->isEnabled());
    ASSERT_FALSE(buttons[5]->isEnabled());
    auto* area = window.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    QScrollBar* list = area->verticalScrollBar();

    for (size_t clicked : { 0, 1, 2, 3 }) {
        SCOPED_TRACE(clicked + 1);
        area->ensureWidgetVisible(buttons[clicked], 0, 0);
        // The next enabled button lies below the part of the list shown.
        ASSERT_GT(buttons[6]->mapTo(area->viewport(), QPoint()).y(), area->viewport()->height());
        const int value = list->value();
        ASSERT_TRUE(buttons[clicked]->isEnabled());
        QTest::mouseClick(buttons[clicked], Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(starts->count(), int(clicked) + 1);
        EXPECT_EQ(starts->at(int(clicked)).at(0).value<FlashDevice2Ptr>(), phones[clicked]);
        EXPECT_EQ(list->value(), value);
    }
}

// The operator works in another field (the flash file's path) while a phone
// is taken away: its panel's button greys, and the field keeps the focus, so
// the keys the operator goes on pressing reach it.
TEST_F(FlashControlTest, AButtonGreyedWhileTheOperatorIsElsewhereLeavesThatFieldItsFocus)
{
    const FlashDevice2Ptr leaving = attach(1, QStringLiteral("PHONE1"));
    attach(2, QStringLiteral("PHONE2"));
    MainWindow& window = openWindow("fastboot");
    window.activateWindow();
    QCoreApplication::processEvents();
    auto* path = page()->findChild<QLineEdit*>(QStringLiteral("txtArchive"));
    ASSERT_NE(path, nullptr);
    path->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), path);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    ASSERT_EQ(path->cursorPosition(), path->text().size());
    const std::vector<StartStopPushButton*> buttons = panelButtons();
    ASSERT_TRUE(buttons[0]->isEnabled());

    m_reported.erase(leaving->getPort());
    m_scanner->setReportedDevices(m_reported);
    DummyDevice gone = enginetest::entry(Pos, leaving->getSerial(), false);
    gone.port = leaving->getPort();
    enginetest::apply(*leaving, gone);
    emit m_devices.deviceLost(DevicePtr(leaving));
    refresh();
    QCoreApplication::processEvents();

    ASSERT_FALSE(buttons[0]->isEnabled());
    ASSERT_EQ(QApplication::focusWidget(), path);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(path->cursorPosition(), 0);
}

// A phone whose start was asked for on its panel and has not reached the
// engine yet (the window's starts wait in the engine's queue; here they are
// recorded and handed over by the test), or has reached it and flashes: its
// panel shows the start under way, and a further start of it is refused,
// whatever road it comes by, so that none waits to run after its flash. The
// asked start then runs, and once its flash has ended the phone takes a new
// start.
TEST_F(FlashControlTest, APhoneWithAStartAskedTakesNoFurtherStart)
{
    enum Road
    {
        PanelStart,
        // What its panel asked for before the phone flashed, reaching the
        // window now (its button reads "Stop" while it flashes).
        PanelRequest,
        MainStart,
        FileDropped,
        OnDemandDetection
    };
    const struct
    {
        const char* name;
        Road road;
        bool flashing; // the asked start has reached the engine first
        int level; // of the line that refuses it
        QString refusal; // empty: the road is closed, nothing is asked
    } cases[] = {
        { "its panel's Start", PanelStart, false, LOG_WARNING, QString() },
        // The main button is the Stop while a start is asked for.
        { "the main Start", MainStart, false, LOG_WARNING, QString() },
        { "a flash file dropped on its panel", FileDropped, false, LOG_INFO, QPhoneWidget::BUSY_MESSAGE },
        { "on-demand mode detecting it", OnDemandDetection, false, LOG_WARNING,
          QStringLiteral("Device is already flashing") },
        { "a request of its panel once it flashes", PanelRequest, true, LOG_WARNING,
          FlashManager::START_UNDER_WAY_MESSAGE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detachAll();
        const FlashDevice2Ptr phone = attach(1, QStringLiteral("PHONE1"), DnxOs);
        openWindow("dnx");
        guitest::LogLines engineLog(m_manager.getLogHandler());
        guitest::LogLines windowLog(m_window->getLogHandler());
        const std::unique_ptr<QSignalSpy> starts = recordStarts();
        QPhoneWidget* panel = m_window->findChildren<QPhoneWidget*>().front();
        ASSERT_EQ(panel->getDevice(), phone);
        StartStopPushButton* start = panelButtons().front();
        start->click();
        // The window's handling of the panel's request, queued.
        QCoreApplication::processEvents();
        ASSERT_EQ(starts->count(), 1);
        refresh();
        EXPECT_FALSE(start->isEnabled());
        EXPECT_EQ(start->text(), QPhoneWidget::PREPARING_TEXT);
        // The asked start reaches the engine with its ask.
        const auto handOver = [&] {
            m_manager.rebootAndStartDeviceFlash(starts->at(0).at(0).value<FlashDevice2Ptr>(),
                                                starts->at(0).at(1).value<FlashConfigurationPtr>(),
                                                starts->at(0).at(2).value<quint64>());
        };
        if (c.flashing) {
            handOver();
            ASSERT_TRUE(vqtest::waitUntil([&] { return phone->isFlashing(); }));
            refresh();
            EXPECT_EQ(start->text(), QStringLiteral("Stop"));
        }

        guitest::ModalAnswerer answers;
        // Started only if the per-device dialog opened.
        answers.then(
            [](QWidget* dialog) {
                guitest::buttonByText(dialog, QStringLiteral("Start to flash the device PHONE1"))->click();
            },
            [](QWidget* dialog) {
                QAbstractButton* yes
                    = guitest::buttonByText(dialog, QStringLiteral("Start to flash the device PHONE1"));
                return yes != nullptr && yes->isEnabled();
            });
        switch (c.road) {
        case PanelStart:
            start->click();
            break;
        case PanelRequest:
            emit panel->start_flash(phone, QString());
            break;
        case MainStart:
            EXPECT_TRUE(mainButton()->isStarted());
            EXPECT_EQ(mainButton()->text(), QStringLiteral("Stop"));
            break;
        case FileDropped:
            guitest::dropFile(panel, m_sFile);
            break;
        case OnDemandDetection:
            m_manager.setFlashManagerMode(FlashManager::OnDemandStart, configuration());
            emit m_devices.deviceDetected(DevicePtr(phone));
            break;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(starts->count(), 1);
        EXPECT_EQ(phone->getFlashState(), c.flashing ? FlashDevice2::Flashing : FlashDevice2::Idle);
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(engineLog.count(c.level, c.refusal) + windowLog.count(c.level, c.refusal), 1)
                << engineLog.dump().toStdString() << windowLog.dump().toStdString();
        }
        m_manager.setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());

        if (!c.flashing) {
            handOver();
            ASSERT_TRUE(vqtest::waitUntil([&] { return phone->isFlashing(); }));
            refresh();
            EXPECT_EQ(start->text(), QStringLiteral("Stop"));
        }
        m_manager.stopFlash(phone);
        ASSERT_TRUE(vqtest::waitUntil([&] { return !phone->isBusy(); }));
        refresh();
        ASSERT_TRUE(start->isEnabled());
        start->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(starts->count(), 2);
        m_window.reset();
    }
}

// The main Stop while a phone's start is asked for and still waits for the
// engine (recorded here, handed over by the test): the Stop drops the ask
// with a line naming the phone, and the phone is offered again at once. The
// dropped start, reaching the engine after the phone was asked for anew,
// starts nothing and leaves the new ask alone; the new start then flashes
// the phone.
TEST_F(FlashControlTest, AStartTheMainStopDroppedNeverTakesOverALaterAsk)
{
    const FlashDevice2Ptr phone = attach(1, QStringLiteral("PHONE1"), DnxOs);
    openWindow("dnx");
    guitest::LogLines engineLog(m_manager.getLogHandler());
    const std::unique_ptr<QSignalSpy> starts = recordStarts();
    EngineEvents engine(m_manager);
    StartStopPushButton* start = panelButtons().front();
    start->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(starts->count(), 1);
    refresh();
    ASSERT_EQ(mainButton()->text(), QStringLiteral("Stop"));

    mainButton()->click();
    EXPECT_EQ(engineLog.count(LOG_INFO, FlashManager::START_DROPPED_MESSAGE.arg(phone->getSerial())), 1)
        << engineLog.dump().toStdString();
    refresh();
    EXPECT_EQ(mainButton()->text(), QStringLiteral("Start to flash"));
    ASSERT_TRUE(start->isEnabled());
    EXPECT_EQ(start->text(), QStringLiteral("Start to flash"));
    start->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(starts->count(), 2);

    const auto handOver = [&](int p_iStart) {
        m_manager.rebootAndStartDeviceFlash(starts->at(p_iStart).at(0).value<FlashDevice2Ptr>(),
                                            starts->at(p_iStart).at(1).value<FlashConfigurationPtr>(),
                                            starts->at(p_iStart).at(2).value<quint64>());
    };
    handOver(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(phone->getFlashState(), FlashDevice2::Idle);
    EXPECT_TRUE(m_manager.isStartAsked(phone));
    EXPECT_TRUE(engine.started.empty());
    handOver(1);
    ASSERT_TRUE(vqtest::waitUntil([&] { return phone->isFlashing(); }));
    m_manager.stopFlash(phone);
    ASSERT_TRUE(vqtest::waitUntil([&] { return !phone->isBusy(); }));
}

// With the box checked, a firmware-download or download-OS configuration puts
// the engine in on-demand mode; the main Stop puts it back.
TEST_F(FlashControlTest, OnDemandStartAndStop)
{
    for (const char* chosen : { "blank", "dnx" }) {
        SCOPED_TRACE(chosen);
        detachAll();
        attach(1, QStringLiteral("PHONE1"));
        openWindow(chosen);
        guitest::LogLines log(m_window->getLogHandler());
        ASSERT_TRUE(onDemandBox()->isEnabled());
        onDemandBox()->setChecked(true);

        mainButton()->click();
        EXPECT_EQ(m_manager.getFlashManagerMode(), FlashManager::OnDemandStart);
        EXPECT_EQ(m_manager.getOnDemandFlashFile(), configuration());
        EXPECT_FALSE(FMConst::USE_TRELK_SOLO);
        EXPECT_TRUE(FMConst::ON_DEMAND_FLASH);
        EXPECT_FALSE(onDemandBox()->isEnabled());
        EXPECT_TRUE(mainButton()->isStarted());
        EXPECT_EQ(mainButton()->text(), QStringLiteral("Stop"));
        EXPECT_EQ(log.count(LOG_INFO, MainWindow::ON_DEMAND_STARTED_MESSAGE), 1);

        mainButton()->click();
        EXPECT_EQ(m_manager.getFlashManagerMode(), FlashManager::ManualStart);
        EXPECT_TRUE(FMConst::USE_TRELK_SOLO);
        EXPECT_FALSE(FMConst::ON_DEMAND_FLASH);
        EXPECT_FALSE(onDemandBox()->isChecked());
        EXPECT_TRUE(onDemandBox()->isEnabled());
        EXPECT_FALSE(mainButton()->isStarted());
        EXPECT_EQ(log.count(LOG_INFO, MainWindow::ON_DEMAND_STOPPED_MESSAGE), 1);
        m_window.reset();
    }
}

// The main Stop asks the engine to stop every flash; once they ended, the bar
// is idle again.
TEST_F(FlashControlTest, TheMainStopEndsTheFlashes)
{
    const FlashDevice2Ptr one = attach(1, QStringLiteral("PHONE1"));
    const FlashDevice2Ptr two = attach(2, QStringLiteral("PHONE2"));
    openWindow("fastboot");
    EngineEvents engine(m_manager);
    guitest::ModalAnswerer answers;
    answers.thenClick(QStringLiteral("Yes"));
    mainButton()->click();
    ASSERT_TRUE(vqtest::waitUntil([&] { return one->isFlashing() && two->isFlashing(); }));
    refresh();
    ASSERT_TRUE(mainButton()->isStarted());

    mainButton()->click();
    ASSERT_TRUE(vqtest::waitUntil([&] { return engine.finished.size() == 2; }));
    EXPECT_EQ(engine.finished,
              (std::vector<FlashTypes::FlashStatus> { FlashTypes::Cancelled, FlashTypes::Cancelled }));
    EXPECT_TRUE(vqtest::waitUntil([&] { return !mainButton()->isStarted(); }));
    EXPECT_EQ(mainButton()->text(), QStringLiteral("Start to flash"));
}

// Closing while a device flashes asks first; in on-demand mode with the
// on-demand configuration running it only warns.
TEST_F(FlashControlTest, ClosingWhileDevicesFlash)
{
    const struct
    {
        const char* name;
        bool onDemand;
        const char* click;
        QString box;
        bool closed;
    } cases[] = {
        { "No keeps the window and the flash", false, "No", MainWindow::QUIT_WHILE_FLASHING_QUESTION, false },
        { "on-demand flashes only warn", true, "OK", MainWindow::ON_DEMAND_QUIT_WARNING, false },
        // Last: Yes stops the station's manager for good.
        { "Yes stops the flash and closes", false, "Yes", MainWindow::QUIT_WHILE_FLASHING_QUESTION, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detachAll();
        const FlashDevice2Ptr device = attach(1, QStringLiteral("PHONE1"));
        openWindow("fastboot");
        QSignalSpy closing(m_window.get(), &MainWindow::closing);
        EngineEvents engine(m_manager);
        if (c.onDemand) {
            m_manager.setFlashManagerMode(FlashManager::OnDemandStart, configuration());
        }
        ASSERT_TRUE(m_manager.startDeviceFlash(device, configuration()));
        ASSERT_TRUE(vqtest::waitUntil([&] { return device->isFlashing(); }));

        guitest::ModalAnswerer answers;
        answers.thenClick(QString::fromLatin1(c.click));
        EXPECT_EQ(m_window->close(), c.closed);
        EXPECT_EQ(answers.texts(), QStringList { c.box });
        EXPECT_EQ(closing.count(), c.closed ? 1 : 0);
        if (c.closed) {
            ASSERT_TRUE(vqtest::waitUntil([&] { return engine.finished.size() == 1; }));
            EXPECT_EQ(engine.finished.front(), FlashTypes::Cancelled);
        } else {
            EXPECT_TRUE(m_window->isVisible());
            EXPECT_TRUE(device->isFlashing());
            EXPECT_TRUE(engine.finished.empty());
        }
        m_manager.stopFlash(device);
        ASSERT_TRUE(vqtest::waitUntil([&] { return !device->isBusy(); }));
        m_manager.setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
        m_window.reset();
    }
}

} // namespace
