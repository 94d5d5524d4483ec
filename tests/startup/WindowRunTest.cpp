// The window run in-process (Vorteq::init(app, true)) over simulated phones,
// used as a new user would: the phones show up on their panels, an archive
// dropped on the "Flash" tool button loads, the group dialog unchecks a
// group, "Start to flash" and "Yes" flash both phones to the end, a failing
// configuration ends red, and a flash file dropped on one panel flashes that
// phone only; Options adds an external tool that a flash then runs. Also the
// free-space check of the temporary folder's volume and the working directory
// of the run. A stop signal in on-demand mode while a firmware download does
// not look at its cancel records the flash as cut once the shut-down's bound
// has run out.

#include "../sim/SimDevices.h"
#include "FlashManagerApplication.h"
#include "GuiTestSupport.h"
#include "Vorteq.h"

#include <CommandRegistration.h>
#include <DeviceManager.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FlashBasicDialog.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <MainWindow.h>
#include <MessageHandler.h>
#include <OsQuery.h>
#include <ProcessProbe.h>
#include <QPhoneWidget.h>
#include <ToolConst.h>
#include <ToolStop.h>

#include <FileBrowserWidget.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QMessageBox>
#include <QRegularExpression>

#include <QAction>
#include <QCloseEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSemaphore>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const QString kPhone1 = QStringLiteral("PHONE1");
const QString kPhone2 = QStringLiteral("PHONE2");

// The free bytes the injected query answers.
uint64_t g_freeBytes = 0;
uint64_t injectedFreeBytes(const char*, bool* ok)
{
    if (ok != nullptr) {
        *ok = true;
    }
    return g_freeBytes;
}

// The station's rounds held off, as a flash's command holds them, until
// released: no round sees the phones or lets one go meanwhile.
class HeldRounds
{
public:
    HeldRounds(DeviceManager& p_kManager, const PortNumber& p_kPort)
        : m_kManager(p_kManager)
        , m_kPort(p_kPort)
    {
        hold();
    }
    ~HeldRounds() { release(); }
    HeldRounds(const HeldRounds&) = delete;
    HeldRounds& operator=(const HeldRounds&) = delete;

    // Waits for a round under way to end.
    void hold()
    {
        if (!m_bHeld) {
            m_kManager.blockScan(m_kPort);
            m_bHeld = true;
        }
    }
    void release()
    {
        if (m_bHeld) {
            m_kManager.unblockScan(m_kPort);
            m_bHeld = false;
        }
    }

private:
    DeviceManager& m_kManager;
    const PortNumber m_kPort;
    bool m_bHeld = false;
};

class WindowRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.isValid());
        m_registry = new ExternalToolManager(vqtest::binDir());
        m_registry->setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
        m_registry->setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
        FlashUtils::m_pkManager = m_registry;
        FMConst::applicationLogEnabled_ = false;
        ToolConst::RELOAD_LOCAL_TAB_SETTINGS = false;
        Vorteq::diskFreeQuery = &injectedFreeBytes;
        g_freeBytes = FMConst::MIN_DISK_SPACE_WARNING_VALUE + 1;
    }

    void TearDown() override
    {
        m_controller.reset();
        if (m_bResultsRecorded) {
            FMConst::flashLogResultEnabled_ = m_savedResultsEnabled;
            FMConst::logDirectory_ = m_savedResultsDir;
        }
        if (m_app) {
            MessageHandler::releaseInstance();
            m_app.reset();
        }
        FlashUtils::m_pkManager = nullptr;
        delete m_registry;
        Vorteq::diskFreeQuery = &getWinDiskFreeBytes;
        QDir::setCurrent(m_sSavedDirectory);
        FMConst::applicationLogEnabled_ = m_bSavedLogEnabled;
        ToolConst::RELOAD_LOCAL_TAB_SETTINGS = m_bSavedReload;
        FMConst::ON_DEMAND_FLASH = m_bSavedOnDemand;
        FMConst::USE_TRELK_SOLO = m_bSavedSolo;
        m_sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    }

    // The application object as the program makes it, the message log and
    // its recorder, then the window run.
    MainWindow* startWindowRun()
    {
        m_sim.exportEnvironment();
        m_argv = { m_sProgram.data(), nullptr };
        m_app = std::make_unique<FlashManagerApplication>(m_argc, m_argv.data(), true);
        QCoreApplication::setApplicationName(QStringLiteral("Corvane") + QChar(0x00AE)
                                             + QStringLiteral(" Vorteq Lite"));
        QCoreApplication::setApplicationVersion(QStringLiteral("5.3.4.1"));
        m_app->setProperty("APP_FULL_VERSION", QStringLiteral("5.3.4.1"));
        m_app->setProperty("APP_ARCH", QStringLiteral("x64"));
        m_app->setProperty("APP_BUILD_TIME", QStringLiteral("Thursday October 15th 2015, 13:55:27 UTC"));
        for (const char* name : { "FONT_SIZE_GENERAL", "FONT_SIZE_DEVICE_WIDGET", "FONT_SIZE_LOG_BUTTON",
                                  "FONT_SIZE_TOOL_BUTTON", "FONT_SIZE_LOGGER" }) {
            m_app->setProperty(name, 11);
        }
        CommandRegistration::initFactories();
        MessageHandler::instance()->setLogLevel(LOG_TRACE);
        m_lines = std::make_unique<guitest::LogLines>();
        m_controller = std::make_unique<Vorteq>();
        m_iInit = m_controller->init(m_app.get(), true);
        return m_controller->getMainWindow();
    }

    // The panels that show a device, in panel order.
    std::vector<QPhoneWidget*> shownPanels() const
    {
        std::vector<QPhoneWidget*> shown;
        for (QPhoneWidget* panel : m_controller->getMainWindow()->findChildren<QPhoneWidget*>()) {
            if (panel->isVisible() && panel->getDevice()) {
                shown.push_back(panel);
            }
        }
        return shown;
    }

    QPhoneWidget* panelOf(const QString& serial) const
    {
        for (QPhoneWidget* panel : shownPanels()) {
            if (panel->getDevice()->getSerial() == serial) {
                return panel;
            }
        }
        return nullptr;
    }

    // The phone's panel shows it back from the reboot that ended its flash:
    // in its main OS, idle.
    bool backInMainOs(const QString& serial) const
    {
        QPhoneWidget* panel = panelOf(serial);
        return panel != nullptr && panel->getDevice()->isConnected() && panel->getDevice()->getState() == Mos
            && !panel->getDevice()->isBusy();
    }

    bool panelsConnected(int count) const
    {
        const std::vector<QPhoneWidget*> shown = shownPanels();
        int connected = 0;
        for (QPhoneWidget* panel : shown) {
            connected += panel->findChild<QLabel*>(QStringLiteral("port"))
                             ->text()
                             .contains(QStringLiteral("Connected on port"))
                ? 1
                : 0;
        }
        return connected == count;
    }

    static void drop(QWidget* target, const QString& file) { guitest::dropFile(target, file); }

    template <class T> T* child(const char* name) const
    {
        return m_controller->getMainWindow()->findChild<T*>(QString::fromLatin1(name));
    }

    // Copies the fixture into the work folder under the name and drops the
    // copy on the "Flash" tool button; true once it has loaded, that is once
    // the main start button is enabled.
    bool loadOnFlashButton(const QString& fixture, const QString& name)
    {
        const QString copy = m_work.filePath(name);
        QDir().mkpath(QFileInfo(copy).path());
        if (!QFile::copy(vqtest::fixture(fixture), copy)) {
            return false;
        }
        drop(child<QToolButton>("toolButtonFlasher"), copy);
        return vqtest::waitUntil([&] { return child<QPushButton>("startFlashingMain")->isEnabled(); }, 30000);
    }

    // The window run started, firmware-download.json loaded on the "Flash"
    // tool button with its images beside it, and on-demand mode switched on
    // from the window. The engine's switches that the mode flips are set
    // back after the test.
    ::testing::AssertionResult startOnDemandFirmwareDownload()
    {
        startWindowRun();
        if (m_iInit != 0) {
            return ::testing::AssertionFailure() << "init gave " << m_iInit;
        }
        if (!QDir().mkpath(m_work.filePath(QStringLiteral("images")))) {
            return ::testing::AssertionFailure() << "no images folder";
        }
        for (const char* image : { "fw-dnx.bin", "fw-image.bin" }) {
            if (!QFile::copy(vqtest::fixture(QStringLiteral("startup/cli/images/")) + QLatin1String(image),
                             m_work.filePath(QStringLiteral("images/")) + QLatin1String(image))) {
                return ::testing::AssertionFailure() << image << " not copied";
            }
        }
        if (!loadOnFlashButton(QStringLiteral("startup/cli/firmware-download.json"),
                               QStringLiteral("firmware-download.json"))) {
            return ::testing::AssertionFailure() << "flash file not loaded\n"
                                                 << m_lines->dump().toStdString();
        }
        child<QCheckBox>("useOnDemandMode")->setChecked(true);
        child<QPushButton>("startFlashingMain")->click();
        if (!m_lines->dump().contains(MainWindow::ON_DEMAND_STARTED_MESSAGE)) {
            return ::testing::AssertionFailure() << "on-demand mode not started\n"
                                                 << m_lines->dump().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    // The window run started with the phones on their panels and
    // two-groups.zip loaded on the "Flash" tool button.
    ::testing::AssertionResult startWithTwoGroupsLoaded(int phones)
    {
        startWindowRun();
        if (m_iInit != 0) {
            return ::testing::AssertionFailure() << "init gave " << m_iInit;
        }
        if (!vqtest::waitUntil([&] { return panelsConnected(phones); }, 30000)) {
            return ::testing::AssertionFailure() << "phones not on their panels\n"
                                                 << m_lines->dump().toStdString();
        }
        if (!loadOnFlashButton(QStringLiteral("window/two-groups.zip"), QStringLiteral("two-groups.zip"))) {
            return ::testing::AssertionFailure() << "flash file not loaded\n"
                                                 << m_lines->dump().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    // The panels (two unless told) ended their flash with the colour and the
    // main button is back to its start text.
    bool flashesEnded(const char* colour, size_t panels = 2) const
    {
        const std::vector<QPhoneWidget*> shown = shownPanels();
        if (shown.size() != panels) {
            return false;
        }
        for (QPhoneWidget* panel : shown) {
            auto* bar = panel->findChild<QProgressBar*>(QStringLiteral("progressBar"));
            if (!bar->styleSheet().contains(
                    QStringLiteral("background-color: %1;}").arg(QLatin1String(colour)))) {
                return false;
            }
            if (QLatin1String(colour) == QLatin1String("lime") && bar->value() != bar->maximum()) {
                return false;
            }
        }
        return child<QPushButton>("startFlashingMain")->text() == QLatin1String("Start to flash");
    }

    // The log's lines of the level that hold the text, whatever source
    // ("[Port ...] ") stands before it.
    int logCount(int level, const QString& text) const
    {
        int count = 0;
        const QString tag = QString::number(level) + QStringLiteral(": ");
        for (const QString& line : m_lines->dump().split(QLatin1Char('\n'))) {
            count += line.startsWith(tag) && line.contains(text) ? 1 : 0;
        }
        return count;
    }

    int commandCount(const QString& serial, const QString& text) const
    {
        int count = 0;
        for (const QString& line : m_sim.commandLog(serial)) {
            count += line.contains(text) ? 1 : 0;
        }
        return count;
    }

    // File > Exit while the start of the flash of a phone in its main OS
    // reboots it into its boot loader (the reboot held by the simulation),
    // the question answered with the button; the reboot is let go once the
    // question is answered. Result files go into the work folder's
    // "results"; "RESULT/ERROR/REASON" of each is in *results.
    void exitWhileTheStartReboots(const QString& answer, QStringList* results)
    {
        struct Restore
        {
            ~Restore()
            {
                sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0);
                FMConst::flashLogResultEnabled_ = enabled;
                FMConst::logDirectory_ = directory;
            }
            vqtest::SimDevices& sim;
            bool enabled;
            QString directory;
        } restore { m_sim, FMConst::flashLogResultEnabled_, FMConst::logDirectory_ };
        const QString resultsDir = m_work.filePath(QStringLiteral("results"));
        FMConst::flashLogResultEnabled_ = true;
        FMConst::logDirectory_ = resultsDir;

        ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("device")));
        ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("reboot")));
        MainWindow* window = startWindowRun();
        ASSERT_EQ(m_iInit, 0);
        ASSERT_TRUE(vqtest::waitUntil([&] { return panelsConnected(1); }, 30000))
            << m_lines->dump().toStdString();
        ASSERT_TRUE(
            loadOnFlashButton(QStringLiteral("window/two-groups.zip"), QStringLiteral("two-groups.zip")))
            << m_lines->dump().toStdString();
        child<QPushButton>("startFlashingMain")->click();
        const QString reboot = QStringLiteral("adb -s ") + kPhone1 + QStringLiteral(" reboot bootloader");
        ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.toolLog().contains(reboot); }, 30000))
            << m_lines->dump().toStdString();

        QStringList asked;
        guitest::ModalAnswerer answers;
        answers.then([&](QWidget* box) {
            if (auto* question = qobject_cast<QMessageBox*>(box)) {
                asked << question->text();
            }
            guitest::ModalAnswerer::click(box, answer);
            m_sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0);
        });
        child<QAction>("actionExit")->trigger();
        EXPECT_EQ(asked, QStringList { MainWindow::QUIT_WHILE_FLASHING_QUESTION });
        // A close that was accepted hides the window.
        EXPECT_EQ(window->isVisible(), answer != QLatin1String("Yes"));
        if (answer != QLatin1String("Yes")) {
            EXPECT_TRUE(vqtest::waitUntil([&] { return flashesEnded("lime", 1); }, 60000))
                << m_lines->dump().toStdString();
            EXPECT_TRUE(vqtest::waitUntil([&] { return !QDir(resultsDir).isEmpty(); }, 30000));
        }
        *results = resultsIn(resultsDir);
    }

    // "RESULT/ERROR/REASON" of each result file in the folder.
    static QStringList resultsIn(const QString& dir)
    {
        QStringList results;
        QDirIterator it(dir, { QStringLiteral("*.xml") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const auto field = [&text](const char* tag) {
                return QRegularExpression(QStringLiteral("<%1>(.*)</%1>").arg(QLatin1String(tag)))
                    .match(text)
                    .captured(1);
            };
            results << field("RESULT") + QLatin1Char('/') + field("ERROR") + QLatin1Char('/')
                    + field("REASON");
        }
        return results;
    }

    // Result files go into the work folder's "results" for the test.
    QString recordResults()
    {
        m_savedResultsEnabled = FMConst::flashLogResultEnabled_;
        m_savedResultsDir = FMConst::logDirectory_;
        m_bResultsRecorded = true;
        FMConst::flashLogResultEnabled_ = true;
        FMConst::logDirectory_ = m_work.filePath(QStringLiteral("results"));
        return FMConst::logDirectory_;
    }

    // The flash manager's thread has handled every start asked for so far.
    void settleManagerThread()
    {
        QMetaObject::invokeMethod(
            m_controller->getFlashManager(), [] {}, Qt::BlockingQueuedConnection);
    }

    QAbstractButton* panelStartButton(const QString& serial) const
    {
        QPhoneWidget* panel = panelOf(serial);
        return panel != nullptr ? panel->findChild<QAbstractButton*>(QStringLiteral("pushButton_startStop"))
                                : nullptr;
    }

    // Whether the application's event loops have been told to end: a loop
    // started then returns at once.
    static bool eventLoopsEnding()
    {
        QEventLoop probe;
        QTimer::singleShot(0, &probe, &QEventLoop::quit);
        return probe.exec() != 0;
    }

    // The application's event loop, as the program runs it, until the window
    // run ends it; its code. A hang guard only ends it otherwise: the
    // shut-down's own bound ends the loop sooner.
    int execUntilTheRunEnds()
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            ADD_FAILURE() << "the window run did not end";
            QCoreApplication::exit(-1);
        });
        guard.start(120000);
        return m_app->exec();
    }

    // One phone flashing, its "fastboot flash" held, and a second one in its
    // start's reboot, held too; File > Exit answered Yes, in the
    // application's event loop as the program runs it. The cut kills both
    // tools, and the first of the two ends is held on its thread until the
    // second close has come, so that the shut-down waits meanwhile. Once the
    // log shows that it waits for the cut flashes, the second close comes;
    // then, while that wait still goes on, the held reboot is let go. Both
    // flashes are recorded as cut, and the window said it was ending while
    // it waited.
    void secondCloseWhileTheWindowWaits(const std::function<void(MainWindow&)>& secondClose)
    {
        const QString resultsDir = recordResults();
        ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("fastboot")));
        ASSERT_TRUE(m_sim.add(kPhone2, QStringLiteral("device")));
        ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("fastboot"), QStringLiteral("flash")));
        ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("reboot")));
        struct Release
        {
            ~Release()
            {
                sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("flash"), 0);
                sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0);
            }
            vqtest::SimDevices& sim;
        } release { m_sim };
        ASSERT_TRUE(startWithTwoGroupsLoaded(2));
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("Yes"));
        child<QPushButton>("startFlashingMain")->click();
        const QString flash1 = QStringLiteral("fastboot -s ") + kPhone1 + QStringLiteral(" flash boot ");
        const QString reboot2 = QStringLiteral("adb -s ") + kPhone2 + QStringLiteral(" reboot bootloader");
        ASSERT_TRUE(vqtest::waitUntil(
            [&] {
                const QString tools = m_sim.toolLog().join(QLatin1Char('\n'));
                return tools.contains(flash1) && tools.contains(reboot2);
            },
            30000))
            << m_lines->dump().toStdString();

        QSemaphore secondCloseCame;
        std::atomic<bool> endHeld { false };
        QObject holder;
        QObject::connect(
            m_controller->getFlashManager(), &FlashManager::flashFinished, &holder,
            [&] {
                if (QThread::currentThread() != QCoreApplication::instance()->thread()
                    && !endHeld.exchange(true)) {
                    secondCloseCame.tryAcquire(1, vqtest::kHangGuardMs);
                }
            },
            Qt::DirectConnection);
        MainWindow& window = *m_controller->getMainWindow();
        bool closedAgain = false;
        bool visibleWhileWaiting = false;
        QString saidWhileWaiting;
        QTimer waiting;
        QObject::connect(&waiting, &QTimer::timeout, [&] {
            if (!m_lines->dump().contains(QStringLiteral("Waiting for the cancelled flashes to end"))) {
                return;
            }
            waiting.stop();
            visibleWhileWaiting = window.isVisible();
            saidWhileWaiting = child<QLabel>("labelFlashFileLoaded")->text();
            secondClose(window);
            closedAgain = true;
            secondCloseCame.release();
            // Behind what that close may have asked for.
            QMetaObject::invokeMethod(
                &waiting,
                [this] {
                    if (!eventLoopsEnding()) {
                        m_sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0);
                    }
                },
                Qt::QueuedConnection);
        });
        answers.then([&](QWidget* box) {
            guitest::ModalAnswerer::click(box, QStringLiteral("Yes"));
            waiting.start(10);
        });
        QTimer::singleShot(0, child<QAction>("actionExit"), &QAction::trigger);
        EXPECT_EQ(execUntilTheRunEnds(), 0);
        QObject::disconnect(m_controller->getFlashManager(), nullptr, &holder, nullptr);
        EXPECT_TRUE(endHeld.load());
        EXPECT_TRUE(closedAgain);
        EXPECT_TRUE(visibleWhileWaiting);
        EXPECT_EQ(saidWhileWaiting, MainWindow::ENDING_TEXT);
        const QString cut = QStringLiteral("FAIL/36/INTERRUPTED");
        EXPECT_EQ(resultsIn(resultsDir), (QStringList { cut, cut })) << m_lines->dump().toStdString();
        EXPECT_FALSE(m_lines->dump().contains(QStringLiteral("Cancelled flashes still running after")))
            << m_lines->dump().toStdString();
        EXPECT_EQ(commandCount(kPhone2, QStringLiteral(" flash ")), 0);
    }

    // Two phones in their main OS, the first being started, its reboot
    // hanging; File > Exit answered Yes.
    // The second phone's start is asked for before the Yes (the main button
    // starts both), or clicked on its panel while the shut-down waits for
    // the first phone's cut flash.
    void exitAnsweredYesDuringAStart(bool secondBeforeTheYes)
    {
        const QString resultsDir = recordResults();
        ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("device")));
        ASSERT_TRUE(m_sim.add(kPhone2, QStringLiteral("device")));
        // No answer to the reboot until the stop kills its tool.
        ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("reboot")));
        struct Release
        {
            ~Release() { sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0); }
            vqtest::SimDevices& sim;
        } release { m_sim };
        ASSERT_TRUE(startWithTwoGroupsLoaded(2));
        guitest::ModalAnswerer answers;
        if (secondBeforeTheYes) {
            answers.thenClick(QStringLiteral("Yes"));
            child<QPushButton>("startFlashingMain")->click();
        } else {
            panelStartButton(kPhone1)->click();
        }
        const QString reboot1 = QStringLiteral("adb -s ") + kPhone1 + QStringLiteral(" reboot bootloader");
        ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.toolLog().contains(reboot1); }, 30000))
            << m_lines->dump().toStdString();

        QStringList asked;
        bool secondStartable = true;
        bool secondClicked = false;
        // The stop kills the first phone's reboot at once: the shut-down
        // waits for the cut flash only until it reports its end, which is
        // held here, on the engine's thread, until the second phone's panel
        // has been clicked on the window's.
        QObject held;
        if (!secondBeforeTheYes) {
            const auto clicked = std::make_shared<QSemaphore>();
            QObject::connect(
                m_controller->getFlashManager(), &FlashManager::flashFinished, &held,
                [&, clicked] {
                    QMetaObject::invokeMethod(
                        &held,
                        [&, clicked] {
                            QAbstractButton* start = panelStartButton(kPhone2);
                            secondStartable = start != nullptr && start->isEnabled();
                            if (start != nullptr) {
                                start->click();
                            }
                            secondClicked = true;
                            clicked->release();
                        },
                        Qt::QueuedConnection);
                    clicked->tryAcquire(1, vqtest::kHangGuardMs);
                },
                Qt::DirectConnection);
        }
        answers.then([&](QWidget* box) {
            if (auto* question = qobject_cast<QMessageBox*>(box)) {
                asked << question->text();
            }
            guitest::ModalAnswerer::click(box, QStringLiteral("Yes"));
        });
        child<QAction>("actionExit")->trigger();
        EXPECT_EQ(asked, QStringList { MainWindow::QUIT_WHILE_FLASHING_QUESTION });
        settleManagerThread();
        if (!secondBeforeTheYes) {
            EXPECT_TRUE(secondClicked);
            EXPECT_FALSE(secondStartable);
            QObject::disconnect(m_controller->getFlashManager(), nullptr, &held, nullptr);
        }
        EXPECT_EQ(resultsIn(resultsDir), QStringList { QStringLiteral("FAIL/36/INTERRUPTED") })
            << m_lines->dump().toStdString();
        // The station's own reads (its boot mode, its battery) go on; no
        // command of a flash does.
        EXPECT_EQ(commandCount(kPhone2, QStringLiteral("reboot")), 0)
            << m_sim.commandLog(kPhone2).join('\n').toStdString();
        EXPECT_EQ(commandCount(kPhone2, QStringLiteral(" flash ")), 0);
        EXPECT_FALSE(m_sim.toolLog().join('\n').contains(kPhone2 + QStringLiteral(" reboot")))
            << m_sim.toolLog().join('\n').toStdString();
        EXPECT_FALSE(m_lines->dump().contains(QStringLiteral("Cancelled flashes still running after")))
            << m_lines->dump().toStdString();
    }

    vqtest::SimDevices m_sim;
    ExternalToolManager* m_registry = nullptr;
    QByteArray m_sProgram = QByteArray(VQ_GUI_PROGRAM);
    std::vector<char*> m_argv;
    int m_argc = 1;
    std::unique_ptr<FlashManagerApplication> m_app;
    std::unique_ptr<guitest::LogLines> m_lines;
    std::unique_ptr<Vorteq> m_controller;
    int m_iInit = -1;
    QTemporaryDir m_work;

