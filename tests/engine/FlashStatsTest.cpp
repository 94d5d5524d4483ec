// The flash statistics: the counters and kinds of every status and failed
// command kind, the CSV line with a fixed clock, and recording on and off.

#include "../core/MessageLogRecorder.h"
#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"

#include <FlashStats.h>

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// Returns "<missing>" when the file cannot be opened, so a comparison with the expected lines
// fails visibly instead of matching an empty string.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

} // namespace

// Feeds each status and command kind through handleResult one at a time. After each call it checks
// the global counter signal, which per-kind failure signal fired and the CSV line appended to the
// stats file.
TEST(FlashStatsTest, CountsByStatusAndKind)
{
    struct Case
    {
        FlashTypes::FlashStatus status;
        FlashTypes::CommandType type;
        const char* signal; // the per-kind signal raised, or null
        // The CSV fields after the clock and serial, as "result;detail"; either part may be empty.
        const char* line; // result;detail
    };
    const std::vector<Case> cases = {
        { FlashTypes::Success, FlashTypes::Shell, nullptr, "SUCCESS;SUCCESS" },
        { FlashTypes::Cancelled, FlashTypes::Ifwi, nullptr, "INTERRUPTED;INTERRUPTED" },
        { FlashTypes::Failed, FlashTypes::Ifwi, "flashIFWIFailure", "FAIL;FAIL_IFWI" },
        { FlashTypes::Failed, FlashTypes::Adb, "flashOsFailure", "FAIL;FAIL_OS" },
        { FlashTypes::Failed, FlashTypes::Modem, "flashModemFailure", "FAIL;FAIL_MODEM" },
        { FlashTypes::Failed, FlashTypes::InitialDeviceState, "flashAdbEnumFailure", "FAIL;FAIL_ENUM" },
        { FlashTypes::Failed, FlashTypes::Token, "flashOsFailure", "FAIL;FAIL_OS" },
        { FlashTypes::Failed, FlashTypes::Pellum, "flashOsFailure", "FAIL;FAIL_PELLUM_FLASH" },
        { FlashTypes::Failed, FlashTypes::Dfu, "flashDfuFailure", "FAIL;FAIL_DFU_FLASH" },
        { FlashTypes::Failed, FlashTypes::JLink, nullptr, "FAIL;" },
        { FlashTypes::Failed, FlashTypes::Controller, "phoneControllerFailure", "FAIL;FAIL_CONTROLLER" },
        { FlashTypes::Failed, FlashTypes::WrongDeviceType, "flashOsFailure", "FAIL;FAIL_OS" },
        { FlashTypes::Failed, FlashTypes::Internal, nullptr, "FAIL;FAIL_INTERNAL" },
        { static_cast<FlashTypes::FlashStatus>(5), FlashTypes::Shell, nullptr, ";" },
    };
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.path() + QStringLiteral("/stats.csv");
    // The fixed clock makes every CSV line start with the same date and time fields, so the whole
    // file can be predicted line by line.
    TestClock clock(QDateTime(QDate(2015, 6, 1), QTime(8, 30, 0)));
    CountingScanner scanner;
    const FlashDevice2Ptr device = makeDevice(&scanner, DnxOs, FlashDevice2::Idle, QStringLiteral("S"));
    FlashStats stats;
    stats.setSaveStatsFile(true, file);
    // Kept for the whole loop and cleared before each call, so its single expected emission
    // belongs to the current case.
    QSignalSpy global(&stats, &FlashStats::flashGobalStatUpdated);
    QString expected;
    quint64 success = 0, fail = 0, interrupted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The spies are made fresh for each case, so each count covers only this call. The leading
        // "2" is Qt's marker for a signal in string-based connections, with the int argument in
        // the signature.
        const char* kinds[] = { "flashIFWIFailure", "flashAdbEnumFailure", "flashModemFailure",
                                "flashOsFailure",   "flashDfuFailure",     "phoneControllerFailure" };
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char* name : kinds) {
            spies.emplace_back(new QSignalSpy(&stats, (QByteArray("2") + name + "(int)").constData()));
        }
        global.clear();
        stats.handleResult(device, c.status, c.type);
        success += c.status == FlashTypes::Success ? 1 : 0;
        fail += c.status == FlashTypes::Failed ? 1 : 0;
        interrupted += c.status == FlashTypes::Cancelled ? 1 : 0;
        // Relies on the enum order putting the three known statuses at or below Cancelled. The
        // out-of-range status 5 moves no counter and raises no global signal.
        const bool counted = c.status <= FlashTypes::Cancelled;
        ASSERT_EQ(global.size(), counted ? 1 : 0);
        if (counted) {
            // The running totals and then their sum: after the first three cases (one success, one
            // cancel, one failure) this is 1,1,1,3.
            EXPECT_EQ(global.front(),
                      (QList<QVariant> { success, fail, interrupted, success + fail + interrupted }));
        }
        for (size_t i = 0; i < spies.size(); ++i) {
            // At most one kind fires. JLink and Internal failures raise none, and Pellum and Token
            // failures share flashOsFailure while their details differ.
            const bool raised = c.signal != nullptr && QLatin1String(c.signal) == QLatin1String(kinds[i]);
            EXPECT_EQ(spies[i]->size(), raised ? 1 : 0) << kinds[i];
        }
        // Every case appends a line, including the uncounted status, whose result and detail are
        // both empty.
        expected += QStringLiteral("2015.06.01;08:30:00;S;") + QString::fromUtf8(c.line) + QLatin1Char('\n');
    }
    EXPECT_EQ(readAll(file).toStdString(), expected.toStdString());

    // Without a device the serial is "?"; recording off writes nothing more.
    stats.handleResult(FlashDevice2Ptr(), FlashTypes::Success, FlashTypes::Shell);
    expected += QStringLiteral("2015.06.01;08:30:00;?;SUCCESS;SUCCESS\n");
    // Turning recording off leaves the file as it was, so the last call adds nothing.
    stats.setSaveStatsFile(false, QString());
    stats.handleResult(device, FlashTypes::Success, FlashTypes::Shell);
    EXPECT_EQ(readAll(file).toStdString(), expected.toStdString());
}

