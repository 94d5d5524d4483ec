// Downloads on their way out: an abort, a retry, a parent's walk over its
// children and a child's deletion that meet a download whose deletion is
// queued do nothing to it; a use that travelled to the items' thread with a
// call ends there, whichever thread lets go of the call; a download released
// at the same time by its pointer and by its id, or while the destruction
// sweeps, is released once; and an item made without a manager is never run
// once its creator has deleted it.

#include "DownloadItem.h"
#include "DownloadManager.h"
#include "ItemOnPool.h"
#include "ManagerTestSupport.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using DS = DownloadManager;
using Server = ScriptedHttpServer;

const QHostAddress kLocalHost(QHostAddress::LocalHost);
const QByteArray kOlder = "the older download";

// Binds the calling thread to one processor, or to the set given.
bool bindTo(const cpu_set_t& p_kProcessors)
{
    return sched_setaffinity(0, sizeof(p_kProcessors), &p_kProcessors) == 0;
}

cpu_set_t processorsOfThisThread()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    sched_getaffinity(0, sizeof(processors), &processors);
    return processors;
}

// The first processor this thread may run on, alone.
cpu_set_t firstProcessor()
{
    const cpu_set_t all = processorsOfThisThread();
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &all)) {
            CPU_SET(processor, &first);
            break;
        }
    }
    return first;
}

class DownloadGoneTest : public dltest::FileAndHoldTest
{
protected:
    DownloadItemPtr neverStarted(const QString& p_sName)
    {
        return simpleItem(QStringLiteral("/file.bin"), path(p_sName));
    }
    // Runs the call on the items' thread, through a download that lives
    // there, and waits for it.
    static void onItemsThread(DownloadItem& p_kHost, const std::function<void()>& p_fCall)
    {
        QMetaObject::invokeMethod(&p_kHost, p_fCall, Qt::BlockingQueuedConnection);
    }
    // Counts the download's releases, from any thread.
    static std::shared_ptr<std::atomic<int>> countReleases(DownloadItem& p_kItem)
    {
        const auto count = std::make_shared<std::atomic<int>>(0);
        QObject::connect(
            &p_kItem, &DownloadItem::downloadReleased, &p_kItem, [count] { ++*count; }, Qt::DirectConnection);
        return count;
    }
};