private:
    bool m_bResultsRecorded = false;
    bool m_savedResultsEnabled = false;
    QString m_savedResultsDir;
    const QString m_sSavedDirectory = QDir::currentPath();
    const bool m_bSavedLogEnabled = FMConst::applicationLogEnabled_;
    const bool m_bSavedReload = ToolConst::RELOAD_LOCAL_TAB_SETTINGS;
    const bool m_bSavedOnDemand = FMConst::ON_DEMAND_FLASH;
    const bool m_bSavedSolo = FMConst::USE_TRELK_SOLO;
};

TEST_F(WindowRunTest, TwoPhonesFlashedFromTheMainButtonAndOneFromItsPanel)
{
    ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("fastboot")));
    ASSERT_TRUE(m_sim.add(kPhone2, QStringLiteral("fastboot")));
    MainWindow* window = startWindowRun();
    ASSERT_EQ(m_iInit, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The default size is 1024x768; on the test screen of 800x600 the window
    // opens maximised within it.
    EXPECT_TRUE(window->isMaximized());
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
    ASSERT_TRUE(vqtest::waitUntil([&] { return panelsConnected(2); }, 30000))
        << m_lines->dump().toStdString();

    // The archive dropped on the Flash tool button loads.
    ASSERT_TRUE(loadOnFlashButton(QStringLiteral("window/two-groups.zip"), QStringLiteral("two-groups.zip")))
        << m_lines->dump().toStdString();
    EXPECT_TRUE(child<QLabel>("labelFlashFileLoaded")->text().contains(QStringLiteral("[Fastboot flash]")));

    // The group dialog unchecks the modem group.
    guitest::ModalAnswerer answers;
    answers.then([](QWidget* dialog) {
        QCheckBox* modem = dialog->findChild<QCheckBox*>(QStringLiteral("modem"));
        ASSERT_NE(modem, nullptr);
        modem->setChecked(false);
        guitest::ModalAnswerer::click(dialog, QStringLiteral("OK"));
    });
    child<QToolButton>("toolButton_FlashGroups")->click();
    ASSERT_EQ(answers.answered(), 1);

    // Both phones, after the question.
    answers.thenClick(QStringLiteral("Yes"));
    child<QPushButton>("startFlashingMain")->click();
    ASSERT_TRUE(vqtest::waitUntil([&] { return answers.answered() == 2; }, 10000));
    EXPECT_EQ(answers.texts(), QStringList { MainWindow::FLASH_ALL_QUESTION });
    ASSERT_TRUE(vqtest::waitUntil([&] { return flashesEnded("lime"); }, 60000))
        << m_lines->dump().toStdString();
    for (const QString& phone : { kPhone1, kPhone2 }) {
        SCOPED_TRACE(phone.toStdString());
        EXPECT_EQ(commandCount(phone, QStringLiteral(" flash boot ")), 1);
        EXPECT_EQ(commandCount(phone, QStringLiteral(" flash modem ")), 0);
    }

    // A flash file dropped on the first phone's panel opens the per-device
    // dialog, whose Start flashes that phone only.
    ASSERT_TRUE(vqtest::waitUntil([&] { return backInMainOs(kPhone1); }, 30000));
    QDir().mkpath(m_work.filePath(QStringLiteral("single/images")));
    const QString single = m_work.filePath(QStringLiteral("single/flash.json"));
    ASSERT_TRUE(QFile::copy(vqtest::fixture(QStringLiteral("window/content/flash.json")), single));
    for (const char* image : { "boot.img", "modem.img" }) {
        ASSERT_TRUE(
            QFile::copy(vqtest::fixture(QStringLiteral("window/content/images/") + QLatin1String(image)),
                        m_work.filePath(QStringLiteral("single/images/")) + QLatin1String(image)));
    }
    // The dialog is a child window of the main window: found among its
    // children and started once its file has loaded.
    QTimer startDialog;
    QObject::connect(&startDialog, &QTimer::timeout, [&] {
        auto* dialog = window->findChild<FlashBasicDialog*>();
        QAbstractButton* start = dialog != nullptr && dialog->isVisible()
            ? guitest::buttonByText(dialog, QStringLiteral("Start to flash the device PHONE1"))
            : nullptr;
        if (start != nullptr && start->isEnabled()) {
            startDialog.stop();
            start->click();
        }
    });
    startDialog.start(20);
    // The panel's battery read holds the phone busy a moment now and then; a
    // drop meanwhile is refused with a line, and the operator drops again.
    for (int refused = 0;; ++refused) {
        ASSERT_LT(refused, 20) << m_lines->dump().toStdString();
        ASSERT_TRUE(vqtest::waitUntil([&] { return backInMainOs(kPhone1); }, 30000));
        drop(panelOf(kPhone1), single);
        if (m_lines->dump().count(QPhoneWidget::BUSY_MESSAGE) == refused) {
            break;
        }
    }
    ASSERT_TRUE(
        vqtest::waitUntil([&] { return commandCount(kPhone1, QStringLiteral(" flash boot ")) == 2; }, 60000))
        << m_lines->dump().toStdString();
    ASSERT_TRUE(vqtest::waitUntil(
        [&] { return !panelOf(kPhone1) || !panelOf(kPhone1)->getDevice()->isBusy(); }, 60000));
    EXPECT_EQ(commandCount(kPhone2, QStringLiteral(" flash boot ")), 1);
    // The dialog's own configuration keeps its groups: the modem is flashed.
    EXPECT_EQ(commandCount(kPhone1, QStringLiteral(" flash modem ")), 1);
}