TEST(FlashStatsTest, RecordingFileOpenAndWriteFailures)
{
    MessageLogRecorder messages;
    FlashStats stats;
    // With no file set, the default name sits in the user's home directory.
    EXPECT_EQ(stats.getStatFileName(),
              QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
                  + QStringLiteral("/dravik-stats.csv"));

    // A name that cannot be opened: the ERROR, then the INFO line.
    stats.setSaveStatsFile(true, QStringLiteral("/proc/vq-none/stats.csv"));
    // Exactly two lines: the open failure does not stop the enabling message from following it.
    ASSERT_EQ(messages.lines().size(), 2u) << messages.dump().toStdString();
    EXPECT_EQ(messages.lines()[0],
              std::make_pair(LOG_ERROR,
                             QStringLiteral("FlashStats module cannot open /proc/vq-none/stats.csv file")));
    EXPECT_EQ(
        messages.lines()[1],
        std::make_pair(LOG_INFO, QStringLiteral("Statistics record enabled to /proc/vq-none/stats.csv")));

    // A file whose writes fail: the ERROR, no success line.
    ASSERT_TRUE(stats.setStatsFile(QStringLiteral("/dev/full")));
    CountingScanner scanner;
    // Counted from here, so only the lines logged for the failing write are checked.
    const int before = int(messages.lines().size());
    // /dev/full opens but rejects every write, so the failure comes from the write and not from
    // the open.
    stats.handleResult(makeDevice(&scanner, Mos), FlashTypes::Success, FlashTypes::Shell);
    EXPECT_EQ(messages.count(LOG_ERROR, QStringLiteral("FlashStats module cannot write /dev/full file")), 1);
    EXPECT_EQ(messages.countContaining(LOG_INFO, QStringLiteral("added to the statistic file")), 0);
    // The write error is one of two lines logged for this result; the other is not the success
    // line.
    EXPECT_EQ(int(messages.lines().size()) - before, 2) << messages.dump().toStdString();
}
