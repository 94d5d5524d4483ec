/*
 * Paints a QProgressBar as a ring and drives its busy animation. A QTimeLine, parented to the
 * widget, counts frames from 100 down to 0 once a second without end, and each frame goes to
 * setBusyIndicatorValue, which stores it and asks for a repaint. paintEvent decides on every paint
 * whether the bar is busy (range 0 to 0). It starts the time line when busy and stops it
 * otherwise, so the animation only runs while a busy bar is being painted. The setters only store
 * values that the next paint reads.
 */
#include "CircleProgressBar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimeLine>

const QColor CircleProgressBar::BORDER_COLOR(0, 174, 239);
const QColor CircleProgressBar::GROOVE_COLOR(0, 174, 239);
const QColor CircleProgressBar::SEGMENT_COLOR(0, 66, 128);

CircleProgressBar::CircleProgressBar(QWidget* p_pkParent)
    : QProgressBar(p_pkParent)
    , m_pkTimeLine(new QTimeLine(1000, this))
{
    setMaximumHeight(40);
    setMinimumWidth(40);
    m_pkTimeLine->setLoopCount(0);
    m_pkTimeLine->setFrameRange(0, 100);
    // Backward makes the frame fall, so the busy segment's start angle falls and the segment turns
    // clockwise.
    m_pkTimeLine->setDirection(QTimeLine::Backward);
    m_pkTimeLine->setEasingCurve(QEasingCurve::Linear);
    // Each frame stores its number and calls update(), which brings paintEvent back with the new
    // position.
    connect(m_pkTimeLine, &QTimeLine::frameChanged, this, &CircleProgressBar::setBusyIndicatorValue);
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
}

CircleProgressBar::~CircleProgressBar()
{
    delete m_pkTimeLine;
}

void CircleProgressBar::setStartAngle(double p_dAngle)
{
    m_dStartAngle = p_dAngle;
}

void CircleProgressBar::setTransparentCenter(bool p_bTransparent)
{
    m_bTransparentCenter = p_bTransparent;
}

void CircleProgressBar::setValueVisible(bool p_bVisible)
{
    m_bValueVisible = p_bVisible;
}

bool CircleProgressBar::isBusyAnimationRunning() const
{
    return m_pkTimeLine->state() == QTimeLine::Running;
}

void CircleProgressBar::setBusyIndicatorValue(int p_iValue)
{
    m_iBusyIndicatorValue = p_iValue;
    update();
}

void CircleProgressBar::paintEvent(QPaintEvent* p_pkEvent)
{
    const bool busy = minimum() == 0 && maximum() == 0;
    double progress = 0.0;
    if (busy) {
        // The busy position restarts at 0 each time the animation is started from a stopped state.
        if (m_pkTimeLine->state() != QTimeLine::Running) {
            m_pkTimeLine->start();
            m_iBusyIndicatorValue = 0;
        }
        progress = m_iBusyIndicatorValue;
    } else {
        m_pkTimeLine->stop();
        // The percentage is value over maximum, so 25 of 100 gives 25 and a sweep of -90 degrees,
        // from the top to three o'clock.
        progress = maximum() != 0 ? double(value()) / double(maximum()) * 100.0 : double(value());
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const int w = width();
    const int h = height();
    // Integer division: a 40-wide widget puts the centre at x 19 and gives a half width of 20.
    const QPointF centre((w - 1) / 2, (h - 1) / 2);
    const double halfWidth = w / 2;
    const double halfHeight = h / 2;
    const QRectF outer(centre.x() - 0.3 * w, centre.y() - 0.3 * h, 0.6 * w, 0.6 * h);
    const QRectF inner(centre.x() - 0.2 * w, centre.y() - 0.2 * h, 0.4 * w, 0.4 * h);
    // With the path's default odd-even fill, the inner ellipse is cut out of the outer one, which
    // leaves a ring between 0.4 and 0.6 of the half sizes.
    QPainterPath groove;
    groove.addEllipse(centre, 0.6 * halfWidth, 0.6 * halfHeight);
    groove.addEllipse(centre, 0.4 * halfWidth, 0.4 * halfHeight);

    const bool drawText = !busy && m_bValueVisible;
    if (drawText) {
        // Saved before the ring's pen and brush are set, so the text is drawn with the painter's
        // first state.
        painter.save();
    }

    painter.setPen(QPen(BORDER_COLOR, 1, Qt::SolidLine));
    painter.setBrush(GROOVE_COLOR);
    painter.drawPath(groove);

    // In busy mode, frame 50 gives a start of 72 degrees and a fixed 60-degree clockwise sweep,
    // which ends at 12 degrees.
    const double start = busy ? (progress - 30.0) * 3.6 : m_dStartAngle;
    const double sweep = busy ? -60.0 : -(progress * 3.6);
    // Two pies from the centre, one per radius. Under odd-even fill their overlap cancels, so only
    // the band between the radii is filled.
    QPainterPath segment;
    segment.moveTo(centre);
    segment.arcTo(outer, start, sweep);
    segment.moveTo(centre);
    segment.arcTo(inner, start, sweep);
    segment = segment.simplified();
    painter.setPen(Qt::NoPen);
    painter.setBrush(SEGMENT_COLOR);
    painter.drawPath(segment);

    if (!m_bTransparentCenter) {
        painter.setBrush(Qt::white);
        // The 0.5 pulls the white disc inside the groove's 1-pixel border.
        painter.drawEllipse(centre, 0.4 * halfWidth - 0.5, 0.4 * halfHeight - 0.5);
    }

    if (drawText) {
        const QString text
            = minimum() == maximum() ? QString() : QString::number(int(progress)) + QLatin1Char('%');
        painter.restore();
        style()->drawItemText(&painter, rect(), Qt::AlignCenter, palette(), true, text);
    }
    p_pkEvent->accept();
}
