/*
 * Listens on the kernel's uevent netlink socket and turns the arrival and removal of whole USB
 * devices into devicePlugged and deviceUnplugged signals. open() creates a non-blocking datagram
 * socket bound to the kernel group and hands it to a QSocketNotifier, whose activation runs
 * readEvents(). readEvents() drains every queued datagram, drops those not sent by the kernel or
 * cut short, and passes each one to the static parseUevent(), which also works on its own.
 * m_socket at -1 marks the closed state that open(), isListening() and the destructor share.
 */
#include "NetlinkUsbHotplugSource.h"

#include <QList>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel's own uevent multicast group (udev re-broadcasts on others).
constexpr unsigned kKernelUeventGroup = 1;
// A uevent is at most a few kilobytes; a larger datagram is cut and ignored.
constexpr size_t kMaxUeventSize = 8192;

} // namespace

NetlinkUsbHotplugSource::NetlinkUsbHotplugSource(QObject* parent)
    : UsbHotplugSource(parent)
{
    getLogHandler()->setName(QStringLiteral("USB Hotplug"));
    getLogHandler()->setPrefix(QStringLiteral("USB Hotplug"));
}

bool NetlinkUsbHotplugSource::open()
{
    // A second call on an open source keeps the same socket and notifier and reports success.
    if (m_socket >= 0) {
        return true;
    }
    // SOCK_NONBLOCK lets readEvents() loop until recvmsg fails with EAGAIN, so the event loop
    // never blocks once the queue is empty.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelUeventGroup;
    // On failure the descriptor is closed and m_socket stays -1, so isListening() is false and a
    // later open() starts again from scratch.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_socket = fd;
    // A message left by an earlier failed open() is cleared once the socket is bound.
    m_errorString.clear();
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetlinkUsbHotplugSource::readEvents);
    return true;
}

NetlinkUsbHotplugSource::~NetlinkUsbHotplugSource()
{
    // The notifier is removed before its descriptor is closed, so it never watches a closed
    // descriptor.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

bool NetlinkUsbHotplugSource::isListening() const
{
    return m_socket >= 0;
}

QString NetlinkUsbHotplugSource::errorString() const
{
    return m_errorString;
}

NetlinkUsbHotplugSource::UeventAction NetlinkUsbHotplugSource::parseUevent(const QByteArray& message,
                                                                           QString& name)
{
    const QList<QByteArray> fields = message.split('\0');
    // The header field "ACTION@DEVPATH" must come first; a message without '@' there, including an
    // empty one, is not treated as a uevent.
    if (fields.isEmpty() || !fields.first().contains('@')) {
        return OtherEvent;
    }
    QByteArray action;
    QByteArray devicePath;
    QByteArray subsystem;
    QByteArray deviceType;
    for (int i = 1; i < fields.size(); ++i) {
        const QByteArray& field = fields.at(i);
        const int equals = field.indexOf('=');
        // A field with no '=' or with an empty key is skipped, which covers the empty field after
        // the final NUL. A repeated key keeps its last value.
        if (equals <= 0) {
            continue;
        }
        const QByteArray key = field.left(equals);
        const QByteArray value = field.mid(equals + 1);
        if (key == "ACTION") {
            action = value;
        } else if (key == "DEVPATH") {
            devicePath = value;
        } else if (key == "SUBSYSTEM") {
            subsystem = value;
        } else if (key == "DEVTYPE") {
            deviceType = value;
        }
    }
    // USB interfaces and other subsystems are filtered out here, before the action is looked at.
    if (subsystem != "usb" || deviceType != "usb_device") {
        return OtherEvent;
    }
    UeventAction result = OtherEvent;
    if (action == "add") {
        result = UsbDeviceAdded;
    } else if (action == "remove") {
        result = UsbDeviceRemoved;
    } else {
        return OtherEvent;
    }
    // name is written only for a counted add or remove, and every other return leaves it as the
    // caller passed it. For example,
    // "add@/a\0ACTION=add\0DEVPATH=/a\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0" yields UsbDeviceAdded
    // with name "/a".
    name = QString::fromLocal8Bit(devicePath);
    return result;
}

void NetlinkUsbHotplugSource::readEvents()
{
    // One buffer serves every datagram of this call; each received message is copied out at its
    // real size before parsing.
    QByteArray buffer(static_cast<int>(kMaxUeventSize), Qt::Uninitialized);
    for (;;) {
        sockaddr_nl sender;
        std::memset(&sender, 0, sizeof(sender));
        iovec part = { buffer.data(), kMaxUeventSize };
        msghdr header;
        std::memset(&header, 0, sizeof(header));
        header.msg_name = &sender;
        header.msg_namelen = sizeof(sender);
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t size = ::recvmsg(m_socket, &header, 0);
        if (size < 0) {
            if (errno == EINTR) {
                continue;
            }
            // EAGAIN: everything queued has been read. ENOBUFS: the kernel
            // dropped events; the next rounds still see the current devices.
            return;
        }
        // Only the kernel (port id 0) speaks on this group; anything else is
        // not a device event.
        if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC)) {
            continue;
        }
        QString name;
        switch (parseUevent(QByteArray(buffer.constData(), static_cast<int>(size)), name)) {
        case UsbDeviceAdded:
            emit devicePlugged(name);
            break;
        case UsbDeviceRemoved:
            emit deviceUnplugged(name);
            break;
        case OtherEvent:
            break;
        }
    }
}