// The station's cycle with a battery read under way: a phone flashed to its
// main OS (a full lime bar) is taken away while its panel reads its battery,
// and another phone is plugged into its port before the read ends. The phone
// that left is lost, the new one is detected with its own serial, and the
// panel it takes shows none of the previous phone's result.
TEST_F(WindowRunTest, APhonePluggedDuringABatteryReadShowsNoneOfThePreviousResult)
{
    const QString next = QStringLiteral("NEWB1");
    const QString heldRead = QStringLiteral("shell-dumpsys");
    ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("fastboot")));
    const QString node = m_sim.node(kPhone1);
    ASSERT_TRUE(startWithTwoGroupsLoaded(1));
    child<QPushButton>("startFlashingMain")->click();
    ASSERT_TRUE(vqtest::waitUntil([&] { return flashesEnded("lime", 1); }, 60000))
        << m_lines->dump().toStdString();
    ASSERT_TRUE(vqtest::waitUntil([&] { return backInMainOs(kPhone1); }, 30000));
    QPhoneWidget* panel = panelOf(kPhone1);
    const FlashDevice2Ptr flashed = panel->getDevice();
    auto* status = panel->findChild<QLabel*>(QStringLiteral("status"));
    auto* bar = panel->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    const QColor lime(0, 255, 0);
    ASSERT_TRUE(status->text().contains(QStringLiteral("Flash success"))) << status->text().toStdString();
    ASSERT_GE(guitest::pixelsOfColour(*panel, lime), bar->width() * bar->height() / 2);

    // The panel's battery reads are held; the phone leaves during one and
    // another one is plugged into its port. A read ends by itself at its
    // time-out, 5 s after it began, sooner than a loaded machine may take
    // for the swap: the station's rounds are held off while the simulation
    // changes, as a flash's command holds them, so that the round that sees
    // the phone gone comes during a read begun just now (that round's
    // listings end at their own time-outs) and no round lets the phone go
    // before the newcomer is on its port.
    struct Release
    {
        ~Release() { sim.setToolDelay(QStringLiteral("adb"), read, 0); }
        vqtest::SimDevices& sim;
        QString read;
    } release { m_sim, heldRead };
    ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("adb"), heldRead));
    DeviceManager* devices = m_controller->getDeviceManager();
    // The rounds' own lines, which tell what each round found.
    devices->getLogHandler()->setFilterLevel(Logger::TRACE);
    HeldRounds rounds(*devices, flashed->getPort());
    const int logBefore = m_lines->dump().size();
    ASSERT_TRUE(m_sim.unplug(kPhone1));
    // A read begun just now, once the one under way, if any, has ended.
    ASSERT_TRUE(vqtest::waitUntil([&] { return !flashed->isBusy(); }));
    ASSERT_TRUE(vqtest::waitUntil([&] { return flashed->isBusy(); }));
    rounds.release();
    // Seen gone, and kept while its read goes on: the log tells it from a
    // phone let go at once, whose port the newcomer would find free.
    ASSERT_TRUE(vqtest::waitUntil([&] { return !flashed->isConnected(); }));
    rounds.hold();
    ASSERT_TRUE(m_lines->dump().mid(logBefore).contains(QStringLiteral("Device disconnected on ")))
        << m_lines->dump().mid(logBefore).toStdString();
    ASSERT_TRUE(m_sim.add(next, QStringLiteral("device"), { QStringLiteral("--node"), node }));
    rounds.release();
    // Listed by adb, its boot mode read: the round offers it for the port.
    const QString bootMode = QStringLiteral("adb -s ") + next + QStringLiteral(" shell getprop ro.bootmode");
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.toolLog().contains(bootMode); }));
    devices->waitForScan(30000);
    m_sim.setToolDelay(QStringLiteral("adb"), heldRead, 0);

    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            QPhoneWidget* shown = panelOf(next);
            return shown != nullptr && shown->getDevice()->isConnected()
                && shown->findChild<QLabel*>(QStringLiteral("port"))
                       ->text()
                       .contains(QStringLiteral("Connected on port"));
        },
        30000))
        << m_lines->dump().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(panelOf(next), panel);
    EXPECT_NE(panel->getDevice().data(), flashed.data());
    EXPECT_EQ(flashed->getSerial(), kPhone1);
    EXPECT_EQ(status->text(), QString());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(guitest::pixelsOfColour(*panel, lime), 0);
    const QString log = m_lines->dump().mid(logBefore);
    // The round that let the phone go found the newcomer on its port: the
    // newcomer reached the object of the phone that left, which took nothing
    // of it.
    EXPECT_TRUE(log.contains(QStringLiteral("1 devices lost, 1 devices found"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Device lost on "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("New device detected on "))) << log.toStdString();
}

// File > Exit while the start of a flash reboots the phone asks as it asks
// for a flash under way. Yes cuts the flash, which the run records as cut
// before it ends, and the phone receives nothing after the reboot already
// under way; No keeps the window and the flash, which goes on to its end.
TEST_F(WindowRunTest, ExitWhileTheStartRebootsThePhoneAsksAndYesRecordsTheFlashAsCut)
{
    QStringList results;
    exitWhileTheStartReboots(QStringLiteral("Yes"), &results);
    EXPECT_EQ(results, QStringList { QStringLiteral("FAIL/36/INTERRUPTED") })
        << m_lines->dump().toStdString();
    EXPECT_EQ(commandCount(kPhone1, QStringLiteral(" flash ")), 0);
}

TEST_F(WindowRunTest, ExitWhileTheStartRebootsThePhoneAsksAndNoLetsTheFlashGoOn)
{
    QStringList results;
    exitWhileTheStartReboots(QStringLiteral("No"), &results);
    EXPECT_EQ(results, QStringList { QStringLiteral("PASS/0/SUCCESS") }) << m_lines->dump().toStdString();
    EXPECT_EQ(commandCount(kPhone1, QStringLiteral(" flash boot ")), 1);
}

// Three phones in their main OS, each start rebooting its phone into its
// boot loader. The first phone's reboot is held, so the other starts wait
// behind it on the engine's thread, and that thread is then held behind them
// until the three flashes have ended, as a long reboot holds it. Meanwhile
// the three panels' Start, then the third panel's Start once more: the
// phones waiting for their start offer none on their panels, the main button
// is the Stop of the starts under way, and nothing asked meanwhile runs
// after the flashes: each phone is started once and has one result. A phone
// whose flash has ended takes a new start.
TEST_F(WindowRunTest, APhoneTakesOneStartAtATime)
{
    const QString kPhone3 = QStringLiteral("PHONE3");
    const QStringList phones { kPhone1, kPhone2, kPhone3 };
    const QString resultsDir = recordResults();
    for (const QString& phone : phones) {
        ASSERT_TRUE(m_sim.add(phone, QStringLiteral("device")));
    }
    ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("reboot")));
    // The engine's thread waits on it until let go.
    const auto engineHeld = std::make_shared<QSemaphore>();
    struct Release
    {
        ~Release()
        {
            sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0);
            letGo();
        }
        void letGo()
        {
            if (!released) {
                released = true;
                held->release();
            }
        }
        vqtest::SimDevices& sim;
        std::shared_ptr<QSemaphore> held;
        bool released = false;
    } release { m_sim, engineHeld };
    ASSERT_TRUE(startWithTwoGroupsLoaded(3));
    FlashManager* engine = m_controller->getFlashManager();

    for (const QString& phone : phones) {
        panelStartButton(phone)->click();
        // The window's handling of the panel's request, queued.
        QCoreApplication::processEvents();
    }
    const QString reboot1 = QStringLiteral("adb -s ") + kPhone1 + QStringLiteral(" reboot bootloader");
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.toolLog().contains(reboot1); }, 30000))
        << m_lines->dump().toStdString();
    QMetaObject::invokeMethod(
        engine, [engineHeld] { engineHeld->acquire(); }, Qt::QueuedConnection);
    for (const QString& phone : phones) {
        SCOPED_TRACE(phone.toStdString());
        EXPECT_FALSE(panelStartButton(phone)->isEnabled());
        EXPECT_EQ(panelStartButton(phone)->text(), QPhoneWidget::PREPARING_TEXT);
    }

    EXPECT_EQ(child<QPushButton>("startFlashingMain")->text(), QStringLiteral("Stop"));
    panelStartButton(kPhone3)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(logCount(LOG_WARNING, FlashManager::START_UNDER_WAY_MESSAGE), 0)
        << m_lines->dump().toStdString();

    m_sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0);
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            return flashesEnded("lime", 3) && backInMainOs(kPhone1) && backInMainOs(kPhone2)
                && backInMainOs(kPhone3);
        },
        60000))
        << m_lines->dump().toStdString();
    // What the engine's thread had waiting behind the flashes now runs.
    release.letGo();
    settleManagerThread();
    ASSERT_TRUE(vqtest::waitUntil([&] { return !engine->hasFlashUnderWay(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(logCount(LOG_INFO, QStringLiteral("Start flashing the flash configuration")), 3)
        << m_lines->dump().toStdString();
    const QString flashed = QStringLiteral("PASS/0/SUCCESS");
    EXPECT_EQ(resultsIn(resultsDir), (QStringList { flashed, flashed, flashed }));
    for (const QString& phone : phones) {
        SCOPED_TRACE(phone.toStdString());
        EXPECT_EQ(commandCount(phone, QStringLiteral(" flash boot ")), 1);
    }

    ASSERT_TRUE(panelStartButton(kPhone1)->isEnabled());
    panelStartButton(kPhone1)->click();
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            return commandCount(kPhone1, QStringLiteral(" flash boot ")) == 2 && backInMainOs(kPhone1)
                && !engine->hasFlashUnderWay() && resultsIn(resultsDir).size() == 4;
        },
        60000))
        << m_lines->dump().toStdString();
}

