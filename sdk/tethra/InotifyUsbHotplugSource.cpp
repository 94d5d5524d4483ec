/*
 * Turns inotify events on the sysfs devices folder into devicePlugged and deviceUnplugged signals
 * carrying the node's full path. open() creates a non-blocking descriptor and its watch, then a
 * QSocketNotifier wakes readEvents() whenever the descriptor is readable. readEvents() drains
 * every queued event and keeps only whole-device names. The destructor tears down the notifier and
 * then the descriptor.
 */
#include "InotifyUsbHotplugSource.h"

#include <UsbTree.h>

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A node appears made in place or renamed into the folder, and vanishes
// unlinked or renamed away.
constexpr uint32_t kArrivals = IN_CREATE | IN_MOVED_TO;
constexpr uint32_t kRemovals = IN_DELETE | IN_MOVED_FROM;
// Room for a good number of events of the longest name at once.
constexpr size_t kBufferSize = 32 * (sizeof(inotify_event) + NAME_MAX + 1);

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

InotifyUsbHotplugSource::InotifyUsbHotplugSource(const QString& sysfsRoot, QObject* parent)
    : UsbHotplugSource(parent)
    , m_folder(QFile::decodeName(
          probix::UsbTree::of(QFile::encodeName(sysfsRoot).constData()).devicesFolder.c_str()))
{
    getLogHandler()->setName(QStringLiteral("USB Hotplug"));
    getLogHandler()->setPrefix(QStringLiteral("USB Hotplug"));
}

InotifyUsbHotplugSource::~InotifyUsbHotplugSource()
{
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_inotify >= 0) {
        ::close(m_inotify);
        m_inotify = -1;
    }
}

bool InotifyUsbHotplugSource::open()
{
    if (m_inotify >= 0) {
        return true;
    }
    // Non-blocking, so readEvents() stops at EAGAIN instead of waiting.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        m_errorString = systemError(errno);
        return false;
    }
    if (::inotify_add_watch(fd, QFile::encodeName(m_folder).constData(), kArrivals | kRemovals | IN_ONLYDIR)
        < 0) {
        m_errorString = m_folder + QLatin1String(": ") + systemError(errno);
        ::close(fd);
        return false;
    }
    m_inotify = fd;
    m_errorString.clear();
    m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyUsbHotplugSource::readEvents);
    return true;
}

bool InotifyUsbHotplugSource::isListening() const
{
    return m_inotify >= 0;
}

QString InotifyUsbHotplugSource::errorString() const
{
    return m_errorString;
}

QString InotifyUsbHotplugSource::watchedFolder() const
{
    return m_folder;
}

bool InotifyUsbHotplugSource::isDeviceNode(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char(':'));
}

void InotifyUsbHotplugSource::readEvents()
{
    // Aligned for the inotify_event casts below.
    alignas(inotify_event) char buffer[kBufferSize];
    for (;;) {
        const ssize_t size = ::read(m_inotify, buffer, sizeof(buffer));
        if (size < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN: everything queued has been read. A queue that overflowed
        // has dropped events; the next rounds still see the current devices.
        if (size <= 0) {
            return;
        }
        size_t offset = 0;
        // Records vary in length: each header is followed by len name bytes, so offset skips both.
        while (offset + sizeof(inotify_event) <= size_t(size)) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += sizeof(inotify_event) + event->len;
            // A zero len means the event concerns the watched folder itself, not an entry in it.
            if (event->len == 0) {
                continue;
            }
            const QString name = QFile::decodeName(event->name);
            if (!isDeviceNode(name)) {
                continue;
            }
            const QString path = m_folder + QLatin1Char('/') + name;
            // Arrival is tested first; a mask with neither kind sends nothing.
            if (event->mask & kArrivals) {
                emit devicePlugged(path);
            } else if (event->mask & kRemovals) {
                emit deviceUnplugged(path);
            }
        }
    }
}
