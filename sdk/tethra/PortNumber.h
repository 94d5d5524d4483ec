// The identity of the place where a device is attached: a USB hub path, an
// IPv4 address or the virtual port of a placeholder device.
#pragma once

#include "tethra_export.h"

#include <QMetaType>
#include <QString>

#include <set>
#include <vector>

class TETHRA_EXPORT PortNumber
{
public:
    // The generation of a USB port; NoVersion when unknown or not USB.
    enum USBPortVersion
    {
        NoVersion = 0,
        Usb11 = 1,
        Usb20 = 2,
        Usb30 = 3
    };

    // What the 64-bit id encodes.
    enum ConnectionType
    {
        InvalidConnection = 0,
        UsbConnection = 1,
        Ipv4Connection = 2,
        VirtualConnection = 3
    };

    // The virtual port: all 64 bits set, no version, no alternatives.
    PortNumber();
    PortNumber(unsigned long long id, USBPortVersion version);
    // The IPv4 address a.b.c.d.
    PortNumber(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
    // Reads the text getIdString() writes; a short text is padded on the left
    // with '0', a pair of characters that is not hexadecimal reads as 0.
    PortNumber(const QString& text, USBPortVersion version);
    PortNumber(const PortNumber& other) = default;
    PortNumber& operator=(const PortNumber& other) = default;
    virtual ~PortNumber();

    unsigned long long getId() const;
    unsigned long long uniqueId() const;
    USBPortVersion getUSBVersion() const;
    ConnectionType getConnectionType() const;
    bool isVirtualPort() const;

    // The eight bytes as lower-case hexadecimal pairs, least significant first.
    QString getIdString() const;
    // "-1" for the virtual port, "2/4" for a hub path, "10.0.0.1" for an IPv4
    // address, empty otherwise. Used in device titles and log names.
    QString toString() const;
    // The hub path: byte 0 as stored, then each port number. Empty when the id
    // does not have a USB depth.
    std::vector<unsigned char> getUSBPath() const;
    // The text of the USB generation for a USB port; a null text otherwise.
    QString getUSBVersionString() const;

    // The other connectors of the same physical socket, ordered by id.
    const std::set<PortNumber>& getAlternativePorts() const;
    // Adds a copy of other as an alternative of this port, unless other is
    // already equal to this port in its own sense, is of another connection
    // type, or an alternative of the same id is already listed.
    void addAlternativePort(const PortNumber& other);

    // Order by id only; the order of every device map.
    bool operator<(const PortNumber& other) const;
    bool operator<=(const PortNumber& other) const;
    bool operator>(const PortNumber& other) const;
    bool operator>=(const PortNumber& other) const;

    // True when the ids are equal, when other's id is one of this port's
    // alternatives, or when both share an alternative id. Other's own
    // alternatives are not searched for this port's id, so the relation is
    // not symmetric.
    bool operator==(const PortNumber& other) const;
    bool operator!=(const PortNumber& other) const;
    // True when id is this port's id or the id of one of its alternatives.
    bool operator==(const unsigned long long& id) const;
    bool operator!=(const unsigned long long& id) const;

    // Builds a USB id from a path of 1 to 6 elements: byte 0 is element 0 as
    // given, the port numbers are stored minus one, byte 7 is the depth.
    // Returns false, leaving id untouched, for an empty or too long path or a
    // zero port number after the first element.
    static bool getUsbPortID(const std::vector<unsigned char>& path, unsigned long long& id);
    static bool getUsbPortID(const unsigned char* path, unsigned char count, unsigned long long& id);

    // Builds the id the USB enumeration library gives a port path of 1 to 7
    // elements: element 0 is the controller number counted from 1 and is
    // stored as the controller index counted from 0, the port numbers are
    // stored minus one, byte 7 is the depth. Use it to turn a companion path
    // of an enumerated device into a port that agrees with the library's own
    // ids. Returns false, leaving id untouched, for an empty or too long path
    // or any zero element.
    static bool getUsbScanPortID(const std::vector<unsigned char>& path, unsigned long long& id);
    static bool getUsbScanPortID(const unsigned char* path, unsigned char count, unsigned long long& id);

private:
    unsigned long long m_id;
    USBPortVersion m_usbVersion;
    std::set<PortNumber> m_alternativePorts;
};

// The low 32 bits of (id XOR (id >> 31)); alternatives play no part.
TETHRA_EXPORT uint qHash(const PortNumber& port);

Q_DECLARE_METATYPE(PortNumber)