// The main Stop is a stop of the station at every step, which stays open.
// Three phones in their main OS: the first flashes (its `fastboot flash`
// held), the second's start reboots it (its `adb reboot` held) and the
// third's start waits behind that reboot on the engine's thread. The main
// Stop cuts the first two, recorded and counted as cut, the second's reboot
// tool killed at once, and drops the third with a line naming it: no phone
// is sent a flash or a reboot after it. Once they have ended, the panels and
// the main button read "Start to flash" again, and the main Start answered
// Yes flashes the three phones.
TEST_F(WindowRunTest, TheMainStopCutsEveryStartAndTheStationStartsAgain)
{
    const QString kPhone3 = QStringLiteral("PHONE3");
    const QStringList phones { kPhone1, kPhone2, kPhone3 };
    const QString resultsDir = recordResults();
    for (const QString& phone : phones) {
        ASSERT_TRUE(m_sim.add(phone, QStringLiteral("device")));
    }
    struct Release
    {
        ~Release() { letGo(); }
        void letGo()
        {
            sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("flash"), 0);
            sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0);
        }
        vqtest::SimDevices& sim;
    } release { m_sim };
    ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("fastboot"), QStringLiteral("flash")));
    ASSERT_TRUE(startWithTwoGroupsLoaded(3));
    FlashManager* engine = m_controller->getFlashManager();

    panelStartButton(kPhone1)->click();
    const QString flash1 = QStringLiteral("fastboot -s ") + kPhone1 + QStringLiteral(" flash boot ");
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.toolLog().join('\n').contains(flash1); }, 30000))
        << m_lines->dump().toStdString();
    ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("reboot")));
    for (const QString& phone : { kPhone2, kPhone3 }) {
        panelStartButton(phone)->click();
        // The window's handling of the panel's request, queued.
        QCoreApplication::processEvents();
    }
    const QString reboot2 = QStringLiteral("adb -s ") + kPhone2 + QStringLiteral(" reboot bootloader");
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.toolLog().contains(reboot2); }, 30000))
        << m_lines->dump().toStdString();
    ASSERT_TRUE(engine->isStartAsked(panelOf(kPhone3)->getDevice()));

    auto* mainButton = child<QPushButton>("startFlashingMain");
    ASSERT_TRUE(vqtest::waitUntil([&] { return mainButton->text() == QLatin1String("Stop"); }, 30000));
    const int logAtTheStop = m_lines->dump().size();
    const int toolCallsAtTheStop = m_sim.toolLog().size();
    QElapsedTimer sinceTheStop;
    sinceTheStop.start();
    mainButton->click();
    const auto startable = [&](const QString& phone) {
        QAbstractButton* start = panelStartButton(phone);
        return start != nullptr && start->isEnabled() && start->text() == QLatin1String("Start to flash");
    };
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            return resultsIn(resultsDir).size() == 2 && !engine->hasFlashUnderWay()
                && mainButton->text() == QLatin1String("Start to flash") && startable(kPhone1)
                && startable(kPhone2) && startable(kPhone3);
        },
        30000))
        << m_lines->dump().toStdString();
    // The held reboot's tool was killed: nothing waited for its time-out.
    EXPECT_LT(sinceTheStop.elapsed(), FMConst::REBOOT_TIME_OUT / 2);
    const QString cut = QStringLiteral("FAIL/36/INTERRUPTED");
    EXPECT_EQ(resultsIn(resultsDir), (QStringList { cut, cut })) << m_lines->dump().toStdString();
    EXPECT_EQ(logCount(LOG_INFO, FlashManager::START_DROPPED_MESSAGE.arg(kPhone3)), 1)
        << m_lines->dump().toStdString();
    EXPECT_EQ(logCount(LOG_WARNING, FlashManager::FLASHES_CUT_MESSAGE.arg(2)), 1)
        << m_lines->dump().toStdString();
    const QString afterTheStop = m_lines->dump().mid(logAtTheStop);
    EXPECT_FALSE(afterTheStop.contains(QStringLiteral("Starting flash"))) << afterTheStop.toStdString();
    EXPECT_FALSE(afterTheStop.contains(QStringLiteral("SUCCESS"))) << afterTheStop.toStdString();
    const QStringList toolCallsAfter = m_sim.toolLog().mid(toolCallsAtTheStop);
    EXPECT_TRUE(toolCallsAfter.filter(QRegularExpression(QStringLiteral(" flash | reboot"))).isEmpty())
        << toolCallsAfter.join('\n').toStdString();
    EXPECT_EQ(commandCount(kPhone3, QStringLiteral("reboot")), 0);

    release.letGo();
    guitest::ModalAnswerer answers;
    answers.thenClick(QStringLiteral("Yes"));
    mainButton->click();
    EXPECT_EQ(answers.texts(), QStringList { MainWindow::FLASH_ALL_QUESTION });
    ASSERT_TRUE(vqtest::waitUntil(
        [&] { return flashesEnded("lime", 3) && resultsIn(resultsDir).size() == 5; }, 60000))
        << m_lines->dump().toStdString();
    const QString flashed = QStringLiteral("PASS/0/SUCCESS");
    QStringList results = resultsIn(resultsDir);
    results.sort();
    EXPECT_EQ(results, (QStringList { cut, cut, flashed, flashed, flashed }));
    // The first phone's flash cut while held never reached it.
    for (const QString& phone : phones) {
        SCOPED_TRACE(phone.toStdString());
        EXPECT_EQ(commandCount(phone, QStringLiteral(" flash boot ")), 1);
    }
}

