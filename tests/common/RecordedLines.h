// The lines a test recorder collects, from whichever thread sends them, and
// the connection that feeds them, cut when the recorder goes. A recorder
// derives from it with its own kind of line and its own questions.
#pragma once

#include <LogHandler.h>

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>

#include <utility>
#include <vector>

namespace vqtest {

template <class Line> class RecordedLines
{
public:
    RecordedLines(const RecordedLines&) = delete;
    RecordedLines& operator=(const RecordedLines&) = delete;

    std::vector<Line> lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

protected:
    RecordedLines() = default;
    ~RecordedLines() { QObject::disconnect(m_connection); }

    void add(Line p_kLine)
    {
        QMutexLocker locker(&m_mutex);
        m_lines.push_back(std::move(p_kLine));
    }

    // Records each record the handler emits, in the thread that logs it, as
    // the line p_fMakeLine(level, prefix, message) gives.
    template <class MakeLine> void recordHandler(const LogHandler& p_kHandler, MakeLine p_fMakeLine)
    {
        m_connection = QObject::connect(
            &p_kHandler, &LogHandler::newLog, &p_kHandler,
            [this, p_fMakeLine](Logger::LogLevel, Logger::LogLevel level, QDateTime, QString prefix,
                                QString message) { add(p_fMakeLine(level, prefix, message)); },
            Qt::DirectConnection);
    }

    QMetaObject::Connection m_connection;

private:
    mutable QMutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace vqtest
