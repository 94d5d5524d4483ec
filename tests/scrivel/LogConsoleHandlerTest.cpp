/*
 * Tests LogConsoleHandler, which reads a child QProcess's output in chunks, cuts it into lines and
 * turns each line into a LogRecord that a RecordCollector gathers. handleChunk takes the bytes and
 * a carry-over string that keeps an unfinished line between calls. A line of the form "MM/dd/yy
 * hh:mm:ss.zzz LEVEL  : [prefix] text" becomes a record with that level, time and prefix. Any
 * other line keeps its whole text, the handler's prefix and the level of the last parsed line. Raw
 * mode skips the parsing, and a real child shows that stdout and stderr are joined into lines
 * separately.
 */
#include "RecordCollector.h"

#include <LogConsoleHandler.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <TestUtils.h>

#include <gtest/gtest.h>

#include <ctime>

namespace {

class LogConsoleHandlerTest : public ::testing::Test
{
protected:
    QProcess process;
    // Filter TRACE, name "child", prefix "Child"; lines with no bracketed prefix of their own
    // carry "Child". It sits between process and collected because members are built in
    // declaration order and each takes the one before it by reference.
    LogConsoleHandler handler { process, Logger::TRACE, QStringLiteral("child"), QStringLiteral("Child") };
    RecordCollector collected { handler };
    // Carry-over passed to handleChunk: after a call it holds the text not yet released as a line.
    QString out;

    // Message texts of the collected records, in arrival order, for comparing with an expected
    // list.
    QStringList messages() const
    {
        QStringList list;
        for (const LogRecord& r : collected.records) {
            list.append(r.message);
        }
        return list;
    }
};

} // namespace

