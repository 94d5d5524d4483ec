// The device panel: the look without a device, the button by flash state and
// the window's preparing look (which writes no engine state), the platform
// tool tip, the SPID names of another device, the battery table over a
// simulated phone, the battery read off the GUI thread, drops, backup and
// restore, a device lost while busy or idle, flash signals that leave the
// painting to the event loop, the result each finished flash leaves, also
// one that ended in its wait or before it ran, and what a phone swapped into
// the port finds of it.

#include "../sim/SimDevices.h"
#include "GuiTestSupport.h"
#include "ProgramPathTool.h"

#include <AndroidDevicePropertyManager.h>
#include <DialogRestore.h>
#include <EngineTestDoubles.h>
#include <QPhoneWidget.h>
#include <StartStopPushButton.h>

#include <QAbstractAnimation>
#include <QDate>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using enginetest::CountingScanner;
using guitest::pixelsOfColour;

const QString kPhone = QStringLiteral("PHONE7");

class QPhoneWidgetTest : public ::testing::Test
{
protected:
    FlashDevice2Ptr device(DeviceState state, FlashDevice2::FlashState flash = FlashDevice2::Idle,
                           const QString& serial = kPhone)
    {
        return enginetest::makeDevice(&m_scanner, state, flash, serial);
    }

    // A phone in main OS whose property manager asks the simulated phone
    // through the adb at that path.
    FlashDevice2Ptr androidDevice(const QString& adb, const QString& serial = kPhone)
    {
        // On a USB port: adb reaches the phone by its serial.
        DummyDevice data = enginetest::entry(Mos, serial);
        unsigned long long id = 0;
        PortNumber::getUsbPortID(std::vector<unsigned char> { 1, 3 }, id);
        data.port = PortNumber(id, PortNumber::Usb20);
        data.vendorName = QStringLiteral("Simulated");
        data.productName = QStringLiteral("Simulated phone ") + serial;
        FlashDevice2Ptr made(new FlashDevice2(data, &m_scanner));
        m_tools.push_back(std::make_unique<ProgramPathTool>(adb));
        made->addPropertyManager(new AndroidDevicePropertyManager(nullptr, made.data(), data, nullptr,
                                                                  m_tools.back().get(), nullptr));
        return made;
    }

    static AndroidDevicePropertyManager* manager(const FlashDevice2Ptr& device)
    {
        return dynamic_cast<AndroidDevicePropertyManager*>(device->getPropertyManagers().front());
    }

