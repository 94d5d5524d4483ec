// The host's ping program: its name, its arguments and the reading of its
// output. The host-probing functions of Utils start it and ask this class what
// a finished ping means.
#pragma once

#include <QString>
#include <QStringList>

class PingProgram
{
public:
    PingProgram() = delete;

    // The program, found on the PATH.
    static QString program();
    // Arguments for count echo requests to host, the program's own reply
    // time-out applying.
    static QStringList arguments(int count, const QString& host);
    // The same with a time-out per reply; the program takes whole seconds, so
    // the time-out is rounded up to the next second (at least one).
    static QStringList arguments(int count, unsigned long long replyTimeoutMs, const QString& host);

    // A ping that ended with exit code 0 got replies; a reply that only tells
    // that the host is unreachable does not count.
    static bool isReachable(int exitCode, const QString& output);
    // The minimum round-trip time in milliseconds of the summary line
    // "rtt min/avg/max/mdev = a/b/c/d ms"; false when the output has none.
    static bool minimumRoundTrip(const QString& output, double* milliseconds);
};
