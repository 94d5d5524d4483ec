// A stand-in tool runner for the filter and property-manager tests: answers
// each command line from a table and records every command line it was given.
#pragma once

#include <DeviceManagerTool.h>

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class ScriptedTool : public DeviceManagerTool
{
public:
    struct Answer
    {
        int result;
        QString output;
    };

    // The record outlives the tool, whose owner (a filter or an allocator)
    // deletes it.
    struct Record
    {
        mutable QMutex mutex;
        std::map<QString, Answer> answers;
        QStringList calls;
        // The time-out of the latest call of each command line.
        std::map<QString, int> timeouts;

        // The answer to the command line args joined by blanks.
        void answer(const QString& commandLine, int result, const QString& output)
        {
            QMutexLocker locker(&mutex);
            answers[commandLine] = Answer { result, output };
        }
        QStringList takeCalls()
        {
            QMutexLocker locker(&mutex);
            QStringList taken = calls;
            calls.clear();
            return taken;
        }
        int count(const QString& commandLine) const
        {
            QMutexLocker locker(&mutex);
            return calls.count(commandLine);
        }
        // The time-out the command line was last run with; none when it never ran.
        std::optional<int> timeoutOf(const QString& commandLine) const
        {
            QMutexLocker locker(&mutex);
            const auto found = timeouts.find(commandLine);
            if (found == timeouts.end()) {
                return std::nullopt;
            }
            return found->second;
        }
    };

    explicit ScriptedTool(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }

    // An unknown command line fails like a tool that does not know it.
    int operator()(QString& output, const QStringList& arguments, int timeoutMs) const override
    {
        const QString commandLine = arguments.join(QLatin1Char(' '));
        QMutexLocker locker(&m_record->mutex);
        m_record->calls.append(commandLine);
        m_record->timeouts[commandLine] = timeoutMs;
        const auto found = m_record->answers.find(commandLine);
        if (found == m_record->answers.end()) {
            output = QStringLiteral("error: unknown command\n");
            return 1;
        }
        output = found->second.output;
        return found->second.result;
    }
    using DeviceManagerTool::operator();

private:
    std::shared_ptr<Record> m_record;
};
