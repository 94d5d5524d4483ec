/*
 * Keeps one installed clock function behind a mutex, both function-local statics created on first
 * use from any thread.
 */
#include "FlashClock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& clockMutex()
{
    static QMutex mutex;
    return mutex;
}

FlashClock::Function& clockFunction()
{
    static FlashClock::Function function;
    return function;
}

} // namespace

QDateTime FlashClock::now()
{
    // Copied under the lock and called outside it, so a slow function never holds up
    // setFunction().
    Function function;
    {
        QMutexLocker locker(&clockMutex());
        function = clockFunction();
    }
    return function ? function() : QDateTime::currentDateTime();
}

void FlashClock::setFunction(const Function& p_kFunction)
{
    QMutexLocker locker(&clockMutex());
    clockFunction() = p_kFunction;
}
