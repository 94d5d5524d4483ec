// The IPv4 scanner over a stand-in ping program: the range, the entries, the
// reply reading and the limit on pings running at once.

#include <IPv4DeviceScanner.h>
#include <IPv4PingProgram.h>

#include "LogRecorder.h"
#include "TestUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Exposes the round's enumeration.
class ProbedIPv4Scanner : public IPv4DeviceScanner
{
public:
    using IPv4DeviceScanner::IPv4DeviceScanner;
    using IPv4DeviceScanner::scanDevices;
};

// Sets environment variables for the test's lifetime and restores them.
class ScopedEnvironment
{
public:
    // A null saved value marks a variable that was unset before the first set, so it is removed
    // again; any other value is put back.
    ~ScopedEnvironment()
    {
        for (const auto& saved : m_saved) {
            if (saved.second.isNull()) {
                qunsetenv(saved.first.constData());
            } else {
                qputenv(saved.first.constData(), saved.second);
            }
        }
    }
    // Only the first set of a name records its old value, so a test that sets a variable again
    // after SetUp still gets the value from before the test restored.
    void set(const char* name, const QByteArray& value)
    {
        if (m_saved.find(name) == m_saved.end()) {
            m_saved[name] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
        }
        qputenv(name, value);
    }

private:
    std::map<QByteArray, QByteArray> m_saved;
};

class IPv4ScannerTest : public ::testing::Test
{
protected:
    // Every variable the ping script reads is set here, with empty or zero defaults, so nothing
    // left in the caller's environment changes what a test sees.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The stand-in comes first on the PATH: no real address is pinged.
        env.set("PATH",
                QFile::encodeName(vqtest::fixture(QStringLiteral("tethra/ping-standin"))) + ":"
                    + qgetenv("PATH"));
        // The script records the arguments of each ping in this file, one per line; pingedLines
        // reads them back.
        env.set("VQ_PING_LOG", QFile::encodeName(logFile()));
        env.set("VQ_PING_SLEEP", "0");
        env.set("VQ_PING_UNREACHABLE", "");
        env.set("VQ_PING_SILENT", "");
        // The stand-in waits on it without starting a program: the scanner
        // gives each ping a few seconds, which a loaded machine may take
        // to start a program or two.
        const QString fifo = dir.filePath(QStringLiteral("wait"));
        // Fails, and stops the test, if the named pipe cannot be made with owner-only permissions.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        env.set("VQ_PING_FIFO", QFile::encodeName(fifo));
    }

    QString logFile() const { return dir.filePath(QStringLiteral("ping.log")); }

    // No log file means no ping ran, which gives an empty list rather than a failure; empty lines
    // are skipped.
    QStringList pingedLines() const
    {
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return QStringList();
        }
        return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Sorted, so tests compare the serials whatever order the round produced them in.
    static QStringList serials(const std::list<DummyDevice>& entries)
    {
        QStringList result;
        for (const DummyDevice& entry : entries) {
            result.append(entry.serial);
        }
        result.sort();
        return result;
    }

    QTemporaryDir dir;
    // Declared after the folder, so it is destroyed first: the environment is restored before the
    // temporary folder is removed.
    ScopedEnvironment env;
};

} // namespace

