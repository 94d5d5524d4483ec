// Releasing downloads, cancelling them all and destroying the manager: the
// release messages, refusals, what happens to pending and running downloads,
// finished trees, listeners that call back into the manager, releases racing
// with running transfers, and releases by listeners of a change of status
// while the start, abort or end report that made it still uses the download.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "ManagerTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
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

// The ways a download is put on a pool.
enum class StartKind
{
    Normal,
    Priority,
    Retry,
    PriorityRetry
};

bool isRetry(StartKind p_eKind)
{
    return p_eKind == StartKind::Retry || p_eKind == StartKind::PriorityRetry;
}

bool startBy(DownloadManager& p_kManager, StartKind p_eKind, const DownloadItemPtr& p_pkItem)
{
    switch (p_eKind) {
    case StartKind::Normal:
        return p_kManager.startDownload(p_pkItem);
    case StartKind::Priority:
        return p_kManager.startPriorityDownload(p_pkItem);
    case StartKind::Retry:
        return p_kManager.retryDownload(p_pkItem);
    case StartKind::PriorityRetry:
        return p_kManager.retryPriorityDownload(p_pkItem);
    }
    return false;
}

const std::vector<std::pair<std::string, StartKind>> kStartKinds = {
    { "start", StartKind::Normal },
    { "priority start", StartKind::Priority },
    { "retry", StartKind::Retry },
    { "priority retry", StartKind::PriorityRetry },
};
const std::vector<std::pair<std::string, StartKind>> kRetryKinds = {
    { "retry", StartKind::Retry },
    { "priority retry", StartKind::PriorityRetry },
};

const QByteArray kOlder = "the older download";

