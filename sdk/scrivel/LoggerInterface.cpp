#include "LoggerInterface.h"

#include "LoggedObject.h"

namespace {

const char* levelTag(Logger::LogLevel level)
{
    switch (level) {
    case Logger::FATAL:
        return " FATAL  :";
    case Logger::ERROR:
        return " ERROR  :";
    case Logger::WARNING:
        return " WARNING:";
    case Logger::INFO:
        return " INFO   :";
    case Logger::DEBUG:
        return " DEBUG  :";
    case Logger::TRACE:
        return " TRACE  :";
    }
    return "";
}

} // namespace

LoggerInterface::LoggerInterface(QObject* parent)
    : QObject(parent)
{
}

void LoggerInterface::useLogFilterLevel(bool on)
{
    m_useFilterLevel = on;
}

void LoggerInterface::setLogLevel(Logger::LogLevel level)
{
    m_logLevel = level;
}

Logger::LogLevel LoggerInterface::getLogLevel()
{
    return m_logLevel;
}

void LoggerInterface::bind(const LogHandler& handler)
{
    connect(&handler, &LogHandler::newLog, this, &LoggerInterface::log, Qt::DirectConnection);
}

void LoggerInterface::bind(const LoggedObject& object)
{
    bind(*object.getLogHandler());
}

void LoggerInterface::unbind(const LogHandler& handler)
{
    disconnect(&handler, nullptr, this, nullptr);
}

void LoggerInterface::unbind(const LoggedObject& object)
{
    unbind(*object.getLogHandler());
}

QString LoggerInterface::formatHeader(Logger::LogLevel level, const QDateTime& dateTime,
                                      const QString& prefix)
{
    QString header = dateTime.toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz"));
    header += QLatin1String(levelTag(level));
    if (!prefix.isEmpty()) {
        header += QLatin1String(" [") + prefix + QLatin1Char(']');
    }
    return header;
}

void LoggerInterface::log(Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
                          QString p_sHandlerPrefix, QString p_sMessage)
{
    if (m_useFilterLevel && static_cast<int>(p_eLevel) > static_cast<int>(p_eFilterLevel)) {
        return;
    }
    const QString header = formatHeader(p_eLevel, p_kDateTime, p_sHandlerPrefix);
    write(p_eLevel, p_kDateTime, header, p_sHandlerPrefix, p_sMessage);
}
