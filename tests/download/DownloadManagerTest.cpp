// The download manager over a scripted server: ids, entry points and refused
// flash-file URLs, starting on either pool, retries, queries, progress, what
// a finished download logs and what a successful one leaves with the
// file-hash manager.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "HashManager.h"
#include "ManagerTestSupport.h"
#include "Utils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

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

// The digest a system tool prints for the file.
QString systemDigest(const QString& p_sTool, const QString& p_sFile)
{
    QProcess process;
    process.start(p_sTool, { p_sFile });
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        return QString();
    }
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Makes the current folder the test's own for the life of the object, so
// that relative paths stay inside it.
class CurrentFolder
{
public:
    explicit CurrentFolder(const QString& p_sFolder)
        : m_sPrevious(QDir::currentPath())
    {
        QDir::setCurrent(p_sFolder);
    }
    ~CurrentFolder() { QDir::setCurrent(m_sPrevious); }

private:
    QString m_sPrevious;
};

class DownloadManagerTest : public dltest::ManagerTest
{
protected:
    // A download that keeps the normal pool's one thread busy until the
    // server lets it go (the test's end).
    DownloadItemPtr occupyNormalPool()
    {
        DownloadItemPtr blocker = simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("hold.bin")));
        EXPECT_TRUE(manager->startDownload(blocker));
        EXPECT_TRUE(reported.waitForStarted(blocker->getId()));
        EXPECT_TRUE(vqtest::waitUntil([&] {
            quint64 done = 0;
            quint64 total = 0;
            blocker->getDownloadProgress(done, total);
            return done == 2000;
        }));
        return blocker;
    }
    const QByteArray content = body(30000);
    // The reply of occupyNormalPool. It reports progress once 100 ms have
    // passed since the request, on the next data: the second block counts.
    Server::Script holdScript() const
    {
        return { Server::write(headOf(content) + content.left(1000)), Server::pause(300),
                 Server::write(content.mid(1000, 1000)), Server::hold() };
    }
    void serveDefault()
    {
        servePaths({
            { "/file.bin", { Server::write(Server::response(200, "OK", {}, content)) } },
            { "/hold.bin", holdScript() },
            { "/forbidden.bin", { Server::write(Server::response(403, "Forbidden", {}, "go away")) } },
            { "/cut.bin", { Server::write(headOf(content) + content.left(500)), Server::close() } },
        });
    }
};

TEST_F(DownloadManagerTest, idsCountFromOneAndAreNeverReused)
{
    serveDefault();
    DownloadItemPtr first = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("a.bin")));
    DownloadItemPtr second = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("b.bin")));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(first->getId(), 1u);
    EXPECT_EQ(second->getId(), 2u);
    EXPECT_EQ(first->thread(), second->thread());
    EXPECT_NE(first->thread(), QThread::currentThread());

    manager->releaseDownload(second->getId());
    EXPECT_TRUE(second.isNull());
    EXPECT_FALSE(manager->hasDownload(2));
    // A null device is refused before an id is taken.
    EXPECT_TRUE(manager->downloadSimpleFile(url(QStringLiteral("/file.bin")), kLocalHost, nullptr).isNull());
    QBuffer buffer;
    DownloadItemPtr third
        = manager->downloadSimpleFile(url(QStringLiteral("/file.bin")), kLocalHost, &buffer);
    ASSERT_FALSE(third.isNull());
    EXPECT_EQ(third->getId(), 3u);
    EXPECT_EQ(third->getType(), DownloadItem::DT_DEVICE);

    EXPECT_EQ(reported.created(), (std::vector<DS::DownloadId> { 1, 2, 3 }));
    EXPECT_EQ(reported.released(), (std::vector<DS::DownloadId> { 2 }));
    QList<DownloadItemPtr> all = manager->getDownloads();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], first);
    EXPECT_EQ(all[1], third);
    EXPECT_EQ((*manager)[1], first);
    EXPECT_TRUE(manager->getDownload(2).isNull());
    // The URL's entry named the released download.
    EXPECT_EQ(manager->getDownloadId(url(QStringLiteral("/file.bin"))), 0u);
    // The stream item goes before its device.
    manager.reset();
}

