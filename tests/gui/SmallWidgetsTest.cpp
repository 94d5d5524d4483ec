// The start/stop button, the tray notifier, the clearable line edit, the
// images compiled into the library and the ring progress bar.

#include "GuiTestSupport.h"
#include "QtWiringWarnings.h"

#include <CircleProgressBar.h>
#include <ClearLineEdit.h>
#include <StartStopPushButton.h>
#include <SystemTrayNotifier.h>

#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// ---- Images ----

TEST(Images, EveryImageTheWidgetsNameLoads)
{
    // Each resource with the least size its pixmap must have; the check is a minimum, so larger
    // images pass.
    const struct
    {
        const char* resource;
        QSize minimum;
    } images[] = {
        { ":/icons/icons/vorteqlite.ico", QSize(16, 16) },
        { ":/icons/icons/fatal.png", QSize(16, 16) },
        { ":/icons/icons/error.png", QSize(16, 16) },
        { ":/icons/icons/alert.png", QSize(16, 16) },
        { ":/icons/icons/info.png", QSize(16, 16) },
        { ":/icons/icons/debug.png", QSize(16, 16) },
        { ":/icons/icons/trace.png", QSize(16, 16) },
        { ":/icons/icons/round-cross.png", QSize(16, 16) },
        { ":/icons/icons/weather-clear.png", QSize(16, 16) },
        { ":/icons/icons/preferences-system.png", QSize(25, 25) },
        { ":/icons/icons/refresh.png", QSize(25, 25) },
        { ":/icons/icons/doc.png", QSize(25, 25) },
        { ":/icons/icons/logo.png", QSize(75, 76) },
        { ":/icons/icons/edit.png", QSize(16, 16) },
        { ":/icons/icons/list-add.png", QSize(16, 16) },
        { ":/icons/icons/list-remove.png", QSize(16, 16) },
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.resource);
        const QPixmap pixmap(QString::fromLatin1(image.resource));
        // Stops at the first image that fails to load, so the size checks never read a null
        // pixmap.
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_GE(pixmap.width(), image.minimum.width());
        EXPECT_GE(pixmap.height(), image.minimum.height());
    }
}

// The file is read twice: through the image reader for its format and its count of images, and as
// an icon, which must list those three images by size.
TEST(Images, TheProgramIconIsAWindowsIconFileWithSeveralSizes)
{
    QImageReader reader(QStringLiteral(":/icons/icons/vorteqlite.ico"));
    EXPECT_EQ(reader.format(), QByteArray("ico"));
    EXPECT_EQ(reader.imageCount(), 3);
    const QIcon icon(QStringLiteral(":/icons/icons/vorteqlite.ico"));
    EXPECT_EQ(icon.availableSizes(), (QList<QSize> { QSize(16, 16), QSize(32, 32), QSize(48, 48) }));
}

// ---- Fonts ----

TEST(GuiSetup, TheFormsFontFamiliesAreDrawnWithTheInstalledSansFamily)
{
    // QFontInfo reports the family actually matched, not the one asked for, so both family names
    // the forms request must resolve to the installed sans family.
    for (const QString& family : { QStringLiteral("Segoe UI"), QStringLiteral("MS Shell Dlg 2") }) {
        SCOPED_TRACE(family.toStdString());
        EXPECT_EQ(QFontInfo(QFont(family, 8)).family(), QStringLiteral("Liberation Sans"));
    }
    // The application's default font must be the forms' own family at 8 points.
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("MS Shell Dlg 2"));
    EXPECT_EQ(QApplication::font().pointSize(), 8);
}

// ---- Start/stop button ----

// Counts the two receivers' calls.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Counters are never reset, so the expected counts in the steps below are running totals.
    int starts = 0;
    int stops = 0;
public slots:
    void start() { ++starts; }
    void stop() { ++stops; }
};

