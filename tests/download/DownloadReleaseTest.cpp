// Releasing downloads, cancelling them all and destroying the manager: the
// release messages, refusals, what happens to pending and running downloads,
// finished trees, listeners that call back into the manager, and releases
// racing with running transfers.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "ManagerTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using DS = DownloadManager;
using Server = ScriptedHttpServer;
using dltest::body;
using dltest::headOf;

const QHostAddress kLocalHost(QHostAddress::LocalHost);

QString pointerOf(const void* p_pkItem)
{
    return QStringLiteral("0x%1").arg(quintptr(p_pkItem), 8, 16, QLatin1Char('0'));
}

// The messages of the release steps among everything the debug output got.
QStringList releaseLines(const QStringList& p_kMessages)
{
    QStringList found;
    for (const QString& message : p_kMessages) {
        if (message.startsWith(QLatin1String("Releas")) || message.startsWith(QLatin1String("Freeing"))
            || message.endsWith(QLatin1String(" released"))) {
            found << message;
        }
    }
    return found;
}

class DownloadReleaseTest : public dltest::ManagerTest
{
protected:
    const QByteArray content = body(30000);
    void serveDefault()
    {
        servePaths({
            { "/file.bin", { Server::write(Server::response(200, "OK", {}, content)) } },
            { "/hold.bin", { Server::write(headOf(content) + content.left(1000)), Server::hold() } },
        });
    }
    DownloadItemPtr running()
    {
        DownloadItemPtr item
            = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("hold%1.bin").arg(++m_iHeld)));
        EXPECT_TRUE(manager->startPriorityDownload(item));
        EXPECT_TRUE(reported.waitForStarted(item->getId()));
        return item;
    }
    int m_iHeld = 0;
};

TEST_F(DownloadReleaseTest, releaseMessagesNameTheDownload)
{
    serveDefault();
    std::vector<DownloadItemPtr> items;
    for (int i = 0; i < 7; ++i) {
        items.push_back(simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("f%1.bin").arg(i))));
    }
    DownloadItem* const seventh = items.back().data();
    ASSERT_EQ(seventh->getId(), 7u);
    const QString pointer = pointerOf(seventh);
    QStringList lines;
    {
        dltest::DebugCapture debug;
        manager->releaseDownload(items.back());
        lines = releaseLines(debug.messages());
    }
    EXPECT_EQ(
        lines,
        (QStringList { QStringLiteral("Releasing download requested (ptr=") + pointer + QLatin1Char(')'),
                       QStringLiteral("Release request accepted (ptr=") + pointer
                           + QStringLiteral(" / name=download #7)"),
                       QStringLiteral("Releasing download #7"),
                       QStringLiteral("Freeing memory of item (ptr=") + pointer
                           + QStringLiteral(" / name=download #7)"),
                       QStringLiteral("Download #7 released") }));
    EXPECT_GE(pointer.size(), 10);
    EXPECT_EQ(reported.released(), (std::vector<DS::DownloadId> { 7 }));
}

