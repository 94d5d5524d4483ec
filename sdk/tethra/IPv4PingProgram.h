// The host's ping program as the IPv4 device scanner runs it: its name, its
// arguments and the reading of what a finished ping printed.
#pragma once

#include "tethra_export.h"

#include <QString>
#include <QStringList>

class TETHRA_EXPORT IPv4PingProgram
{
public:
    IPv4PingProgram() = delete;

    // The program, found on the PATH.
    static QString program();
    // Arguments for count echo requests to host with a time-out per reply.
    // The program takes the time-out in seconds; it is rounded up to the next
    // whole second (at least one).
    static QStringList arguments(unsigned char count, unsigned long long replyTimeoutMs, const QString& host);
    // A ping that ended normally with exit code 0 got replies; one whose only
    // answer was that the host is unreachable ("Destination Host
    // Unreachable") does not count.
    static bool isReachable(bool normalExit, int exitCode, const QString& output);
};
