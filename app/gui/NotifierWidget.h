// The notification panel: shows a short HTML text, or a local HTML file, for
// a given time, then collapses again. For each message it computes a size
// that fits the content, grows from nothing to that size in 500 ms, runs a
// countdown ring from full to empty over the display time and, when the time
// is over, shrinks back to nothing in 500 ms. The panel is never hidden as a
// widget: a maximum size of 0 x 0 makes it take no room.
#pragma once

#include <LoggedObject.h>

#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QPropertyAnimation;
class Ui_NotifierWidget;

class NotifierWidget : public QWidget, public LoggedObject
{
    Q_OBJECT
public:
    // The smallest panel; texts no wider than this are centred.
    static const int MINIMUM_WIDTH = 250;
    static const int MINIMUM_HEIGHT = 80;
    // How long opening and closing take.
    static const int ANIMATION_DURATION_MS = 500;

    // The panel, collapsed.
    explicit NotifierWidget(QWidget* p_pkParent);
    ~NotifierWidget() override;

    // Stores the margin and makes it the right contents margin of the
    // form's layout; the computed width includes it.
    void setRightScrollBarMargin(int p_iMargin);
    // The size that fits the current content, at least 250 x 80.
    QSize findOptimalSize();

    // The display time the timer and the countdown use: the given time, or
    // the longest the toolkit can count (2^31-1 ms) when it is longer.
    static int displayTimeMs(uint64_t p_ullDuration);

public slots:
    // Shows p_sSource, the path of a local file or an HTML text, for
    // p_ullDuration milliseconds; a message in any state collapses the panel
    // at once and opens it again with a fresh timer and countdown.
    void displayMessage(const QString& p_sSource, uint64_t p_ullDuration);
    // Starts closing the panel at once.
    void hideWidget();
    // Shows or hides the countdown ring.
    void setProgressVisible(bool p_bVisible);

private:
    Ui_NotifierWidget* m_pUi;
    QTimer m_kHideTimer;
    int m_iMinimumWidth = MINIMUM_WIDTH;
    int m_iMinimumHeight = MINIMUM_HEIGHT;
    int m_iRightScrollBarMargin = 0;
    QPropertyAnimation* m_pkOpeningAnimation;
    QPropertyAnimation* m_pkClosingAnimation;
    QPropertyAnimation* m_pkCountdownAnimation;
};
