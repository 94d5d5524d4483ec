/*
 * Holds a filter's serial converter and provides the stock converters and the default round hooks,
 * which make and release no round data. It also provides the shared USB claiming walk. A subclass
 * supplies filterDevices() and may use claimUsbEntries() to move matching USB entries from the
 * unclaimed list to the claimed list.
 */
#include "DeviceFilter.h"

DeviceFilter::DeviceFilter(SerialConverter converter)
    : m_serialConverter(converter ? converter : &DeviceFilter::NoChangesConverter)
{
}

DeviceFilter::~DeviceFilter() = default;

void DeviceFilter::setSerialConverter(SerialConverter converter)
{
    // Same fallback as the constructor: passing null restores NoChangesConverter rather than
    // storing null.
    m_serialConverter = converter ? converter : &DeviceFilter::NoChangesConverter;
}

DeviceFilter::SerialConverter DeviceFilter::getSerialConverter() const
{
    return m_serialConverter;
}

QString DeviceFilter::NoChangesConverter(const QString& text)
{
    return text;
}

QString DeviceFilter::ToLocal8BitsConverter(const QString& text)
{
    QByteArray bytes = text.toLocal8Bit();
    // Everything from the first NUL byte on is dropped. For example "AB\0CD" becomes "AB", and a
    // text with no NUL is kept whole.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return QString::fromLatin1(bytes);
}

DeviceFilterData* DeviceFilter::preScanEvent() const
{
    return nullptr;
}

void DeviceFilter::postScanEvent(DeviceFilterData* /*data*/) const { }

void DeviceFilter::claimUsbEntries(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                   const std::function<bool(const DummyDevice&)>& accept,
                                   DevicePlatform platform, DeviceState state)
{
    auto entry = in.begin();
    while (entry != in.end()) {
        // Entries on non-USB ports, or rejected by accept, are skipped and keep their place in
        // `in`.
        if (entry->port.getConnectionType() != PortNumber::UsbConnection || !accept(*entry)) {
            ++entry;
            continue;
        }
        entry->platform = platform;
        entry->state = state;
        entry->connected = true;
        out.push_back(*entry);
        // erase returns the entry after the removed one, so the walk continues without skipping or
        // revisiting entries.
        entry = in.erase(entry);
    }
}
