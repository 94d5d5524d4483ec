// The cache decision of a normal start: each behaviour against each state of
// a cache manager and without one, the answers of listeners on the manager's
// thread and on the main thread, a cache that names its own copy, the
// multiple-files flag, and a download released while its question waits.

#include "DownloadManager.h"

#include "CacheManager.h"
#include "DownloadItem.h"
#include "ManagerTestSupport.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using DS = DownloadManager;
using Server = ScriptedHttpServer;

// Host address handed to downloadFlashFile in the several-files test.
const QHostAddress kLocalHost(QHostAddress::LocalHost);
// Status messages the manager leaves on an item it satisfies from an existing file instead of
// transferring it; the table rows and the answer tests compare against these.
const QString kInCache = QStringLiteral("File already in cache");
const QString kOutdated = QStringLiteral("File already in cache but out to date");
const QString kUpToDate = QStringLiteral("File already in cache and up to date");

// A cache that reports one state and, when it holds the file, names its copy.
class FakeCache : public CacheManager
{
public:
    // The state is fixed for the fake's lifetime, so the table test builds a fresh FakeCache for
    // each row.
    FakeCache(CacheState p_eState, const QString& p_sCopy)
        : m_eState(p_eState)
        , m_sCopy(p_sCopy)
    {
    }
    // Records the URL and the has-user flag, which QString::arg prints as 0 or 1, so a test can
    // check how often and with what arguments the manager asked. The output path is written only
    // when the state is not CACHE_ABSENT, so an absent file leaves the caller's path untouched.
    CacheState getCacheState(const QString& p_sUrl, bool p_bHasUser, QString& p_sOutputPath) override
    {
        calls << QStringLiteral("state %1 %2").arg(p_sUrl).arg(p_bHasUser);
        if (m_eState != CACHE_ABSENT) {
            p_sOutputPath = m_sCopy;
        }
        return m_eState;
    }
    // Answers true for every state except CACHE_ABSENT; it logs with its own prefix so a test can
    // tell which of the two queries the manager used.
    bool isCached(const QString& p_sUrl, QString& p_sOutputPath) override
    {
        calls << QStringLiteral("cached %1").arg(p_sUrl);
        if (m_eState != CACHE_ABSENT) {
            p_sOutputPath = m_sCopy;
            return true;
        }
        return false;
    }
    // Every query in call order; the table test expects exactly one entry when the behaviour
    // consults the cache and none otherwise.
    QStringList calls;

private:
    const CacheState m_eState;
    const QString m_sCopy;
};

// Which questions were asked, with the flag, and the answer to give.
class Listener
{
public:
    // Connects one recording lambda per question signal, each tagged with the question's name.
    // With DirectConnection and the manager as context, the lambda runs on the emitting thread.
    // With BlockingQueuedConnection and an object on the main thread, the emitter waits until the
    // main thread has run it.
    Listener(DownloadManager& p_kManager, Qt::ConnectionType p_eConnection, QObject* p_pkContext)
    {
        const auto record = [this](const QString& name) {
            return [this, name](DS::DownloadActionAnswer* answer, DownloadItem* item, bool multipleFiles) {
                // Questions can arrive from several threads at once, as in the many-threads test,
                // so each recording step happens under the mutex.
                QMutexLocker locker(&m_mutex);
                asked << name;
                flags.push_back(multipleFiles);
                threads.push_back(QThread::currentThread());
                messages << item->getStatusMessage();
                // The signal carries a pointer to the answer; a non-negative give overwrites it,
                // while -1 keeps whatever value was already there.
                if (give >= 0) {
                    *answer = DS::DownloadActionAnswer(give);
                }
                // Lets a test act on the item while its question is still pending.
                if (onAsk) {
                    onAsk(item);
                }
            };
        };
        QObject::connect(&p_kManager, &DownloadManager::downloadInCacheAction, p_pkContext,
                         record(QStringLiteral("in cache")), p_eConnection);
        QObject::connect(&p_kManager, &DownloadManager::downloadOutToDateAction, p_pkContext,
                         record(QStringLiteral("out of date")), p_eConnection);
        QObject::connect(&p_kManager, &DownloadManager::downloadUpToDateAction, p_pkContext,
                         record(QStringLiteral("up to date")), p_eConnection);
    }
    // -1: leave the answer as it is.
    int give = -1;
    std::function<void(DownloadItem*)> onAsk;
    QStringList asked;
    // One multipleFiles flag per question; the flash-file test compares it against a single
    // expected value.
    std::vector<bool> flags;
    // The thread each question ran on; the answer test uses the first to tell main-thread answers
    // from the manager's thread.
    std::vector<QThread*> threads;
    QStringList messages;

private:
    QMutex m_mutex;
};

