// USB arrivals and removals read from the kernel's uevent netlink socket.
#pragma once

#include "UsbHotplugSource.h"
#include "tethra_export.h"

#include <QByteArray>

class QSocketNotifier;

class TETHRA_EXPORT NetlinkUsbHotplugSource : public UsbHotplugSource
{
    Q_OBJECT
public:
    enum UeventAction
    {
        OtherEvent = 0,
        UsbDeviceAdded = 1,
        UsbDeviceRemoved = 2
    };

    explicit NetlinkUsbHotplugSource(QObject* parent = nullptr);
    ~NetlinkUsbHotplugSource() override;

    // Opens and watches the kernel's socket. Where it cannot be opened, no
    // notification ever comes and errorString() tells why.
    bool open() override;
    // Whether the socket is open and watched.
    bool isListening() const override;
    QString errorString() const override;

    // Reads one kernel uevent ("ACTION@DEVPATH" followed by KEY=VALUE
    // fields, each ended by a NUL byte). Only the arrival and removal of a
    // whole USB device (SUBSYSTEM=usb, DEVTYPE=usb_device) count; `name`
    // then receives its DEVPATH.
    static UeventAction parseUevent(const QByteArray& message, QString& name);

private slots:
    void readEvents();

private:
    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_errorString;
};
