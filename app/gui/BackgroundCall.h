// Runs a blocking call (a tool, a device query) on a thread of its own while
// the graphical thread waits in a local event loop: windows keep painting and
// answering, and the caller gets the call's result as if it had made it
// itself. The call must not touch widgets; it gets copies of what it needs.
#pragma once

#include <QEventLoop>
#include <QThread>

#include <memory>
#include <utility>

namespace BackgroundCall {

// Returns what p_kCall returns once it has run to its end on another thread.
template <typename Call> auto run(Call p_kCall) -> decltype(p_kCall())
{
    using Result = decltype(p_kCall());
    // The result outlives the thread even if the local loop is left early
    // (the application quitting): the thread is always waited for.
    auto result = std::make_shared<Result>();
    std::unique_ptr<QThread> thread(
        QThread::create([result, call = std::move(p_kCall)]() mutable { *result = call(); }));
    QEventLoop loop;
    // Queued to this thread: the quit is delivered inside exec(), so an early
    // end of the call cannot be missed.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    thread->wait();
    return *result;
}

} // namespace BackgroundCall
