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

// A sink counting the records it writes, from any thread, and how often it
// is asked whether it takes a level; its level can change.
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
    int asked() const { return m_asked; }
    void setLevel(Logger::LogLevel level)
    {
        m_level = level;
        levelsTakenChanged();
    }

protected:
    bool acceptsLevel(Logger::LogLevel level) const override
    {
        ++m_asked;
        return takes(level);
    }
    void write(Logger::LogLevel level, QDateTime, const QString&, const QString&, const QString&) override
    {
        if (takes(level)) {
            ++m_count;
        }
    }

private:
    bool takes(Logger::LogLevel level) const
    {
        return static_cast<int>(level) <= static_cast<int>(m_level.load());
    }

    std::atomic<Logger::LogLevel> m_level;
    std::atomic<int> m_count { 0 };
    mutable std::atomic<int> m_asked { 0 };
};

// What the stress tests log through: a handler forwarded to a sink that
// writes up to INFO, and handlers and a sink that writes everything for the
// changing thread to bind and unbind.
struct StressChain
{
    LogHandler runner;
    LogHandler run;
    CountingSink sink { Logger::INFO };
    LogHandler extra[3];
    CountingSink churn { Logger::TRACE };

    StressChain()
    {
        run.bind(runner);
        sink.bind(run);
    }
};

} // namespace

// Threads log through a chain while another binds and unbinds handlers and
// sinks on it: each record's level check walks the bindings as they change,
// and every written record arrives exactly once.
TEST(LoggableLevelStress, LoggingWhileBindingsChange)
{
    StressChain chain;

    std::atomic<bool> stop { false };
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            LogHandler& handler = chain.extra[i % 3];
            handler.bind(chain.runner);
            chain.churn.bind(handler);
            chain.churn.unbind(handler);
            handler.unbind(chain.runner);
        }
    });
    const int kThreads = 4;
    const int kRecords = 4000;
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([&] {
            for (int i = 0; i < kRecords; ++i) {
                chain.runner.logMessage(Logger::INFO, QStringLiteral("written"));
                chain.runner.logMessage(Logger::TRACE,
                                        QStringLiteral("taken only while the churn sink is bound"));
            }
        });
    }
    for (std::thread& logger : loggers) {
        logger.join();
    }
    stop = true;
    changer.join();
    EXPECT_EQ(chain.sink.count(), kThreads * kRecords);
}

// Once the bindings are settled, a record nobody writes costs one look at the
// levels the handler keeps: no sink is asked again, whatever the wiring. A
// change (a sink's level, a filter level, a binding) is followed by the next
// record.
TEST(LoggableLevelTest, DroppedRecordsAskNoSinkUntilSomethingChanges)
{
    struct Case
    {
        const char* name;
        // Wires the sink to the runner's handler, through `run` or not.
        std::function<void(LogHandler& runner, LogHandler& run, CountingSink& sink)> wire;
        // Then changes something so that DEBUG records are written.
        std::function<void(LogHandler& run, CountingSink& sink)> open;
    };
    const std::vector<Case> cases = {
        { "sink bound to the handler itself",
          [](LogHandler& runner, LogHandler&, CountingSink& sink) { sink.bind(runner); },
          [](LogHandler&, CountingSink& sink) { sink.setLevel(Logger::DEBUG); } },
        { "sink bound through a forwarding handler",
          [](LogHandler& runner, LogHandler& run, CountingSink& sink) {
              run.bind(runner);
              sink.bind(run);
          },
          [](LogHandler&, CountingSink& sink) { sink.setLevel(Logger::DEBUG); } },
        { "a filter level on the way",
          [](LogHandler& runner, LogHandler& run, CountingSink& sink) {
              sink.setLevel(Logger::TRACE);
              run.setFilterLevel(Logger::INFO);
              run.bind(runner);
              sink.bind(run);
          },
          [](LogHandler& run, CountingSink&) { run.setFilterLevel(Logger::DEBUG); } },
        { "a sink bound later", [](LogHandler& runner, LogHandler& run, CountingSink&) { run.bind(runner); },
          [](LogHandler& run, CountingSink& sink) {
              sink.setLevel(Logger::DEBUG);
              sink.bind(run);
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogHandler runner;
        LogHandler run;
        CountingSink sink(Logger::INFO);
        c.wire(runner, run, sink);
        runner.logMessage(Logger::DEBUG, QStringLiteral("not written"));
        const int askedOnce = sink.asked();
        for (int i = 0; i < 1000; ++i) {
            runner.logMessage(Logger::TRACE, QStringLiteral("not written"));
            runner.logMessage(Logger::DEBUG, QStringLiteral("not written"));
        }
        EXPECT_EQ(sink.asked(), askedOnce);
        EXPECT_EQ(sink.count(), 0);

        c.open(run, sink);
        runner.logMessage(Logger::DEBUG, QStringLiteral("written"));
        runner.logMessage(Logger::TRACE, QStringLiteral("not written"));
        EXPECT_EQ(sink.count(), 1);
        EXPECT_TRUE(runner.isLoggable(Logger::DEBUG));
        EXPECT_FALSE(runner.isLoggable(Logger::TRACE));
    }
}

// Four threads log through handlers whose bindings, sinks and filter levels
// another thread keeps changing, while every handler renews the levels it
// keeps: after each change, the changing thread's own answer and record
// follow it at once, and every record of a binding that stays is written
// exactly once.
TEST(LoggableLevelStress, KeptLevelsFollowChangesWhileFourThreadsLog)
{
    StressChain chain;

    std::atomic<bool> stop { false };
    std::atomic<int> infoRecords { 0 };
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&] {
            while (!stop) {
                chain.runner.logMessage(Logger::INFO, QStringLiteral("written"));
                ++infoRecords;
                chain.runner.logMessage(Logger::TRACE,
                                        QStringLiteral("written only while the churn sink is bound"));
                chain.extra[0].logMessage(Logger::TRACE,
                                          QStringLiteral("renews the kept levels of another handler"));
            }
        });
    }
    for (int i = 0; i < 1500 && !::testing::Test::HasFailure(); ++i) {
        LogHandler& handler = chain.extra[i % 3];
        EXPECT_FALSE(chain.runner.isLoggable(Logger::TRACE)) << "before change " << i;
        handler.bind(chain.runner);
        chain.churn.bind(handler);
        EXPECT_TRUE(chain.runner.isLoggable(Logger::TRACE)) << "bound " << i;
        const int before = chain.churn.count();
        chain.runner.logMessage(Logger::TRACE, QStringLiteral("written"));
        EXPECT_GT(chain.churn.count(), before) << "bound " << i;
        handler.setFilterLevel(Logger::INFO);
        EXPECT_FALSE(chain.runner.isLoggable(Logger::TRACE)) << "filtered " << i;
        handler.setFilterLevel(Logger::TRACE);
        EXPECT_TRUE(chain.runner.isLoggable(Logger::TRACE)) << "unfiltered " << i;
        chain.churn.unbind(handler);
        EXPECT_FALSE(chain.runner.isLoggable(Logger::TRACE)) << "unbound " << i;
        handler.unbind(chain.runner);
    }
    stop = true;
    for (std::thread& logger : loggers) {
        logger.join();
    }
    EXPECT_EQ(chain.sink.count(), infoRecords.load());
}
