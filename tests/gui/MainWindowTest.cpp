// The main window without the managers' threads: its construction, the full
// screen key, drags over the Flash tool button, the engine's questions and
// message boxes (one asked from a worker thread), the refresh without a
// flash manager, the binding of detected devices to the eight panels and of
// a left-out device to a panel freed later, the per-device flash dialog
// holding the window while it runs, the log view following across resizes,
// F1 without a user guide, what the desktop does not open, and what fits at
// the default and the minimum size.

#include "GuiTestSupport.h"

#include <AboutDialog.h>
#include <AppOptions.h>
#include <DesktopOpener.h>
#include <DeviceManager.h>
#include <DocumentationLink.h>
#include <EngineTestDoubles.h>
#include <FlashBasicDialog.h>
#include <FlashBasicWidget.h>
#include <FlashEditorWidget.h>
#include <FlashManager.h>
#include <MainWindow.h>
#include <MessageHandler.h>
#include <QPhoneWidget.h>
#include <StartStopPushButton.h>

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace {

using enginetest::CountingScanner;
using enginetest::usbPort;

class MainWindowTest : public ::testing::Test
{
protected:
    // A connected flash device on the port; its serial counts as a SoC
    // serial in dnx_fw and as a platform serial in pos.
    FlashDevice2Ptr device(unsigned char port, const QString& serial, DeviceState state = Pos)
    {
        DummyDevice data = enginetest::entry(state, serial);
        data.port = usbPort(port);
        return FlashDevice2Ptr(new FlashDevice2(data, &m_scanner));
    }

    static void disconnect(const FlashDevice2Ptr& device, DeviceState state = Pos)
    {
        DummyDevice data = enginetest::entry(state, device->getSerial(), false);
        data.port = device->getPort();
        enginetest::apply(*device, data);
    }

    std::vector<QPhoneWidget*> panels(MainWindow& window) const
    {
        const QList<QPhoneWidget*> all = window.findChildren<QPhoneWidget*>();
        return std::vector<QPhoneWidget*>(all.begin(), all.end());
    }

    // The index of the panel showing the device; -1 when none does.
    int panelIndexOf(MainWindow& window, const FlashDevice2Ptr& device) const
    {
        const std::vector<QPhoneWidget*> all = panels(window);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i]->getDevice() == device) {
                return int(i);
            }
        }
        return -1;
    }

    static void found(MainWindow& window, const FlashDevice2Ptr& device)
    {
        QMetaObject::invokeMethod(&window, "onDeviceFound", Q_ARG(DevicePtr, device));
    }

    void TearDown() override { QPhoneWidget::waitForBatteryReads(); }

    CountingScanner m_scanner;
};

TEST_F(MainWindowTest, ConstructionBuildsTheFormThePanelsAndTheLevelBox)
{
    MessageHandler::instance()->setLogLevel(LOG_DEBUG);
    MainWindow window(nullptr);
    EXPECT_EQ(window.windowTitle(),
              QCoreApplication::applicationName() + QLatin1Char(' ')
                  + QCoreApplication::applicationVersion());
    EXPECT_EQ(window.minimumSize(), QSize(800, 600));
    const std::vector<QPhoneWidget*> all = panels(window);
    ASSERT_EQ(all.size(), size_t(MainWindow::PANEL_COUNT));
    for (QPhoneWidget* panel : all) {
        EXPECT_TRUE(panel->isHidden());
        EXPECT_FALSE(panel->getDevice());
    }
    auto* levels = window.findChild<QComboBox*>(QStringLiteral("comboBox_loggerLevel"));
    ASSERT_EQ(levels->count(), 6);
    const QStringList names = { "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE" };
    for (int level = 0; level < 6; ++level) {
        EXPECT_EQ(levels->itemText(level), names[level]);
        EXPECT_EQ(levels->itemData(level).toInt(), level);
    }
    EXPECT_EQ(levels->currentIndex(), int(LOG_DEBUG));
    // The selection at construction ran no slot: the level is unchanged.
    EXPECT_EQ(MessageHandler::instance()->getLogLevel(), LOG_DEBUG);
    EXPECT_EQ(window.findChild<QTextEdit*>(QStringLiteral("textEditLog"))->document()->maximumBlockCount(),
              MainWindow::LOG_VIEW_MAX_LINES);
    // The editor page sits beside the Flash page, made by the form in the same row.
    auto* editor = window.findChild<FlashEditorWidget*>(QStringLiteral("widgetFlashEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->parentWidget(),
              window.findChild<QWidget*>(QStringLiteral("widgetFlashBasic"))->parentWidget());
    EXPECT_TRUE(window.findChild<QToolButton*>(QStringLiteral("toolButtonFlasherEditor"))->isHidden());
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

TEST_F(MainWindowTest, F11TogglesFullScreenAndShiftF11DoesNothing)
{
    const struct
    {
        const char* name;
        bool maximised;
        Qt::KeyboardModifiers modifiers;
        bool fullScreenAfterFirst;
        bool maximisedAfterSecond;
    } cases[] = {
        { "F11 from a maximised window", true, Qt::NoModifier, true, true },
        { "F11 from a normal window", false, Qt::NoModifier, true, false },
        { "Shift+F11", true, Qt::ShiftModifier, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(nullptr);
        if (c.maximised) {
            window.showMaximized();
        } else {
            window.show();
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F11, c.modifiers);
        QCoreApplication::sendEvent(&window, &press);
        EXPECT_EQ(window.isFullScreen(), c.fullScreenAfterFirst);
        QKeyEvent again(QEvent::KeyPress, Qt::Key_F11, c.modifiers);
        QCoreApplication::sendEvent(&window, &again);
        EXPECT_FALSE(window.isFullScreen());
        EXPECT_EQ(window.isMaximized(), c.maximisedAfterSecond);
        MessageHandler::instance()->setMainTextEditLog(nullptr);
    }
}

TEST_F(MainWindowTest, DragsOverTheFlashButton)
{
    QTemporaryDir folder;
    const QString flashFile = guitest::copyFixture(QStringLiteral("one-configuration.json"), folder.path());
    const QString text = guitest::copyFixture(QStringLiteral("not-a-flash-file.txt"), folder.path());
    guitest::FlashPageSettings settings;
    const struct
    {
        const char* name;
        QString file;
        Qt::DropAction action;
        bool switched;
    } cases[] = {
        { "a refused file", text, Qt::IgnoreAction, false },
        { "a flash file", flashFile, Qt::CopyAction, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(nullptr);
        auto* flasher = window.findChild<QWidget*>(QStringLiteral("widgetFlasher"));
        // The queued first switch to the Flash page has run; a switch shows
        // the device area again.
        QCoreApplication::processEvents();
        flasher->hide();
        auto* button = window.findChild<QToolButton*>(QStringLiteral("toolButtonFlasher"));
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(c.file) });
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), c.action);
        // Held over the button: the Flash page comes to the front after 500 ms.
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 3 * MainWindow::HOVER_SWITCH_MS) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(!flasher->isHidden(), c.switched);
        MessageHandler::instance()->setMainTextEditLog(nullptr);
    }
}