// Steps run in order on one button, and each row states the state after its own action on top of
// all earlier ones, so reordering rows changes what they test.
TEST(StartStopPushButton, StatesTextsAndClicks)
{
    struct Step
    {
        const char* name;
        // Applied to the shared button before the row's state, text and counts are checked.
        std::function<void(StartStopPushButton&)> act;
        bool started;
        QString text;
        int starts;
        int stops;
    };
    // The button of the main window: form text "Start to flash", "Stop" while started.
    const std::vector<Step> steps {
        { "after init", [](StartStopPushButton&) {}, false, QStringLiteral("Start to flash"), 0, 0 },
        { "a click while stopped asks to start and changes nothing",
          [](StartStopPushButton& b) { QTest::mouseClick(&b, Qt::LeftButton); }, false,
          QStringLiteral("Start to flash"), 1, 0 },
        { "setStarted(true)", [](StartStopPushButton& b) { b.setStarted(true); }, true,
          QStringLiteral("Stop"), 1, 0 },
        { "a click while started asks to stop",
          [](StartStopPushButton& b) { QTest::mouseClick(&b, Qt::LeftButton); }, true, QStringLiteral("Stop"),
          1, 1 },
        { "flipStatus()", [](StartStopPushButton& b) { b.flipStatus(); }, false,
          QStringLiteral("Start to flash"), 1, 1 },
        { "flipStatus() again", [](StartStopPushButton& b) { b.flipStatus(); }, true, QStringLiteral("Stop"),
          1, 1 },
        { "setStarted(false)", [](StartStopPushButton& b) { b.setStarted(false); }, false,
          QStringLiteral("Start to flash"), 1, 1 },
    };
    StartStopPushButton button(nullptr);
    button.setText(QStringLiteral("Start to flash"));
    EXPECT_FALSE(button.isStarted());
    Receiver receiver;
    // The started text is "Stop" and the stopped text is empty; the steps show that the button
    // then goes back to the text it had before init.
    button.init(&receiver, SLOT(start()), &receiver, SLOT(stop()), QStringLiteral("Stop"), QString());
    button.show();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A click only calls the receiver, start or stop by the current state; the state itself
        // changes only through setStarted and flipStatus.
        step.act(button);
        EXPECT_EQ(button.isStarted(), step.started);
        EXPECT_EQ(button.text(), step.text);
        EXPECT_EQ(receiver.starts, step.starts);
        EXPECT_EQ(receiver.stops, step.stops);
    }
}

// Unlike an empty stopped text, an empty started text is applied as it is: the button goes blank
// when started, and "Idle" replaces "Go" only once it is stopped again.
TEST(StartStopPushButton, AnEmptyStartedTextIsKept)
{
    StartStopPushButton button(nullptr);
    button.setText(QStringLiteral("Go"));
    Receiver receiver;
    button.init(&receiver, SLOT(start()), &receiver, SLOT(stop()), QString(), QStringLiteral("Idle"));
    EXPECT_EQ(button.text(), QStringLiteral("Go"));
    button.setStarted(true);
    EXPECT_EQ(button.text(), QString());
    button.setStarted(false);
    EXPECT_EQ(button.text(), QStringLiteral("Idle"));
}

// ---- Tray notifier ----

struct Balloon
{
    QString title;
    QString message;
    QSystemTrayIcon::MessageIcon icon;
    // The display time the notifier asks for, in milliseconds.
    int durationMs;
};

class SystemTrayNotifierTest : public ::testing::Test
{
protected:
    // The balloon hook captures this fixture, so a default Desktop is installed again after each
    // test before the fixture is destroyed.
    void TearDown() override { SystemTrayNotifier::setDesktop(SystemTrayNotifier::Desktop()); }

    // Hooks that report a tray and record each balloon instead of showing it, so the notifier can
    // be exercised on a platform that has no tray.
    void useDesktopWithTray()
    {
        SystemTrayNotifier::Desktop desktop;
        desktop.hasTray = [] { return true; };
        desktop.showBalloon = [this](QSystemTrayIcon&, const QString& title, const QString& message,
                                     QSystemTrayIcon::MessageIcon icon, int durationMs) {
            m_balloons.push_back({ title, message, icon, durationMs });
        };
        SystemTrayNotifier::setDesktop(desktop);
    }

    // Balloons in the order the hook received them.
    std::vector<Balloon> m_balloons;
};

