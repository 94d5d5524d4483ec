// Records nobody writes: TRACE records logged through a handler whose
// outputs do not take them, on one thread and on four threads at once, each
// thread through a handler of its own, as the flashes' runners log.
//
// Two ways of wiring, each timed beside the reference:
//   - no sink: the handlers are bound to nothing;
//   - sink up to INFO: the handlers are forwarded by one handler bound to a
//     sink that writes records up to INFO, as the programs' log is bound.
// The reference is what a record cost before any level check: the time
// stamp, the prefix and the signal with no receiver, made for every record.
//
// Figures and goals (wall time, per case):
//   - a dropped record costs no more than the reference.
//
//     log_drop_bench            300,000 records per thread, goals shown
//     log_drop_bench --quick    2,000 records per thread, figures only
//     --records N               another number of records per thread
//
// The exit code is 1 only when a sink received a record that was to be
// dropped.

#include <LogHandler.h>
#include <LoggerInterface.h>

#include <QDateTime>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A sink that writes records up to INFO and counts what it wrote.
class InfoSink : public LoggerInterface
{
public:
    InfoSink()
        : LoggerInterface(nullptr)
    {
    }
    ~InfoSink() override { detachFromHandlers(); }
    int written() const { return m_written; }

protected:
    bool acceptsLevel(Logger::LogLevel level) const override
    {
        return static_cast<int>(level) <= static_cast<int>(Logger::INFO);
    }
    void write(Logger::LogLevel, QDateTime, const QString&, const QString&, const QString&) override
    {
        ++m_written;
    }

private:
    std::atomic<int> m_written { 0 };
};

// Runs the work on each of the threads at once; the wall time in ms.
double timeThreads(int p_iThreads, const std::function<void(int)>& p_kWork)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < p_iThreads; ++t) {
        threads.emplace_back(p_kWork, t);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures
{
    double droppedMs = 0.0;
    double referenceMs = 0.0;
};

Figures measure(int p_iThreads, int p_iRecords, bool p_bSink, int& p_iWrongRecords)
{
    const QString text = QStringLiteral("a line nobody writes");
    LogHandler top(Logger::TRACE, QStringLiteral("top"), QStringLiteral("Top"));
    std::vector<std::unique_ptr<LogHandler>> handlers;
    for (int t = 0; t < p_iThreads; ++t) {
        handlers.emplace_back(
            new LogHandler(Logger::TRACE, QStringLiteral("runner"), QStringLiteral("Port %1").arg(t)));
    }
    InfoSink sink;
    if (p_bSink) {
        for (const auto& handler : handlers) {
            top.bind(*handler);
        }
        sink.bind(top);
    }
    Figures figures;
    figures.droppedMs = timeThreads(p_iThreads, [&](int t) {
        const LogHandler& handler = *handlers[size_t(t)];
        for (int i = 0; i < p_iRecords; ++i) {
            handler.logMessage(Logger::TRACE, text);
        }
    });
    // Dropped records reach no sink.
    p_iWrongRecords += sink.written();
    figures.referenceMs = timeThreads(p_iThreads, [&](int t) {
        const LogHandler& handler = *handlers[size_t(t)];
        for (int i = 0; i < p_iRecords; ++i) {
            emit handler.newLog(handler.getFilterLevel(), Logger::TRACE, QDateTime::currentDateTime(),
                                handler.getPrefix(), text);
        }
    });
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    int records = 300000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
            records = 2000;
        } else if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            records = std::atoi(argv[++i]);
        }
    }
    std::printf("records nobody writes: %d TRACE records per thread\n", records);
    std::printf("%-26s %12s %14s %8s\n", "case", "dropped ms", "reference ms", "goal");
    int wrong = 0;
    for (bool sink : { false, true }) {
        for (int threads : { 1, 4 }) {
            const Figures figures = measure(threads, records, sink, wrong);
            char name[64];
            std::snprintf(name, sizeof name, "%d thread%s, %s", threads, threads == 1 ? "" : "s",
                          sink ? "sink up to INFO" : "no sink");
            const char* goal = quick ? "-" : (figures.droppedMs <= figures.referenceMs ? "met" : "MISSED");
            std::printf("%-26s %12.1f %14.1f %8s\n", name, figures.droppedMs, figures.referenceMs, goal);
        }
    }
    std::printf("goal: a dropped record costs no more than the reference (time stamp, prefix and signal "
                "made for every record)\n");
    if (wrong != 0) {
        std::printf("FAILED: the sink received %d records that were to be dropped\n", wrong);
        return 1;
    }
    return 0;
}