    template <class T> static T* child(QPhoneWidget& panel, const char* name)
    {
        T* found = panel.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static QString text(QPhoneWidget& panel, const char* name) { return child<QLabel>(panel, name)->text(); }
    static QString tip(QPhoneWidget& panel) { return child<QWidget>(panel, "widgetMainInfos")->toolTip(); }
    static StartStopPushButton* button(QPhoneWidget& panel)
    {
        return child<StartStopPushButton>(panel, "pushButton_startStop");
    }
    static bool showsPixmap(QPhoneWidget& panel, const char* name, const QString& resource)
    {
        const QPixmap* shown = child<QLabel>(panel, name)->pixmap();
        return shown != nullptr && shown->toImage() == QPixmap(resource).toImage();
    }

    // A panel 800 pixels wide, shown, that the phone is bound to.
    static std::unique_ptr<QPhoneWidget> shownPanel(const FlashDevice2Ptr& phone)
    {
        auto panel = std::make_unique<QPhoneWidget>(nullptr, FlashDevice2Ptr());
        panel->resize(800, 80);
        panel->setDevice(phone);
        panel->show();
        return panel;
    }

    void TearDown() override { QPhoneWidget::waitForBatteryReads(); }

    CountingScanner m_scanner;
    vqtest::SimDevices m_sim;
    std::vector<std::unique_ptr<ProgramPathTool>> m_tools;
};

TEST_F(QPhoneWidgetTest, WithoutADeviceThePanelShowsTheDisconnectedLook)
{
    QPhoneWidget panel(nullptr, FlashDevice2Ptr());
    EXPECT_EQ(text(panel, "port"), QPhoneWidget::DISCONNECTED_TEXT);
    EXPECT_EQ(text(panel, "statusDevice"), QStringLiteral("--"));
    EXPECT_EQ(text(panel, "batt_text"), QStringLiteral("-- %"));
    EXPECT_TRUE(showsPixmap(panel, "label_icon_bat", QPhoneWidget::UNKNOWN_BATTERY_PIXMAP));
    EXPECT_FALSE(button(panel)->isEnabled());
    EXPECT_EQ(tip(panel), QStringLiteral("Platform: Unknown"));
    EXPECT_EQ(panel.height(), 80);
}

TEST_F(QPhoneWidgetTest, TheButtonFollowsTheFlashStateAndThePendingStart)
{
    const struct
    {
        const char* name;
        FlashDevice2::FlashState state;
        bool flashButtonEnabled;
        bool pending;
        bool started;
        bool enabled;
        QString text;
    } cases[] = {
        { "idle", FlashDevice2::Idle, true, false, false, true, QStringLiteral("Start to flash") },
        { "idle, starting forbidden", FlashDevice2::Idle, false, false, false, false,
          QStringLiteral("Start to flash") },
        { "idle, start pending", FlashDevice2::Idle, true, true, true, false, QPhoneWidget::PREPARING_TEXT },
        { "preparing", FlashDevice2::Preparing, true, false, true, false, QPhoneWidget::PREPARING_TEXT },
        { "flashing", FlashDevice2::Flashing, true, false, true, true, QPhoneWidget::STARTED_TEXT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr phone = device(Pos, c.state);
        QPhoneWidget panel(nullptr, FlashDevice2Ptr());
        panel.setDevice(phone);
        panel.setFlashButtonEnabled(c.flashButtonEnabled);
        panel.setStartPending(c.pending);
        EXPECT_EQ(button(panel)->isStarted(), c.started);
        EXPECT_EQ(button(panel)->isEnabled(), c.enabled);
        EXPECT_EQ(button(panel)->text(), c.text);
        // The panel shows a pending start without touching the engine's state.
        EXPECT_EQ(phone->getFlashState(), c.state);
        panel.setStartPending(false);
        EXPECT_EQ(phone->getFlashState(), c.state);
    }
}

TEST_F(QPhoneWidgetTest, PlatformToolTip)
{
    const struct
    {
        const char* name;
        DevicePlatform platform;
        QString tip;
    } cases[] = {
        { "a platform of the name map", CorvaneAndroid,
          QStringLiteral("Platform: ") + FlashTypes::getPlatformNameMap().at(CorvaneAndroid) },
        { "a platform outside the map", static_cast<DevicePlatform>(99),
          QStringLiteral("Platform: Unknown") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flashing, so the panel refreshes even a device that is not valid.
        const FlashDevice2Ptr phone = device(Pos, FlashDevice2::Flashing);
        DummyDevice data = enginetest::entry(Pos, kPhone);
        data.platform = c.platform;
        enginetest::apply(*phone, data);
        QPhoneWidget panel(nullptr, FlashDevice2Ptr());
        panel.setDevice(phone);
        EXPECT_EQ(tip(panel), c.tip);
    }
}

TEST_F(QPhoneWidgetTest, AnotherDeviceDoesNotShowTheSpidNamesOfTheOneBefore)
{
    QPhoneWidget panel(nullptr, FlashDevice2Ptr());
    const FlashDevice2Ptr first = androidDevice(vqtest::SimDevices::adbPath(), QStringLiteral("FIRST"));
    panel.setDevice(first);
    EXPECT_EQ(text(panel, "platform_label"), QStringLiteral("Simulated"));
    EXPECT_EQ(text(panel, "hwDevice"), QStringLiteral("Simulated phone FIRST"));
    EXPECT_TRUE(tip(panel).contains(QStringLiteral("Vendor: Simulated\nProduct: Simulated phone FIRST")));

    // A device without an Android property manager has no SPID names.
    panel.setDevice(device(Pos, FlashDevice2::Idle, QStringLiteral("SECOND")));
    EXPECT_EQ(text(panel, "platform_label"), QString());
    EXPECT_EQ(text(panel, "hwDevice"), QString());
    EXPECT_FALSE(tip(panel).contains(QStringLiteral("Vendor:")));

    // The same device bound again keeps its names.
    const FlashDevice2Ptr third = androidDevice(vqtest::SimDevices::adbPath(), QStringLiteral("THIRD"));
    panel.setDevice(third);
    panel.setDevice(third);
    EXPECT_EQ(text(panel, "hwDevice"), QStringLiteral("Simulated phone THIRD"));
}

TEST_F(QPhoneWidgetTest, BatteryLevelsOfASimulatedPhone)
{
    ASSERT_TRUE(m_sim.add(kPhone, QStringLiteral("device")));
    m_sim.exportEnvironment();
    const FlashDevice2Ptr phone = androidDevice(vqtest::SimDevices::adbPath());
    QPhoneWidget panel(nullptr, FlashDevice2Ptr());
    panel.setDevice(phone);
    const struct
    {
        int level;
        QString pixmap;
        QString text;
    } cases[] = {
        { 0, QStringLiteral("battery_horizontal_0percent2"), QStringLiteral("0%") },
        { 14, QStringLiteral("battery_horizontal_0percent2"), QStringLiteral("14%") },
        { 15, QStringLiteral("battery_horizontal_10percent"), QStringLiteral("15%") },
        { 24, QStringLiteral("battery_horizontal_10percent"), QStringLiteral("24%") },
        { 25, QStringLiteral("battery_horizontal_20percent"), QStringLiteral("25%") },
        { 39, QStringLiteral("battery_horizontal_20percent"), QStringLiteral("39%") },
        { 40, QStringLiteral("battery_horizontal_40percent"), QStringLiteral("40%") },
        { 59, QStringLiteral("battery_horizontal_40percent"), QStringLiteral("59%") },
        { 60, QStringLiteral("battery_horizontal_60percent"), QStringLiteral("60%") },
        { 79, QStringLiteral("battery_horizontal_60percent"), QStringLiteral("79%") },
        { 80, QStringLiteral("battery_horizontal_80percent"), QStringLiteral("80%") },
        { 94, QStringLiteral("battery_horizontal_80percent"), QStringLiteral("94%") },
        { 95, QStringLiteral("battery_horizontal_100percent"), QStringLiteral("95%") },
        { 100, QStringLiteral("battery_horizontal_100percent"), QStringLiteral("100%") },
        { 101, QStringLiteral("battery_horizontal_unknown"), QStringLiteral("-- %") },
        { 255, QStringLiteral("battery_horizontal_unknown"), QStringLiteral("-- %") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_TRUE(m_sim.setBattery(kPhone, c.level));
        // A scan round makes the manager read the level again; a read that
        // was under way with the level before is followed by another.
        EXPECT_TRUE(vqtest::waitUntil(
            [&] {
                if (text(panel, "batt_text") == c.text) {
                    return true;
                }
                manager(phone)->deviceUpdated(DummyDevice());
                QMetaObject::invokeMethod(&panel, "updateBatt");
                return false;
            },
            10000))
            << text(panel, "batt_text").toStdString();
        EXPECT_TRUE(
            showsPixmap(panel, "label_icon_bat", QStringLiteral(":/icons/icons/") + c.pixmap + ".png"));
    }
}

TEST_F(QPhoneWidgetTest, TheBatteryIsReadOffTheGuiThread)
{
    // An adb that answers the battery query only once the test lets it.
    ASSERT_TRUE(m_sim.add(kPhone, QStringLiteral("device")));
    ASSERT_TRUE(m_sim.setBattery(kPhone, 57));
    m_sim.exportEnvironment();
    QTemporaryDir folder;
    const QString gate = folder.filePath(QStringLiteral("open"));
    const QString asked = folder.filePath(QStringLiteral("asked"));
    const QString adb = folder.filePath(QStringLiteral("adb"));
    QFile script(adb);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Every battery query waits for the gate, then asks the simulated phone
    // and notes that it answered; a query killed by its time-out never does.
    const QString answered = folder.filePath(QStringLiteral("answered"));
    script.write(QStringLiteral("#!/bin/bash\n"
                                "case \"$*\" in *battery*)\n"
                                "  echo asked >> '%1'\n"
                                "  while [ ! -e '%2' ]; do sleep 0.05; done\n"
                                "  '%3' \"$@\"; rc=$?; echo answered >> '%4'; exit $rc;;\n"
                                "esac\n"
                                "exec '%3' \"$@\"\n")
                     .arg(asked, gate, vqtest::SimDevices::adbPath(), answered)
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const FlashDevice2Ptr phone = androidDevice(adb);
    QPhoneWidget panel(nullptr, FlashDevice2Ptr());
    panel.setDevice(phone);
    // The panel asked and the GUI thread runs on while adb has not answered.
    ASSERT_TRUE(vqtest::waitUntil([&] { return QFileInfo::exists(asked); }, vqtest::kHangGuardMs));
    EXPECT_EQ(text(panel, "batt_text"), QStringLiteral("-- %"));
    QFile(gate).open(QIODevice::WriteOnly);
    EXPECT_TRUE(vqtest::waitUntil([&] { return text(panel, "batt_text") == QStringLiteral("57%"); },
                                  vqtest::kHangGuardMs));
    // The first query was waited for, not cut by adb's time-out while the
    // GUI thread stood still: every query asked was answered.
    const auto lines = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
    };
    EXPECT_TRUE(vqtest::waitUntil([&] { return lines(asked) == lines(answered); }, vqtest::kHangGuardMs))
        << lines(asked) << " asked, " << lines(answered) << " answered";
}

TEST_F(QPhoneWidgetTest, ABatteryReadOfADeviceNoLongerBoundIsDropped)
{
    ASSERT_TRUE(m_sim.add(kPhone, QStringLiteral("device")));
    ASSERT_TRUE(m_sim.setBattery(kPhone, 42));
    m_sim.exportEnvironment();
    const FlashDevice2Ptr phone = androidDevice(vqtest::SimDevices::adbPath());
    QPhoneWidget panel(nullptr, FlashDevice2Ptr());
    panel.setDevice(phone);
    panel.setDevice(device(Pos, FlashDevice2::Idle, QStringLiteral("OTHER")));
    QPhoneWidget::waitForBatteryReads();
    QCoreApplication::processEvents();
    EXPECT_EQ(text(panel, "batt_text"), QStringLiteral("-- %"));
}

TEST_F(QPhoneWidgetTest, DropsStartAFlashOnlyOnAnIdleConnectedDevice)
{
    QTemporaryDir folder;
    const QString flashFile = guitest::copyFixture(QStringLiteral("one-configuration.json"), folder.path());
    const QString text = guitest::copyFixture(QStringLiteral("not-a-flash-file.txt"), folder.path());
    const struct
    {
        const char* name;
        bool bound;
        bool connected;
        FlashDevice2::FlashState state;
        QString file;
        bool accepted;
        bool started;
        QString message;
    } cases[] = {
        { "idle device, flash file", true, true, FlashDevice2::Idle, flashFile, true, true, QString() },
        { "idle device, other file", true, true, FlashDevice2::Idle, text, false, false, QString() },
        { "flashing device", true, true, FlashDevice2::Flashing, flashFile, true, false,
          QPhoneWidget::BUSY_MESSAGE },
        { "disconnected device", true, false, FlashDevice2::Idle, flashFile, true, false,
          QPhoneWidget::NOT_CONNECTED_MESSAGE },
        { "no device", false, false, FlashDevice2::Idle, flashFile, true, false,
          QPhoneWidget::NOT_CONNECTED_MESSAGE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPhoneWidget panel(nullptr, FlashDevice2Ptr());
        if (c.bound) {
            const FlashDevice2Ptr phone = device(Pos, c.state);
            enginetest::apply(*phone, enginetest::entry(Pos, kPhone, c.connected));
            panel.setDevice(phone);
        }
        guitest::LogLines lines(panel.getLogHandler());
        QStringList started;
        QObject::connect(&panel, &QPhoneWidget::start_flash, &panel,
                         [&started](FlashDevice2Ptr, QString file) { started << file; });
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(c.file) });
        // The toolkit delivers a drop to the widget that accepted the drag.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&panel, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        if (enter.isAccepted()) {
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&panel, &drop);
        }
        EXPECT_EQ(started, c.started ? QStringList { c.file } : QStringList());
        EXPECT_EQ(lines.count(LOG_INFO, c.message), c.message.isEmpty() ? 0 : 1);
    }
}

// Backup and restore open their dialog only for a phone in main OS; the
// backup dialog proposes a file and a factory folder in the documents folder
// named after the phone and the day, and both dialogs log through the panel.
TEST_F(QPhoneWidgetTest, BackupAndRestoreOpenTheirDialogOnlyInMainOs)
{
    const QString documents
        = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QDir::separator();
    const QString day = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    const struct
    {
        const char* name;
        bool backup;
        DeviceState state;
        const char* dialogClass;
        QString warning;
    } cases[] = {
        { "backup in main OS", true, Mos, "DialogBackup", QString() },
        { "restore in main OS", false, Mos, "DialogRestore", QString() },
        { "backup in POS", true, Pos, nullptr, QStringLiteral("The device must be in MOS to backup it") },
        { "restore in POS", false, Pos, nullptr, QStringLiteral("The device must be in MOS to restore it") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPhoneWidget panel(nullptr, FlashDevice2Ptr());
        panel.setDevice(device(c.state));
        guitest::LogLines lines(panel.getLogHandler());
        QString shownClass;
        QString file;
        QString folder;
        guitest::ModalAnswerer answers;
        answers.then([&](QWidget* dialog) {
            shownClass = QString::fromLatin1(dialog->metaObject()->className());
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_filename"))) {
                file = edit->text();
            }
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_factorypath"))) {
                folder = edit->text();
            }
            dialog->findChild<QPushButton*>(QStringLiteral("pushButton_Cancel"))->click();
        });
        QMetaObject::invokeMethod(&panel, c.backup ? "backupDevice" : "restoreDevice", Qt::DirectConnection);
        if (c.dialogClass == nullptr) {
            EXPECT_EQ(answers.answered(), 0);
            EXPECT_EQ(lines.count(LOG_WARNING, c.warning), 1);
            continue;
        }
        EXPECT_EQ(answers.answered(), 1);
        EXPECT_EQ(shownClass, QString::fromLatin1(c.dialogClass));
        if (c.backup) {
            EXPECT_EQ(file,
                      documents + QStringLiteral("backup_") + kPhone + QLatin1Char('_') + day
                          + QStringLiteral(".ab"));
            EXPECT_EQ(folder, documents + QStringLiteral("factory_") + kPhone + QLatin1Char('_') + day);
        } else {
            // The restore dialog's cancel is logged, through the panel.
            EXPECT_EQ(lines.count(LOG_INFO, DialogRestore::CANCELLED_BY_USER), 1);
        }
    }
}