// Downloads never started whose deletion is queued on the items' thread,
// behind the call there that let go of them, are met meanwhile: by an abort
// from a listener of their own release or of another's, by another manager's
// retry, by their parent's abort of its children, and by their parent's
// release, which leaves them linked, so that their deletion meets the parent
// going in turn. Nothing is done to a download that goes: none reports an
// end, and each is released once and deleted.
TEST_F(DownloadGoneTest, anAbortOrAnUnlinkingThatMeetsAGoingDownloadDoesNothingToIt)
{
    enum class Road
    {
        // A listener of the download's release aborts it.
        AbortOfTheReleased,
        // A listener of a release aborts a download released after it.
        AbortOfAnotherGoing,
        // Another manager is asked to retry a released download.
        RetryByAnotherManager,
        // A parent aborts its children, one of them going.
        ParentAbortsItsChildren,
        // A parent is released after its child, which goes first.
        ParentReleasedAfterItsChild
    };
    const std::vector<std::pair<std::string, Road>> rows = {
        { "an abort from a listener of the download's own release", Road::AbortOfTheReleased },
        { "an abort from a listener of another download's release", Road::AbortOfAnotherGoing },
        { "another manager's retry", Road::RetryByAnotherManager },
        { "a parent's abort of its children", Road::ParentAbortsItsChildren },
        { "a parent released after its child", Road::ParentReleasedAfterItsChild },
    };
    dltest::Deadline deadline("aborts and unlinkings of going downloads", std::chrono::seconds(120));
    const DownloadItemPtr host = neverStarted(QStringLiteral("host.bin"));
    ASSERT_FALSE(host.isNull());
    int made = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        const QString name = QString::number(++made);
        // The first is the parent of the second where they are linked.
        const DownloadItemPtr first = neverStarted(name + QLatin1String("a.bin"));
        const DownloadItemPtr second = neverStarted(name + QLatin1String("b.bin"));
        ASSERT_FALSE(first.isNull());
        ASSERT_FALSE(second.isNull());
        const dltest::EndsSeen firstEnds(*first);
        const dltest::EndsSeen secondEnds(*second);
        const auto firstReleases = countReleases(*first);
        const auto secondReleases = countReleases(*second);
        DownloadManager* const raw = manager.get();
        DownloadItem* const firstItem = first.data();
        DownloadItem* const secondItem = second.data();
        const auto direct = Qt::DirectConnection;
        switch (row.second) {
        case Road::AbortOfTheReleased:
            QObject::connect(
                firstItem, &DownloadItem::downloadReleased, firstItem, [firstItem] { firstItem->abort(); },
                direct);
            onItemsThread(*host, [raw, firstItem, secondItem] {
                raw->releaseDownload(DownloadItemPtr(firstItem));
                raw->releaseDownload(DownloadItemPtr(secondItem));
            });
            break;
        case Road::AbortOfAnotherGoing:
            QObject::connect(
                firstItem, &DownloadItem::downloadReleased, firstItem, [secondItem] { secondItem->abort(); },
                direct);
            onItemsThread(*host, [raw, firstItem, secondItem] {
                raw->releaseDownload(DownloadItemPtr(firstItem));
                raw->releaseDownload(DownloadItemPtr(secondItem));
            });
            break;
        case Road::RetryByAnotherManager: {
            DownloadManager other(1);
            bool retried = true;
            onItemsThread(*host, [raw, &other, firstItem, secondItem, &retried] {
                raw->releaseDownload(DownloadItemPtr(firstItem));
                retried = other.retryDownload(DownloadItemPtr(firstItem));
                raw->releaseDownload(DownloadItemPtr(secondItem));
            });
            EXPECT_FALSE(retried);
            break;
        }
        case Road::ParentAbortsItsChildren:
            secondItem->addToParent(firstItem);
            onItemsThread(*host, [raw, firstItem, secondItem] {
                raw->releaseDownload(DownloadItemPtr(secondItem));
                firstItem->abortChildren();
            });
            ASSERT_TRUE(vqtest::waitUntil([&secondEnds] { return secondEnds.deleted(); }));
            raw->releaseDownload(first);
            break;
        case Road::ParentReleasedAfterItsChild:
            secondItem->addToParent(firstItem);
            onItemsThread(*host, [raw, firstItem, secondItem] {
                raw->releaseDownload(DownloadItemPtr(secondItem));
                raw->releaseDownload(DownloadItemPtr(firstItem));
            });
            break;
        }
        EXPECT_TRUE(vqtest::waitUntil([&] { return firstEnds.deleted() && secondEnds.deleted(); }));
        EXPECT_TRUE(firstEnds.ends().empty());
        EXPECT_TRUE(secondEnds.ends().empty());
        EXPECT_EQ(*firstReleases, 1);
        EXPECT_EQ(*secondReleases, 1);
    }
    deadline.done();
}

