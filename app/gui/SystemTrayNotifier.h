// Puts the program's icon into the desktop's system tray and shows balloon
// messages on it. Where the desktop has no tray (offscreen, a virtual X
// server, desktops without one) no icon is made, one DEBUG line says so, and
// balloons are not shown.
#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QMenu;

class SystemTrayNotifier : public QObject
{
    Q_OBJECT
public:
    // How long a balloon stays, in milliseconds.
    static const int BALLOON_DURATION_MS = 10000;
    // The DEBUG line of a desktop without a tray.
    static const QString NO_TRAY_MESSAGE;
    // The resource of the tray icon.
    static const QString ICON_RESOURCE;

    // Shows the program's icon in the tray with the menu (not taken over)
    // as its context menu when one is given.
    SystemTrayNotifier(QMenu* p_pkMenu, QObject* p_pkParent);
    ~SystemTrayNotifier() override;

    // Whether an icon stands in the tray.
    bool hasTrayIcon() const;

    // The desktop as the notifiers made afterwards see it. Tests replace it;
    // a default-constructed value gives the real desktop back.
    struct Desktop
    {
        std::function<bool()> hasTray;
        std::function<void(QSystemTrayIcon& icon, const QString& title, const QString& message,
                           QSystemTrayIcon::MessageIcon level, int durationMs)>
            showBalloon;
    };
    static void setDesktop(const Desktop& p_kDesktop);

public slots:
    // A balloon with that title, text and icon for BALLOON_DURATION_MS;
    // nothing without a tray icon.
    void postNotification(const QString& p_sTitle, const QString& p_sMessage,
                          QSystemTrayIcon::MessageIcon p_eLevel);

private:
    QSystemTrayIcon* m_pkTrayIcon = nullptr;
};
