/*
 * Wraps each QRunnable in a QueueItemData, registers the item in m_tasks under m_lock and hands it
 * to a QThreadPool. When an item starts, it first erases its own entry through removeItem().
 * removeTask() and removeAll() instead null the item's task under the same lock, deleting
 * auto-delete tasks and collecting the others. Whichever side takes the lock first decides whether
 * the task runs or is withdrawn. Collected tasks, and tasks without auto-delete whose run has
 * returned, are reported to m_fDone outside the lock.
 */
#include "ThreadPool.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <climits>

ThreadPool::QueueItemData::QueueItemData(QRunnable* p_pkTask, ThreadPool* p_pkPool)
    : m_pkTask(p_pkTask)
    , m_pkPool(p_pkPool)
{
    // The toolkit pool deletes the item after run(), whether its task was withdrawn or not; the
    // task's own auto-delete is handled in run().
    setAutoDelete(true);
}

ThreadPool::QueueItemData::~QueueItemData() = default;

void ThreadPool::QueueItemData::run()
{
    // Once the entry is gone nobody else touches m_pkTask.
    m_pkPool->removeItem(this);
    QRunnable* const task = m_pkTask;
    if (task == nullptr) {
        return;
    }
    // The flag is read before run(), so the decision uses its value as it stood when the task
    // began.
    const bool autoDelete = task->autoDelete();
    task->run();
    if (autoDelete) {
        delete task;
        m_pkTask = nullptr;
        return;
    }
    m_pkPool->done(task);
}

ThreadPool::ThreadPool()
    : QObject(nullptr)
    , m_pool(nullptr)
    , m_uMaxThreadCount(unsigned(QThread::idealThreadCount()))
{
}

ThreadPool::~ThreadPool()
{
    qDebug("destructor threadPool ...");
    m_pool.setExpiryTimeout(0);
    // Queued tasks are withdrawn first, so waitForDone() waits only for those already running;
    // withdrawn items still run but do nothing.
    removeAll();
    m_pool.waitForDone();
    qDebug("destructor threadPool OK");
}

bool ThreadPool::start(QRunnable* p_pkTask, long long p_iPriority)
{
    if (p_pkTask == nullptr) {
        return false;
    }
    QueueItemData* item = nullptr;
    {
        QMutexLocker locker(&m_lock);
        // A task already in the map is refused. Its entry is erased once it begins to run, so it
        // may then be started again.
        if (m_tasks.count(p_pkTask) != 0) {
            return false;
        }
        item = new QueueItemData(p_pkTask, this);
        m_tasks[p_pkTask] = item;
    }
    // The toolkit pool takes an int: a priority beyond its range runs as the
    // nearest one it can hold rather than as a wrapped-around value.
    const long long priority = std::clamp<long long>(p_iPriority, INT_MIN, INT_MAX);
    // For example, a priority of 5000000000 is passed as 2147483647.
    m_pool.start(item, int(priority));
    return true;
}

bool ThreadPool::removeTask(QRunnable* p_pkTask)
{
    std::vector<QRunnable*> withdrawn;
    {
        QMutexLocker locker(&m_lock);
        const TaskMap::iterator entry = m_tasks.find(p_pkTask);
        // On failure the entry stays in place and false is returned.
        if (entry == m_tasks.end() || !removeTaskNoLock(entry, withdrawn)) {
            return false;
        }
        m_tasks.erase(entry);
    }
    for (QRunnable* const task : withdrawn) {
        // done() runs after the lock is released, so the callback may call into the pool without
        // blocking on m_lock.
        done(task);
    }
    return true;
}

void ThreadPool::removeAll()
{
    std::vector<QRunnable*> withdrawn;
    {
        QMutexLocker locker(&m_lock);
        for (TaskMap::iterator entry = m_tasks.begin(); entry != m_tasks.end(); ++entry) {
            removeTaskNoLock(entry, withdrawn);
        }
        // The map is cleared after the loop rather than erased inside it, so the iterators stay
        // valid while removeTaskNoLock() uses them.
        m_tasks.clear();
    }
    for (QRunnable* const task : withdrawn) {
        done(task);
    }
}

void ThreadPool::setTaskDone(std::function<void(QRunnable*)> p_fDone)
{
    m_fDone = std::move(p_fDone);
}

void ThreadPool::done(QRunnable* p_pkTask) const
{
    if (m_fDone) {
        m_fDone(p_pkTask);
    }
}

void ThreadPool::setMaxThreadCount(unsigned int p_uCount)
{
    m_uMaxThreadCount = p_uCount;
    // QThreadPool takes an int, so counts above INT_MAX are passed as INT_MAX, while
    // m_uMaxThreadCount keeps the requested value.
    m_pool.setMaxThreadCount(int(std::min<unsigned int>(p_uCount, INT_MAX)));
}

void ThreadPool::waitForFinish()
{
    m_pool.waitForDone();
}

bool ThreadPool::waitForFinish(int p_iTimeoutMs)
{
    return m_pool.waitForDone(p_iTimeoutMs);
}

void ThreadPool::removeItem(QueueItemData* p_pkItem)
{
    QMutexLocker locker(&m_lock);
    // A withdrawn item has a null task and no entry left to erase.
    if (p_pkItem->m_pkTask == nullptr) {
        return;
    }
    const TaskMap::iterator entry = m_tasks.find(p_pkItem->m_pkTask);
    // The entry is erased only when it still points to this item.
    if (entry != m_tasks.end() && entry->second == p_pkItem) {
        m_tasks.erase(entry);
    }
}

bool ThreadPool::removeTaskNoLock(TaskMap::iterator p_kEntry, std::vector<QRunnable*>& p_kDone)
{
    QueueItemData* item = p_kEntry->second;
    if (item == nullptr || item->m_pkTask == nullptr) {
        return false;
    }
    // An auto-delete task is deleted here, since no item will run it any more; the owner hears
    // only of the others.
    if (item->m_pkTask->autoDelete()) {
        delete item->m_pkTask;
    } else {
        p_kDone.push_back(item->m_pkTask);
    }
    item->m_pkTask = nullptr;
    return true;
}