// A service manager's stop while the start of a flash reboots the phone,
// its `adb reboot` held: the stop kills the reboot's tool, so the station
// ends at once, long before the reboot's own time-out, with the flash
// recorded as cut.
TEST_F(WindowRunTest, AStopDuringAHeldRebootEndsTheStationAtOnce)
{
    const QString resultsDir = recordResults();
    ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("device")));
    struct Release
    {
        ~Release() { sim.setToolDelay(QStringLiteral("adb"), QStringLiteral("reboot"), 0); }
        vqtest::SimDevices& sim;
    } release { m_sim };
    ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("adb"), QStringLiteral("reboot")));
    ASSERT_TRUE(startWithTwoGroupsLoaded(1));
    child<QPushButton>("startFlashingMain")->click();
    const QString reboot = QStringLiteral("adb -s ") + kPhone1 + QStringLiteral(" reboot bootloader");
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.toolLog().contains(reboot); }, 30000))
        << m_lines->dump().toStdString();

    QElapsedTimer sinceTheStop;
    sinceTheStop.start();
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(vqtest::waitUntil(
        [&] { return m_lines->dump().contains(QStringLiteral("Flash Manager terminated")); }, 30000))
        << m_lines->dump().toStdString();
    EXPECT_LT(sinceTheStop.elapsed(), FMConst::REBOOT_TIME_OUT / 2) << m_lines->dump().toStdString();
    EXPECT_EQ(resultsIn(resultsDir), QStringList { QStringLiteral("FAIL/36/INTERRUPTED") })
        << m_lines->dump().toStdString();
    EXPECT_EQ(logCount(LOG_WARNING, FlashManager::FLASHES_CUT_MESSAGE.arg(1)), 1)
        << m_lines->dump().toStdString();
    EXPECT_EQ(commandCount(kPhone1, QStringLiteral(" flash ")), 0);
}

// Exit answered Yes with one flash under way and another start in its
// reboot: a second close while the window waits for the cut flashes, from
// the window's frame (its close button or key) or from File > Exit, changes
// nothing: the wait keeps its bound and both flashes are recorded as cut.
TEST_F(WindowRunTest, ASecondCloseFromTheFrameWhileTheWindowWaitsChangesNothing)
{
    secondCloseWhileTheWindowWaits([](MainWindow& window) {
        QCloseEvent close;
        QCoreApplication::sendEvent(window.windowHandle(), &close);
    });
}

TEST_F(WindowRunTest, ASecondExitWhileTheWindowWaitsChangesNothing)
{
    secondCloseWhileTheWindowWaits(
        [](MainWindow& window) { window.findChild<QAction*>(QStringLiteral("actionExit"))->trigger(); });
}

// File > Exit answered Yes while the first of two phones is being started
// and its reboot hangs: the station ends as a stop ends it, the reboot's
// tool killed. The first phone's flash is recorded as cut within the
// shut-down's bound; the second phone, whose start was asked for before the
// Yes and is still waiting, or is asked for on its panel while the window
// waits for the first, is sent nothing and has no result.
TEST_F(WindowRunTest, ExitAnsweredYesDuringAStartEndsTheStationWithTheSecondStartAskedForBefore)
{
    exitAnsweredYesDuringAStart(true);
}

TEST_F(WindowRunTest, ExitAnsweredYesDuringAStartEndsTheStationWithTheSecondStartClickedWhileItWaits)
{
    exitAnsweredYesDuringAStart(false);
}

// A service manager's stop signals every process of the station in no set
// order: the reboot's tool of a start dies of it a moment before the program
// takes it. The flash is recorded as cut, not as a device-state failure.
TEST_F(WindowRunTest, AStopReachingTheRebootToolFirstRecordsTheFlashAsCut)
{
    const QString resultsDir = recordResults();
    QTemporaryDir hang;
    qputenv("VQ_HANG_DIR", QFile::encodeName(hang.path()));
    m_registry->setTool(QStringLiteral("adb"),
                        vqtest::fixture(QStringLiteral("startup/tools/adb-wrapper-hangs-on-reboot")));
    ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("device")));
    ASSERT_TRUE(startWithTwoGroupsLoaded(1));
    child<QPushButton>("startFlashingMain")->click();
    qint64 tool = 0;
    qint64 child = 0;
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            tool = vqtest::pidIn(hang.filePath(QStringLiteral("wrapper")));
            child = vqtest::pidIn(hang.filePath(QStringLiteral("child")));
            return tool > 0 && child > 0;
        },
        30000))
        << m_lines->dump().toStdString();
    for (const qint64 pid : { tool, child }) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    // The program takes its stop once the start waits for it.
    const QString waiting = ToolStop::waitingText(
        vqtest::fixture(QStringLiteral("startup/tools/adb-wrapper-hangs-on-reboot")), SIGTERM);
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_lines->dump().contains(waiting); }, 30000))
        << m_lines->dump().toStdString();
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            return m_lines->dump().contains(QStringLiteral("Stop requested by SIGTERM"))
                && !resultsIn(resultsDir).isEmpty();
        },
        30000))
        << m_lines->dump().toStdString();
    EXPECT_EQ(resultsIn(resultsDir), QStringList { QStringLiteral("FAIL/36/INTERRUPTED") })
        << m_lines->dump().toStdString();
    qunsetenv("VQ_HANG_DIR");
}

