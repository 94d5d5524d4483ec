/*
 * Creates a tray icon only when the desktop reports a tray, and shows balloons either through that
 * icon or through a replaceable desktop hook. The hook is one process-wide value that each
 * notifier reads when it is built and when it posts a balloon.
 */
#include "SystemTrayNotifier.h"

#include <MessageHandler.h>

#include <QIcon>
#include <QMenu>
#include <QMetaType>

const QString SystemTrayNotifier::NO_TRAY_MESSAGE = QStringLiteral("System tray not available");
const QString SystemTrayNotifier::ICON_RESOURCE = QStringLiteral(":/icons/icons/vorteqlite.ico");

namespace {

// Queued invocations by name carry the icon under this type name.
const int kMessageIconType = qRegisterMetaType<QSystemTrayIcon::MessageIcon>("QSystemTrayIcon::MessageIcon");

// A function-local static, so setDesktop() and every notifier share one value whatever the order
// of static initialisation.
SystemTrayNotifier::Desktop& desktop()
{
    static SystemTrayNotifier::Desktop s_kDesktop;
    return s_kDesktop;
}

bool desktopHasTray()
{
    // An empty hasTray function falls back to Qt's own tray check.
    return desktop().hasTray ? desktop().hasTray() : QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

SystemTrayNotifier::SystemTrayNotifier(QMenu* p_pkMenu, QObject* p_pkParent)
    : QObject(p_pkParent)
{
    // Refers to the constant whose initialiser registers the type at start-up.
    Q_UNUSED(kMessageIconType);
    if (!desktopHasTray()) {
        MessageHandler::instance()->logMessage(LOG_DEBUG, NO_TRAY_MESSAGE);
        return;
    }
    m_pkTrayIcon = new QSystemTrayIcon(QIcon(ICON_RESOURCE), this);
    m_pkTrayIcon->setVisible(true);
    if (p_pkMenu != nullptr) {
        m_pkTrayIcon->setContextMenu(p_pkMenu);
    }
}

SystemTrayNotifier::~SystemTrayNotifier()
{
    delete m_pkTrayIcon;
}

bool SystemTrayNotifier::hasTrayIcon() const
{
    return m_pkTrayIcon != nullptr;
}

void SystemTrayNotifier::setDesktop(const Desktop& p_kDesktop)
{
    desktop() = p_kDesktop;
}

void SystemTrayNotifier::postNotification(const QString& p_sTitle, const QString& p_sMessage,
                                          QSystemTrayIcon::MessageIcon p_eLevel)
{
    if (m_pkTrayIcon == nullptr) {
        return;
    }
    if (desktop().showBalloon) {
        desktop().showBalloon(*m_pkTrayIcon, p_sTitle, p_sMessage, p_eLevel, BALLOON_DURATION_MS);
    } else {
        m_pkTrayIcon->showMessage(p_sTitle, p_sMessage, p_eLevel, BALLOON_DURATION_MS);
    }
}
