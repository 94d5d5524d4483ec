// USB arrivals and removals in a sysfs tree other than the kernel's own (a
// simulated station under PROBIX_SYSFS_ROOT): an inotify watch of the tree's
// bus/usb/devices folder, where a device's node appears and vanishes in one
// step (a link made or renamed into place, or unlinked). It gives the same
// events as the kernel's uevents: one per whole USB device, none for the
// device's interfaces.
#pragma once

#include "UsbHotplugSource.h"
#include "tethra_export.h"

#include <QByteArray>

class QSocketNotifier;

class TETHRA_EXPORT InotifyUsbHotplugSource : public UsbHotplugSource
{
    Q_OBJECT
public:
    // Watches <sysfsRoot>/bus/usb/devices once open() succeeds.
    explicit InotifyUsbHotplugSource(const QString& sysfsRoot, QObject* parent = nullptr);
    ~InotifyUsbHotplugSource() override;

    bool open() override;
    bool isListening() const override;
    QString errorString() const override;

    // The folder watched.
    QString watchedFolder() const;

    // Whether an entry of bus/usb/devices names a whole device ("1-2",
    // "1-2.3", the root hub "usb1") rather than one of its interfaces
    // ("1-2:1.0").
    static bool isDeviceNode(const QString& name);

private slots:
    void readEvents();

private:
    QString m_folder;
    int m_inotify = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_errorString;
};