class DownloadCacheTest : public dltest::ManagerTest
{
protected:
    // Each test serves /file.bin with a known body and writes a cached copy with different
    // content, so a reused file and a transferred one can be told apart by what they hold.
    void SetUp() override
    {
        servePaths({ { "/file.bin", { Server::write(Server::response(200, "OK", {}, content)) } } });
        ASSERT_TRUE(dltest::writeFile(copy, "the cached copy"));
    }
    const QByteArray content = dltest::body(5000);
    const QString copy = path(QStringLiteral("cache-copy.bin"));
};

TEST_F(DownloadCacheTest, behavioursAgainstEveryCacheState)
{
    struct Row
    {
        std::string name;
        bool withCache;
        CacheManager::CacheState state;
        int behavior;
        bool outputExists;
        // The row names pair behaviour 0 with use cache, 1 with unless outdated, 2 with always, 3
        // with ask and 4 with ask unless outdated.
        QString question; // empty: none
        bool transfers;
        QString message; // of a reused file
    };
    using C = CacheManager;
    const QString never = QStringLiteral("Download never started");
    const std::vector<Row> rows = {
        { "use cache, held", true, C::CACHE_PRESENT, 0, false, {}, false, kInCache },
        { "use cache, not held", true, C::CACHE_ABSENT, 0, false, {}, true, {} },
        { "unless outdated, present", true, C::CACHE_PRESENT, 1, false, {}, false, kInCache },
        { "unless outdated, up to date", true, C::CACHE_UP_TO_DATE, 1, false, {}, false, kUpToDate },
        { "unless outdated, outdated", true, C::CACHE_OUTDATED, 1, false, {}, true, {} },
        { "unless outdated, absent", true, C::CACHE_ABSENT, 1, false, {}, true, {} },
        { "always", true, C::CACHE_PRESENT, 2, true, {}, true, {} },
        { "ask, present", true, C::CACHE_PRESENT, 3, false, QStringLiteral("in cache"), false, kInCache },
        { "ask, outdated", true, C::CACHE_OUTDATED, 3, false, QStringLiteral("out of date"), false,
          kOutdated },
        { "ask, up to date", true, C::CACHE_UP_TO_DATE, 3, false, QStringLiteral("up to date"), false,
          kUpToDate },
        { "ask, absent", true, C::CACHE_ABSENT, 3, false, {}, true, {} },
        { "ask unless outdated, present", true, C::CACHE_PRESENT, 4, false, QStringLiteral("in cache"), false,
          kInCache },
        { "ask unless outdated, up to date", true, C::CACHE_UP_TO_DATE, 4, false,
          QStringLiteral("up to date"), false, kUpToDate },
        { "ask unless outdated, outdated", true, C::CACHE_OUTDATED, 4, false, {}, true, {} },
        { "ask unless outdated, absent", true, C::CACHE_ABSENT, 4, false, {}, true, {} },
        // An unknown behaviour reuses without asking, with the message the
        // download had.
        { "unknown behaviour", true, C::CACHE_PRESENT, 9, false, {}, false, never },
        // Without a cache the output file is the cache.
        { "no cache, use cache, file there", false, C::CACHE_ABSENT, 0, true, QStringLiteral("in cache"),
          false, kInCache },
        { "no cache, unless outdated, file there", false, C::CACHE_ABSENT, 1, true,
          QStringLiteral("in cache"), false, kInCache },
        { "no cache, ask, file there", false, C::CACHE_ABSENT, 3, true, QStringLiteral("in cache"), false,
          kInCache },
        { "no cache, ask unless outdated, file there", false, C::CACHE_ABSENT, 4, true,
          QStringLiteral("in cache"), false, kInCache },
        { "no cache, use cache, no file", false, C::CACHE_ABSENT, 0, false, {}, true, {} },
        { "no cache, always, file there", false, C::CACHE_ABSENT, 2, true, {}, true, {} },
    };
    // One listener serves all rows. Only asked is cleared per row; the other recorded lists keep
    // growing, and no check here reads them.
    Listener listener(*manager, Qt::DirectConnection, manager.get());
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh cache per row keeps calls starting empty. The manager is detached at the end of
        // each row, before the cache goes out of scope.
        FakeCache cache(row.state, copy);
        manager->setCacheManager(row.withCache ? &cache : nullptr);
        // A distinct output file per row keeps a file written by an earlier row from counting as
        // an existing download.
        const QString output = path(QStringLiteral("out%1.bin").arg(round++));
        if (row.outputExists) {
            ASSERT_TRUE(dltest::writeFile(output, "an earlier download"));
        }
        listener.asked.clear();
        // The server's request count accumulates across rows, so transfers are checked as a
        // difference.
        const int requestsBefore = requestsFor("/file.bin");
        DownloadItemPtr item
            = simpleItem(QStringLiteral("/file.bin"), output, DS::DownloadBehavior(row.behavior));
        EXPECT_TRUE(manager->startDownload(item));
        ASSERT_TRUE(reported.waitForFinished(item->getId()));
        manager->waitAllDownloadForFinish();
        EXPECT_EQ(listener.asked, row.question.isEmpty() ? QStringList() : QStringList { row.question });
        EXPECT_EQ(item->getStatus(), DS::DS_SUCCESS);
        EXPECT_EQ(requestsFor("/file.bin") - requestsBefore, row.transfers ? 1 : 0);
        // The cache is consulted only when one is set and the behaviour is not 2 and is a known
        // value. For example, "unknown behaviour" uses 9: no cache call is made, the output stays
        // the given path, and the message stays "Download never started".
        const bool asksTheCache = row.withCache && row.behavior != 2 && row.behavior <= 4;
        if (row.transfers) {
            EXPECT_EQ(dltest::readFile(output), content);
        } else {
            EXPECT_EQ(item->getStatusMessage(), row.message);
            // A reuse through the cache points the item at the cache's copy; without a cache, the
            // existing output file is kept where it is.
            EXPECT_EQ(item->getOutputFile(), asksTheCache ? copy : output);
        }
        if (asksTheCache) {
            EXPECT_EQ(cache.calls.size(), 1);
        } else {
            EXPECT_TRUE(cache.calls.isEmpty());
        }
        manager->setCacheManager(nullptr);
    }
}

