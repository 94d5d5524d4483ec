// How long the GUI thread of the window run stays away from its event loop
// while phones flash: the window run in-process (Vorteq::init(app, true)),
// offscreen, over simulated phones in fastboot, the fixture flash file
// (four fastboot flashes and a reboot) reloaded at start-up, battery polling
// on, log level INFO. "Start to flash" is clicked and the question answered
// "Yes"; the run ends when every panel shows its result and the main button
// is back to "Start to flash".
//
// A 5 ms heartbeat keeps the loop waking; the event dispatcher's awake() and
// aboutToBlock() hooks give each stretch the thread spent out of its loop.
// Printed: the longest stretch, the 99th percentile, the count above 50 ms,
// the flash time and each phone's result. Goals: every flash succeeds and
// the longest stretch is at most 50 ms.
//
//     gui_responsiveness_bench            8 phones, goals checked (exit 1 when missed)
//     gui_responsiveness_bench --quick    2 phones, figures only
//     gui_responsiveness_bench --trace    the same at log level TRACE

#include "../../tests/sim/SimDevices.h"

#include <CommandRegistration.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FlashManagerApplication.h>
#include <FlashUtils.h>
#include <MainWindow.h>
#include <MessageHandler.h>
#include <QPhoneWidget.h>
#include <ToolConst.h>
#include <Vorteq.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const double kGoalMs = 50.0;
const int kHeartbeatMs = 5;
const int kWaitMs = 120000;

// The stretches the GUI thread spent out of its loop.
class LoopWatch
{
public:
    void attach(QAbstractEventDispatcher* dispatcher)
    {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
            if (!m_bAwake) {
                m_bAwake = true;
                m_kTimer.start();
            }
        });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (m_bAwake) {
                m_bAwake = false;
                if (m_bRecording) {
                    m_kStretches.push_back(m_kTimer.nsecsElapsed() / 1e6);
                }
            }
        });
    }
    // The heartbeat: a gap between two beats longer than the beat is time
    // the thread spent away from its loop, nested loops included.
    void beat()
    {
        if (m_bRecording && m_kBeat.isValid()) {
            m_kGaps.push_back(m_kBeat.nsecsElapsed() / 1e6 - kHeartbeatMs);
        }
        m_kBeat.start();
    }
    void record(bool on)
    {
        m_bRecording = on;
        m_kBeat.invalidate();
        // A stretch counts from the start of the recording at the earliest.
        if (m_bAwake) {
            m_kTimer.start();
        }
    }
    std::vector<double> gaps() const { return m_kGaps; }
    std::vector<double> stretches() const { return m_kStretches; }

private:
    bool m_bAwake = false;
    bool m_bRecording = false;
    QElapsedTimer m_kTimer;
    QElapsedTimer m_kBeat;
    std::vector<double> m_kStretches;
    std::vector<double> m_kGaps;
};

// Runs the event loop until the condition holds or the time is up. A real
// loop, not processEvents() in a busy loop: processEvents() drops
// WaitForMoreEvents, so the thread would never block, the dispatcher would
// never report aboutToBlock(), and the waiting itself would count as one
// stretch out of the loop.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    bool met = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(20);
    loop.exec();
    return met;
}