TEST_F(SystemTrayNotifierTest, ABalloonIsShownForTenSecondsWhateverItsIcon)
{
    useDesktopWithTray();
    QMenu menu;
    SystemTrayNotifier notifier(&menu, nullptr);
    // The toolkit's own tray code, on a platform without a tray, connects to
    // a signal that platform lacks; that is not this code's wiring.
    for (const QString& warning : vqtest::wiring::takeWarnings()) {
        EXPECT_TRUE(warning.contains(QLatin1String("systemTrayWindowChanged"))) << warning.toStdString();
    }
    // Follows the installed hook, not the platform: the next test shows that the platform itself
    // has no tray.
    ASSERT_TRUE(notifier.hasTrayIcon());
    const QSystemTrayIcon* icon = notifier.findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->contextMenu(), &menu);
    EXPECT_FALSE(icon->icon().isNull());

    // Entry i is compared with the i-th recorded balloon, so the queued calls must run in the
    // order they were posted.
    const QSystemTrayIcon::MessageIcon icons[] = { QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information,
                                                   QSystemTrayIcon::Warning, QSystemTrayIcon::Critical };
    for (QSystemTrayIcon::MessageIcon level : icons) {
        // As the main window reaches it: a queued invocation by name.
        QMetaObject::invokeMethod(
            &notifier, "postNotification", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("Flash")),
            Q_ARG(QString, QStringLiteral("Done")), Q_ARG(QSystemTrayIcon::MessageIcon, level));
    }
    // Runs the four queued calls.
    QCoreApplication::processEvents();
    ASSERT_EQ(m_balloons.size(), 4u);
    for (size_t i = 0; i < m_balloons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_balloons[i].title, QStringLiteral("Flash"));
        EXPECT_EQ(m_balloons[i].message, QStringLiteral("Done"));
        EXPECT_EQ(m_balloons[i].icon, icons[i]);
        // 10000 ms for every icon level.
        EXPECT_EQ(m_balloons[i].durationMs, 10000);
    }
}

// No hooks are installed here, so the default Desktop set by TearDown is in use.
TEST_F(SystemTrayNotifierTest, WithoutATrayNoIconIsShownAndBalloonsAreDropped)
{
    // The offscreen test platform has no tray, as many desktops.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // Captures log lines from here on, so only the notifier's own debug line is counted.
    guitest::LogLines log;
    SystemTrayNotifier notifier(nullptr, nullptr);
    EXPECT_FALSE(notifier.hasTrayIcon());
    EXPECT_EQ(notifier.findChild<QSystemTrayIcon*>(), nullptr);
    EXPECT_EQ(log.count(LOG_DEBUG, QStringLiteral("System tray not available")), 1)
        << log.dump().toStdString();
    // With no tray icon a posted notification must return quietly; nothing is recorded to check.
    notifier.postNotification(QStringLiteral("Flash"), QStringLiteral("Done"), QSystemTrayIcon::Warning);
}

// ---- Clearable line edit ----

TEST(ClearLineEdit, TheButtonShowsWhileTheLineHoldsText)
{
    ClearLineEdit line(nullptr);
    line.show();
    QPushButton* button = line.clearButton();
    // Hidden while the line is empty; it has an icon and draws flat.
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(button->isFlat());

    // Typing one character shows the button, and clicking it both empties the line and hides it
    // again.
    QTest::keyClick(&line, Qt::Key_A);
    EXPECT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(line.text(), QString());
    EXPECT_FALSE(button->isVisible());

    // Changes made in code, with no user input, must show and hide the button in the same way.
    line.setText(QStringLiteral("x"));
    EXPECT_TRUE(button->isVisible());
    line.clear();
    EXPECT_FALSE(button->isVisible());
}

// ---- Ring progress bar ----

// Samples of the ring of a 100 x 100 bar: its centre is (49, 49) and the
// ring lies between the radii 20 and 30.
class RingProbe
{
public:
    // Grabs the bar once, when constructed, so a probe shows the bar as it was at that moment;
    // later changes need a new probe.
    explicit RingProbe(CircleProgressBar& bar)
        : m_image(bar.grab().toImage())
    {
    }

