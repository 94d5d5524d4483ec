/*
 * Builds the command line for the system ping and reads the result of a finished run. arguments()
 * supplies the list to start program() with, and isReachable() and minimumRoundTrip() interpret
 * the exit code and output afterwards, keeping no state between calls.
 */
#include "PingProgram.h"

#include <QRegularExpression>

QString PingProgram::program()
{
    return QStringLiteral("ping");
}

QStringList PingProgram::arguments(int count, const QString& host)
{
    return QStringList { QStringLiteral("-c"), QString::number(count), host };
}

QStringList PingProgram::arguments(int count, unsigned long long replyTimeoutMs, const QString& host)
{
    // Ceiling division: 1500 ms gives 1 + 1 = 2 seconds, while 2000 ms gives exactly 2.
    unsigned long long seconds = replyTimeoutMs / 1000 + (replyTimeoutMs % 1000 != 0 ? 1 : 0);
    // Only a zero time-out gets here. It is raised to one second rather than passed as "-W 0".
    if (seconds == 0) {
        seconds = 1;
    }
    return QStringList { QStringLiteral("-c"), QString::number(count), QStringLiteral("-W"),
                         QString::number(seconds), host };
}

bool PingProgram::isReachable(int exitCode, const QString& output)
{
    // The program writes "Destination Host Unreachable" for an answer from a
    // router that could not reach the host.
    return exitCode == 0 && !output.contains(QLatin1String("unreachable"), Qt::CaseInsensitive);
}

bool PingProgram::minimumRoundTrip(const QString& output, double* milliseconds)
{
    // Static, so the pattern is compiled once for all calls. Only the first field, the minimum, is
    // captured.
    static const QRegularExpression summary(
        QStringLiteral("rtt min/avg/max/mdev = ([0-9]+(?:\\.[0-9]+)?)/[0-9.]+/[0-9.]+/[0-9.]+ ms"));
    const QRegularExpressionMatch match = summary.match(output);
    if (!match.hasMatch()) {
        return false;
    }
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (ok && milliseconds != nullptr) {
        *milliseconds = value;
    }
    return ok;
}
