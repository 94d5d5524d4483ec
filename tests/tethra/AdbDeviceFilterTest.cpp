// The adb filter: the "adb devices" listing, the boot-mode table, the vendor
// table and the serial handling.

#include <AdbDeviceFilter.h>
#include <AdbDeviceFilterData.h>

#include "LogRecorder.h"
#include "ScriptedTool.h"

#include <gtest/gtest.h>

namespace {

// The first line of every listing. parseListing drops it unread, and the scripted answers put it
// in front of each listing.
const QString kHeader = QStringLiteral("List of devices attached\n");

// Each entry sits on a USB 2.0 port with a fixed product id. Only the port id, vendor id and
// serial vary, and the port id reappears in the filter's error texts.
DummyDevice usbEntry(unsigned long long portId, quint16 vendorId, const QString& serial)
{
    DummyDevice entry;
    entry.port = PortNumber(portId, PortNumber::Usb20);
    entry.vendorId = vendorId;
    entry.productId = 0x4EE7;
    entry.serial = serial;
    return entry;
}

// Builds the argument text the scripted tool matches on. For example, getprop("S1", "ro.bootmode")
// gives "-s S1 shell getprop ro.bootmode".
QString getprop(const QString& serial, const QString& name)
{
    return QStringLiteral("-s ") + serial + QStringLiteral(" shell getprop ") + name;
}

// Runs one round of the filter over the entries.
std::list<DummyDevice> runRound(const AdbDeviceFilter& filter, std::list<DummyDevice>& in)
{
    std::list<DummyDevice> out;
    // The round data from preScanEvent is handed to filterDevices and then to postScanEvent, in
    // that order. Claimed entries move from in to the returned list, and the rest stay in in.
    DeviceFilterData* data = filter.preScanEvent();
    filter.filterDevices(in, out, data);
    filter.postScanEvent(data);
    return out;
}

} // namespace

TEST(AdbDeviceFilterTest, ConstructorStartsTheServerOnce)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    AdbDeviceFilter filter(new ScriptedTool(record));
    // The constructor makes exactly one call, start-server, with a 10000 ms wait.
    EXPECT_EQ(record->takeCalls(), QStringList { QStringLiteral("start-server") });
    // A stuck adb must not hold the start-up forever: the wait ends.
    EXPECT_EQ(record->timeoutOf(QStringLiteral("start-server")), 10000);
    EXPECT_EQ(filter.getLogHandler()->getName(), QStringLiteral("ADB filter"));
    EXPECT_EQ(filter.getLogHandler()->getPrefix(), QStringLiteral("ADB filter"));
}

TEST(AdbDeviceFilterTest, Listing)
{
    LogHandler handler;
    tethratest::LogRecorder lines(handler);
    const QString output = kHeader
        + QStringLiteral("0123ABCDEF\tdevice\n"
                         "\n"
                         "RECO42\trecovery\n"
                         "OFF1\toffline\n"
                         "????????????\tdevice\n"
                         "garbage\n"
                         "emulator-5554\tdevice\r\n");
    const std::set<QString> serials
        = AdbDeviceFilterData::parseListing(output, &DeviceFilter::NoChangesConverter, &handler);
    // Serials come back lowercased, and both the device and the recovery states are kept. The
    // trailing carriage return of the last line is stripped, since "emulator-5554" is kept.
    EXPECT_EQ(serials,
              (std::set<QString> { QStringLiteral("0123abcdef"), QStringLiteral("reco42"),
                                   QStringLiteral("emulator-5554") }));
    // An unusable state ("offline") and a line without a tab each give one trace, with different
    // texts.
    EXPECT_EQ(lines.count(Logger::TRACE, QStringLiteral("Ignoring ADB line(2) \"OFF1\toffline\"")), 1);
    EXPECT_EQ(lines.count(Logger::TRACE, QStringLiteral("Ignoring ADB line \"garbage\"")), 1);
    // The header is dropped unread; the empty line and the question marks are
    // skipped silently.
    EXPECT_EQ(lines.lines().size(), 2u);

    // A listing with only the header or an empty text yields no serials, even with a null
    // converter.
    EXPECT_TRUE(AdbDeviceFilterData::parseListing(kHeader + QStringLiteral("\n"), nullptr, &handler).empty());
    EXPECT_TRUE(AdbDeviceFilterData::parseListing(QString(), nullptr, &handler).empty());
}

