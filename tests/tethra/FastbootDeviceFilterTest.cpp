// The fastboot filter: the "fastboot devices" listing, the DnX product id,
// vendors and network entries.

#include <FastbootDeviceFilter.h>
#include <FastbootDeviceFilterData.h>

#include "LogRecorder.h"
#include "ScriptedTool.h"

#include <gtest/gtest.h>

namespace {

// A USB 2.0 entry with the given ids and serial; platform, state and connected flag keep their
// defaults for the filter to set.
DummyDevice usbEntry(unsigned long long portId, quint16 vendorId, quint16 productId, const QString& serial)
{
    DummyDevice entry;
    entry.port = PortNumber(portId, PortNumber::Usb20);
    entry.vendorId = vendorId;
    entry.productId = productId;
    entry.serial = serial;
    return entry;
}

// One scan round: the filter's per-round data is created, used for filtering and handed back;
// claimed entries leave in and end up in the returned list.
std::list<DummyDevice> runRound(const FastbootDeviceFilter& filter, std::list<DummyDevice>& in)
{
    std::list<DummyDevice> out;
    DeviceFilterData* data = filter.preScanEvent();
    filter.filterDevices(in, out, data);
    filter.postScanEvent(data);
    return out;
}

} // namespace

// FastbootDeviceFilterData runs the devices command when constructed and keeps the serials listed
// in fastboot state.
TEST(FastbootDeviceFilterTest, Listing)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    // One valid line, one with an unreadable serial and one in another state.
    record->answer(QStringLiteral("devices"), 0,
                   QStringLiteral("ABC123\tfastboot\n"
                                  "????????\tfastboot\n"
                                  "XYZ\tbootloader\n"));
    LogHandler handler;
    tethratest::LogRecorder log(handler);
    ScriptedTool tool(record);
    FastbootDeviceFilterData data(&handler, &tool, nullptr);

    // Serials are stored in lower case; only the first line is kept.
    EXPECT_EQ(data.getListedSerials(), (std::set<QString> { QStringLiteral("abc123") }));
    // The unreadable serial is logged with its own message, marked (2).
    EXPECT_EQ(log.count(Logger::TRACE, QStringLiteral("Ignoring fastboot line(2) \"????????\tfastboot\"")),
              1);
    EXPECT_EQ(log.count(Logger::TRACE, QStringLiteral("Ignoring fastboot line \"XYZ\tbootloader\"")), 1);
    // Unlike adb's, an empty last line is logged as ignored.
    EXPECT_EQ(log.count(Logger::TRACE, QStringLiteral("Ignoring fastboot line \"\"")), 1);
    // The three ignored lines are the only log output.
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(record->takeCalls(), QStringList { QStringLiteral("devices") });
    // The devices command is given a timeout of 1500 ms.
    EXPECT_EQ(record->timeoutOf(QStringLiteral("devices")), 1500);
}

// A listed USB entry is claimed when its vendor is known; the vendor picks the platform and the
// DnX product id picks DnxOs over Pos.
TEST(FastbootDeviceFilterTest, ClaimsListedAndroidEntries)
{
    struct Case
    {
        const char* name;
        quint16 vendorId;
        quint16 productId;
        bool claimed;
        DevicePlatform platform;
        DeviceState state;
    };
    const std::vector<Case> cases = {
        { "corvane, provisioning OS", 0x8087, 0x09EF, true, CorvaneAndroid, Pos },
        { "DnX product id", 0x8087, 0x0A65, true, CorvaneAndroid, DnxOs },
        { "samsung", 0x04E8, 0x1234, true, SamsungAndroid, Pos },
        { "generic", 0x0BB4, 0x1234, true, GenericAndroid, Pos },
        { "vendor outside the table", 0x1D6B, 0x1234, false, NoPlatform, NoState },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<ScriptedTool::Record>();
        record->answer(QStringLiteral("devices"), 0, QStringLiteral("ABC123\tfastboot\n"));
        // Constructing the filter runs no command; the listing is read only during a round.
        FastbootDeviceFilter filter(new ScriptedTool(record));
        EXPECT_TRUE(record->takeCalls().isEmpty());

        // The entry's serial differs in case from the listing, so matching ignores case.
        std::list<DummyDevice> in { usbEntry(1, c.vendorId, c.productId, QStringLiteral("abC123")) };
        const std::list<DummyDevice> out = runRound(filter, in);
        ASSERT_EQ(out.size(), c.claimed ? 1u : 0u);
        if (c.claimed) {
            EXPECT_EQ(out.front().platform, c.platform);
            EXPECT_EQ(out.front().state, c.state);
            EXPECT_TRUE(out.front().connected);
        } else {
            // An unclaimed entry stays in the input list.
            EXPECT_EQ(in.size(), 1u);
        }
    }
}

