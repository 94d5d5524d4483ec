// Records the messages a log handler emits, from whichever thread logs them.
#pragma once

#include <LogHandler.h>
#include <LoggedObject.h>

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>

#include <memory>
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
        : m_state(std::make_shared<State>())
    {
        // The slot holds the recorded lines by a shared pointer of its own: a
        // thread that is still inside the slot when the recorder goes writes
        // into lines that are still there.
        m_connection = QObject::connect(
            &handler, &LogHandler::newLog, &handler,
            [state = m_state](Logger::LogLevel, Logger::LogLevel level, QDateTime, QString, QString message) {
                QMutexLocker locker(&state->mutex);
                state->lines.push_back({ level, message });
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
        QMutexLocker locker(&m_state->mutex);
        return m_state->lines;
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

    // The messages logged at `level`, in order.
    std::vector<QString> messagesAt(Logger::LogLevel level) const
    {
        std::vector<QString> result;
        for (const LogLine& line : lines()) {
            if (line.level == level) {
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
        QMutexLocker locker(&m_state->mutex);
        m_state->lines.clear();
    }

private:
    struct State
    {
        QMutex mutex;
        std::vector<LogLine> lines;
    };

    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

} // namespace tethratest