TEST_F(MainWindowTest, QuestionsAndMessageBoxes)
{
    MainWindow window(nullptr);
    window.show();

    // From a worker thread, as the engine asks: the click comes back in the bool.
    const struct
    {
        const char* name;
        bool initial;
        QString click;
        bool result;
    } cases[] = {
        { "Yes", false, QStringLiteral("Go on"), true },
        { "No", true, QStringLiteral("Stop it"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::ModalAnswerer answers;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        answers.then([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), QStringLiteral("Flash the modem?"));
            defaultButton = box->standardButton(box->defaultButton());
            guitest::ModalAnswerer::click(window, c.click);
        });
        bool result = c.initial;
        QThread* worker = QThread::create([&] {
            QMetaObject::invokeMethod(&window, "displayQuestion", Qt::BlockingQueuedConnection,
                                      Q_ARG(QString, QStringLiteral("Flash the modem?")),
                                      Q_ARG(bool&, result), Q_ARG(QString, QStringLiteral("Go on")),
                                      Q_ARG(QString, QStringLiteral("Stop it")));
        });
        worker->start();
        ASSERT_TRUE(vqtest::waitUntil([&] { return worker->isFinished(); }, vqtest::kHangGuardMs));
        delete worker;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(defaultButton, c.initial ? QMessageBox::Yes : QMessageBox::No);
    }

    // Only "info" and "warn" show a box.
    for (const QString& level : { QStringLiteral("INFO"), QStringLiteral("error"), QStringLiteral("") }) {
        SCOPED_TRACE(level.toStdString());
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("OK"));
        window.displayMessageBox(level, QStringLiteral("text"));
        EXPECT_EQ(answers.answered(), 0);
    }
    for (const QString& level : { QStringLiteral("info"), QStringLiteral("warn") }) {
        SCOPED_TRACE(level.toStdString());
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("OK"));
        window.displayMessageBox(level, QStringLiteral("text"));
        EXPECT_EQ(answers.answered(), 1);
        EXPECT_EQ(answers.texts(), QStringList { QStringLiteral("text") });
    }
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

TEST_F(MainWindowTest, WithoutAFlashManagerNothingCanStart)
{
    MainWindow window(nullptr);
    window.show();
    found(window, device(2, QStringLiteral("PHONE2")));
    QCoreApplication::processEvents();
    auto* start = window.findChild<StartStopPushButton*>(QStringLiteral("startFlashingMain"));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(start->isStarted());
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("labelFlashFileLoaded"))->text().isEmpty());
    for (QPhoneWidget* panel : panels(window)) {
        EXPECT_FALSE(panel->findChild<QPushButton*>(QStringLiteral("pushButton_startStop"))->isEnabled());
    }
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

