// The notification panel: its size over a message's life, centring, the
// countdown, and the display time and closing faults.

#include "GuiTestSupport.h"

#include <CircleProgressBar.h>
#include <NotifierWidget.h>

#include <QElapsedTimer>
#include <QGridLayout>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <climits>

#include <gtest/gtest.h>

namespace {

// A panel in a shown window large enough for any message, as the main
// window's grid holds it.
class NotifierWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window is far larger than any panel size the tests expect, so the grid never limits
        // how far the panel grows. The bottom-right alignment lets the panel keep its own size
        // instead of filling the cell.
        m_window.resize(900, 600);
        QGridLayout* layout = new QGridLayout(&m_window);
        m_panel = new NotifierWidget(&m_window);
        layout->addWidget(m_panel, 0, 0, Qt::AlignRight | Qt::AlignBottom);
        m_window.show();
    }

    // Looks up a child animation by its object name. It returns null when no child has that name,
    // and the tests dereference the result directly.
    QPropertyAnimation* animation(const char* name) const
    {
        return m_panel->findChild<QPropertyAnimation*>(QString::fromLatin1(name));
    }
    QTimer* hideTimer() const { return m_panel->findChild<QTimer*>(QStringLiteral("hideTimer")); }
    QTextBrowser* browser() const
    {
        return m_panel->findChild<QTextBrowser*>(QStringLiteral("m_pkTextBrowser"));
    }
    CircleProgressBar* ring() const
    {
        return m_panel->findChild<CircleProgressBar*>(QStringLiteral("remainingProgress"));
    }
    // Only the first block's alignment is read. A message counts as centred when its first
    // paragraph is centred.
    bool centred() const
    {
        return browser()->document()->firstBlock().blockFormat().alignment() & Qt::AlignHCenter;
    }
    // Waits for the panel to stand open at the size it grows to.
    bool opens(const QSize& size) const
    {
        // The panel grows by animating its maximum size, so the open state is read from
        // maximumSize rather than size.
        return vqtest::waitUntil([&] { return m_panel->maximumSize() == size; });
    }

    QWidget m_window;
    // The pointer is owned by m_window through the parent set in SetUp, and is destroyed with the
    // fixture.
    NotifierWidget* m_panel = nullptr;
};

TEST_F(NotifierWidgetTest, AShortTextIsCentredInTheSmallestPanelUntilItsTimeIsOver)
{
    // Before any message the panel is fully collapsed.
    EXPECT_EQ(m_panel->maximumSize(), QSize(0, 0));
    guitest::LogLines log(m_panel->getLogHandler());
    // The panel's size when each animation ends, whatever the machine's load.
    std::vector<QSize> opened;
    std::vector<QSize> closed;
    // Each size is recorded inside the finished handler, at the moment the animation ends. The
    // checks therefore do not depend on when the test's polling happens to run.
    QObject::connect(animation("openingAnimation"), &QAbstractAnimation::finished, m_panel,
                     [&] { opened.push_back(m_panel->maximumSize()); });
    QObject::connect(animation("closingAnimation"), &QAbstractAnimation::finished, m_panel,
                     [&] { closed.push_back(m_panel->maximumSize()); });

    m_panel->displayMessage(QStringLiteral("Unplug the board"), 1500);
    EXPECT_EQ(log.count(LOG_INFO, QStringLiteral("Displaying notification during 1500 ms")), 1);
    EXPECT_TRUE(centred());
    EXPECT_EQ(browser()->toPlainText(), QStringLiteral("Unplug the board"));
    // The countdown ring runs for the whole display time, not for the display time minus the
    // animations.
    EXPECT_EQ(animation("countdownAnimation")->duration(), 1500);

    // Open, then closed after the display time and 500 ms of closing.
    ASSERT_TRUE(vqtest::waitUntil([&] { return !closed.empty(); }));
    // The short text opens the panel exactly once, to the smallest size of 250 by 80. It closes
    // exactly once, back to 0 by 0.
    EXPECT_EQ(opened, (std::vector<QSize> { QSize(250, 80) }));
    EXPECT_EQ(closed, (std::vector<QSize> { QSize(0, 0) }));
    EXPECT_EQ(m_panel->size(), QSize(0, 0));
}

TEST_F(NotifierWidgetTest, WideContentSetsTheWidthAndIsNotCentred)
{
    // white-space:pre keeps the 120 W characters on one line, so the text cannot wrap and must
    // widen the panel beyond 250.
    const QString wide
        = QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(QString(120, QLatin1Char('W')));
    m_panel->displayMessage(wide, 60000);
    // The opening animation's end value is read right after displayMessage, before the panel has
    // grown. It is the target size worked out from the content.
    const QSize size = animation("openingAnimation")->endValue().toSize();
    EXPECT_GT(size.width(), 250);
    EXPECT_GE(size.height(), 80);
    EXPECT_FALSE(centred());
    // The 60000 ms display time keeps the panel open for the whole wait.
    EXPECT_TRUE(opens(size));
}

TEST_F(NotifierWidgetTest, ALocalHtmlFileIsLoadedAsItsUrlAndNeverCentred)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("step1.html"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body><b>Step 1</b></body></html>");
    file.close();

    // An existing file's path is shown as that file's rendered content, not as the path text.
    m_panel->displayMessage(path, 60000);
    EXPECT_EQ(browser()->source(), QUrl::fromLocalFile(path));
    EXPECT_EQ(browser()->source().toString(), QStringLiteral("file://") + path);
    EXPECT_EQ(browser()->toPlainText(), QStringLiteral("Step 1"));
    EXPECT_FALSE(centred());
}

