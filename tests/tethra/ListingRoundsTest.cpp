// What the adb and fastboot filters keep from one round to the next: a
// listing that fails or times out is no listing (the devices of the last
// completed one are kept, with one WARNING), a boot mode is read once while
// adb keeps listing the device the same way, and the boot modes of the
// devices new to a round are read concurrently, their results taken in the
// devices' order.

#include <AdbDeviceFilter.h>
#include <DeviceManagerTool.h>
#include <FastbootDeviceFilter.h>
#include <ToolListingMemory.h>

#include "LogRecorder.h"
#include "ScriptedTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

const QString kAdbHeader = QStringLiteral("List of devices attached\n");
const QString kPhone = QStringLiteral("LISTED01");
const QString kAttachment = QStringLiteral("/dev/bus/usb/001/004");

// Fixed vendor and product ids, with a port id and serial per entry; the attachment property lets
// a test show the same phone enumerated again.
DummyDevice usbEntry(unsigned long long portId, const QString& serial,
                     const QString& attachment = kAttachment)
{
    DummyDevice entry;
    entry.port = PortNumber(portId, PortNumber::Usb20);
    entry.vendorId = 0x18D1;
    entry.productId = 0x4EE7;
    entry.serial = serial;
    entry.properties[QStringLiteral("usb.driverKeyName")] = attachment;
    return entry;
}

// The arguments the adb filter passes to read a phone's boot mode; the scripted record counts and
// answers calls by these.
QString bootModeQuery(const QString& serial)
{
    return QStringLiteral("-s ") + serial + QStringLiteral(" shell getprop ro.bootmode");
}

// One round of a filter over the entries; the claimed entries.
std::list<DummyDevice> runRound(const DeviceFilter& filter, std::list<DummyDevice> in)
{
    // Takes the entries by value, so the caller can pass one list to several rounds; the claimed
    // entries come back in a separate list.
    std::list<DummyDevice> out;
    // The three calls run in the order a scan makes them, the data from preScanEvent passed
    // through to the other two.
    DeviceFilterData* data = filter.preScanEvent();
    filter.filterDevices(in, out, data);
    filter.postScanEvent(data);
    return out;
}

QString failedListingWarning(const char* tool, const char* reason)
{
    // The warning is the memory's two fixed parts around the tool's name and the reason, as in
    // "adb timed out".
    return QLatin1String(ToolListingMemory::kFailedListingStart) + QLatin1String(tool) + QLatin1Char(' ')
        + QLatin1String(reason) + QLatin1String(ToolListingMemory::kFailedListingEnd);
}

// The two filters, each over its tool and its listing of the phone.
struct ListingTool
{
    const char* name;
    QString listingWithPhone;
    std::function<DeviceFilter*(const std::shared_ptr<ScriptedTool::Record>&)> makeFilter;
};

std::vector<ListingTool> listingTools()
{
    // The adb listing starts with its header and gives the phone the device state, and its
    // boot-mode read answers normal; the fastboot listing is just the serial and fastboot.
    return {
        { "adb", kAdbHeader + kPhone + QStringLiteral("\tdevice\n\n"),
          [](const std::shared_ptr<ScriptedTool::Record>& record) -> DeviceFilter* {
              record->answer(bootModeQuery(kPhone), 0, QStringLiteral("normal\n"));
              return new AdbDeviceFilter(new ScriptedTool(record));
          } },
        { "fastboot", kPhone + QStringLiteral("\tfastboot\n"),
          [](const std::shared_ptr<ScriptedTool::Record>& record) -> DeviceFilter* {
              return new FastbootDeviceFilter(new ScriptedTool(record));
          } },
    };
}

} // namespace

