#include "LoggerBridge.h"
#include "MessageHandler.h"

#include <LogHandler.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

TEST(LoggerBridgeTest, RecordsBecomeMessageLogLines)
{
    struct Case
    {
        int libraryLevel;
        const char* prefix;
        const char* message;
        LOGLEVEL expectedLevel;
        const char* expectedText;
    };
    const Case cases[] = {
        { Logger::WARNING, "Qt", "x", LOG_WARNING, "[Qt] x" },
        { Logger::TRACE, "", "x", LOG_TRACE, "x" },
        { Logger::ERROR, "Port 3", "lost", LOG_ERROR, "[Port 3] lost" },
        // Levels the message log does not know become FATAL lines.
        { 7, "Qt", "odd", LOG_FATAL, "[Qt] odd" },
        { -2, "", "negative", LOG_FATAL, "negative" },
    };

    LoggerBridge bridge(nullptr);
    // Let records of every level through the sink, so the mapping is seen.
    bridge.useLogFilterLevel(false);
    LogHandler handler;
    bridge.bind(handler);
    MessageHandler* log = MessageHandler::instance();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedText);
        QSignalSpy newLog(log, &MessageHandler::newLog);
        handler.logMessage(static_cast<Logger::LogLevel>(c.libraryLevel), QString::fromUtf8(c.prefix),
                           QString::fromUtf8(c.message));
        ASSERT_EQ(newLog.count(), 1);
        EXPECT_EQ(newLog.at(0).at(0).value<LOGLEVEL>(), c.expectedLevel);
        EXPECT_EQ(newLog.at(0).at(2).toString(), QString::fromUtf8(c.expectedText));
    }
}

// The owner deletes its bridge at clean-up while scanner threads still log
// through handlers bound to it: records in flight finish first, later ones
// reach nobody.
TEST(LoggerBridgeTest, BridgeDeletedWhileScannerThreadsLog)
{
    const int scannerCount = 4;
    std::vector<std::unique_ptr<LogHandler>> handlers;
    for (int i = 0; i < scannerCount; ++i) {
        handlers.push_back(std::make_unique<LogHandler>(Logger::TRACE, QStringLiteral("scanner%1").arg(i),
                                                        QStringLiteral("Scanner")));
    }
    std::atomic<bool> stop { false };
    std::atomic<long> logged { 0 };
    std::vector<std::thread> scanners;
    for (int i = 0; i < scannerCount; ++i) {
        scanners.emplace_back([&, i] {
            while (!stop) {
                handlers[i]->logMessage(Logger::TRACE, QStringLiteral("round"));
                ++logged;
            }
        });
    }

    MessageHandler* log = MessageHandler::instance();
    for (int round = 0; round < 300; ++round) {
        auto bridge = std::make_unique<LoggerBridge>(nullptr);
        for (const auto& handler : handlers) {
            bridge->bind(*handler);
        }
        const long before = logged;
        while (logged < before + 4) {
            std::this_thread::yield();
        }
        bridge.reset();
        // Deliver the queued view updates so they do not pile up.
        QCoreApplication::sendPostedEvents(log);
    }
    stop = true;
    for (std::thread& scanner : scanners) {
        scanner.join();
    }

    // With the bridge gone, nothing reaches the message log any more.
    QSignalSpy newLog(log, &MessageHandler::newLog);
    handlers.front()->logMessage(Logger::ERROR, QStringLiteral("after clean-up"));
    EXPECT_EQ(newLog.count(), 0);
}
