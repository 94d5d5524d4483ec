// Whether a record of a level would be written anywhere, asked before any
// text is built: through the bindings to the sinks, past the filter levels on
// the way and each sink's own answer; any other receiver takes everything.

#include <LogHandler.h>
#include <LoggerInterface.h>

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A sink that writes records up to its own level.
class LevelSink : public LoggerInterface
{
public:
    explicit LevelSink(Logger::LogLevel level)
        : LoggerInterface(nullptr)
        , m_level(level)
    {
    }

protected:
    bool acceptsLevel(Logger::LogLevel level) const override
    {
        return static_cast<int>(level) <= static_cast<int>(m_level);
    }
    void write(Logger::LogLevel, QDateTime, const QString&, const QString&, const QString&) override { }

private:
    Logger::LogLevel m_level;
};

// The handler a tool's lines are logged through (the runner's), the one
// that forwards it (the run's), and what a row binds to them.
struct Chain
{
    LogHandler runner;
    LogHandler run;
    std::unique_ptr<LevelSink> sink;
    QMetaObject::Connection spy;

    Chain() { run.bind(runner); }
    ~Chain() { QObject::disconnect(spy); }
};

struct LoggableCase
{
    const char* name;
    std::function<void(Chain&)> setUp;
    bool debug;
    bool info;
};

} // namespace

TEST(LoggableLevelTest, AnswersFromTheBindingsFiltersAndSinks)
{
    const std::vector<LoggableCase> cases = {
        { "nothing bound", [](Chain&) {}, false, false },
        { "a sink that writes everything, bound to the forwarding handler",
          [](Chain& c) {
              c.sink.reset(new LevelSink(Logger::TRACE));
              c.sink->bind(c.run);
          },
          true, true },
        { "a sink that writes up to INFO",
          [](Chain& c) {
              c.sink.reset(new LevelSink(Logger::INFO));
              c.sink->bind(c.run);
          },
          false, true },
        { "a filter level of INFO on the way",
          [](Chain& c) {
              c.run.setFilterLevel(Logger::INFO);
              c.sink.reset(new LevelSink(Logger::TRACE));
              c.sink->bind(c.run);
          },
          false, true },
        { "a sink that ignores the filter levels on the way",
          [](Chain& c) {
              c.run.setFilterLevel(Logger::INFO);
              c.sink.reset(new LevelSink(Logger::TRACE));
              c.sink->useLogFilterLevel(false);
              c.sink->bind(c.run);
          },
          true, true },
        { "a sink unbound again",
          [](Chain& c) {
              c.sink.reset(new LevelSink(Logger::TRACE));
              c.sink->bind(c.run);
              c.sink->unbind(c.run);
          },
          false, false },
        { "a sink destroyed",
          [](Chain& c) {
              c.sink.reset(new LevelSink(Logger::TRACE));
              c.sink->bind(c.run);
              c.sink.reset();
          },
          false, false },
        { "another receiver of the records",
          [](Chain& c) { c.spy = QObject::connect(&c.runner, &LogHandler::newLog, [] {}); }, true, true },
    };
    for (const LoggableCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        c.setUp(chain);
        EXPECT_EQ(chain.runner.isLoggable(Logger::DEBUG), c.debug);
        EXPECT_EQ(chain.runner.isLoggable(Logger::INFO), c.info);
    }
}

namespace {

// A handler that counts the prefixes asked of it: a record it makes or
// forwards with a null prefix asks for one.
class CountingHandler : public LogHandler
{
public:
    QString getPrefix() const override
    {
        ++m_asked;
        return QString();
    }
    int asked() const { return m_asked; }

private:
    mutable int m_asked = 0;
};

} // namespace

// A record below every level written is not made at all: no prefix is
// computed for it, by the handler logging it or by one forwarding it.
TEST(LoggableLevelTest, RecordNobodyWritesIsNotMade)
{
    struct Case
    {
        const char* name;
        bool countingForwarder;
    };
    for (const Case& c : { Case { "logging handler", false }, Case { "forwarding handler", true } }) {
        SCOPED_TRACE(c.name);
        CountingHandler counting;
        LogHandler plain;
        LogHandler& runner = c.countingForwarder ? plain : counting;
        LogHandler& run = c.countingForwarder ? static_cast<LogHandler&>(counting) : plain;
        run.bind(runner);
        LevelSink sink(Logger::INFO);
        sink.bind(run);

        runner.logMessage(Logger::TRACE, QStringLiteral("not written"));
        runner.logMessage(Logger::DEBUG, QString(), QStringLiteral("not written"));
        runner.logMessage(Logger::TRACE, "not written");
        EXPECT_EQ(counting.asked(), 0);

        runner.logMessage(Logger::INFO, QStringLiteral("written"));
        EXPECT_EQ(counting.asked(), 1);
    }
}

namespace {

// A sink counting the records it writes, from any thread.
class CountingSink : public LoggerInterface
{
public:
    explicit CountingSink(Logger::LogLevel level)
        : LoggerInterface(nullptr)
        , m_level(level)
    {
    }
    ~CountingSink() override { detachFromHandlers(); }
    int count() const { return m_count; }

protected:
    bool acceptsLevel(Logger::LogLevel level) const override
    {
        return static_cast<int>(level) <= static_cast<int>(m_level);
    }
    void write(Logger::LogLevel level, QDateTime, const QString&, const QString&, const QString&) override
    {
        if (acceptsLevel(level)) {
            ++m_count;
        }
    }

private:
    Logger::LogLevel m_level;
    std::atomic<int> m_count { 0 };
};

} // namespace

// Threads log through a chain while another binds and unbinds handlers and
// sinks on it: each record's level check walks the bindings as they change,
// and every written record arrives exactly once.
TEST(LoggableLevelStress, LoggingWhileBindingsChange)
{
    LogHandler runner;
    LogHandler run;
    run.bind(runner);
    CountingSink sink(Logger::INFO);
    sink.bind(run);
    LogHandler extra[3];
    CountingSink churn(Logger::TRACE);

    std::atomic<bool> stop { false };
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            LogHandler& handler = extra[i % 3];
            handler.bind(runner);
            churn.bind(handler);
            churn.unbind(handler);
            handler.unbind(runner);
        }
    });
    const int kThreads = 4;
    const int kRecords = 4000;
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([&] {
            for (int i = 0; i < kRecords; ++i) {
                runner.logMessage(Logger::INFO, QStringLiteral("written"));
                runner.logMessage(Logger::TRACE, QStringLiteral("taken only while the churn sink is bound"));
            }
        });
    }
    for (std::thread& logger : loggers) {
        logger.join();
    }
    stop = true;
    changer.join();
    EXPECT_EQ(sink.count(), kThreads * kRecords);
}
