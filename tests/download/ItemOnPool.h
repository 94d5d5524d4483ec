// Running a download item on a thread pool as its manager would, for the
// tests and for the programs that have none of the test helpers (the
// benchmark, the full-disk helper).
#pragma once

#include "DownloadItem.h"
#include "ThreadPool.h"

#include <QSemaphore>

#include <memory>

namespace dltest {

// A pool that runs download items made without a manager: it tells each
// item when it is done with its task, as a manager's pools do.
class ItemPool : public ThreadPool
{
public:
    ItemPool() { setTaskDone(&DownloadItem::taskDone); }
};

// Queues the item on the pool as its manager does: pending, not deleted by
// the pool, its task using it until the pool is done with it.
inline bool startOnPool(ItemPool& p_kPool, DownloadItem& p_kItem)
{
    p_kItem.changeStatus(DownloadManager::DS_PENDING, QStringLiteral("Pending download"), true);
    return p_kItem.queueOn(p_kPool);
}

// Runs the item on the pool and waits for the end it reports, at most
// p_iTimeoutMs, then for its run to return; false when it did not end.
inline bool runOnPool(ItemPool& p_kPool, DownloadItem& p_kItem, int p_iTimeoutMs)
{
    // Shared with the listener, which an end reported after the wait still
    // reaches.
    const auto finished = std::make_shared<QSemaphore>();
    QObject::connect(
        &p_kItem, &DownloadItem::downloadFinished, &p_kItem,
        [finished](DownloadManager::DownloadId, DownloadManager::DownloadStatus) { finished->release(); },
        Qt::DirectConnection);
    if (!startOnPool(p_kPool, p_kItem) || !finished->tryAcquire(1, p_iTimeoutMs)) {
        return false;
    }
    p_kPool.waitForFinish();
    return true;
}

} // namespace dltest