// A service manager's stop of the station while two phones are flashed:
// each phone's `fastboot flash` dies of it before the program takes it, which
// it does once its log shows both flashes waiting for it. Both flashes are
// recorded and counted as cut, not as failed.
TEST_F(WindowRunTest, AStopReachingTheFlashesToolsFirstRecordsThemAsCut)
{
    const QString resultsDir = recordResults();
    ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("fastboot")));
    ASSERT_TRUE(m_sim.add(kPhone2, QStringLiteral("fastboot")));
    struct Release
    {
        ~Release() { sim.setToolDelay(QStringLiteral("fastboot"), QStringLiteral("flash"), 0); }
        vqtest::SimDevices& sim;
    } release { m_sim };
    ASSERT_TRUE(m_sim.holdToolAnswer(QStringLiteral("fastboot"), QStringLiteral("flash")));
    ASSERT_TRUE(startWithTwoGroupsLoaded(2));
    guitest::ModalAnswerer answers;
    answers.thenClick(QStringLiteral("Yes"));
    child<QPushButton>("startFlashingMain")->click();
    // Both phones' flash tools are held: they are stopped first.
    std::vector<qint64> held;
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            held.clear();
            for (const qint64 pid : vqtest::descendantsOf(::getpid())) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                const QByteArray words = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
                if (words.contains("/fastboot") && words.contains(QByteArray("\0flash\0", 7))) {
                    held.push_back(pid);
                }
            }
            return held.size() == 2;
        },
        30000))
        << m_lines->dump().toStdString();
    for (const qint64 pid : held) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    const QString waiting = ToolStop::waitingText(vqtest::SimDevices::fastbootPath(), SIGTERM);
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_lines->dump().count(waiting) == 2; }, 30000))
        << m_lines->dump().toStdString();
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            return m_lines->dump().contains(QStringLiteral("Stop requested by SIGTERM"))
                && resultsIn(resultsDir).size() == 2;
        },
        30000))
        << m_lines->dump().toStdString();
    EXPECT_EQ(resultsIn(resultsDir),
              QStringList({ QStringLiteral("FAIL/36/INTERRUPTED"), QStringLiteral("FAIL/36/INTERRUPTED") }))
        << m_lines->dump().toStdString();
    EXPECT_TRUE(m_lines->dump().contains(QStringLiteral("Stopping: 2 running flash(es) cancelled")))
        << m_lines->dump().toStdString();
}

// The window's on-demand mode downloads a SoC's firmware inside the program.
// A stop while that download does not look at its cancel (the download
// library busy in a step that reports nothing, held until the test lets it
// go): a stop signal, or on-demand flashing stopped and File > Exit answered
// Yes with a stop signal 6 s into its wait. Once the shut-down's bound has
// run out, 12 s after the first of them (a second wait takes what is left of
// it), the flash is recorded as cut, once, with a line naming its phone, and
// counted; the controller then
// leaves the engine to the end of the process, so the program ends at once;
// and nothing the download says when it goes on later reaches the log, nor
// does its end change the flash's one result.
class WindowStopOfAnOnDemandDownload : public WindowRunTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(WindowStopOfAnOnDemandDownload, IgnoringItRecordsTheFlashAsCutAtTheBound)
{
    const QString resultsDir = recordResults();
    const QString soc = QStringLiteral("SOC1");
    const vqtest::HeldDownloadControl downloads;
    ASSERT_TRUE(downloads.isValid());
    struct Restore
    {
        ~Restore() { qunsetenv("TRELKDLDR_CONTROL"); }
    } restore;
    qputenv("TRELKDLDR_CONTROL", QFile::encodeName(downloads.path()));
    ASSERT_TRUE(startOnDemandFirmwareDownload());
    // The SoC comes once on-demand flashing runs, and its download is held.
    ASSERT_TRUE(m_sim.add(soc, QStringLiteral("soc")));
    ASSERT_TRUE(vqtest::waitUntil([&] { return downloads.calls("downloadMultiTarget") > 0; }, 30000))
        << m_lines->dump().toStdString();
    EXPECT_FALSE(m_controller->leavesWorkRunning());

    const QString boundOut = QStringLiteral("Cancelled flashes still running after");
    QElapsedTimer sinceTheStop;
    if (GetParam()) {
        // Exit is refused while on-demand flashing runs: it is stopped first
        // (the main button), which cuts the flash; the download goes on.
        child<QPushButton>("startFlashingMain")->click();
        ASSERT_TRUE(m_lines->dump().contains(MainWindow::ON_DEMAND_STOPPED_MESSAGE))
            << m_lines->dump().toStdString();
        ASSERT_TRUE(m_controller->getFlashManager()->hasFlashUnderWay());
        // File > Exit answered Yes, in the application's event loop; the
        // stop signal comes while its wait goes on.
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("Yes"));
        QTimer signal;
        signal.setSingleShot(true);
        QObject::connect(&signal, &QTimer::timeout, [] { ::kill(::getpid(), SIGTERM); });
        QTimer::singleShot(0, [&] {
            sinceTheStop.start();
            signal.start(6000);
            child<QAction>("actionExit")->trigger();
        });
        EXPECT_EQ(execUntilTheRunEnds(), 0);
        EXPECT_FALSE(signal.isActive());
        EXPECT_TRUE(m_lines->dump().contains(QStringLiteral("Stop requested by SIGTERM")))
            << m_lines->dump().toStdString();
    } else {
        ::kill(::getpid(), SIGTERM);
        sinceTheStop.start();
        ASSERT_TRUE(vqtest::waitUntil([&] { return m_lines->dump().contains(boundOut); }, 60000))
            << m_lines->dump().toStdString();
    }
    // One bound, counted from the first stop: 12 s against the 18 s a wait
    // started again by the signal would take.
    EXPECT_LT(sinceTheStop.elapsed(), 15000);
    EXPECT_TRUE(m_controller->leavesWorkRunning());
    EXPECT_EQ(resultsIn(resultsDir), QStringList { QStringLiteral("FAIL/36/INTERRUPTED") })
        << m_lines->dump().toStdString();
    EXPECT_EQ(m_lines->dump().count(FlashManager::CUT_WHILE_RUNNING_MESSAGE.arg(soc)), 1)
        << m_lines->dump().toStdString();
    EXPECT_EQ(m_lines->dump().count(boundOut), 1) << m_lines->dump().toStdString();
    EXPECT_EQ(m_lines->dump().count(QStringLiteral("Waiting for the cancelled flashes to end")), 1)
        << m_lines->dump().toStdString();
    EXPECT_TRUE(m_lines->dump().contains(QStringLiteral("Stopping: 1 running flash(es) cancelled")))
        << m_lines->dump().toStdString();

    // The download goes on to its end (the library is not interrupted): the
    // flash keeps its one result, and none of its lines reach the log.
    const int deviceLines = m_lines->dump().count(QStringLiteral("[Port "));
    ASSERT_TRUE(downloads.release());
    m_controller.reset();
    EXPECT_EQ(resultsIn(resultsDir), QStringList { QStringLiteral("FAIL/36/INTERRUPTED") });
    EXPECT_EQ(m_lines->dump().count(QStringLiteral("[Port ")), deviceLines) << m_lines->dump().toStdString();
    EXPECT_EQ(m_sim.commandLog(soc).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(WindowRunTest, WindowStopOfAnOnDemandDownload, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ExitThenAStopSignal")
                                               : std::string("AStopSignal");
                         });