class DownloadReleaseTest : public dltest::ManagerTest
{
protected:
    const QByteArray content = body(30000);
    // A download of /hold.bin, or of another path, whose output, in a folder
    // of the test's own, holds an older file.
    DownloadItemPtr itemOverOlderFile(const QString& p_sName,
                                      DS::DownloadBehavior p_eBehavior = DS::BEHAVIOR_ALWAYS_DOWNLOAD,
                                      const QString& p_sUrlPath = QStringLiteral("/hold.bin"))
    {
        EXPECT_TRUE(QDir().mkpath(olderFolder()));
        EXPECT_TRUE(dltest::writeFile(QDir(olderFolder()).filePath(p_sName), kOlder));
        return simpleItem(p_sUrlPath, QDir(olderFolder()).filePath(p_sName), p_eBehavior);
    }
    QString olderFolder() const { return path(QStringLiteral("older")); }
    // The output alone, with its older file: no partial file of its download.
    void expectOlderFileAlone(const QString& p_sName) const
    {
        EXPECT_EQ(QDir(olderFolder())
                      .entryList({ p_sName + QLatin1Char('*') }, QDir::Files | QDir::Hidden)
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  p_sName.toStdString());
        EXPECT_EQ(dltest::readFile(QDir(olderFolder()).filePath(p_sName)), kOlder);
    }
    // Lets a finished download be retried: the listeners connected next hear
    // of no earlier change.
    void finishForRetry(const DownloadItemPtr& p_pkItem) const
    {
        p_pkItem->abort();
        QMetaObject::invokeMethod(
            p_pkItem.data(), [] {}, Qt::BlockingQueuedConnection);
    }
    void serveDefault()
    {
        servePaths({
            { "/file.bin", { Server::write(Server::response(200, "OK", {}, content)) } },
            { "/hold.bin", { Server::write(headOf(content) + content.left(1000)), Server::hold() } },
            // The server asks for credentials.
            { "/auth.bin",
              { Server::write(Server::response(
                  401, "Unauthorized", { { "WWW-Authenticate", "Basic realm=\"files\"" } }, "no")) } },
        });
    }
    // A listener that, the first time it is called, says so through
    // p_kListening and waits until p_kFreed is set.
    static std::function<void()> waitingOnceUntil(std::atomic<bool>& p_kListening,
                                                  std::atomic<bool>& p_kFreed)
    {
        return [&p_kListening, &p_kFreed] {
            if (!p_kListening.exchange(true)) {
                while (!p_kFreed) {
                    QThread::msleep(1);
                }
            }
        };
    }
    // Destroys the manager on the test thread while a listener waits for
    // p_kFreed, which is set once the debug output shows the note of a wait
    // of the destruction: that note is written between the destruction's
    // first steps and its last one.
    void expectTheDestructionToNote(const QString& p_sNote, std::atomic<bool>& p_kFreed)
    {
        dltest::DebugCapture debug;
        std::thread freeing([&debug, &p_kFreed, &p_sNote] {
            vqtest::waitUntil([&debug, &p_sNote] { return debug.warnings().contains(p_sNote); }, 30000);
            p_kFreed = true;
        });
        {
            dltest::Deadline destruction("the manager's destruction while a listener waits",
                                         std::chrono::seconds(90));
            manager.reset();
            destruction.done();
        }
        freeing.join();
        const QStringList messages = debug.messages();
        const int noted = messages.indexOf(p_sNote);
        EXPECT_GT(noted, messages.indexOf(QStringLiteral("Cancelling all downloads")))
            << debug.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_LT(noted, messages.indexOf(QStringLiteral("destructor DownloadManager OK")));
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
        // Not listed here: it is not read, and so not told from one this
        // manager released before.
        { "another manager's", [&] { manager->releaseDownload(foreign); },
          QStringLiteral("Release request rejected: No more in DownloadManager (ptr=")
              + pointerOf(foreign.data()) + QLatin1Char(')') },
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

// A listener releases the download while the start or retry that set its
// status still queues it: the listener of that change, on the items' thread,
// with the start held in its downloadWaiting until the release has returned
// or only until the manager no longer lists the download (the release then
// ends it while the start goes on), or the start's own listener of
// downloadWaiting. The download ends cancelled, once, stays until the start
// is done with it, never runs and leaves the older output alone; the start
// reports that it queued nothing.
TEST_F(DownloadReleaseTest, aReleaseWhileItsStartQueuesTheDownloadEndsItCancelledOnce)
{
    serveDefault();
    dltest::Deadline deadline("releases while starts queue their downloads", std::chrono::seconds(240));
    enum class Release
    {
        // By the listener of the first status change; the start goes on
        // once the release has returned.
        ByFirstChangeListener,
        // The same; the start goes on once the download is no longer listed.
        ByFirstChangeListenerUnlisted,
        // By the listener of downloadWaiting, on the starting thread.
        ByWaitingListener
    };
    struct Row
    {
        std::string name;
        StartKind start;
        Release release;
        // The start meets a release still under way in only a few rounds.
        int rounds;
    };
    std::vector<Row> rows;
    for (const auto& kind : kStartKinds) {
        rows.push_back({ kind.first + ", released by the first change's listener", kind.second,
                         Release::ByFirstChangeListener, 25 });
        rows.push_back({ kind.first + ", released by the first change's listener, going on once unlisted",
                         kind.second, Release::ByFirstChangeListenerUnlisted, 100 });
        rows.push_back({ kind.first + ", released by the waiting listener", kind.second,
                         Release::ByWaitingListener, 25 });
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        for (int round = 0; round < row.rounds; ++round) {
            SCOPED_TRACE(row.name + " #" + std::to_string(round));
            const QString name = QStringLiteral("w%1-%2.bin").arg(r).arg(round);
            const DownloadItemPtr item = itemOverOlderFile(name);
            ASSERT_FALSE(item.isNull());
            const DS::DownloadId id = item->getId();
            if (isRetry(row.start)) {
                finishForRetry(item);
            }
            const dltest::EndsSeen seen(*item);
            const size_t endsBefore = seen.ends().size();
            DownloadItem* const raw = item.data();
            std::atomic<bool> aliveWhileQueued { true };
            if (row.release == Release::ByWaitingListener) {
                QObject::connect(
                    raw, &DownloadItem::downloadWaiting, raw,
                    [this, raw, &seen, &aliveWhileQueued](DS::DownloadId) {
                        manager->releaseDownload(DownloadItemPtr(raw));
                        aliveWhileQueued = !seen.deleted();
                    },
                    Qt::DirectConnection);
            } else {
                const std::shared_ptr<std::atomic<bool>> released
                    = dltest::releaseOnFirstChange(*manager, *raw);
                const bool untilUnlisted = row.release == Release::ByFirstChangeListenerUnlisted;
                QObject::connect(
                    raw, &DownloadItem::downloadWaiting, raw,
                    [this, id, untilUnlisted, released, &seen, &aliveWhileQueued](DS::DownloadId) {
                        if (untilUnlisted) {
                            QElapsedTimer waited;
                            waited.start();
                            while (manager->hasDownload(id) && waited.elapsed() < vqtest::kHangGuardMs) { }
                        } else {
                            dltest::awaitFlag(*released);
                        }
                        aliveWhileQueued = !seen.deleted();
                    },
                    Qt::DirectConnection);
            }
            EXPECT_FALSE(startBy(*manager, row.start, item));
            EXPECT_TRUE(aliveWhileQueued);
            ASSERT_TRUE(reported.waitForReleased(id));
            const std::vector<DS::DownloadStatus> ends = seen.ends();
            EXPECT_EQ(std::vector<DS::DownloadStatus>(ends.begin() + std::ptrdiff_t(endsBefore), ends.end()),
                      (std::vector<DS::DownloadStatus> { DS::DS_CANCELLED }));
            EXPECT_EQ(seen.texts().mid(int(endsBefore)),
                      QStringList { QStringLiteral("Download cancelled") });
            expectOlderFileAlone(name);
        }
    }
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(requestsFor("/hold.bin"), 0);
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// The race itself, nothing held back: a listener of the first status change
// releases the download on the items' thread while its start or retry goes
// on, many times. Wherever the release falls (while the start queues it, while
// it waits in its pool, while it transfers), it returns, the download ends at
// most once, cancelled, and goes, and no file of it is left: the output keeps
// its older file.
TEST_F(DownloadReleaseTest, releasesFromListenersOfTheFirstChangeRaceWithTheirStarts)
{
    serveDefault();
    dltest::Deadline deadline("releases racing with their starts", std::chrono::seconds(240));
    constexpr int kRounds = 100;
    for (size_t k = 0; k < kStartKinds.size(); ++k) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(kStartKinds[k].first + " #" + std::to_string(round));
            const QString name = QStringLiteral("r%1-%2.bin").arg(k).arg(round);
            const DownloadItemPtr item = itemOverOlderFile(name);
            ASSERT_FALSE(item.isNull());
            const DS::DownloadId id = item->getId();
            if (isRetry(kStartKinds[k].second)) {
                finishForRetry(item);
            }
            const dltest::EndsSeen seen(*item);
            const size_t endsBefore = seen.ends().size();
            dltest::releaseOnFirstChange(*manager, *item);
            startBy(*manager, kStartKinds[k].second, item);
            ASSERT_TRUE(reported.waitForReleased(id));
            const std::vector<DS::DownloadStatus> ends = seen.ends();
            EXPECT_LE(ends.size() - endsBefore, 1u);
            for (size_t e = endsBefore; e < ends.size(); ++e) {
                EXPECT_EQ(ends[e], DS::DS_CANCELLED);
            }
            expectOlderFileAlone(name);
        }
    }
    manager->waitAllDownloadForFinish();
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// Releases the download from the first end it reports, on the thread that
// reports it.
void releaseOnFirstEnd(DownloadManager& p_kManager, DownloadItem& p_kItem)
{
    const auto heard = std::make_shared<std::atomic<bool>>(false);
    DownloadItem* const item = &p_kItem;
    QObject::connect(
        item, &DownloadItem::downloadFinished, item,
        [&p_kManager, item, heard](DownloadManager::DownloadId, DownloadManager::DownloadStatus) {
            if (!heard->exchange(true)) {
                p_kManager.releaseDownload(DownloadItemPtr(item));
            }
        },
        Qt::DirectConnection);
}

// Ends reported on the items' thread after the start has returned: a file
// taken from the cache, a start its cache question cancels, a start refused
// because another download writes its output, a flash file taken from the
// cache, which reports its end twice. A listener of the status change that
// goes with the end, or of the first end, releases the download: every end
// is reported all the same, once, with its status and text, the download goes
// after them, and the older output stays.
TEST_F(DownloadReleaseTest, endsReportedOnTheItemsThreadReachTheListenersOfADownloadReleasedOnTheirWay)
{
    serveDefault();
    dltest::Deadline deadline("ends reported on the items' thread", std::chrono::seconds(240));
    std::atomic<bool> cancelQuestions { false };
    QObject::connect(
        manager.get(), &DownloadManager::downloadInCacheAction, manager.get(),
        [&cancelQuestions](DS::DownloadActionAnswer* answer, DownloadItem*, bool) {
            if (cancelQuestions) {
                *answer = DS::ANSWER_CANCEL;
            }
        },
        Qt::DirectConnection);
    const QByteArray flashFile = R"({"flash": {"version": "2.0"}})";
    enum class Kind
    {
        Simple,
        // Another download writes the output meanwhile.
        OutputHeld,
        Flash
    };
    struct Row
    {
        std::string name;
        Kind kind;
        bool cancelQuestion;
        // Released by the listener of the first end; otherwise by that of
        // the first status change.
        bool onFirstEnd;
        bool started;
        std::vector<DS::DownloadStatus> ends;
        // The status text at each end; "{output}" and "{holder}" stand for
        // the output and the other download's name.
        QString text;
    };
    const QString inCache = QStringLiteral("File already in cache");
    const std::vector<Row> rows = {
        { "taken from the cache", Kind::Simple, false, false, true, { DS::DS_SUCCESS }, inCache },
        { "cancelled by its question",
          Kind::Simple,
          true,
          false,
          false,
          { DS::DS_CANCELLED },
          QStringLiteral("Download cancelled by the user") },
        { "output held by another download",
          Kind::OutputHeld,
          false,
          false,
          false,
          { DS::DS_OUTPUT_ERROR },
          QStringLiteral("Output {output} is already being downloaded by {holder}") },
        { "flash file taken from the cache",
          Kind::Flash,
          false,
          true,
          true,
          { DS::DS_POST_PROCESSING, DS::DS_SUCCESS },
          inCache + QLatin1Char('|') + inCache },
    };
    constexpr int kRounds = 30;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        cancelQuestions = row.cancelQuestion;
        const QString name
            = row.kind == Kind::Flash ? QStringLiteral("flash.json") : QStringLiteral("m%1.bin").arg(r);
        const QString output = QDir(olderFolder()).filePath(name);
        DownloadItemPtr holder;
        if (row.kind == Kind::OutputHeld) {
            holder = itemOverOlderFile(name);
            ASSERT_TRUE(manager->startPriorityDownload(holder));
            // Its request reaches the server: the downloads started below
            // send none.
            ASSERT_TRUE(vqtest::waitUntil([this] { return requestsFor("/hold.bin") == 1; }));
        }
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(row.name + " #" + std::to_string(round));
            DownloadItemPtr item;
            if (row.kind == Kind::Flash) {
                ASSERT_TRUE(dltest::writeFile(output, flashFile));
                item = manager->downloadFlashFile(url(QStringLiteral("/f/flash.json")), kLocalHost,
                                                  QDir(olderFolder()), DS::BEHAVIOR_USE_CACHE);
            } else {
                item = itemOverOlderFile(name, DS::BEHAVIOR_USE_CACHE);
            }
            ASSERT_FALSE(item.isNull());
            const DS::DownloadId id = item->getId();
            const dltest::EndsSeen seen(*item);
            if (row.onFirstEnd) {
                releaseOnFirstEnd(*manager, *item);
            } else {
                dltest::releaseOnFirstChange(*manager, *item);
            }
            EXPECT_EQ(manager->startDownload(item), row.started);
            ASSERT_TRUE(reported.waitForReleased(id));
            EXPECT_EQ(seen.ends(), row.ends);
            QString text = row.text;
            text.replace(QStringLiteral("{output}"), output);
            if (!holder.isNull()) {
                text.replace(QStringLiteral("{holder}"), holder->objectName());
            }
            EXPECT_EQ(seen.texts().join(QLatin1Char('|')).toStdString(), text.toStdString());
            EXPECT_EQ(dltest::readFile(output), row.kind == Kind::Flash ? flashFile : kOlder);
        }
        if (!holder.isNull()) {
            manager->releaseDownload(holder);
            expectOlderFileAlone(name);
        }
    }
    EXPECT_EQ(requestsFor("/hold.bin"), 1);
    EXPECT_EQ(requestsFor("/f/flash.json"), 0);
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// Ends reported on the caller's thread: an abort, a cancel of all
// downloads, a parent's completion when its last child ends. The listener of
// the status change that goes with the end releases the download on the
// items' thread while the end is reported, the report waiting in its listener
// until the release has returned: the download stays until the report is
// done, the end is reported once, and the download goes after it.
TEST_F(DownloadReleaseTest, endsReportedOnTheCallersThreadKeepTheDownloadReleasedMeanwhile)
{
    serveDefault();
    dltest::Deadline deadline("ends reported on the caller's thread", std::chrono::seconds(240));
    struct Row
    {
        std::string name;
        // The download is a parent post-processing, its child unfinished.
        bool parent;
        // Ends the download, given its child.
        std::function<void(DownloadItem& item, DownloadItem& child)> end;
        DS::DownloadStatus status;
        QString text;
    };
    const std::vector<Row> rows = {
        { "abort", false, [](DownloadItem& item, DownloadItem&) { item.abort(); }, DS::DS_CANCELLED,
          QStringLiteral("Download cancelled") },
        { "cancel of all downloads", false,
          [this](DownloadItem&, DownloadItem&) { manager->cancelAllDownloads(); }, DS::DS_CANCELLED,
          QStringLiteral("Download cancelled") },
        { "completion by the last child", true, [](DownloadItem&, DownloadItem& child) { child.abort(); },
          DS::DS_SUCCESS, QStringLiteral("unpacked") },
    };
    constexpr int kRounds = 30;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(row.name + " #" + std::to_string(round));
            const DownloadItemPtr item = itemOverOlderFile(QStringLiteral("e%1-%2.bin").arg(r).arg(round));
            ASSERT_FALSE(item.isNull());
            const DS::DownloadId id = item->getId();
            // A download that never starts, there to complete its parent
            // when it is cancelled.
            const DownloadItemPtr child = simpleItem(
                QStringLiteral("/file.bin"), path(QStringLiteral("child%1-%2.bin").arg(r).arg(round)));
            ASSERT_FALSE(child.isNull());
            if (row.parent) {
                item->addChildDownload(child);
                item->changeStatus(DS::DS_POST_PROCESSING, QStringLiteral("unpacked"), true);
                // Heard of before the listener below is connected.
                QMetaObject::invokeMethod(
                    item.data(), [] {}, Qt::BlockingQueuedConnection);
            }
            const dltest::EndsSeen seen(*item);
            const std::shared_ptr<std::atomic<bool>> released = dltest::releaseOnFirstChange(*manager, *item);
            std::atomic<bool> aliveWhileReported { true };
            QObject::connect(
                item.data(), &DownloadItem::downloadFinished, item.data(),
                [released, &seen, &aliveWhileReported](DS::DownloadId, DS::DownloadStatus) {
                    dltest::awaitFlag(*released);
                    aliveWhileReported = !seen.deleted();
                },
                Qt::DirectConnection);
            row.end(*item, *child);
            EXPECT_TRUE(aliveWhileReported);
            ASSERT_TRUE(reported.waitForReleased(id));
            EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { row.status });
            EXPECT_EQ(seen.texts(), QStringList { row.text });
            manager->releaseDownload(child);
        }
    }
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(requestsFor("/hold.bin"), 0);
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// A listener of a retry's reset to never started cancels the download while
// the retry goes on; the retry is held in its downloadWaiting, should it get
// there, until the cancel has returned. The cancel wins: the retry reports
// that it queued nothing, the download ends once, cancelled, never runs and
// leaves the older output alone.
TEST_F(DownloadReleaseTest, aCancelFromAListenerOfARetrysResetWins)
{
    serveDefault();
    dltest::Deadline deadline("cancels from listeners of a retry's reset", std::chrono::seconds(240));
    constexpr int kRounds = 30;
    for (size_t r = 0; r < kRetryKinds.size(); ++r) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(kRetryKinds[r].first + " #" + std::to_string(round));
            const QString name = QStringLiteral("x%1-%2.bin").arg(r).arg(round);
            const DownloadItemPtr item
                = itemOverOlderFile(name, DS::BEHAVIOR_ALWAYS_DOWNLOAD, QStringLiteral("/file.bin"));
            ASSERT_FALSE(item.isNull());
            finishForRetry(item);
            const dltest::EndsSeen seen(*item);
            DownloadItem* const raw = item.data();
            const auto cancelled = std::make_shared<std::atomic<bool>>(false);
            const auto heard = std::make_shared<std::atomic<bool>>(false);
            QObject::connect(
                raw, &DownloadItem::statusChanged, raw,
                [raw, heard, cancelled](DS::DownloadId, DS::DownloadStatus, DS::DownloadStatus) {
                    if (!heard->exchange(true)) {
                        raw->abort();
                        *cancelled = true;
                    }
                },
                Qt::DirectConnection);
            QObject::connect(
                raw, &DownloadItem::downloadWaiting, raw,
                [cancelled](DS::DownloadId) { dltest::awaitFlag(*cancelled); }, Qt::DirectConnection);

            EXPECT_FALSE(startBy(*manager, kRetryKinds[r].second, item));
            ASSERT_TRUE(dltest::awaitFlag(*cancelled));
            manager->waitAllDownloadForFinish();
            EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
            EXPECT_EQ(seen.texts(), QStringList { QStringLiteral("Download cancelled") });
            expectOlderFileAlone(name);
            manager->releaseDownload(item);
        }
    }
    EXPECT_EQ(requestsFor("/file.bin"), 0);
    deadline.done();
}

