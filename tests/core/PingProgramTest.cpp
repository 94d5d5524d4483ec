/*
 * Tests the static helpers of PingProgram against tables of cases. It checks the command line
 * built from a count, an optional timeout in milliseconds and a host. It checks the verdict on
 * reachability drawn from an exit code and the captured output, and the minimum round trip read
 * from the statistics summary. Each row runs under SCOPED_TRACE, so a failure names the row that
 * broke.
 */
#include "PingProgram.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PingProgramTest, Arguments)
{
    EXPECT_EQ(PingProgram::program(), QStringLiteral("ping"));
    // Without a timeout the list holds only the count flag, the count and the host, with no "-W"
    // pair.
    EXPECT_EQ(PingProgram::arguments(4, QStringLiteral("host")),
              (QStringList { QStringLiteral("-c"), QStringLiteral("4"), QStringLiteral("host") }));

    struct Case
    {
        unsigned long long timeoutMs;
        const char* seconds;
    };
    // The program takes whole seconds: rounded up, never 0.
    const std::vector<Case> cases
        = { { 0, "1" }, { 1, "1" }, { 1000, "1" }, { 1001, "2" }, { 1500, "2" }, { 60000, "60" } };
    // The expected list places "-W" and the seconds between the count and the host, so the order
    // of the arguments is checked as well as their values; e.g. 1500 ms must give "-W", "2".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        EXPECT_EQ(PingProgram::arguments(2, c.timeoutMs, QStringLiteral("10.1.2.3")),
                  (QStringList { QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-W"),
                                 QLatin1String(c.seconds), QStringLiteral("10.1.2.3") }));
    }
}

TEST(PingProgramTest, Reachability)
{
    const QString replies = QStringLiteral("PING h (127.0.0.1) 56(84) bytes of data.\n"
                                           "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n");
    const QString unreachable = QStringLiteral("From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n");
    struct Case
    {
        const char* name;
        int exitCode;
        QString output;
        bool expected;
    };
    // The exit code alone does not decide. Exit 0 with "Unreachable" text, in either case, still
    // means unreachable, while exit 0 with empty output counts as reachable. Every nonzero exit in
    // these rows means unreachable.
    const std::vector<Case> cases = {
        { "replies", 0, replies, true },
        { "no reply", 1, QStringLiteral("1 packets transmitted, 0 received"), false },
        { "other failure", 2, QString(), false },
        { "unreachable answers", 0, unreachable, false },
        { "lower-case unreachable", 0, QStringLiteral("network unreachable"), false },
        { "exit 0 without output", 0, QString(), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PingProgram::isReachable(c.exitCode, c.output), c.expected);
    }
}

TEST(PingProgramTest, MinimumRoundTrip)
{
    struct Case
    {
        const char* name;
        QString output;
        bool found;
        double expected;
    };
    // Only the "rtt min/avg/max/mdev" line is read, and its first slash-separated number is the
    // minimum, whole numbers included; e.g. "12/13/14/1" gives 12.0. Output in any other format
    // gives false.
    const std::vector<Case> cases = {
        { "summary",
          QStringLiteral("--- h ping statistics ---\n2 packets transmitted, 2 received\n"
                         "rtt min/avg/max/mdev = 0.045/0.051/0.060/0.006 ms\n"),
          true, 0.045 },
        { "whole numbers", QStringLiteral("rtt min/avg/max/mdev = 12/13/14/1 ms"), true, 12.0 },
        { "no summary", QStringLiteral("1 packets transmitted, 0 received, 100% packet loss"), false, 0 },
        { "other format", QStringLiteral("Minimum = 12ms, Maximum = 13ms, Average = 12ms"), false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 means a match that never wrote the value fails the 0.045 or 12.0 check;
        // rows with nothing found do not look at the value.
        double value = -1;
        EXPECT_EQ(PingProgram::minimumRoundTrip(c.output, &value), c.found);
        if (c.found) {
            EXPECT_DOUBLE_EQ(value, c.expected);
        }
    }
}
