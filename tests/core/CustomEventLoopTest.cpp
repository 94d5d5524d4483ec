/*
 * Tests CustomEventLoop, an event loop whose exec returns the code given to quit or exit. The code
 * can come before exec starts, from a timer, from a mapped signal or from another thread. Each
 * test builds its own loop on the test thread and arms a QTimer single shot or a std::thread to
 * end the wait. Where a wake-up could be lost, a long fallback timer gives a different code, so a
 * lost wake-up fails the check instead of hanging the run. Further tests cover a nested exec being
 * refused and processEvents with and without a running wait.
 */
#include "CustomEventLoop.h"

#include "TestUtils.h"

#include <QSignalMapper>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(CustomEventLoopTest, CodeBeforeExecIsRemembered)
{
    CustomEventLoop loop;
    // A code given before exec is kept, so exec returns 5 at once without waiting. The same 5 is
    // returned again by the second exec below, until resetErrorCode drops it.
    loop.quit(5);
    EXPECT_EQ(loop.exec(), 5);
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(loop.exec(), 5);

    // After a reset the next exec waits again.
    loop.resetErrorCode();
    // The timer is parented to the loop, so it fires inside the wait that the reset made
    // necessary.
    QTimer::singleShot(50, &loop, [&loop] { loop.exit(8); });
    EXPECT_EQ(loop.exec(), 8);
}

TEST(CustomEventLoopTest, QuitWithZeroIsNotAWakeUp)
{
    CustomEventLoop loop;
    loop.quit(4);
    // The default quit after quit(4) leaves no code that ends the wait: exec still waits and ends
    // with the timer's 6, not with 4.
    loop.quit();
    bool timerRan = false;
    QTimer::singleShot(50, &loop, [&] {
        timerRan = true;
        loop.quit(6);
    });
    EXPECT_EQ(loop.exec(), 6);
    // timerRan shows that exec really waited for the timer rather than returning on one of the
    // earlier quit calls.
    EXPECT_TRUE(timerRan);
}

TEST(CustomEventLoopTest, SignalEndsTheWaitWithItsCode)
{
    CustomEventLoop loop;
    QSignalMapper mapper;
    QTimer first;
    QTimer second;
    first.setSingleShot(true);
    second.setSingleShot(true);
    mapper.setMapping(&first, 3);
    mapper.setMapping(&second, 9);
    // QOverload picks the no-argument map slot, so each timer's timeout is looked up in the mapper
    // by its sender.
    QObject::connect(&first, &QTimer::timeout, &mapper, QOverload<>::of(&QSignalMapper::map));
    QObject::connect(&second, &QTimer::timeout, &mapper, QOverload<>::of(&QSignalMapper::map));
    // The mapper turns each timeout into mappedInt with 3 or 9, and the int overload of quit
    // receives it, so the first timer to fire decides the code.
    QObject::connect(&mapper, &QSignalMapper::mappedInt, &loop, QOverload<int>::of(&CustomEventLoop::quit));

    bool runningDuringWait = false;
    // Samples isRunning from inside the wait at 10 ms, before the 30 ms timer ends it.
    QTimer::singleShot(10, &loop, [&] { runningDuringWait = loop.isRunning(); });
    first.start(30);
    // The 5 s timer would give 9; the 30 ms timer must end the wait first, and the longer one is
    // stopped at the end.
    second.start(5000);
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(loop.exec(), 3);
    EXPECT_TRUE(runningDuringWait);
    EXPECT_FALSE(loop.isRunning());
    second.stop();
}

TEST(CustomEventLoopTest, QuitFromAnotherThread)
{
    CustomEventLoop loop;
    std::thread other([&loop] {
        // Polls until the loop reports running, so quit(12) wakes a loop that is already waiting
        // rather than taking the before-exec path.
        vqtest::waitUntil([&loop] { return loop.isRunning(); });
        loop.quit(12);
    });
    // After 10 s this fallback gives -99, so a lost cross-thread quit shows as a wrong code
    // instead of a hang.
    QTimer::singleShot(10000, &loop, [&loop] { loop.quit(-99); });
    EXPECT_EQ(loop.exec(), 12);
    other.join();
}

TEST(CustomEventLoopTest, CodeFromAnotherThreadIsNeverLost)
{
    // The other thread gives its code at any moment around the start of the
    // wait; each round must end with that code, never by the fallback.
    CustomEventLoop loop;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // Drops the previous round's 7, so each exec must really receive a new code.
        loop.resetErrorCode();
        std::atomic_bool go { false };
        std::thread other([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            loop.exit(7);
        });
        QTimer fallback;
        fallback.setSingleShot(true);
        // The fallback gives -1 after 5 s; seeing it would mean the other thread's 7 was lost.
        QObject::connect(&fallback, &QTimer::timeout, &loop, [&loop] { loop.exit(-1); });
        fallback.start(5000);
        // Setting go just before exec lets the other thread's exit land at varying moments before
        // or after the wait starts, across the 100 rounds.
        go = true;
        EXPECT_EQ(loop.exec(), 7);
        other.join();
    }
}

TEST(CustomEventLoopTest, NestedExecIsRefusedByTheRunningLoop)
{
    CustomEventLoop loop;
    int nested = 0;
    QTimer::singleShot(10, &loop, [&] {
        // Calling exec from inside the running exec returns -1 at once instead of nesting; the
        // outer exec then ends with 2.
        nested = loop.exec();
        loop.quit(2);
    });
    EXPECT_EQ(loop.exec(), 2);
    EXPECT_EQ(nested, -1);
}

TEST(CustomEventLoopTest, ProcessEventsWithoutWait)
{
    CustomEventLoop loop;
    bool delivered = false;
    // A queued call is delivered only when events are processed, so delivered stays false until
    // processEvents, with no exec running.
    QMetaObject::invokeMethod(
        &loop, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    EXPECT_FALSE(delivered);
    loop.processEvents();
    EXPECT_TRUE(delivered);

    bool second = false;
    QMetaObject::invokeMethod(
        &loop, [&second] { second = true; }, Qt::QueuedConnection);
    // The overload with a maximum time of 100 ms also delivers the queued call.
    loop.processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(second);
}

TEST(CustomEventLoopTest, ProcessEventsDuringWait)
{
    CustomEventLoop loop;
    bool inner = false;
    QTimer::singleShot(10, &loop, [&] {
        QMetaObject::invokeMethod(
            &loop, [&inner] { inner = true; }, Qt::QueuedConnection);
        // processEvents inside the running wait delivers the queued call at once, so inner is true
        // and the code is 1; a code of 2 would mean it was not delivered.
        loop.processEvents();
        loop.quit(inner ? 1 : 2);
    });
    EXPECT_EQ(loop.exec(), 1);
}

TEST(CustomEventLoopTest, DestroyedWhileIdle)
{
    auto* loop = new CustomEventLoop();
    loop->quit(3);
    EXPECT_EQ(loop->exec(), 3);
    // Deleting a loop after exec has returned must not crash; SUCCEED only records that the test
    // reached this point.
    delete loop;
    SUCCEED();
}
