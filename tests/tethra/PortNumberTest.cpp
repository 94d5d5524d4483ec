// Port ids: layouts, texts, equality through alternative ports, and the
// conversion of hub paths into ids.

#include "PortNumber.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds an id from its eight bytes, byte 0 (least significant) first.
unsigned long long idOf(std::vector<unsigned int> bytes)
{
    // Bytes past index 7 would shift by 64 bits or more, so callers pass at most eight.
    unsigned long long id = 0;
    for (size_t k = 0; k < bytes.size(); ++k) {
        // Masking keeps each element to one byte, so a value above 255 cannot spill into the next
        // byte.
        id |= static_cast<unsigned long long>(bytes[k] & 0xFFu) << (8 * k);
    }
    return id;
}

// The id the USB enumeration library gives a hub path: every element minus
// one, the depth in byte 7.
unsigned long long enumeratedId(std::vector<unsigned int> path)
{
    // For { 1, 3 } the bytes become { 0, 2, 0, 0, 0, 0, 0, 1 }: controller 1 is stored as 0, port
    // 3 as 2, and depth 1 goes in byte 7.
    std::vector<unsigned int> bytes(8, 0);
    for (size_t k = 0; k < path.size(); ++k) {
        bytes[k] = path[k] - 1;
    }
    // Depth is the number of elements after the controller, so a path of one element gives depth
    // 0.
    bytes[7] = static_cast<unsigned int>(path.size() - 1);
    return idOf(bytes);
}

// One id with everything the accessors should report for it; path is the list getUSBPath returns,
// empty for non-USB ports.
struct LayoutCase
{
    const char* name;
    PortNumber port;
    PortNumber::ConnectionType type;
    QString text;
    QString idText;
    std::vector<unsigned char> path;
};

// The id text lists byte 0 first, so idOf({ 2, 3, 0, 0, 0, 0, 0, 1 }) reads "0203000000000001",
// while the path text shows byte 0 as it is and each deeper byte plus one, giving "2/4".
TEST(PortNumberTest, LayoutsGiveTypeTextIdAndPath)
{
    const std::vector<LayoutCase> cases = {
        { "default is the virtual port",
          PortNumber(),
          PortNumber::VirtualConnection,
          "-1",
          "ffffffffffffffff",
          {} },
        { "all-zero id is controller 0 at depth 0",
          PortNumber(0ULL, PortNumber::NoVersion),
          PortNumber::UsbConnection,
          "0",
          "0000000000000000",
          { 0 } },
        { "controller 1, nothing else",
          PortNumber(idOf({ 1 }), PortNumber::Usb20),
          PortNumber::UsbConnection,
          "1",
          "0100000000000000",
          { 1 } },
        { "depth 1 path",
          PortNumber(idOf({ 2, 3, 0, 0, 0, 0, 0, 1 }), PortNumber::Usb20),
          PortNumber::UsbConnection,
          "2/4",
          "0203000000000001",
          { 2, 4 } },
        // The text and the path do not look past the depth; the type does.
        { "non-zero byte beyond the depth",
          PortNumber(idOf({ 2, 3, 1, 0, 0, 0, 0, 1 }), PortNumber::Usb20),
          PortNumber::InvalidConnection,
          "2/4",
          "0203010000000001",
          { 2, 4 } },
        { "depth 6 uses every byte",
          PortNumber(idOf({ 9, 1, 2, 3, 4, 5, 6, 6 }), PortNumber::Usb20),
          PortNumber::UsbConnection,
          "9/2/3/4/5/6/7",
          "0901020304050606",
          { 9, 2, 3, 4, 5, 6, 7 } },
        { "IPv4 10.0.0.1",
          PortNumber(10, 0, 0, 1),
          PortNumber::Ipv4Connection,
          "10.0.0.1",
          "0a00000100000008",
          {} },
        { "IPv4 with a zero first byte",
          PortNumber(0, 1, 2, 3),
          PortNumber::InvalidConnection,
          "",
          "0001020300000008",
          {} },
        { "IPv4 with a zero last byte",
          PortNumber(192, 168, 1, 0),
          PortNumber::InvalidConnection,
          "",
          "c0a8010000000008",
          {} },
        { "IPv4 mark with a non-zero byte 4",
          PortNumber(idOf({ 10, 0, 0, 1, 1, 0, 0, 8 }), PortNumber::NoVersion),
          PortNumber::InvalidConnection,
          "",
          "0a00000101000008",
          {} },
        { "byte 7 of 7",
          PortNumber(idOf({ 1, 0, 0, 0, 0, 0, 0, 7 }), PortNumber::NoVersion),
          PortNumber::InvalidConnection,
          "",
          "0100000000000007",
          {} },
        { "byte 7 of 9",
          PortNumber(idOf({ 1, 0, 0, 1, 0, 0, 0, 9 }), PortNumber::NoVersion),
          PortNumber::InvalidConnection,
          "",
          "0100000100000009",
          {} },
        { "all ones but byte 0",
          PortNumber(~0ULL - 1, PortNumber::NoVersion),
          PortNumber::InvalidConnection,
          "",
          "feffffffffffffff",
          {} },
    };
    // Each row checks all of the accessors against the same id, so a change to the layout shows in
    // every view at once.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.port.getConnectionType(), c.type);
        EXPECT_EQ(c.port.toString(), c.text);
        // Invalid ids give an empty text, but never a null QString.
        EXPECT_FALSE(c.port.toString().isNull());
        EXPECT_EQ(c.port.getIdString(), c.idText);
        EXPECT_EQ(c.port.getUSBPath(), c.path);
        // Only the default, all-ones id counts as the virtual port.
        EXPECT_EQ(c.port.isVirtualPort(), c.type == PortNumber::VirtualConnection);
        // uniqueId is expected to be the plain id for every layout, alternatives aside.
        EXPECT_EQ(c.port.getId(), c.port.uniqueId());
    }
}

