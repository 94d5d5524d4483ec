#include "LoggerBridge.h"
#include "MessageHandler.h"

#include <LogHandler.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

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
