// The base of log sinks: applies a record's filter level, formats the head of
// the log line and hands the line to write().
#pragma once

#include "LogHandler.h"
#include "Logger.h"
#include "scrivel_export.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class LoggedObject;

class SCRIVEL_EXPORT LoggerInterface : public QObject
{
    Q_OBJECT
public:
    explicit LoggerInterface(QObject* parent);
    // Detaches the sink from its handlers (see detachFromHandlers()).
    ~LoggerInterface() override;

    // When on (the default), a record is written only when its level is at
    // most the filter level it carries.
    virtual void useLogFilterLevel(bool on);
    // A level kept for the sink's owner; the sink itself never reads it.
    void setLogLevel(Logger::LogLevel level);
    Logger::LogLevel getLogLevel();

    // Receives the handler's records. Binding twice writes each record twice.
    // Records reach the sink on the thread that logged them until it is
    // unbound or detached.
    void bind(const LogHandler& handler);
    void bind(const LoggedObject& object);
    void unbind(const LogHandler& handler);
    void unbind(const LoggedObject& object);

    // Whether this sink writes a record of the level that carries the filter
    // level: the filter as log() applies it, then acceptsLevel().
    bool takesRecord(Logger::LogLevel filterLevel, Logger::LogLevel level) const;

    // To be called when the answers of a sink's acceptsLevel() may have
    // changed (it follows something else's level): the handlers renew the
    // levels they keep for isLoggable(). Only a counter changes, so it is
    // safe from any thread and under any lock.
    static void levelsTakenChanged();

    // The head of a log line: time stamp, level tag and bracketed prefix.
    static QString formatHeader(Logger::LogLevel level, const QDateTime& dateTime, const QString& prefix);

protected:
    // Whether write() puts a record of that level anywhere; every level by
    // default.
    virtual bool acceptsLevel(Logger::LogLevel level) const;

    // Stops every record from reaching this sink, then waits until the
    // records other threads are writing through it are done. A sink whose
    // handlers log from other threads calls it first in its destructor,
    // before its own members go; it may be called more than once. A record
    // written by the calling thread itself is not waited for.
    void detachFromHandlers();

    // The sink's output of one line: header, one blank, message.
    virtual void write(Logger::LogLevel level, QDateTime dateTime, const QString& header,
                       const QString& prefix, const QString& message)
        = 0;

private slots:
    void log(Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
             QString p_sHandlerPrefix, QString p_sMessage);

private:
    // What the handlers' connections hold instead of the sink itself: it
    // outlives the sink and counts the records under way through it.
    class RecordGate;

    Logger::LogLevel m_logLevel = Logger::TRACE;
    std::atomic<bool> m_useFilterLevel { true };
    std::shared_ptr<RecordGate> m_gate;
    // One entry per bind(): the handler, compared only, and its connection.
    std::mutex m_bindingsMutex;
    std::vector<std::pair<const LogHandler*, QMetaObject::Connection>> m_bindings;
};