// The caller cancels a pending download, and a listener of the cancel, on
// the items' thread, starts it again by a retry. The retry reports that it
// queued the download, and the download runs once its pool is free: it ends
// cancelled, then succeeds. A download occupies each pool meanwhile, so that
// the retried one runs only after the cancel has been reported.
TEST_F(DownloadReleaseTest, aRetryFromAListenerOfACancelRuns)
{
    serveDefault();
    dltest::Deadline deadline("retries from listeners of a cancel", std::chrono::seconds(240));
    constexpr int kRounds = 30;
    for (size_t r = 0; r < kRetryKinds.size(); ++r) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(kRetryKinds[r].first + " #" + std::to_string(round));
            const DownloadItemPtr normalBlocker = simpleItem(
                QStringLiteral("/hold.bin"), path(QStringLiteral("bn%1-%2.bin").arg(r).arg(round)));
            ASSERT_TRUE(manager->startDownload(normalBlocker));
            const DownloadItemPtr priorityBlocker = running();
            ASSERT_TRUE(reported.waitForStarted(normalBlocker->getId()));
            const QString output = path(QStringLiteral("y%1-%2.bin").arg(r).arg(round));
            const DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), output);
            ASSERT_TRUE(manager->startDownload(item));
            const dltest::EndsSeen seen(*item);
            DownloadItem* const raw = item.data();
            const auto retried = std::make_shared<std::atomic<int>>(-1);
            const StartKind kind = kRetryKinds[r].second;
            DownloadManager* const retrying = manager.get();
            QObject::connect(
                raw, &DownloadItem::statusChanged, raw,
                [raw, retried, kind, retrying](DS::DownloadId, DS::DownloadStatus status,
                                               DS::DownloadStatus) {
                    if (status == DS::DS_CANCELLED && *retried == -1) {
                        *retried = startBy(*retrying, kind, DownloadItemPtr(raw)) ? 1 : 0;
                    }
                },
                Qt::DirectConnection);

            raw->abort();
            ASSERT_TRUE(vqtest::waitUntil([&retried] { return *retried != -1; }));
            EXPECT_EQ(*retried, 1);
            manager->releaseDownload(normalBlocker);
            manager->releaseDownload(priorityBlocker);
            ASSERT_TRUE(vqtest::waitUntil([&seen] { return seen.ends().size() == 2; }));
            EXPECT_EQ(seen.ends(), (std::vector<DS::DownloadStatus> { DS::DS_CANCELLED, DS::DS_SUCCESS }));
            EXPECT_EQ(dltest::readFile(output), content);
            manager->releaseDownload(item);
        }
    }
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// A download is released while the report of its end is on its way to the
// items' thread (a file taken from the cache), which the test keeps busy
// until the manager's destruction has begun: the destruction waits for that
// report, and for the deletion that the report's end defers, so the download
// is deleted and its release reported before the manager is gone.
TEST_F(DownloadReleaseTest, destroyingTheManagerDeletesADownloadReleasedWhileItsEndIsOnItsWay)
{
    serveDefault();
    const DownloadItemPtr item = itemOverOlderFile(QStringLiteral("cached.bin"), DS::BEHAVIOR_USE_CACHE);
    ASSERT_FALSE(item.isNull());
    const DS::DownloadId id = item->getId();
    const dltest::EndsSeen seen(*item);
    QSemaphore itemsThreadFree;
    QMetaObject::invokeMethod(
        item.data(), [&itemsThreadFree] { itemsThreadFree.acquire(); }, Qt::QueuedConnection);
    ASSERT_TRUE(manager->startDownload(item));
    manager->releaseDownload(item);
    EXPECT_FALSE(item.isNull());
    std::thread freeing([&itemsThreadFree] {
        QThread::msleep(50);
        itemsThreadFree.release();
    });
    {
        dltest::Deadline destruction("the manager's destruction", std::chrono::seconds(60));
        manager.reset();
        destruction.done();
    }
    freeing.join();
    EXPECT_TRUE(seen.deleted());
    EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
    EXPECT_EQ(reported.released(), std::vector<DS::DownloadId> { id });
}