TEST_F(DownloadReleaseTest, refusedReleasesChangeNothing)
{
    serveDefault();
    DownloadManager other(1);
    const QFile foreignOutput(path(QStringLiteral("foreign.bin")));
    DownloadItemPtr foreign = other.downloadSimpleFile(url(QStringLiteral("/file.bin")), kLocalHost,
                                                       foreignOutput, DS::BEHAVIOR_ALWAYS_DOWNLOAD);
    DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("f.bin")));
    const DS::DownloadId id = item->getId();

    struct Row
    {
        std::string name;
        std::function<void()> release;
        QString expected;
    };
    const std::vector<Row> rows = {
        { "null item", [&] { manager->releaseDownload(DownloadItemPtr()); },
          QStringLiteral("Release request rejected: NULL pointer") },
        { "another manager's", [&] { manager->releaseDownload(foreign); },
          QStringLiteral("Release request rejected: Wrong manager (ptr=") + pointerOf(foreign.data())
              + QLatin1Char(')') },
        { "first release", [&] { manager->releaseDownload(id); }, QStringLiteral("Download #1 released") },
        // Gone: the id finds nothing.
        { "second release", [&] { manager->releaseDownload(id); },
          QStringLiteral("Release request rejected: NULL pointer") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dltest::DebugCapture debug;
        row.release();
        EXPECT_EQ(releaseLines(debug.messages()).value(releaseLines(debug.messages()).size() - 1),
                  row.expected)
            << releaseLines(debug.messages()).join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(other.hasDownload(foreign->getId()));
    EXPECT_FALSE(foreign.isNull());
    EXPECT_EQ(reported.released(), (std::vector<DS::DownloadId> { id }));
}

TEST_F(DownloadReleaseTest, aPendingDownloadIsWithdrawnAndNeverRuns)
{
    serveDefault();
    DownloadItemPtr blocker = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("hold.bin")));
    ASSERT_TRUE(manager->startDownload(blocker));
    ASSERT_TRUE(reported.waitForStarted(blocker->getId()));
    DownloadItemPtr pending = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("f.bin")));
    ASSERT_TRUE(manager->startDownload(pending));
    const DS::DownloadId id = pending->getId();
    std::vector<DS::DownloadStatus> statusWhenReleased;
    QObject::connect(pending.data(), &DownloadItem::downloadReleased,
                     [&] { statusWhenReleased.push_back(pending->getStatus()); });

    manager->releaseDownload(pending);
    EXPECT_TRUE(pending.isNull());
    EXPECT_EQ(statusWhenReleased, (std::vector<DS::DownloadStatus> { DS::DS_PENDING }));
    blocker->abort();
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(requestsFor("/file.bin"), 0);
    EXPECT_TRUE(reported.statusesOf(id).empty());
    EXPECT_EQ(reported.released(), (std::vector<DS::DownloadId> { id }));
}

TEST_F(DownloadReleaseTest, aRunningDownloadIsAbortedAndWaitedForBeforeItGoes)
{
    serveDefault();
    DownloadItemPtr item = running();
    const DS::DownloadId id = item->getId();
    // The path stays reported as downloading until the transfer has ended.
    EXPECT_TRUE(manager->isDownloading(path(QStringLiteral("hold1.bin"))));
    manager->releaseDownload(item);
    EXPECT_TRUE(item.isNull());
    EXPECT_FALSE(manager->isDownloading(path(QStringLiteral("hold1.bin"))));
    EXPECT_EQ(reported.events(),
              (std::vector<QString> { QStringLiteral("finished %1 5").arg(id),
                                      QStringLiteral("released %1").arg(id) }));
    // Neither the output nor the download's partial file is left.
    EXPECT_TRUE(QDir(dir.path()).entryList({ QStringLiteral("hold1.bin*") }, QDir::Files).isEmpty());
}

TEST_F(DownloadReleaseTest, completedTreesGoChildrenFirst)
{
    serveDefault();
    struct Row
    {
        std::string name;
        // Statuses of parent, first child, second child, a lone download.
        std::vector<DS::DownloadStatus> statuses;
        std::vector<bool> kept;
    };
    const std::vector<Row> rows = {
        { "all finished",
          { DS::DS_SUCCESS, DS::DS_SUCCESS, DS::DS_STALLED, DS::DS_CANCELLED },
          { false, false, false, false } },
        { "a child unfinished keeps its parent",
          { DS::DS_SUCCESS, DS::DS_SUCCESS, DS::DS_NEVER_STARTED, DS::DS_SUCCESS },
          { true, false, true, false } },
        { "an unfinished parent stays",
          { DS::DS_POST_PROCESSING, DS::DS_SUCCESS, DS::DS_SUCCESS, DS::DS_NEVER_STARTED },
          { true, false, false, true } },
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DownloadItemPtr> items;
        for (int i = 0; i < 4; ++i) {
            items.push_back(simpleItem(QStringLiteral("/file.bin"),
                                       path(QStringLiteral("t%1-%2.bin").arg(round).arg(i))));
        }
        ++round;
        items[0]->addChildDownload(items[1]);
        items[0]->addChildDownload(items[2]);
        for (size_t i = 0; i < items.size(); ++i) {
            items[i]->changeStatus(row.statuses[i], QString(), true);
        }
        manager->releaseCompletedDownloads();
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(!items[i].isNull(), row.kept[i]) << "download " << i;
        }
        // What stays goes now.
        for (const DownloadItemPtr& item : items) {
            if (!item.isNull()) {
                item->changeStatus(DS::DS_SUCCESS, QString(), true);
            }
        }
        manager->releaseCompletedDownloads();
        EXPECT_TRUE(manager->getDownloads().isEmpty());
    }
}