// A user vendor id makes an unknown vendor's entries claimable, and the DnX product id can be
// moved.
TEST(FastbootDeviceFilterTest, UserVendorIdAndDnxProductId)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    record->answer(QStringLiteral("devices"), 0, QStringLiteral("S1\tfastboot\n"));
    FastbootDeviceFilter filter(new ScriptedTool(record));

    std::list<DummyDevice> in { usbEntry(1, 0x1234, 0x0A65, QStringLiteral("S1")) };
    // Vendor 0x1234 is not known yet, so the listed entry is not claimed.
    EXPECT_TRUE(runRound(filter, in).empty());

    // With the user vendor id the entry is claimed as GenericAndroid, and product 0x0A65 still
    // gives DnxOs.
    filter.setUserVID(0x1234);
    std::list<DummyDevice> out = runRound(filter, in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().platform, GenericAndroid);
    EXPECT_EQ(out.front().state, DnxOs);

    // Once the DnX product id is 0x0B00, product 0x0A65 counts as an ordinary fastboot device.
    filter.setDnxPID(0x0B00);
    in = { usbEntry(1, 0x1234, 0x0A65, QStringLiteral("S1")) };
    out = runRound(filter, in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().state, Pos);

    // Without the user vendor id the entry is no longer claimed.
    filter.unsetUserVID();
    in = { usbEntry(1, 0x1234, 0x0A65, QStringLiteral("S1")) };
    EXPECT_TRUE(runRound(filter, in).empty());
}

// Network entries are not matched against the plain listing; each is queried at its own address
// with -s tcp:.
TEST(FastbootDeviceFilterTest, NetworkEntryIsLookedUpByAddress)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    // The plain listing is empty, so nothing is claimed through it.
    record->answer(QStringLiteral("devices"), 0, QString());
    record->answer(QStringLiteral("-s tcp:10.1.2.3 devices"), 0, QStringLiteral("10.1.2.3\tfastboot\n"));
    FastbootDeviceFilter filter(new ScriptedTool(record));

    DummyDevice entry;
    entry.port = PortNumber(10, 1, 2, 3);
    entry.serial = QStringLiteral("10.1.2.3");
    DummyDevice other = entry;
    other.port = PortNumber(10, 1, 2, 4);
    other.serial = QStringLiteral("10.1.2.4");
    // A default port with a matching serial, to show that only network ports are queried by
    // address.
    DummyDevice virtualEntry;
    virtualEntry.serial = QStringLiteral("10.1.2.3");

    std::list<DummyDevice> in { other, entry, virtualEntry };
    const std::list<DummyDevice> out = runRound(filter, in);
    // Only the answered network entry is claimed, as CorvaneAndroid in Pos without any vendor id.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().serial, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(out.front().platform, CorvaneAndroid);
    EXPECT_EQ(out.front().state, Pos);
    // The unanswered and the virtual entry remain in the input.
    EXPECT_EQ(in.size(), 2u);
    // The plain listing comes first, then one query per network entry in list order, none for the
    // virtual entry.
    EXPECT_EQ(record->takeCalls(),
              (QStringList { QStringLiteral("devices"), QStringLiteral("-s tcp:10.1.2.4 devices"),
                             QStringLiteral("-s tcp:10.1.2.3 devices") }));
    EXPECT_EQ(record->timeoutOf(QStringLiteral("-s tcp:10.1.2.3 devices")), 1500);
}

// With a null tool no listing is possible, so no entry is claimed.
TEST(FastbootDeviceFilterTest, WithoutToolNothingIsClaimed)
{
    FastbootDeviceFilter filter(nullptr);
    EXPECT_EQ(filter.getLogHandler()->getName(), QStringLiteral("Fastboot filter"));
    std::list<DummyDevice> in { usbEntry(1, 0x8087, 0x1, QStringLiteral("S1")) };
    EXPECT_TRUE(runRound(filter, in).empty());
    // The entry stays in the input list.
    EXPECT_EQ(in.size(), 1u);
}
