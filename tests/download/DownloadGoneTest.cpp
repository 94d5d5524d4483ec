// Downloads on their way out: an abort, a retry, a parent's walk over its
// children and a child's deletion that meet a download whose deletion is
// queued do nothing to it; and an item made without a manager is never run
// once its creator has deleted it.

#include "DownloadItem.h"
#include "DownloadManager.h"
#include "ItemOnPool.h"
#include "ManagerTestSupport.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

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

class DownloadGoneTest : public dltest::ManagerTest
{
protected:
    void SetUp() override
    {
        servePaths({
            { "/file.bin", { Server::write(Server::response(200, "OK", {}, content)) } },
            // Announces the file, sends a part of it, then stays silent.
            { "/hold.bin", { Server::write(dltest::headOf(content) + content.left(1000)), Server::hold() } },
        });
    }
    DownloadManager& freshManager()
    {
        if (!manager) {
            manager = std::make_unique<DownloadManager>(1);
        }
        return *manager;
    }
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

    const QByteArray content = dltest::body(30000);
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

// An item made without a manager, queued on a pool, is deleted by its
// creator: while the pool's only thread runs another task, or at moments
// around the start of its run, with freed memory filled. A task not yet run
// is withdrawn: the server hears of no request. A run that has begun ends
// before the item goes: every deletion returns, and nothing of the item runs
// once it has gone.
TEST_F(DownloadGoneTest, anItemWithoutAManagerIsNeverRunOnceItsCreatorHasDeletedIt)
{
    dltest::Deadline deadline("items without a manager deleted by their creator", std::chrono::seconds(120));
    dltest::ItemPool pool;
    pool.setMaxThreadCount(1);
    const auto makeItem = [this](int p_iIndex) {
        return std::make_unique<DownloadItem>(nullptr, DownloadItem::DT_FILE, kLocalHost,
                                              url(QStringLiteral("/file.bin")),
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
        std::unique_ptr<DownloadItem> item = makeItem(0);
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
        std::unique_ptr<DownloadItem> item = makeItem(round);
        ASSERT_TRUE(dltest::startOnPool(pool, *item));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        item.reset();
        pool.waitForFinish();
    }
    deadline.done();
}

} // namespace