TEST_F(DownloadReleaseTest, cancellingAllAbortsEveryUnfinishedDownloadAndKeepsThem)
{
    serveDefault();
    DownloadItemPtr runningItem = running();
    DownloadItemPtr blocker = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("b.bin")));
    ASSERT_TRUE(manager->startDownload(blocker));
    ASSERT_TRUE(reported.waitForStarted(blocker->getId()));
    DownloadItemPtr pending = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("p.bin")));
    ASSERT_TRUE(manager->startDownload(pending));
    DownloadItemPtr fresh = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("n.bin")));
    DownloadItemPtr done = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("d.bin")));
    done->changeStatus(DS::DS_SUCCESS, QString(), true);

    manager->cancelAllDownloads();
    manager->waitAllDownloadForFinish();
    for (const DownloadItemPtr& item : { runningItem, blocker, pending, fresh }) {
        SCOPED_TRACE(item->objectName().toStdString());
        EXPECT_EQ(item->getStatus(), DS::DS_CANCELLED);
        EXPECT_EQ(reported.statusesOf(item->getId()), (std::vector<DS::DownloadStatus> { DS::DS_CANCELLED }));
    }
    EXPECT_EQ(done->getStatus(), DS::DS_SUCCESS);
    EXPECT_EQ(manager->getDownloads().size(), 5);
    EXPECT_EQ(requestsFor("/file.bin"), 0);
}

// Running downloads that a cancel ends together all find every download
// finished: the manager reports that once. Each end waits, before the manager
// looks at it, until every download has ended.
TEST_F(DownloadReleaseTest, cancellingAllReportsCompletionOnce)
{
    serveDefault();
    const int perPool = 4;
    manager->setMaxParallelDownloandsCount(perPool);
    manager->setMaxParallelPriorityDownloandsCount(perPool);
    std::vector<DownloadItemPtr> items;
    for (int i = 0; i < 3 * perPool; ++i) {
        items.push_back(simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("c%1.bin").arg(i))));
    }
    const auto allFinished = [&items] {
        return std::all_of(items.begin(), items.end(),
                           [](const DownloadItemPtr& item) { return item->isFinished(); });
    };
    std::atomic<int> completions { 0 };
    QObject::connect(
        manager.get(), &DownloadManager::downloadsCompleted, manager.get(), [&completions] { ++completions; },
        Qt::DirectConnection);
    QThread* const testThread = QThread::currentThread();
    QObject::connect(
        manager.get(), &DownloadManager::downloadFinished, manager.get(),
        [&allFinished, testThread](DS::DownloadId, DS::DownloadStatus) {
            if (QThread::currentThread() == testThread) {
                return;
            }
            QElapsedTimer guard;
            guard.start();
            while (!allFinished() && guard.elapsed() < vqtest::kHangGuardMs) {
                QThread::msleep(2);
            }
        },
        Qt::DirectConnection);

    // A pool's worth running on each pool, the rest waiting.
    for (int i = 0; i < 3 * perPool; ++i) {
        ASSERT_TRUE(i < perPool ? manager->startPriorityDownload(items[i])
                                : manager->startDownload(items[i]));
    }
    for (int i = 0; i < 2 * perPool; ++i) {
        ASSERT_TRUE(reported.waitForStarted(items[i]->getId()));
    }
    manager->cancelAllDownloads();
    for (const DownloadItemPtr& item : items) {
        ASSERT_TRUE(reported.waitForFinished(item->getId()));
    }
    manager->waitAllDownloadForFinish();
    EXPECT_TRUE(allFinished());
    EXPECT_EQ(completions, 1);
}