TEST(IPv4PingProgramTest, ArgumentsAndReplies)
{
    EXPECT_EQ(IPv4PingProgram::program(), QStringLiteral("ping"));
    // The deadline goes to -W in whole seconds, rounded up with a floor of one: 250 ms gives 1,
    // 2001 ms gives 3, 0 ms gives 1.
    EXPECT_EQ(IPv4PingProgram::arguments(2, 250, QStringLiteral("10.1.2.3")),
              (QStringList { "-c", "2", "-W", "1", "10.1.2.3" }));
    EXPECT_EQ(IPv4PingProgram::arguments(4, 2001, QStringLiteral("h")),
              (QStringList { "-c", "4", "-W", "3", "h" }));
    EXPECT_EQ(IPv4PingProgram::arguments(1, 0, QStringLiteral("h")),
              (QStringList { "-c", "1", "-W", "1", "h" }));

    struct Case
    {
        const char* name;
        bool normalExit;
        int exitCode;
        const char* output;
        bool reachable;
    };
    // Only a normal exit with code zero and no mention of unreachable, in any case of letters,
    // counts as a reply; an exit code of zero alone is not enough.
    const std::vector<Case> cases = {
        { "reply", true, 0, "64 bytes from 10.1.2.3: icmp_seq=1 ttl=64 time=0.045 ms\n", true },
        { "router says unreachable", true, 0, "From 10.1.2.1 icmp_seq=1 Destination Host Unreachable\n",
          false },
        { "lower-case unreachable", true, 0, "host unreachable\n", false },
        { "no reply", true, 1, "2 packets transmitted, 0 received\n", false },
        { "crashed", false, 0, "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IPv4PingProgram::isReachable(c.normalExit, c.exitCode, QLatin1String(c.output)),
                  c.reachable);
    }
}