// A download taken from the cache carries a use with the call queued to the
// items' thread that reports its end, or that unpacks it (a flash file that
// is no archive, refused there at once). The thread that
// starts it runs at idle priority on the one processor the items' thread is
// bound to, so the items' thread runs the call as soon as it is queued, and
// the toolkit lets go of its own reference to the call afterwards, on the
// starting thread. The use ends on the items' thread all the same: the
// download, retried onto a busy pool and released there as a pending
// download that nothing uses, goes without a second end, as a download that
// has not run does. A use left behind there would have the release cancel it.
TEST_F(DownloadGoneTest, aUseThatTravelledToTheItemsThreadEndsThereWhicheverThreadLetsGoOfItsCall)
{
    enum class Call
    {
        EndReport,
        Unpacking
    };
    struct Row
    {
        std::string name;
        Call call;
        DS::DownloadStatus end;
    };
    const std::vector<Row> rows = {
        { "the end report of a file from the cache", Call::EndReport, DS::DS_SUCCESS },
        { "the unpacking of a flash file from the cache", Call::Unpacking, DS::DS_INVALID_FLASH_FILE },
    };
    dltest::Deadline deadline("uses that travelled to the items' thread", std::chrono::seconds(120));
    // Holds the only thread of the priority pool.
    const DownloadItemPtr runner
        = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("runner.bin")));
    ASSERT_FALSE(runner.isNull());
    ASSERT_TRUE(manager->startPriorityDownload(runner));
    ASSERT_TRUE(reported.waitForStarted(runner->getId()));
    const cpu_set_t one = firstProcessor();
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::number(++made);
        DownloadItemPtr item;
        if (row.call == Call::EndReport) {
            ASSERT_TRUE(dltest::writeFile(path(name + QLatin1String(".bin")), kOlder));
            item = simpleItem(QStringLiteral("/file.bin"), path(name + QLatin1String(".bin")),
                              DS::BEHAVIOR_USE_CACHE);
        } else {
            ASSERT_TRUE(QDir().mkpath(path(name)));
            ASSERT_TRUE(dltest::writeFile(QDir(path(name)).filePath(QStringLiteral("file.bin")), kOlder));
            item = manager->downloadFlashFile(url(QStringLiteral("/file.bin")), kLocalHost, QDir(path(name)),
                                              DS::BEHAVIOR_USE_CACHE);
        }
        ASSERT_FALSE(item.isNull());
        const dltest::EndsSeen ends(*item);

        cpu_set_t itemsThreadProcessors;
        bool bound = false;
        onItemsThread(*runner, [&itemsThreadProcessors, &bound, &one] {
            itemsThreadProcessors = processorsOfThisThread();
            bound = bindTo(one);
        });
        ASSERT_TRUE(bound);
        bool idle = false;
        bool started = false;
        DownloadManager* const raw = manager.get();
        std::thread starter([raw, &item, &one, &idle, &started] {
            sched_param parameters {};
            idle = bindTo(one) && sched_setscheduler(0, SCHED_IDLE, &parameters) == 0;
            started = idle && raw->startDownload(item);
        });
        starter.join();
        onItemsThread(*runner, [&itemsThreadProcessors] { bindTo(itemsThreadProcessors); });
        ASSERT_TRUE(idle);
        ASSERT_TRUE(started);
        ASSERT_TRUE(vqtest::waitUntil([&ends] { return !ends.ends().empty(); }));
        ASSERT_EQ(ends.ends(), std::vector<DS::DownloadStatus> { row.end });

        ASSERT_TRUE(manager->retryPriorityDownload(item));
        ASSERT_EQ(item->getStatus(), DS::DS_PENDING);
        onItemsThread(*runner, [raw, &item] { raw->releaseDownload(item); });
        EXPECT_TRUE(vqtest::waitUntil([&ends] { return ends.deleted(); }));
        EXPECT_EQ(ends.ends(), std::vector<DS::DownloadStatus> { row.end });
    }
    deadline.done();
}

