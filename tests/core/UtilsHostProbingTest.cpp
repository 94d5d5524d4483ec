// The host probes run a stand-in ping program (tests/fixtures/core/
// ping-standin/ping) found first on the PATH; its answer depends on the host
// name. No network address is ever pinged.
#include "Utils.h"

#include "MessageLogRecorder.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <csignal>

namespace {

class HostProbingTest : public ::testing::Test
{
protected:
    // Puts the fixture folder that holds the ping program at the front of PATH, so it is found
    // before any system ping. PING_STANDIN_DIR points at a temporary folder for this test, where
    // that program writes its call and state logs.
    void SetUp() override
    {
        ASSERT_TRUE(m_state.isValid());
        m_oldPath = qgetenv("PATH");
        qputenv("PATH",
                QFile::encodeName(vqtest::fixture(QStringLiteral("core/ping-standin"))) + ':' + m_oldPath);
        qputenv("PING_STANDIN_DIR", QFile::encodeName(m_state.path()));
    }
    // Restores PATH and removes the state variable, so later tests see the environment as it was.
    void TearDown() override
    {
        qputenv("PATH", m_oldPath);
        qunsetenv("PING_STANDIN_DIR");
    }

    // Reads a log file the ping program wrote into the state folder, one entry per nonempty line.
    // A file that was never written gives an empty list, which the tests treat as no calls.
    QStringList readLines(const QString& name) const
    {
        QFile file(m_state.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_state;
    QByteArray m_oldPath;
};

// Returns a sorted copy, so comparisons do not depend on the order in which the concurrent probes
// finish.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The stand-in ignores the count; 4 gives the third variant a deadline of
// five seconds, which no stand-in answer comes near.
const int kCount = 4;

using FastestHost = std::function<QString(const QStringList&, int)>;

// Lets one test body run against all three getFastestHost versions; picksSmallestTime lets a test
// skip the version whose result depends on answer order.
struct Variant
{
    const char* name;
    FastestHost function;
    bool picksSmallestTime; // the second variant takes the first answer instead
};

const std::vector<Variant>& variants()
{
    // Function-local static, built once on the first call and kept for the rest of the run, so
    // every test iterates the same table.
    static const std::vector<Variant> all = {
        { "getFastestHost", &Utils::getFastestHost, true },
        { "getFastestHost_2", &Utils::getFastestHost_2, false },
        { "getFastestHost_3", &Utils::getFastestHost_3, true },
    };
    return all;
}

} // namespace

TEST_F(HostProbingTest, PingHostsOfEmptyListLogs)
{
    MessageLogRecorder log;
    // An empty list returns at once with one debug line, and no probe is started, which the empty
    // calls.log confirms.
    EXPECT_TRUE(Utils::pingHosts({}, 1, 1000).isEmpty());
    EXPECT_EQ(log.count(LOG_DEBUG, QStringLiteral("Utils::pingHosts(): Empty host list")), 1);
    EXPECT_TRUE(readLines(QStringLiteral("calls.log")).isEmpty());
}

TEST_F(HostProbingTest, PingHostsKeepsHostsThatAnswered)
{
    const QStringList hosts { QStringLiteral("fast-a"), QStringLiteral("down-b"), QStringLiteral("unreach-c"),
                              QStringLiteral("slow-d"), QStringLiteral("other-e") };
    // Answers depend only on the host name. Of these five, only fast-a and slow-d count as
    // reachable, so the down, unreachable and unknown names are dropped.
    const QStringList reachable = Utils::pingHosts(hosts, 3, 1500);
    EXPECT_EQ(sorted(reachable), (QStringList { QStringLiteral("fast-a"), QStringLiteral("slow-d") }));
    const QStringList calls = readLines(QStringLiteral("calls.log"));
    // Every host is probed exactly once, including those that do not answer.
    EXPECT_EQ(calls.size(), hosts.size());
    // The call line shows that the 1500 ms wait reaches ping as -W 2, a whole number of seconds,
    // next to the count of 3.
    EXPECT_TRUE(calls.contains(QStringLiteral("-c 3 -W 2 fast-a")))
        << calls.join(QLatin1Char('|')).toStdString();
}

TEST_F(HostProbingTest, UnreachableAnswersNeverCountWhenEverCollected)
{
    // The first host is collected while later ones are still being started,
    // the last one during the final wait.
    QStringList hosts { QStringLiteral("unreach-first") };
    QStringList expected;
    // Twenty-four fast hosts sit between the two unreachable ones, which makes the list long
    // enough for the first answer to be collected while probes are still being started.
    for (int i = 0; i < 24; ++i) {
        hosts << QStringLiteral("fast-%1").arg(i);
        expected << QStringLiteral("fast-%1").arg(i);
    }
    hosts << QStringLiteral("unreach-last");
    // Only the 24 fast hosts may come back: an unreachable answer must not count, whether it is
    // collected early or during the final wait.
    EXPECT_EQ(sorted(Utils::pingHosts(hosts, 1, 1000)), sorted(expected));
}

TEST_F(HostProbingTest, PingHostsRunsAtMost21AtOnce)
{
    // Each ping lingers for a second and then counts the lingering ones.
    QStringList hosts;
    // Forty-five lingering hosts, more than twice the cap of 21, force the probes to start in
    // several rounds.
    for (int i = 0; i < 45; ++i) {
        hosts << QStringLiteral("linger-%1").arg(i);
    }
    EXPECT_EQ(sorted(Utils::pingHosts(hosts, 1, 1000)), sorted(hosts));
    EXPECT_EQ(readLines(QStringLiteral("calls.log")).size(), 45);
    const QStringList counts = readLines(QStringLiteral("concurrency.log"));
    ASSERT_EQ(counts.size(), 45);
    int most = 0;
    for (const QString& count : counts) {
        most = std::max(most, count.trimmed().toInt());
    }
    // The highest count any ping saw must stay within the cap of 21, yet be at least 2, which
    // shows the probes really ran in parallel.
    EXPECT_LE(most, 21);
    EXPECT_GE(most, 2);
}

TEST_F(HostProbingTest, FastestHostOfEmptyListIsNull)
{
    for (const Variant& variant : variants()) {
        SCOPED_TRACE(variant.name);
        MessageLogRecorder log;
        // Each version returns a null string, not merely an empty one, and logs the same debug
        // line, which names getFastestHost.
        EXPECT_TRUE(variant.function({}, 1).isNull());
        EXPECT_EQ(log.count(LOG_DEBUG, QStringLiteral("Utils::getFastestHost(): Empty host list")), 1);
    }
}

TEST_F(HostProbingTest, NoAnswerGivesTheFirstEntry)
{
    const QStringList urls { QStringLiteral("http://down-a/flash"), QStringLiteral("https://down-b:8443/x"),
                             QStringLiteral("http://unknown-c/") };
    for (const Variant& variant : variants()) {
        SCOPED_TRACE(variant.name);
        // When no host answers, every version falls back to the first URL, unchanged.
        EXPECT_EQ(variant.function(urls, kCount), urls.first());
    }
}

TEST_F(HostProbingTest, SmallestMinimumWinsAsWholeUrl)
{
    const QStringList urls { QStringLiteral("http://slow-a/images/"),
                             QStringLiteral("https://fast-b:8080/y?q=1"), QStringLiteral("http://down-c/") };
    for (const Variant& variant : variants()) {
        // getFastestHost_2 returns the first answer rather than the smallest time, so it is
        // skipped here.
        if (!variant.picksSmallestTime) {
            continue;
        }
        SCOPED_TRACE(variant.name);
        // The whole URL is returned, with scheme, port, path and query, while the call log shows
        // that only the bare host name reached ping, with no -W option.
        EXPECT_EQ(variant.function(urls, kCount), urls.at(1));
    }
    EXPECT_TRUE(readLines(QStringLiteral("calls.log")).contains(QStringLiteral("-c 4 fast-b")));
}

TEST_F(HostProbingTest, EqualMinimumGoesToTheOneCollectedFirst)
{
    // Both report 20 ms; the second entry answers first.
    const QStringList urls { QStringLiteral("http://samelate-a/"), QStringLiteral("http://same-b/") };
    // On equal minimum times, both versions keep same-b because it is collected first; the later
    // equal time does not replace it.
    EXPECT_EQ(Utils::getFastestHost(urls, kCount), urls.at(1));
    EXPECT_EQ(Utils::getFastestHost_3(urls, kCount), urls.at(1));
}

TEST_F(HostProbingTest, SecondVariantTakesTheFirstAnswerAndStopsTheRest)
{
    // late-a would report the shorter time, but answers only after seconds.
    const QStringList urls { QStringLiteral("http://late-a/"), QStringLiteral("http://slow-b/") };
    MessageLogRecorder log;
    // getFastestHost_2 returns slow-b because slow-b answers first, even though late-a would
    // report the shorter time.
    EXPECT_EQ(Utils::getFastestHost_2(urls, 1), urls.at(1));
    // The trace shows late-a logged as the default host, slow-b's output logged as the fastest
    // result, and late-a's result and start logged once each.
    EXPECT_EQ(log.count(LOG_TRACE, QStringLiteral("Default host \"http://late-a/")), 1)
        << log.dump().toStdString();
    EXPECT_EQ(log.countContaining(LOG_TRACE,
                                  QStringLiteral("Ping result of fastest host \"http://slow-b/\": PING")),
              1);
    EXPECT_EQ(log.countContaining(LOG_TRACE, QStringLiteral("Ping result of host \"http://late-a/\": ")), 1);
    EXPECT_EQ(log.countContaining(LOG_TRACE, QStringLiteral("Ping command started with args: -c 1 late-a")),
              1);

    // The late ping was stopped before the call returned. It writes its
    // process id first of all; a ping stopped even before that never does.
    const QString pidFile = m_state.filePath(QStringLiteral("pid-late-a"));
    // The pid file never appears if the ping was stopped before writing it, so the process is
    // checked only when the file shows up within 500 ms.
    if (vqtest::waitUntil([&pidFile] { return QFile::exists(pidFile); }, 500)) {
        const QStringList pid = readLines(QStringLiteral("pid-late-a"));
        ASSERT_EQ(pid.size(), 1);
        // kill with signal 0 only tests whether the process exists; a nonzero return means it is
        // gone.
        EXPECT_NE(::kill(pid_t(pid.first().toInt()), 0), 0);
    }

    // Without the early end, the shorter time wins.
    EXPECT_EQ(Utils::getFastestHost(urls, 1), urls.at(0));
}

TEST_F(HostProbingTest, SecondVariantLogsFailedPings)
{
    const QStringList urls { QStringLiteral("http://down-a/"), QStringLiteral("http://late-b/") };
    MessageLogRecorder log;
    // down-a fails and late-b answers, so late-b is returned. The failed ping is still traced
    // under the "fastest host" line, with text beginning "1 PING".
    EXPECT_EQ(Utils::getFastestHost_2(urls, 1), urls.at(1));
    EXPECT_EQ(log.countContaining(LOG_TRACE,
                                  QStringLiteral("Ping result of fastest host \"http://down-a/\": 1 PING")),
              1)
        << log.dump().toStdString();
}

TEST_F(HostProbingTest, ThirdVariantLogsValues)
{
    const QStringList urls { QStringLiteral("http://slow-a/"), QStringLiteral("http://fast-b/") };
    MessageLogRecorder log;
    // fast-b reports 12 against slow-a's 30, so fast-b wins; each host's parsed value is traced as
    // well.
    EXPECT_EQ(Utils::getFastestHost_3(urls, kCount), urls.at(1));
    EXPECT_EQ(log.count(LOG_TRACE, QStringLiteral("Ping value host \"http://slow-a/\": 30")), 1)
        << log.dump().toStdString();
    EXPECT_EQ(log.count(LOG_TRACE, QStringLiteral("Ping value host \"http://fast-b/\": 12")), 1);
}

TEST_F(HostProbingTest, ThirdVariantKillsPingsAtItsDeadline)
{
    // A count of 2 gives a deadline of three seconds.
    const QStringList urls { QStringLiteral("http://hang-a/"), QStringLiteral("http://fast-b/"),
                             QStringLiteral("http://hang-c/") };
    // The two hanging pings are killed at the deadline, and the answer fast-b already gave is
    // returned.
    EXPECT_EQ(Utils::getFastestHost_3(urls, 2), urls.at(1));
}

TEST_F(HostProbingTest, ThirdVariantWithEveryPingKilledGivesTheFirstEntry)
{
    const QStringList urls { QStringLiteral("http://hang-a/"), QStringLiteral("http://hang-b/") };
    // With a count of 1, both hanging pings are killed at the deadline. No answer came in, so the
    // first URL is the fallback.
    EXPECT_EQ(Utils::getFastestHost_3(urls, 1), urls.at(0));
}
