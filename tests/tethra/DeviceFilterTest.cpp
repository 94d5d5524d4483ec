// The USB-id filters, the filter contract they keep and the serial
// converters.

#include "DeviceFilter.h"
#include "DfuDeviceFilter.h"
#include "JLinkDeviceFilter.h"
#include "JTagDeviceFilter.h"
#include "SocDeviceFilter.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

namespace {

// Controller index 0, root port 2.
const unsigned long long kUsbPortId = 0x0100000000000100ull;

// Builds a USB 2.0 entry at a fixed port with serial S1. Platform, state and connected keep the
// DummyDevice defaults, which an unclaimed entry must still show after the filters run.
DummyDevice usbEntry(quint16 vendorId, quint16 productId, const QString& vendorName = QString(),
                     const QString& productName = QString())
{
    DummyDevice entry;
    entry.port = PortNumber(kUsbPortId, PortNumber::Usb20);
    entry.vendorId = vendorId;
    entry.productId = productId;
    entry.vendorName = vendorName;
    entry.productName = productName;
    entry.serial = QStringLiteral("S1");
    return entry;
}

// Which filter took an entry in the chain; None when no filter did.
enum class Claimer
{
    None,
    Soc,
    Dfu,
    JLink,
    JTag
};

struct UsbIdCase
{
    const char* name;
    quint16 vendorId;
    quint16 productId;
    const char* vendorName;
    const char* productName;
    Claimer claimer;
};

// Known products are listed next to their neighbours and next to the same product under the other
// vendor id. For 0x0403/0x6010, names decide the claim. "Flyswatter" in the product name with
// "TinCanTools" in the vendor name, or "Corvane" with "Kestrune" ignoring case, is claimed. Mixed
// pairs and missing names are not.
const std::vector<UsbIdCase> kUsbIdCases = {
    { "soc 8086 09ee", 0x8086, 0x09EE, "", "", Claimer::Soc },
    { "soc 8086 0a2c", 0x8086, 0x0A2C, "", "", Claimer::Soc },
    { "soc 8086 0a52", 0x8086, 0x0A52, "", "", Claimer::Soc },
    { "soc 8086 e004", 0x8086, 0xE004, "", "", Claimer::Soc },
    { "soc 8086 e005", 0x8086, 0xE005, "", "", Claimer::Soc },
    { "soc 8086 e006", 0x8086, 0xE006, "", "", Claimer::Soc },
    { "soc 8086 e007 unknown", 0x8086, 0xE007, "", "", Claimer::None },
    { "soc 8087 07f4", 0x8087, 0x07F4, "", "", Claimer::Soc },
    { "soc 8087 07f6", 0x8087, 0x07F6, "", "", Claimer::Soc },
    { "soc 8087 07f7", 0x8087, 0x07F7, "", "", Claimer::Soc },
    { "soc 8087 0a82", 0x8087, 0x0A82, "", "", Claimer::Soc },
    { "soc 8087 0a84", 0x8087, 0x0A84, "", "", Claimer::Soc },
    { "soc 8087 0a86", 0x8087, 0x0A86, "", "", Claimer::Soc },
    { "soc 8087 0a88", 0x8087, 0x0A88, "", "", Claimer::Soc },
    { "soc 8087 0a8a", 0x8087, 0x0A8A, "", "", Claimer::Soc },
    { "soc product of the other vendor", 0x8086, 0x0A82, "", "", Claimer::None },
    { "dfu 8087 0a99", 0x8087, 0x0A99, "", "", Claimer::Dfu },
    { "dfu 8087 0aba", 0x8087, 0x0ABA, "", "", Claimer::Dfu },
    { "dfu product of the other vendor", 0x8086, 0x0A99, "", "", Claimer::None },
    { "jlink 0101", 0x1366, 0x0101, "", "", Claimer::JLink },
    { "jlink 0105", 0x1366, 0x0105, "", "", Claimer::JLink },
    { "jlink 0102 unknown", 0x1366, 0x0102, "", "", Claimer::None },
    { "jtag 15ba 002b without names", 0x15BA, 0x002B, "", "", Claimer::JTag },
    { "jtag 15ba other product", 0x15BA, 0x002C, "", "", Claimer::None },
    { "jtag flyswatter in longer names", 0x0403, 0x6010, "The TinCanTools Company", "Flyswatter2",
      Claimer::JTag },
    { "jtag tincantools never through the second pair", 0x0403, 0x6010, "TinCanTools", "Kestrune",
      Claimer::None },
    { "jtag second pair ignores case", 0x0403, 0x6010, "CORVANE", "debug kestrune probe", Claimer::JTag },
    { "jtag second pair needs both names", 0x0403, 0x6010, "Corvane", "Flyswatter", Claimer::None },
    { "jtag 0403 6010 without names", 0x0403, 0x6010, "", "", Claimer::None },
    { "jtag 0403 6011 never", 0x0403, 0x6011, "TinCanTools", "Flyswatter", Claimer::None },
    { "unknown device", 0x046D, 0xC52B, "Logitech", "Receiver", Claimer::None },
};

// The filters run in a fixed order: Soc, Dfu, JLink, JTag. filters() returns pointers into this
// object, so the list must not outlive the Chain.
struct Chain
{
    SocDeviceFilter soc;
    DfuDeviceFilter dfu;
    JLinkDeviceFilter jlink;
    JTagDeviceFilter jtag;