TEST_F(DownloadManagerTest, oneFlashDestinationGivesOneItem)
{
    serveDefault();
    const QDir destination(path(QStringLiteral("flash")));
    DownloadItemPtr first = manager->downloadFlashFile(url(QStringLiteral("/files/flash.zip")), kLocalHost,
                                                       destination, DS::BEHAVIOR_ALWAYS_DOWNLOAD);
    DownloadItemPtr again
        = manager->downloadFlashFile(url(QStringLiteral("/other/flash.zip")), kLocalHost, destination,
                                     QStringLiteral("user"), QStringLiteral("secret"), DS::BEHAVIOR_ASK);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->getType(), DownloadItem::DT_FLASH_FILE);
    EXPECT_EQ(first->getOutputFile(), destination.absoluteFilePath(QStringLiteral("flash.zip")));
    // The first source stays; only the behaviour is taken over.
    EXPECT_EQ(first->getSource(), url(QStringLiteral("/files/flash.zip")));
    EXPECT_EQ(first->getBehavior(), DS::BEHAVIOR_ASK);
    EXPECT_EQ(reported.created(), (std::vector<DS::DownloadId> { 1, 1 }));
    EXPECT_EQ(manager->getDownloads().size(), 1);
}

TEST_F(DownloadManagerTest, flashUrlsThatNameNoFileAreRefused)
{
    serveDefault();
    const QString folder = QStringLiteral("Unable to download a folder");
    const QString noExtension = QStringLiteral("Unable to download a folder or a file without extension");
    struct Row
    {
        QString path;
        QString message;
    };
    const std::vector<Row> rows = {
        { QStringLiteral("/"), folder },
        { QStringLiteral("/dir/"), noExtension },
        { QStringLiteral("/files/flash"), noExtension },
        // The last part would name the destination's parent or the
        // destination itself.
        { QStringLiteral("/a/.."), noExtension },
        { QStringLiteral("/a/."), noExtension },
        { QStringLiteral("/a/flash%0A.zip"), noExtension },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        auto destination = std::make_unique<QTemporaryDir>(path(QStringLiteral("dest-XXXXXX")));
        const std::vector<DS::DownloadId> createdBefore = reported.created();
        const QUrl source = url(row.path);
        ASSERT_EQ(source.path(), QUrl::fromPercentEncoding(row.path.toUtf8()));
        DownloadItemPtr item = manager->downloadFlashFile(source, kLocalHost, QDir(destination->path()),
                                                          DS::BEHAVIOR_ALWAYS_DOWNLOAD);
        ASSERT_FALSE(item.isNull());
        EXPECT_EQ(item->getStatus(), DS::DS_INVALID_SOURCE);
        EXPECT_EQ(item->getStatusMessage(), row.message);
        EXPECT_EQ(reported.created(), createdBefore);
        EXPECT_FALSE(manager->startDownload(item));
        EXPECT_FALSE(manager->startPriorityDownload(item));
        EXPECT_FALSE(manager->retryDownload(item));
        EXPECT_EQ(item->getStatus(), DS::DS_INVALID_SOURCE);
        manager->releaseDownload(item);
    }
    manager->waitAllDownloadForFinish();
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(DownloadManagerTest, priorityStartTakesAPendingDownloadOffTheNormalPool)
{
    serveDefault();
    DownloadItemPtr blocker = occupyNormalPool();
    DownloadItemPtr waiting = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("file.bin")));
    ASSERT_TRUE(manager->startDownload(waiting));
    EXPECT_EQ(waiting->getStatus(), DS::DS_PENDING);

    // The normal pool's thread stays busy: only the priority pool can run it.
    ASSERT_TRUE(manager->startPriorityDownload(waiting));
    ASSERT_TRUE(reported.waitForFinished(waiting->getId()));
    EXPECT_EQ(reported.statusesOf(waiting->getId()), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }));
    EXPECT_EQ(blocker->getStatus(), DS::DS_IN_PROGRESS);
    EXPECT_FALSE(manager->startPriorityDownload(blocker));
    EXPECT_EQ(dltest::readFile(path(QStringLiteral("file.bin"))), content);

    blocker->abort();
    manager->waitAllDownloadForFinish();
    // Withdrawn from the normal pool, it ran once.
    EXPECT_EQ(requestsFor("/file.bin"), 1);
}