// A phone adb lists but cannot use yet is warned about once when it comes
// into that state, and again only after it left it; a failed listing tells
// nothing and changes nothing.
TEST(AdbDeviceFilterTest, WarnsOnceAboutAPhoneAdbCannotUseYet)
{
    const QString unauthorized
        = QStringLiteral(" is unauthorized: accept the USB debugging prompt on the phone");
    struct Round
    {
        const char* name;
        int result;
        QString listing; // after the header; a null text: adb printed nothing
        std::vector<QString> warnings;
    };
    const std::vector<Round> rounds = {
        { "both appear",
          0,
          QStringLiteral("Phone1\tunauthorized\nPhone2\toffline\n\n"),
          { QStringLiteral("Device Phone1") + unauthorized, QStringLiteral("Device Phone2 is offline") } },
        { "both stay", 0, QStringLiteral("Phone1\tunauthorized\nPhone2\toffline\n\n"), {} },
        { "adb fails", 1, QString(), {} },
        { "both stay after the failure", 0, QStringLiteral("Phone1\tunauthorized\nPhone2\toffline\n\n"), {} },
        { "one is accepted", 0, QStringLiteral("Phone1\tdevice\nPhone2\toffline\n\n"), {} },
        { "it comes back, the other changes state",
          0,
          QStringLiteral("Phone1\tunauthorized\nPhone2\tunauthorized\n\n"),
          { QStringLiteral("Device Phone1") + unauthorized,
            QStringLiteral("Device Phone2") + unauthorized } },
        { "both gone", 0, QString(QLatin1String("")), {} },
        { "one is back",
          0,
          QStringLiteral("Phone2\toffline\n\n"),
          { QStringLiteral("Device Phone2 is offline") } },
    };
    auto record = std::make_shared<ScriptedTool::Record>();
    // One filter serves every round, so which phones were already warned about carries over from
    // round to round.
    AdbDeviceFilter filter(new ScriptedTool(record));
    tethratest::LogRecorder log(filter);
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        log.clear();
        record->answer(QStringLiteral("devices"), round.result,
                       round.listing.isNull() ? QString() : kHeader + round.listing);
        std::list<DummyDevice> in;
        // No entries go in: the warnings come from the listing alone.
        runRound(filter, in);
        std::vector<QString> warnings;
        for (const tethratest::LogLine& line : log.lines()) {
            if (line.level == Logger::WARNING) {
                warnings.push_back(line.message);
            }
        }
        // In sequence, the failed round leaves the remembered states intact, so the next round
        // stays silent. Phone1 is warned about again only after a round in the accepted state.
        // Phone2 is warned about when it changes from offline to unauthorized, and when it
        // reappears after the empty round.
        EXPECT_EQ(warnings, round.warnings);
    }
}

