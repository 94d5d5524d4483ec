// Helpers of the download-manager tests: what a manager reports through its
// signals, what a download reports as it ends, and a fixture with a manager,
// a scripted server and a temporary folder.
#pragma once

#include "DownloadItem.h"
#include "DownloadManager.h"
#include "DownloadTestSupport.h"
#include "ScriptedHttpServer.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace dltest {

typedef QList<QPair<QByteArray, QByteArray>> Headers;

inline QByteArray body(int p_iSize)
{
    QByteArray bytes(p_iSize, Qt::Uninitialized);
    for (int i = 0; i < p_iSize; ++i) {
        bytes[i] = char((i * 7 + 3) % 253);
    }
    return bytes;
}

inline QByteArray readFile(const QString& p_sPath)
{
    QFile file(p_sPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString& p_sPath, const QByteArray& p_kBytes)
{
    QFile file(p_sPath);
    return file.open(QIODevice::WriteOnly) && file.write(p_kBytes) == p_kBytes.size();
}

// The status line and headers of a 200 reply announcing the body.
inline QByteArray headOf(const QByteArray& p_kBody)
{
    QByteArray reply = ScriptedHttpServer::response(200, "OK", {}, p_kBody);
    reply.chop(p_kBody.size());
    return reply;
}

// What a manager reports, from any thread. It outlives the manager: its
// connections end with the manager.
class ManagerSignals
{
public:
    typedef std::pair<DownloadManager::DownloadId, DownloadManager::DownloadStatus> Finished;
    typedef std::tuple<quint64, quint64, quint64, quint64> Progress;

    explicit ManagerSignals(DownloadManager& p_kManager)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            &p_kManager, &DownloadManager::downloadCreated, &p_kManager,
            [this](DownloadManager::DownloadId id) { add(m_created, id); }, direct);
        QObject::connect(
            &p_kManager, &DownloadManager::downloadStarted, &p_kManager,
            [this](DownloadManager::DownloadId id) { add(m_started, id); }, direct);
        QObject::connect(
            &p_kManager, &DownloadManager::downloadFinished, &p_kManager,
            [this](DownloadManager::DownloadId id, DownloadManager::DownloadStatus status) {
                add(m_finished, Finished(id, status));
                add(m_events, QStringLiteral("finished %1 %2").arg(id).arg(int(status)));
            },
            direct);
        QObject::connect(
            &p_kManager, &DownloadManager::downloadReleased, &p_kManager,
            [this](DownloadManager::DownloadId id) {
                add(m_released, id);
                add(m_events, QStringLiteral("released %1").arg(id));
            },
            direct);
        QObject::connect(
            &p_kManager, &DownloadManager::downloadForbidden, &p_kManager, [this] { add(m_forbidden, 1); },
            direct);
        QObject::connect(
            &p_kManager, &DownloadManager::flashFileCompleted, &p_kManager,
            [this](DownloadManager::DownloadId id) { add(m_flashCompleted, id); }, direct);
        QObject::connect(
            &p_kManager, &DownloadManager::globalDownloadProgress, &p_kManager,
            [this](quint64 received, quint64 total, quint64 finished, quint64 all) {
                add(m_progress, Progress(received, total, finished, all));
            },
            direct);
    }

    std::vector<DownloadManager::DownloadId> created() const { return get(m_created); }
    std::vector<DownloadManager::DownloadId> started() const { return get(m_started); }
    std::vector<Finished> finished() const { return get(m_finished); }
    std::vector<DownloadManager::DownloadId> released() const { return get(m_released); }
    std::vector<DownloadManager::DownloadId> flashCompleted() const { return get(m_flashCompleted); }
    int forbidden() const { return int(get(m_forbidden).size()); }
    std::vector<QString> events() const { return get(m_events); }
    Progress lastProgress() const
    {
        const std::vector<Progress> all = get(m_progress);
        return all.empty() ? Progress() : all.back();
    }

    // The statuses the download reported, in order.
    std::vector<DownloadManager::DownloadStatus> statusesOf(DownloadManager::DownloadId p_iId) const
    {
        std::vector<DownloadManager::DownloadStatus> statuses;
        for (const Finished& entry : finished()) {
            if (entry.first == p_iId) {
                statuses.push_back(entry.second);
            }
        }
        return statuses;
    }
    bool waitForFinished(DownloadManager::DownloadId p_iId, int p_iCount = 1, int p_iTimeoutMs = 20000) const
    {
        return vqtest::waitUntil([&] { return int(statusesOf(p_iId).size()) >= p_iCount; }, p_iTimeoutMs);
    }
    // Waits until the manager has relayed the download's release once.
    bool waitForReleased(DownloadManager::DownloadId p_iId) const
    {
        return vqtest::waitUntil([&] {
            const std::vector<DownloadManager::DownloadId> ids = released();
            return std::count(ids.begin(), ids.end(), p_iId) == 1;
        });
    }
    bool waitForStarted(DownloadManager::DownloadId p_iId, int p_iTimeoutMs = 20000) const
    {
        return vqtest::waitUntil(
            [&] {
                const std::vector<DownloadManager::DownloadId> ids = started();
                return std::find(ids.begin(), ids.end(), p_iId) != ids.end();
            },
            p_iTimeoutMs);
    }

