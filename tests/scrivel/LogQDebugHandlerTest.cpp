/*
 * Tests LogQDebugHandler, which takes over Qt's message handler. Every Qt message is passed to the
 * debugger output writer, and unless silent mode is on it also becomes a record of this handler,
 * at a level mapped from the message type. Only one instance may exist at a time, each
 * construction turns silent mode on, and destruction puts back the handler it replaced unless
 * another was installed after it. The fixture swaps the debugger writer for one that collects
 * texts.
 */
#include "RecordCollector.h"

#include <DebuggerOutput.h>
#include <LogQDebugHandler.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Texts sent to the debugger writer during a test; static because the writer is a plain function
// pointer.
QStringList& debuggerTexts()
{
    static QStringList texts;
    return texts;
}

void captureDebuggerOutput(const char* text)
{
    debuggerTexts().append(QString::fromLatin1(text));
}

QStringList& otherHandlerTexts()
{
    static QStringList texts;
    return texts;
}

void otherHandler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    otherHandlerTexts().append(text);
}

class LogQDebugHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        debuggerTexts().clear();
        otherHandlerTexts().clear();
        // Keeps the writer that was in place, so TearDown can put it back for later tests.
        m_previousWriter = Logger::setDebuggerOutputWriter(&captureDebuggerOutput);
    }
    void TearDown() override { Logger::setDebuggerOutputWriter(m_previousWriter); }

private:
    Logger::DebuggerOutputWriter m_previousWriter = nullptr;
};

} // namespace

TEST_F(LogQDebugHandlerTest, SecondInstanceThrowsUntilTheFirstIsGone)
{
    auto first = std::make_unique<LogQDebugHandler>(QStringLiteral("Qt"), QStringLiteral("Debug logs"));
    // The second construction must throw while the first lives, and the first must keep working
    // afterwards.
    try {
        LogQDebugHandler second;
        FAIL() << "a second instance was constructed";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Try to instantiate a second LogQDebugHandler");
    }
    // The first one still owns the hook.
    qWarning("still hooked");
    EXPECT_TRUE(debuggerTexts().contains(QStringLiteral("still hooked")));

    first.reset();
    // A temporary built and destroyed within the expression: once the first handler is gone,
    // construction succeeds again.
    EXPECT_NO_THROW(LogQDebugHandler(Logger::TRACE, QStringLiteral("Qt"), QStringLiteral("again")));
}

TEST_F(LogQDebugHandlerTest, MessageTypesBecomeRecordsUnlessSilent)
{
    LogQDebugHandler hook(Logger::TRACE, QStringLiteral("Qt"), QStringLiteral("Debug logs"));
    RecordCollector collected(hook);

    // A new handler starts silent: the text reaches the debugger writer but makes no record.
    qWarning("silent warning");
    EXPECT_TRUE(collected.records.isEmpty());
    EXPECT_EQ(debuggerTexts(), QStringList { QStringLiteral("silent warning") });

    hook.setSilentModeEnabled(false);
    struct Case
    {
        QtMsgType type;
        const char* text;
        bool logged;
        Logger::LogLevel level;
    };
    const Case cases[] = {
        { QtDebugMsg, "a debug", true, Logger::TRACE },
        { QtWarningMsg, "a warning", true, Logger::WARNING },
        { QtCriticalMsg, "a critical", true, Logger::ERROR },
        { QtFatalMsg, "a fatal", true, Logger::FATAL },
        { QtInfoMsg, "an info", false, Logger::INFO },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        collected.records.clear();
        debuggerTexts().clear();
        // Called directly rather than through qFatal, which would end the process for QtFatalMsg.
        // Info messages still reach the debugger writer but make no record.
        LogQDebugHandler::handleMessage(c.type, QMessageLogContext(), QString::fromLatin1(c.text));
        EXPECT_EQ(debuggerTexts(), QStringList { QString::fromLatin1(c.text) });
        ASSERT_EQ(collected.records.size(), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_EQ(collected.records.first().level, c.level);
            EXPECT_EQ(collected.records.first().prefix, QStringLiteral("Debug logs"));
            EXPECT_EQ(collected.records.first().message, QString::fromLatin1(c.text));
        }
    }
}

TEST_F(LogQDebugHandlerTest, EveryConstructionSwitchesSilentModeOn)
{
    {
        LogQDebugHandler hook;
        hook.setSilentModeEnabled(false);
    }
    // A fresh handler is silent again, although the previous one had silent mode off.
    LogQDebugHandler hook;
    RecordCollector collected(hook);
    qWarning("quiet again");
    EXPECT_TRUE(collected.records.isEmpty());
}

TEST_F(LogQDebugHandlerTest, DestroyedHandlersComeBackAsTraceRecords)
{
    LogQDebugHandler hook(Logger::TRACE, QStringLiteral("Qt"), QStringLiteral("Debug logs"));
    hook.setSilentModeEnabled(false);
    RecordCollector collected(hook);
    {
        // A LogHandler's destructor writes two Qt debug messages; with silent mode off they come
        // back as TRACE records.
        LogHandler ordinary(Logger::TRACE, QStringLiteral("temp"), QString());
    }
    ASSERT_EQ(collected.records.size(), 2);
    EXPECT_EQ(collected.records[0].level, Logger::TRACE);
    EXPECT_EQ(collected.records[0].message, QStringLiteral("destructor LogHandler \"temp\" ..."));
    EXPECT_EQ(collected.records[1].message, QStringLiteral("destructor LogHandler \"temp\" OK"));
}

TEST_F(LogQDebugHandlerTest, DestructionRestoresThePreviousOrKeepsALaterHandler)
{
    // Restores the handler that was in place before.
    QtMessageHandler before = qInstallMessageHandler(&otherHandler);
    {
        // Built and destroyed while otherHandler is installed, so otherHandler must be current
        // again afterwards.
        LogQDebugHandler hook;
    }
    qWarning("back to other");
    EXPECT_TRUE(otherHandlerTexts().contains(QStringLiteral("back to other")));
    // Puts back the handler from before this step.
    qInstallMessageHandler(before);

    // A handler installed after the hook stays installed.
    otherHandlerTexts().clear();
    {
        LogQDebugHandler hook;
        // Installed while the hook is current; the hook's destruction must not replace it, so the
        // warning reaches otherHandler and not the debugger writer.
        before = qInstallMessageHandler(&otherHandler);
    }
    qWarning("later handler kept");
    EXPECT_TRUE(otherHandlerTexts().contains(QStringLiteral("later handler kept")));
    EXPECT_FALSE(debuggerTexts().contains(QStringLiteral("later handler kept")));
    qInstallMessageHandler(before);
}
