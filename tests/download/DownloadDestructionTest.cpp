// Destroying the manager while its downloads go: from a listener on the
// items' thread whose end report is queued behind it, after releases that did
// not wait left their downloads to go later, from every thread, and from a
// listener of the release of a download that went later. The destruction
// returns, every download that started ends once, and every download goes.

#include "DownloadItem.h"
#include "DownloadManager.h"
#include "ManagerTestSupport.h"

#include <QDir>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using DS = DownloadManager;
using Server = ScriptedHttpServer;

const QHostAddress kLocalHost(QHostAddress::LocalHost);
const QByteArray kOlder = "the older download";

class DownloadDestructionTest : public dltest::FileAndHoldTest
{
protected:
    // A file download whose output holds a file already: started, it takes
    // that file (no listener answers its question), and its end is reported
    // on the items' thread.
    DownloadItemPtr cachedFile(const QString& p_sName,
                               DS::DownloadBehavior p_eBehavior = DS::BEHAVIOR_USE_CACHE)
    {
        EXPECT_TRUE(dltest::writeFile(path(p_sName), kOlder));
        return simpleItem(QStringLiteral("/file.bin"), path(p_sName), p_eBehavior);
    }
    // Destroys the manager and says so.
    static std::shared_ptr<std::atomic<bool>> watchDestruction(DownloadManager& p_kManager)
    {
        const auto destroyed = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(
            &p_kManager, &QObject::destroyed, &p_kManager, [destroyed] { *destroyed = true; },
            Qt::DirectConnection);
        return destroyed;
    }
};

// A listener connected directly to the status of a file taken from the cache
// destroys the manager on the items' thread when the file succeeds; the
// file's end report is queued there behind that listener. The destruction
// runs it: it returns, the file ends once, a success, and goes with it.
TEST_F(DownloadDestructionTest, aStatusListenerOfAFileFromTheCacheDestroysTheManagerOnItsSuccess)
{
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        dltest::Deadline deadline("the manager's destruction from a status listener on its items' thread",
                                  std::chrono::seconds(120));
        DownloadManager& owner = freshManager();
        const DownloadItemPtr item = cachedFile(QStringLiteral("s%1.bin").arg(round));
        ASSERT_FALSE(item.isNull());
        const dltest::EndsSeen seen(*item);
        DownloadManager* const raw = manager.release();
        const auto destroyed = watchDestruction(owner);
        const auto heard = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(
            item.data(), &DownloadItem::statusChanged, item.data(),
            [raw, heard](DS::DownloadId, DS::DownloadStatus status, DS::DownloadStatus) {
                if (status == DS::DS_SUCCESS && !heard->exchange(true)) {
                    delete raw;
                }
            },
            Qt::DirectConnection);
        ASSERT_TRUE(raw->startDownload(item));
        ASSERT_TRUE(vqtest::waitUntil([&destroyed] { return destroyed->load(); }));
        EXPECT_TRUE(seen.deleted());
        EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        deadline.done();
    }
}