TEST(ListingRounds, AFailedListingKeepsTheDevicesOfTheLastCompletedOne)
{
    struct Case
    {
        const char* name;
        int result;
        QString output;
        const char* reason; // null: nothing logged, nothing kept
    };
    const std::vector<Case> cases = {
        // What was printed before the time-out is not read as a listing.
        { "timed out", DeviceManagerTool::TimedOut,
          QStringLiteral("List of devices attached\nOTHER\tdevice\n"), "timed out" },
        { "crashed", DeviceManagerTool::Crashed, QString(), "crashed" },
        { "exit code", 1, QStringLiteral("error: cannot connect to daemon\n"), "failed with exit code 1" },
        // No tool, no device of that tool.
        { "not launched", DeviceManagerTool::NotLaunched, QString(), nullptr },
    };
    for (const ListingTool& tool : listingTools()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool.name) + ": " + c.name);
            // The test keeps the record shared with the filter's tool, so it can change the tool's
            // answers between rounds.
            auto record = std::make_shared<ScriptedTool::Record>();
            const std::unique_ptr<DeviceFilter> filter(tool.makeFilter(record));
            tethratest::LogRecorder log(*filter);
            // OTHER is never in a completed listing; it appears only in the output printed before
            // the time-out, which must not be read.
            const std::list<DummyDevice> entries { usbEntry(1, kPhone),
                                                   usbEntry(2, QStringLiteral("OTHER")) };

            record->answer(QStringLiteral("devices"), 0, tool.listingWithPhone);
            // A completed listing with the phone: only the phone is claimed, and the filter
            // remembers it.
            ASSERT_EQ(runRound(*filter, entries).size(), 1u);

            record->answer(QStringLiteral("devices"), c.result, c.output);
            const std::list<DummyDevice> kept = runRound(*filter, entries);
            // A failed listing still claims the phone from the last completed round and warns
            // once.
            if (c.reason != nullptr) {
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(kept.front().serial, kPhone);
                EXPECT_EQ(log.count(Logger::WARNING, failedListingWarning(tool.name, c.reason)), 1);
            } else {
                // A tool that never started claims nothing, not even the phone it claimed before.
                EXPECT_TRUE(kept.empty());
            }
            // No other failed-listing warning appears, and none at all when the tool was not
            // launched.
            EXPECT_EQ(log.messagesStartingWith(QLatin1String(ToolListingMemory::kFailedListingStart)).size(),
                      c.reason != nullptr ? 1u : 0u);

            // Only a completed listing removes a device.
            record->answer(QStringLiteral("devices"), 0, QString());
            EXPECT_TRUE(runRound(*filter, entries).empty());
        }
    }
}

TEST(ListingRounds, ABootModeIsReadOnceWhileAdbListsThePhoneTheSameWay)
{
    struct Round
    {
        int listingResult;
        QString listedState; // empty: the phone is not listed
        QString attachment;
        // Unless a round says otherwise, the boot-mode read succeeds with normal.
        int readResult = 0;
        QString bootMode = QStringLiteral("normal\n");
    };
    struct Case
    {
        const char* name;
        std::vector<Round> rounds;
        int reads;
        bool claimedAtTheEnd;
    };
    const QString otherAttachment = QStringLiteral("/dev/bus/usb/001/009");
    // Reads counted over all rounds: the phone listed the same way gives one read, while a gap in
    // the listing, a new adb state, a new attachment, a failed read or a boot mode that claims
    // nothing each cause another; a failed listing in between does not.
    const std::vector<Case> cases = {
        { "listed three rounds",
          { { 0, "device", kAttachment }, { 0, "device", kAttachment }, { 0, "device", kAttachment } },
          1,
          true },
        { "gone from a listing and back",
          { { 0, "device", kAttachment }, { 0, "", kAttachment }, { 0, "device", kAttachment } },
          2,
          true },
        { "adb state changed", { { 0, "device", kAttachment }, { 0, "recovery", kAttachment } }, 2, true },
        { "enumerated again", { { 0, "device", kAttachment }, { 0, "device", otherAttachment } }, 2, true },
        { "failed listing between",
          { { 0, "device", kAttachment },
            { DeviceManagerTool::TimedOut, "", kAttachment },
            { 0, "device", kAttachment } },
          1,
          true },
        { "failed read is read again",
          { { 0, "device", kAttachment, 1, "" }, { 0, "device", kAttachment } },
          2,
          true },
        { "a boot mode that claims nothing is read again",
          { { 0, "device", kAttachment, 0, "bootloader\n" },
            { 0, "device", kAttachment, 0, "bootloader\n" } },
          2,
          false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<ScriptedTool::Record>();
        AdbDeviceFilter filter(new ScriptedTool(record));
        bool claimed = false;
        for (const Round& round : c.rounds) {
            const QString listing = round.listedState.isEmpty()
                ? kAdbHeader
                : kAdbHeader + kPhone + QLatin1Char('\t') + round.listedState + QLatin1Char('\n');
            record->answer(QStringLiteral("devices"), round.listingResult, listing);
            // Answered every round, read or not; only the number of calls made counts.
            record->answer(bootModeQuery(kPhone), round.readResult, round.bootMode);
            // Only the last round's result is checked.
            claimed = runRound(filter, { usbEntry(1, kPhone, round.attachment) }).size() == 1;
        }
        EXPECT_EQ(record->count(bootModeQuery(kPhone)), c.reads);
        EXPECT_EQ(claimed, c.claimedAtTheEnd);
    }
}

namespace {

// adb whose boot-mode reads wait together: each read blocks until as many
// reads run at once as may (or a generous guard passes), which shows both
// that the reads run concurrently and how many at most. Some serials fail.
class GatedAdb : public DeviceManagerTool
{
public:
    GatedAdb(QString listing, int gateAt, QStringList failing)
        : m_listing(std::move(listing))
        , m_gateAt(gateAt)
        , m_failing(std::move(failing))
    {
    }

    int operator()(QString& output, const QStringList& arguments, int /*timeoutMs*/) const override
    {
        // The listing call gets the fixed listing; any call that is not a five-argument boot-mode
        // read fails with 1.
        if (arguments == QStringList { QStringLiteral("devices") }) {
            output = m_listing;
            return 0;
        }
        if (arguments.size() != 5 || arguments.at(4) != QLatin1String("ro.bootmode")) {
            return 1;
        }
        std::unique_lock<std::mutex> locker(m_mutex);
        // The number of reads in progress rises under the lock, and the highest value seen is kept
        // for mostRunning.
        ++m_running;
        m_mostRunning = std::max(m_mostRunning, m_running);
        // The read that brings the count to the gate opens it and wakes the reads waiting; reads
        // after that pass without waiting, so no more than the filter's own limit ever overlap.
        if (m_running >= m_gateAt) {
            m_open = true;
            m_changed.notify_all();
        }
        // The guard only ends a wait that the gate would never end; it opens
        // the gate for good.
        m_changed.wait_for(locker, std::chrono::seconds(10), [this] { return m_open; });
        m_open = true;
        --m_running;
        // The second argument is the serial, as in bootModeQuery.
        if (m_failing.contains(arguments.at(1))) {
            return 1;
        }
        output = QStringLiteral("normal\n");
        return 0;
    }
    using DeviceManagerTool::operator();

    int mostRunning() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_mostRunning;
    }

private:
    // Mutable because operator() is const; every access to them is under the mutex.
    const QString m_listing;
    const int m_gateAt;
    const QStringList m_failing;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable int m_running = 0;
    mutable int m_mostRunning = 0;
    mutable bool m_open = false;
};

} // namespace