// On-demand mode flashes every phone it detects in the start state, also a
// ninth one that finds no panel: the line naming that phone says so, and no
// panel shows it while its download is under way (held until the test lets
// it go); it ends with its result as the eight do. Back from that flash in
// another mode, which on-demand mode does not flash, it is named as neither
// shown nor flashed.
TEST_F(WindowRunTest, OnDemandModeFlashesANinthPhoneWithoutAPanelAndSaysSo)
{
    const QString resultsDir = recordResults();
    const QString ninth = QStringLiteral("SOC9");
    // Plugged once the eight have their panels.
    ASSERT_TRUE(m_sim.add(ninth, QStringLiteral("soc")));
    ASSERT_TRUE(m_sim.unplug(ninth));
    ASSERT_TRUE(m_sim.holdDownload(ninth));
    ASSERT_TRUE(startOnDemandFirmwareDownload());
    for (int i = 1; i <= 8; ++i) {
        ASSERT_TRUE(m_sim.add(QStringLiteral("SOC%1").arg(i), QStringLiteral("soc")));
    }
    ASSERT_TRUE(vqtest::waitUntil([&] { return shownPanels().size() == 8; }, 30000))
        << m_lines->dump().toStdString();

    ASSERT_TRUE(m_sim.plug(ninth));
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_sim.downloadPid(ninth) != 0; }, 30000))
        << m_lines->dump().toStdString();
    std::map<PortNumber, DevicePtr> devices;
    m_controller->getDeviceManager()->getDevices(devices);
    QString port;
    for (const auto& entry : devices) {
        if (entry.second->getSerial() == ninth) {
            port = entry.first.toString();
        }
    }
    ASSERT_FALSE(port.isEmpty());
    const QString flashed = MainWindow::NO_FREE_PANEL_ON_DEMAND_WARNING.arg(ninth, port);
    EXPECT_EQ(flashed,
              QStringLiteral("No free panel for device SOC9 on port ") + port
                  + QStringLiteral(": it is not shown, but on-demand mode flashes it"));
    ASSERT_TRUE(vqtest::waitUntil([&] { return logCount(Logger::WARNING, flashed) == 1; }, 30000))
        << m_lines->dump().toStdString();
    EXPECT_EQ(logCount(Logger::WARNING, QStringLiteral("No free panel")), 1) << m_lines->dump().toStdString();
    EXPECT_EQ(panelOf(ninth), nullptr);

    ASSERT_TRUE(m_sim.setDownloadDelay(ninth, 0));
    const QString notFlashed = MainWindow::NO_FREE_PANEL_WARNING.arg(ninth, port);
    const QString refused
        = QStringLiteral("Cannot start on-demand flash, device must be first in 'dnx_fw' state");
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            return resultsIn(resultsDir).size() == 9 && logCount(Logger::WARNING, notFlashed) == 1
                && m_lines->dump().contains(QStringLiteral("[Port ") + port + QStringLiteral("] ") + refused);
        },
        60000))
        << m_lines->dump().toStdString();
    QStringList passed;
    for (int i = 0; i < 9; ++i) {
        passed << QStringLiteral("PASS/0/SUCCESS");
    }
    EXPECT_EQ(resultsIn(resultsDir), passed) << m_lines->dump().toStdString();
    EXPECT_EQ(m_sim.state(ninth), QStringLiteral("dnx"));
    EXPECT_EQ(logCount(Logger::WARNING, flashed), 1);
    EXPECT_EQ(logCount(Logger::WARNING, QStringLiteral("No free panel")), 2) << m_lines->dump().toStdString();
}

// Options, opened from the window's own action, adds a tool in its
// external-tools table; OK stores it in the registry and in
// ".externalTools.opt", and a flash file naming the tool then runs it.
TEST_F(WindowRunTest, OptionsAddsAnExternalToolThatAFlashRuns)
{
    ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("fastboot")));
    MainWindow* window = startWindowRun();
    ASSERT_EQ(m_iInit, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(vqtest::waitUntil([&] { return panelsConnected(1); }, 30000))
        << m_lines->dump().toStdString();

    // Prints its arguments in brackets: only this tool gives the output the
    // flash file's success condition wants.
    const QString toolPath = vqtest::fixture(QStringLiteral("tools/print-args"));
    const QString toolId = QStringLiteral("stamp");
    guitest::ModalAnswerer answers;
    answers.then([&](QWidget* dialog) {
        auto* table = dialog->findChild<QTableView*>(QStringLiteral("m_pkExternalToolsTable"));
        ASSERT_NE(table, nullptr);
        auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabOptions"));
        tabs->setCurrentWidget(dialog->findChild<QWidget*>(QStringLiteral("tabExternalTools")));
        dialog->findChild<QToolButton*>(QStringLiteral("m_pkAddTool"))->click();
        // The name goes into the editor the new row opens; moving to the
        // path cell commits it.
        const QModelIndex name = table->currentIndex();
        auto* nameEditor = qobject_cast<QLineEdit*>(table->indexWidget(name));
        ASSERT_NE(nameEditor, nullptr);
        QTest::keyClicks(nameEditor, toolId);
        const QModelIndex path = name.sibling(name.row(), 1);
        table->setCurrentIndex(path);
        table->edit(path);
        auto* chooser = qobject_cast<FileBrowserWidget*>(table->indexWidget(path));
        ASSERT_NE(chooser, nullptr);
        QTest::keyClicks(chooser->lineEdit(), toolPath);
        // OK commits the path editor, still open, and saves the table.
        guitest::ModalAnswerer::click(dialog, QStringLiteral("OK"));
    });
    window->findChild<QAction*>(QStringLiteral("actionOptions"))->trigger();
    ASSERT_EQ(answers.answered(), 1);
    ASSERT_TRUE(answers.done());

    EXPECT_EQ(FlashUtils::m_pkManager->getExternalTools().value(toolId), toolPath);
    QSettings file(QDir::homePath() + QStringLiteral("/.flasher/.externalTools.opt"), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("Tools/") + toolId).toString(), toolPath);

    // A flash file whose one command is the tool loads and flashes the phone.
    ASSERT_TRUE(loadOnFlashButton(QStringLiteral("window/user-tool/flash.json"),
                                  QStringLiteral("user-tool/flash.json")))
        << m_lines->dump().toStdString();
    EXPECT_TRUE(
        child<QLabel>("labelFlashFileLoaded")->text().contains(QStringLiteral("[Stamp with the user tool]")));
    child<QPushButton>("startFlashingMain")->click();
    ASSERT_TRUE(vqtest::waitUntil([&] { return flashesEnded("lime", 1); }, 60000))
        << m_lines->dump().toStdString();
}

TEST_F(WindowRunTest, AFailingConfigurationEndsRedOnBothPanels)
{
    ASSERT_TRUE(m_sim.add(kPhone1, QStringLiteral("fastboot")));
    ASSERT_TRUE(m_sim.add(kPhone2, QStringLiteral("fastboot")));
    MainWindow* window = startWindowRun();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(vqtest::waitUntil([&] { return panelsConnected(2); }, 30000));
    ASSERT_TRUE(loadOnFlashButton(QStringLiteral("window/two-groups.zip"), QStringLiteral("two-groups.zip")));
    QComboBox* configurations = child<QComboBox>("comboBoxCfgs");
    configurations->setCurrentIndex(configurations->findData(QStringLiteral("failing")));
    ASSERT_TRUE(child<QLabel>("labelFlashFileLoaded")->text().contains(QStringLiteral("[Failing flash]")));

    guitest::ModalAnswerer answers;
    answers.thenClick(QStringLiteral("Yes"));
    child<QPushButton>("startFlashingMain")->click();
    ASSERT_TRUE(vqtest::waitUntil([&] { return flashesEnded("red"); }, 60000))
        << m_lines->dump().toStdString();
    for (const QString& phone : { kPhone1, kPhone2 }) {
        EXPECT_EQ(commandCount(phone, QStringLiteral(" oem refused-by-the-phone")), 1);
    }
}

TEST_F(WindowRunTest, FreeSpaceOfTheTemporaryFolderVolume)
{
    const struct
    {
        const char* name;
        uint64_t free;
        int level;
        QString start;
    } cases[] = {
        { "exactly the limit warns", FMConst::MIN_DISK_SPACE_WARNING_VALUE, LOG_WARNING,
          QStringLiteral("You only have 3.00 GB of disk space left on drive ") },
        { "one byte more informs", FMConst::MIN_DISK_SPACE_WARNING_VALUE + 1, LOG_INFO,
          QStringLiteral("Disk space available on drive ") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_freeBytes = c.free;
        startWindowRun();
        ASSERT_EQ(m_iInit, 0);
        EXPECT_EQ(m_lines->countStartingWith(c.level, c.start), 1) << m_lines->dump().toStdString();
        EXPECT_EQ(m_lines->countStartingWith(LOG_TRACE, QStringLiteral("TEMP folder location: drive /")), 1);
        // The banner reports the program's folder as the working directory.
        EXPECT_EQ(
            m_lines->count(LOG_TRACE,
                           QStringLiteral("Working directory is ") + QCoreApplication::applicationDirPath()),
            1)
            << m_lines->dump().toStdString();
        m_controller->terminate(0);
        m_controller.reset();
        m_lines.reset();
        MessageHandler::releaseInstance();
        m_app.reset();
    }
}

} // namespace
