// A local event loop for waiting inside a function until a signal arrives,
// built so that the wake-up cannot be lost: a non-zero code given to quit(int)
// or exit() before exec() runs is remembered, and exec() then returns it at
// once. Connect the signals that end the wait to quit(int) and call exec(); its
// result tells which signal ended the wait.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QReadWriteLock>

#include <atomic>

class CustomEventLoop : public QObject
{
    Q_OBJECT
public:
    explicit CustomEventLoop(QObject* parent = nullptr);
    ~CustomEventLoop() override;

    // Ends a running wait with the code, or remembers a non-zero code for the
    // next exec(). Safe from any thread.
    void exit(int code);

    // Processes pending events on the running wait's loop, or on a loop made
    // for this call when no wait runs.
    bool processEvents(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    void processEvents(QEventLoop::ProcessEventsFlags flags, int maximumTimeMs);

    // True while a wait runs.
    bool isRunning() const;

    // Returns a remembered code at once; otherwise waits until quit() or
    // exit() and returns their code. A call during a running wait passes the
    // request to that wait's loop (which refuses it with -1).
    int exec(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

public slots:
    // Ends a running wait with 0; 0 is not remembered as a wake-up.
    void quit();
    void quit(int error);
    // Forgets a remembered code, so that the next exec() waits.
    void resetErrorCode();

private:
    Q_DISABLE_COPY(CustomEventLoop)

    QEventLoop* m_loop = nullptr;
    // Written by quit()/exit() from any thread, read by exec().
    std::atomic_int m_code { 0 };
    mutable QReadWriteLock m_lock;
};
