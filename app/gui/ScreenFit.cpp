#include "ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace {

// Fits each window as it is shown. A window's show event comes before the
// window appears, so it opens at the fitted size; a dialog then centres
// itself on its parent within the screen.
class WindowShowFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent) override
    {
        if (p_pkEvent->type() == QEvent::Show && p_pkWatched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(p_pkWatched);
            const Qt::WindowType type = widget->windowType();
            // Menus, tool tips and drop-down lists place themselves.
            if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip) {
                ScreenFit::fitToScreen(*widget);
            }
        }
        return false;
    }
};

} // namespace

QSize ScreenFit::fittedSize(const QSize& p_kWanted, const QSize& p_kAvailable, const QSize& p_kFrame)
{
    const QSize room = (p_kAvailable - p_kFrame).expandedTo(QSize(1, 1));
    return p_kWanted.boundedTo(room);
}

void ScreenFit::fitToScreen(QWidget& p_kWindow)
{
    const QScreen* screen = p_kWindow.screen();
    // A maximised or full-screen window is sized by the window system.
    if (screen == nullptr || (p_kWindow.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        return;
    }
    const QSize available = screen->availableGeometry().size();
    const QSize frame = p_kWindow.frameGeometry().size() - p_kWindow.size();
    // A minimum size given to the window itself (a form's) yields to the
    // screen too, down to what its layout needs for the content.
    const QSize minimum = p_kWindow.minimumSize();
    const QSize bounded = fittedSize(minimum, available, frame).expandedTo(p_kWindow.minimumSizeHint());
    if (bounded.width() < minimum.width() || bounded.height() < minimum.height()) {
        p_kWindow.setMinimumSize(bounded.boundedTo(minimum));
    }
    const QSize fitted = fittedSize(p_kWindow.size(), available, frame);
    if (fitted != p_kWindow.size()) {
        p_kWindow.resize(fitted);
    }
}

void ScreenFit::install()
{
    const QString name = QStringLiteral("vq-screen-fit");
    if (qApp->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new WindowShowFilter(qApp);
    filter->setObjectName(name);
    qApp->installEventFilter(filter);
}