// A worker thread starts a download; its listener of downloadWaiting
// releases it and then updates a window on the test thread by a blocking
// queued call, while the test thread destroys the manager. The destruction
// handles the test thread's events while it waits: the window's update runs,
// the start returns that it queued nothing, the download ends cancelled once
// and is deleted, and the destruction ends.
TEST_F(DownloadReleaseTest, destroyingTheManagerEndsWhileAListenerWaitsForTheDestroyingThread)
{
    serveDefault();
    const DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("w.bin")));
    ASSERT_FALSE(item.isNull());
    const DS::DownloadId id = item->getId();
    const dltest::EndsSeen seen(*item);
    DownloadManager* const raw = manager.get();
    QObject window;
    std::atomic<bool> released { false };
    std::atomic<bool> windowUpdated { false };
    QObject::connect(
        item.data(), &DownloadItem::downloadWaiting, item.data(),
        [raw, &item, &window, &released, &windowUpdated](DS::DownloadId) {
            raw->releaseDownload(item);
            released = true;
            QMetaObject::invokeMethod(
                &window, [&windowUpdated] { windowUpdated = true; }, Qt::BlockingQueuedConnection);
        },
        Qt::DirectConnection);
    std::atomic<int> started { -1 };
    std::thread worker([raw, &item, &started] { started = raw->startDownload(item) ? 1 : 0; });
    ASSERT_TRUE(dltest::awaitFlag(released));
    {
        dltest::Deadline destruction("the manager's destruction while a listener waits for it",
                                     std::chrono::seconds(60));
        manager.reset();
        destruction.done();
    }
    worker.join();
    EXPECT_TRUE(windowUpdated);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(seen.deleted());
    EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
    EXPECT_EQ(reported.released(), std::vector<DS::DownloadId> { id });
}

