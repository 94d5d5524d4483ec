/*
 * Adapts the logging library's records to the message log. Both the level filter and the writing
 * go to MessageHandler::instance(), with each library level mapped to the LOGLEVEL of equal value.
 */
#include "LoggerBridge.h"

#include "MessageHandler.h"

LoggerBridge::LoggerBridge(QObject* parent)
    : LoggerInterface(parent)
{
}

LoggerBridge::~LoggerBridge()
{
    detachFromHandlers();
}

bool LoggerBridge::acceptsLevel(Logger::LogLevel level) const
{
    const int value = static_cast<int>(level);
    // An out-of-range value is treated as FATAL. No filter level is below FATAL, so such a record
    // is taken whenever any output exists.
    const LOGLEVEL logLevel
        = (value >= LOG_FATAL && value <= LOG_TRACE) ? static_cast<LOGLEVEL>(value) : LOG_FATAL;
    return MessageHandler::instance()->isWritten(logLevel);
}

void LoggerBridge::write(Logger::LogLevel level, QDateTime /*dateTime*/, const QString& /*header*/,
                         const QString& prefix, const QString& message)
{
    const int value = static_cast<int>(level);
    const LOGLEVEL logLevel
        = (value >= LOG_FATAL && value <= LOG_TRACE) ? static_cast<LOGLEVEL>(value) : LOG_FATAL;
    // Example: prefix "net" with message "up" gives "[net] up".
    const QString text
        = prefix.isEmpty() ? message : QLatin1Char('[') + prefix + QLatin1String("] ") + message;
    MessageHandler::instance()->logMessage(logLevel, text);
}