TEST(AdbDeviceFilterTest, BootModes)
{
    struct Case
    {
        const char* name;
        QString bootMode;
        int bootModeResult;
        QString secondProperty; // asked after the boot mode, when not empty
        QString secondAnswer;
        bool claimed;
        DeviceState state;
    };
    // "domain" maps like "normal", and "Charger" maps despite its capital. "fastboot" leads to a
    // second query of ro.manufacturing, and only "1" claims the entry. "unknown" leads to
    // sys.boot_completed, where " 1 " claims after trimming and an empty answer does not.
    // "recovery", an empty answer and any failing result leave the entry unclaimed.
    const std::vector<Case> cases = {
        { "normal", QStringLiteral("normal\n"), 0, QString(), QString(), true, Mos },
        { "main inside a word", QStringLiteral("  domain\n"), 0, QString(), QString(), true, Mos },
        { "charger", QStringLiteral("Charger\n"), 0, QString(), QString(), true, Cos },
        { "fota", QStringLiteral("fota\n"), 0, QString(), QString(), true, Ros },
        { "fastboot, manufacturing", QStringLiteral("fastboot\n"), 0, QStringLiteral("ro.manufacturing"),
          QStringLiteral("1\n"), true, Tos },
        { "fastboot, not manufacturing", QStringLiteral("fastboot\n"), 0, QStringLiteral("ro.manufacturing"),
          QStringLiteral("0\n"), false, NoState },
        { "unknown, boot completed", QStringLiteral("unknown\n"), 0, QStringLiteral("sys.boot_completed"),
          QStringLiteral(" 1 \n"), true, Mos },
        { "unknown, boot not completed", QStringLiteral("unknown\n"), 0, QStringLiteral("sys.boot_completed"),
          QStringLiteral("\n"), false, NoState },
        { "recovery as boot mode", QStringLiteral("recovery\n"), 0, QString(), QString(), false, NoState },
        { "empty answer", QStringLiteral(""), 0, QString(), QString(), false, NoState },
        { "getprop fails", QStringLiteral("error: device offline\n"), 1, QString(), QString(), false,
          NoState },
        { "getprop times out", QStringLiteral("norm"), DeviceManagerTool::TimedOut, QString(), QString(),
          false, NoState },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<ScriptedTool::Record>();
        // The listing holds the serial in lowercase while the entry has "AbCdEf12", so serials
        // match regardless of case.
        record->answer(QStringLiteral("devices"), 0, kHeader + QStringLiteral("abcdef12\tdevice\n\n"));
        // The property queries use the entry's serial unchanged.
        record->answer(getprop(QStringLiteral("AbCdEf12"), QStringLiteral("ro.bootmode")), c.bootModeResult,
                       c.bootMode);
        if (!c.secondProperty.isEmpty()) {
            record->answer(getprop(QStringLiteral("AbCdEf12"), c.secondProperty), 0, c.secondAnswer);
        }
        AdbDeviceFilter filter(new ScriptedTool(record));
        tethratest::LogRecorder log(filter);

        std::list<DummyDevice> in { usbEntry(1, 0x18D1, QStringLiteral("AbCdEf12")) };
        const std::list<DummyDevice> out = runRound(filter, in);
        ASSERT_EQ(out.size(), c.claimed ? 1u : 0u);
        EXPECT_EQ(in.size(), c.claimed ? 0u : 1u);
        if (c.claimed) {
            EXPECT_EQ(out.front().state, c.state);
            EXPECT_EQ(out.front().platform, GenericAndroid);
            EXPECT_TRUE(out.front().connected);
        } else {
            // An unclaimed entry stays in in with state NoState and connected false.
            EXPECT_EQ(in.front().state, NoState);
            EXPECT_FALSE(in.front().connected);
        }
        // The device listing waits 1500 ms, and each property query waits 2000 ms.
        EXPECT_EQ(record->timeoutOf(QStringLiteral("devices")), 1500);
        EXPECT_EQ(record->timeoutOf(getprop(QStringLiteral("AbCdEf12"), QStringLiteral("ro.bootmode"))),
                  2000);
        if (!c.secondProperty.isEmpty()) {
            EXPECT_EQ(record->timeoutOf(getprop(QStringLiteral("AbCdEf12"), c.secondProperty)), 2000);
        }
        // The error names port 1, the port id from usbEntry. It is expected exactly when the
        // boot-mode query's result is not 0.
        const int errors
            = log.count(Logger::ERROR,
                        QStringLiteral("Cannot fetch ro.bootmode android property on device connected on 1"));
        EXPECT_EQ(errors, c.bootModeResult != 0 ? 1 : 0);
    }
}