TEST_F(MainWindowTest, DetectedDevicesAreBoundToPanels)
{
    MainWindow window(nullptr);
    window.show();

    // Eight devices fill the panels in order; a ninth is shown nowhere.
    std::vector<FlashDevice2Ptr> devices;
    for (unsigned char port = 1; port <= 9; ++port) {
        devices.push_back(device(port, QStringLiteral("PHONE%1").arg(port)));
        found(window, devices.back());
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(panelIndexOf(window, devices[size_t(i)]), i);
        EXPECT_TRUE(panels(window)[size_t(i)]->isVisible());
    }
    EXPECT_EQ(panelIndexOf(window, devices[8]), -1);

    // The same object again: its panel is only shown again.
    panels(window)[2]->hide();
    found(window, devices[2]);
    EXPECT_EQ(panelIndexOf(window, devices[2]), 2);
    EXPECT_TRUE(panels(window)[2]->isVisible());

    // Panels 1, 3 and 5 lose their idle devices and keep their port and serials.
    for (int i : { 1, 3, 5 }) {
        disconnect(devices[size_t(i)]);
        QMetaObject::invokeMethod(panels(window)[size_t(i)], "deviceLost",
                                  Q_ARG(DevicePtr, devices[size_t(i)]));
        ASSERT_FALSE(panels(window)[size_t(i)]->getDevice());
    }
    const struct
    {
        const char* name;
        unsigned char port;
        QString serial;
        int panel;
    } cases[] = {
        // Port 6 is panel 5's; panel 1 has the serial, but the port wins.
        { "the port wins over the platform serial", 6, QStringLiteral("PHONE2"), 5 },
        // No panel had port 12: panel 1's platform serial.
        { "the platform serial", 12, QStringLiteral("PHONE2"), 1 },
        // No free panel matches: none is hidden, so the device is shown nowhere.
        { "no match and no hidden panel", 13, QStringLiteral("NEW"), 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr again = device(c.port, c.serial);
        found(window, again);
        EXPECT_EQ(panelIndexOf(window, again),
                  c.name == std::string("no match and no hidden panel") ? -1 : c.panel);
    }
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

TEST_F(MainWindowTest, AHiddenPanelIsTheFallbackAndClearDevicesHidesTheGoneOnes)
{
    MainWindow window(nullptr);
    window.show();
    const FlashDevice2Ptr first = device(1, QStringLiteral("FIRST"));
    const FlashDevice2Ptr busy = device(2, QStringLiteral("BUSY"));
    found(window, first);
    found(window, busy);
    disconnect(first);
    disconnect(busy);
    busy->setFlashState(FlashDevice2::Flashing);
    QMetaObject::invokeMethod(&window, "on_pushButton_clearDisconnectedDevices_clicked");
    // The gone idle device's panel is hidden and unbound; the busy one stays.
    EXPECT_TRUE(panels(window)[0]->isHidden());
    EXPECT_FALSE(panels(window)[0]->getDevice());
    EXPECT_EQ(panelIndexOf(window, busy), 1);
    // A new device on another port takes the first hidden panel.
    const FlashDevice2Ptr newcomer = device(7, QStringLiteral("NEW"));
    found(window, newcomer);
    EXPECT_EQ(panelIndexOf(window, newcomer), 0);
    busy->setFlashState(FlashDevice2::Idle);
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

} // namespace

namespace {

// The log view follows new lines while its bar was at the bottom; a window
// shrunk and grown again moves the bar without the user scrolling, and the
// view must go on following. A view the user scrolled up stays where it is.
TEST_F(MainWindowTest, TheLogViewFollowsNewLinesAcrossResizes)
{
    const struct
    {
        const char* name;
        bool scrolledUp;
    } cases[] = {
        { "left at the bottom", false },
        { "scrolled up by the user", true },
    };
    MessageHandler::instance()->setLogLevel(LOG_INFO);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(nullptr);
        window.resize(1024, 768);
        window.show();
        auto* view = window.findChild<QTextEdit*>(QStringLiteral("textEditLog"));
        QScrollBar* bar = view->verticalScrollBar();
        int line = 0;
        const auto logLines = [&](int count) {
            for (int i = 0; i < count; ++i) {
                MessageHandler::instance()->logMessage(LOG_INFO, QStringLiteral("line %1").arg(++line));
            }
            QCoreApplication::processEvents();
        };
        logLines(200);
        ASSERT_TRUE(vqtest::waitUntil([&] { return bar->maximum() > 0; }));
        ASSERT_EQ(bar->value(), bar->maximum());
        if (c.scrolledUp) {
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
        }
        const int before = bar->value();

        // Lines come in while the window is small and after it is grown again.
        for (const QSize size : { QSize(800, 600), QSize(1024, 768) }) {
            SCOPED_TRACE(size.width());
            window.resize(size);
            QCoreApplication::processEvents();
            logLines(50);
            if (c.scrolledUp) {
                EXPECT_EQ(bar->value(), before);
            } else {
                EXPECT_EQ(bar->value(), bar->maximum());
            }
        }
        MessageHandler::instance()->setMainTextEditLog(nullptr);
    }
}

// A station's phones fit: at the default size the Flash page keeps its
// natural height and the panel area gets the rest, so at least five of the
// eight panels show without scrolling.
TEST_F(MainWindowTest, AtTheDefaultSizeFivePanelsShowWithoutScrolling)
{
    guitest::FlashPageSettings settings;
    QTemporaryDir folder;
    const QString file = guitest::copyFixture(QStringLiteral("three-configurations.json"), folder.path());
    MainWindow window(nullptr);
    // Shown first: a window opens within the test screen of 800x600.
    window.show();
    window.resize(1024, 768);
    window.initAppStyle();
    auto* page = window.findChild<FlashBasicWidget*>(QStringLiteral("widgetFlashBasic"));
    page->loadLocalFile(file);
    for (unsigned char port = 1; port <= 8; ++port) {
        found(window, device(port, QStringLiteral("PHONE%1").arg(port)));
    }
    QCoreApplication::processEvents();

    EXPECT_EQ(page->height(), page->sizeHint().height());
    QWidget* area = window.findChild<QScrollArea*>(QStringLiteral("scrollArea"))->viewport();
    int whole = 0;
    for (QPhoneWidget* panel : panels(window)) {
        const QRect shown(panel->mapTo(area, QPoint(0, 0)), panel->size());
        whole += area->rect().contains(shown) ? 1 : 0;
    }
    EXPECT_GE(whole, 5) << "panel area " << area->height() << " px high";
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

// At the minimum size the widgets of the Flash page's row stay apart, and a
// panel showing a flash (its icon, progress bar and a result too long for any
// width) fits the panel area, which never scrolls sideways: the text is cut
// in its middle, whole in its tool tip.
TEST_F(MainWindowTest, AtTheMinimumSizeTheFlashRowAndThePanelsFit)
{
    guitest::FlashPageSettings settings;
    QTemporaryDir folder;
    const QString file = guitest::copyFixture(QStringLiteral("three-configurations.json"), folder.path());
    MainWindow window(nullptr);
    window.resize(window.minimumSize());
    window.show();
    window.initAppStyle();
    auto* page = window.findChild<FlashBasicWidget*>(QStringLiteral("widgetFlashBasic"));
    page->loadLocalFile(file);
    const FlashDevice2Ptr phone = device(1, QStringLiteral("PHONE1"));
    found(window, phone);
    QPhoneWidget* panel = panels(window).front();
    const QString result = QStringLiteral("PHONE1: Flash failed while writing ")
        + QStringLiteral("/images/").repeated(20) + QStringLiteral("boot.img (Fastboot)");
    QMetaObject::invokeMethod(panel, "onFlashProgressed", Q_ARG(FlashDevice2Ptr, phone), Q_ARG(uint64_t, 3),
                              Q_ARG(uint64_t, 4));
    QMetaObject::invokeMethod(panel, "onFlashInfo", Q_ARG(FlashDevice2Ptr, phone), Q_ARG(QString, result));
    QCoreApplication::processEvents();

    const char* const row[]
        = { "labelXmlFlashFile", "comboXmlFlashFile", "labelCfgs", "comboBoxCfgs", "widget_2" };
    for (size_t i = 0; i + 1 < sizeof(row) / sizeof(row[0]); ++i) {
        SCOPED_TRACE(std::string(row[i]) + " then " + row[i + 1]);
        const QWidget* left = page->findChild<QWidget*>(QString::fromLatin1(row[i]));
        const QWidget* right = page->findChild<QWidget*>(QString::fromLatin1(row[i + 1]));
        EXPECT_LT(left->mapTo(page, QPoint(left->width() - 1, 0)).x(), right->mapTo(page, QPoint(0, 0)).x());
    }

    QWidget* area = window.findChild<QScrollArea*>(QStringLiteral("scrollArea"))->viewport();
    EXPECT_LE(panel->mapTo(area, QPoint(panel->width(), 0)).x(), area->width());
    for (const char* name : { "scriptId", "progressBar", "status" }) {
        SCOPED_TRACE(name);
        const QWidget* part = panel->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_TRUE(part->isVisible());
        EXPECT_TRUE(panel->rect().contains(QRect(part->mapTo(panel, QPoint(0, 0)), part->size())));
    }
    const auto* status = panel->findChild<QLabel*>(QStringLiteral("status"));
    EXPECT_NE(status->text(), result);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("PHONE1: Flash")));
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("boot.img (Fastboot)")));
    EXPECT_EQ(status->toolTip(), result);
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

