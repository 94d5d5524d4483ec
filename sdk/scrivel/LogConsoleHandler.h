// Reads a child process's standard output and error, and turns every line in
// the library's log-line form back into a log record with the child's time
// stamp, level and prefix. Other lines become records at the level of the
// last recognised line.
#pragma once

#include "LogHandler.h"
#include "scrivel_export.h"

#include <QTimeZone>

class QProcess;

class SCRIVEL_EXPORT LogConsoleHandler : public LogHandler
{
    Q_OBJECT
public:
    explicit LogConsoleHandler(QProcess& process);
    LogConsoleHandler(QProcess& process, const QString& name, const QString& prefix);
    LogConsoleHandler(QProcess& process, Logger::LogLevel filterLevel, const QString& name,
                      const QString& prefix);

    // In raw mode no line is parsed; every line is logged at the given level.
    void setRawMode(bool raw, Logger::LogLevel level, Logger::LogLevel secondLevel);

    // Handles one chunk of bytes read from a stream, with that stream's
    // unfinished-line carry-over. The slots call it; tests feed it directly.
    void handleChunk(const QByteArray& bytes, QString& carryOver);

private slots:
    void readStdout();
    void readStderr();

private:
    void connectProcess();
    void handleLine(const QString& line);

    QProcess* m_process;
    // The local zone the time stamps are read in, fetched once (invalid:
    // read through the C library's local time).
    QTimeZone m_zone;
    bool m_rawMode = false;
    Logger::LogLevel m_currentLevel = Logger::INFO;
    Logger::LogLevel m_secondLevel = Logger::INFO;
    QString m_stdoutCarryOver;
    QString m_stderrCarryOver;
};