TEST_F(LogConsoleHandlerTest, CutsChunksIntoLines)
{
    struct Case
    {
        const char* name;
        QList<QByteArray> chunks;
        QStringList lines;
        QString carryOver;
    };
    // Each case feeds its chunks in order, then compares the records and what is left in the
    // carry-over. Empty lines and bare line ends make no record. Text after a NUL byte is dropped,
    // so "lost" never gets its line end and stays carried over. A line of only blanks is held back
    // with its newline until more text arrives, and is then logged without the newline.
    const QList<Case> cases = {
        { "unfinished then finished", { "abc", "def\n" }, { "abcdef" }, QString() },
        { "unfinished stays", { "abc" }, {}, "abc" },
        { "crlf and empty lines", { "one\r\n\r\n\r\ntwo\r\n" }, { "one", "two" }, QString() },
        { "only line ends", { "\r\n\n" }, {}, QString() },
        { "nul cuts the read", { QByteArray("kept\nlost\0more\n", 15) }, { "kept" }, "lost" },
        { "blank line held back", { "a\n   \n" }, { "a" }, "   \n" },
        { "held line released by text", { "a\n   \n", "b" }, { "a", "   " }, "b" },
        { "held line released by a line", { "a\n   \n", "c\n" }, { "a", "   ", "c" }, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the records and the carry-over are reset so no case sees what an earlier one left.
        collected.records.clear();
        out = QString();
        for (const QByteArray& chunk : c.chunks) {
            handler.handleChunk(chunk, out);
        }
        EXPECT_EQ(messages(), c.lines);
        EXPECT_EQ(out, c.carryOver);
    }
}

TEST_F(LogConsoleHandlerTest, ParsesLogLinesBackIntoRecords)
{
    // Three lines in one chunk: a full log line, a plain line and a log line without a bracketed
    // prefix.
    handler.handleChunk("11/25/26 14:03:09.123 ERROR  : [X] boom\n"
                        "not a log line\n"
                        "11/25/26 14:03:10.000 DEBUG  : no brackets\n",
                        out);
    ASSERT_EQ(collected.records.size(), 3);

    const LogRecord& parsed = collected.records[0];
    EXPECT_EQ(parsed.level, Logger::ERROR);
    EXPECT_EQ(parsed.prefix, QStringLiteral("X"));
    // Only the bracketed prefix is taken off; the blank after "]" stays in the message.
    EXPECT_EQ(parsed.message, QStringLiteral(" boom"));
    // The two-digit year field 26 is read as 2026, and the three digits after the dot are
    // milliseconds.
    EXPECT_EQ(parsed.dateTime, QDateTime(QDate(2026, 11, 25), QTime(14, 3, 9, 123)));
    // The record's filter level is the handler's own, TRACE here.
    EXPECT_EQ(parsed.filterLevel, Logger::TRACE);

    const LogRecord& raw = collected.records[1];
    EXPECT_EQ(raw.level, Logger::ERROR); // the level of the last parsed line
    EXPECT_EQ(raw.prefix, QStringLiteral("Child"));
    EXPECT_EQ(raw.message, QStringLiteral("not a log line"));

    // Without brackets the prefix falls back to the handler's "Child", even though the level and
    // stamp were parsed.
    EXPECT_EQ(collected.records[2].level, Logger::DEBUG);
    EXPECT_EQ(collected.records[2].prefix, QStringLiteral("Child"));
    EXPECT_EQ(collected.records[2].message, QStringLiteral(" no brackets"));
}

TEST_F(LogConsoleHandlerTest, TwoDigitYearsAreYearsOfThisCentury)
{
    // The year is read as 20yy before the date is checked, so the 29th of
    // February of a leap year of this century is a valid time stamp.
    struct Case
    {
        const char* line;
        QDateTime expected;
    };
    const QList<Case> cases = {
        { "02/29/00 00:00:00.000 WARNING: leap day of 2000",
          QDateTime(QDate(2000, 2, 29), QTime(0, 0, 0, 0)) },
        { "02/29/24 23:59:59.999 WARNING: leap day of 2024",
          QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)) },
        { "12/31/99 12:00:00.001 WARNING: last day of 2099",
          QDateTime(QDate(2099, 12, 31), QTime(12, 0, 0, 1)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        collected.records.clear();
        // Each stamp is fed as its own line with a line end, so it is released at once.
        handler.handleChunk(QByteArray(c.line) + '\n', out);
        ASSERT_EQ(collected.records.size(), 1);
        EXPECT_EQ(collected.records[0].level, Logger::WARNING);
        EXPECT_EQ(collected.records[0].dateTime, c.expected);
    }

    // A day that no year has stays an impossible stamp.
    collected.records.clear();
    // The first line sets the current level to WARNING, so the refused second line is logged raw
    // at WARNING rather than at its own ERROR.
    handler.handleChunk("02/29/00 00:00:00.000 WARNING: x\n02/30/00 00:00:00.000 ERROR  : no such day\n",
                        out);
    ASSERT_EQ(collected.records.size(), 2);
    EXPECT_EQ(collected.records[1].level, Logger::WARNING);
    EXPECT_EQ(collected.records[1].message, QStringLiteral("02/30/00 00:00:00.000 ERROR  : no such day"));
}

TEST_F(LogConsoleHandlerTest, ImpossibleTimeStampIsLoggedRawAtTheCurrentLevel)
{
    // No line was parsed before, so the raw line takes the handler's starting level, which this
    // test shows to be INFO.
    handler.handleChunk("13/40/26 14:03:09.123 FATAL  : [X] bad month\n", out);
    ASSERT_EQ(collected.records.size(), 1);
    EXPECT_EQ(collected.records[0].level, Logger::INFO);
    EXPECT_EQ(collected.records[0].message, QStringLiteral("13/40/26 14:03:09.123 FATAL  : [X] bad month"));
}

TEST_F(LogConsoleHandlerTest, RawModeLogsEveryLineAtTheGivenLevel)
{
    // The first argument turns raw mode on and the second is the level every line is logged at;
    // this test does not check what the third does.
    handler.setRawMode(true, Logger::WARNING, Logger::DEBUG);
    handler.handleChunk("11/25/26 14:03:09.123 ERROR  : [X] boom\nplain\n", out);
    ASSERT_EQ(collected.records.size(), 2);
    for (const LogRecord& r : collected.records) {
        EXPECT_EQ(r.level, Logger::WARNING);
        EXPECT_EQ(r.prefix, QStringLiteral("Child"));
    }
    // In raw mode a well-formed log line is not parsed: its whole text is the message.
    EXPECT_EQ(collected.records[0].message, QStringLiteral("11/25/26 14:03:09.123 ERROR  : [X] boom"));
}

TEST_F(LogConsoleHandlerTest, ReadsBothStreamsOfARealChildSeparately)
{
    // The child writes an unfinished line to each stream before finishing
    // both: the halves must not mix.
    const QString sh = QStandardPaths::findExecutable(QStringLiteral("sh"));
    ASSERT_FALSE(sh.isEmpty());
    // The sleep lets each half arrive in a read of its own, so sharing one carry-over between the
    // streams would join "out-" to "err-".
    process.start(
        sh,
        { QStringLiteral("-c"),
          QStringLiteral(
              "printf 'out-'; printf 'err-' >&2; sleep 0.1; printf 'one\\n'; printf 'two\\n' >&2") });
    // kHangGuardMs bounds the wait, so a child that never starts fails the test instead of hanging
    // it.
    ASSERT_TRUE(process.waitForStarted(vqtest::kHangGuardMs));
    // Polls until both lines have come back as records, which the handler produces as the process
    // writes.
    ASSERT_TRUE(vqtest::waitUntil([&] { return collected.records.size() >= 2; }));
    process.waitForFinished(5000);
    QStringList lines = messages();
    // The order in which the two streams are read is not fixed, so the lines are sorted before
    // comparing.
    lines.sort();
    EXPECT_EQ(lines, (QStringList { QStringLiteral("err-two"), QStringLiteral("out-one") }));
}

// What a time stamp must be to make a record: two digits for each field, a
// valid date of 2000 to 2099, a valid time, the separators of the form and
// three digits of milliseconds. Anything else leaves the whole line as text
// at the level of the last record (WARNING here).
TEST_F(LogConsoleHandlerTest, TimeStampsReadOrRefused)
{
    struct Case
    {
        const char* stamp;
        QDateTime expected; // null: refused
    };
    // Builds the expected local time from its fields.
    const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
    };
    const QList<Case> cases = {
        { "01/01/00 00:00:00.000", at(2000, 1, 1, 0, 0, 0, 0) },
        { "12/31/99 23:59:59.999", at(2099, 12, 31, 23, 59, 59, 999) },
        { "02/29/00 12:00:00.000", at(2000, 2, 29, 12, 0, 0, 0) },
        { "02/29/28 06:07:08.009", at(2028, 2, 29, 6, 7, 8, 9) },
        { "02/29/26 12:00:00.000", QDateTime() }, // no leap year
        { "02/30/24 12:00:00.000", QDateTime() },
        { "04/31/26 12:00:00.000", QDateTime() },
        { "00/10/26 12:00:00.000", QDateTime() },
        { "13/10/26 12:00:00.000", QDateTime() },
        { "10/00/26 12:00:00.000", QDateTime() },
        { "10/32/26 12:00:00.000", QDateTime() },
        { "10/10/26 24:00:00.000", QDateTime() },
        { "10/10/26 12:60:00.000", QDateTime() },
        { "10/10/26 12:00:60.000", QDateTime() },
        { "10/10/26 12:00:00,000", QDateTime() },
        { "10/10/26 12:00:00:000", QDateTime() },
        { "10-10-26 12:00:00.000", QDateTime() },
        { "10/10/26 12.00.00.000", QDateTime() },
        { "10/10/26T12:00:00.000", QDateTime() },
        { "10/10/2026 12:00:00.000", QDateTime() },
        { "10/10/26 12:00:00.0001", QDateTime() },
        { "10/10/26 12:00:00.00", QDateTime() },
        { "10/10/26 12:00:00", QDateTime() },
        { "1/10/26 12:00:00.000", QDateTime() },
        { "10/10/26 2:00:00.000", QDateTime() },
        { "\xb9"
          "0/10/26 12:00:00.000",
          QDateTime() }, // a Latin-1 superscript one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        collected.records.clear();
        // Each stamp is followed by " ERROR  : [X] text", so a stamp that is read yields an ERROR
        // record with prefix X.
        const QByteArray line = QByteArray(c.stamp) + " ERROR  : [X] text";
        // A parsed WARNING line goes first, so a refused stamp shows up as a raw record at
        // WARNING; two records are expected either way.
        handler.handleChunk("01/01/26 00:00:00.000 WARNING: before\n" + line + '\n', out);
        ASSERT_EQ(collected.records.size(), 2);
        const LogRecord& record = collected.records[1];
        if (c.expected.isNull()) {
            EXPECT_EQ(record.level, Logger::WARNING);
            EXPECT_EQ(record.message, QString::fromLatin1(line));
            EXPECT_EQ(record.prefix, QStringLiteral("Child"));
        } else {
            EXPECT_EQ(record.level, Logger::ERROR);
            EXPECT_EQ(record.message, QStringLiteral(" text"));
            EXPECT_EQ(record.prefix, QStringLiteral("X"));
            EXPECT_EQ(record.dateTime, c.expected);
            // Formatting the parsed time back must give the stamp character for character, which
            // also checks that the century and the milliseconds were kept.
            EXPECT_EQ(record.dateTime.toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz")),
                      QString::fromLatin1(c.stamp));
        }
    }
}