TEST_F(DownloadManagerTest, retriesResetWhatAFinishedDownloadReceived)
{
    serveDefault();
    DownloadManager other(1);

    // Finished downloads of each kind: a success, a cut-short one, one
    // cancelled before it started (with a known size).
    DownloadItemPtr succeeded = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("ok.bin")));
    DownloadItemPtr cut = simpleItem(QStringLiteral("/cut.bin"), path(QStringLiteral("cut.bin")));
    for (const DownloadItemPtr& item : { succeeded, cut }) {
        ASSERT_TRUE(manager->startDownload(item));
        ASSERT_TRUE(reported.waitForFinished(item->getId()));
    }
    manager->waitAllDownloadForFinish();
    ASSERT_EQ(succeeded->getStatus(), DS::DS_SUCCESS);
    ASSERT_TRUE(cut->hasFailed());
    DownloadItemPtr cancelled = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("c.bin")));
    cancelled->setDownloadSize(77);
    cancelled->abort();
    ASSERT_EQ(cancelled->getStatus(), DS::DS_CANCELLED);
    DownloadItemPtr refused = manager->downloadFlashFile(
        url(QStringLiteral("/")), kLocalHost, QDir(path(QStringLiteral("f"))), DS::BEHAVIOR_ALWAYS_DOWNLOAD);

    // Retried downloads wait behind the one that occupies the normal pool.
    DownloadItemPtr blocker = occupyNormalPool();
    DownloadItemPtr pending = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("p.bin")));
    ASSERT_TRUE(manager->startDownload(pending));

    struct Row
    {
        std::string name;
        DownloadItemPtr item;
        DownloadManager* by;
        bool result;
        DS::DownloadStatus status;
        quint64 received;
        quint64 total;
    };
    const quint64 size = quint64(content.size());
    const std::vector<Row> rows = {
        { "success keeps its total", succeeded, manager.get(), true, DS::DS_PENDING, 0, size },
        { "a failure loses both counts", cut, manager.get(), true, DS::DS_PENDING, 0, 0 },
        { "cancelled keeps its total", cancelled, manager.get(), true, DS::DS_PENDING, 0, 77 },
        { "a refused source stays refused", refused, manager.get(), false, DS::DS_INVALID_SOURCE, 0, 0 },
        { "pending: this manager's", pending, manager.get(), true, DS::DS_PENDING, 0, 0 },
        { "pending: another manager's", pending, &other, false, DS::DS_PENDING, 0, 0 },
        { "running: this manager's", blocker, manager.get(), true, DS::DS_IN_PROGRESS, 2000, size },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.by->retryDownload(row.item), row.result);
        EXPECT_EQ(row.item->getStatus(), row.status);
        quint64 received = 0;
        quint64 total = 0;
        row.item->getDownloadProgress(received, total);
        EXPECT_EQ(received, row.received);
        EXPECT_EQ(total, row.total);
    }
    // Through the item and by id: the manager's retry.
    blocker->abort();
    ASSERT_TRUE(reported.waitForFinished(blocker->getId()));
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(succeeded->getStatus(), DS::DS_SUCCESS);
    EXPECT_TRUE(succeeded->retry());
    ASSERT_TRUE(reported.waitForFinished(succeeded->getId(), 3));
    EXPECT_TRUE(manager->retryPriorityDownload(succeeded->getId()));
    ASSERT_TRUE(reported.waitForFinished(succeeded->getId(), 4));
    EXPECT_EQ(reported.statusesOf(succeeded->getId()).back(), DS::DS_SUCCESS);
}