// Each download is released twice at the same time: through its pointer on
// a worker while the test thread releases it through its id, or through its
// pointer on the manager's thread while the manager's destruction sweeps
// through the downloads it still lists. A release of a download the manager
// no longer lists is refused without reading it: every download is released
// once and deleted, and ends as before (never started, or cancelled by the
// destruction).
TEST_F(DownloadGoneTest, aDownloadReleasedTwiceAtOnceIsReleasedOnce)
{
    enum class Other
    {
        ReleaseById,
        Destruction
    };
    struct Row
    {
        std::string name;
        Other other;
        // The destruction meets the other releases only while the manager's
        // thread goes through the downloads: it takes more rounds.
        int rounds;
    };
    const std::vector<Row> rows = {
        { "by its pointer on a worker and by its id", Other::ReleaseById, 20 },
        { "by its pointer on the manager's thread and by the destruction", Other::Destruction, 60 },
    };
    constexpr int kDownloads = 40;
    int made = 0;
    for (const Row& row : rows) {
        for (int round = 0; round < row.rounds; ++round) {
            SCOPED_TRACE(row.name + " #" + std::to_string(round));
            dltest::Deadline deadline("downloads released twice at once", std::chrono::seconds(120));
            DownloadManager& owner = freshManager();
            std::vector<DownloadItemPtr> items;
            std::vector<DS::DownloadId> ids;
            std::vector<dltest::EndsSeen> ends;
            std::vector<std::shared_ptr<std::atomic<int>>> releases;
            for (int i = 0; i < kDownloads; ++i) {
                items.push_back(neverStarted(QStringLiteral("%1.bin").arg(++made)));
                ASSERT_FALSE(items.back().isNull());
                ids.push_back(items.back()->getId());
                ends.emplace_back(*items.back());
                releases.push_back(countReleases(*items.back()));
            }
            DownloadManager* const raw = &owner;
            const auto releaseEachByPointer = [raw, items] {
                for (const DownloadItemPtr& item : items) {
                    raw->releaseDownload(item);
                }
            };
            if (row.other == Other::ReleaseById) {
                std::atomic<bool> go { false };
                std::thread worker([&go, releaseEachByPointer] {
                    while (!go) {
                        std::this_thread::yield();
                    }
                    releaseEachByPointer();
                });
                go = true;
                for (const DS::DownloadId id : ids) {
                    owner.releaseDownload(id);
                }
                worker.join();
            } else {
                // The destruction cancels the downloads before it sweeps through
                // them: the first cancel has the manager's thread release them
                // all as soon as the sweep has begun.
                const auto heard = std::make_shared<std::atomic<bool>>(false);
                const DS::DownloadId first = ids.front();
                QObject::connect(
                    items.front().data(), &DownloadItem::downloadFinished, items.front().data(),
                    [raw, heard, first, releaseEachByPointer] {
                        if (heard->exchange(true)) {
                            return;
                        }
                        QMetaObject::invokeMethod(
                            raw,
                            [raw, first, releaseEachByPointer] {
                                QElapsedTimer waited;
                                waited.start();
                                while (raw->hasDownload(first) && waited.elapsed() < vqtest::kHangGuardMs) {
                                    std::this_thread::yield();
                                }
                                releaseEachByPointer();
                            },
                            Qt::QueuedConnection);
                    },
                    Qt::DirectConnection);
                manager.reset();
            }
            const std::vector<DS::DownloadStatus> expected = row.other == Other::Destruction
                ? std::vector<DS::DownloadStatus> { DS::DS_CANCELLED }
                : std::vector<DS::DownloadStatus> {};
            for (int i = 0; i < kDownloads; ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(vqtest::waitUntil([&ends, i] { return ends[size_t(i)].deleted(); }));
                EXPECT_EQ(*releases[size_t(i)], 1);
                EXPECT_EQ(ends[size_t(i)].ends(), expected);
            }
            deadline.done();
        }
    }
}

// An item made without a manager, queued on a pool, is deleted by its
// creator: while the pool's only thread runs another task, or at moments
// around the start of its run, from a server that never sends the whole
// file, with freed memory filled. A task not yet run is withdrawn: the server
// hears of no request. A run that has begun is ended and returns before the
// item goes: every deletion returns, and nothing of the item runs once it has
// gone.
TEST_F(DownloadGoneTest, anItemWithoutAManagerIsNeverRunOnceItsCreatorHasDeletedIt)
{
    dltest::Deadline deadline("items without a manager deleted by their creator", std::chrono::seconds(120));
    dltest::ItemPool pool;
    pool.setMaxThreadCount(1);
    const auto makeItem = [this](const QString& p_sUrlPath, int p_iIndex) {
        return std::make_unique<DownloadItem>(nullptr, DownloadItem::DT_FILE, kLocalHost, url(p_sUrlPath),
                                              path(QStringLiteral("own%1.bin").arg(p_iIndex)), QString(),
                                              QString(), DS::DownloadId(p_iIndex + 1));
    };
    {
        SCOPED_TRACE("the pool's only thread busy");
        QSemaphore running;
        QSemaphore free;
        pool.start(QRunnable::create([&running, &free] {
            running.release();
            free.acquire();
        }));
        running.acquire();
        std::unique_ptr<DownloadItem> item = makeItem(QStringLiteral("/file.bin"), 0);
        ASSERT_TRUE(dltest::startOnPool(pool, *item));
        item.reset();
        free.release();
        pool.waitForFinish();
        EXPECT_EQ(requestsFor("/file.bin"), 0);
    }
    constexpr int kRounds = 200;
    std::mt19937 random(20240921);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("deleted around the start of its run #" + std::to_string(round));
        std::unique_ptr<DownloadItem> item = makeItem(QStringLiteral("/hold.bin"), round);
        ASSERT_TRUE(dltest::startOnPool(pool, *item));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        item.reset();
        pool.waitForFinish();
    }
    deadline.done();
}

} // namespace
