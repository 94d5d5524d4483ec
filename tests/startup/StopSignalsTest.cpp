// The operator's stop by signal, as the programs install it: hang-ups that
// come from several threads at once, and again during the stop, make one
// stop and never end the program.

#include <StopSignals.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const int kRounds = 20;
const int kSenders = 4;
const int kSignalsPerSender = 200;

} // namespace

TEST(StopSignalsTest, HangUpStormStopsOnceAndNeverEndsTheProgram)
{
    int argc = 1;
    char name[] = "stop_signals_test";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    // A test run under nohup would have SIGHUP ignored from the start.
    ::signal(SIGHUP, SIG_DFL);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        StopSignals stopSignals;
        ASSERT_TRUE(stopSignals.isInstalled());
        std::vector<int> stops;
        QObject::connect(&stopSignals, &StopSignals::stopRequested,
                         [&stops](int number) { stops.push_back(number); });

        // The kernel hands each signal to any thread of the process; the
        // senders' own threads take many of them, the main thread the rest,
        // while it runs its event loop.
        std::atomic<int> running { kSenders };
        std::vector<std::thread> senders;
        for (int i = 0; i < kSenders; ++i) {
            senders.emplace_back([&running] {
                for (int n = 0; n < kSignalsPerSender; ++n) {
                    ::kill(::getpid(), SIGHUP);
                }
                --running;
            });
        }
        QElapsedTimer timer;
        timer.start();
        while (running.load() > 0 && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
        // Whatever is still in the pipe is read.
        timer.restart();
        while (timer.elapsed() < 100) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops.front(), SIGHUP);
        EXPECT_EQ(StopSignals::signalName(stops.front()), QStringLiteral("SIGHUP"));
    }
    // The last object is gone with its stop taken: a late hang-up changes
    // nothing.
    ::kill(::getpid(), SIGHUP);
    QCoreApplication::processEvents();
}