// Retries of a download that is still under way start nothing more: one
// this manager has released while it transfers (its listener of the
// transfer's start releases it, then retries it; its reply never ends by
// itself) gives false; a flash file
// whose post-processing runs (its listener of the post-processing's first
// report retries it) gives true. Each starts once and reports its ends once.
TEST_F(DownloadManagerTest, retriesOfADownloadStillUnderWayStartNothingMore)
{
    servePaths({
        { "/hold.bin", holdScript() },
        { "/f/flash.json",
          { Server::write(Server::response(200, "OK", {}, R"({"flash": {"version": "2.0"}})")) } },
    });
    struct Row
    {
        std::string name;
        std::function<DownloadItemPtr()> make;
        // Retried by the listener of the transfer's start, after releasing
        // it; otherwise by that of the post-processing's first report.
        bool releasedFirst;
        bool retried;
        std::vector<DS::DownloadStatus> ends;
    };
    const std::vector<Row> rows = {
        { "released while it transfers",
          [this] { return simpleItem(QStringLiteral("/hold.bin"), path(QStringLiteral("r.bin"))); },
          true,
          false,
          { DS::DS_CANCELLED } },
        { "post-processing",
          [this] {
              return manager->downloadFlashFile(url(QStringLiteral("/f/flash.json")), kLocalHost,
                                                QDir(path(QStringLiteral("f"))),
                                                DS::BEHAVIOR_ALWAYS_DOWNLOAD);
          },
          false,
          true,
          { DS::DS_POST_PROCESSING, DS::DS_SUCCESS } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DownloadItemPtr item = row.make();
        ASSERT_FALSE(item.isNull());
        const DS::DownloadId id = item->getId();
        const dltest::EndsSeen seen(*item);
        const auto retried = std::make_shared<std::atomic<int>>(-1);
        DownloadManager* const retrying = manager.get();
        DownloadItem* const raw = item.data();
        if (row.releasedFirst) {
            QObject::connect(
                raw, &DownloadItem::downloadStarted, raw,
                [retrying, raw, retried](DS::DownloadId) {
                    retrying->releaseDownload(DownloadItemPtr(raw));
                    *retried = retrying->retryDownload(DownloadItemPtr(raw)) ? 1 : 0;
                },
                Qt::DirectConnection);
        } else {
            QObject::connect(
                raw, &DownloadItem::downloadFinished, raw,
                [retrying, raw, retried](DS::DownloadId, DS::DownloadStatus status) {
                    if (status == DS::DS_POST_PROCESSING && *retried == -1) {
                        *retried = retrying->retryDownload(DownloadItemPtr(raw)) ? 1 : 0;
                    }
                },
                Qt::DirectConnection);
        }
        ASSERT_TRUE(manager->startDownload(item));
        ASSERT_TRUE(vqtest::waitUntil([&retried] { return *retried != -1; }));
        ASSERT_TRUE(vqtest::waitUntil([&] { return seen.ends().size() >= row.ends.size(); }));
        manager->waitAllDownloadForFinish();
        EXPECT_EQ(*retried, row.retried ? 1 : 0);
        EXPECT_EQ(seen.ends(), row.ends);
        const std::vector<DS::DownloadId> started = reported.started();
        EXPECT_EQ(std::count(started.begin(), started.end(), id), 1);
    }
}

TEST_F(DownloadManagerTest, downloadingPathsAreFoundAbsoluteOrRelative)
{
    serveDefault();
    const CurrentFolder current(dir.path());
    auto hashes = std::make_unique<HashManager>();
    hashes->setArtifactoryDownloadManager(manager.get());
    const QString relative = QStringLiteral("out/file.bin");
    const QString absolute = QDir::current().absoluteFilePath(relative);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("out")));
    ASSERT_TRUE(dltest::writeFile(absolute, "an older copy"));

    DownloadItemPtr blocker = occupyNormalPool();
    DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), relative);
    EXPECT_EQ(item->getOutputFile(), relative);
    EXPECT_TRUE(manager->isDownloading());
    EXPECT_FALSE(manager->isDownloading(relative));
    EXPECT_FALSE(manager->isDownloading(absolute));

    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_EQ(item->getStatus(), DS::DS_PENDING);
    EXPECT_TRUE(manager->isDownloading(relative));
    EXPECT_TRUE(manager->isDownloading(absolute));
    // The hash manager leaves a file being downloaded alone, whichever form
    // of its path it is asked with.
    EXPECT_FALSE(hashes->hasHash(relative));
    EXPECT_FALSE(hashes->waitForHash(absolute, HashManager::NoTimeout));
    EXPECT_EQ(manager->getActiveDownloadCount(), 2u);

    blocker->abort();
    ASSERT_TRUE(reported.waitForFinished(item->getId()));
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(item->getStatus(), DS::DS_SUCCESS);
    EXPECT_FALSE(manager->isDownloading(relative));
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_EQ(manager->getActiveDownloadCount(), 0u);
    hashes->setArtifactoryDownloadManager(nullptr);
}