TEST_F(QPhoneWidgetTest, ALostDeviceIsReleasedOnlyWhenIdle)
{
    const struct
    {
        const char* name;
        FlashDevice2::FlashState state;
        bool kept;
    } cases[] = {
        { "idle", FlashDevice2::Idle, false },
        { "preparing", FlashDevice2::Preparing, true },
        { "flashing", FlashDevice2::Flashing, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr phone = device(Pos, c.state);
        QPhoneWidget panel(nullptr, FlashDevice2Ptr());
        panel.setDevice(phone);
        const PortNumber port = panel.getPort();
        enginetest::apply(*phone, enginetest::entry(Pos, kPhone, false));
        QMetaObject::invokeMethod(&panel, "deviceLost", Q_ARG(DevicePtr, phone));
        EXPECT_EQ(panel.getDevice() == phone, c.kept);
        EXPECT_EQ(panel.getPort(), port);
        EXPECT_EQ(panel.getPlatformSerial(), kPhone);
    }
}

} // namespace

namespace {

// Panels destroyed while their battery reads run: each result finds its panel
// gone and is dropped, and the device is released after the last read.
TEST_F(QPhoneWidgetTest, PanelsDestroyedWhileTheirBatteryIsReadStress)
{
    ASSERT_TRUE(m_sim.add(kPhone, QStringLiteral("device")));
    m_sim.exportEnvironment();
    const FlashDevice2Ptr phone = androidDevice(vqtest::SimDevices::adbPath());
    QPointer<FlashDevice2> watched(phone.data());
    for (int round = 0; round < 20; ++round) {
        auto panel = std::make_unique<QPhoneWidget>(nullptr, FlashDevice2Ptr());
        panel->setDevice(phone);
        manager(phone)->deviceUpdated(DummyDevice());
        QMetaObject::invokeMethod(panel.get(), "updateBatt");
        if (round % 2 == 0) {
            QCoreApplication::processEvents();
        }
        panel.reset();
    }
    QPhoneWidget::waitForBatteryReads();
    QCoreApplication::processEvents();
    EXPECT_FALSE(watched.isNull());
}

// Counts the events of one type that reach a widget or one of its children.
class EventCounter : public QObject
{
public:
    EventCounter(QWidget* p_pkRoot, QEvent::Type p_eType)
        : m_pkRoot(p_pkRoot)
        , m_eType(p_eType)
    {
        qApp->installEventFilter(this);
    }
    ~EventCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent) override
    {
        auto* widget = qobject_cast<QWidget*>(p_pkWatched);
        if (p_pkEvent->type() == m_eType && widget != nullptr
            && (widget == m_pkRoot || m_pkRoot->isAncestorOf(widget))) {
            ++count;
        }
        return false;
    }

private:
    QWidget* m_pkRoot;
    QEvent::Type m_eType;
};

