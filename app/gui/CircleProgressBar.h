// A progress bar drawn as a ring: a light groove, a dark segment growing
// clockwise from the start angle with the progress, an optional percentage
// in the middle and, when the range is 0 to 0, a busy mode in which a
// 60-degree segment turns round the ring once a second.
#pragma once

#include <QColor>
#include <QProgressBar>

class QTimeLine;

class CircleProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    // The ring's colours.
    static const QColor BORDER_COLOR;
    static const QColor GROOVE_COLOR;
    static const QColor SEGMENT_COLOR;

    // At most 40 high, at least 40 wide, range 0 to 100, value 0, text
    // visible; the busy time line runs 1000 ms per turn, endlessly.
    explicit CircleProgressBar(QWidget* p_pkParent);
    ~CircleProgressBar() override;

    // These store the value and do not repaint.
    // Degrees, the toolkit's way (0 at three o'clock, counter-clockwise);
    // 90 (the top) at first.
    void setStartAngle(double p_dAngle);
    // False paints the inside of the ring white; true at first.
    void setTransparentCenter(bool p_bTransparent);
    // True draws the percentage in the middle outside busy mode; false at first.
    void setValueVisible(bool p_bVisible);

    // Whether the busy segment is turning.
    bool isBusyAnimationRunning() const;

public slots:
    // Position of the busy segment, 0 to 100; schedules a repaint.
    void setBusyIndicatorValue(int p_iValue);

protected:
    void paintEvent(QPaintEvent* p_pkEvent) override;

private:
    double m_dStartAngle = 90.0;
    int m_iBusyIndicatorValue = 0;
    bool m_bTransparentCenter = true;
    bool m_bValueVisible = false;
    QTimeLine* m_pkTimeLine;
};