TEST_F(DownloadManagerTest, globalProgressCountsFilesByStatus)
{
    serveDefault();
    // Running, with 2000 of its bytes received.
    DownloadItemPtr running = occupyNormalPool();
    DownloadItemPtr postProcessing = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("pp.bin")));
    postProcessing->changeStatus(DS::DS_POST_PROCESSING, QString(), true);
    postProcessing->setDownloadSize(500);
    DownloadItemPtr succeeded = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("ok.bin")));
    succeeded->changeStatus(DS::DS_SUCCESS, QString(), true);
    DownloadItemPtr failed = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("ko.bin")));
    failed->changeStatus(DS::DS_STALLED, QString(), true);
    // Never started, size unknown: counted, its bytes left out.
    DownloadItemPtr unknownSize = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("new.bin")));
    QBuffer buffer;
    DownloadItemPtr stream
        = manager->downloadSimpleFile(url(QStringLiteral("/file.bin")), kLocalHost, &buffer);
    stream->setDownloadSize(900);

    // Each report of a download's size aggregates.
    const dltest::ManagerSignals::Progress expected(2000, quint64(content.size()), 2, 5);
    EXPECT_TRUE(vqtest::waitUntil([&] {
        unknownSize->setDownloadSize(0);
        return reported.lastProgress() == expected;
    })) << std::get<0>(reported.lastProgress())
        << "/" << std::get<1>(reported.lastProgress()) << " " << std::get<2>(reported.lastProgress()) << "/"
        << std::get<3>(reported.lastProgress());

    // The query sums every download whose size is known, whatever its state.
    quint64 done = 0;
    quint64 total = 0;
    manager->getGlobalProgress(done, total);
    EXPECT_EQ(done, 2000u);
    EXPECT_EQ(total, quint64(content.size()) + 500 + 900);
    // Nothing of a download would end the post-processing set here.
    postProcessing->changeStatus(DS::DS_SUCCESS, QString(), true);
    manager.reset();
}

TEST_F(DownloadManagerTest, aForbiddenDownloadIsReportedWithItsMessage)
{
    serveDefault();
    dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    DownloadItemPtr item = simpleItem(QStringLiteral("/forbidden.bin"), path(QStringLiteral("f.bin")));
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_TRUE(reported.waitForFinished(item->getId()));
    manager->waitAllDownloadForFinish();

    EXPECT_EQ(int(item->getStatus()), 201);
    EXPECT_EQ(reported.forbidden(), 1);
    QString expected = item->getStatusMessage();
    const QStringList addresses = Utils::getLocalHostAdress();
    if (!addresses.isEmpty()) {
        expected += QStringLiteral(" (requested from ") + addresses.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    EXPECT_EQ(log.textsAt(Logger::ERROR), QStringList { expected });
    EXPECT_TRUE(log.textsAt(Logger::TRACE)
                    .contains(url(QStringLiteral("/forbidden.bin")).toString() + QStringLiteral(" failed")));
}

// A stalled download leaves no partial file; its retry downloads the whole
// file again and leaves the output alone, nothing of either run beside it.
// The first reply stalls after its first bytes, which the packet time-out
// watches; the start time-out leaves the retry, whose reply is slow to begin
// as a busy machine makes it, room to reach the server.
TEST_F(DownloadManagerTest, aRetryAfterAStallDownloadsTheWholeFileAgain)
{
    int served = 0;
    serve([&](const Server::Request&) {
        // The first reply stops half-way and stays silent.
        return ++served == 1
            ? Server::Script { Server::write(headOf(content) + content.left(10000)), Server::hold() }
            : Server::Script { Server::pause(500), Server::write(Server::response(200, "OK", {}, content)) };
    });
    manager->setTimeouts(30000, 300);
    DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("file.bin")));
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_TRUE(reported.waitForFinished(item->getId()));
    manager->waitAllDownloadForFinish();
    ASSERT_EQ(item->getStatus(), DS::DS_STALLED);
    const auto files = [this] {
        return QDir(dir.path())
            .entryList(QDir::Files | QDir::Hidden)
            .join(QStringLiteral(", "))
            .toStdString();
    };
    EXPECT_EQ(files(), "");

    ASSERT_TRUE(manager->retryDownload(item));
    ASSERT_TRUE(reported.waitForFinished(item->getId(), 2));
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(item->getStatus(), DS::DS_SUCCESS);
    const std::vector<Server::Request> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].header("Range").isNull());
    EXPECT_EQ(dltest::readFile(path(QStringLiteral("file.bin"))), content);
    EXPECT_EQ(files(), "file.bin");
}

