// The log sink that feeds the logging library's records into the message log:
// every record it receives becomes one message-log line for the main view.
#pragma once

#include <LoggerInterface.h>

class LoggerBridge : public LoggerInterface
{
public:
    explicit LoggerBridge(QObject* parent);
    // Unbinds from every handler and waits for the records that other
    // threads are passing to the message log; later records reach nobody.
    ~LoggerBridge() override;

protected:
    // A record of the level is written when the message log puts a line of
    // that level anywhere.
    bool acceptsLevel(Logger::LogLevel level) const override;
    // The level maps to the message-log level of the same value (FATAL when
    // out of range); the text is "[prefix] message", or the message alone for
    // an empty prefix. The library's time and header are not used: the message
    // log stamps the line itself.
    void write(Logger::LogLevel level, QDateTime dateTime, const QString& header, const QString& prefix,
               const QString& message) override;
};