QString resultOf(QPhoneWidget* panel)
{
    const QString style = panel->findChild<QProgressBar*>(QStringLiteral("progressBar"))->styleSheet();
    for (const char* colour : { "lime", "red", "orange" }) {
        if (style.endsWith(QStringLiteral("background-color: %1;}").arg(QLatin1String(colour)))) {
            return QLatin1String(colour) == QLatin1String("lime") ? QStringLiteral("success")
                : QLatin1String(colour) == QLatin1String("red")   ? QStringLiteral("failed")
                                                                  : QStringLiteral("cancelled");
        }
    }
    return QString();
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        trace = trace || std::strcmp(argv[i], "--trace") == 0;
    }
    const int phones = quick ? 2 : 8;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));

    vqtest::SimDevices sim;
    if (!sim.isValid()) {
        std::fprintf(stderr, "the simulation could not be made\n");
        return 1;
    }
    for (int i = 1; i <= phones; ++i) {
        sim.add(QStringLiteral("PHONE%1").arg(i), QStringLiteral("fastboot"));
    }
    sim.exportEnvironment();

    QByteArray program(argv[0]);
    char* arguments[] = { program.data(), nullptr };
    int count = 1;
    FlashManagerApplication app(count, arguments, true);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane") + QChar(0x00AE)
                                         + QStringLiteral(" Vorteq Lite"));
    QCoreApplication::setApplicationVersion(QStringLiteral("5.3.4.1"));
    app.setProperty("APP_ARCH", QStringLiteral("x64"));
    for (const char* name : { "FONT_SIZE_GENERAL", "FONT_SIZE_DEVICE_WIDGET", "FONT_SIZE_LOG_BUTTON",
                              "FONT_SIZE_TOOL_BUTTON", "FONT_SIZE_LOGGER" }) {
        app.setProperty(name, 11);
    }
    auto* registry = new ExternalToolManager(QCoreApplication::applicationDirPath());
    registry->setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
    registry->setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
    FlashUtils::m_pkManager = registry;
    CommandRegistration::initFactories();

    const QString fixture = QStringLiteral(VQ_BENCH_FIXTURE_DIR) + QStringLiteral("/flash.json");
    ToolConst::RELOAD_LOCAL_TAB_SETTINGS = true;
    ToolConst::latestArchiveFileInLocal = fixture;
    ToolConst::TOOL_BEHAVIOR = 1;
    FMConst::applicationLogEnabled_ = false;
    MessageHandler::instance()->setLogLevel(trace ? LOG_TRACE : LOG_INFO);

    LoopWatch watch;
    watch.attach(QAbstractEventDispatcher::instance());
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&watch] { watch.beat(); });
    heartbeat.start(kHeartbeatMs);

    int rc = 1;
    {
        Vorteq controller;
        if (controller.init(&app, true) != 0 || controller.getMainWindow() == nullptr) {
            std::fprintf(stderr, "the window run did not start\n");
            return 1;
        }
        MainWindow* window = controller.getMainWindow();
        auto* start = window->findChild<QPushButton*>(QStringLiteral("startFlashingMain"));
        const auto panels = [window] {
            std::vector<QPhoneWidget*> shown;
            for (QPhoneWidget* panel : window->findChildren<QPhoneWidget*>()) {
                if (panel->isVisible() && panel->getDevice()) {
                    shown.push_back(panel);
                }
            }
            return shown;
        };
        const bool ready = waitFor(
            [&] {
                int connected = 0;
                for (QPhoneWidget* panel : panels()) {
                    connected
                        += panel->findChild<QLabel*>(QStringLiteral("port"))->text().contains("Connected");
                }
                return connected == phones && start->isEnabled();
            },
            kWaitMs);
        if (!ready) {
            std::fprintf(stderr, "the phones or the flash file did not show up\n");
            return 1;
        }

        // Answers "Are you sure to flash all devices ?" with "Yes".
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == QLatin1String("Yes")) {
                        button->click();
                    }
                }
            }
        });
        answer.start(10);

        QElapsedTimer flashTime;
        flashTime.start();
        watch.record(true);
        start->click();
        const bool ended = waitFor(
            [&] {
                int done = 0;
                for (QPhoneWidget* panel : panels()) {
                    done += resultOf(panel).isEmpty() ? 0 : 1;
                }
                return done == phones && start->text() == QLatin1String("Start to flash");
            },
            kWaitMs);
        watch.record(false);
        const double flashMs = flashTime.elapsed();

        // The dispatcher's awake-to-block spans and the heartbeat's gaps.
        std::vector<double> stretches = watch.stretches();
        const std::vector<double> gaps = watch.gaps();
        stretches.insert(stretches.end(), gaps.begin(), gaps.end());
        const double longestGap = gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end());
        std::sort(stretches.begin(), stretches.end());
        const double longest = stretches.empty() ? 0.0 : stretches.back();
        const double p99 = stretches.empty() ? 0.0 : stretches[size_t(double(stretches.size() - 1) * 0.99)];
        const long above
            = std::count_if(stretches.begin(), stretches.end(), [](double ms) { return ms > kGoalMs; });
        int succeeded = 0;
        std::printf("gui_responsiveness: %d phones, log level %s, battery polling on\n", phones,
                    trace ? "TRACE" : "INFO");
        for (QPhoneWidget* panel : panels()) {
            const QString result = resultOf(panel);
            succeeded += result == QLatin1String("success") ? 1 : 0;
            std::printf("  %s: %s\n", panel->getDevice()->getSerial().toLocal8Bit().constData(),
                        result.isEmpty() ? "no result" : result.toLocal8Bit().constData());
        }
        std::printf("  flash time:                    %.0f ms%s\n", flashMs, ended ? "" : " (did not end)");
        std::printf("  stretches out of the loop:     %zu (heartbeat gaps %zu, longest gap %.1f ms)\n",
                    stretches.size(), gaps.size(), longestGap);
        std::printf("  longest stretch:               %.1f ms (goal <= %.0f ms)\n", longest, kGoalMs);
        std::printf("  99th percentile:               %.1f ms\n", p99);
        std::printf("  stretches above %.0f ms:         %ld\n", kGoalMs, above);
        std::printf("  flashes succeeded:             %d of %d (goal: all)\n", succeeded, phones);
        const bool met = ended && succeeded == phones && longest <= kGoalMs;
        rc = quick || met ? 0 : 1;
        if (!quick) {
            std::printf("  goals %s\n", met ? "met" : "MISSED");
        }
        controller.terminate(0);
    }
    sim.tool(QStringLiteral("adb"), { QStringLiteral("kill-server") });
    MessageHandler::releaseInstance();
    FlashUtils::m_pkManager = nullptr;
    delete registry;
    return rc;
}
