/*
 * Builds the ping command line and judges a finished ping's result.
 */
#include "IPv4PingProgram.h"

QString IPv4PingProgram::program()
{
    return QStringLiteral("ping");
}

QStringList IPv4PingProgram::arguments(unsigned char count, unsigned long long replyTimeoutMs,
                                       const QString& host)
{
    // Rounded up: 250 ms gives 1 s, 1500 ms gives 2 s.
    unsigned long long seconds = replyTimeoutMs / 1000 + (replyTimeoutMs % 1000 != 0 ? 1 : 0);
    // Only a zero time-out lands here; it still waits one second.
    if (seconds == 0) {
        seconds = 1;
    }
    return QStringList { QStringLiteral("-c"), QString::number(count), QStringLiteral("-W"),
                         QString::number(seconds), host };
}

bool IPv4PingProgram::isReachable(bool normalExit, int exitCode, const QString& output)
{
    // The word is matched in any case.
    return normalExit && exitCode == 0 && !output.contains(QLatin1String("unreachable"), Qt::CaseInsensitive);
}
