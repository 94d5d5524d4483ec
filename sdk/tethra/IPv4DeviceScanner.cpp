#include "IPv4DeviceScanner.h"

#include "IPv4PingProgram.h"

#include <ToolProcess.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QTimer>

#include <algorithm>
#include <list>

namespace {

// Pings that may stay uncollected while the next one starts: no more than
// this number plus one run at once.
const int kMaxUncollectedPings = 20;

// A ping of one host that has not been collected yet.
struct RunningPing
{
    QString host;
    ToolProcess* process;
    QElapsedTimer started;
};

// How long a ping may run before it is killed and counted as unanswered: its
// echo requests one second apart, each reply's time-out, and some slack.
qint64 pingDeadlineMs(unsigned char count, unsigned long long replyTimeoutMs)
{
    const qint64 perRequest = static_cast<qint64>(std::min<unsigned long long>(replyTimeoutMs, 60000)) + 1000;
    return static_cast<qint64>(count) * perRequest + 5000;
}

QString cutAtNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul >= 0 ? bytes.left(nul) : bytes);
}

void collect(RunningPing& ping, QStringList& reachable, LogHandler* log)
{
    ToolProcess* process = ping.process;
    log->logMessage(Logger::TRACE,
                    QStringLiteral("Ping exit code for ") + ping.host + QStringLiteral(": ")
                        + QString::number(process->exitCode()));
    // A ping that could not start ended "normally" with exit code 0 as far as
    // the process object tells: it counts as unanswered.
    const bool normalExit
        = process->exitStatus() == QProcess::NormalExit && process->error() != QProcess::FailedToStart;
    if (normalExit && process->exitCode() == 0) {
        const QString output = cutAtNul(process->readAllStandardOutput());
        if (IPv4PingProgram::isReachable(normalExit, process->exitCode(), output)) {
            reachable.append(ping.host);
        }
    }
    delete process;
    ping.process = nullptr;
}

// Collects every finished ping; then, while more than limit remain, waits in
// the loop until one finishes (or the earliest deadline passes) and collects
// again.
void cleanPingMap(std::list<RunningPing>& running, size_t limit, QStringList& reachable, QEventLoop& loop,
                  LogHandler* log, qint64 deadlineMs)
{
    for (;;) {
        qint64 nextDeadline = deadlineMs;
        for (auto ping = running.begin(); ping != running.end();) {
            if (ping->process->state() == QProcess::NotRunning) {
                collect(*ping, reachable, log);
                ping = running.erase(ping);
                continue;
            }
            const qint64 elapsed = ping->started.elapsed();
            if (elapsed >= deadlineMs) {
                log->logMessage(Logger::TRACE,
                                QStringLiteral("Ping of ") + ping->host + QStringLiteral(" timed out"));
                ping->process->killGroup(1000);
                delete ping->process;
                ping = running.erase(ping);
                continue;
            }
            nextDeadline = std::min(nextDeadline, deadlineMs - elapsed);
            ++ping;
        }
        if (running.empty() || running.size() <= limit) {
            return;
        }
        // Every wait ends: at the latest when the next ping's deadline passes.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(std::max<qint64>(nextDeadline, 1)));
        loop.exec();
    }
}

QStringList pingHosts(LogHandler* log, const QStringList& hosts, unsigned char count,
                      unsigned long long timeoutMs)
{
    if (hosts.isEmpty()) {
        log->logMessage(Logger::DEBUG, QStringLiteral("No host to scan"));
        return QStringList();
    }

    const QString program = IPv4PingProgram::program();
    const qint64 deadlineMs = pingDeadlineMs(count, timeoutMs);
    QEventLoop loop;
    std::list<RunningPing> running;
    QStringList reachable;

    for (const QString& host : hosts) {
        const QStringList arguments = IPv4PingProgram::arguments(count, timeoutMs, host);
        auto* process = new ToolProcess;
        QObject::connect(process, &ToolProcess::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // A ping that cannot start never sends "finished".
        QObject::connect(process, &ToolProcess::errorOccurred, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        process->start(program, arguments, QIODevice::ReadWrite);

        QStringList quoted { QLatin1Char('"') + program + QLatin1Char('"') };
        for (const QString& argument : arguments) {
            quoted.append(QLatin1Char('"') + argument + QLatin1Char('"'));
        }
        log->logMessage(Logger::TRACE, QStringLiteral("Ping program: ") + quoted.join(QLatin1Char(' ')));

        RunningPing ping { host, process, QElapsedTimer() };
        ping.started.start();
        running.push_back(ping);

        QCoreApplication::processEvents();
        cleanPingMap(running, kMaxUncollectedPings, reachable, loop, log, deadlineMs);
    }
    cleanPingMap(running, 0, reachable, loop, log, deadlineMs);
    return reachable;
}

void sortRange(unsigned char& first, unsigned char& last)
{
    if (first > last) {
        std::swap(first, last);
    }
}

} // namespace

IPv4DeviceScanner::IPv4DeviceScanner(unsigned char a, unsigned char b, unsigned char c, unsigned char first,
                                     unsigned char last)
    : m_a(a)
    , m_b(b)
    , m_c(c)
    , m_first(first)
    , m_last(last)
{
    sortRange(m_first, m_last);
    getLogHandler()->setPrefix(QStringLiteral("IPv4 Scan"));
}

IPv4DeviceScanner::~IPv4DeviceScanner()
{
    // A round calls the overrides of this class: end it before they go.
    stopAndWait();
}

void IPv4DeviceScanner::setIPv4Range(unsigned char a, unsigned char b, unsigned char c, unsigned char first,
                                     unsigned char last)
{
    QMutexLocker locker(&scannerMutex());
    m_a = a;
    m_b = b;
    m_c = c;
    m_first = first;
    m_last = last;
    sortRange(m_first, m_last);
}

void IPv4DeviceScanner::initScan() { }

void IPv4DeviceScanner::endScan() { }

void IPv4DeviceScanner::scanDevices(std::list<DummyDevice>& devices)
{
    unsigned char a, b, c, first, last;
    {
        // The whole range of one round comes from one setting.
        QMutexLocker locker(&scannerMutex());
        a = m_a;
        b = m_b;
        c = m_c;
        first = m_first;
        last = m_last;
    }

    QStringList ownAddresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        ownAddresses.append(address.toString());
    }

    LogHandler* log = getLogHandler();
    log->logMessage(Logger::TRACE, QStringLiteral("Start IP scan"));

    const QString network = QStringLiteral("%1.%2.%3.").arg(a).arg(b).arg(c);
    QStringList hosts;
    for (int x = first; x <= last; ++x) {
        const QString host = network + QString::number(x);
        if (!ownAddresses.contains(host)) {
            hosts.append(host);
        }
    }

    const QStringList answered = pingHosts(log, hosts, 2, 250);

    devices.clear();
    for (const QString& host : answered) {
        DummyDevice entry;
        const unsigned char d
            = static_cast<unsigned char>(host.mid(host.lastIndexOf(QLatin1Char('.')) + 1).toUInt());
        entry.port = PortNumber(a, b, c, d);
        entry.serial = host;
        devices.push_back(entry);
    }

    log->logMessage(Logger::TRACE, QStringLiteral("End IP Scan"));
}
