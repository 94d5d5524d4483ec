/*
 * Shows a message, either a local file or an HTML text, in a panel whose size is driven entirely
 * by maximumSize. Three property animations share that work: two resize this widget's maximumSize,
 * and the third moves the progress bar's value. displayMessage collapses the panel, loads the
 * content and measures it with findOptimalSize. It then starts the countdown, the opening
 * animation and the single-shot hide timer, all with one clamped display time. When the timer
 * fires, hideWidget starts the closing animation from whatever size the panel has reached.
 */
#include "NotifierWidget.h"

#include "ui_NotifierWidget.h"

#include <QEasingCurve>
#include <QFileInfo>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QUrl>

#include <climits>

NotifierWidget::NotifierWidget(QWidget* p_pkParent)
    : QWidget(p_pkParent)
    , m_pUi(new Ui_NotifierWidget)
    , m_kHideTimer(this)
{
    m_pUi->setupUi(this);
    // The panel starts at 0 x 0 and takes no room until the opening animation grows its maximum
    // size.
    setMaximumSize(0, 0);
    m_kHideTimer.setObjectName(QStringLiteral("hideTimer"));
    m_kHideTimer.setSingleShot(true);
    // The timer is single-shot and is restarted for each message, so only the latest message's
    // time-out closes the panel.
    connect(&m_kHideTimer, &QTimer::timeout, this, &NotifierWidget::hideWidget);
    m_pUi->remainingProgress->setTextVisible(true);

    m_pkOpeningAnimation = new QPropertyAnimation(this, "maximumSize", this);
    m_pkOpeningAnimation->setObjectName(QStringLiteral("openingAnimation"));
    m_pkOpeningAnimation->setStartValue(QSize(0, 0));
    // displayMessage replaces this end value with the measured content size before each start.
    m_pkOpeningAnimation->setEndValue(QSize(MINIMUM_WIDTH, MINIMUM_HEIGHT));
    m_pkOpeningAnimation->setDuration(ANIMATION_DURATION_MS);
    m_pkOpeningAnimation->setEasingCurve(QEasingCurve::OutCubic);

    m_pkClosingAnimation = new QPropertyAnimation(this, "maximumSize", this);
    m_pkClosingAnimation->setObjectName(QStringLiteral("closingAnimation"));
    // No start value is set here, because hideWidget sets it to the current size on every close.
    m_pkClosingAnimation->setEndValue(QSize(0, 0));
    m_pkClosingAnimation->setDuration(ANIMATION_DURATION_MS);
    m_pkClosingAnimation->setEasingCurve(QEasingCurve::InCubic);

    m_pkCountdownAnimation
        = new QPropertyAnimation(m_pUi->remainingProgress, "value", m_pUi->remainingProgress);
    m_pkCountdownAnimation->setObjectName(QStringLiteral("countdownAnimation"));
    // The countdown moves the progress bar's value, not this widget. Its duration stays 0 until a
    // message gives it the display time.
    m_pkCountdownAnimation->setStartValue(100.0);
    m_pkCountdownAnimation->setEndValue(0.0);
    m_pkCountdownAnimation->setDuration(0);
    m_pkCountdownAnimation->setEasingCurve(QEasingCurve::Linear);
}

NotifierWidget::~NotifierWidget()
{
    delete m_pkOpeningAnimation;
    delete m_pkClosingAnimation;
    delete m_pkCountdownAnimation;
    delete m_pUi;
}

void NotifierWidget::setRightScrollBarMargin(int p_iMargin)
{
    m_iRightScrollBarMargin = p_iMargin;
    QMargins margins = m_pUi->gridLayout->contentsMargins();
    margins.setRight(p_iMargin);
    m_pUi->gridLayout->setContentsMargins(margins);
}

int NotifierWidget::displayTimeMs(uint64_t p_ullDuration)
{
    // For example, 5000 stays 5000, while 3000000000 exceeds 2147483647 and becomes INT_MAX, the
    // longest interval the timer and the animation take as an int.
    return p_ullDuration > uint64_t(INT_MAX) ? INT_MAX : int(p_ullDuration);
}