// The stamps are the child's local time, read in the zone the reader found
// when it was made: across the clock changes of a zone with summer time, an
// hour the clock skipped is no time stamp and an hour it went through twice
// is read as its first pass.
TEST(LogConsoleHandlerZoneTest, StampsAcrossClockChanges)
{
    const QByteArray zoneId("Europe/Paris");
    if (!QTimeZone(zoneId).isValid()) {
        GTEST_SKIP() << "no time-zone data for " << zoneId.constData();
    }
    // The old TZ value and whether TZ was set at all are kept apart, so an unset TZ is unset again
    // afterwards rather than left empty.
    const QByteArray previous = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zoneId);
    // tzset makes the C library read the new TZ at once, so local time is this zone's from here
    // on.
    tzset();
    struct Case
    {
        const char* stamp;
        const char* utc; // empty: refused
    };
    const QList<Case> cases = {
        { "01/15/26 12:00:00.000", "2026-01-15T11:00:00.000Z" },
        { "07/15/26 12:00:00.000", "2026-07-15T10:00:00.000Z" },
        { "03/29/26 01:59:59.999", "2026-03-29T00:59:59.999Z" },
        { "03/29/26 02:00:00.000", "" },
        { "03/29/26 02:59:59.999", "" },
        { "03/29/26 03:00:00.000", "2026-03-29T01:00:00.000Z" },
        { "10/25/26 01:59:59.999", "2026-10-24T23:59:59.999Z" },
        { "10/25/26 02:00:00.000", "2026-10-25T00:00:00.000Z" },
        { "10/25/26 02:59:59.999", "2026-10-25T00:59:59.999Z" },
        { "10/25/26 03:00:00.000", "2026-10-25T02:00:00.000Z" },
    };
    {
        // The handler is built after TZ changes, since it takes the zone when made, and is
        // destroyed at the end of this block before TZ is put back.
        QProcess process;
        LogConsoleHandler handler(process, Logger::TRACE, QStringLiteral("child"), QStringLiteral("Child"));
        RecordCollector collected(handler);
        QString out;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.stamp);
            collected.records.clear();
            handler.handleChunk(QByteArray(c.stamp) + " ERROR  : text\n", out);
            ASSERT_EQ(collected.records.size(), 1);
            const LogRecord& record = collected.records[0];
            // An empty expected UTC text marks a stamp that must be refused and logged as the raw
            // line.
            if (*c.utc == '\0') {
                EXPECT_EQ(record.message, QString::fromLatin1(c.stamp) + QStringLiteral(" ERROR  : text"));
            } else {
                EXPECT_EQ(record.message, QStringLiteral(" text"));
                // Noon in winter is UTC+1 and reads as 11:00Z, noon in summer is UTC+2 and reads
                // as 10:00Z; the repeated 02:00 on the night the clock goes back reads as 00:00Z,
                // its summer pass.
                EXPECT_EQ(record.dateTime.toUTC().toString(Qt::ISODateWithMs), QString::fromLatin1(c.utc));
                EXPECT_EQ(record.dateTime.toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz")),
                          QString::fromLatin1(c.stamp));
            }
        }
    }
    if (hadZone) {
        qputenv("TZ", previous);
    } else {
        qunsetenv("TZ");
    }
    // Makes the C library's zone match the restored TZ for the tests that follow.
    tzset();
}