TEST_F(IPv4ScannerTest, RangeEntriesAndReplies)
{
    struct Case
    {
        const char* name;
        unsigned char first, last;
        QStringList expected;
    };
    // Two hosts in the third case's range fail in different ways: one is reported unreachable, the
    // other never answers.
    env.set("VQ_PING_UNREACHABLE", "10.1.2.6");
    env.set("VQ_PING_SILENT", "10.1.2.7");
    // The last octet is an unsigned char, so counting past 255 would wrap to 0; the second case
    // checks that the round ends at 255.
    const std::vector<Case> cases = {
        { "range given downwards", 5, 3, { "10.1.2.3", "10.1.2.4", "10.1.2.5" } },
        { "range up to 255 stops there", 253, 255, { "10.1.2.253", "10.1.2.254", "10.1.2.255" } },
        { "unreachable and silent hosts are left out", 6, 8, { "10.1.2.8" } },
        { "one host", 9, 9, { "10.1.2.9" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scanner for each case, so no case sees another's range; the ping log, by contrast,
        // keeps growing across the cases.
        ProbedIPv4Scanner scanner(10, 1, 2, c.first, c.last);
        std::list<DummyDevice> entries { DummyDevice() }; // replaced by the round
        scanner.scanDevices(entries);
        EXPECT_EQ(serials(entries), c.expected);
    }
    // The first case's lowest host was pinged twice with a one-second deadline, the arguments
    // IPv4PingProgram gives for 2 pings within 250 ms.
    EXPECT_TRUE(pingedLines().contains(QStringLiteral("-c 2 -W 1 10.1.2.3")));
}

TEST_F(IPv4ScannerTest, EntryOfAnAnsweringHost)
{
    ProbedIPv4Scanner scanner(10, 1, 2, 3, 3);
    tethratest::LogRecorder log(scanner);
    std::list<DummyDevice> entries;
    scanner.scanDevices(entries);
    ASSERT_EQ(entries.size(), 1u);
    const DummyDevice& entry = entries.front();
    EXPECT_EQ(entry.serial, QStringLiteral("10.1.2.3"));
    // The port's id is built from the four octets, so it matches a PortNumber made from the same
    // address.
    EXPECT_EQ(entry.port.getId(), PortNumber(10, 1, 2, 3).getId());
    EXPECT_EQ(entry.port.getConnectionType(), PortNumber::Ipv4Connection);
    // An entry found by ping carries only its address and port; every other field keeps its empty
    // value.
    EXPECT_FALSE(entry.connected);
    EXPECT_EQ(entry.platform, NoPlatform);
    EXPECT_EQ(entry.state, NoState);
    EXPECT_TRUE(entry.properties.empty());

    // Each message must appear exactly once in a round of a single host.
    EXPECT_EQ(log.count(Logger::TRACE, QStringLiteral("Start IP scan")), 1);
    EXPECT_EQ(log.count(Logger::TRACE,
                        QStringLiteral("Ping program: \"ping\" \"-c\" \"2\" \"-W\" \"1\" \"10.1.2.3\"")),
              1);
    EXPECT_EQ(log.count(Logger::TRACE, QStringLiteral("Ping exit code for 10.1.2.3: 0")), 1);
    EXPECT_EQ(log.count(Logger::TRACE, QStringLiteral("End IP Scan")), 1);
    EXPECT_EQ(scanner.getLogHandler()->getPrefix(), QStringLiteral("IPv4 Scan"));
}

TEST_F(IPv4ScannerTest, OwnAddressIsNeverPinged)
{
    ProbedIPv4Scanner scanner(127, 0, 0, 1, 2);
    std::list<DummyDevice> entries;
    scanner.scanDevices(entries);
    // The range 1 to 2 gives one entry and one ping, for .2; .1 was never pinged.
    EXPECT_EQ(serials(entries), QStringList { QStringLiteral("127.0.0.2") });
    EXPECT_EQ(pingedLines(), QStringList { QStringLiteral("-c 2 -W 1 127.0.0.2") });

    // Only this computer's address in the range: nothing to ping.
    scanner.setIPv4Range(127, 0, 0, 1, 1);
    // Made after the first round, so it counts only the messages of the round below.
    tethratest::LogRecorder log(scanner);
    scanner.scanDevices(entries);
    // The list still held the first round's entry; an empty list shows the round replaced it
    // rather than adding to it.
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(log.count(Logger::DEBUG, QStringLiteral("No host to scan")), 1);
}

TEST_F(IPv4ScannerTest, SetRangeSwapsAndAppliesToTheNextRound)
{
    ProbedIPv4Scanner scanner(10, 1, 2, 3, 3);
    // Both the network octets and the host range change; the host bounds 12 and 10 are swapped
    // into 10 to 12.
    scanner.setIPv4Range(10, 9, 8, 12, 10);
    std::list<DummyDevice> entries;
    scanner.scanDevices(entries);
    EXPECT_EQ(serials(entries), (QStringList { "10.9.8.10", "10.9.8.11", "10.9.8.12" }));
}

// Each ping counts the pings alive when it starts, the ones the scanner has
// not reaped yet included, and a ping killed at its deadline no longer once
// it is gone.
TEST_F(IPv4ScannerTest, NoMoreThan21PingsAtOnce)
{
    const QString running = dir.filePath(QStringLiteral("running"));
    // The script keeps its count of running pings under this path and appends the count it sees at
    // each start to the file with the .counts suffix.
    env.set("VQ_PING_RUNNING", QFile::encodeName(running));
    // Long enough for 21 pings to be running before the first one ends.
    env.set("VQ_PING_SLEEP", "1.5");
    // 45 hosts, more than twice the limit, so the limit is reached and pings have to wait for a
    // free place.
    ProbedIPv4Scanner scanner(10, 1, 2, 1, 45);
    std::list<DummyDevice> entries;
    scanner.scanDevices(entries);
    EXPECT_EQ(entries.size(), 45u);

    QFile counts(running + QStringLiteral(".counts"));
    ASSERT_TRUE(counts.open(QIODevice::ReadOnly));
    int most = 0;
    int seen = 0;
    for (const QByteArray& line : counts.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            most = std::max(most, line.trimmed().toInt());
            ++seen;
        }
    }
    // One line per ping started: 45 lines means each host was pinged once, none twice.
    EXPECT_EQ(seen, 45);
    EXPECT_LE(most, 21);
    EXPECT_GT(most, 1); // the pings did run side by side
}

TEST_F(IPv4ScannerTest, PingThatCannotStartMeansNotReachable)
{
    // A PATH without any ping program.
    env.set("PATH", QFile::encodeName(dir.path()));
    // Three hosts whose pings all fail to start.
    ProbedIPv4Scanner scanner(10, 1, 2, 1, 3);
    std::list<DummyDevice> entries;
    QElapsedTimer timer;
    timer.start();
    scanner.scanDevices(entries);
    EXPECT_TRUE(entries.empty());
    // A ping that cannot start must still let the round end within the hang guard.
    EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
}
