/*
 * Tests the ThreadPool's rules for starting and withdrawing tasks, its ownership of auto-delete
 * tasks, its priority order, its destruction and its once-per-task done callback under races. A
 * counting Task reports its runs and its deletion into a Record that outlives it, and it can be
 * made to block its thread. Each edge case gets a fresh Bench whose single thread is held by a
 * latch task, so everything the case starts waits in the queue until the case lets the latch go.
 * The race test instead runs four threads and withdraws tasks that may already be running.
 */
#include "ThreadPool.h"

#include "DownloadTestSupport.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A task that counts its runs and its deletion, records the order of runs,
// and can hold its thread until it is let go.
class Task : public QRunnable
{
public:
    // Kept apart from the task, so runs and deletion can still be read after the task is gone.
    struct Record
    {
        std::atomic<int> runs { 0 };
        std::atomic<bool> deleted { false };
    };

    // A caller that gives p_pkOrder must give the mutex too, since run() locks it whenever an
    // order vector is set.
    Task(Record& p_kRecord, bool p_bAutoDelete, int p_iName = 0, std::vector<int>* p_pkOrder = nullptr,
         std::mutex* p_pkOrderMutex = nullptr)
        : m_kRecord(p_kRecord)
        , m_iName(p_iName)
        , m_pkOrder(p_pkOrder)
        , m_pkOrderMutex(p_pkOrderMutex)
    {
        setAutoDelete(p_bAutoDelete);
    }
    ~Task() override { m_kRecord.deleted = true; }

    // The next run holds its thread until release().
    void holdNextRun() { m_bHold = true; }
    // Waits until a held run has begun.
    bool waitUntilHeld() { return m_kHeld.tryAcquire(1, vqtest::kHangGuardMs); }
    void release() { m_kRelease.release(); }

    // The name is recorded on entry, before any hold, so the order shows when runs began. The
    // exchange clears the flag, so each holdNextRun() holds one run only. A held run is counted
    // only after release() or once the hang guard expires.
    void run() override
    {
        if (m_pkOrder != nullptr) {
            std::lock_guard<std::mutex> lock(*m_pkOrderMutex);
            m_pkOrder->push_back(m_iName);
        }
        if (m_bHold.exchange(false)) {
            m_kHeld.release();
            m_kRelease.tryAcquire(1, vqtest::kHangGuardMs);
        }
        ++m_kRecord.runs;
    }

private:
    Record& m_kRecord;
    int m_iName;
    std::vector<int>* m_pkOrder;
    std::mutex* m_pkOrderMutex;
    // Atomic because holdNextRun() is called on the test thread and the flag is read on a pool
    // thread.
    std::atomic<bool> m_bHold { false };
    // m_kHeld tells the test that a held run has begun; m_kRelease lets that run go.
    QSemaphore m_kHeld;
    QSemaphore m_kRelease;
};

// A pool of one thread, kept busy by a latch task while a case queues its
// tasks, so that they wait in the queue.
struct Bench
{
    // The latch is not auto-delete, so the Bench keeps owning it. The constructor returns only
    // once the latch is running and holding the pool's one thread.
    Bench()
        : latch(latchRecord, false)
    {
        pool = std::make_unique<ThreadPool>();
        pool->setMaxThreadCount(1);
        latch.holdNextRun();
        EXPECT_TRUE(pool->start(&latch));
        EXPECT_TRUE(latch.waitUntilHeld());
    }
    void releaseLatch() { latch.release(); }

    Task::Record latchRecord;
    Task latch;
    // Declared after the latch, so it is destroyed first and the pool has finished with the latch
    // before the latch is destroyed.
    std::unique_ptr<ThreadPool> pool;
};

// The name becomes the trace of any failing expectation, and the body receives a fresh Bench.
struct PoolCase
{
    std::string name;
    std::function<void(Bench&)> body;
};

