// A named log source that stamps messages into log records and forwards the
// records of the handlers bound to it.
#pragma once

#include "Logger.h"
#include "scrivel_export.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <string>

class LoggedObject;
class LoggerInterface;

class SCRIVEL_EXPORT LogHandler : public QObject
{
    Q_OBJECT
public:
    // Null name and prefix, filter level TRACE.
    LogHandler();
    // Filter level TRACE; the object name stays empty.
    LogHandler(const QString& name, const QString& prefix);
    // Sets the name through setName(), so the object name equals it.
    LogHandler(Logger::LogLevel filterLevel, const QString& name, const QString& prefix);
    ~LogHandler() override;

    void setName(const QString& name);
    QString getName() const;

    void setPrefix(const QString& prefix);
    // The prefix put into records this handler creates, and into forwarded
    // records whose prefix is null. Subclasses may compute it.
    virtual QString getPrefix() const;

    void setFilterLevel(Logger::LogLevel level);
    Logger::LogLevel getFilterLevel() const;

    // Emits a record with the handler's own prefix.
    Q_INVOKABLE void logMessage(Logger::LogLevel level, QString p_sMessage) const;
    // Emits a record with the given prefix, empty or null included.
    Q_INVOKABLE void logMessage(Logger::LogLevel level, QString p_sLogPrefix, QString p_sMessage) const;
    // 8-bit forms: the texts are converted as Latin-1; a NUL ends a C string.
    void logMessage(Logger::LogLevel level, const char* message) const;
    void logMessage(Logger::LogLevel level, const std::string& message) const;
    void logMessage(Logger::LogLevel level, const std::string& prefix, const std::string& message) const;
    void logMessage(Logger::LogLevel level, const char* prefix, const char* message) const;

    // This handler forwards every record of the other handler. Binding the
    // same pair again leaves one binding. A binding that would let a record
    // come back to a handler it has passed is refused with a WARNING record.
    void bind(const LogHandler& other) const;
    void bind(const LoggedObject& other) const;
    // Undoes bind(); harmless when the pair was never bound.
    void unbind(const LogHandler& other) const;
    void unbind(const LoggedObject& other) const;

    // Whether a record of that level, logged now through this handler, would
    // be written anywhere: by a sink it reaches through the bindings (past
    // the filter levels on the way, when the sink applies them, and taken by
    // the sink), or by any other receiver of newLog, which counts as taking
    // every record. A caller with much to log asks first and builds no text
    // that nobody writes.
    //
    // The handler keeps the levels its outputs take and renews them only
    // after a change (a binding, a sink, a filter level, a receiver of
    // newLog, a sink's levelsTakenChanged()): the usual answer is one read
    // without a lock.
    bool isLoggable(Logger::LogLevel level) const;

signals:
    // One log record: the smallest filter level met so far, the level, the
    // time it was first logged, the prefix and the text.
    void newLog(Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
                QString p_sPrefixMessage, QString p_sMessage) const;

protected:
    // A receiver of newLog coming or going changes which levels are written.
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private slots:
    void forwardLog(Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
                    QString p_sPrefixMessage, QString p_sMessage) const;

private:
    friend class LoggerInterface;
    // The sinks bound to each handler, one entry per binding, kept for
    // isLoggable().
    static void addSink(const LogHandler& handler, const LoggerInterface* sink);
    static void removeSink(const LogHandler& handler, const LoggerInterface* sink);
    static void removeSinkEverywhere(const LoggerInterface* sink);

    bool forwardsTo(const LogHandler* target) const;
    // Makes every handler renew the levels it keeps before its next answer.
    // Only an atomic counter changes: safe from any thread, under any lock.
    static void levelsChanged();
    // Which of the levels (bit i for levels[i]) a record logged through this
    // handler would be written at, from the bindings and sinks as they are;
    // the caller holds the binding mutex.
    unsigned levelsWritten(const int* levels, int count) const;
    // Whether a record of the level is written, from the bindings and sinks
    // as they are now (the kept levels renewed when out of date).
    bool takesLevel(int level) const;

    // The name and prefix may change on one thread (a scanner adopting a
    // device) while another logs through the handler.
    mutable std::mutex m_textMutex;
    QString m_prefix;
    QString m_name;
    std::atomic<Logger::LogLevel> m_filterLevel { Logger::TRACE };
    // The levels written (low bits, see levelsWritten()) and, above them,
    // the count of changes they were computed at.
    mutable std::atomic<quint64> m_keptLevels { 0 };
};