void NotifierWidget::displayMessage(const QString& p_sSource, uint64_t p_ullDuration)
{
    // A message that arrives while the panel closes takes the panel over:
    // the closing animation must not keep shrinking it.
    m_pkClosingAnimation->stop();
    update();
    // Collapsing first makes the real size match the opening animation's 0 x 0 start.
    // findOptimalSize also restores this 0 x 0 after measuring.
    setMaximumSize(0, 0);
    m_pUi->m_pkTextBrowser->clear();

    const QFileInfo file(p_sSource);
    // A source is treated as a file only when it names an existing regular file. Anything else,
    // including the empty string, goes to setHtml.
    const bool isFile = !p_sSource.isEmpty() && file.isFile();
    if (isFile) {
        m_pUi->m_pkTextBrowser->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    } else {
        m_pUi->m_pkTextBrowser->setHtml(p_sSource);
    }
    getLogHandler()->logMessage(Logger::INFO,
                                QStringLiteral("Displaying notification during ")
                                    + QString::number(p_ullDuration) + QStringLiteral(" ms"));

    // The measurement must follow loading the content, since it reads the scroll-bar ranges the
    // content produces.
    const QSize size = findOptimalSize();
    // findOptimalSize raises any narrower width to the minimum, so this is true exactly for
    // content no wider than the minimum. Only such HTML text is re-set centred, and a file is left
    // as it is.
    if (size.width() <= m_iMinimumWidth && !isFile) {
        m_pUi->m_pkTextBrowser->setHtml(QStringLiteral("<center>%1</center>").arg(p_sSource));
    }

    const int displayTime = displayTimeMs(p_ullDuration);
    // Stopping before the new duration restarts the countdown from 100 for each message, even
    // while an earlier countdown is still running.
    m_pkCountdownAnimation->stop();
    m_pkCountdownAnimation->setDuration(displayTime);
    m_pkCountdownAnimation->start();

    m_pkOpeningAnimation->stop();
    m_pkOpeningAnimation->setEndValue(size);
    m_pkOpeningAnimation->start();

    // The same clamped time drives the ring and the timer, so the ring reaches 0 as closing
    // begins.
    m_kHideTimer.start(displayTime);
}

QSize NotifierWidget::findOptimalSize()
{
    QTextBrowser* browser = m_pUi->m_pkTextBrowser;
    const QSize remembered = maximumSize();

    // At its smallest the browser's scroll bars tell how far the content overflows.
    setMaximumSize(1, 1);
    // repaint forces the layout now, so the scroll-bar ranges below reflect the 1 x 1 size.
    repaint();
    // For example, a horizontal overflow of 300, a margin of 10 and a 15-pixel vertical bar give a
    // width of 325.
    int width = browser->horizontalScrollBar()->maximum() + m_iRightScrollBarMargin
        + browser->verticalScrollBar()->width();
    int height = 0;
    // A narrow result is laid out again at the minimum width so that the height is read with the
    // text wrapped at the width actually used. For example, 120 becomes 250.
    if (width < m_iMinimumWidth) {
        setMaximumWidth(m_iMinimumWidth);
        repaint();
        width = m_iMinimumWidth;
        height = browser->verticalScrollBar()->maximum() + browser->horizontalScrollBar()->height();
    } else {
        height = browser->verticalScrollBar()->maximum() + browser->horizontalScrollBar()->height();
    }
    // The height is never below the minimum; a height of 40 returns 80.
    height = qMax(height, m_iMinimumHeight);

    // Restoring the remembered maximum keeps the measurement invisible; in displayMessage that
    // maximum is 0 x 0.
    setMaximumSize(remembered);
    repaint();
    return QSize(width, height);
}

void NotifierWidget::hideWidget()
{
    // Starting from the current size lets a panel that is still opening shrink from wherever it
    // is.
    m_pkClosingAnimation->setStartValue(size());
    m_pkClosingAnimation->start();
}

void NotifierWidget::setProgressVisible(bool p_bVisible)
{
    m_pUi->remainingProgress->setVisible(p_bVisible);
}