    std::vector<std::pair<Claimer, const DeviceFilter*>> filters() const
    {
        return { { Claimer::Soc, &soc },
                 { Claimer::Dfu, &dfu },
                 { Claimer::JLink, &jlink },
                 { Claimer::JTag, &jtag } };
    }
};

// Each entry passes through the whole chain. The first filter after which out is non-empty is
// recorded as the claimer. A claimed entry leaves in, so later filters never see it.
TEST(UsbIdFilters, ClaimTheTableIdsWithTheirPlatformAndState)
{
    Chain chain;
    for (const UsbIdCase& test : kUsbIdCases) {
        SCOPED_TRACE(test.name);
        const DummyDevice original
            = usbEntry(test.vendorId, test.productId, QString::fromUtf8(test.vendorName),
                       QString::fromUtf8(test.productName));
        Claimer claimedBy = Claimer::None;
        std::list<DummyDevice> in { original };
        std::list<DummyDevice> out;
        for (const auto& filter : chain.filters()) {
            filter.second->filterDevices(in, out, nullptr);
            // Recorded only once, so later filters that run with out already non-empty cannot
            // overwrite the first claimer.
            if (!out.empty() && claimedBy == Claimer::None) {
                claimedBy = filter.first;
            }
        }
        EXPECT_EQ(test.claimer, claimedBy);
        if (test.claimer == Claimer::None) {
            ASSERT_EQ(1u, in.size());
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(NoPlatform, in.front().platform);
            EXPECT_EQ(NoState, in.front().state);
            EXPECT_FALSE(in.front().connected);
            continue;
        }
        ASSERT_EQ(1u, out.size());
        EXPECT_TRUE(in.empty());
        const DummyDevice& claimed = out.front();
        // Soc claims set platform CorvaneSoc and state DnxFw; the other filters set Generic and
        // Pos. All of them mark the entry connected.
        EXPECT_EQ(test.claimer == Claimer::Soc ? CorvaneSoc : Generic, claimed.platform);
        EXPECT_EQ(test.claimer == Claimer::Soc ? DnxFw : Pos, claimed.state);
        EXPECT_TRUE(claimed.connected);
        // A claim changes only platform, state and connection; port id, serial and names are
        // carried over unchanged.
        EXPECT_EQ(original.port.getId(), claimed.port.getId());
        EXPECT_EQ(original.serial, claimed.serial);
        EXPECT_EQ(original.vendorName, claimed.vendorName);
        EXPECT_EQ(original.productName, claimed.productName);
    }
}

// Ids that would be claimed on a USB port are ignored on IPv4, virtual and unversioned ports, and
// those entries stay in in untouched.
TEST(UsbIdFilters, LeaveEntriesOfOtherPortsUntouched)
{
    struct PortCase
    {
        const char* name;
        PortNumber port;
    };
    const std::vector<PortCase> ports = {
        { "ipv4", PortNumber(10, 0, 0, 1) },
        { "virtual", PortNumber() },
        { "invalid", PortNumber(0x0900000000000000ull, PortNumber::NoVersion) },
    };
    Chain chain;
    for (const PortCase& port : ports) {
        // Ids every filter would claim on a USB port.
        for (const auto& ids : { std::make_pair(0x8086, 0x0A2C), std::make_pair(0x8087, 0x0A99),
                                 std::make_pair(0x1366, 0x0101), std::make_pair(0x15BA, 0x002B) }) {
            SCOPED_TRACE(std::string(port.name) + " " + std::to_string(ids.first));
            DummyDevice entry = usbEntry(ids.first, ids.second);
            // Only the port differs from a USB entry the chain would claim.
            entry.port = port.port;
            std::list<DummyDevice> in { entry };
            std::list<DummyDevice> out;
            for (const auto& filter : chain.filters()) {
                filter.second->filterDevices(in, out, nullptr);
            }
            EXPECT_TRUE(out.empty());
            ASSERT_EQ(1u, in.size());
            EXPECT_EQ(port.port.getId(), in.front().port.getId());
            EXPECT_FALSE(in.front().connected);
            EXPECT_EQ(NoPlatform, in.front().platform);
        }
    }
}

// A filter standing for an earlier one (fastboot, adb) that claims every
// entry with the given ids.
class ClaimAllFilter : public DeviceFilter
{
public:
    // Moves every entry to out. erase returns the next iterator, so the loop advances without
    // skipping entries or using an invalidated one.
    void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                       DeviceFilterData* /*data*/) const override
    {
        for (auto it = in.begin(); it != in.end();) {
            it->platform = GenericAndroid;
            it->state = Mos;
            it->connected = true;
            out.push_back(*it);
            it = in.erase(it);
        }
    }
};

