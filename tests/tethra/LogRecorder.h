// Records the messages a log handler emits, from whichever thread logs them.
#pragma once

#include <LogHandler.h>
#include <LoggedObject.h>

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>

#include <vector>

namespace tethratest {

struct LogLine
{
    Logger::LogLevel level;
    QString message;
};

class LogRecorder
{
public:
    explicit LogRecorder(const LogHandler& handler)
    {
        m_connection = QObject::connect(
            &handler, &LogHandler::newLog, &handler,
            [this](Logger::LogLevel, Logger::LogLevel level, QDateTime, QString, QString message) {
                QMutexLocker locker(&m_mutex);
                m_lines.push_back({ level, message });
            },
            Qt::DirectConnection);
    }
    explicit LogRecorder(const LoggedObject& object)
        : LogRecorder(*object.getLogHandler())
    {
    }
    ~LogRecorder() { QObject::disconnect(m_connection); }

    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<LogLine> lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

    // The messages that start with `head`, in order.
    std::vector<QString> messagesStartingWith(const QString& head) const
    {
        std::vector<QString> result;
        for (const LogLine& line : lines()) {
            if (line.message.startsWith(head)) {
                result.push_back(line.message);
            }
        }
        return result;
    }

    // How often `message` was logged at `level`.
    int count(Logger::LogLevel level, const QString& message) const
    {
        int result = 0;
        for (const LogLine& line : lines()) {
            if (line.level == level && line.message == message) {
                ++result;
            }
        }
        return result;
    }

    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    std::vector<LogLine> m_lines;
    QMetaObject::Connection m_connection;
};

} // namespace tethratest
