#include "LogConsoleHandler.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

// The library's own log line: time stamp, level word padded to the colon,
// an optional bracketed prefix, and the rest of the line.
const QRegularExpression& logLinePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^([\\d]{2}/[\\d]{2}/[\\d]{2} [\\d]{2}:[\\d]{2}:[\\d]{2}.[\\d]{3}) "
                       "(FATAL|ERROR|WARNING|INFO|DEBUG|TRACE)\\s*:(?: \\[([^\\]]+)\\])?(.*)$"));
    return pattern;
}

const QRegularExpression& lineEnds()
{
    static const QRegularExpression pattern(QStringLiteral("[\\r\\n]+"));
    return pattern;
}

Logger::LogLevel levelOfWord(const QString& word)
{
    static const char* const words[] = { "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE" };
    for (int i = 0; i < 6; ++i) {
        if (word == QLatin1String(words[i])) {
            return static_cast<Logger::LogLevel>(i);
        }
    }
    return Logger::INFO;
}

// The local time zone as the C library applies it, read once: the zone the
// toolkit names the system's, when it gives the same offsets as the C
// library now and half a year away; otherwise none, and stamps are read as
// local time through the C library (a look-up of the zone per stamp).
QTimeZone localZone()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid()) {
        return QTimeZone();
    }
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 halfYearDays = 182;
    for (const QDateTime& at : { now, now.addDays(-halfYearDays), now.addDays(halfYearDays) }) {
        if (zone.offsetFromUtc(at) != at.offsetFromUtc()) {
            return QTimeZone();
        }
    }
    return zone;
}

// The instant the local date and time name in the zone. A time that the
// clock skipped has none; a time the clock went through twice is its first
// pass, as the C library reads it.
QDateTime localStamp(const QDate& date, const QTime& time, const QTimeZone& zone)
{
    if (!zone.isValid()) {
        return QDateTime(date, time, Qt::LocalTime);
    }
    const qint64 asUtc = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const qint64 halfDay = 12 * 3600 * 1000LL;
    // The reading is one of the offsets in force half a day before and after.
    const int before = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(asUtc - halfDay, Qt::UTC));
    const int after = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(asUtc + halfDay, Qt::UTC));
    for (const int offset : { qMax(before, after), qMin(before, after) }) {
        const qint64 instant = asUtc - offset * 1000LL;
        if (zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instant, Qt::UTC)) == offset) {
            return QDateTime::fromMSecsSinceEpoch(instant, zone);
        }
    }
    return QDateTime();
}

// Reads the child's "MM/dd/yy hh:mm:ss.zzz" time stamp: a valid date of the
// years 2000 to 2099 and a valid time, in the zone; null for anything else.
// The two-digit year is widened before the date is checked, so "02/29/00" is
// the leap day of 2000.
QDateTime readTimeStamp(const QString& text, const QTimeZone& zone)
{
    static const char form[] = "00/00/00 00:00:00.000";
    const int length = int(sizeof(form)) - 1;
    if (text.size() != length) {
        return QDateTime();
    }
    int fields[7] = {};
    int field = 0;
    for (int i = 0; i < length; ++i) {
        const ushort c = text.at(i).unicode();
        if (form[i] != '0') {
            if (c != ushort(form[i])) {
                return QDateTime();
            }
            ++field;
        } else if (c < '0' || c > '9') {
            return QDateTime();
        } else {
            fields[field] = fields[field] * 10 + (c - '0');
        }
    }
    const QDate date(2000 + fields[2], fields[0], fields[1]);
    const QTime time(fields[3], fields[4], fields[5], fields[6]);
    if (!date.isValid() || !time.isValid()) {
        return QDateTime();
    }
    return localStamp(date, time, zone);
}

} // namespace

LogConsoleHandler::LogConsoleHandler(QProcess& process)
    : m_process(&process)
    , m_zone(localZone())
{
    connectProcess();
}

LogConsoleHandler::LogConsoleHandler(QProcess& process, const QString& name, const QString& prefix)
    : LogHandler(name, prefix)
    , m_process(&process)
    , m_zone(localZone())
{
    connectProcess();
}

LogConsoleHandler::LogConsoleHandler(QProcess& process, Logger::LogLevel filterLevel, const QString& name,
                                     const QString& prefix)
    : LogHandler(filterLevel, name, prefix)
    , m_process(&process)
    , m_zone(localZone())
{
    connectProcess();
}

void LogConsoleHandler::connectProcess()
{
    connect(m_process, &QProcess::readyReadStandardOutput, this, &LogConsoleHandler::readStdout);
    connect(m_process, &QProcess::readyReadStandardError, this, &LogConsoleHandler::readStderr);
}

void LogConsoleHandler::setRawMode(bool raw, Logger::LogLevel level, Logger::LogLevel secondLevel)
{
    m_rawMode = raw;
    m_currentLevel = level;
    m_secondLevel = secondLevel;
}

void LogConsoleHandler::readStdout()
{
    handleChunk(m_process->readAllStandardOutput(), m_stdoutCarryOver);
}

void LogConsoleHandler::readStderr()
{
    handleChunk(m_process->readAllStandardError(), m_stderrCarryOver);
}

void LogConsoleHandler::handleChunk(const QByteArray& bytes, QString& carryOver)
{
    const int nul = bytes.indexOf('\0');
    carryOver += QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));

    QStringList parts = carryOver.split(lineEnds(), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        carryOver = QString();
        return;
    }
    const QChar last = carryOver.at(carryOver.size() - 1);
    if (last == QLatin1Char('\r') || last == QLatin1Char('\n')) {
        if (!parts.last().trimmed().isEmpty()) {
            carryOver.clear();
        } else {
            // A blank last line is held back until more text follows it.
            carryOver = parts.takeLast() + QLatin1Char('\n');
        }
    } else {
        carryOver = parts.takeLast();
    }
    for (const QString& line : qAsConst(parts)) {
        handleLine(line);
    }
}

void LogConsoleHandler::handleLine(const QString& line)
{
    if (!m_rawMode) {
        const QRegularExpressionMatch match = logLinePattern().match(line);
        if (match.hasMatch()) {
            const QDateTime dateTime = readTimeStamp(match.captured(1), m_zone);
            if (dateTime.isValid()) {
                const Logger::LogLevel level = levelOfWord(match.captured(2));
                const QString prefix = match.captured(3).isEmpty() ? getPrefix() : match.captured(3);
                m_currentLevel = level;
                emit newLog(getFilterLevel(), level, dateTime, prefix, match.captured(4));
                return;
            }
        }
    }
    logMessage(m_currentLevel, line);
}