TEST_F(NotifierWidgetTest, ASecondMessageCollapsesThePanelAndRestartsTheTimers)
{
    m_panel->displayMessage(QStringLiteral("First"), 60000);
    ASSERT_TRUE(opens(QSize(250, 80)));
    // This gives the countdown time to move the ring below 100, so the reset to 100 below can be
    // seen. The result is not asserted, so a slow machine only weakens the check.
    vqtest::waitUntil([&] { return ring()->value() < 100; }, 2000);

    QElapsedTimer clock;
    clock.start();
    m_panel->displayMessage(QStringLiteral("Second"), 30000);
    // The second message collapses the panel at once, inside the call, before it reopens.
    EXPECT_EQ(m_panel->maximumSize(), QSize(0, 0));
    EXPECT_EQ(browser()->toPlainText(), QStringLiteral("Second"));
    EXPECT_EQ(ring()->value(), 100);
    EXPECT_EQ(animation("countdownAnimation")->duration(), 30000);
    // A coarse timer may fire up to 5 % early or late; the time this test
    // took since the restart counts too, however busy the machine.
    const int remaining = hideTimer()->remainingTime();
    // The lower bound is 5 % under 30000 ms, minus the time since the restart. For example, 30000
    // − 1500 = 28500, and after 200 ms elapsed the bound is 28300. The upper bound is 5 % over,
    // 31500.
    EXPECT_GE(remaining, 28500 - clock.elapsed());
    EXPECT_LE(remaining, 31500);
    EXPECT_TRUE(opens(QSize(250, 80)));
}

TEST_F(NotifierWidgetTest, AMessageDuringTheClosingStopsTheClosingAnimationFirst)
{
    m_panel->displayMessage(QStringLiteral("First"), 60000);
    ASSERT_TRUE(opens(QSize(250, 80)));
    m_panel->hideWidget();
    QPropertyAnimation* closing = animation("closingAnimation");
    ASSERT_EQ(closing->state(), QAbstractAnimation::Running);

    // What the panel shows when the closing stops: still the old message,
    // so the closing never shrinks the new one.
    QStringList shownAtStop;
    // The handler records the text shown at the moment the closing animation stops.
    QObject::connect(closing, &QAbstractAnimation::stateChanged, m_panel,
                     [&](QAbstractAnimation::State state, QAbstractAnimation::State) {
                         if (state == QAbstractAnimation::Stopped) {
                             shownAtStop << browser()->toPlainText();
                         }
                     });
    m_panel->displayMessage(QStringLiteral("Second"), 60000);
    EXPECT_EQ(closing->state(), QAbstractAnimation::Stopped);
    // Exactly one stop happened, and it happened before the text changed. displayMessage stops the
    // closing first, so the new message is never shrunk.
    EXPECT_EQ(shownAtStop, (QStringList { QStringLiteral("First") }));
    ASSERT_TRUE(opens(QSize(250, 80)));
    EXPECT_EQ(browser()->toPlainText(), QStringLiteral("Second"));
}

TEST_F(NotifierWidgetTest, DisplayTimesBeyondTheToolkitsCountSaturate)
{
    // Each case maps a 64-bit display time to the milliseconds the toolkit's int can hold.
    const struct
    {
        uint64_t duration;
        int expected;
    } cases[] = {
        { 0, 0 },
        { 1500, 1500 },
        { uint64_t(INT_MAX), INT_MAX },
        { uint64_t(INT_MAX) + 1, INT_MAX },
        // Cut to 32 bits this would be 1000 ms.
        { (uint64_t(1) << 32) + 1000, INT_MAX },
        { UINT64_MAX, INT_MAX },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        // For example, (1 << 32) + 1000 is 4294968296. Cut to 32 bits it would become 1000, but it
        // saturates to INT_MAX, 2147483647.
        EXPECT_EQ(NotifierWidget::displayTimeMs(c.duration), c.expected);
    }

    // The saturated value reaches both the hide timer's interval and the countdown's duration.
    m_panel->displayMessage(QStringLiteral("Long"), (uint64_t(1) << 32) + 1000);
    EXPECT_EQ(hideTimer()->interval(), INT_MAX);
    EXPECT_EQ(animation("countdownAnimation")->duration(), INT_MAX);
}

TEST_F(NotifierWidgetTest, TheRingCanBeHiddenAndHidingACollapsedPanelKeepsItCollapsed)
{
    m_panel->setProgressVisible(true);
    // isVisible is true only because the fixture's window is shown.
    EXPECT_TRUE(ring()->isVisible());
    m_panel->setProgressVisible(false);
    EXPECT_FALSE(ring()->isVisible());

    // Hiding a panel that is already collapsed still ends at 0 by 0, once any closing animation
    // has stopped.
    m_panel->hideWidget();
    ASSERT_TRUE(vqtest::waitUntil(
        [&] { return animation("closingAnimation")->state() == QAbstractAnimation::Stopped; }));
    EXPECT_EQ(m_panel->maximumSize(), QSize(0, 0));
}

} // namespace