// The manager destroyed on one of its own threads: by a listener of a status
// change on the items' thread, or by deleteLater() on the manager's thread.
// It cannot wait for that thread there: it says so, releases every download,
// and the process goes on.
TEST_F(DownloadReleaseTest, destroyingTheManagerOnItsOwnThreadIsRefusedItsWaitForThatThread)
{
    serveDefault();
    const std::vector<std::pair<std::string, QString>> rows = {
        { "from a listener on the items' thread", QStringLiteral("items") },
        { "by deleteLater on the manager's thread", QStringLiteral("manager") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        if (!manager) {
            manager = std::make_unique<DownloadManager>(1);
        }
        dltest::ManagerSignals signalled(*manager);
        const DownloadItemPtr finished
            = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("f.bin")));
        ASSERT_TRUE(manager->startPriorityDownload(finished));
        ASSERT_TRUE(signalled.waitForFinished(finished->getId()));
        const DownloadItemPtr fresh = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("n.bin")));
        ASSERT_FALSE(fresh.isNull());
        std::vector<DS::DownloadId> ids { finished->getId(), fresh->getId() };
        DownloadManager* const raw = manager.release();
        std::atomic<bool> destroyed { false };
        QObject::connect(
            raw, &QObject::destroyed, raw, [&destroyed] { destroyed = true; }, Qt::DirectConnection);
        dltest::DebugCapture debug;
        if (row.second == QLatin1String("items")) {
            QObject::connect(
                fresh.data(), &DownloadItem::statusChanged, fresh.data(), [raw] { delete raw; },
                Qt::DirectConnection);
            fresh->abort();
        } else {
            raw->deleteLater();
        }
        ASSERT_TRUE(vqtest::waitUntil([&destroyed] { return destroyed.load(); }));
        EXPECT_TRUE(debug.warnings().contains(QString::fromLatin1(DS::kDestroyedOnOwnThread).arg(row.second)))
            << debug.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(finished.isNull());
        EXPECT_TRUE(fresh.isNull());
        std::vector<DS::DownloadId> released = signalled.released();
        std::sort(released.begin(), released.end());
        EXPECT_EQ(released, ids);
    }
}

// The manager destroyed by a direct listener of what a download's run or
// transfer emits, on that download's own thread (its run's end on its pool
// thread, the credentials question on its transfer's network thread): the
// destruction would wait for the download below it, which cannot end first.
// The program stops with the reason instead of hanging; a Deadline ends a
// child that waits instead.
TEST_F(DownloadReleaseTest, destroyingTheManagerOnADownloadsThreadStopsTheProgramWithTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    serveDefault();
    const struct
    {
        const char* name;
        bool priority;
        bool credentials;
    } rows[] = {
        { "a listener of a download's end, on its run", false, false },
        { "a listener of a priority download's end, on its run", true, false },
        { "a listener of the credentials question, on the transfer's network thread", false, true },
    };
    const std::string reason
        = QRegularExpression::escape(QString::fromLatin1(DS::kDestroyedByADownload)).toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DEATH(
            {
                dltest::Deadline deadline("a manager destroyed on a download's thread",
                                          std::chrono::seconds(30));
                const DownloadItemPtr item
                    = simpleItem(QString::fromLatin1(row.credentials ? "/auth.bin" : "/file.bin"),
                                 path(QStringLiteral("d.bin")));
                DownloadManager* const raw = manager.release();
                const auto destroy = [raw] { delete raw; };
                if (row.credentials) {
                    QObject::connect(item.data(), &DownloadItem::authentificationFailed, item.data(), destroy,
                                     Qt::DirectConnection);
                } else {
                    QObject::connect(item.data(), &DownloadItem::downloadFinished, item.data(), destroy,
                                     Qt::DirectConnection);
                }
                if (row.priority ? raw->startPriorityDownload(item) : raw->startDownload(item)) {
                    std::this_thread::sleep_for(std::chrono::seconds(60));
                }
            },
            reason);
    }
}

// Only a manager's own downloads count: a listener of another manager's
// credentials question, on that transfer's network thread, destroys this
// manager as any other thread does, and the other manager's download goes on
// to its end.
TEST_F(DownloadReleaseTest, destroyingTheManagerOnAnotherManagersDownloadThreadEnds)
{
    serveDefault();
    DownloadManager* const destroyed = manager.release();
    std::atomic<bool> gone { false };
    QObject::connect(
        destroyed, &QObject::destroyed, destroyed, [&gone] { gone = true; }, Qt::DirectConnection);
    manager = std::make_unique<DownloadManager>(1);
    const DownloadItemPtr item = simpleItem(QStringLiteral("/auth.bin"), path(QStringLiteral("o.bin")));
    ASSERT_FALSE(item.isNull());
    const dltest::EndsSeen seen(*item);
    dltest::ManagerSignals signalled(*manager);
    QObject::connect(
        item.data(), &DownloadItem::authentificationFailed, item.data(), [destroyed] { delete destroyed; },
        Qt::DirectConnection);
    {
        dltest::Deadline deadline("a manager destroyed on another manager's download thread",
                                  std::chrono::seconds(60));
        ASSERT_TRUE(manager->startDownload(item));
        ASSERT_TRUE(vqtest::waitUntil([&gone] { return gone.load(); }));
        ASSERT_TRUE(signalled.waitForFinished(item->getId()));
        // Before the listeners of this manager go.
        manager.reset();
    }
    EXPECT_EQ(
        seen.ends(),
        std::vector<DS::DownloadStatus> { DS::DownloadStatus(QNetworkReply::AuthenticationRequiredError) });
}