// A flash signal reaches every panel, once per command of every device. The
// panel's own shows it, and the window paints it with its next update: a
// signal paints nothing itself, so a burst of them from eight phones costs
// the GUI thread one window paint, not one per signal.
TEST_F(QPhoneWidgetTest, FlashSignalsLeaveThePaintingToTheEventLoop)
{
    const FlashDevice2Ptr phone = device(Pos, FlashDevice2::Flashing);
    const std::unique_ptr<QPhoneWidget> shown = shownPanel(phone);
    QPhoneWidget& panel = *shown;
    auto* bar = child<QProgressBar>(panel, "progressBar");
    ASSERT_TRUE(vqtest::waitUntil([&] { return bar->isVisible(); }));
    QCoreApplication::processEvents();

    const struct
    {
        const char* name;
        std::function<void()> signal;
        int value;
        int maximum;
    } cases[] = {
        { "started",
          [&] { QMetaObject::invokeMethod(&panel, "onFlashStarted", Q_ARG(FlashDevice2Ptr, phone)); }, 0,
          100 },
        { "progress",
          [&] {
              QMetaObject::invokeMethod(&panel, "onFlashProgressed", Q_ARG(FlashDevice2Ptr, phone),
                                        Q_ARG(uint64_t, 2), Q_ARG(uint64_t, 5));
          },
          2, 5 },
        { "progress with a new total",
          [&] {
              QMetaObject::invokeMethod(&panel, "onFlashProgressed", Q_ARG(FlashDevice2Ptr, phone),
                                        Q_ARG(uint64_t, 3), Q_ARG(uint64_t, 9));
          },
          3, 9 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventCounter paints(&panel, QEvent::Paint);
        c.signal();
        EXPECT_EQ(paints.count, 0);
        EXPECT_EQ(bar->value(), c.value);
        EXPECT_EQ(bar->maximum(), c.maximum);
        EXPECT_TRUE(vqtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return paints.count > 0;
        }));
    }
}

