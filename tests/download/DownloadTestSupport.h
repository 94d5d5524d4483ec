// Helpers of the download tests: what an item or a manager logs and
// reports, what the toolkit's debug output and the message log receive,
// running an item on a pool as its manager would, and a deadline that ends a
// test whose threads wait on each other.
#pragma once

#include "DownloadItem.h"
#include "ItemOnPool.h"
#include "MessageHandler.h"
#include "RecordedLines.h"
#include "TestUtils.h"
#include "ThreadPool.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dltest {

struct LogLine
{
    Logger::LogLevel level;
    QString text;
};

// Every record an item's or a manager's log handler emits, from any thread.
class ItemLog : public vqtest::RecordedLines<LogLine>
{
public:
    explicit ItemLog(const LoggedObject& p_kItem)
    {
        recordHandler(*p_kItem.getLogHandler(),
                      [](Logger::LogLevel level, const QString&, const QString& text) {
                          return LogLine { level, text };
                      });
    }
    std::vector<LogLine> atLevel(Logger::LogLevel p_eLevel) const
    {
        std::vector<LogLine> found;
        for (const LogLine& line : lines()) {
            if (line.level == p_eLevel) {
                found.push_back(line);
            }
        }
        return found;
    }
    QStringList texts() const
    {
        QStringList all;
        for (const LogLine& line : lines()) {
            all << line.text;
        }
        return all;
    }
    QStringList textsAt(Logger::LogLevel p_eLevel) const
    {
        QStringList found;
        for (const LogLine& line : atLevel(p_eLevel)) {
            found << line.text;
        }
        return found;
    }
};

// The lines of the process-wide message log at one level, from any thread.
class MessageLog
{
public:
    explicit MessageLog(LOGLEVEL p_eLevel)
    {
        m_connection
            = QObject::connect(MessageHandler::instance(), &MessageHandler::newLog,
                               [this, p_eLevel](LOGLEVEL level, const QString&, const QString& text) {
                                   if (level == p_eLevel) {
                                       QMutexLocker locker(&m_mutex);
                                       m_lines << text;
                                   }
                               });
    }
    ~MessageLog() { QObject::disconnect(m_connection); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

private:
    QMetaObject::Connection m_connection;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Ends the process with a failure when the test has not called done() within
// the time: threads that wait on each other would keep it from ending.
class Deadline
{
public:
    Deadline(const char* p_pcWhat, std::chrono::seconds p_kTime)
        : m_kThread([this, p_pcWhat, p_kTime] {
            std::unique_lock<std::mutex> lock(m_kMutex);
            if (!m_kDone.wait_for(lock, p_kTime, [this] { return m_bDone; })) {
                std::fprintf(stderr, "Deadline passed: %s\n", p_pcWhat);
                std::fflush(stderr);
                std::fflush(stdout);
                std::_Exit(1);
            }
        })
    {
    }
    ~Deadline() { done(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void done()
    {
        {
            std::lock_guard<std::mutex> lock(m_kMutex);
            m_bDone = true;
        }
        m_kDone.notify_all();
        if (m_kThread.joinable()) {
            m_kThread.join();
        }
    }

private:
    std::mutex m_kMutex;
    std::condition_variable m_kDone;
    bool m_bDone = false;
    std::thread m_kThread;
};

// The messages of the toolkit's message output (debug lines, warnings) while
// the capture lives.
class DebugCapture
{
public:
    DebugCapture()
    {
        QMutexLocker locker(&mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&DebugCapture::handle);
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(m_previous);
        QMutexLocker locker(&mutex());
        current() = nullptr;
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    QStringList messages() const
    {
        QMutexLocker locker(&mutex());
        return m_messages;
    }
    // The warnings and worse among them.
    QStringList warnings() const
    {
        QMutexLocker locker(&mutex());
        return m_warnings;
    }

private:
    static void handle(QtMsgType p_eType, const QMessageLogContext&, const QString& p_sMessage)
    {
        QMutexLocker locker(&mutex());
        if (current() != nullptr) {
            current()->m_messages << p_sMessage;
            if (p_eType != QtDebugMsg && p_eType != QtInfoMsg) {
                current()->m_warnings << p_sMessage;
            }
        }
    }
    static QMutex& mutex()
    {
        static QMutex instance;
        return instance;
    }
    static DebugCapture*& current()
    {
        static DebugCapture* instance = nullptr;
        return instance;
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
    QStringList m_warnings;
};

// What an item reports through its signals, from any thread.
class ItemSignals
{
public:
    explicit ItemSignals(DownloadItem& p_kItem)
    {
        QObject::connect(
            &p_kItem, &DownloadItem::downloadFinished, &p_kItem,
            [this](DownloadManager::DownloadId, DownloadManager::DownloadStatus status) {
                QMutexLocker locker(&m_mutex);
                m_finished.push_back(status);
            },
            Qt::DirectConnection);
        QObject::connect(
            &p_kItem, &DownloadItem::downloadStarted, &p_kItem,
            [this](DownloadManager::DownloadId) {
                QMutexLocker locker(&m_mutex);
                ++m_started;
            },
            Qt::DirectConnection);
    }

    std::vector<DownloadManager::DownloadStatus> finished() const
    {
        QMutexLocker locker(&m_mutex);
        return m_finished;
    }
    int started() const
    {
        QMutexLocker locker(&m_mutex);
        return m_started;
    }
    // Waits, processing this thread's events, until downloadFinished has
    // been emitted p_iCount times.
    bool waitForFinished(int p_iCount = 1, int p_iTimeoutMs = vqtest::kHangGuardMs) const
    {
        return vqtest::waitUntil([&] { return int(finished().size()) >= p_iCount; }, p_iTimeoutMs);
    }

private:
    mutable QMutex m_mutex;
    std::vector<DownloadManager::DownloadStatus> m_finished;
    int m_started = 0;
};

} // namespace dltest