TEST_F(DownloadReleaseTest, destroyingTheManagerReleasesEveryDownload)
{
    serveDefault();
    DownloadItemPtr finished = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("f.bin")));
    ASSERT_TRUE(manager->startPriorityDownload(finished));
    ASSERT_TRUE(reported.waitForFinished(finished->getId()));
    DownloadItemPtr runningItem = running();
    DownloadItemPtr blocker = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("b.bin")));
    ASSERT_TRUE(manager->startDownload(blocker));
    ASSERT_TRUE(reported.waitForStarted(blocker->getId()));
    DownloadItemPtr pending = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("p.bin")));
    ASSERT_TRUE(manager->startDownload(pending));

    QStringList messages;
    {
        dltest::DebugCapture debug;
        manager.reset();
        messages = debug.messages();
    }
    for (const DownloadItemPtr& item : { runningItem, blocker, pending, finished }) {
        EXPECT_TRUE(item.isNull());
    }
    std::vector<DS::DownloadId> released = reported.released();
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<DS::DownloadId> { 1, 2, 3, 4 }));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.first(), QStringLiteral("destructor DownloadManager ..."));
    EXPECT_EQ(messages.value(1), QStringLiteral("Cancelling all downloads"));
    // Every download is released before the manager's last step.
    const int end = messages.indexOf(QStringLiteral("destructor DownloadManager OK"));
    EXPECT_GT(end, messages.lastIndexOf(QRegularExpression(QStringLiteral(".* released$"))));
    EXPECT_TRUE(messages.mid(end).contains(QStringLiteral("destructor threadPool OK")));
    EXPECT_EQ(requestsFor("/file.bin"), 1);
}

// A listener connected directly to the end of a download runs inside the
// transfer's own run: releasing the download there must not wait for that
// run, and a listener of the release may use the manager.
TEST_F(DownloadReleaseTest, listenersMayReleaseAndCallTheManager)
{
    serveDefault();
    dltest::Deadline deadline("a release waiting for its own caller", std::chrono::seconds(60));
    std::atomic<int> seenByReleaseListener { -1 };
    QObject::connect(
        manager.get(), &DownloadManager::downloadFinished, manager.get(),
        [this](DS::DownloadId id, DS::DownloadStatus) { manager->releaseDownload(id); },
        Qt::DirectConnection);
    QObject::connect(
        manager.get(), &DownloadManager::downloadReleased, manager.get(),
        [this, &seenByReleaseListener](DS::DownloadId) {
            seenByReleaseListener = manager->getDownloads().size();
        },
        Qt::DirectConnection);
    DownloadItemPtr first = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("a.bin")));
    DownloadItemPtr second = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("b.bin")));
    ASSERT_TRUE(manager->startDownload(first));
    ASSERT_TRUE(vqtest::waitUntil([&] { return first.isNull(); }, 20000));
    EXPECT_EQ(seenByReleaseListener, 1);
    EXPECT_EQ(dltest::readFile(path(QStringLiteral("a.bin"))), content);
    // And from the releasing thread itself.
    manager->releaseDownload(second);
    EXPECT_EQ(seenByReleaseListener, 0);
    deadline.done();
}