// Only a valid USB layout has a version text; an unknown enum value reads like NoVersion, and
// IPv4, virtual and invalid ids give a null QString.
TEST(PortNumberTest, UsbVersionTextOnlyForUsbPorts)
{
    struct Case
    {
        PortNumber port;
        QString text; // null: no text
    };
    // A depth-1 path on controller 0, port 3, valid for every row that uses it.
    const unsigned long long usbId = idOf({ 0, 2, 0, 0, 0, 0, 0, 1 });
    const std::vector<Case> cases = {
        { PortNumber(usbId, PortNumber::NoVersion), "Unknown USB version" },
        { PortNumber(usbId, PortNumber::Usb11), "USB 1.1" },
        { PortNumber(usbId, PortNumber::Usb20), "USB 2.0" },
        { PortNumber(usbId, PortNumber::Usb30), "USB 3.0" },
        { PortNumber(usbId, static_cast<PortNumber::USBPortVersion>(7)), "Unknown USB version" },
        { PortNumber(10, 0, 0, 1), QString() },
        { PortNumber(), QString() },
        { PortNumber(idOf({ 2, 3, 1, 0, 0, 0, 0, 1 }), PortNumber::Usb30), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.getIdString().toStdString());
        EXPECT_EQ(c.port.getUSBVersionString(), c.text);
        // Null and empty are checked apart, because callers may test for isNull to tell "not USB"
        // from a text.
        EXPECT_EQ(c.port.getUSBVersionString().isNull(), c.text.isNull());
    }
}