TEST(ThreadPool, edgeCases)
{
    const std::vector<PoolCase> cases = {
        { "a null task is refused",
          [](Bench& bench) {
              EXPECT_FALSE(bench.pool->start(nullptr));
              EXPECT_FALSE(bench.pool->removeTask(nullptr));
              bench.releaseLatch();
          } },
        { "the same task started twice while queued runs once",
          [](Bench& bench) {
              Task::Record record;
              Task task(record, false);
              EXPECT_TRUE(bench.pool->start(&task));
              // A second start while the task is still queued is refused rather than queuing it
              // again.
              EXPECT_FALSE(bench.pool->start(&task));
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_EQ(record.runs, 1);
          } },
        { "a withdrawn auto-delete task never runs and is deleted by the withdrawal",
          [](Bench& bench) {
              Task::Record record;
              Task* task = new Task(record, true);
              EXPECT_TRUE(bench.pool->start(task));
              // Withdrawing an auto-delete task deletes it at once, before the latch lets the pool
              // go on.
              EXPECT_TRUE(bench.pool->removeTask(task));
              EXPECT_TRUE(record.deleted);
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_EQ(record.runs, 0);
          } },
        { "a withdrawn task that is not auto-delete never runs and stays with its owner",
          [](Bench& bench) {
              Task::Record record;
              Task task(record, false);
              EXPECT_TRUE(bench.pool->start(&task));
              EXPECT_TRUE(bench.pool->removeTask(&task));
              // Once withdrawn the task is no longer queued, so a second withdrawal finds nothing.
              EXPECT_FALSE(bench.pool->removeTask(&task));
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_EQ(record.runs, 0);
              EXPECT_FALSE(record.deleted);
          } },
        { "a running or finished task cannot be withdrawn",
          [](Bench& bench) {
              // At this point the latch is running, held by the Bench.
              EXPECT_FALSE(bench.pool->removeTask(&bench.latch)); // running
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_FALSE(bench.pool->removeTask(&bench.latch)); // finished
              EXPECT_EQ(bench.latchRecord.runs, 1);
          } },
        { "a task that is not auto-delete can be started again after its run",
          [](Bench& bench) {
              bench.releaseLatch();
              bench.pool->waitForFinish();
              // The latch's hold was used up by its first run, so this run does not block.
              EXPECT_TRUE(bench.pool->start(&bench.latch));
              bench.pool->waitForFinish();
              EXPECT_EQ(bench.latchRecord.runs, 2);
          } },
        { "an auto-delete task is deleted after its run",
          [](Bench& bench) {
              Task::Record record;
              EXPECT_TRUE(bench.pool->start(new Task(record, true)));
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_EQ(record.runs, 1);
              EXPECT_TRUE(record.deleted);
          } },
        { "removeAll withdraws the queued tasks and lets the running one finish",
          [](Bench& bench) {
              Task::Record kept;
              Task::Record owned;
              Task keptTask(kept, false);
              EXPECT_TRUE(bench.pool->start(&keptTask));
              // Queued behind the latch are one task the case owns and one auto-delete task;
              // removeAll must delete the latter and leave the former alone.
              EXPECT_TRUE(bench.pool->start(new Task(owned, true)));
              bench.pool->removeAll();
              EXPECT_TRUE(owned.deleted);
              EXPECT_FALSE(bench.pool->removeTask(&keptTask));
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_EQ(bench.latchRecord.runs, 1);
              EXPECT_EQ(kept.runs, 0);
              EXPECT_EQ(owned.runs, 0);
          } },
        { "a withdrawn task started again runs once",
          [](Bench& bench) {
              Task::Record record;
              Task task(record, false);
              EXPECT_TRUE(bench.pool->start(&task));
              EXPECT_TRUE(bench.pool->removeTask(&task));
              EXPECT_TRUE(bench.pool->start(&task));
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_EQ(record.runs, 1);
          } },
        { "higher priorities run first, also beyond the range of an int",
          [](Bench& bench) {
              std::vector<int> order;
              std::mutex orderMutex;
              Task::Record low;
              Task::Record high;
              Task::Record highest;
              Task lowTask(low, false, 1, &order, &orderMutex);
              Task highTask(high, false, 2, &order, &orderMutex);
              Task highestTask(highest, false, 3, &order, &orderMutex);
              // Started out of priority order. 1LL << 32 is 4294967296, which would wrap to 0 in a
              // 32-bit int and tie with the low task, so the order {3, 2, 1} also shows that the
              // wider priority is kept.
              EXPECT_TRUE(bench.pool->start(&lowTask, 0));
              EXPECT_TRUE(bench.pool->start(&highestTask, 1LL << 32));
              EXPECT_TRUE(bench.pool->start(&highTask, 5));
              bench.releaseLatch();
              bench.pool->waitForFinish();
              EXPECT_EQ(order, (std::vector<int> { 3, 2, 1 }));
          } },
        { "destruction withdraws the queued tasks, waits for the running one and says so",
          [](Bench& bench) {
              Task::Record queued;
              Task queuedTask(queued, false);
              EXPECT_TRUE(bench.pool->start(&queuedTask));
              dltest::DebugCapture debug;
              // pool.reset() blocks on the running latch, so another thread must release it; the
              // 50 ms delay gives the destructor time to begin waiting, so its messages span the
              // wait.
              std::thread releaser([&] {
                  QThread::msleep(50);
                  bench.releaseLatch();
              });
              bench.pool.reset();
              releaser.join();
              EXPECT_EQ(bench.latchRecord.runs, 1);
              EXPECT_EQ(queued.runs, 0);
              const QStringList messages = debug.messages();
              EXPECT_TRUE(messages.contains(QStringLiteral("destructor threadPool ...")));
              EXPECT_TRUE(messages.contains(QStringLiteral("destructor threadPool OK")));
          } },
    };
    // Each case gets a fresh pool and latch. The extra release afterwards lets a latch that is
    // still held go, so the Bench's destruction does not block on it.
    for (const PoolCase& poolCase : cases) {
        SCOPED_TRACE(poolCase.name);
        Bench bench;
        poolCase.body(bench);
        bench.releaseLatch();
    }
}