TEST_F(DownloadManagerTest, onlyFileSuccessesLeaveTheirDigestsWithTheHashManager)
{
    serveDefault();
    const CurrentFolder current(dir.path());
    HashManager hashes;
    std::atomic<int> stored { 0 };
    QObject::connect(&hashes, &HashManager::fileChanged, [&stored] { ++stored; });

    QBuffer buffer;
    DownloadItemPtr stream
        = manager->downloadSimpleFile(url(QStringLiteral("/file.bin")), kLocalHost, &buffer);
    ASSERT_TRUE(manager->startDownload(stream));
    ASSERT_TRUE(reported.waitForFinished(stream->getId()));
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(stream->getStatus(), DS::DS_SUCCESS);
    EXPECT_EQ(buffer.data(), content);
    EXPECT_EQ(stored, 0);

    // A relative output: the digests are kept under the absolute path.
    const QString relative = QStringLiteral("out/file.bin");
    DownloadItemPtr file = simpleItem(QStringLiteral("/file.bin"), relative);
    ASSERT_TRUE(manager->startDownload(file));
    ASSERT_TRUE(reported.waitForFinished(file->getId()));
    manager->waitAllDownloadForFinish();
    ASSERT_EQ(file->getStatus(), DS::DS_SUCCESS);
    EXPECT_EQ(stored, 1);
    HashManager::Hash hash;
    ASSERT_TRUE(hashes.getHashAsync(relative, hash));
    EXPECT_TRUE(hashes.hasHash(QDir::current().absoluteFilePath(relative)));
    EXPECT_EQ(hash.md5, systemDigest(QStringLiteral("md5sum"), relative));
    EXPECT_EQ(hash.sha1, systemDigest(QStringLiteral("sha1sum"), relative));
    EXPECT_EQ(hash.md5,
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    manager.reset();
}

// The first download of an output either runs or waits on its pool.
class HeldOutputTest : public DownloadManagerTest, public ::testing::WithParamInterface<DS::DownloadStatus>
{
};

// Two downloads of one output: while the first writes it or waits to, the
// second is refused by every start, with a text that says why. The output
// ends as the first's whole file, whose digests the hash manager keeps; once
// the first is done, the second may run.
TEST_P(HeldOutputTest, aSecondDownloadOfAnOutputBeingWrittenIsRefused)
{
    const QByteArray large = body(200000);
    const QByteArray small(20000, 's');
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    servePaths({
        { "/large.bin",
          { Server::write(headOf(large) + large.left(1000)), Server::waitFor(gate),
            Server::write(large.mid(1000)) } },
        { "/small.bin", { Server::write(Server::response(200, "OK", {}, small)) } },
        { "/hold.bin", holdScript() },
    });
    HashManager hashes;
    dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    const QString output = path(QStringLiteral("out.bin"));
    DownloadItemPtr first = simpleItem(QStringLiteral("/large.bin"), output);
    DownloadItemPtr second = simpleItem(QStringLiteral("/small.bin"), output);
    // A pending first download waits behind another on the normal pool's one
    // thread.
    const DownloadItemPtr blocker = GetParam() == DS::DS_PENDING ? occupyNormalPool() : DownloadItemPtr();
    ASSERT_TRUE(manager->startDownload(first));
    if (GetParam() == DS::DS_PENDING) {
        ASSERT_EQ(first->getStatus(), DS::DS_PENDING);
    } else {
        ASSERT_TRUE(reported.waitForStarted(first->getId()));
    }

    const QString refusal = QStringLiteral("Output ") + output
        + QStringLiteral(" is already being downloaded by ") + first->objectName();
    struct Row
    {
        std::string name;
        std::function<bool()> start;
    };
    const std::vector<Row> rows = {
        { "normal start", [&] { return manager->startDownload(second); } },
        { "priority start", [&] { return manager->startPriorityDownload(second); } },
        { "retry", [&] { return manager->retryDownload(second); } },
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_FALSE(rows[i].start());
        EXPECT_EQ(second->getStatus(), DS::DS_OUTPUT_ERROR);
        EXPECT_EQ(second->getStatusMessage().toStdString(), refusal.toStdString());
        ASSERT_TRUE(reported.waitForFinished(second->getId(), int(i) + 1));
        EXPECT_EQ(reported.statusesOf(second->getId()).back(), DS::DS_OUTPUT_ERROR);
        // The manager logs the end after its listeners have heard of it,
        // with the status text it then finds: the next start changes it.
        EXPECT_TRUE(vqtest::waitUntil([&] { return log.textsAt(Logger::ERROR).size() == int(i) + 1; }));
    }
    for (const QString& line : log.textsAt(Logger::ERROR)) {
        EXPECT_TRUE(line.startsWith(refusal)) << line.toStdString();
    }
    EXPECT_EQ(first->getStatus(), GetParam());

    *gate = true;
    if (!blocker.isNull()) {
        blocker->abort();
    }
    ASSERT_TRUE(reported.waitForFinished(first->getId()));
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(reported.statusesOf(first->getId()), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }));
    EXPECT_EQ(dltest::readFile(output), large);
    EXPECT_EQ(requestsFor("/small.bin"), 0);
    EXPECT_EQ(hashes.getHash(output).sha1,
              QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha1).toHex()));

    ASSERT_TRUE(manager->retryDownload(second));
    ASSERT_TRUE(reported.waitForFinished(second->getId(), int(rows.size()) + 1));
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(second->getStatus(), DS::DS_SUCCESS);
    EXPECT_EQ(dltest::readFile(output), small);
    EXPECT_EQ(hashes.getHash(output).sha1,
              QString::fromLatin1(QCryptographicHash::hash(small, QCryptographicHash::Sha1).toHex()));
    manager.reset();
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldOutputTest, ::testing::Values(DS::DS_IN_PROGRESS, DS::DS_PENDING),
                         [](const ::testing::TestParamInfo<DS::DownloadStatus>& info) {
                             return info.param == DS::DS_PENDING ? std::string("Pending")
                                                                 : std::string("InProgress");
                         });