// After the earlier filter empties in, the Dfu filter has nothing to claim, so the earlier claim's
// platform and state stand.
TEST(UsbIdFilters, AnEntryClaimedEarlierIsNeverOfferedAgain)
{
    ClaimAllFilter earlier;
    DfuDeviceFilter dfu;
    std::list<DummyDevice> in { usbEntry(0x8087, 0x0A99) };
    std::list<DummyDevice> out;
    earlier.filterDevices(in, out, nullptr);
    dfu.filterDevices(in, out, nullptr);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(GenericAndroid, out.front().platform);
    EXPECT_EQ(Mos, out.front().state);
}

// Unclaimed entries keep their relative order in in. Claims are appended to out after what was
// already there, and existing entries are not altered.
TEST(UsbIdFilters, KeepTheOrderOfUnclaimedEntriesAndAppendAfterEarlierClaims)
{
    DummyDevice earlierClaim = usbEntry(0x18D1, 0x4EE0);
    earlierClaim.platform = GenericAndroid;
    earlierClaim.state = Pos;
    earlierClaim.connected = true;
    earlierClaim.serial = QStringLiteral("EARLIER");

    std::list<DummyDevice> in;
    // 0x0A2C and 0xE004 appear in the Soc table; 0x0001 to 0x0003 do not.
    const quint16 products[] = { 0x0001, 0x0A2C, 0x0002, 0xE004, 0x0003 };
    for (quint16 product : products) {
        DummyDevice entry = usbEntry(0x8086, product);
        // The serial is the product id in lowercase hex without a prefix, so 0x0A2C becomes "a2c"
        // and 0x0001 becomes "1".
        entry.serial = QString::number(product, 16);
        in.push_back(entry);
    }
    std::list<DummyDevice> out { earlierClaim };

    SocDeviceFilter().filterDevices(in, out, nullptr);

    std::vector<QString> left;
    for (const DummyDevice& entry : in) {
        left.push_back(entry.serial);
    }
    EXPECT_EQ((std::vector<QString> { "1", "2", "3" }), left);
    std::vector<QString> claimed;
    for (const DummyDevice& entry : out) {
        claimed.push_back(entry.serial);
    }
    EXPECT_EQ((std::vector<QString> { "EARLIER", "a2c", "e004" }), claimed);
    EXPECT_EQ(GenericAndroid, out.front().platform);
    EXPECT_EQ(Pos, out.front().state);
}

