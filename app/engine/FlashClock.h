// The engine's one clock: the current local date and time that the result
// log, the statistics and the runs' durations read. Tests replace it with a
// function of their own to get fixed dates and chosen durations.
#pragma once

#include <QDateTime>

#include <functional>

class FlashClock
{
public:
    FlashClock() = delete;

    typedef std::function<QDateTime()> Function;

    // The current local date and time, from the installed function or the
    // system clock. Callable from any thread.
    static QDateTime now();
    // Installs a function; an empty one restores the system clock.
    static void setFunction(const Function& p_kFunction);
};
