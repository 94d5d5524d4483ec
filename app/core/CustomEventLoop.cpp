#include "CustomEventLoop.h"

#include <QTimer>

CustomEventLoop::CustomEventLoop(QObject* parent)
    : QObject(parent)
{
}

CustomEventLoop::~CustomEventLoop()
{
    QWriteLocker locker(&m_lock);
    delete m_loop;
    m_loop = nullptr;
}

void CustomEventLoop::quit()
{
    QReadLocker locker(&m_lock);
    m_code = 0;
    if (m_loop != nullptr) {
        m_loop->exit(0);
    }
}

void CustomEventLoop::quit(int error)
{
    exit(error);
}

void CustomEventLoop::exit(int code)
{
    QReadLocker locker(&m_lock);
    m_code = code;
    if (m_loop != nullptr) {
        m_loop->exit(code);
    }
}

void CustomEventLoop::resetErrorCode()
{
    m_code = 0;
}

bool CustomEventLoop::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    QReadLocker locker(&m_lock);
    if (m_loop != nullptr) {
        return m_loop->processEvents(flags);
    }
    QEventLoop temporary;
    return temporary.processEvents(flags);
}

void CustomEventLoop::processEvents(QEventLoop::ProcessEventsFlags flags, int maximumTimeMs)
{
    QReadLocker locker(&m_lock);
    if (m_loop != nullptr) {
        m_loop->processEvents(flags, maximumTimeMs);
        return;
    }
    QEventLoop temporary;
    temporary.processEvents(flags, maximumTimeMs);
}

bool CustomEventLoop::isRunning() const
{
    QReadLocker locker(&m_lock);
    return m_loop != nullptr && m_loop->isRunning();
}

int CustomEventLoop::exec(QEventLoop::ProcessEventsFlags flags)
{
    m_lock.lockForRead();
    if (m_code != 0) {
        const int code = m_code;
        m_lock.unlock();
        return code;
    }
    if (m_loop != nullptr) {
        // A nested call while a wait runs: the running loop answers it.
        m_code = m_loop->exec(flags);
        const int code = m_code;
        m_lock.unlock();
        return code;
    }
    m_lock.unlock();

    m_lock.lockForWrite();
    m_loop = new QEventLoop();
    m_lock.unlock();

    // The read lock stays held during the wait; quit(), exit(),
    // processEvents() and isRunning() take a second one beside it.
    m_lock.lockForRead();
    // A code given by another thread between the test above and the start
    // of the loop would be lost, since the loop forgets an earlier exit when
    // it starts; the loop looks at the stored code once it runs.
    QEventLoop* loop = m_loop;
    QTimer::singleShot(0, loop, [this, loop]() {
        const int code = m_code;
        if (code != 0) {
            loop->exit(code);
        }
    });
    m_code = m_loop->exec(flags);
    m_lock.unlock();

    m_lock.lockForWrite();
    delete m_loop;
    m_loop = nullptr;
    const int code = m_code;
    m_lock.unlock();
    return code;
}