// Withdrawals racing with the pool's threads: every task is either withdrawn
// or run, never both, and never lost. The pool tells its owner once per task
// that it is done with it: when it withdraws it, or once its run is over.
TEST(ThreadPool, withdrawalRacingWithRunsRunsOrWithdrawsEachTaskOnce)
{
    // With 2000 tasks on four threads, some withdrawals are likely to meet a task still queued and
    // others one already running or finished.
    constexpr int kTasks = 2000;
    ThreadPool pool;
    pool.setMaxThreadCount(4);
    std::vector<std::unique_ptr<Task::Record>> records;
    // Held by pointer so each record and task keeps its address as the vectors grow; each task
    // refers to its record, and the map is keyed by task address.
    std::vector<std::unique_ptr<Task>> tasks;
    std::map<const QRunnable*, size_t> index;
    for (int i = 0; i < kTasks; ++i) {
        records.push_back(std::make_unique<Task::Record>());
        tasks.push_back(std::make_unique<Task>(*records.back(), false));
        index[tasks.back().get()] = size_t(i);
    }
    // Per task: how often the pool was done with it, and its runs then.
    std::vector<std::atomic<int>> done(kTasks);
    std::vector<std::atomic<int>> runsWhenDone(kTasks);
    // May be called on pool threads, hence the atomic counters; index and records are only read
    // while the pool runs.
    pool.setTaskDone([&index, &records, &done, &runsWhenDone](QRunnable* p_pkTask) {
        const size_t i = index.at(p_pkTask);
        runsWhenDone[i] = records[i]->runs.load();
        ++done[i];
    });
    std::vector<bool> withdrawn(kTasks, false);
    // After each odd task starts, the previous even one is withdrawn if still queued. removeTask's
    // answer is what the checks rely on, and only even indices can be withdrawn.
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.start(tasks[i].get()));
        if (i % 2 == 1) {
            withdrawn[i - 1] = pool.removeTask(tasks[i - 1].get());
        }
    }
    pool.waitForFinish();
    for (int i = 0; i < kTasks; ++i) {
        SCOPED_TRACE(i);
        // A withdrawn task ran 0 times and any other exactly once. The done callback came once,
        // and it saw the final run count, so the end of a run is reported only after run() has
        // counted it.
        EXPECT_EQ(records[i]->runs, withdrawn[i] ? 0 : 1);
        EXPECT_EQ(done[i], 1);
        EXPECT_EQ(runsWhenDone[i], records[i]->runs.load());
    }
}

} // namespace