// A URL that carries a user and a password: no text of the downloads, at any
// level, in the log, the debug output or a status, holds either.
TEST_F(DownloadManagerTest, theUserInformationOfAUrlReachesNoText)
{
    servePaths({
        { "/f/notes.txt", { Server::write(Server::response(200, "OK", {}, "plain text")) } },
        { "/f/flash.json",
          { Server::write(Server::response(200, "OK", {}, R"({"flash": {"version": "2.0"}})")) } },
        { "/moved.bin",
          { Server::write(Server::response(
              302, "Found", { { "Location", "http://alice:secret@elsewhere.example/f.bin" } }, "")) } },
    });
    const auto withUserInfo = [this](const QString& p_sPath) {
        QUrl source = url(p_sPath);
        source.setUserInfo(QStringLiteral("alice:secret"));
        return source;
    };
    dltest::ItemLog log(*manager);
    dltest::DebugCapture debug;
    const dltest::ManagerGoesFirst managerFirst(manager);
    const QFile missing(path(QStringLiteral("missing.bin")));
    const QFile moved(path(QStringLiteral("moved.bin")));
    const QDir flash(path(QStringLiteral("flash")));
    struct Row
    {
        DownloadItemPtr item;
        int ends;
        QString message;
    };
    const QString host = QStringLiteral("localhost:%1").arg(server->port());
    const std::vector<Row> rows = {
        { manager->downloadSimpleFile(withUserInfo(QStringLiteral("/missing.bin")), kLocalHost, missing,
                                      DS::BEHAVIOR_ALWAYS_DOWNLOAD, Logger::TRACE),
          1, QStringLiteral("http://") + host + QStringLiteral("/missing.bin") },
        { manager->downloadSimpleFile(withUserInfo(QStringLiteral("/moved.bin")), kLocalHost, moved,
                                      DS::BEHAVIOR_ALWAYS_DOWNLOAD, Logger::TRACE),
          1, QStringLiteral("Redirection to http://elsewhere.example/f.bin not followed") },
        { manager->downloadFlashFile(withUserInfo(QStringLiteral("/f/notes.txt")), kLocalHost, flash,
                                     DS::BEHAVIOR_ALWAYS_DOWNLOAD),
          1, QStringLiteral("Invalid flash file http://") + host + QStringLiteral("/f/notes.txt") },
        { manager->downloadFlashFile(withUserInfo(QStringLiteral("/f/flash.json")), kLocalHost, flash,
                                     DS::BEHAVIOR_ALWAYS_DOWNLOAD),
          2, QStringLiteral("Success (No integrity check available)") },
    };
    QStringList texts;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item->objectName().toStdString());
        ASSERT_TRUE(manager->startDownload(row.item));
        ASSERT_TRUE(reported.waitForFinished(row.item->getId(), row.ends));
        texts << row.item->getStatusMessage();
        EXPECT_TRUE(texts.last().contains(row.message)) << texts.last().toStdString();
    }
    manager.reset();
    texts << log.texts() << debug.messages();
    EXPECT_TRUE(texts.contains(QStringLiteral("destructor DownloadItem OK ID=Download #4 URL=http://") + host
                               + QStringLiteral("/f/flash.json")));
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QStringLiteral("alice")) || text.contains(QStringLiteral("secret")))
            << text.toStdString();
    }
}

