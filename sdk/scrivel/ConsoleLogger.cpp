#include "ConsoleLogger.h"

#include <mutex>

#include <cstdio>

ConsoleLogger::ConsoleLogger()
    : LoggerInterface(nullptr)
{
}

ConsoleLogger::~ConsoleLogger()
{
    // Records under way on other threads finish before the mutex goes.
    detachFromHandlers();
}

void ConsoleLogger::write(Logger::LogLevel, QDateTime, const QString& header, const QString&,
                          const QString& message)
{
    const QByteArray line = header.toLatin1() + ' ' + message.toLatin1() + '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fflush(stdout);
}
