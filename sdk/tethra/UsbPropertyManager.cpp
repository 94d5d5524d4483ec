/*
 * Keeps its own copy of the "usb." pairs of the device's latest USB scan entry and answers lookups
 * from it. deviceUpdated() replaces the copy under a write lock, while getProperty() reads it
 * under a read lock.
 */
#include "UsbPropertyManager.h"

#include <QReadLocker>
#include <QWriteLocker>

namespace {

const QString USB_PREFIX = QStringLiteral("usb.");

} // namespace

UsbPropertyManager::UsbPropertyManager(DevicePropertyManagerAllocatorBase* allocator, Device* device,
                                       const DummyDevice& data)
    : DevicePropertyManager(allocator, device, data)
{
    // Fills the map at once, so a lookup made right after construction already sees the entry's
    // pairs.
    deviceUpdated(data);
}

UsbPropertyManager::~UsbPropertyManager() = default;

void UsbPropertyManager::getProperty(const QString& key, QString& value)
{
    // An earlier manager of the device has answered; keep its answer.
    if (!value.isNull()) {
        return;
    }
    QString mappedKey;
    if (key == QLatin1String("serial")) {
        mappedKey = USB_PREFIX + QStringLiteral("serial");
    } else if (key == QLatin1String("port")) {
        mappedKey = USB_PREFIX + QStringLiteral("port");
    } else if (key.startsWith(USB_PREFIX, Qt::CaseSensitive)) {
        mappedKey = key;
    } else {
        return;
    }
    QReadLocker locker(&m_lock);
    const auto found = m_properties.find(mappedKey);
    if (found != m_properties.end()) {
        value = found->second;
    }
}

bool UsbPropertyManager::isBusy() const
{
    return false;
}

void UsbPropertyManager::deviceUpdated(const DummyDevice& data)
{
    // Collecting outside the lock leaves only a single swap under the write lock. For example, an
    // entry with usb.vid, usb.pid and one key without the prefix gives a map of two pairs.
    std::map<QString, QString> collected;
    for (const auto& property : data.properties) {
        if (property.first.startsWith(USB_PREFIX, Qt::CaseSensitive)) {
            collected.insert(property);
        }
    }
    // A record without "usb." keys (from a scan of another kind) leaves what
    // the last USB scan recorded.
    if (collected.empty()) {
        return;
    }
    QWriteLocker locker(&m_lock);
    m_properties.swap(collected);
}