// Releases that do not wait, each of two downloads that go later: one in
// progress, and a flash file taken from the cache whose unpacking is queued
// on the items' thread or runs there. They are released inside another
// download's progress or start listener (on its run's thread), on the items'
// thread from listeners of an end, of a release or of a status change, and
// on the manager's thread from a question listener. The manager is then
// destroyed at once, from the test thread, from a thread of its own, or from
// a call queued to its items' thread. Every destruction returns, every
// download that started ends once, as a cancel or a success, and every
// download goes.
TEST_F(DownloadDestructionTest, releasesThatDoNotWaitThenTheDestructionFromEveryThread)
{
    enum class Place
    {
        Progress,
        Start,
        End,
        Release,
        Status,
        Question
    };
    enum class Destroyer
    {
        TestThread,
        Worker,
        ItemsThread
    };
    const std::vector<std::pair<std::string, Place>> places = {
        { "another download's progress", Place::Progress },
        { "another download's start", Place::Start },
        { "an end on the items' thread", Place::End },
        { "a release on the items' thread", Place::Release },
        { "a status change on the items' thread", Place::Status },
        { "a question on the manager's thread", Place::Question },
    };
    const std::vector<std::pair<std::string, Destroyer>> destroyers = {
        { "the test thread", Destroyer::TestThread },
        { "a worker", Destroyer::Worker },
        { "the items' thread", Destroyer::ItemsThread },
    };
    constexpr int kRounds = 5;
    int made = 0;
    for (const auto& place : places) {
        for (const auto& destroyer : destroyers) {
            for (int round = 0; round < kRounds; ++round) {
                const std::string row
                    = place.first + ", destroyed from " + destroyer.first + " #" + std::to_string(round);
                SCOPED_TRACE(row);
                const std::string what = "releases that do not wait, then the manager's destruction: " + row;
                dltest::Deadline deadline(what.c_str(), std::chrono::seconds(120));
                DownloadManager& owner = freshManager();
                const QString name = QString::number(++made);
                // The download whose listeners release the others, running.
                const DownloadItemPtr runner
                    = simpleItem(QStringLiteral("/hold.bin"), path(name + QLatin1String("r.bin")));
                // The two released: one in progress, and a flash file from the
                // cache.
                const DownloadItemPtr running
                    = simpleItem(QStringLiteral("/hold.bin"), path(name + QLatin1String("t.bin")));
                const DownloadItemPtr flash = cachedFlashItem(name + QLatin1String("f"));
                // Taken from the cache: its end and status changes come on the
                // items' thread.
                const DownloadItemPtr cached = cachedFile(name + QLatin1String("c.bin"));
                // Asks its question on the manager's thread, as the other two
                // taken from the cache do, after them.
                const DownloadItemPtr asking = cachedFile(name + QLatin1String("q.bin"), DS::BEHAVIOR_ASK);
                // Never started: released for its release's listener, and the
                // receiver of the call that destroys the manager on the items'
                // thread.
                const DownloadItemPtr released
                    = simpleItem(QStringLiteral("/file.bin"), path(name + QLatin1String("n.bin")));
                const DownloadItemPtr receiver
                    = simpleItem(QStringLiteral("/file.bin"), path(name + QLatin1String("x.bin")));
                const std::vector<DownloadItemPtr> all
                    = { runner, running, flash, cached, asking, released, receiver };
                std::vector<dltest::EndsSeen> seen;
                for (const DownloadItemPtr& item : all) {
                    ASSERT_FALSE(item.isNull());
                    seen.emplace_back(*item);
                }

                const auto releasedBoth = std::make_shared<std::atomic<bool>>(false);
                const auto heard = std::make_shared<std::atomic<bool>>(false);
                DownloadManager* const raw = &owner;
                DownloadItem* const runningItem = running.data();
                DownloadItem* const flashItem = flash.data();
                const auto releaseBoth = [raw, runningItem, flashItem, heard, releasedBoth] {
                    if (!heard->exchange(true)) {
                        raw->releaseDownload(DownloadItemPtr(runningItem));
                        raw->releaseDownload(DownloadItemPtr(flashItem));
                        *releasedBoth = true;
                    }
                };
                const auto direct = Qt::DirectConnection;
                switch (place.second) {
                case Place::Progress:
                    QObject::connect(runner.data(), &DownloadItem::downloadProgress, runner.data(),
                                     releaseBoth, direct);
                    break;
                case Place::Start:
                    QObject::connect(runner.data(), &DownloadItem::downloadStarted, runner.data(),
                                     releaseBoth, direct);
                    break;
                case Place::End:
                    QObject::connect(cached.data(), &DownloadItem::downloadFinished, cached.data(),
                                     releaseBoth, direct);
                    break;
                case Place::Release:
                    QObject::connect(released.data(), &DownloadItem::downloadReleased, released.data(),
                                     releaseBoth, direct);
                    break;
                case Place::Status:
                    QObject::connect(cached.data(), &DownloadItem::statusChanged, cached.data(), releaseBoth,
                                     direct);
                    break;
                case Place::Question: {
                    DownloadItem* const asked = asking.data();
                    QObject::connect(
                        raw, &DS::downloadInCacheAction, raw,
                        [releaseBoth, asked](DS::DownloadActionAnswer* answer, DownloadItem* item, bool) {
                            if (item == asked) {
                                releaseBoth();
                            }
                            *answer = DS::ANSWER_USE_CACHE;
                        },
                        direct);
                    break;
                }
                }

                ASSERT_TRUE(raw->startDownload(running));
                ASSERT_TRUE(
                    vqtest::waitUntil([&running] { return running->getStatus() == DS::DS_IN_PROGRESS; }));
                // The flash file's unpacking is queued behind the changes of
                // the file from the cache, whose listeners release it: the
                // items' thread waits until all three have started.
                QSemaphore itemsThreadFree;
                QMetaObject::invokeMethod(
                    receiver.data(), [&itemsThreadFree] { itemsThreadFree.acquire(); }, Qt::QueuedConnection);
                const bool started
                    = raw->startDownload(cached) && raw->startDownload(flash) && raw->startDownload(asking);
                itemsThreadFree.release();
                ASSERT_TRUE(started);
                if (place.second == Place::Release) {
                    raw->releaseDownload(released);
                }
                ASSERT_TRUE(raw->startPriorityDownload(runner));
                ASSERT_TRUE(dltest::awaitFlag(*releasedBoth));

                manager.release();
                const auto destroyed = watchDestruction(owner);
                std::thread worker;
                switch (destroyer.second) {
                case Destroyer::TestThread:
                    delete raw;
                    break;
                case Destroyer::Worker:
                    worker = std::thread([raw] { delete raw; });
                    break;
                case Destroyer::ItemsThread:
                    QMetaObject::invokeMethod(
                        receiver.data(), [raw] { delete raw; }, Qt::QueuedConnection);
                    break;
                }
                ASSERT_TRUE(vqtest::waitUntil([&destroyed] { return destroyed->load(); }));
                if (worker.joinable()) {
                    worker.join();
                }
                // The destruction cancels the downloads it finds unfinished, the
                // runner and those never started among them.
                const std::vector<DS::DownloadStatus> cancelled { DS::DS_CANCELLED };
                const std::vector<DS::DownloadStatus> succeeded { DS::DS_SUCCESS };
                const std::vector<std::vector<DS::DownloadStatus>> ends = {
                    cancelled,
                    cancelled,
                    succeeded,
                    succeeded,
                    succeeded,
                    place.second == Place::Release ? std::vector<DS::DownloadStatus> {} : cancelled,
                    cancelled,
                };
                for (size_t i = 0; i < all.size(); ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_TRUE(seen[i].deleted());
                    EXPECT_EQ(seen[i].ends(), ends[i]);
                }
                deadline.done();
            }
        }
    }
}