// Only the Soc and Dfu filters name their log handlers; only Soc sets a prefix.
TEST(UsbIdFilters, NameTheirLogHandlers)
{
    SocDeviceFilter soc;
    DfuDeviceFilter dfu;
    JLinkDeviceFilter jlink;
    JTagDeviceFilter jtag;
    EXPECT_EQ(QStringLiteral("SOC filter"), soc.getLogHandler()->getName());
    EXPECT_EQ(QStringLiteral("SOC filter"), soc.getLogHandler()->getPrefix());
    EXPECT_EQ(QStringLiteral("DFU Device Filter"), dfu.getLogHandler()->getName());
    EXPECT_TRUE(dfu.getLogHandler()->getPrefix().isEmpty());
    EXPECT_TRUE(jlink.getLogHandler()->getName().isEmpty());
    EXPECT_TRUE(jtag.getLogHandler()->getName().isEmpty());
}

// The base class keeps no per-scan data: preScanEvent returns null, and postScanEvent accepts that
// null.
TEST(DeviceFilterBase, HasNoRoundData)
{
    JLinkDeviceFilter filter;
    EXPECT_EQ(nullptr, filter.preScanEvent());
    filter.postScanEvent(nullptr);
}

// A converter distinct from the built-in ones, so the stored pointer can be told apart.
QString upperCase(const QString& text)
{
    return text.toUpper();
}

// Setting nullptr restores NoChangesConverter instead of storing null. A filter built directly on
// DeviceFilter starts with that same converter.
TEST(SerialConverters, NullRestoresTheUnchangedConverter)
{
    SocDeviceFilter filter;
    EXPECT_EQ(&DeviceFilter::NoChangesConverter, filter.getSerialConverter());
    filter.setSerialConverter(&upperCase);
    EXPECT_EQ(&upperCase, filter.getSerialConverter());
    filter.setSerialConverter(nullptr);
    EXPECT_EQ(&DeviceFilter::NoChangesConverter, filter.getSerialConverter());

    ClaimAllFilter withNull;
    EXPECT_EQ(&DeviceFilter::NoChangesConverter, withNull.getSerialConverter());
}

// NoChangesConverter returns text with embedded NULs intact. ToLocal8BitsConverter stops at the
// first NUL, so "AB\0CD" becomes "AB", and a leading NUL gives an empty string.
TEST(SerialConverters, ConvertTexts)
{
    struct Case
    {
        const char* name;
        QString text;
        QString unchanged;
        QString local8Bit;
    };
    // Built by concatenation, because a literal would end at the NUL.
    const QString withNul = QStringLiteral("AB") + QChar(0) + QStringLiteral("CD");
    const std::vector<Case> cases = {
        { "plain", QStringLiteral("0123456789ABCDEF"), QStringLiteral("0123456789ABCDEF"),
          QStringLiteral("0123456789ABCDEF") },
        { "cut at the first nul", withNul, withNul, QStringLiteral("AB") },
        { "leading nul", QChar(0) + QStringLiteral("X"), QChar(0) + QStringLiteral("X"), QString() },
        { "empty", QString(), QString(), QString() },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.unchanged, DeviceFilter::NoChangesConverter(test.text));
        EXPECT_EQ(test.local8Bit, DeviceFilter::ToLocal8BitsConverter(test.text));
    }
}

} // namespace