// The manager deleted by a listener connected directly to the end of a
// download taken from its folder, which is reported on the items' thread: a
// file, and a flash file whose end follows its unpacking there. The
// destruction cannot wait there for that end's report, which runs below it:
// it says so and returns, the download ends once and goes once that report
// is done with it, and the program goes on.
TEST_F(DownloadReleaseTest, destroyingTheManagerFromAnEndListenerOnItsItemsThreadReturns)
{
    serveDefault();
    const std::vector<std::pair<std::string, bool>> rows = {
        { "a file", false },
        { "a flash file", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        const bool flashFile = row.second;
        if (!manager) {
            manager = std::make_unique<DownloadManager>(1);
        }
        DownloadItemPtr item;
        if (flashFile) {
            item = cachedFlashItem(QStringLiteral("flash"));
        } else {
            item = itemOverOlderFile(QStringLiteral("cached.bin"), DS::BEHAVIOR_USE_CACHE);
        }
        ASSERT_FALSE(item.isNull());
        const dltest::EndsSeen seen(*item);
        DownloadManager* const raw = manager.release();
        std::atomic<bool> destroyed { false };
        QObject::connect(
            raw, &QObject::destroyed, raw, [&destroyed] { destroyed = true; }, Qt::DirectConnection);
        QObject::connect(
            item.data(), &DownloadItem::downloadFinished, item.data(), [raw] { delete raw; },
            Qt::DirectConnection);
        dltest::DebugCapture debug;
        {
            dltest::Deadline destruction(
                "the manager's destruction from an end listener on its items' thread",
                std::chrono::seconds(60));
            ASSERT_TRUE(raw->startDownload(item));
            ASSERT_TRUE(vqtest::waitUntil([&destroyed] { return destroyed.load(); }));
            destruction.done();
        }
        EXPECT_TRUE(debug.warnings().contains(
            QString::fromLatin1(DS::kDestroyedOnOwnThread).arg(QStringLiteral("items"))))
            << debug.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(vqtest::waitUntil([&seen] { return seen.deleted(); }));
        EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
    }
}

// A flash file taken from its folder, with a child that never starts, is
// released by a listener connected directly to its first change of status,
// on the items' thread, where its unpacking is queued behind that change.
// The release returns at once without holding that thread's other events
// back: the unpacking runs after it, and the flash file then ends once,
// cancelled, and goes.
TEST_F(DownloadReleaseTest, aReleaseFromAStatusListenerOfAFlashFileFromItsFolderReturnsAtOnce)
{
    serveDefault();
    const DownloadItemPtr item = cachedFlashItem(QStringLiteral("flash"));
    const DownloadItemPtr child = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("child.bin")));
    ASSERT_FALSE(item.isNull());
    ASSERT_FALSE(child.isNull());
    item->addChildDownload(child);
    const dltest::EndsSeen seen(*item);
    const auto endsWhenReturned = std::make_shared<std::atomic<int>>(-1);
    DownloadManager* const raw = manager.get();
    DownloadItem* const parent = item.data();
    QObject::connect(
        parent, &DownloadItem::statusChanged, parent,
        [raw, parent, seen, endsWhenReturned](DS::DownloadId, DS::DownloadStatus status, DS::DownloadStatus) {
            if (status == DS::DS_POST_PROCESSING && *endsWhenReturned < 0) {
                raw->releaseDownload(DownloadItemPtr(parent));
                *endsWhenReturned = int(seen.ends().size());
            }
        },
        Qt::DirectConnection);
    dltest::Deadline deadline("a release from a status listener on the items' thread",
                              std::chrono::seconds(60));
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_TRUE(vqtest::waitUntil([&endsWhenReturned] { return *endsWhenReturned >= 0; }));
    EXPECT_EQ(*endsWhenReturned, 0);
    EXPECT_TRUE(vqtest::waitUntil([&seen] { return seen.deleted(); }));
    EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
    EXPECT_TRUE(isUnpacked(QStringLiteral("flash")));
    ASSERT_FALSE(child.isNull());
    EXPECT_EQ(child->getStatus(), DS::DS_NEVER_STARTED);
    deadline.done();
}

// A listener connected directly to a running download's progress waits for
// something the thread destroying the manager keeps (here a flag that the
// test sets once the log shows the wait): the destruction's wait for its
// pools says what it waits for while it lasts.
TEST_F(DownloadReleaseTest, theDestructionsWaitForItsPoolsSaysWhatItWaitsFor)
{
    serveDefault();
    const DownloadItemPtr item = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("p.bin")));
    ASSERT_FALSE(item.isNull());
    std::atomic<bool> listening { false };
    std::atomic<bool> freed { false };
    QObject::connect(item.data(), &DownloadItem::downloadProgress, item.data(),
                     waitingOnceUntil(listening, freed), Qt::DirectConnection);
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_TRUE(dltest::awaitFlag(listening));
    expectTheDestructionToNote(QString::fromLatin1(DS::kWaitingForRunningDownloads), freed);
}

// The manager deleted by a listener connected directly to the end of the
// first of four downloads taken from their folders, on the items' thread,
// where the end reports of the three others (files) or their unpackings
// (flash files) are queued while that end is reported. The destruction runs
// what is queued there before the thread ends: every download reports one
// end, a success, and is deleted, and every archive is unpacked.
TEST_F(DownloadReleaseTest, destroyingTheManagerOnItsItemsThreadEndsTheDownloadsQueuedThere)
{
    serveDefault();
    const std::vector<std::pair<std::string, bool>> rows = {
        { "files", false },
        { "flash files", true },
    };
    constexpr int kDownloads = 4;
    constexpr int kRounds = 10;
    qint64 longestRoundMs = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const bool flashFiles = rows[r].second;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(rows[r].first + " #" + std::to_string(round));
            // Each round makes a manager, which loads its certificates: a
            // busy machine takes seconds over that.
            dltest::Deadline deadline("a manager destroyed on its items' thread with downloads queued there",
                                      std::chrono::seconds(120));
            QElapsedTimer roundTime;
            roundTime.start();
            if (!manager) {
                manager = std::make_unique<DownloadManager>(1);
            }
            std::vector<DownloadItemPtr> items;
            std::vector<dltest::EndsSeen> seen;
            std::vector<QString> folders;
            for (int i = 0; i < kDownloads; ++i) {
                DownloadItemPtr item;
                if (flashFiles) {
                    folders.push_back(QStringLiteral("q%1-%2-%3").arg(r).arg(round).arg(i));
                    item = cachedFlashItem(folders.back());
                } else {
                    item = itemOverOlderFile(QStringLiteral("q%1-%2-%3.bin").arg(r).arg(round).arg(i),
                                             DS::BEHAVIOR_USE_CACHE);
                }
                ASSERT_FALSE(item.isNull());
                seen.emplace_back(*item);
                items.push_back(item);
            }
            DownloadManager* const raw = manager.release();
            const auto destroyed = std::make_shared<std::atomic<bool>>(false);
            QObject::connect(
                raw, &QObject::destroyed, raw, [destroyed] { *destroyed = true; }, Qt::DirectConnection);
            // The first end's listener waits until the others have been
            // started, so that their ends are queued while it runs.
            const auto firstEnding = std::make_shared<std::atomic<bool>>(false);
            const auto othersStarted = std::make_shared<std::atomic<bool>>(false);
            QObject::connect(
                items.front().data(), &DownloadItem::downloadFinished, items.front().data(),
                [raw, firstEnding, othersStarted] {
                    if (!firstEnding->exchange(true)) {
                        dltest::awaitFlag(*othersStarted);
                        delete raw;
                    }
                },
                Qt::DirectConnection);
            EXPECT_TRUE(raw->startDownload(items.front()));
            EXPECT_TRUE(dltest::awaitFlag(*firstEnding));
            for (int i = 1; i < kDownloads; ++i) {
                EXPECT_TRUE(raw->startDownload(items[size_t(i)]));
            }
            *othersStarted = true;
            ASSERT_TRUE(vqtest::waitUntil([&destroyed] { return destroyed->load(); }));
            const bool allDeleted = vqtest::waitUntil(
                [&seen] {
                    return std::all_of(seen.begin(), seen.end(),
                                       [](const dltest::EndsSeen& item) { return item.deleted(); });
                },
                20000);
            for (int i = 0; i < kDownloads; ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(seen[size_t(i)].deleted());
                EXPECT_EQ(seen[size_t(i)].ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
                if (flashFiles) {
                    EXPECT_TRUE(isUnpacked(folders[size_t(i)]));
                }
            }
            ASSERT_TRUE(allDeleted);
            longestRoundMs = std::max(longestRoundMs, roundTime.elapsed());
            deadline.done();
        }
    }
    RecordProperty("longestRoundMs", int(longestRoundMs));
    EXPECT_EQ(requestsFor("/flash-archive.zip"), 0);
    EXPECT_EQ(requestsFor("/hold.bin"), 0);
}

