// Runs QRunnable tasks on a toolkit thread pool and, unlike that pool, lets
// its owner withdraw a task that is queued and has not begun to run.
//
// Each task is wrapped in a queue item, the runnable the toolkit pool really
// runs. The pool maps each queued task to its item; withdrawing a task
// detaches it from its item, and a detached item does nothing when its turn
// comes. An item erases its map entry under the lock before it looks at its
// task, so a task is either withdrawn or run, never both.
//
// The owner of tasks that the pool does not delete may hear when the pool is
// done with each of them (setTaskDone): once per start, when the task is
// withdrawn or once its run has returned, so that it knows when nothing of
// the pool uses the task any more.
//
// Every operation may be called from any thread.
#pragma once

#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <map>
#include <vector>

class ThreadPool : public QObject
{
    Q_OBJECT
public:
    // The runnable the toolkit pool runs for one task; deleted by the
    // toolkit pool after its run.
    class QueueItemData : public QRunnable
    {
    public:
        QueueItemData(QRunnable* p_pkTask, ThreadPool* p_pkPool);
        ~QueueItemData() override;

        // Takes the task off the pool's map, then runs it unless it was
        // withdrawn; an auto-delete task is deleted after its run.
        void run() override;

    private:
        friend class ThreadPool;

        // Null once the task has been withdrawn.
        QRunnable* m_pkTask;
        ThreadPool* m_pkPool;
    };

    ThreadPool();
    // Withdraws every queued task and waits for the running ones.
    ~ThreadPool() override;

    // Queues the task; higher priorities run first. False, queuing nothing,
    // for a null task and for a task that is queued already.
    bool start(QRunnable* p_pkTask, long long p_iPriority = 0);
    // Withdraws a queued task, deleting it when it is auto-delete. False for
    // a task that is not queued here or has begun to run.
    bool removeTask(QRunnable* p_pkTask);
    // Withdraws every queued task; running ones are not affected.
    void removeAll();
    // The most threads the pool runs at once; 0 starts no further thread.
    void setMaxThreadCount(unsigned int p_uCount);
    // Waits until every queue item has run and the threads are idle.
    void waitForFinish();
    // The same for at most p_iTimeoutMs; whether they are.
    bool waitForFinish(int p_iTimeoutMs);
    // Called, with no lock of the pool held, once for every start of a task
    // that is not auto-delete when the pool is done with it: on the thread
    // that withdraws it, or on the pool's thread once its run has returned.
    // Set before the first start.
    void setTaskDone(std::function<void(QRunnable*)> p_fDone);

private:
    Q_DISABLE_COPY(ThreadPool)

    typedef std::map<QRunnable*, QueueItemData*> TaskMap;

    // Called by a queue item when it begins to run.
    void removeItem(QueueItemData* p_pkItem);
    // Withdraws the task of one entry; the caller holds the lock and erases
    // the entry. False when the entry's item or task is null. A withdrawn
    // task that is not auto-delete is added to p_kDone, for the owner to hear
    // of once the lock is released.
    bool removeTaskNoLock(TaskMap::iterator p_kEntry, std::vector<QRunnable*>& p_kDone);
    // Tells the owner that the pool is done with the task.
    void done(QRunnable* p_pkTask) const;

    TaskMap m_tasks;
    QThreadPool m_pool;
    unsigned int m_uMaxThreadCount;
    QMutex m_lock;
    std::function<void(QRunnable*)> m_fDone;
};