// Listeners of the credentials question, connected directly, release their
// downloads, some after answering with other credentials, while the test
// thread releases a third of them at the same time and other transfers run:
// every release returns, each download ends at most once, as cancelled when
// its listener released it, and goes, no file of any of them is left, and
// the toolkit warns of nothing.
TEST_F(DownloadReleaseTest, releasesFromCredentialsListenersEndTheirDownloads)
{
    servePaths({
        { "/auth.bin",
          { Server::write(Server::response(401, "Unauthorized",
                                           { { "WWW-Authenticate", "Basic realm=\"files\"" } }, "no")) } },
    });
    dltest::Deadline deadline("releases from credentials listeners", std::chrono::seconds(240));
    dltest::DebugCapture debug;
    manager->setMaxParallelDownloandsCount(4);
    manager->setMaxParallelPriorityDownloandsCount(4);
    constexpr int kItems = 90;
    std::atomic<int> asked { 0 };
    std::atomic<int> releasedCount { 0 };
    QObject::connect(
        manager.get(), &DownloadManager::downloadReleased, manager.get(),
        [&](DS::DownloadId) { ++releasedCount; }, Qt::DirectConnection);
    const QString folder = path(QStringLiteral("auth"));
    std::vector<DownloadItemPtr> items;
    for (int i = 0; i < kItems; ++i) {
        DownloadItemPtr item = simpleItem(QStringLiteral("/auth.bin"),
                                          QDir(folder).filePath(QStringLiteral("a%1.bin").arg(i)));
        ASSERT_FALSE(item.isNull());
        const bool answers = i % 3 == 1;
        QObject::connect(
            item.data(), &DownloadItem::authentificationFailed, item.data(),
            [this, answers, &asked](DownloadItemPtr itemAsked, QString* user, QString* password,
                                    bool* failure) {
                ++asked;
                if (answers) {
                    *user = QStringLiteral("alice");
                    *password = QStringLiteral("other");
                    *failure = false;
                }
                manager->releaseDownload(itemAsked);
            },
            Qt::DirectConnection);
        items.push_back(item);
    }
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(i % 2 == 0 ? manager->startDownload(items[i]) : manager->startPriorityDownload(items[i]));
        if (i % 3 == 2) {
            manager->releaseDownload(items[i]);
        }
    }
    ASSERT_TRUE(vqtest::waitUntil([&] { return releasedCount == kItems; }));
    manager->waitAllDownloadForFinish();
    for (const DownloadItemPtr& item : items) {
        EXPECT_TRUE(item.isNull());
    }
    EXPECT_GE(asked, 2 * kItems / 3);
    for (int i = 0; i < kItems; ++i) {
        SCOPED_TRACE(i);
        const std::vector<DS::DownloadStatus> ends = reported.statusesOf(DS::DownloadId(i + 1));
        if (i % 3 != 2) {
            // Released by its listener, inside its transfer.
            EXPECT_EQ(ends, std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
        } else {
            // Released by the test thread while pending (withdrawn, never
            // ending), once its transfer runs (aborted), or as its reply
            // fails, the listener's release refused (that failure is its
            // end): at most one end, never a success.
            EXPECT_LE(ends.size(), 1u);
            for (const DS::DownloadStatus status : ends) {
                EXPECT_TRUE(status == DS::DS_CANCELLED
                            || int(status) == int(QNetworkReply::AuthenticationRequiredError))
                    << int(status);
            }
        }
    }
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString(), "");
    EXPECT_EQ(debug.warnings().join(QLatin1Char('\n')).toStdString(), "");
    deadline.done();
}

// Downloads released at every point of their life while others run: never
// started, pending, leaving the queue, transferring, finished. Each release
// returns with the download gone and nothing of it left running.
TEST_F(DownloadReleaseTest, releasesRacingWithTransfersLeaveNothingBehind)
{
    serveDefault();
    dltest::Deadline deadline("releases racing with transfers", std::chrono::seconds(240));
    manager->setMaxParallelDownloandsCount(4);
    manager->setMaxParallelPriorityDownloandsCount(4);
    constexpr int kItems = 120;
    std::atomic<int> releasedCount { 0 };
    QObject::connect(
        manager.get(), &DownloadManager::downloadReleased, manager.get(),
        [&](DS::DownloadId) { ++releasedCount; }, Qt::DirectConnection);
    std::atomic<bool> stop { false };
    std::thread reader([&] {
        while (!stop) {
            quint64 done = 0;
            quint64 total = 0;
            manager->getGlobalProgress(done, total);
            manager->isDownloading(path(QStringLiteral("r7.bin")));
            manager->getActiveDownloadCount();
        }
    });
    for (int i = 0; i < kItems; ++i) {
        DownloadItemPtr item
            = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("r%1.bin").arg(i)));
        if (i % 3 == 0) {
            manager->startDownload(item);
        } else if (i % 3 == 1) {
            manager->startPriorityDownload(item);
        }
        if (i % 5 == 2) {
            QThread::usleep(500);
        }
        manager->releaseDownload(item);
        EXPECT_TRUE(item.isNull());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(releasedCount, kItems);
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

} // namespace