// A download's listener on its run's thread releases another download, and
// that download's listener releases the first one back: the other download
// finished, from its downloadReleased on the items' thread, where it is
// deleted, the first releasing it as it ends or as it starts; or the other
// one transferring on the priority pool, from its end on its own run's
// thread, the first releasing it as it starts. No release waits for a thread
// that waits for it: both return, both downloads go, each having ended once
// at most, and the manager then goes.
TEST_F(DownloadReleaseTest, twoReleasesFromEachOthersListenersReturn)
{
    serveDefault();
    dltest::Deadline deadline("two releases from each other's listeners", std::chrono::seconds(120));
    enum class Other
    {
        // Finished; releases the first one from its downloadReleased.
        Finished,
        // In progress; releases the first one from its end.
        Running
    };
    struct Row
    {
        std::string name;
        Other other;
        // The first one releases the other from its end, else from its start.
        bool fromTheEnd;
        DS::DownloadStatus firstEnd;
        std::vector<DS::DownloadStatus> otherEnds;
    };
    const std::vector<Row> rows = {
        { "a finished download, from the end", Other::Finished, true, DS::DS_SUCCESS, {} },
        { "a finished download, from the start", Other::Finished, false, DS::DS_CANCELLED, {} },
        { "a running download, from the start",
          Other::Running,
          false,
          DS::DS_CANCELLED,
          { DS::DS_CANCELLED } },
    };
    constexpr int kRounds = 5;
    qint64 longestRoundMs = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(row.name + " #" + std::to_string(round));
            QElapsedTimer roundTime;
            roundTime.start();
            DownloadItemPtr other;
            if (row.other == Other::Finished) {
                other = simpleItem(QStringLiteral("/file.bin"),
                                   path(QStringLiteral("o%1-%2.bin").arg(r).arg(round)));
                ASSERT_TRUE(manager->startPriorityDownload(other));
                ASSERT_TRUE(reported.waitForFinished(other->getId()));
                manager->waitAllDownloadForFinish();
            } else {
                other = running();
            }
            const DownloadItemPtr item
                = simpleItem(QString::fromLatin1(row.fromTheEnd ? "/file.bin" : "/hold.bin"),
                             path(QStringLiteral("d%1-%2.bin").arg(r).arg(round)));
            ASSERT_FALSE(item.isNull());
            const dltest::EndsSeen itemEnds(*item);
            const dltest::EndsSeen otherEnds(*other);
            DownloadManager* const raw = manager.get();
            DownloadItem* const first = item.data();
            DownloadItem* const second = other.data();
            const auto releasedOther = std::make_shared<std::atomic<bool>>(false);
            const auto releasedFirst = std::make_shared<std::atomic<bool>>(false);
            const auto releaseOther = [raw, second, releasedOther] {
                raw->releaseDownload(DownloadItemPtr(second));
                *releasedOther = true;
            };
            if (row.fromTheEnd) {
                QObject::connect(first, &DownloadItem::downloadFinished, first, releaseOther,
                                 Qt::DirectConnection);
            } else {
                QObject::connect(first, &DownloadItem::downloadStarted, first, releaseOther,
                                 Qt::DirectConnection);
            }
            const auto releaseFirst = [raw, first, releasedFirst] {
                raw->releaseDownload(DownloadItemPtr(first));
                *releasedFirst = true;
            };
            if (row.other == Other::Finished) {
                QObject::connect(second, &DownloadItem::downloadReleased, second, releaseFirst,
                                 Qt::DirectConnection);
            } else {
                QObject::connect(second, &DownloadItem::downloadFinished, second, releaseFirst,
                                 Qt::DirectConnection);
            }
            ASSERT_TRUE(manager->startDownload(item));
            ASSERT_TRUE(vqtest::waitUntil([&] { return *releasedOther && *releasedFirst; }, 20000));
            EXPECT_TRUE(vqtest::waitUntil([&] { return itemEnds.deleted() && otherEnds.deleted(); }, 20000));
            EXPECT_EQ(itemEnds.ends(), std::vector<DS::DownloadStatus> { row.firstEnd });
            EXPECT_EQ(otherEnds.ends(), row.otherEnds);
            longestRoundMs = std::max(longestRoundMs, roundTime.elapsed());
        }
    }
    RecordProperty("longestRoundMs", int(longestRoundMs));
    manager->waitAllDownloadForFinish();
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    manager.reset();
    deadline.done();
}