// The text is read as hex byte pairs, byte 0 first, after left padding to sixteen characters; a
// pair that fails to parse becomes 0, and characters past the sixteenth are ignored.
TEST(PortNumberTest, TextConstructorReadsIdText)
{
    struct Case
    {
        QString text;
        unsigned long long id;
    };
    const std::vector<Case> cases = {
        { "1", idOf({ 0, 0, 0, 0, 0, 0, 0, 1 }) }, // padded on the left to 0000000000000001
        { "0203000000000001", idOf({ 2, 3, 0, 0, 0, 0, 0, 1 }) },
        { "ffffffffffffffff", ~0ULL },
        { "FF00000000000000", idOf({ 0xFF }) },
        { "zz03000000000001", idOf({ 0, 3, 0, 0, 0, 0, 0, 1 }) }, // a pair that does not parse reads 0
        { "020300000000000199", idOf({ 2, 3, 0, 0, 0, 0, 0, 1 }) }, // past the sixteenth character
        { "", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The version comes from the argument, not the text.
        const PortNumber port(c.text, PortNumber::Usb30);
        EXPECT_EQ(port.getId(), c.id);
        EXPECT_EQ(port.getUSBVersion(), PortNumber::Usb30);
        // A port built from text never carries alternatives.
        EXPECT_TRUE(port.getAlternativePorts().empty());
    }
}

// getIdString and the text constructor are inverses on the id alone: the copy takes the new
// version and drops the alternative added to the original.
TEST(PortNumberTest, IdTextRoundTrips)
{
    const std::vector<unsigned long long> ids
        = { 0, idOf({ 2, 3, 0, 0, 0, 0, 0, 1 }), PortNumber(10, 0, 0, 1).getId(), ~0ULL,
            0x0123456789abcdefULL };
    for (unsigned long long id : ids) {
        PortNumber original(id, PortNumber::Usb20);
        original.addAlternativePort(PortNumber(id + 1, PortNumber::Usb30));
        const PortNumber copy(original.getIdString(), PortNumber::Usb11);
        EXPECT_EQ(copy.getId(), id);
        EXPECT_EQ(copy.getUSBVersion(), PortNumber::Usb11);
        EXPECT_TRUE(copy.getAlternativePorts().empty());
    }
}

// p2 is a USB 2 port at controller 1, port 3, and lists p3, the USB 3 port at port 5, as its
// alternative; otherId is the same port number on controller 2.
class PortEqualityTest : public ::testing::Test
{
protected:
    const unsigned long long usb2Id = enumeratedId({ 1, 3 });
    const unsigned long long usb3Id = enumeratedId({ 1, 5 });
    const unsigned long long otherId = enumeratedId({ 2, 3 });
    PortNumber p2 { usb2Id, PortNumber::Usb20 };
    PortNumber p3 { usb3Id, PortNumber::Usb30 };

    // The alternative is added in SetUp, after both members are built, so p3 itself keeps no
    // alternatives.
    void SetUp() override { p2.addAlternativePort(p3); }
};

// Equality is not symmetric: the left operand's alternatives are searched, the right one's are
// not.
TEST_F(PortEqualityTest, AlternativesAreSearchedOnTheLeftOnly)
{
    EXPECT_TRUE(p2 == p3);
    EXPECT_FALSE(p2 != p3);
    // p3 has no alternatives, so it cannot see p2 through them.
    EXPECT_FALSE(p3 == p2);
    EXPECT_TRUE(p3 != p2);
    // The version plays no part in equality.
    EXPECT_TRUE(p2 == PortNumber(usb2Id, PortNumber::NoVersion));
    EXPECT_FALSE(p2 == PortNumber(otherId, PortNumber::Usb20));
}

// Two ports are equal when their alternative lists share an id, checked from either side; for
// "unrelated" the alternatives differ only by controller.
TEST_F(PortEqualityTest, SharedAlternativeMakesPortsEqual)
{
    PortNumber other(otherId, PortNumber::Usb20);
    other.addAlternativePort(PortNumber(usb3Id, PortNumber::Usb30));
    EXPECT_TRUE(other == p2);
    EXPECT_TRUE(p2 == other);

    PortNumber unrelated(otherId, PortNumber::Usb20);
    unrelated.addAlternativePort(PortNumber(enumeratedId({ 2, 5 }), PortNumber::Usb30));
    EXPECT_FALSE(unrelated == p2);
    EXPECT_FALSE(p2 == unrelated);
}

// Comparing with a raw id also searches the alternatives, so p2 matches both its own id and
// usb3Id.
TEST_F(PortEqualityTest, IdComparisonLooksThroughAlternatives)
{
    EXPECT_TRUE(p2 == usb2Id);
    EXPECT_TRUE(p2 == usb3Id);
    EXPECT_FALSE(p2 != usb3Id);
    EXPECT_FALSE(p2 == otherId);
    EXPECT_TRUE(p2 != otherId);
    EXPECT_FALSE(p3 == usb2Id);
}

// Ordering uses the id alone: p2 and a plain port with the same id are neither less nor greater,
// though only p2 has an alternative.
TEST_F(PortEqualityTest, OrderIgnoresAlternatives)
{
    const PortNumber plain(usb2Id, PortNumber::Usb11);
    EXPECT_FALSE(p2 < plain);
    EXPECT_FALSE(plain < p2);
    EXPECT_TRUE(p2 <= plain);
    EXPECT_TRUE(p2 >= plain);
    // usb3Id is larger than usb2Id (port 5 against port 3).
    EXPECT_TRUE(p2 < p3);
    EXPECT_TRUE(p3 > p2);
    EXPECT_FALSE(p2 > p3);
    EXPECT_FALSE(p3 <= p2);
}

// The copy owns its own alternative list, so adding to it leaves p2 with one and still unequal to
// otherId.
TEST_F(PortEqualityTest, CopyDuplicatesAlternatives)
{
    PortNumber copy(p2);
    copy.addAlternativePort(PortNumber(otherId, PortNumber::Usb20));
    EXPECT_EQ(copy.getAlternativePorts().size(), 2u);
    EXPECT_EQ(p2.getAlternativePorts().size(), 1u);
    EXPECT_FALSE(p2 == otherId);
}

// addAlternativePort quietly ignores itself, non-USB and invalid ids, and a port that already
// lists this one as its alternative.
TEST(PortNumberTest, AddAlternativePortRefusals)
{
    const unsigned long long baseId = enumeratedId({ 1, 3 });
    const unsigned long long altId = enumeratedId({ 1, 5 });
    // Built so that it names baseId among its alternatives, for the last refusal row.
    PortNumber alternativeOfBase(altId, PortNumber::Usb30);
    alternativeOfBase.addAlternativePort(PortNumber(baseId, PortNumber::Usb20));

    struct Case
    {
        const char* name;
        PortNumber other;
        size_t expectedCount;
    };
    const std::vector<Case> cases = {
        { "another USB port", PortNumber(altId, PortNumber::Usb30), 1 },
        { "the port itself", PortNumber(baseId, PortNumber::Usb20), 0 },
        { "an IPv4 port", PortNumber(10, 0, 0, 1), 0 },
        { "the virtual port", PortNumber(), 0 },
        { "an invalid id", PortNumber(idOf({ 1, 0, 1, 0, 0, 0, 0, 1 }), PortNumber::Usb30), 0 },
        { "a port that lists this one as its alternative", alternativeOfBase, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh port for each row, so refusals never pile up.
        PortNumber port(baseId, PortNumber::Usb20);
        port.addAlternativePort(c.other);
        EXPECT_EQ(port.getAlternativePorts().size(), c.expectedCount);
    }

    // A second alternative with the same id but another version is ignored, and the count stays
    // one.
    PortNumber port(baseId, PortNumber::Usb20);
    port.addAlternativePort(PortNumber(altId, PortNumber::Usb30));
    port.addAlternativePort(PortNumber(altId, PortNumber::Usb20));
    ASSERT_EQ(port.getAlternativePorts().size(), 1u);
    // The first copy stays.
    EXPECT_EQ(port.getAlternativePorts().begin()->getUSBVersion(), PortNumber::Usb30);
}

// A path, whether conversion should succeed, and the id expected; on failure the id must keep the
// value it had.
struct PathCase
{
    const char* name;
    std::vector<unsigned char> path;
    bool ok;
    unsigned long long id;
};

// getUsbPortID stores element 0 unchanged and each later element minus one, depth in byte 7: { 1,
// 3, 2 } gives bytes { 1, 2, 1, 0, 0, 0, 0, 2 }; at most six elements fit, and a zero port or
// empty path is refused.
TEST(PortNumberTest, UsbPortIdKeepsElementZero)
{
    // A value no row expects as a result, to show that a failing call leaves its output alone.
    const unsigned long long untouched = 0x1234;
    const std::vector<PathCase> cases = {
        { "1, 3, 2", { 1, 3, 2 }, true, idOf({ 1, 2, 1, 0, 0, 0, 0, 2 }) },
        { "controller only", { 4 }, true, idOf({ 4 }) },
        { "controller 0", { 0, 1 }, true, idOf({ 0, 0, 0, 0, 0, 0, 0, 1 }) },
        { "six elements", { 1, 2, 3, 4, 5, 6 }, true, idOf({ 1, 1, 2, 3, 4, 5, 0, 5 }) },
        { "zero port", { 1, 0 }, false, untouched },
        { "seven elements", { 1, 2, 3, 4, 5, 6, 7 }, false, untouched },
        { "empty", {}, false, untouched },
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long long fromVector = untouched;
        EXPECT_EQ(PortNumber::getUsbPortID(c.path, fromVector), c.ok);
        EXPECT_EQ(fromVector, c.id);
        // The array overload must agree with the vector one on every row.
        unsigned long long fromArray = untouched;
        EXPECT_EQ(
            PortNumber::getUsbPortID(c.path.data(), static_cast<unsigned char>(c.path.size()), fromArray),
            c.ok);
        EXPECT_EQ(fromArray, c.id);
    }
}

// getUsbScanPortID subtracts one from every element, controller included, matching enumeratedId: {
// 1, 3, 2 } gives { 0, 2, 1, 0, 0, 0, 0, 2 }; seven elements fit, and controller 0 is refused as
// well as a zero port.
TEST(PortNumberTest, UsbScanPortIdMatchesTheEnumerationLibrary)
{
    const unsigned long long untouched = 0x1234;
    const std::vector<PathCase> cases = {
        { "1, 3, 2", { 1, 3, 2 }, true, idOf({ 0, 2, 1, 0, 0, 0, 0, 2 }) },
        { "controller only", { 1 }, true, 0 },
        { "seven elements", { 1, 2, 3, 4, 5, 6, 7 }, true, idOf({ 0, 1, 2, 3, 4, 5, 6, 6 }) },
        { "controller 0", { 0, 1 }, false, untouched },
        { "zero port", { 1, 3, 0 }, false, untouched },
        { "eight elements", { 1, 2, 3, 4, 5, 6, 7, 8 }, false, untouched },
        { "empty", {}, false, untouched },
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long long fromVector = untouched;
        EXPECT_EQ(PortNumber::getUsbScanPortID(c.path, fromVector), c.ok);
        EXPECT_EQ(fromVector, c.id);
        unsigned long long fromArray = untouched;
        EXPECT_EQ(
            PortNumber::getUsbScanPortID(c.path.data(), static_cast<unsigned char>(c.path.size()), fromArray),
            c.ok);
        EXPECT_EQ(fromArray, c.id);
    }
}

// A SuperSpeed device on controller 1 whose socket has the USB 2 half at port
// 3 and the USB 3 half at port 5: its port id is the USB 2 one, its alternative
// comes from the USB 3 path. Seen on either half it is the same device, and a
// device on the same ports of controller 2 is not.
TEST(PortNumberTest, Usb3AlternativeAgreesWithEnumeratedIds)
{
    const std::vector<unsigned char> usb3Path = { 1, 5 };
    unsigned long long alternativeId = 0;
    // The USB 3 half's id is built the scan way, the same way the enumeration library builds ids,
    // so it equals enumeratedId({ 1, 5 }).
    ASSERT_TRUE(PortNumber::getUsbScanPortID(usb3Path, alternativeId));

    PortNumber device(enumeratedId({ 1, 3 }), PortNumber::Usb30);
    device.addAlternativePort(PortNumber(alternativeId, PortNumber::Usb30));

    // This matches through the alternative, the next line through the id itself; controller 2
    // matches neither.
    EXPECT_TRUE(device == PortNumber(enumeratedId({ 1, 5 }), PortNumber::Usb30));
    EXPECT_TRUE(device == PortNumber(enumeratedId({ 1, 3 }), PortNumber::Usb20));
    EXPECT_FALSE(device == PortNumber(enumeratedId({ 2, 5 }), PortNumber::Usb30));
    EXPECT_FALSE(device == PortNumber(enumeratedId({ 2, 3 }), PortNumber::Usb20));
}

// The hash is the low 32 bits of id XOR id >> 31: 0x0100000000000002 gives 0x00000002 ^ 0x02000000
// = 0x02000002, and all ones gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
TEST(PortNumberTest, HashIsLowWordOfIdXorShiftedId)
{
    struct Case
    {
        unsigned long long id;
        uint hash;
    };
    const std::vector<Case> cases = {
        { 0, 0 },
        { 0x0100000000000002ULL, 0x02000002u },
        { 0x0000000080000000ULL, 0x80000001u },
        { ~0ULL, 0x00000000u },
        { 0x12345678ULL, 0x12345678u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        PortNumber port(c.id, PortNumber::Usb20);
        EXPECT_EQ(qHash(port), c.hash);
        // Alternatives must not change the hash, in keeping with ordering, which also ignores
        // them.
        port.addAlternativePort(PortNumber(0x0100000000000005ULL, PortNumber::Usb30));
        EXPECT_EQ(qHash(port), c.hash);
    }
}

TEST(PortNumberTest, TravelsInVariants)
{
    // The type must be registered with the meta-type system by name, or QVariant could not carry
    // it across queued signals.
    EXPECT_NE(QMetaType::type("PortNumber"), static_cast<int>(QMetaType::UnknownType));
    PortNumber port(enumeratedId({ 1, 3 }), PortNumber::Usb20);
    port.addAlternativePort(PortNumber(enumeratedId({ 1, 5 }), PortNumber::Usb30));
    const QVariant variant = QVariant::fromValue(port);
    const PortNumber back = variant.value<PortNumber>();
    EXPECT_EQ(back.getId(), port.getId());
    EXPECT_EQ(back.getUSBVersion(), PortNumber::Usb20);
    // The alternative list survives the trip through the variant.
    EXPECT_EQ(back.getAlternativePorts().size(), 1u);
}

} // namespace
