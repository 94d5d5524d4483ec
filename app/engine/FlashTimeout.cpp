/*
 * Turns the engine's millisecond time-outs into deadlines: either "forever" value gives one that
 * never expires, and any other value is capped at LONGEST_FINITE_MS first.
 */
#include "FlashTimeout.h"

bool FlashTimeout::isForever(unsigned long long p_ullTimeoutMs)
{
    return p_ullTimeoutMs == FOREVER_64 || p_ullTimeoutMs == FOREVER_32;
}

QDeadlineTimer FlashTimeout::deadline(unsigned long long p_ullTimeoutMs)
{
    if (isForever(p_ullTimeoutMs)) {
        return QDeadlineTimer(QDeadlineTimer::Forever, Qt::PreciseTimer);
    }
    const unsigned long long clamped = p_ullTimeoutMs > static_cast<unsigned long long>(LONGEST_FINITE_MS)
        ? static_cast<unsigned long long>(LONGEST_FINITE_MS)
        : p_ullTimeoutMs;
    return QDeadlineTimer(static_cast<qint64>(clamped), Qt::PreciseTimer);
}