// Real phones have serials of 16 to 20 characters. In a window of 800x600
// each panel's result keeps its result words whatever the serial's length:
// the serial is shortened, the whole text is in the tool tip, and the
// panels' buttons and status areas stand in one column.
TEST_F(MainWindowTest, AtTheMinimumSizeResultsKeepTheirWordsAndThePanelsLineUp)
{
    const QStringList serials = { QStringLiteral("ZY22ABCDEF1234567890"), QStringLiteral("0123456789ABCDEF"),
                                  QStringLiteral("PHONE1") };
    const struct
    {
        const char* name;
        FlashTypes::FlashStatus status;
        FlashTypes::CommandType type;
        // The run's own result text (a suffix after "<serial>: "); none: the
        // panel writes it, as for a flash refused before it ran.
        QString info;
        QString words;
    } cases[] = {
        { "refused before it ran", FlashTypes::Failed, FlashTypes::InitialDeviceState, QString(),
          QStringLiteral("Flash failed") },
        { "failed in a command", FlashTypes::Failed, FlashTypes::Fastboot,
          QStringLiteral("Flash failed (Fastboot)"), QStringLiteral("Flash failed") },
        { "cancelled", FlashTypes::Cancelled, FlashTypes::DeviceEnumeration,
          QStringLiteral("Flash cancelled"), QStringLiteral("Flash cancelled") },
        { "a success", FlashTypes::Success, FlashTypes::Internal,
          QStringLiteral("Flash success (duration: 1 min and 12 s)"), QStringLiteral("Flash success") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(nullptr);
        window.resize(window.minimumSize());
        window.show();
        window.initAppStyle();
        std::vector<FlashDevice2Ptr> phones;
        for (const QString& serial : serials) {
            phones.push_back(device(static_cast<unsigned char>(phones.size() + 1), serial));
            found(window, phones.back());
        }
        for (const FlashDevice2Ptr& phone : phones) {
            QPhoneWidget* panel = panels(window)[size_t(panelIndexOf(window, phone))];
            QMetaObject::invokeMethod(panel, "onFlashStarted", Q_ARG(FlashDevice2Ptr, phone));
            QMetaObject::invokeMethod(panel, "onFlashProgressed", Q_ARG(FlashDevice2Ptr, phone),
                                      Q_ARG(uint64_t, 1), Q_ARG(uint64_t, 4));
            if (!c.info.isEmpty()) {
                QMetaObject::invokeMethod(panel, "onFlashInfo", Q_ARG(FlashDevice2Ptr, phone),
                                          Q_ARG(QString, phone->getSerial() + QStringLiteral(": ") + c.info));
            }
            QMetaObject::invokeMethod(panel, "onFlashFinished", Q_ARG(FlashDevice2Ptr, phone),
                                      Q_ARG(FlashTypes::FlashStatus, c.status),
                                      Q_ARG(FlashTypes::CommandType, c.type));
        }
        QCoreApplication::processEvents();

        std::vector<int> buttons;
        std::vector<int> statusAreas;
        for (const FlashDevice2Ptr& phone : phones) {
            SCOPED_TRACE(phone->getSerial().toStdString());
            QPhoneWidget* panel = panels(window)[size_t(panelIndexOf(window, phone))];
            const auto* status = panel->findChild<QLabel*>(QStringLiteral("status"));
            const QString whole = status->toolTip().isEmpty() ? status->text() : status->toolTip();
            EXPECT_TRUE(whole.startsWith(phone->getSerial() + QStringLiteral(": ") + c.words))
                << whole.toStdString();
            EXPECT_TRUE(status->text().contains(c.words)) << status->text().toStdString();
            // What is shown fits the label, wrapped.
            const QRect area = status->contentsRect();
            const QRect needed = status->fontMetrics().boundingRect(
                area, int(status->alignment()) | Qt::TextWordWrap, status->text());
            EXPECT_LE(needed.width(), area.width()) << status->text().toStdString();
            EXPECT_LE(needed.height(), area.height()) << status->text().toStdString();
            const auto* serial = panel->findChild<QLabel*>(QStringLiteral("serialAndroid"));
            EXPECT_EQ(serial->toolTip().isEmpty() ? serial->text() : serial->toolTip(), phone->getSerial());
            buttons.push_back(panel->findChild<QWidget*>(QStringLiteral("pushButton_startStop"))
                                  ->mapTo(&window, QPoint())
                                  .x());
            statusAreas.push_back(
                panel->findChild<QWidget*>(QStringLiteral("widget_status"))->mapTo(&window, QPoint()).x());
        }
        EXPECT_EQ(std::set<int>(buttons.begin(), buttons.end()).size(), size_t(1));
        EXPECT_EQ(std::set<int>(statusAreas.begin(), statusAreas.end()).size(), size_t(1));
        MessageHandler::instance()->setMainTextEditLog(nullptr);
    }
}

// The test screen is 800x600, smaller than the window's default size of
// 1024x768: the window opens within it when that size is set before it is
// shown, and maximised when it is asked for that size within the screen (as
// the program asks).
TEST_F(MainWindowTest, OnASmallScreenTheWindowOpensWithinIt)
{
    const struct
    {
        const char* name;
        std::function<void(MainWindow&)> size;
        bool maximised;
    } cases[] = {
        { "the default size set before show()", [](MainWindow& window) { window.resize(1024, 768); }, false },
        { "the default size within the screen",
          [](MainWindow& window) { window.resizeWithinScreen(QSize(1024, 768)); }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(nullptr);
        const QRect available = window.screen()->availableGeometry();
        ASSERT_LT(available.width(), 1024);
        c.size(window);
        window.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " min "
            << window.minimumWidth() << "x" << window.minimumHeight();
        EXPECT_EQ(window.isMaximized(), c.maximised);
        // The start bar and the log lie on the screen.
        for (const char* name :
             { "startFlashingMain", "pushButton_clearDisconnectedDevices", "textEditLog" }) {
            SCOPED_TRACE(name);
            const QWidget* part = window.findChild<QWidget*>(QString::fromLatin1(name));
            EXPECT_TRUE(available.contains(QRect(part->mapToGlobal(QPoint(0, 0)), part->size())));
        }
        MessageHandler::instance()->setMainTextEditLog(nullptr);
    }
}

// A ninth phone finds no panel: the operator is told which one, once, and
// again when it has a panel later.
TEST_F(MainWindowTest, ADeviceWithoutAFreePanelIsNamedOnce)
{
    MainWindow window(nullptr);
    window.show();
    guitest::LogLines log(window.getLogHandler());
    std::vector<FlashDevice2Ptr> devices;
    for (unsigned char port = 1; port <= 9; ++port) {
        devices.push_back(device(port, QStringLiteral("PHONE%1").arg(port)));
        found(window, devices.back());
    }
    const FlashDevice2Ptr& ninth = devices.back();
    const QString port = ninth->getPort().toString();
    const QString warning = MainWindow::NO_FREE_PANEL_WARNING.arg(QStringLiteral("PHONE9"), port);
    EXPECT_EQ(warning,
              QStringLiteral("No free panel for device PHONE9 on port ") + port
                  + QStringLiteral(": it is not shown and not flashed"));
    EXPECT_EQ(log.count(int(Logger::WARNING), warning), 1) << log.dump().toStdString();
    // Reported again, it is not warned about again.
    found(window, ninth);
    EXPECT_EQ(log.count(int(Logger::WARNING), warning), 1);
    EXPECT_EQ(log.countStartingWith(int(Logger::WARNING), QStringLiteral("No free panel")), 1);

    // A panel is freed: the phone plugged again has one now.
    disconnect(devices[3]);
    QMetaObject::invokeMethod(panels(window)[3], "deviceLost", Q_ARG(DevicePtr, devices[3]));
    QMetaObject::invokeMethod(&window, "on_pushButton_clearDisconnectedDevices_clicked");
    const FlashDevice2Ptr again = device(9, QStringLiteral("PHONE9"));
    found(window, again);
    EXPECT_EQ(panelIndexOf(window, again), 3);
    EXPECT_EQ(
        log.count(int(Logger::INFO), MainWindow::PANEL_FOUND_MESSAGE.arg(QStringLiteral("PHONE9"), port)), 1);
    EXPECT_EQ(log.count(int(Logger::WARNING), warning), 1);
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

// A phone left out (every panel taken) is offered the first panel freed: by
// "Clear devices" after one of the eight was unplugged, or after all eight
// went away for a reboot, also when it changed mode (and serial) while it
// waited. Until then the panels keep their gone phones' places. A left-out
// phone that leaves, in whatever mode, is forgotten: back while no panel is
// free, it is named again.
TEST_F(MainWindowTest, ALeftOutDeviceTakesTheFirstPanelFreed)
{
    // The window wired to a device manager whose scanner reports the phones
    // plugged.
    struct Station
    {
        DeviceManager manager;
        CountingScanner* scanner = new CountingScanner();
        std::map<PortNumber, DevicePtr> attached;
        MainWindow window { nullptr };

        Station()
        {
            manager.addScanner(scanner);
            window.setDeviceManager(&manager);
            window.show();
        }
        ~Station() { MessageHandler::instance()->setMainTextEditLog(nullptr); }
        void plug(const FlashDevice2Ptr& phone)
        {
            attached[phone->getPort()] = DevicePtr(phone);
            scanner->setReportedDevices(attached);
            emit manager.deviceDetected(DevicePtr(phone));
        }
        void unplug(const FlashDevice2Ptr& phone)
        {
            MainWindowTest::disconnect(phone, phone->getState());
            attached.erase(phone->getPort());
            scanner->setReportedDevices(attached);
            emit manager.deviceLost(DevicePtr(phone));
        }
    };
    // The eight phones, then the ninth in the state with the serial.
    const auto plugNine = [this](Station& station, DeviceState state, const QString& serial) {
        std::vector<FlashDevice2Ptr> phones;
        for (unsigned char port = 1; port <= 8; ++port) {
            phones.push_back(device(port, QStringLiteral("PHONE%1").arg(port)));
            station.plug(phones.back());
        }
        phones.push_back(device(9, serial, state));
        station.plug(phones.back());
        return phones;
    };
    // While the ninth waits: it boots to its platform, where the same device
    // object takes its platform serial; or, in its new mode, another scanner
    // claims it as a new device object, reported before the first one's
    // loss. Either gives the device that waits then.
    using Waiting = std::function<FlashDevice2Ptr(Station&, const FlashDevice2Ptr&)>;
    const Waiting stays = [](Station&, const FlashDevice2Ptr& phone) { return phone; };
    const Waiting boots = [](Station&, const FlashDevice2Ptr& phone) {
        DummyDevice data = enginetest::entry(Pos, QStringLiteral("PHONE9"));
        data.port = phone->getPort();
        enginetest::apply(*phone, data);
        EXPECT_EQ(phone->getSerial(), QStringLiteral("PHONE9"));
        return phone;
    };
    const Waiting claimedAnew = [this](Station& station, const FlashDevice2Ptr& phone) {
        const FlashDevice2Ptr claimed = device(9, QStringLiteral("PHONE9"));
        station.plug(claimed);
        MainWindowTest::disconnect(phone, phone->getState());
        emit station.manager.deviceLost(DevicePtr(phone));
        return claimed;
    };
    const QString port = usbPort(9).toString();
    const auto warning
        = [&port](const QString& serial) { return MainWindow::NO_FREE_PANEL_WARNING.arg(serial, port); };
    const QString named = MainWindow::PANEL_FOUND_MESSAGE.arg(QStringLiteral("PHONE9"), port);

    const struct
    {
        const char* name;
        DeviceState state;
        QString serial;
        Waiting waiting;
        std::vector<size_t> unplugged;
        int panel;
    } cases[] = {
        { "one of the eight unplugged", Pos, "PHONE9", stays, { 3 }, 3 },
        { "all eight gone for a reboot", Pos, "PHONE9", stays, { 0, 1, 2, 3, 4, 5, 6, 7 }, 0 },
        { "booted to its platform while it waited", DnxFw, "SOC9", boots, { 3 }, 3 },
        { "claimed anew in its new mode while it waited", DnxFw, "SOC9", claimedAnew, { 3 }, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station station;
        guitest::LogLines log(station.window.getLogHandler());
        const std::vector<FlashDevice2Ptr> phones = plugNine(station, c.state, c.serial);
        ASSERT_EQ(log.count(int(Logger::WARNING), warning(c.serial)), 1) << log.dump().toStdString();
        const FlashDevice2Ptr waiting = c.waiting(station, phones[8]);
        for (size_t i : c.unplugged) {
            station.unplug(phones[i]);
        }
        EXPECT_EQ(panelIndexOf(station.window, waiting), -1);
        QMetaObject::invokeMethod(&station.window, "on_pushButton_clearDisconnectedDevices_clicked");
        EXPECT_EQ(panelIndexOf(station.window, waiting), c.panel);
        EXPECT_TRUE(panels(station.window)[size_t(c.panel)]->isVisible());
        EXPECT_EQ(log.count(int(Logger::INFO), named), 1) << log.dump().toStdString();
        EXPECT_EQ(log.countStartingWith(int(Logger::WARNING), QStringLiteral("No free panel")), 1);
    }

    const struct
    {
        const char* name;
        DeviceState state;
        QString serial;
        Waiting waiting;
    } leaving[] = {
        { "in the mode it was left out in", Pos, "PHONE9", stays },
        { "in the mode it booted to", DnxFw, "SOC9", boots },
    };
    for (const auto& c : leaving) {
        SCOPED_TRACE(c.name);
        Station station;
        guitest::LogLines log(station.window.getLogHandler());
        const std::vector<FlashDevice2Ptr> phones = plugNine(station, c.state, c.serial);
        station.unplug(c.waiting(station, phones[8]));
        // Back as it was first plugged, while no panel is free.
        const FlashDevice2Ptr back = device(9, c.serial, c.state);
        station.plug(back);
        EXPECT_EQ(log.count(int(Logger::WARNING), warning(c.serial)), 2) << log.dump().toStdString();
        // Reported again while it stays, it is not named again.
        emit station.manager.deviceDetected(DevicePtr(back));
        EXPECT_EQ(log.count(int(Logger::WARNING), warning(c.serial)), 2);
        EXPECT_EQ(panelIndexOf(station.window, back), -1);
    }
}

// The desktop may have nothing to open a file or a link with (a station
// without a desktop opener; the offscreen platform opens nothing): each place
// of the window that hands one to it names what was not opened at WARNING.
// The documentation pop-up's link passes the checks of the Flash page's
// documentation button.
TEST_F(MainWindowTest, WhatTheDesktopDoesNotOpenIsNamedAtWarning)
{
    guitest::FlashPageSettings settings;
    const bool popup = ToolConst::DISPLAY_DOCUMENTATION_POPUP;
    QTemporaryDir folder;
    const QString docs = guitest::copyFixture(QStringLiteral("documentation"), folder.path());
    const QString script = QDir(docs).filePath(QStringLiteral("docs/run.sh"));
    ASSERT_TRUE(QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeUser));
    const QString pdf = QFileInfo(QDir(docs).filePath(QStringLiteral("docs/guide.pdf"))).canonicalFilePath();
    const QString guide = QDir(folder.path()).absoluteFilePath(ToolConst::getHelpURL());
    QFile written(guide);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.close();
    const QString licences = QCoreApplication::applicationDirPath() + QStringLiteral("/Licenses");

    MainWindow window(nullptr);
    window.show();
    // The queued switch to the Flash page.
    QCoreApplication::processEvents();
    auto* page = window.findChild<FlashBasicWidget*>(QStringLiteral("widgetFlashBasic"));
    ToolConst::DISPLAY_DOCUMENTATION_POPUP = false;
    page->loadLocalFile(QDir(docs).filePath(QStringLiteral("documentation.json")));
    auto* configurations = page->findChild<QComboBox*>(QStringLiteral("comboBoxCfgs"));

    using Act = std::function<void(guitest::ModalAnswerer&)>;
    const auto about = [&window](const char* label, const char* link) -> Act {
        return [&window, label, link](guitest::ModalAnswerer& answers) {
            answers.then([label, link](QWidget* dialog) {
                emit dialog->findChild<QLabel*>(QString::fromLatin1(label))
                    ->linkActivated(QString::fromLatin1(link));
                qobject_cast<QDialog*>(dialog)->reject();
            });
            window.findChild<QAction*>(QStringLiteral("actionAbout"))->trigger();
        };
    };
    const auto popUp = [&](const char* configuration) -> Act {
        return [&, configuration](guitest::ModalAnswerer& answers) {
            configurations->setCurrentIndex(configurations->findData(QString::fromLatin1(configuration)));
            ToolConst::DISPLAY_DOCUMENTATION_POPUP = true;
            answers.thenClick(QStringLiteral("Open it"));
            QMetaObject::invokeMethod(&window, "onDocumentationChanged");
            ToolConst::DISPLAY_DOCUMENTATION_POPUP = false;
        };
    };
    const struct
    {
        const char* name;
        Act act;
        QString warning;
    } cases[] = {
        { "the licence agreement", about("label_license", "view_agreement"),
          DesktopOpener::OPEN_FAILED_MESSAGE + licences + QStringLiteral("/license-agreement.txt") },
        { "the licence folder", about("label_third_party_licenses", "view_third_party_licenses"),
          DesktopOpener::OPEN_FAILED_MESSAGE + licences },
        { "the user guide",
          [&](guitest::ModalAnswerer&) {
              const QString current = QDir::currentPath();
              QDir::setCurrent(folder.path());
              window.findChild<QAction*>(QStringLiteral("actionDocumentation"))->trigger();
              QDir::setCurrent(current);
          },
          DesktopOpener::OPEN_FAILED_MESSAGE + guide },
        { "the Flash page's documentation button",
          [&](guitest::ModalAnswerer&) {
              configurations->setCurrentIndex(configurations->findData(QStringLiteral("web")));
              QMetaObject::invokeMethod(page, "on_toolButtonDocumentation_clicked");
          },
          DesktopOpener::OPEN_FAILED_MESSAGE + QStringLiteral("https://example.com/guide") },
        { "the documentation pop-up", popUp("pdf"), DesktopOpener::OPEN_FAILED_MESSAGE + pdf },
        { "a script in the documentation pop-up", popUp("script"),
          DocumentationLink::REFUSED_MESSAGE + QUrl::fromLocalFile(script).toString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::LogLines log(window.getLogHandler());
        guitest::ModalAnswerer answers;
        c.act(answers);
        EXPECT_EQ(answers.done(), true);
        EXPECT_EQ(log.count(LOG_WARNING, c.warning), 1) << log.dump().toStdString();
    }
    ToolConst::DISPLAY_DOCUMENTATION_POPUP = popup;
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

// F1 without a user guide beside the program says which file it looked for.
TEST_F(MainWindowTest, F1WithoutAUserGuideNamesTheFileLookedFor)
{
    guitest::UrlRecorder urls;
    MainWindow window(nullptr);
    guitest::LogLines log(window.getLogHandler());
    QTemporaryDir folder;
    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    window.findChild<QAction*>(QStringLiteral("actionDocumentation"))->trigger();
    const QString guide = QDir(folder.path()).absoluteFilePath(ToolConst::getHelpURL());
    EXPECT_EQ(log.count(LOG_WARNING, MainWindow::USER_GUIDE_MISSING_MESSAGE.arg(guide)), 1)
        << log.dump().toStdString();
    EXPECT_TRUE(urls.urls().empty());

    // Beside the program, it is opened.
    QFile written(guide);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.close();
    window.findChild<QAction*>(QStringLiteral("actionDocumentation"))->trigger();
    ASSERT_EQ(urls.urls().size(), 1u);
    EXPECT_EQ(urls.urls().front(), QUrl::fromLocalFile(guide));
    QDir::setCurrent(current);
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

// The Options and About actions run their dialogs modally over the window;
// without a flash manager the options dialog does not open.
TEST_F(MainWindowTest, OptionsAndAboutOpenTheirDialogs)
{
    // The engine outlives the window, whose destruction disconnects from it.
    FlashManager manager;
    MainWindow window(nullptr);
    window.show();
    auto trigger = [&](const char* name) {
        QAction* action = window.findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    };

    {
        guitest::ModalAnswerer answers;
        answers.then([](QWidget* dialog) { dialog->close(); });
        trigger("actionOptions");
        EXPECT_EQ(answers.answered(), 0);
    }

    window.setFlashManager(&manager);
    const struct
    {
        const char* action;
        const char* dialogClass;
    } cases[] = {
        { "actionOptions", "AppOptions" },
        { "actionOptionsToolbar", "AppOptions" },
        { "actionAbout", "AboutDialog" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        guitest::ModalAnswerer answers;
        QString shown;
        QWidget* parent = nullptr;
        answers.then([&](QWidget* dialog) {
            shown = QString::fromLatin1(dialog->metaObject()->className());
            parent = dialog->parentWidget();
            qobject_cast<QDialog*>(dialog)->reject();
        });
        trigger(c.action);
        EXPECT_EQ(answers.answered(), 1);
        EXPECT_EQ(shown, QString::fromLatin1(c.dialogClass));
        EXPECT_EQ(parent, &window);
    }
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

} // namespace

namespace {

// A flash file dropped on one panel opens the per-device flash dialog; while
// it runs, the window takes no input: a click on another panel's start
// button reaches nothing, so no second flash starts under the open dialog.
TEST_F(MainWindowTest, ThePerDeviceFlashDialogHoldsTheWindowWhileItRuns)
{
    guitest::FlashPageSettings settings;
    QTemporaryDir folder;
    const QString file = guitest::copyFixture(QStringLiteral("three-configurations.json"), folder.path());
    FlashManager manager;
    MainWindow window(nullptr);
    window.setFlashManager(&manager);
    // A start the window asks for is recorded, not run.
    QObject::disconnect(&window, &MainWindow::start_flash, &manager, nullptr);
    QSignalSpy windowStarts(&window, &MainWindow::start_flash);
    window.show();
    found(window, device(1, QStringLiteral("PHONE1")));
    found(window, device(2, QStringLiteral("PHONE2")));

    // The Flash page offers a configuration, so the panels' start buttons are on.
    QMetaObject::invokeMethod(window.findChild<FlashBasicWidget*>(QStringLiteral("widgetFlashBasic")),
                              "loadLocalFile", Q_ARG(QString, file));
    QPhoneWidget* other = panels(window)[1];
    auto* otherStart = other->findChild<StartStopPushButton*>(QStringLiteral("pushButton_startStop"));
    ASSERT_TRUE(vqtest::waitUntil([&] { return otherStart->isEnabled(); }));
    QSignalSpy otherRequests(other, &QPhoneWidget::start_flash);

    // Once the dialog has loaded its file: the modal window then, and a click
    // on the other panel's start button as the window system delivers it;
    // then Cancel.
    QWidget* modal = nullptr;
    FlashBasicDialog* shown = nullptr;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = window.findChild<FlashBasicDialog*>();
        QAbstractButton* cancel = dialog != nullptr && dialog->isVisible()
            ? guitest::buttonByText(dialog, QStringLiteral("Cancel"))
            : nullptr;
        if (cancel == nullptr || !cancel->isEnabled()
            || !guitest::buttonByText(dialog, QStringLiteral("Start to flash the device PHONE1"))
                    ->isEnabled()) {
            return;
        }
        watch.stop();
        shown = dialog;
        modal = QApplication::activeModalWidget();
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          otherStart->mapTo(&window, otherStart->rect().center()));
        QCoreApplication::processEvents();
        cancel->click();
    });
    watch.start(20);

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(file) });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panels(window)[0], &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panels(window)[0], &dropped);
    ASSERT_TRUE(vqtest::waitUntil(
        [&] { return shown != nullptr && window.findChild<FlashBasicDialog*>() == nullptr; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(modal, shown);
    EXPECT_EQ(otherRequests.count(), 0);
    EXPECT_EQ(windowStarts.count(), 0);
    EXPECT_FALSE(otherStart->isStarted());
    MessageHandler::instance()->setMainTextEditLog(nullptr);
}

} // namespace