// The refresh runs for every flash signal and every few seconds; a tool tip or
// style sheet set again unchanged would re-polish the widget each time.
TEST_F(QPhoneWidgetTest, ARefreshSetsOnlyTheToolTipsThatChange)
{
    const FlashDevice2Ptr phone = device(Pos, FlashDevice2::Flashing);
    QPhoneWidget panel(nullptr, FlashDevice2Ptr());
    panel.setDevice(phone);
    const QString shown = tip(panel);
    EventCounter tips(&panel, QEvent::ToolTipChange);
    EventCounter styles(&panel, QEvent::StyleChange);
    panel.update();
    QMetaObject::invokeMethod(&panel, "onFlashStarted", Q_ARG(FlashDevice2Ptr, phone));
    QMetaObject::invokeMethod(&panel, "onFlashProgressed", Q_ARG(FlashDevice2Ptr, phone), Q_ARG(uint64_t, 1),
                              Q_ARG(uint64_t, 5));
    EXPECT_EQ(tips.count, 0);
    EXPECT_EQ(styles.count, 0);
    EXPECT_EQ(tip(panel), shown);
}

// The engine's flash signals as they reach a panel, one step each.
using Step = std::function<void(QPhoneWidget&, const FlashDevice2Ptr&)>;

void started(QPhoneWidget& panel, const FlashDevice2Ptr& phone)
{
    QMetaObject::invokeMethod(&panel, "onFlashStarted", Q_ARG(FlashDevice2Ptr, phone));
}

Step progress(uint64_t done, uint64_t total)
{
    return [done, total](QPhoneWidget& panel, const FlashDevice2Ptr& phone) {
        QMetaObject::invokeMethod(&panel, "onFlashProgressed", Q_ARG(FlashDevice2Ptr, phone),
                                  Q_ARG(uint64_t, done), Q_ARG(uint64_t, total));
    };
}

Step info(const QString& text)
{
    return [text](QPhoneWidget& panel, const FlashDevice2Ptr& phone) {
        QMetaObject::invokeMethod(&panel, "onFlashInfo", Q_ARG(FlashDevice2Ptr, phone), Q_ARG(QString, text));
    };
}

Step finished(FlashTypes::FlashStatus status, FlashTypes::CommandType type)
{
    return [status, type](QPhoneWidget& panel, const FlashDevice2Ptr& phone) {
        QMetaObject::invokeMethod(&panel, "onFlashFinished", Q_ARG(FlashDevice2Ptr, phone),
                                  Q_ARG(FlashTypes::FlashStatus, status),
                                  Q_ARG(FlashTypes::CommandType, type));
    };
}