struct AnswerCase
{
    DS::DownloadActionAnswer answer;
    bool onMainThread;
};

class DownloadAnswerTest : public DownloadCacheTest, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(DownloadAnswerTest, answersDecideTheStart)
{
    const AnswerCase& param = GetParam();
    const QString output = path(QStringLiteral("out.bin"));
    ASSERT_TRUE(dltest::writeFile(output, "an earlier download"));
    QObject mainContext;
    // For main-thread answers the context is a plain QObject living on this thread. The slot can
    // then run only while startDownload on this thread processes events, which the thread check
    // below confirms.
    Listener listener(*manager, param.onMainThread ? Qt::BlockingQueuedConnection : Qt::DirectConnection,
                      param.onMainThread ? &mainContext : manager.get());
    // The values include 7, which lies outside the listed answers, to exercise the fallback where
    // nothing starts.
    listener.give = int(param.answer);
    dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), output, DS::BEHAVIOR_ASK);
    const bool started = manager->startDownload(item);

    ASSERT_EQ(listener.asked, QStringList { QStringLiteral("in cache") });
    EXPECT_EQ(listener.threads.front() == QThread::currentThread(), param.onMainThread);
    EXPECT_EQ(listener.messages, QStringList { QStringLiteral("Download never started") });
    const QString source = url(QStringLiteral("/file.bin")).toString();
    struct Expected
    {
        bool started;
        DS::DownloadStatus status;
        DS::DownloadBehavior behavior;
        bool transfers;
    };
    // Expected outcome per answer. The *_ALWAYS answers also rewrite the item's behaviour. For
    // example, ANSWER_DOWNLOAD_ALWAYS leaves BEHAVIOR_ALWAYS_DOWNLOAD and one transfer, which
    // changes whether the retry below asks again.
    const Expected expected = [&]() -> Expected {
        switch (param.answer) {
        case DS::ANSWER_CANCEL:
            return { false, DS::DS_CANCELLED, DS::BEHAVIOR_ASK, false };
        case DS::ANSWER_USE_CACHE:
            return { true, DS::DS_SUCCESS, DS::BEHAVIOR_ASK, false };
        case DS::ANSWER_USE_CACHE_ALWAYS:
            return { true, DS::DS_SUCCESS, DS::BEHAVIOR_USE_CACHE, false };
        case DS::ANSWER_DOWNLOAD:
            return { true, DS::DS_SUCCESS, DS::BEHAVIOR_ASK, true };
        case DS::ANSWER_DOWNLOAD_ALWAYS:
            return { true, DS::DS_SUCCESS, DS::BEHAVIOR_ALWAYS_DOWNLOAD, true };
        }
        // An answer outside the list: nothing starts.
        return { false, DS::DS_NEVER_STARTED, DS::BEHAVIOR_ASK, false };
    }();
    EXPECT_EQ(started, expected.started);
    // A start that never began reports no finish, so waiting for one would only time out.
    if (expected.status != DS::DS_NEVER_STARTED) {
        ASSERT_TRUE(reported.waitForFinished(item->getId()));
    }
    manager->waitAllDownloadForFinish();
    EXPECT_EQ(item->getStatus(), expected.status);
    EXPECT_EQ(item->getBehavior(), expected.behavior);
    EXPECT_EQ(requestsFor("/file.bin"), expected.transfers ? 1 : 0);
    EXPECT_EQ(dltest::readFile(output), expected.transfers ? content : QByteArray("an earlier download"));
    if (param.answer == DS::ANSWER_CANCEL) {
        EXPECT_EQ(item->getStatusMessage(), QStringLiteral("Download cancelled by the user"));
        EXPECT_TRUE(log.textsAt(Logger::INFO).contains(source + QStringLiteral(" download cancelled")));
        // The warning about the abort can be logged after the info line, so it is polled rather
        // than checked once.
        EXPECT_TRUE(vqtest::waitUntil([&] {
            return log.textsAt(Logger::WARNING).contains(source + QStringLiteral(" download aborted"));
        }));
    }
    if (param.answer == DS::ANSWER_USE_CACHE || param.answer == DS::ANSWER_USE_CACHE_ALWAYS) {
        EXPECT_EQ(item->getStatusMessage(), kInCache);
        EXPECT_TRUE(
            log.textsAt(Logger::INFO).contains(QStringLiteral("Flash file already downloaded in ") + output));
    }
    if (expected.status == DS::DS_NEVER_STARTED) {
        return;
    }
    // After a retry: the answers that stop the questions are kept.
    listener.asked.clear();
    // The retry is answered with ANSWER_USE_CACHE, so it reuses the existing output whenever it
    // does ask.
    listener.give = int(DS::ANSWER_USE_CACHE);
    EXPECT_TRUE(manager->retryDownload(item));
    // Waits for a second finish of the same item, the one following the retry.
    ASSERT_TRUE(reported.waitForFinished(item->getId(), 2));
    manager->waitAllDownloadForFinish();
    // Only ANSWER_DOWNLOAD_ALWAYS leaves a behaviour that never asks. ANSWER_USE_CACHE_ALWAYS sets
    // BEHAVIOR_USE_CACHE but still expects one question, because with no cache manager an existing
    // output file counts as in cache, and the table row for that case asks.
    const bool stillAsks = param.answer != DS::ANSWER_DOWNLOAD_ALWAYS;
    EXPECT_EQ(listener.asked.size(), stillAsks ? 1 : 0);
}

