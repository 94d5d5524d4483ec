// Items made without a manager on their way out: one is never run once its
// creator has deleted it.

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
