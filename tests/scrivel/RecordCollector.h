// Collects the log records a handler emits, for assertions.
#pragma once

#include <LogHandler.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

// Records each newLog emission of one handler as a LogRecord, in emission order, so a test can
// assert on the records once logging is done.
struct LogRecord
{
    Logger::LogLevel filterLevel;
    Logger::LogLevel level;
    QDateTime dateTime;
    QString prefix;
    QString message;
};

class RecordCollector : public QObject
{
public:
    explicit RecordCollector(const LogHandler& handler)
    {
        // The direct connection appends in the emitting thread before the emission returns, so a
        // record is present as soon as the log call returns.
        connect(
            &handler, &LogHandler::newLog, this,
            [this](Logger::LogLevel filterLevel, Logger::LogLevel level, QDateTime dateTime, QString prefix,
                   QString message) {
                records.append({ filterLevel, level, dateTime, prefix, message });
            },
            Qt::DirectConnection);
    }

    QVector<LogRecord> records;
};