    // The colour at 25 pixels from the centre, at `degrees` clockwise from the top.
    QColor at(double degrees) const
    {
        // Radius 25 lies midway between the ring's radii 20 and 30; y grows downwards, so 90
        // degrees gives (74, 49) and 180 gives (49, 74).
        const double radians = qDegreesToRadians(degrees);
        const int x = qRound(49 + 25 * qSin(radians));
        const int y = qRound(49 - 25 * qCos(radians));
        return m_image.pixelColor(x, y);
    }
    // The dark segment colour rather than the light groove.
    bool segmentAt(double degrees) const { return at(degrees).green() < 110; }
    // The gap between 110 and 150 means an edge pixel blending the two colours matches neither
    // test.
    bool grooveAt(double degrees) const { return at(degrees).green() > 150; }

private:
    QImage m_image;
};

class CircleProgressBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixed size is what puts the centre and radii where RingProbe expects them.
        m_bar.setFixedSize(100, 100);
        m_bar.show();
    }

    CircleProgressBar m_bar { nullptr };
};

TEST_F(CircleProgressBarTest, TheSegmentCoversTheValueOfTheMaximumClockwiseFromTheTop)
{
    const struct
    {
        int minimum;
        int maximum;
        int value;
        std::vector<double> segment; // clock angles inside the dark segment
        std::vector<double> groove; // clock angles on the bare groove
    } cases[] = {
        { 0, 100, 50, { 10, 90, 170 }, { 190, 270, 350 } },
        // 60 of 10..110 is 60/110 of the ring (196 degrees): the minimum is not subtracted.
        { 10, 110, 60, { 10, 180, 190 }, { 205, 270, 350 } },
        { 0, 100, 0, {}, { 10, 90, 180, 270, 350 } },
        { 0, 100, 100, { 10, 90, 180, 270, 350 }, {} },
    };
    // Probe angles keep clear of the segment's end: for 50 of 0..100 the end is at 180 degrees,
    // and the probes are at 170 and 190.
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 of %2..%3").arg(c.value).arg(c.minimum).arg(c.maximum).toStdString());
        m_bar.setRange(c.minimum, c.maximum);
        m_bar.setValue(c.value);
        const RingProbe ring(m_bar);
        for (double angle : c.segment) {
            EXPECT_TRUE(ring.segmentAt(angle))
                << angle << " degrees: " << ring.at(angle).name().toStdString();
        }
        for (double angle : c.groove) {
            EXPECT_TRUE(ring.grooveAt(angle)) << angle << " degrees: " << ring.at(angle).name().toStdString();
        }
        // A non-empty range never starts the busy animation.
        EXPECT_FALSE(m_bar.isBusyAnimationRunning());
    }
}

TEST_F(CircleProgressBarTest, AnEmptyRangeTurnsABusySegment)
{
    m_bar.setRange(0, 0);
    // The first paint starts the turning at position 0: a 60-degree segment
    // from 198 to 258 degrees clockwise from the top.
    const RingProbe first(m_bar);
    // The grab made by the probe painted the bar, and that paint started the animation.
    EXPECT_TRUE(m_bar.isBusyAnimationRunning());
    // 228 is the middle of 198..258, and 48 is the point opposite it (228-180).
    EXPECT_TRUE(first.segmentAt(228));
    EXPECT_TRUE(first.grooveAt(48));

    // Half a turn later the segment stands opposite.
    m_bar.setBusyIndicatorValue(50);
    const RingProbe later(m_bar);
    EXPECT_TRUE(later.segmentAt(48));
    EXPECT_TRUE(later.grooveAt(228));
    EXPECT_TRUE(m_bar.isBusyAnimationRunning());

    // A real range ends busy mode: 25 of 0..100 is 90 degrees, so 45 lies inside the segment and
    // 135 on the groove.
    m_bar.setRange(0, 100);
    m_bar.setValue(25);
    const RingProbe stopped(m_bar);
    EXPECT_FALSE(m_bar.isBusyAnimationRunning());
    EXPECT_TRUE(stopped.segmentAt(45));
    EXPECT_TRUE(stopped.grooveAt(135));
}

} // namespace

#include "SmallWidgetsTest.moc"
