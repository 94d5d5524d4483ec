// A start-up query (a tool's version, the check of the Android tools, the
// start of adb's server) run on a thread of its own, so that the queries of
// the start-up overlap instead of following each other. What a query logs on
// its thread is held back and logged when its result is taken: the start-up
// log keeps the order it has when the queries run one after the other.
#pragma once

#include <MessageHandler.h>

#include <QThread>

#include <functional>
#include <memory>
#include <utility>

template <typename T> class StartupQuery
{
public:
    // Starts the query at once.
    explicit StartupQuery(std::function<T()> p_fQuery)
    {
        m_pkThread.reset(QThread::create([this, query = std::move(p_fQuery)]() {
            MessageHandler::HoldScope hold(m_kLines);
            m_kResult = query();
        }));
        m_pkThread->start();
    }
    // Waits for a query whose result was not taken; the tools a query runs
    // have time-outs of their own, so the wait ends. Its lines are dropped.
    ~StartupQuery() { m_pkThread->wait(); }

    StartupQuery(const StartupQuery&) = delete;
    StartupQuery& operator=(const StartupQuery&) = delete;

    // Waits for the query, logs what it logged, and gives its result. Called
    // once, on the thread that logs the start-up.
    T take()
    {
        m_pkThread->wait();
        MessageHandler::instance()->logHeld(m_kLines);
        m_kLines.clear();
        return std::move(m_kResult);
    }

private:
    MessageHandler::HeldLines m_kLines;
    T m_kResult {};
    std::unique_ptr<QThread> m_pkThread;
};
