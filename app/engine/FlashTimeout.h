// The engine's time-outs are 64-bit milliseconds. Two values mean "no limit":
// all 64 bits set, and 4294967295 (the 32-bit "forever" that flash files and
// the engine have always used). Every other value is waited in full; a value
// beyond what a deadline can hold is clamped to the longest finite wait,
// never wrapped to a short one.
#pragma once

#include <QDeadlineTimer>

class FlashTimeout
{
public:
    FlashTimeout() = delete;

    // The 32-bit "forever" of the engine.
    static const unsigned long long FOREVER_32 = 0xFFFFFFFFull;
    // All 64 bits set.
    static const unsigned long long FOREVER_64 = 0xFFFFFFFFFFFFFFFFull;
    // The longest finite wait, about 285 years: the largest number of
    // milliseconds a deadline holds in nanoseconds without overflow.
    static const long long LONGEST_FINITE_MS = 9000000000000ll;

    // Whether the time-out means no limit.
    static bool isForever(unsigned long long p_ullTimeoutMs);
    // The deadline of a wait of that many milliseconds starting now; a
    // deadline that never expires for the two "forever" values.
    static QDeadlineTimer deadline(unsigned long long p_ullTimeoutMs);
};