// A finished flash always leaves its own result on the panel. A run writes
// its result text before it ends; a flash refused before it ran (a reboot that
// failed, a device in recovery, the wrong device type) has none, or only its
// reason, and the panel must not go on showing the text, progress and icon of
// the flash before under the new result's colour.
TEST_F(QPhoneWidgetTest, AFinishedFlashShowsItsOwnResult)
{
    const QString success = kPhone + QStringLiteral(": Flash success (duration: 1 s and 1 ms)");
    // The flash before: a run to its successful end.
    const std::vector<Step> before
        = { started,        progress(0, 4), info(QStringLiteral("Flash boot")),
            progress(4, 4), info(success),  finished(FlashTypes::Success, FlashTypes::Internal) };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        QString status;
        int value;
        int maximum;
    } cases[] = {
        // Without progress the whole bar takes the result's colour.
        { "a reboot into the start state failed",
          { started, finished(FlashTypes::Failed, FlashTypes::InitialDeviceState) },
          kPhone + QStringLiteral(": Flash failed (Initial device state)"),
          1,
          1 },
        { "refused without a start",
          { finished(FlashTypes::Failed, FlashTypes::InitialDeviceState) },
          kPhone + QStringLiteral(": Flash failed (Initial device state)"),
          1,
          1 },
        { "cancelled before it ran",
          { started, finished(FlashTypes::Cancelled, FlashTypes::DeviceEnumeration) },
          kPhone + QStringLiteral(": Flash cancelled"),
          1,
          1 },
        { "a run's own result stays",
          { started, progress(1, 3), info(kPhone + QStringLiteral(": Flash failed (Fastboot)")),
            finished(FlashTypes::Failed, FlashTypes::Fastboot) },
          kPhone + QStringLiteral(": Flash failed (Fastboot)"),
          1,
          3 },
        { "the engine's refusal reason gives way to the result",
          { started, progress(1, 1), info(QStringLiteral("Wrong device type")),
            finished(FlashTypes::Failed, FlashTypes::WrongDeviceType) },
          kPhone + QStringLiteral(": Flash failed (Wrong device type)"),
          1,
          1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr phone = device(Pos);
        QPhoneWidget panel(nullptr, FlashDevice2Ptr());
        panel.setDevice(phone);
        for (const Step& step : before) {
            step(panel, phone);
        }
        ASSERT_EQ(text(panel, "status"), success);
        for (const Step& step : c.steps) {
            step(panel, phone);
        }
        EXPECT_EQ(text(panel, "status"), c.status);
        auto* bar = child<QProgressBar>(panel, "progressBar");
        EXPECT_EQ(bar->value(), c.value);
        EXPECT_EQ(bar->maximum(), c.maximum);
        EXPECT_TRUE(showsPixmap(panel, "scriptId", QStringLiteral(":/icons/icons/unknown_file.png")));
        EXPECT_TRUE(child<QLabel>(panel, "scriptId")->toolTip().isEmpty());
    }
}

// A second flash on a panel starts over nothing of the first one's: no result
// text, no progress, the running colour; whatever the first one left.
TEST_F(QPhoneWidgetTest, ASecondFlashStartsWithNoneOfTheFirstOnesResult)
{
    const struct
    {
        const char* name;
        QString result;
        FlashTypes::FlashStatus status;
    } cases[] = {
        { "after a success", kPhone + QStringLiteral(": Flash success (duration: 1 s and 1 ms)"),
          FlashTypes::Success },
        { "after a failure", kPhone + QStringLiteral(": Flash failed (Fastboot)"), FlashTypes::Failed },
        { "after a cancel", kPhone + QStringLiteral(": Flash cancelled"), FlashTypes::Cancelled },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr phone = device(Pos);
        QPhoneWidget panel(nullptr, FlashDevice2Ptr());
        panel.setDevice(phone);
        auto* bar = child<QProgressBar>(panel, "progressBar");
        const QString running = bar->styleSheet();
        QMetaObject::invokeMethod(&panel, "onFlashStarted", Q_ARG(FlashDevice2Ptr, phone));
        QMetaObject::invokeMethod(&panel, "onFlashProgressed", Q_ARG(FlashDevice2Ptr, phone),
                                  Q_ARG(uint64_t, 3), Q_ARG(uint64_t, 4));
        QMetaObject::invokeMethod(&panel, "onFlashInfo", Q_ARG(FlashDevice2Ptr, phone),
                                  Q_ARG(QString, c.result));
        QMetaObject::invokeMethod(&panel, "onFlashFinished", Q_ARG(FlashDevice2Ptr, phone),
                                  Q_ARG(FlashTypes::FlashStatus, c.status),
                                  Q_ARG(FlashTypes::CommandType, FlashTypes::Fastboot));
        ASSERT_EQ(text(panel, "status"), c.result);
        ASSERT_NE(bar->styleSheet(), running);

        QMetaObject::invokeMethod(&panel, "onFlashStarted", Q_ARG(FlashDevice2Ptr, phone));
        EXPECT_EQ(text(panel, "status"), QString());
        EXPECT_EQ(child<QLabel>(panel, "status")->toolTip(), QString());
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->styleSheet(), running);
        EXPECT_TRUE(showsPixmap(panel, "scriptId", QStringLiteral(":/icons/icons/unknown_file.png")));
    }
}

