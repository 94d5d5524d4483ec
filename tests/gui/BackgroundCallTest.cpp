// Calls run off the graphical thread: every caller gets its own result, also
// when the call ends before the wait begins and when other calls start from
// inside the wait.

#include <BackgroundCall.h>

#include <QString>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(BackgroundCall, EveryCallerGetsItsOwnResult)
{
    // Calls that end at once: their end must never be missed by the wait.
    for (int round = 0; round < 2000; ++round) {
        ASSERT_EQ(BackgroundCall::run([round]() { return round * 3; }), round * 3);
    }

    // Calls started by a timer while another call waits nest their waits.
    int started = 0;
    int wrong = 0;
    QTimer nested;
    QObject::connect(&nested, &QTimer::timeout, [&]() {
        const int mine = ++started;
        const int result = BackgroundCall::run([mine]() {
            QThread::usleep(200);
            return mine;
        });
        wrong += result == mine ? 0 : 1;
    });
    nested.start(0);
    for (int round = 0; round < 300; ++round) {
        const QString result = BackgroundCall::run([round]() {
            QThread::usleep(500);
            return QString::number(round);
        });
        ASSERT_EQ(result, QString::number(round));
    }
    nested.stop();
    EXPECT_GT(started, 0);
    EXPECT_EQ(wrong, 0);
}

} // namespace