TEST(AdbDeviceFilterTest, VendorsAndUserVendorId)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    record->answer(QStringLiteral("devices"), 0,
                   kHeader + QStringLiteral("S1\tdevice\nS2\tdevice\nS3\tdevice\nS4\tdevice\nS5\tdevice\n"));
    for (const char* serial : { "S1", "S2", "S3", "S4", "S5" }) {
        record->answer(getprop(QLatin1String(serial), QStringLiteral("ro.bootmode")), 0,
                       QStringLiteral("normal"));
    }
    AdbDeviceFilter filter(new ScriptedTool(record));

    // Every round feeds fresh entries against the same scripted answers, and claimed entries are
    // collected by serial. S4's vendor is in no table, so S4 is missing from the result unless it
    // is set as the user vendor id.
    const auto platformsOfRound = [&] {
        std::list<DummyDevice> in { usbEntry(1, 0x04E8, QStringLiteral("S1")),
                                    usbEntry(2, 0x8087, QStringLiteral("S2")),
                                    usbEntry(3, 0x413C, QStringLiteral("S3")),
                                    usbEntry(4, 0x1234, QStringLiteral("S4")),
                                    usbEntry(5, 0x8086, QStringLiteral("S5")) };
        std::map<QString, DevicePlatform> platforms;
        for (const DummyDevice& entry : runRound(filter, in)) {
            platforms[entry.serial] = entry.platform;
        }
        return platforms;
    };

    const std::map<QString, DevicePlatform> table { { QStringLiteral("S1"), SamsungAndroid },
                                                    { QStringLiteral("S2"), CorvaneAndroid },
                                                    { QStringLiteral("S3"), GenericAndroid },
                                                    { QStringLiteral("S5"), CorvaneAndroid } };
    EXPECT_EQ(platformsOfRound(), table);

    // Setting a vendor id the table already has changes nothing: 0x8087 stays CorvaneAndroid.
    filter.setUserVID(0x8087);
    EXPECT_EQ(platformsOfRound(), table);

    // An unknown vendor id set as the user's is claimed as GenericAndroid. unsetUserVID below
    // restores the plain table.
    filter.setUserVID(0x1234);
    std::map<QString, DevicePlatform> withUser = table;
    withUser[QStringLiteral("S4")] = GenericAndroid;
    EXPECT_EQ(platformsOfRound(), withUser);

    filter.unsetUserVID();
    EXPECT_EQ(platformsOfRound(), table);
}

TEST(AdbDeviceFilterTest, UnlistedAndOtherEntriesStayInPlace)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    record->answer(QStringLiteral("devices"), 0, kHeader + QStringLiteral("LISTED\tdevice\n"));
    record->answer(getprop(QStringLiteral("LISTED"), QStringLiteral("ro.bootmode")), 0,
                   QStringLiteral("normal"));
    AdbDeviceFilter filter(new ScriptedTool(record));

    DummyDevice virtualEntry;
    virtualEntry.serial = QStringLiteral("LISTED");
    virtualEntry.vendorId = 0x18D1;
    // Four entries: a USB serial absent from the listing, an entry with no port whose serial is
    // listed, a listed USB entry of an Android vendor, and a listed USB entry of vendor 0x1D6B.
    std::list<DummyDevice> in { usbEntry(1, 0x18D1, QStringLiteral("unlisted")), virtualEntry,
                                usbEntry(2, 0x18D1, QStringLiteral("LISTED")),
                                usbEntry(3, 0x1D6B, QStringLiteral("LISTED")) };
    const std::list<DummyDevice> out = runRound(filter, in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().port.getId(), 2u);
    // The three unclaimed entries keep their order, with "unlisted" first and the 0x1D6B entry
    // last.
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in.front().serial, QStringLiteral("unlisted"));
    EXPECT_TRUE(in.back().vendorId == 0x1D6B);
    // No query for entries that are not listed or not of an Android vendor.
    EXPECT_EQ(record->count(getprop(QStringLiteral("unlisted"), QStringLiteral("ro.bootmode"))), 0);
    // Three entries carry the serial "LISTED", yet only the one that is claimed is queried.
    EXPECT_EQ(record->count(getprop(QStringLiteral("LISTED"), QStringLiteral("ro.bootmode"))), 1);
}