// The names take the form answer<number> followed by the thread; the out-of-range answer 7 runs
// only on the manager's thread.
INSTANTIATE_TEST_SUITE_P(Answers, DownloadAnswerTest,
                         ::testing::Values(AnswerCase { DS::ANSWER_CANCEL, false },
                                           AnswerCase { DS::ANSWER_USE_CACHE, false },
                                           AnswerCase { DS::ANSWER_USE_CACHE_ALWAYS, false },
                                           AnswerCase { DS::ANSWER_DOWNLOAD, false },
                                           AnswerCase { DS::ANSWER_DOWNLOAD_ALWAYS, false },
                                           AnswerCase { DS::DownloadActionAnswer(7), false },
                                           AnswerCase { DS::ANSWER_CANCEL, true },
                                           AnswerCase { DS::ANSWER_USE_CACHE, true },
                                           AnswerCase { DS::ANSWER_USE_CACHE_ALWAYS, true },
                                           AnswerCase { DS::ANSWER_DOWNLOAD, true },
                                           AnswerCase { DS::ANSWER_DOWNLOAD_ALWAYS, true }),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             return std::string("answer") + std::to_string(int(info.param.answer))
                                 + (info.param.onMainThread ? "OnTheMainThread" : "OnTheManagersThread");
                         });

