/*
 * Packs the place a device is attached into one 64-bit id whose byte 7 selects the kind: 0 to 6 is
 * a USB hub depth with the path in bytes 0 to depth, 8 marks an IPv4 address in bytes 0 to 3, and
 * all bits set is the virtual port. The constructors, getUsbPortID and getUsbScanPortID write this
 * layout, and getConnectionType, toString, getUSBPath and getIdString decode it through byteAt.
 * Ordering compares ids only, while equality also matches through the alternative ports, a set
 * ordered by id.
 */
#include "PortNumber.h"

#include <QStringList>

namespace {

// Byte 7 is then 0xFF, which is neither a USB depth nor the IPv4 mark.
const unsigned long long VIRTUAL_PORT_ID = ~0ULL;
// Byte 7 of an IPv4 id.
const unsigned int IPV4_MARK = 8;
// The deepest USB path: byte 7 holds the depth, 0 to 6.
const unsigned int MAX_USB_DEPTH = 6;

unsigned int byteAt(unsigned long long id, unsigned int index)
{
    // Byte 0 is the least significant; for id 0x0103, index 0 gives 3 and index 1 gives 1.
    return static_cast<unsigned int>((id >> (8 * index)) & 0xFFu);
}

// Registering at static initialisation makes the type usable in queued connections and QVariant
// before any code asks for it.
const int cs_iRegisterPortNumber = qRegisterMetaType<PortNumber>("PortNumber");

} // namespace

PortNumber::PortNumber()
    : m_id(VIRTUAL_PORT_ID)
    , m_usbVersion(NoVersion)
{
}

PortNumber::PortNumber(unsigned long long id, USBPortVersion version)
    : m_id(id)
    , m_usbVersion(version)
{
}