// A download whose deletion follows its release later (released from inside
// its run, by a listener of its end; or released while its end report is on
// its way to the items' thread) is deleted on the items' thread, where a
// listener of its downloadReleased destroys the manager while another
// download still runs. The destruction returns, both downloads end once and
// go.
TEST_F(DownloadDestructionTest, aReleaseListenerOfADownloadThatWentLaterDestroysTheManager)
{
    enum class Later
    {
        // Released by a listener of its end, on its run's thread.
        FromItsRun,
        // Released by a listener of its status, its end report queued.
        BeforeItsEndReport
    };
    const std::vector<std::pair<std::string, Later>> rows = {
        { "released from inside its run", Later::FromItsRun },
        { "released while its end report is on its way", Later::BeforeItsEndReport },
    };
    constexpr int kRounds = 5;
    int made = 0;
    for (const auto& row : rows) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(row.first + " #" + std::to_string(round));
            dltest::Deadline deadline("the manager's destruction from a release listener",
                                      std::chrono::seconds(120));
            DownloadManager& owner = freshManager();
            const QString name = QString::number(++made);
            const DownloadItemPtr running
                = simpleItem(QStringLiteral("/hold.bin"), path(name + QLatin1String("r.bin")));
            const DownloadItemPtr item = row.second == Later::FromItsRun
                ? simpleItem(QStringLiteral("/file.bin"), path(name + QLatin1String(".bin")))
                : cachedFile(name + QLatin1String(".bin"));
            ASSERT_FALSE(running.isNull());
            ASSERT_FALSE(item.isNull());
            const dltest::EndsSeen runningEnds(*running);
            const dltest::EndsSeen itemEnds(*item);
            DownloadManager* const raw = manager.release();
            const auto destroyed = watchDestruction(owner);
            DownloadItem* const released = item.data();
            const auto release = [raw, released] { raw->releaseDownload(DownloadItemPtr(released)); };
            if (row.second == Later::FromItsRun) {
                QObject::connect(released, &DownloadItem::downloadFinished, released, release,
                                 Qt::DirectConnection);
            } else {
                const auto heard = std::make_shared<std::atomic<bool>>(false);
                QObject::connect(
                    released, &DownloadItem::statusChanged, released,
                    [release, heard] {
                        if (!heard->exchange(true)) {
                            release();
                        }
                    },
                    Qt::DirectConnection);
            }
            QObject::connect(
                released, &DownloadItem::downloadReleased, released, [raw] { delete raw; },
                Qt::DirectConnection);
            ASSERT_TRUE(raw->startPriorityDownload(running));
            ASSERT_TRUE(vqtest::waitUntil([&running] { return running->getStatus() == DS::DS_IN_PROGRESS; }));
            ASSERT_TRUE(raw->startDownload(item));
            ASSERT_TRUE(vqtest::waitUntil([&destroyed] { return destroyed->load(); }));
            EXPECT_TRUE(vqtest::waitUntil([&] { return runningEnds.deleted() && itemEnds.deleted(); }));
            EXPECT_EQ(runningEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
            EXPECT_EQ(itemEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
            deadline.done();
        }
    }
}

} // namespace