private:
    template <class T> void add(std::vector<T>& p_kList, T p_kValue)
    {
        QMutexLocker locker(&m_mutex);
        p_kList.push_back(std::move(p_kValue));
    }
    template <class T> std::vector<T> get(const std::vector<T>& p_kList) const
    {
        QMutexLocker locker(&m_mutex);
        return p_kList;
    }

    mutable QMutex m_mutex;
    std::vector<DownloadManager::DownloadId> m_created;
    std::vector<DownloadManager::DownloadId> m_started;
    std::vector<Finished> m_finished;
    std::vector<DownloadManager::DownloadId> m_released;
    std::vector<DownloadManager::DownloadId> m_flashCompleted;
    std::vector<int> m_forbidden;
    std::vector<Progress> m_progress;
    std::vector<QString> m_events;
};

// Waits until the flag is set, without handling this thread's events, as a
// listener on a thread that reports something of a download does; false when
// the hang guard passes first.
inline bool awaitFlag(const std::atomic<bool>& p_kFlag)
{
    QElapsedTimer waited;
    waited.start();
    while (!p_kFlag) {
        if (waited.elapsed() > vqtest::kHangGuardMs) {
            return p_kFlag;
        }
        QThread::usleep(100);
    }
    return true;
}

// Releases the download from the first change of its status the listener
// hears of, on the items' thread, or from the first change to p_oStatus when
// given, and tells when the release has returned.
inline std::shared_ptr<std::atomic<bool>>
releaseOnFirstChange(DownloadManager& p_kManager, DownloadItem& p_kItem,
                     std::optional<DownloadManager::DownloadStatus> p_oStatus = std::nullopt)
{
    const auto released = std::make_shared<std::atomic<bool>>(false);
    const auto heard = std::make_shared<std::atomic<bool>>(false);
    DownloadItem* const item = &p_kItem;
    QObject::connect(
        item, &DownloadItem::statusChanged, item,
        [&p_kManager, item, p_oStatus, heard, released](DownloadManager::DownloadId,
                                                        DownloadManager::DownloadStatus status,
                                                        DownloadManager::DownloadStatus) {
            if ((!p_oStatus || status == *p_oStatus) && !heard->exchange(true)) {
                p_kManager.releaseDownload(DownloadItemPtr(item));
                *released = true;
            }
        },
        Qt::DirectConnection);
    return released;
}

// What a download reports as it ends, with its status text then, and whether
// it has been deleted: from any thread, also after the download is gone.
class EndsSeen
{
public:
    explicit EndsSeen(DownloadItem& p_kItem)
    {
        const std::shared_ptr<State> state = m_kState;
        DownloadItem* const item = &p_kItem;
        QObject::connect(
            item, &DownloadItem::downloadFinished, item,
            [state, item](DownloadManager::DownloadId, DownloadManager::DownloadStatus status) {
                QMutexLocker locker(&state->mutex);
                state->ends.push_back(status);
                state->texts << item->getStatusMessage();
            },
            Qt::DirectConnection);
        QObject::connect(
            item, &QObject::destroyed, item, [state] { state->deleted = true; }, Qt::DirectConnection);
    }
    std::vector<DownloadManager::DownloadStatus> ends() const
    {
        QMutexLocker locker(&m_kState->mutex);
        return m_kState->ends;
    }
    QStringList texts() const
    {
        QMutexLocker locker(&m_kState->mutex);
        return m_kState->texts;
    }
    bool deleted() const { return m_kState->deleted; }

private:
    struct State
    {
        QMutex mutex;
        std::vector<DownloadManager::DownloadStatus> ends;
        QStringList texts;
        std::atomic<bool> deleted { false };
    };
    const std::shared_ptr<State> m_kState = std::make_shared<State>();
};

