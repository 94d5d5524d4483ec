// A log sink that writes log lines to standard output.
#pragma once

#include "LoggerInterface.h"
#include "scrivel_export.h"

#include <mutex>

class SCRIVEL_EXPORT ConsoleLogger : public LoggerInterface
{
public:
    ConsoleLogger();
    ~ConsoleLogger() override;

protected:
    void write(Logger::LogLevel level, QDateTime dateTime, const QString& header, const QString& prefix,
               const QString& message) override;

private:
    std::mutex m_mutex;
};