TEST(AdbDeviceFilterTest, WithoutToolOrRoundDataNothingIsClaimed)
{
    // With a null tool, nothing is claimed. filterDevices and postScanEvent also accept null round
    // data and leave in untouched.
    AdbDeviceFilter filter(nullptr);
    std::list<DummyDevice> in { usbEntry(1, 0x18D1, QStringLiteral("S1")) };
    EXPECT_TRUE(runRound(filter, in).empty());
    std::list<DummyDevice> out;
    filter.filterDevices(in, out, nullptr);
    filter.postScanEvent(nullptr);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(in.size(), 1u);
}

TEST(AdbDeviceFilterTest, NetworkEntryIsConnectedAndAddressedWithItsPort)
{
    auto record = std::make_shared<ScriptedTool::Record>();
    record->answer(QStringLiteral("devices"), 0, kHeader + QStringLiteral("\n"));
    record->answer(QStringLiteral("connect 10.0.0.5:5555"), 0,
                   QStringLiteral("connected to 10.0.0.5:5555\n"));
    AdbDeviceFilter filter(new ScriptedTool(record));
    DummyDevice entry;
    // A network entry has an IPv4 port and a serial without a port. The filter connects to the
    // address with ":5555" appended and lists again, so it must find the "address:5555" serial.
    entry.port = PortNumber(10, 0, 0, 5);
    entry.serial = QStringLiteral("10.0.0.5");

    // Not listed after the connection: left in place.
    std::list<DummyDevice> in { entry };
    // In the first round the listing after the connect stays empty, so the entry is left in place.
    EXPECT_TRUE(runRound(filter, in).empty());

    record->answer(QStringLiteral("devices"), 0, kHeader + QStringLiteral("10.0.0.5:5555\tdevice\n"));
    record->answer(getprop(QStringLiteral("10.0.0.5:5555"), QStringLiteral("ro.bootmode")), 0,
                   QStringLiteral("normal"));
    // Clears the calls of the first round, so the check below sees only the second round's calls.
    record->takeCalls();
    const std::list<DummyDevice> out = runRound(filter, in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().platform, CorvaneAndroid);
    EXPECT_EQ(out.front().state, Mos);
    EXPECT_EQ(record->takeCalls(),
              (QStringList { QStringLiteral("devices"), QStringLiteral("connect 10.0.0.5:5555"),
                             QStringLiteral("devices"),
                             getprop(QStringLiteral("10.0.0.5:5555"), QStringLiteral("ro.bootmode")) }));
    // The connect call waits 2000 ms.
    EXPECT_EQ(record->timeoutOf(QStringLiteral("connect 10.0.0.5:5555")), 2000);
}

TEST(AdbDeviceFilterTest, ListingThatTimedOutListsNothing)
{
    // What adb printed before the time-out is no listing.
    auto record = std::make_shared<ScriptedTool::Record>();
    record->answer(QStringLiteral("devices"), DeviceManagerTool::TimedOut,
                   kHeader + QStringLiteral("EARLY\tdevice\nLA"));
    ScriptedTool tool(record);
    LogHandler handler;
    tethratest::LogRecorder lines(handler);
    // Built directly, so the constructor runs the listing itself, with a null third argument.
    // "EARLY" must not appear even though adb printed it before the time-out. With no earlier
    // completed listing, nothing is kept.
    AdbDeviceFilterData data(&handler, &tool, nullptr);
    EXPECT_TRUE(data.getListedSerials().empty());
    EXPECT_EQ(lines.count(Logger::WARNING,
                          QStringLiteral("Device listing of adb timed out, the devices of its last completed "
                                         "listing are kept")),
              1);
}