// Destroys the test's manager when it goes. Declared after what the
// manager's listeners write into (a recorder of its log), it stops every
// writer of the manager's threads before that goes, also when an assertion
// ends the test early.
class ManagerGoesFirst
{
public:
    explicit ManagerGoesFirst(std::unique_ptr<DownloadManager>& p_pkManager)
        : m_pkManager(p_pkManager)
    {
    }
    ~ManagerGoesFirst()
    {
        Deadline deadline("the manager's destruction before its recorders go",
                          std::chrono::seconds(vqtest::kHangGuardMs / 1000));
        m_pkManager.reset();
        deadline.done();
    }
    ManagerGoesFirst(const ManagerGoesFirst&) = delete;
    ManagerGoesFirst& operator=(const ManagerGoesFirst&) = delete;

private:
    std::unique_ptr<DownloadManager>& m_pkManager;
};

// A manager whose pools run one download each, a server, a folder. The
// manager goes first, so that no download outlives the server it talks to.
class ManagerTest : public ::testing::Test
{
protected:
    void serve(ScriptedHttpServer::Handler p_fHandler)
    {
        server = std::make_unique<ScriptedHttpServer>(std::move(p_fHandler));
    }
    // Each path gets its script; an unknown path gets 404.
    void servePaths(std::map<QByteArray, ScriptedHttpServer::Script> p_kScripts)
    {
        serve([p_kScripts](const ScriptedHttpServer::Request& request) {
            const auto entry = p_kScripts.find(request.path);
            if (entry == p_kScripts.end()) {
                return ScriptedHttpServer::Script { ScriptedHttpServer::write(
                    ScriptedHttpServer::response(404, "Not Found", {}, "no such file")) };
            }
            return entry->second;
        });
    }
    QUrl url(const QString& p_sPath) const
    {
        return QUrl(QStringLiteral("http://localhost:%1%2").arg(server->port()).arg(p_sPath));
    }
    QString path(const QString& p_sName) const { return dir.filePath(p_sName); }
    // The requests the server received for the path.
    int requestsFor(const QByteArray& p_kPath) const
    {
        int count = 0;
        for (const ScriptedHttpServer::Request& request : server->requests()) {
            count += request.path == p_kPath ? 1 : 0;
        }
        return count;
    }
    DownloadItemPtr simpleItem(const QString& p_sUrlPath, const QString& p_sOutput,
                               DownloadManager::DownloadBehavior p_eBehavior
                               = DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD)
    {
        const QFile output(p_sOutput);
        return manager->downloadSimpleFile(url(p_sUrlPath), QHostAddress(QHostAddress::LocalHost), output,
                                           p_eBehavior);
    }
    // The flash-file archive of the fixtures, put in a folder of the test's
    // own and taken from there by a download of "/flash-archive.zip", which
    // unpacks it beside itself on the items' thread.
    DownloadItemPtr cachedFlashItem(const QString& p_sFolder)
    {
        EXPECT_TRUE(QDir().mkpath(path(p_sFolder)));
        EXPECT_TRUE(
            writeFile(QDir(path(p_sFolder)).filePath(QStringLiteral("flash-archive.zip")), flashArchive));
        return manager->downloadFlashFile(url(QStringLiteral("/flash-archive.zip")),
                                          QHostAddress(QHostAddress::LocalHost), QDir(path(p_sFolder)),
                                          DownloadManager::BEHAVIOR_USE_CACHE);
    }
    // Whether the archive in the folder has been unpacked beside itself.
    bool isUnpacked(const QString& p_sFolder) const
    {
        return QFile::exists(QDir(path(p_sFolder)).filePath(QStringLiteral("flash-archive/flash.json")));
    }
    // The manager's destruction waits for every download to end. After a
    // failed check a faulty download may never end, and a test's own
    // deadline is over once its body has returned: this wait ends the process
    // when the destruction does not end on time.
    void TearDown() override
    {
        Deadline deadline("the manager's destruction after the test",
                          std::chrono::seconds(vqtest::kHangGuardMs / 1000));
        manager.reset();
        deadline.done();
    }

    QTemporaryDir dir;
    const QByteArray flashArchive = readFile(vqtest::fixture(QStringLiteral("download/flash-archive.zip")));
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<DownloadManager> manager = std::make_unique<DownloadManager>(1);
    ManagerSignals reported { *manager };
};

// A manager test whose server has a whole file ("/file.bin") and one that it
// announces, sends a part of and then holds silent ("/hold.bin"), for tests
// that make and destroy managers of their own.
class FileAndHoldTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        servePaths({
            { "/file.bin",
              { ScriptedHttpServer::write(ScriptedHttpServer::response(200, "OK", {}, content)) } },
            { "/hold.bin",
              { ScriptedHttpServer::write(headOf(content) + content.left(1000)),
                ScriptedHttpServer::hold() } },
        });
    }
    // A manager of the test's own, once the one before has gone.
    DownloadManager& freshManager()
    {
        if (!manager) {
            manager = std::make_unique<DownloadManager>(1);
        }
        return *manager;
    }

    const QByteArray content = body(30000);
};

} // namespace dltest