PortNumber::PortNumber(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
    : m_id(static_cast<unsigned long long>(a) | (static_cast<unsigned long long>(b) << 8)
           | (static_cast<unsigned long long>(c) << 16) | (static_cast<unsigned long long>(d) << 24)
           | (static_cast<unsigned long long>(IPV4_MARK) << 56))
    , m_usbVersion(NoVersion)
{
}

PortNumber::PortNumber(const QString& text, USBPortVersion version)
    : m_id(0)
    , m_usbVersion(version)
{
    // Pair k of the padded text becomes byte k, so the leftmost pair is byte 0. A short text such
    // as "0a" is padded with fourteen zeros on the left, which sets only byte 7, to 0x0A. Only the
    // first sixteen characters of a longer text are read.
    const QString padded = text.rightJustified(16, QLatin1Char('0'));
    for (int k = 0; k < 8; ++k) {
        bool ok = false;
        const unsigned int value = padded.mid(2 * k, 2).toUInt(&ok, 16);
        if (ok) {
            m_id |= static_cast<unsigned long long>(value & 0xFFu) << (8 * k);
        }
    }
}

PortNumber::~PortNumber() = default;

unsigned long long PortNumber::getId() const
{
    return m_id;
}

unsigned long long PortNumber::uniqueId() const
{
    return m_id;
}

PortNumber::USBPortVersion PortNumber::getUSBVersion() const
{
    return m_usbVersion;
}

PortNumber::ConnectionType PortNumber::getConnectionType() const
{
    if (m_id == VIRTUAL_PORT_ID) {
        return VirtualConnection;
    }
    // For the hub path {2,4}, byte 7 is 1, byte 0 is 2, byte 1 is 3 and bytes 2 to 6 are zero, so
    // the id is USB.
    const unsigned int depth = byteAt(m_id, 7);
    if (depth <= MAX_USB_DEPTH) {
        // Every byte past the path must be zero.
        for (unsigned int k = depth + 1; k <= MAX_USB_DEPTH; ++k) {
            if (byteAt(m_id, k) != 0) {
                return InvalidConnection;
            }
        }
        return UsbConnection;
    }
    if (depth == IPV4_MARK && byteAt(m_id, 4) == 0 && byteAt(m_id, 5) == 0 && byteAt(m_id, 6) == 0
        && byteAt(m_id, 0) != 0 && byteAt(m_id, 3) != 0) {
        return Ipv4Connection;
    }
    return InvalidConnection;
}

bool PortNumber::isVirtualPort() const
{
    return m_id == VIRTUAL_PORT_ID;
}

QString PortNumber::getIdString() const
{
    QString text;
    text.reserve(16);
    for (unsigned int k = 0; k < 8; ++k) {
        text += QStringLiteral("%1").arg(byteAt(m_id, k), 2, 16, QLatin1Char('0'));
    }
    return text;
}

QString PortNumber::toString() const
{
    if (isVirtualPort()) {
        return QStringLiteral("-1");
    }
    const unsigned int depth = byteAt(m_id, 7);
    // Like getUSBPath(), this reads the path by depth alone and shows each port byte plus one, so
    // byte 0 = 2 and byte 1 = 3 at depth 1 print "2/4".
    if (depth <= MAX_USB_DEPTH) {
        QStringList parts;
        parts << QString::number(byteAt(m_id, 0));
        for (unsigned int k = 1; k <= depth; ++k) {
            parts << QString::number(byteAt(m_id, k) + 1);
        }
        return parts.join(QLatin1Char('/'));
    }
    if (getConnectionType() == Ipv4Connection) {
        QStringList parts;
        for (unsigned int k = 0; k < 4; ++k) {
            parts << QString::number(byteAt(m_id, k));
        }
        return parts.join(QLatin1Char('.'));
    }
    return QString(QLatin1String(""));
}

std::vector<unsigned char> PortNumber::getUSBPath() const
{
    std::vector<unsigned char> path;
    const unsigned int depth = byteAt(m_id, 7);
    // This is the inverse of getUsbPortID: the id built from {2,4} gives back {2,4}.
    if (isVirtualPort() || depth > MAX_USB_DEPTH) {
        return path;
    }
    path.push_back(static_cast<unsigned char>(byteAt(m_id, 0)));
    for (unsigned int k = 1; k <= depth; ++k) {
        path.push_back(static_cast<unsigned char>(byteAt(m_id, k) + 1));
    }
    return path;
}

QString PortNumber::getUSBVersionString() const
{
    if (getConnectionType() != UsbConnection) {
        return QString();
    }
    switch (m_usbVersion) {
    case Usb11:
        return QStringLiteral("USB 1.1");
    case Usb20:
        return QStringLiteral("USB 2.0");
    case Usb30:
        return QStringLiteral("USB 3.0");
    default:
        return QStringLiteral("Unknown USB version");
    }
}

const std::set<PortNumber>& PortNumber::getAlternativePorts() const
{
    return m_alternativePorts;
}

void PortNumber::addAlternativePort(const PortNumber& other)
{
    // The check uses operator==, so other is also refused when its id is one of this port's
    // alternatives or when the two ports share an alternative.
    if (other == *this || other.getConnectionType() != getConnectionType()) {
        return;
    }
    // The set is ordered by id, so an alternative of the same id stays.
    m_alternativePorts.insert(other);
}

bool PortNumber::operator<(const PortNumber& other) const
{
    return m_id < other.m_id;
}

bool PortNumber::operator<=(const PortNumber& other) const
{
    return m_id <= other.m_id;
}

bool PortNumber::operator>(const PortNumber& other) const
{
    return m_id > other.m_id;
}

bool PortNumber::operator>=(const PortNumber& other) const
{
    return m_id >= other.m_id;
}

bool PortNumber::operator==(const PortNumber& other) const
{
    // This calls the id overload, which matches other's id against this id and against this port's
    // alternatives.
    if (*this == other.m_id) {
        return true;
    }
    // Set lookup compares by id, so any alternative id present in both sets counts as equal.
    for (const PortNumber& mine : m_alternativePorts) {
        if (other.m_alternativePorts.count(mine) != 0) {
            return true;
        }
    }
    return false;
}

bool PortNumber::operator!=(const PortNumber& other) const
{
    return !(*this == other);
}

bool PortNumber::operator==(const unsigned long long& id) const
{
    // The temporary port only carries the id that the set is ordered by.
    return m_id == id || m_alternativePorts.count(PortNumber(id, NoVersion)) != 0;
}

bool PortNumber::operator!=(const unsigned long long& id) const
{
    return !(*this == id);
}

bool PortNumber::getUsbPortID(const std::vector<unsigned char>& path, unsigned long long& id)
{
    // A longer path would wrap when cast to unsigned char, for example 256 elements to a count of
    // 0, so it is refused first.
    if (path.size() > 0xFF) {
        return false;
    }
    return getUsbPortID(path.data(), static_cast<unsigned char>(path.size()), id);
}

bool PortNumber::getUsbPortID(const unsigned char* path, unsigned char count, unsigned long long& id)
{
    if (path == nullptr || count == 0 || count > MAX_USB_DEPTH) {
        return false;
    }
    // Element 0 is stored unchanged, each later port number is stored minus one, and byte 7 gets
    // the count minus one, so the depth is 0 to 5.
    unsigned long long built = path[0];
    for (unsigned int k = 1; k < count; ++k) {
        if (path[k] == 0) {
            return false;
        }
        built |= static_cast<unsigned long long>(path[k] - 1) << (8 * k);
    }
    built |= static_cast<unsigned long long>(count - 1) << 56;
    id = built;
    return true;
}

bool PortNumber::getUsbScanPortID(const std::vector<unsigned char>& path, unsigned long long& id)
{
    if (path.size() > 0xFF) {
        return false;
    }
    return getUsbScanPortID(path.data(), static_cast<unsigned char>(path.size()), id);
}

bool PortNumber::getUsbScanPortID(const unsigned char* path, unsigned char count, unsigned long long& id)
{
    if (path == nullptr || count == 0 || count > MAX_USB_DEPTH + 1) {
        return false;
    }
    // Unlike getUsbPortID, element 0 is also lowered by one: the scan path {1,4} gives byte 0 = 0,
    // byte 1 = 3 and depth 1, which toString() shows as "0/4".
    unsigned long long built = 0;
    for (unsigned int k = 0; k < count; ++k) {
        if (path[k] == 0) {
            return false;
        }
        built |= static_cast<unsigned long long>(path[k] - 1) << (8 * k);
    }
    built |= static_cast<unsigned long long>(count - 1) << 56;
    id = built;
    return true;
}

uint qHash(const PortNumber& port)
{
    const unsigned long long id = port.getId();
    // The shift mixes the high bits, including byte 7, into the 32-bit result, which would
    // otherwise drop them.
    return static_cast<uint>((id ^ (id >> 31)) & 0xFFFFFFFFULL);
}
