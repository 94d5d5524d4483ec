// Parents and children under the manager: a parent released while a child's
// end is on its way into it, the one end a flash-file parent reports after
// its own post-processing and its child, the release of a parent that waits
// for a child that never ends, also as its transfer ends, and a parent whose
// pending child is released.

#include "DownloadItem.h"
#include "DownloadManager.h"
#include "ManagerTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using DS = DownloadManager;
using Server = ScriptedHttpServer;

const QHostAddress kLocalHost(QHostAddress::LocalHost);
const QByteArray kGatedPrefix = "/gated/";

class DownloadHierarchyTest : public dltest::ManagerTest
{
protected:
    // "/file.bin", the flash-file archive, and "/gated/<n>.bin", which sends
    // the file once the test opens the n-th gate.
    void serveFiles(int p_iGates = 0)
    {
        for (int i = 0; i < p_iGates; ++i) {
            gates.push_back(std::make_shared<std::atomic<bool>>(false));
        }
        const QByteArray file = content;
        const QByteArray zip = flashArchive;
        const std::vector<std::shared_ptr<std::atomic<bool>>> opened = gates;
        serve([file, zip, opened](const Server::Request& request) {
            if (request.path == "/file.bin") {
                return Server::Script { Server::write(Server::response(200, "OK", {}, file)) };
            }
            if (request.path == "/flash-archive.zip") {
                return Server::Script { Server::write(Server::response(200, "OK", {}, zip)) };
            }
            // Announces the file, then stays silent.
            if (request.path == "/silent.bin") {
                return Server::Script { Server::write(dltest::headOf(file)), Server::hold() };
            }
            if (request.path.startsWith(kGatedPrefix)) {
                const size_t gate = request.path.mid(kGatedPrefix.size()).split('.').value(0).toULong();
                if (gate < opened.size()) {
                    return Server::Script { Server::waitFor(opened[gate]),
                                            Server::write(Server::response(200, "OK", {}, file)) };
                }
            }
            return Server::Script { Server::write(Server::response(404, "Not Found", {}, "no such file")) };
        });
    }
    // The flash-file archive, downloaded into a folder of its own.
    DownloadItemPtr flashItem(const QString& p_sFolder)
    {
        return manager->downloadFlashFile(url(QStringLiteral("/flash-archive.zip")), kLocalHost,
                                          QDir(path(p_sFolder)), DS::BEHAVIOR_ALWAYS_DOWNLOAD);
    }

    const QByteArray content = dltest::body(30000);
    std::vector<std::shared_ptr<std::atomic<bool>>> gates;
};

