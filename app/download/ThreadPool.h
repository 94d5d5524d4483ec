// Runs QRunnable tasks on a toolkit thread pool and, unlike that pool, lets
// its owner withdraw a task that is queued and has not begun to run.
//
// Each task is wrapped in a queue item, the runnable the toolkit pool really
// runs. The pool maps each queued task to its item; withdrawing a task
// detaches it from its item, and a detached item does nothing when its turn
// comes. An item erases its map entry under the lock before it looks at its
// task, so a task is either withdrawn or run, never both.
//
// A task that has left the queue counts as running until its run has
// returned, so an owner that withdraws a task and then waits for it knows
// that nothing of the pool uses the task any more.
//
// Every operation may be called from any thread.
#pragma once

#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>
#include <QWaitCondition>

#include <map>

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
    // Waits at most p_iTimeoutMs until no run of the task is under way here,
    // counting one whose queue item has begun and has not yet called the
    // task; whether none is. False at once when the calling thread is
    // running the task itself (it would wait for itself).
    bool waitForTask(QRunnable* p_pkTask, int p_iTimeoutMs);
    // Whether a run of the task is under way on any thread, counting one
    // whose queue item has begun and has not yet called the task.
    bool isRunning(QRunnable* p_pkTask);
    // Whether the calling thread is running the task on this pool.
    bool isRunningHere(QRunnable* p_pkTask);
    // Whether the calling thread is running any task of this pool.
    bool runsATaskHere();

private:
    Q_DISABLE_COPY(ThreadPool)

    typedef std::map<QRunnable*, QueueItemData*> TaskMap;

    // Called by a queue item when it begins to run; from then on its task
    // counts as running on the calling thread.
    void removeItem(QueueItemData* p_pkItem);
    // Called by a queue item when its task's run has returned.
    void endRun(QRunnable* p_pkTask);
    // Whether the thread runs the task; the caller holds the lock.
    bool runsOnLocked(QRunnable* p_pkTask, const QThread* p_pkThread) const;
    // Withdraws the task of one entry; the caller holds the lock and erases
    // the entry. False when the entry's item or task is null.
    bool removeTaskNoLock(TaskMap::iterator p_kEntry);

    TaskMap m_tasks;
    QThreadPool m_pool;
    unsigned int m_uMaxThreadCount;
    QMutex m_lock;
    // The tasks whose run is under way, with the thread running each.
    std::multimap<QRunnable*, QThread*> m_running;
    // Woken whenever a run ends.
    QWaitCondition m_runEnded;
};
