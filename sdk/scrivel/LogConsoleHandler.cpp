#include "LogConsoleHandler.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>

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

// Reads the child's "MM/dd/yy hh:mm:ss.zzz" time stamp. The two-digit year is
// a year of this century, and it is widened before the date is checked: read
// in the 1900s, a leap day such as "02/29/00" would be refused.
QDateTime readTimeStamp(const QString& text)
{
    const int yearAt = 6; // "MM/dd/" comes first
    const QString widened = text.left(yearAt) + QLatin1String("20") + text.mid(yearAt);
    return QDateTime::fromString(widened, QStringLiteral("MM/dd/yyyy hh:mm:ss.zzz"));
}

} // namespace

LogConsoleHandler::LogConsoleHandler(QProcess& process)
    : m_process(&process)
{
    connectProcess();
}

LogConsoleHandler::LogConsoleHandler(QProcess& process, const QString& name, const QString& prefix)
    : LogHandler(name, prefix)
    , m_process(&process)
{
    connectProcess();
}

LogConsoleHandler::LogConsoleHandler(QProcess& process, Logger::LogLevel filterLevel, const QString& name,
                                     const QString& prefix)
    : LogHandler(filterLevel, name, prefix)
    , m_process(&process)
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
            const QDateTime dateTime = readTimeStamp(match.captured(1));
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