// A parent is released from the test thread while its child's end, on the
// child's pool thread, is on its way into it: a parent that never started,
// or one cancelled before. The child's end reaches this test's listener
// first, which holds it for a time that varies from round to round, and the
// parent is released as soon as that listener is reached. The parent goes
// once the child's end is done with it and is still there wherever that end
// uses it; it reports nothing beyond what it had (an ended parent does not
// report its end again, one never started reports none), and the child ends
// once.
TEST_F(DownloadHierarchyTest, aParentReleasedWhileAChildsEndReachesItGoesOnlyOnceThatEndIsDone)
{
    serveFiles();
    dltest::Deadline deadline("parents released while a child ends", std::chrono::seconds(240));
    struct Row
    {
        std::string name;
        bool cancelled;
    };
    const std::vector<Row> rows = { { "never started", false }, { "cancelled", true } };
    constexpr int kRounds = 50;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(row.name + " #" + std::to_string(round));
            const DownloadItemPtr parent = simpleItem(QStringLiteral("/file.bin"),
                                                      path(QStringLiteral("p%1-%2.bin").arg(r).arg(round)));
            const DownloadItemPtr child = simpleItem(QStringLiteral("/file.bin"),
                                                     path(QStringLiteral("c%1-%2.bin").arg(r).arg(round)));
            ASSERT_FALSE(parent.isNull());
            ASSERT_FALSE(child.isNull());
            const DS::DownloadId parentId = parent->getId();
            const dltest::EndsSeen parentEnds(*parent);
            const dltest::EndsSeen childEnds(*child);
            if (row.cancelled) {
                parent->abort();
            }
            // Whatever the parent reports from here on comes from the child's
            // end: the parent is still there a while after.
            const auto aliveWhenReporting = std::make_shared<std::atomic<bool>>(true);
            QObject::connect(
                parent.data(), &DownloadItem::downloadFinished, parent.data(),
                [parentEnds, aliveWhenReporting](DS::DownloadId, DS::DownloadStatus) {
                    QThread::usleep(200);
                    if (parentEnds.deleted()) {
                        *aliveWhenReporting = false;
                    }
                },
                Qt::DirectConnection);
            const auto ending = std::make_shared<std::atomic<bool>>(false);
            const unsigned long leadUs = (unsigned long)(round % 10) * 50;
            QObject::connect(
                child.data(), &DownloadItem::downloadFinished, child.data(),
                [ending, leadUs](DS::DownloadId, DS::DownloadStatus) {
                    *ending = true;
                    QElapsedTimer lead;
                    lead.start();
                    while (lead.nsecsElapsed() < qint64(leadUs) * 1000) { }
                },
                Qt::DirectConnection);
            parent->addChildDownload(child);

            ASSERT_TRUE(manager->startPriorityDownload(child));
            ASSERT_TRUE(dltest::awaitFlag(*ending));
            manager->releaseDownload(parent);
            ASSERT_TRUE(reported.waitForReleased(parentId));
            manager->waitAllDownloadForFinish();
            EXPECT_TRUE(*aliveWhenReporting);
            EXPECT_EQ(parentEnds.ends(),
                      row.cancelled ? std::vector<DS::DownloadStatus> { DS::DS_CANCELLED }
                                    : std::vector<DS::DownloadStatus> {});
            EXPECT_EQ(childEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
            EXPECT_TRUE(vqtest::waitUntil([&parentEnds] { return parentEnds.deleted(); }));
            manager->releaseDownload(child);
        }
    }
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// A flash-file parent with one child that ends while the parent unpacks its
// archive: the child's reply is held until the parent's change to
// post-processing is heard. The parent reports its end once, a success,
// after the child's end and its own unpacking (its listener finds the child
// ended and the archive unpacked), and reports its children finished once.
TEST_F(DownloadHierarchyTest, aFlashParentReportsItsEndOnceAfterItsPostProcessingAndItsChild)
{
    constexpr int kRounds = 30;
    serveFiles(kRounds);
    dltest::Deadline deadline("flash-file parents and their child", std::chrono::seconds(240));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString folder = QStringLiteral("f%1").arg(round);
        const DownloadItemPtr parent = flashItem(folder);
        const DownloadItemPtr child = simpleItem(QStringLiteral("/gated/%1.bin").arg(round),
                                                 QDir(path(folder)).filePath(QStringLiteral("child.bin")));
        ASSERT_FALSE(parent.isNull());
        ASSERT_FALSE(child.isNull());
        const DS::DownloadId parentId = parent->getId();
        const DS::DownloadId childId = child->getId();
        const dltest::EndsSeen parentEnds(*parent);
        const dltest::EndsSeen childEnds(*child);
        const std::shared_ptr<std::atomic<bool>> gate = gates[size_t(round)];
        // Whether the archive was unpacked when the parent reported its
        // success, and the child's status then. The child's own report of
        // its end runs on its thread and may reach listeners after the
        // parent's, when the parent's unpacking ends meanwhile.
        const auto unpackedAtSuccess = std::make_shared<std::atomic<int>>(-1);
        const auto childAtSuccess = std::make_shared<std::atomic<int>>(-1);
        DownloadItem* const childItem = child.data();
        QObject::connect(
            parent.data(), &DownloadItem::downloadFinished, parent.data(),
            [this, folder, childItem, unpackedAtSuccess, childAtSuccess](DS::DownloadId,
                                                                         DS::DownloadStatus status) {
                if (status == DS::DS_SUCCESS) {
                    *unpackedAtSuccess = isUnpacked(folder) ? 1 : 0;
                    *childAtSuccess = int(childItem->getStatus());
                }
            },
            Qt::DirectConnection);
        QObject::connect(
            parent.data(), &DownloadItem::statusChanged, parent.data(),
            [gate](DS::DownloadId, DS::DownloadStatus status, DS::DownloadStatus) {
                if (status == DS::DS_POST_PROCESSING) {
                    *gate = true;
                }
            },
            Qt::DirectConnection);
        parent->addChildDownload(child);

        ASSERT_TRUE(manager->startPriorityDownload(child));
        ASSERT_TRUE(manager->startDownload(parent));
        ASSERT_TRUE(vqtest::waitUntil([&] { return !parentEnds.ends().empty(); }));
        // The parent's run, its unpacking included, has returned.
        manager->waitAllDownloadForFinish();
        EXPECT_EQ(parentEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        EXPECT_EQ(childEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        EXPECT_EQ(reported.statusesOf(childId), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        EXPECT_EQ(reported.statusesOf(parentId), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        EXPECT_EQ(*childAtSuccess, int(DS::DS_SUCCESS));
        EXPECT_EQ(*unpackedAtSuccess, 1);
        const std::vector<DS::DownloadId> completed = reported.flashCompleted();
        EXPECT_EQ(std::count(completed.begin(), completed.end(), parentId), 1);
        EXPECT_TRUE(isUnpacked(folder));
        manager->releaseCompletedDownloads();
        EXPECT_TRUE(manager->getDownloads().isEmpty());
    }
    deadline.done();
}

// A flash-file parent that waits for a child that never starts: released
// once it has unpacked its archive, released as its post-processing begins
// (by a listener of that change), or left to the manager's destruction after
// the child was released without an end. Every wait ends, and the parent
// ends once and goes: released, cancelled; with its child released, as it
// would have without that child, a success, then and not at the destruction.
TEST_F(DownloadHierarchyTest, aParentWaitingForAChildThatNeverEndsEndsCancelledWhenReleased)
{
    serveFiles();
    dltest::Deadline deadline("parents waiting for a child that never ends", std::chrono::seconds(240));
    enum class End
    {
        ReleasedWaiting,
        ReleasedAsItsPostProcessingBegins,
        // Last: the manager goes.
        ManagerDestroyedAfterTheChildWent
    };
    const std::vector<std::pair<std::string, End>> rows = {
        { "released while it waits", End::ReleasedWaiting },
        { "released as its post-processing begins", End::ReleasedAsItsPostProcessingBegins },
        { "the manager destroyed after the child went", End::ManagerDestroyedAfterTheChildWent },
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r].first);
        const End end = rows[r].second;
        const QString folder = QStringLiteral("w%1").arg(r);
        const DownloadItemPtr parent = flashItem(folder);
        const DownloadItemPtr child = simpleItem(QStringLiteral("/file.bin"),
                                                 QDir(path(folder)).filePath(QStringLiteral("child.bin")));
        ASSERT_FALSE(parent.isNull());
        ASSERT_FALSE(child.isNull());
        const DS::DownloadId parentId = parent->getId();
        const dltest::EndsSeen parentEnds(*parent);
        parent->addChildDownload(child);
        if (end == End::ReleasedAsItsPostProcessingBegins) {
            dltest::releaseOnFirstChange(*manager, *parent, DS::DS_POST_PROCESSING);
        }

        ASSERT_TRUE(manager->startDownload(parent));
        switch (end) {
        case End::ReleasedWaiting:
            manager->waitAllDownloadForFinish();
            ASSERT_TRUE(isUnpacked(folder));
            ASSERT_EQ(parent->getStatus(), DS::DS_POST_PROCESSING);
            manager->releaseDownload(parent);
            break;
        case End::ReleasedAsItsPostProcessingBegins:
            ASSERT_TRUE(reported.waitForReleased(parentId));
            manager->waitAllDownloadForFinish();
            break;
        case End::ManagerDestroyedAfterTheChildWent:
            manager->waitAllDownloadForFinish();
            ASSERT_EQ(parent->getStatus(), DS::DS_POST_PROCESSING);
            manager->releaseDownload(child);
            EXPECT_EQ(parentEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
            manager.reset();
            break;
        }
        // Released, it goes: at once, or on the items' thread once its
        // post-processing no longer uses it.
        EXPECT_TRUE(vqtest::waitUntil([&parentEnds] { return parentEnds.deleted(); }));
        if (end == End::ManagerDestroyedAfterTheChildWent) {
            EXPECT_EQ(parentEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        } else {
            EXPECT_EQ(parentEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
            EXPECT_EQ(parentEnds.texts(), QStringList { QStringLiteral("Download cancelled") });
        }
        const std::vector<DS::DownloadId> released = reported.released();
        EXPECT_EQ(std::count(released.begin(), released.end(), parentId), 1);
        EXPECT_TRUE(isUnpacked(folder));
        if (manager) {
            // The child never ran and stays, never started.
            ASSERT_FALSE(child.isNull());
            EXPECT_EQ(child->getStatus(), DS::DS_NEVER_STARTED);
            manager->releaseDownload(child);
        }
    }
    EXPECT_EQ(reported.released().size(), 2 * rows.size());
    deadline.done();
}

// A flash-file parent with a child that never starts, released as its
// transfer ends: from the test thread at a moment of its transfer that
// varies from round to round (the transfer may have ended, its result may be
// on its way to the unpacking, or the unpacking may run), or from a listener
// of its start on its run's own thread, after a pause that varies too. Every
// release returns, and the parent ends once, cancelled, and goes.
TEST_F(DownloadHierarchyTest, aFlashParentReleasedAsItsTransferEndsEndsCancelledOnce)
{
    serveFiles();
    dltest::Deadline deadline("flash-file parents released as their transfer ends",
                              std::chrono::seconds(240));
    enum class From
    {
        TheTestThread,
        AListenerOfItsStart
    };
    const std::vector<std::pair<std::string, From>> rows = {
        { "from the test thread", From::TheTestThread },
        { "from a listener of its start", From::AListenerOfItsStart },
    };
    constexpr int kRounds = 30;
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> pauseUs(0, 8000);
    qint64 longestReleaseMs = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(rows[r].first + " #" + std::to_string(round));
            const QString folder = QStringLiteral("t%1-%2").arg(r).arg(round);
            const DownloadItemPtr parent = flashItem(folder);
            const DownloadItemPtr child = simpleItem(
                QStringLiteral("/file.bin"), QDir(path(folder)).filePath(QStringLiteral("child.bin")));
            ASSERT_FALSE(parent.isNull());
            ASSERT_FALSE(child.isNull());
            const dltest::EndsSeen parentEnds(*parent);
            parent->addChildDownload(child);
            const int pause = pauseUs(random);
            const auto started = std::make_shared<std::atomic<bool>>(false);
            const auto released = std::make_shared<std::atomic<bool>>(false);
            DownloadManager* const raw = manager.get();
            DownloadItem* const item = parent.data();
            const From from = rows[r].second;
            QObject::connect(
                item, &DownloadItem::downloadStarted, item,
                [raw, item, from, pause, started, released](DS::DownloadId) {
                    *started = true;
                    if (from == From::AListenerOfItsStart) {
                        QThread::usleep((unsigned long)pause);
                        raw->releaseDownload(DownloadItemPtr(item));
                        *released = true;
                    }
                },
                Qt::DirectConnection);

            ASSERT_TRUE(manager->startDownload(parent));
            ASSERT_TRUE(dltest::awaitFlag(*started));
            if (from == From::TheTestThread) {
                QThread::usleep((unsigned long)pause);
                QElapsedTimer release;
                release.start();
                manager->releaseDownload(parent);
                longestReleaseMs = std::max(longestReleaseMs, release.elapsed());
            } else {
                ASSERT_TRUE(dltest::awaitFlag(*released));
            }
            EXPECT_TRUE(vqtest::waitUntil([&parentEnds] { return parentEnds.deleted(); }));
            EXPECT_EQ(parentEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
            ASSERT_FALSE(child.isNull());
            EXPECT_EQ(child->getStatus(), DS::DS_NEVER_STARTED);
            manager->releaseDownload(child);
        }
    }
    RecordProperty("longestReleaseMs", int(longestReleaseMs));
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// A flash file taken from its folder whose child waits in the pool behind a
// silent download, the child released before it ran: the parent ends as soon
// as its remaining children are done, as it would have without that child.
// With the released child its only one, it succeeds at once; with a second
// child, once that one has run.
TEST_F(DownloadHierarchyTest, aParentWhosePendingChildIsReleasedEndsOnceItsOtherChildrenAreDone)
{
    serveFiles();
    dltest::Deadline deadline("parents of a released pending child", std::chrono::seconds(240));
    const std::vector<std::pair<std::string, bool>> rows = {
        { "its only child", false },
        { "one of two children", true },
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r].first);
        const bool secondChild = rows[r].second;
        const DownloadItemPtr silent
            = simpleItem(QStringLiteral("/silent.bin"), path(QStringLiteral("s%1.bin").arg(r)));
        ASSERT_TRUE(manager->startDownload(silent));
        ASSERT_TRUE(reported.waitForStarted(silent->getId()));

        const QString folder = QStringLiteral("c%1").arg(r);
        const DownloadItemPtr parent = cachedFlashItem(folder);
        ASSERT_FALSE(parent.isNull());
        const DS::DownloadId parentId = parent->getId();
        const dltest::EndsSeen parentEnds(*parent);
        std::vector<DownloadItemPtr> children;
        for (int c = 0; c < (secondChild ? 2 : 1); ++c) {
            children.push_back(simpleItem(QStringLiteral("/file.bin"),
                                          QDir(path(folder)).filePath(QStringLiteral("child%1.bin").arg(c))));
            ASSERT_FALSE(children.back().isNull());
            parent->addChildDownload(children.back());
            ASSERT_TRUE(manager->startDownload(children.back()));
            ASSERT_EQ(children.back()->getStatus(), DS::DS_PENDING);
        }
        ASSERT_TRUE(manager->startDownload(parent));
        // Its unpacking is over, and with it the check of its children.
        ASSERT_TRUE(vqtest::waitUntil([&] { return isUnpacked(folder); }));
        QMetaObject::invokeMethod(
            parent.data(), [] {}, Qt::BlockingQueuedConnection);
        ASSERT_EQ(parent->getStatus(), DS::DS_POST_PROCESSING);
        EXPECT_EQ(parent->getStatusMessage(), QStringLiteral("File already in cache"));

        manager->releaseDownload(children.front());
        if (secondChild) {
            EXPECT_TRUE(parentEnds.ends().empty());
            EXPECT_EQ(parent->getChildren().size(), 1);
            manager->releaseDownload(silent);
            // The second child's run, which reports the parent's end, is
            // over.
            manager->waitAllDownloadForFinish();
        }
        EXPECT_EQ(parentEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        const std::vector<DS::DownloadId> completed = reported.flashCompleted();
        EXPECT_EQ(std::count(completed.begin(), completed.end(), parentId), 1);
        manager->releaseDownload(silent);
        manager->releaseCompletedDownloads();
        EXPECT_TRUE(manager->getDownloads().isEmpty());
    }
    deadline.done();
}

// A child shared by two flash files taken from their folders, both waiting
// for it: its end reaches one parent, whose success a listener hears of on
// the child's thread, and that listener releases the other parent, which the
// end has still to reach. That parent goes only once the end is done with
// it: the release leaves it there, it ends once, cancelled, and goes, and
// the first parent and the child end once, a success.
TEST_F(DownloadHierarchyTest, aChildsEndKeepsAParentItHasStillToReachWhenAnotherParentsListenerReleasesIt)
{
    serveFiles();
    dltest::Deadline deadline("a parent released while a shared child's end reaches it",
                              std::chrono::seconds(120));
    const DownloadItemPtr parents[]
        = { cachedFlashItem(QStringLiteral("a")), cachedFlashItem(QStringLiteral("b")) };
    const DownloadItemPtr child = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("shared.bin")));
    ASSERT_FALSE(child.isNull());
    const dltest::EndsSeen childEnds(*child);
    std::vector<dltest::EndsSeen> parentEnds;
    for (const DownloadItemPtr& parent : parents) {
        ASSERT_FALSE(parent.isNull());
        parentEnds.emplace_back(*parent);
        parent->addChildDownload(child);
    }
    // Whether the other parent was gone when the release made by the
    // listener of the first parent's end returned; -1: no release.
    const auto goneAtReturn = std::make_shared<std::atomic<int>>(-1);
    // The parent released.
    const auto released = std::make_shared<std::atomic<int>>(-1);
    DownloadManager* const raw = manager.get();
    for (int p = 0; p < 2; ++p) {
        DownloadItem* const other = parents[1 - p].data();
        const dltest::EndsSeen otherEnds = parentEnds[size_t(1 - p)];
        QObject::connect(
            parents[p].data(), &DownloadItem::downloadFinished, parents[p].data(),
            [raw, p, other, otherEnds, released, goneAtReturn](DS::DownloadId, DS::DownloadStatus status) {
                int none = -1;
                if (status == DS::DS_SUCCESS && released->compare_exchange_strong(none, 1 - p)) {
                    raw->releaseDownload(DownloadItemPtr(other));
                    *goneAtReturn = otherEnds.deleted() ? 1 : 0;
                }
            },
            Qt::DirectConnection);
    }
    for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(manager->startDownload(parents[p]));
        ASSERT_TRUE(vqtest::waitUntil([&] { return isUnpacked(QString::fromLatin1(p == 0 ? "a" : "b")); }));
        // Its unpacking, and with it the check of its children, is over.
        QMetaObject::invokeMethod(
            parents[p].data(), [] {}, Qt::BlockingQueuedConnection);
        ASSERT_EQ(parents[p]->getStatus(), DS::DS_POST_PROCESSING);
    }

    ASSERT_TRUE(manager->startPriorityDownload(child));
    ASSERT_TRUE(vqtest::waitUntil([&goneAtReturn] { return *goneAtReturn >= 0; }));
    EXPECT_EQ(*goneAtReturn, 0);
    manager->waitAllDownloadForFinish();
    const size_t gone = size_t(released->load());
    EXPECT_TRUE(vqtest::waitUntil([&] { return parentEnds[gone].deleted(); }));
    EXPECT_EQ(parentEnds[gone].ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
    EXPECT_EQ(parentEnds[1 - gone].ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
    EXPECT_EQ(childEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
    deadline.done();
}

// A listener connected directly to a parent's downloadReleased, which the
// parent emits as it is deleted on the items' thread, links a child to it
// and starts the child. The link is refused with a warning: the parent
// announces no child, the child lists no parent, and it ends once, a
// success, with no parent left to tell.
TEST_F(DownloadHierarchyTest, aChildLinkedFromItsParentsReleaseListenerIsRefused)
{
    serveFiles();
    dltest::Deadline deadline("children linked from their parent's release", std::chrono::seconds(120));
    const dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    constexpr int kRounds = 10;
    qint64 longestRoundMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QElapsedTimer roundTime;
        roundTime.start();
        const DownloadItemPtr parent
            = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("p%1.bin").arg(round)));
        const DownloadItemPtr child
            = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("c%1.bin").arg(round)));
        ASSERT_FALSE(parent.isNull());
        ASSERT_FALSE(child.isNull());
        const QString refusal = QString::fromLatin1(DownloadItem::kLinkRefused)
                                    .arg(child->objectName(), parent->objectName(), parent->objectName());
        const dltest::EndsSeen childEnds(*child);
        const auto announced = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(
            parent.data(), &DownloadItem::childDownloadAdded, parent.data(),
            [announced] { *announced = true; }, Qt::DirectConnection);
        const auto started = std::make_shared<std::atomic<int>>(-1);
        DownloadManager* const raw = manager.get();
        DownloadItem* const parentItem = parent.data();
        DownloadItem* const childItem = child.data();
        QObject::connect(
            parentItem, &DownloadItem::downloadReleased, parentItem,
            [raw, parentItem, childItem, started] {
                parentItem->addChildDownload(childItem);
                *started = raw->startDownload(DownloadItemPtr(childItem)) ? 1 : 0;
            },
            Qt::DirectConnection);
        manager->releaseDownload(parent);
        EXPECT_TRUE(parent.isNull());
        ASSERT_TRUE(vqtest::waitUntil([&started] { return *started >= 0; }));
        EXPECT_EQ(*started, 1);
        ASSERT_TRUE(reported.waitForFinished(child->getId()));
        manager->waitAllDownloadForFinish();
        EXPECT_FALSE(*announced);
        EXPECT_TRUE(child->getParents().isEmpty());
        EXPECT_EQ(childEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        EXPECT_EQ(log.textsAt(Logger::WARNING).count(refusal), 1)
            << log.textsAt(Logger::WARNING).join(QLatin1Char('\n')).toStdString();
        manager->releaseDownload(child);
        longestRoundMs = std::max(longestRoundMs, roundTime.elapsed());
    }
    RecordProperty("longestRoundMs", int(longestRoundMs));
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// A parent whose run a listener of its end holds on its pool thread is
// released by the test thread, whose release waits for that run. Another
// thread links a child to the parent once the manager no longer lists it,
// before it is deleted: the link is refused with a warning, the parent
// announces no child, the child lists no parent, and it then runs and ends
// once, a success.
TEST_F(DownloadHierarchyTest, aChildLinkedToAReleasedParentBeforeItGoesIsRefused)
{
    serveFiles();
    dltest::Deadline deadline("children linked to a released parent", std::chrono::seconds(120));
    const dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const DownloadItemPtr parent
            = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("rp%1.bin").arg(round)));
        const DownloadItemPtr child
            = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("rc%1.bin").arg(round)));
        ASSERT_FALSE(parent.isNull());
        ASSERT_FALSE(child.isNull());
        const DS::DownloadId parentId = parent->getId();
        const QString refusal = QString::fromLatin1(DownloadItem::kLinkRefused)
                                    .arg(child->objectName(), parent->objectName(), parent->objectName());
        const dltest::EndsSeen parentEnds(*parent);
        const dltest::EndsSeen childEnds(*child);
        const auto announced = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(
            parent.data(), &DownloadItem::childDownloadAdded, parent.data(),
            [announced] { *announced = true; }, Qt::DirectConnection);
        const auto ending = std::make_shared<std::atomic<bool>>(false);
        const auto linked = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(
            parent.data(), &DownloadItem::downloadFinished, parent.data(),
            [ending, linked](DS::DownloadId, DS::DownloadStatus) {
                *ending = true;
                dltest::awaitFlag(*linked);
            },
            Qt::DirectConnection);
        ASSERT_TRUE(manager->startDownload(parent));
        ASSERT_TRUE(dltest::awaitFlag(*ending));
        DownloadManager* const raw = manager.get();
        DownloadItem* const parentItem = parent.data();
        DownloadItem* const childItem = child.data();
        std::thread linker([raw, parentId, parentItem, childItem, linked] {
            // Released, the parent is kept by its run, which waits for this
            // link.
            QElapsedTimer waited;
            waited.start();
            while (raw->hasDownload(parentId) && waited.elapsed() < vqtest::kHangGuardMs) {
                QThread::usleep(100);
            }
            parentItem->addChildDownload(childItem);
            *linked = true;
        });
        manager->releaseDownload(parent);
        linker.join();
        EXPECT_TRUE(parent.isNull());
        EXPECT_FALSE(*announced);
        EXPECT_TRUE(child->getParents().isEmpty());
        EXPECT_EQ(log.textsAt(Logger::WARNING).count(refusal), 1)
            << log.textsAt(Logger::WARNING).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(parentEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        ASSERT_TRUE(manager->startDownload(child));
        ASSERT_TRUE(reported.waitForFinished(child->getId()));
        manager->waitAllDownloadForFinish();
        EXPECT_EQ(childEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        manager->releaseDownload(child);
    }
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

} // namespace