// With an up-to-date cache and BEHAVIOR_USE_CACHE_UNLESS_OUTDATED, the item is pointed at the
// cache's copy without a transfer or a question. The cache is queried once through getCacheState
// with has-user 0, and the copy keeps its content.
TEST_F(DownloadCacheTest, aCacheCopyBecomesTheOutput)
{
    FakeCache cache(CacheManager::CACHE_UP_TO_DATE, copy);
    manager->setCacheManager(&cache);
    dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    DownloadItemPtr item = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("out.bin")),
                                      DS::BEHAVIOR_USE_CACHE_UNLESS_OUTDATED);
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_TRUE(reported.waitForFinished(item->getId()));
    EXPECT_EQ(item->getOutputFile(), copy);
    EXPECT_EQ(cache.calls,
              QStringList { QStringLiteral("state %1 0").arg(url(QStringLiteral("/file.bin")).toString()) });
    EXPECT_TRUE(
        log.textsAt(Logger::INFO).contains(QStringLiteral("Flash file already downloaded in ") + copy));
    EXPECT_EQ(dltest::readFile(copy), QByteArray("the cached copy"));
    manager->setCacheManager(nullptr);
}

// Only a flash file whose name ends in .xml, in either case, is asked about with multipleFiles
// true; a .zip flash file and a plain .xml download both report false.
TEST_F(DownloadCacheTest, onlyAFlashFileInXmlAsksForSeveralFiles)
{
    struct Row
    {
        QString name;
        bool flash;
        bool multipleFiles;
    };
    const std::vector<Row> rows = {
        { QStringLiteral("Flash.XML"), true, true },
        { QStringLiteral("flash.xml"), true, true },
        { QStringLiteral("flash.zip"), true, false },
        { QStringLiteral("simple.xml"), false, false },
    };
    Listener listener(*manager, Qt::DirectConnection, manager.get());
    // Cancelled: nothing is unpacked.
    listener.give = int(DS::ANSWER_CANCEL);
    const QDir destination(path(QStringLiteral("flash")));
    ASSERT_TRUE(destination.mkpath(QStringLiteral(".")));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // No cache manager is set here, so the file already present at the output path is what
        // triggers the question.
        ASSERT_TRUE(dltest::writeFile(destination.filePath(row.name), "held"));
        const QUrl source = url(QStringLiteral("/files/") + row.name);
        DownloadItemPtr item = row.flash
            ? manager->downloadFlashFile(source, kLocalHost, destination, DS::BEHAVIOR_ASK)
            : simpleItem(QStringLiteral("/files/") + row.name, destination.filePath(row.name),
                         DS::BEHAVIOR_ASK);
        listener.flags.clear();
        // A cancelled answer makes startDownload return false, as in the answer tests.
        EXPECT_FALSE(manager->startDownload(item));
        EXPECT_EQ(listener.flags, std::vector<bool> { row.multipleFiles });
    }
}