// Downloads finish and hand their digests over while the hash thread asks
// the manager about the files it meets and new downloads are registered. The
// hash manager asks under its own lock; handing digests over under the
// manager's lock would make the two wait on each other as soon as a
// registration waits for the manager's lock.
TEST_F(DownloadManagerTest, handingDigestsOverNeverWaitsOnTheHashThread)
{
    serveDefault();
    dltest::Deadline deadline("digests handed over under the manager's lock", std::chrono::seconds(120));
    HashManager hashes;
    hashes.setArtifactoryDownloadManager(manager.get());
    manager->setMaxParallelDownloandsCount(4);
    const int kRounds = 40;

    std::atomic<bool> stop { false };
    std::thread asker([&] {
        while (!stop) {
            for (int i = 0; i < kRounds; ++i) {
                hashes.hasHash(path(QStringLiteral("d%1.bin").arg(i)));
            }
        }
    });
    std::thread registrar([&] {
        int i = 0;
        while (!stop && i < 5000) {
            const QFile output(path(QStringLiteral("r%1.bin").arg(i++ % 50)));
            manager->downloadSimpleFile(url(QStringLiteral("/file.bin")), kLocalHost, output,
                                        DS::BEHAVIOR_ALWAYS_DOWNLOAD);
        }
    });
    std::vector<DownloadItemPtr> items;
    for (int round = 0; round < kRounds; ++round) {
        // Each into an output of its own: a second download of an output
        // being written would be refused.
        DownloadItemPtr item
            = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("d%1.bin").arg(round)));
        ASSERT_TRUE(manager->startDownload(item));
        items.push_back(item);
    }
    for (const DownloadItemPtr& item : items) {
        EXPECT_TRUE(reported.waitForFinished(item->getId(), 1, 60000));
    }
    stop = true;
    asker.join();
    registrar.join();
    manager->waitAllDownloadForFinish();
    hashes.setArtifactoryDownloadManager(nullptr);
    deadline.done();
}

} // namespace