// A flash that ends in its wait for the phone (the enumeration time-out, Stop
// during the wait) or before its run (a start state the run refuses, a
// refused reboot) made no progress, and its phone may still be away
// rebooting. The panel shows that end as any other: the result words, a bar
// in which a person sees the result's colour, and a button that has left
// "Stop". A bar that waited without a total (busy, a block sweeping across
// it on a style animation) leaves busy mode, and no animation goes on
// updating the finished panel.
TEST_F(QPhoneWidgetTest, AFlashEndedInItsWaitOrBeforeItRanShowsItsResult)
{
    const QColor red(255, 0, 0);
    const QColor orange(255, 165, 0);
    const struct
    {
        const char* name;
        // After the start, before the end.
        std::vector<Step> steps;
        // The phone is still away, rebooting, when the flash ends.
        bool away;
        FlashTypes::FlashStatus status;
        FlashTypes::CommandType type;
        QString words;
        QColor colour;
    } cases[] = {
        { "the enumeration timed out",
          { progress(0, 0),
            info(QStringLiteral("Device on port 0/1 timeout to be enumerated (TIMEOUT = 5)")) },
          true,
          FlashTypes::Failed,
          FlashTypes::DeviceEnumeration,
          kPhone + QStringLiteral(": Flash failed (Device enumeration)"),
          red },
        { "Stop pressed during the wait",
          { progress(0, 0), info(QStringLiteral("Flash cancelled")) },
          true,
          FlashTypes::Cancelled,
          FlashTypes::DeviceEnumeration,
          kPhone + QStringLiteral(": Flash cancelled"),
          orange },
        { "a start state the run refuses",
          { progress(0, 0), info(QStringLiteral("Invalid start state")), progress(0, 1) },
          false,
          FlashTypes::Failed,
          FlashTypes::InitialDeviceState,
          kPhone + QStringLiteral(": Flash failed (Initial device state)"),
          red },
        { "a reboot into the start state refused",
          {},
          false,
          FlashTypes::Failed,
          FlashTypes::InitialDeviceState,
          kPhone + QStringLiteral(": Flash failed (Initial device state)"),
          red },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr phone = device(Mos, FlashDevice2::Flashing);
        const std::unique_ptr<QPhoneWidget> shown = shownPanel(phone);
        QPhoneWidget& panel = *shown;
        auto* bar = child<QProgressBar>(panel, "progressBar");
        started(panel, phone);
        if (c.away) {
            enginetest::apply(*phone, enginetest::entry(Mos, kPhone, false));
        }
        for (const Step& step : c.steps) {
            step(panel, phone);
        }
        // A busy bar's animation is a child of the bar while it runs.
        const auto animated = [bar] { return !bar->findChildren<QAbstractAnimation*>().isEmpty(); };
        if (bar->minimum() == bar->maximum()) {
            ASSERT_TRUE(vqtest::waitUntil(animated));
        }

        phone->setFlashState(FlashDevice2::Idle);
        finished(c.status, c.type)(panel, phone);
        QCoreApplication::processEvents();
        EXPECT_EQ(text(panel, "status").toStdString(), c.words.toStdString());
        EXPECT_TRUE(bar->isVisible());
        EXPECT_GE(pixelsOfColour(*bar, c.colour), bar->width() * bar->height() / 2);
        EXPECT_FALSE(button(panel)->isStarted());
        EXPECT_EQ(button(panel)->text().toStdString(), "Start to flash");
        EXPECT_EQ(button(panel)->isEnabled(), !c.away);
        if (c.away) {
            // The phone, away when its flash ended, is lost: the panel lets it go.
            QMetaObject::invokeMethod(&panel, "deviceLost", Q_ARG(DevicePtr, phone));
            EXPECT_FALSE(panel.getDevice());
            EXPECT_EQ(button(panel)->text().toStdString(), "Start to flash");
            EXPECT_FALSE(button(panel)->isEnabled());
        }

        EXPECT_TRUE(vqtest::waitUntil([&] { return !animated(); }, 3000));
        EventCounter sweeps(bar, QEvent::StyleAnimationUpdate);
        QElapsedTimer watched;
        watched.start();
        vqtest::waitUntil([&] { return watched.elapsed() > 500; });
        EXPECT_EQ(sweeps.count, 0);
    }
}

} // namespace