// A listener connected directly to a download's end holds its run on its
// pool thread: it first updates a window on the test thread by a blocking
// queued call, then waits until the test lets it go once the debug output
// shows the note of the release's wait. The test thread releases the
// download meanwhile: the release waits for that run, handling the test
// thread's events (the window's update runs) and saying so every 10 s, and
// returns with the download gone, having ended once.
TEST_F(DownloadReleaseTest, aReleaseWaitingForARunOnAnotherThreadHandlesItsEventsAndSaysSo)
{
    serveDefault();
    const DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("r.bin")));
    ASSERT_FALSE(item.isNull());
    const DS::DownloadId id = item->getId();
    const dltest::EndsSeen seen(*item);
    QObject window;
    std::atomic<bool> ending { false };
    std::atomic<bool> windowUpdated { false };
    std::atomic<bool> freed { false };
    QObject::connect(
        item.data(), &DownloadItem::downloadFinished, item.data(),
        [&window, &ending, &windowUpdated, &freed](DS::DownloadId, DS::DownloadStatus) {
            ending = true;
            QMetaObject::invokeMethod(
                &window, [&windowUpdated] { windowUpdated = true; }, Qt::BlockingQueuedConnection);
            while (!freed) {
                QThread::msleep(1);
            }
        },
        Qt::DirectConnection);
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_TRUE(dltest::awaitFlag(ending));
    const QString note = QString::fromLatin1(DS::kWaitingForTheRunOf)
                             .arg(QStringLiteral("releaseDownload"), QStringLiteral("download #1"));
    dltest::DebugCapture debug;
    std::thread freeing([&debug, &freed, &note] {
        vqtest::waitUntil([&debug, &note] { return debug.warnings().contains(note); }, 30000);
        freed = true;
    });
    {
        dltest::Deadline release("a release waiting for a run on another thread", std::chrono::seconds(90));
        manager->releaseDownload(item);
        release.done();
    }
    freeing.join();
    EXPECT_TRUE(windowUpdated);
    EXPECT_TRUE(debug.warnings().contains(note)) << debug.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(item.isNull());
    EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
    EXPECT_EQ(reported.released(), std::vector<DS::DownloadId> { id });
}

// A listener of a download's start, on its run's thread, starts another
// download whose question is asked on the manager's thread; the question's
// listener there releases the first download, whose run waits for that very
// answer. The release returns at once; the first download ends once,
// cancelled, and goes, and the other takes the file it found.
TEST_F(DownloadReleaseTest, aReleaseFromAQuestionListenerOfADownloadWhoseRunWaitsForItsAnswerReturns)
{
    serveDefault();
    dltest::Deadline deadline("releases from question listeners of downloads waiting for the answer",
                              std::chrono::seconds(120));
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const DownloadItemPtr first
            = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("a%1.bin").arg(round)));
        const QString name = QStringLiteral("q%1.bin").arg(round);
        const DownloadItemPtr other = itemOverOlderFile(name, DS::BEHAVIOR_USE_CACHE);
        ASSERT_FALSE(first.isNull());
        ASSERT_FALSE(other.isNull());
        const dltest::EndsSeen firstEnds(*first);
        const dltest::EndsSeen otherEnds(*other);
        DownloadManager* const raw = manager.get();
        DownloadItem* const waiting = first.data();
        DownloadItem* const asked = other.data();
        const auto otherStarted = std::make_shared<std::atomic<int>>(-1);
        const auto releaseReturned = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(
            waiting, &DownloadItem::downloadStarted, waiting,
            [raw, asked, otherStarted](DS::DownloadId) {
                *otherStarted = raw->startDownload(DownloadItemPtr(asked)) ? 1 : 0;
            },
            Qt::DirectConnection);
        const QMetaObject::Connection question = QObject::connect(
            raw, &DS::downloadInCacheAction, raw,
            [raw, waiting, asked, releaseReturned](DS::DownloadActionAnswer* answer, DownloadItem* item,
                                                   bool) {
                if (item == asked) {
                    raw->releaseDownload(DownloadItemPtr(waiting));
                    *releaseReturned = true;
                }
                *answer = DS::ANSWER_USE_CACHE;
            },
            Qt::DirectConnection);
        ASSERT_TRUE(manager->startDownload(first));
        ASSERT_TRUE(vqtest::waitUntil([&] { return *releaseReturned && firstEnds.deleted(); }));
        ASSERT_TRUE(reported.waitForFinished(other->getId()));
        QObject::disconnect(question);
        EXPECT_EQ(*otherStarted, 1);
        EXPECT_EQ(firstEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
        EXPECT_EQ(otherEnds.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
        manager->releaseDownload(other);
    }
    EXPECT_TRUE(manager->getDownloads().isEmpty());
    deadline.done();
}

// The manager destroyed on the test thread while a listener connected
// directly to a download's status, on the items' thread, waits for something
// the destroying thread keeps (here a flag that the test sets once the log
// shows the wait) as the destruction cancels the download: the deletion of
// the download, which runs on the items' thread, says what it waits for
// while it lasts.
TEST_F(DownloadReleaseTest, theDestructionsDeletionOnTheItemsThreadSaysWhatItWaitsFor)
{
    serveDefault();
    const DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("w.bin")));
    ASSERT_FALSE(item.isNull());
    const dltest::EndsSeen seen(*item);
    std::atomic<bool> listening { false };
    std::atomic<bool> freed { false };
    QObject::connect(item.data(), &DownloadItem::statusChanged, item.data(),
                     waitingOnceUntil(listening, freed), Qt::DirectConnection);
    expectTheDestructionToNote(
        QString::fromLatin1(DS::kWaitingForTheItemsThread)
            .arg(QStringLiteral("destructor DownloadManager"), QStringLiteral("download #1")),
        freed);
    EXPECT_TRUE(listening);
    EXPECT_TRUE(seen.deleted());
    EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_CANCELLED });
}

// A flash file taken from its folder, whose unpacking is queued on the
// items' thread behind a call that waits for something the thread destroying
// the manager keeps (a flag that the test sets once the log shows the wait):
// the destruction's release of the post-processing flash file waits for its
// end and says so while it lasts; the flash file then ends once, a success.
TEST_F(DownloadReleaseTest, theDestructionsReleaseOfAPostProcessingDownloadSaysWhatItWaitsFor)
{
    serveDefault();
    const DownloadItemPtr item = cachedFlashItem(QStringLiteral("flash"));
    ASSERT_FALSE(item.isNull());
    const dltest::EndsSeen seen(*item);
    std::atomic<bool> listening { false };
    std::atomic<bool> freed { false };
    QMetaObject::invokeMethod(item.data(), waitingOnceUntil(listening, freed), Qt::QueuedConnection);
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_EQ(item->getStatus(), DS::DS_POST_PROCESSING);
    expectTheDestructionToNote(
        QString::fromLatin1(DS::kWaitingForTheEndOf)
            .arg(QStringLiteral("destructor DownloadManager"), QStringLiteral("download #1")),
        freed);
    EXPECT_TRUE(listening);
    EXPECT_TRUE(seen.deleted());
    EXPECT_EQ(seen.ends(), std::vector<DS::DownloadStatus> { DS::DS_SUCCESS });
    EXPECT_TRUE(isUnpacked(QStringLiteral("flash")));
}

} // namespace