// The question waits on the manager's thread while the download is released:
// nobody is asked about a download that is gone, and the start fails.
TEST_F(DownloadCacheTest, aDownloadReleasedWhileItsQuestionWaitsIsNotAsked)
{
    // Released by the cache query, which tells the test that the start has reached the point just
    // before its question.
    QSemaphore consulted;
    struct SignallingCache : FakeCache
    {
        SignallingCache(const QString& p_sCopy, QSemaphore& p_kConsulted)
            : FakeCache(CACHE_PRESENT, p_sCopy)
            , consulted(p_kConsulted)
        {
        }
        CacheState getCacheState(const QString& p_sUrl, bool p_bHasUser, QString& p_sOutputPath) override
        {
            const CacheState state = FakeCache::getCacheState(p_sUrl, p_bHasUser, p_sOutputPath);
            consulted.release();
            return state;
        }
        QSemaphore& consulted;
    } cache(copy, consulted);
    manager->setCacheManager(&cache);
    Listener listener(*manager, Qt::DirectConnection, manager.get());
    DownloadItemPtr item
        = simpleItem(QStringLiteral("/file.bin"), path(QStringLiteral("out.bin")), DS::BEHAVIOR_ASK);
    const DS::DownloadId id = item->getId();

    // The manager's thread is busy until the test lets it go.
    QSemaphore busy;
    QSemaphore holding;
    // This task is queued onto the manager's thread and holds it, so work posted there by the
    // start cannot run until busy is released.
    QMetaObject::invokeMethod(
        manager.get(),
        [&] {
            holding.release();
            busy.acquire();
        },
        Qt::QueuedConnection);
    // Makes sure the manager's thread is inside the holding task before the start begins.
    ASSERT_TRUE(holding.tryAcquire(1, 20000));
    std::atomic<int> started { -1 };
    // startDownload waits for its answer, so it runs on its own thread; started stays -1 until it
    // returns.
    std::thread starter([&] { started = manager->startDownload(item) ? 1 : 0; });
    // Once the cache is consulted, the question follows at once.
    ASSERT_TRUE(consulted.tryAcquire(1, 20000));
    // A short pause gives the start time to post its question behind the holding task.
    QThread::msleep(50);
    // The download is released before the manager's thread is let go, so the pending question runs
    // only after the download is gone, which is the case under test.
    manager->releaseDownload(id);
    busy.release();
    starter.join();
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(listener.asked.isEmpty());
    // The manager reports exactly one release, for this item's id.
    EXPECT_EQ(reported.released(), (std::vector<DS::DownloadId> { id }));
    manager->setCacheManager(nullptr);
}

// Many threads start downloads whose questions a listener on the manager's
// thread answers at once, often before the starting thread has entered its
// waiting loop: every start ends.
TEST_F(DownloadCacheTest, answersArrivingBeforeTheWaitBeginsAreNotLost)
{
    // Bounds the test with a labelled 120-second deadline; done() is called only after every
    // thread has joined.
    dltest::Deadline deadline("a question whose answer was lost", std::chrono::seconds(120));
    Listener listener(*manager, Qt::DirectConnection, manager.get());
    listener.give = int(DS::ANSWER_USE_CACHE);
    // Six threads with thirty starts each give 180 starts, and each is expected to be asked once.
    constexpr int kThreads = 6;
    constexpr int kStarts = 30;
    std::vector<std::vector<DownloadItemPtr>> items(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kStarts; ++i) {
            const QString output = path(QStringLiteral("q%1-%2.bin").arg(t).arg(i));
            // Each output exists beforehand, so with no cache manager every start asks the
            // in-cache question, which is answered with ANSWER_USE_CACHE.
            ASSERT_TRUE(dltest::writeFile(output, "held"));
            items[t].push_back(simpleItem(QStringLiteral("/file.bin"), output, DS::BEHAVIOR_ASK));
        }
    }
    std::atomic<int> succeeded { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (const DownloadItemPtr& item : items[t]) {
                succeeded += manager->startDownload(item) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 180 successes and 180 questions, one per start: no answer was lost and none was asked twice.
    EXPECT_EQ(succeeded, kThreads * kStarts);
    EXPECT_EQ(listener.asked.size(), kThreads * kStarts);
    deadline.done();
}

} // namespace
