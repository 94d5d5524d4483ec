// Records the lines of the process-wide message log while it lives, for the
// tests of code that reports through it.
#pragma once

#include "MessageHandler.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class MessageLogRecorder
{
public:
    MessageLogRecorder()
    {
        m_connection = QObject::connect(MessageHandler::instance(), &MessageHandler::newLog,
                                        [this](LOGLEVEL level, const QString&, const QString& text) {
                                            m_lines.emplace_back(level, text);
                                        });
    }
    ~MessageLogRecorder() { QObject::disconnect(m_connection); }

    const std::vector<std::pair<LOGLEVEL, QString>>& lines() const { return m_lines; }

    // How many lines have exactly this level and text.
    int count(LOGLEVEL level, const QString& text) const
    {
        int n = 0;
        for (const auto& line : m_lines) {
            n += (line.first == level && line.second == text) ? 1 : 0;
        }
        return n;
    }

    // How many lines of this level contain the text.
    int countContaining(LOGLEVEL level, const QString& part) const
    {
        int n = 0;
        for (const auto& line : m_lines) {
            n += (line.first == level && line.second.contains(part)) ? 1 : 0;
        }
        return n;
    }

    // Every line as "level: text", for failure messages.
    QString dump() const
    {
        QStringList all;
        for (const auto& line : m_lines) {
            all << QString::number(int(line.first)) + QStringLiteral(": ") + line.second;
        }
        return all.join(QLatin1Char('\n'));
    }

private:
    QMetaObject::Connection m_connection;
    std::vector<std::pair<LOGLEVEL, QString>> m_lines;
};
