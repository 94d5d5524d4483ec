// The engine's 64-bit time-outs: which values wait without limit, and that
// every other value is waited in full or clamped, never wrapped.

#include <FlashDevice2.h>
#include <FlashTimeout.h>

#include <QElapsedTimer>
#include <QMetaType>

#include <gtest/gtest.h>

TEST(FlashTimeoutTest, ForeverAndFiniteValues)
{
    struct Case
    {
        const char* name;
        unsigned long long timeoutMs;
        bool unlimited;
        qint64 atLeastMs; // the least remaining time right after the deadline is made
    };
    const std::vector<Case> cases = {
        { "zero", 0, false, 0 },
        { "one second", 1000, false, 990 },
        { "2^31 ms is finite", 0x80000000ull, false, 0x80000000ll - 1000 },
        { "the 32-bit forever", 0xFFFFFFFFull, true, 0 },
        { "2^32 ms is not 0 ms", 0x100000000ull, false, 0x100000000ll - 1000 },
        { "beyond a deadline: clamped", 0xFFFFFFFFFFFFFFFEull, false,
          FlashTimeout::LONGEST_FINITE_MS - 1000 },
        { "all ones", 0xFFFFFFFFFFFFFFFFull, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlashTimeout::isForever(c.timeoutMs), c.unlimited);
        QElapsedTimer clock;
        clock.start();
        const QDeadlineTimer deadline = FlashTimeout::deadline(c.timeoutMs);
        EXPECT_EQ(deadline.isForever(), c.unlimited);
        if (!c.unlimited) {
            // Less whatever time the check itself took on a busy machine.
            const qint64 remaining = deadline.remainingTime();
            EXPECT_GE(remaining, c.atLeastMs - clock.elapsed());
            EXPECT_LE(remaining,
                      static_cast<qint64>(
                          std::min<unsigned long long>(c.timeoutMs, FlashTimeout::LONGEST_FINITE_MS)));
        }
    }
}

TEST(FlashTimeoutTest, EngineTypesCrossQueuedConnections)
{
    for (const char* name :
         { "FlashDevice2Ptr", "FlashDevice2Ptr*", "FlashDevice2::FlashState", "uint64_t" }) {
        SCOPED_TRACE(name);
        EXPECT_NE(QMetaType::type(name), static_cast<int>(QMetaType::UnknownType));
    }
}