TEST(ListingRoundsStress, NewPhonesAreReadEightAtATimeAndTakenInTheirOrder)
{
    const int phones = 20;
    QString listing = kAdbHeader;
    std::list<DummyDevice> entries;
    QStringList failing;
    for (int i = 0; i < phones; ++i) {
        // Two-digit serials from STRESS00 to STRESS19, listed in that order.
        const QString serial = QStringLiteral("STRESS%1").arg(i, 2, 10, QLatin1Char('0'));
        listing += serial + QStringLiteral("\tdevice\n");
        // Each phone has its own port and attachment, from 10 to 29.
        entries.push_back(usbEntry(10 + i, serial, QStringLiteral("/dev/bus/usb/001/%1").arg(10 + i)));
        // Three phones fail their read: numbers 3, 10 and 17.
        if (i % 7 == 3) {
            failing << serial;
        }
    }
    // The test keeps the raw pointer to read mostRunning while the filter is alive.
    auto* adb = new GatedAdb(listing, 8, failing);
    AdbDeviceFilter filter(adb);
    tethratest::LogRecorder log(filter);

    const std::list<DummyDevice> claimed = runRound(filter, entries);

    // Exactly 8 means the reads ran side by side up to 8 and never more; with serial reads the
    // gate would be held only by the guard and the highest count would be 1.
    EXPECT_EQ(adb->mostRunning(), 8);
    QStringList expected;
    QStringList expectedErrors;
    for (const DummyDevice& entry : entries) {
        if (failing.contains(entry.serial)) {
            // A failed read gives one ERROR naming the phone's port, and the phone is not claimed.
            expectedErrors << QStringLiteral(
                                  "Cannot fetch ro.bootmode android property on device connected on ")
                    + entry.port.toString();
        } else {
            expected << entry.serial;
        }
    }
    QStringList seen;
    for (const DummyDevice& entry : claimed) {
        seen << entry.serial;
        EXPECT_EQ(entry.state, Mos);
    }
    // Claimed phones come in the entries' order, whatever order their reads finished in.
    EXPECT_EQ(seen, expected);
    QStringList errors;
    for (const tethratest::LogLine& line : log.lines()) {
        if (line.level == Logger::ERROR) {
            errors << line.message;
        }
    }
    // Only the three expected errors, in the entries' order, with no other ERROR in the round.
    EXPECT_EQ(errors, expectedErrors);
}