// A last command that reboots the phone (fastboot reboot) makes it leave
// while the engine is still ending the flash: the device is idle, lost, and
// the panel lets it go, before the end of the flash reaches the panel. The
// end still shows on the panel it ran on, in its colour and words; an end
// that arrives after another device took the panel leaves that one alone.
TEST_F(QPhoneWidgetTest, TheEndOfAFlashWhosePhoneLeftFirstShowsItsResult)
{
    const QColor lime(0, 255, 0);
    const QColor red(255, 0, 0);
    const QColor orange(255, 165, 0);
    const struct
    {
        const char* name;
        FlashTypes::FlashStatus status;
        FlashTypes::CommandType type;
        QString words;
        QColor colour;
    } cases[] = {
        { "a success", FlashTypes::Success, FlashTypes::Internal,
          kPhone + QStringLiteral(": Flash success (duration: 9 s and 030 ms)"), lime },
        { "a failure", FlashTypes::Failed, FlashTypes::Fastboot,
          kPhone + QStringLiteral(": Flash failed (Fastboot)"), red },
        { "a cancel", FlashTypes::Cancelled, FlashTypes::Fastboot,
          kPhone + QStringLiteral(": Flash cancelled"), orange },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr phone = device(Pos, FlashDevice2::Flashing);
        const std::unique_ptr<QPhoneWidget> shown = shownPanel(phone);
        QPhoneWidget& panel = *shown;
        auto* bar = child<QProgressBar>(panel, "progressBar");
        for (const Step& step : std::vector<Step> { started, progress(5, 5), info(c.words) }) {
            step(panel, phone);
        }
        phone->setFlashState(FlashDevice2::Idle);
        enginetest::apply(*phone, enginetest::entry(Pos, kPhone, false));
        QMetaObject::invokeMethod(&panel, "deviceLost", Q_ARG(DevicePtr, phone));
        ASSERT_FALSE(panel.getDevice());

        finished(c.status, c.type)(panel, phone);
        QCoreApplication::processEvents();
        EXPECT_EQ(text(panel, "status").toStdString(), c.words.toStdString());
        EXPECT_GE(pixelsOfColour(*bar, c.colour), bar->width() * bar->height() / 2);
        EXPECT_TRUE(text(panel, "port").contains(QStringLiteral("Disconnected")));
    }

    // Another device took the panel before the end of the first one's flash.
    const FlashDevice2Ptr first = device(Pos, FlashDevice2::Flashing);
    const std::unique_ptr<QPhoneWidget> shown = shownPanel(first);
    QPhoneWidget& panel = *shown;
    auto* bar = child<QProgressBar>(panel, "progressBar");
    started(panel, first);
    first->setFlashState(FlashDevice2::Idle);
    QMetaObject::invokeMethod(&panel, "deviceLost", Q_ARG(DevicePtr, first));
    const FlashDevice2Ptr second = device(Pos, FlashDevice2::Idle, QStringLiteral("PHONE8"));
    panel.setDevice(second);
    const QString style = bar->styleSheet();
    const QString status = text(panel, "status");
    finished(FlashTypes::Failed, FlashTypes::Fastboot)(panel, first);
    EXPECT_EQ(bar->styleSheet(), style);
    EXPECT_EQ(text(panel, "status"), status);
}

// The station's cycle: a flashed phone is taken away and the next one is
// plugged into its port, where the window gives it the same panel. A phone
// known by another serial of a kind (platform or SoC) than the one flashed
// there starts with an empty status area; the same phone coming back, in its
// mode or another, keeps the result of its flash.
TEST_F(QPhoneWidgetTest, APhoneSwappedIntoThePortShowsNoneOfThePreviousResult)
{
    const QColor lime(0, 255, 0);
    const struct
    {
        const char* name;
        DeviceState flashedState;
        QString flashedSerial;
        DeviceState nextState;
        QString nextSerial;
        bool kept;
    } cases[] = {
        { "another phone, another platform serial", Pos, "PHONE3", Pos, "SWAPPED", false },
        { "another board, another SoC serial", DnxFw, "SOC3", DnxFw, "SOC4", false },
        { "the same phone back in its mode", Pos, "PHONE3", Pos, "PHONE3", true },
        { "the same phone back in its download mode", Pos, "PHONE3", DnxOs, "SOC3", true },
        { "the same board back on its platform", DnxFw, "SOC3", Mos, "PHONE3", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FlashDevice2Ptr flashed = device(c.flashedState, FlashDevice2::Flashing, c.flashedSerial);
        const std::unique_ptr<QPhoneWidget> shown = shownPanel(flashed);
        QPhoneWidget& panel = *shown;
        auto* bar = child<QProgressBar>(panel, "progressBar");
        const QString result = c.flashedSerial + QStringLiteral(": Flash success (duration: 7 s and 289 ms)");
        for (const Step& step : std::vector<Step> { started, progress(4, 4), info(result) }) {
            step(panel, flashed);
        }
        flashed->setFlashState(FlashDevice2::Idle);
        finished(FlashTypes::Success, FlashTypes::Internal)(panel, flashed);
        QCoreApplication::processEvents();
        ASSERT_EQ(text(panel, "status").toStdString(), result.toStdString());
        ASSERT_GE(pixelsOfColour(panel, lime), bar->width() * bar->height() / 2);

        // Taken away; then a phone is plugged into the port.
        enginetest::apply(*flashed, enginetest::entry(c.flashedState, c.flashedSerial, false));
        QMetaObject::invokeMethod(&panel, "deviceLost", Q_ARG(DevicePtr, flashed));
        ASSERT_FALSE(panel.getDevice());
        const FlashDevice2Ptr next = device(c.nextState, FlashDevice2::Idle, c.nextSerial);
        panel.setDevice(next);
        QCoreApplication::processEvents();

        EXPECT_EQ(text(panel, "status").toStdString(), c.kept ? result.toStdString() : std::string());
        EXPECT_EQ(child<QLabel>(panel, "status")->toolTip(), QString());
        EXPECT_EQ(bar->isVisible(), c.kept);
        const int limePixels = pixelsOfColour(panel, lime);
        if (c.kept) {
            EXPECT_GE(limePixels, bar->width() * bar->height() / 2);
        } else {
            EXPECT_EQ(limePixels, 0);
        }
    }
}
