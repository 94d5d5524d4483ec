// The download manager: creates, numbers and registers HTTP(S) downloads,
// queues them on a normal and a priority thread pool, relays their signals,
// adds up their progress, logs each outcome and hands the verified digests of
// each successful file download to the file-hash manager.
//
// Before a download is queued on the normal pool the manager decides whether
// the file must be transferred at all: a cache manager, or without one the
// output file itself, may already hold it, and the download's behaviour says
// whether to reuse it, to transfer, or to ask a listener (the question
// signals). The manager owns every item it creates until the item is
// released; releasing aborts and waits for a running download first. A file
// download whose output another download is writing is refused at its start.
//
// Threads: the manager lives on a thread of its own (queued progress updates
// and cache questions run there) and its items on another (their queued
// calls, flash-file unpacking after a cache hit, and their deletion); the
// transfers run on the pools' threads, from which the relayed signals are
// emitted. Every operation may be called from any thread.
//
// Locks: the manager's lock is taken before an item's own lock. No signal of
// the manager or of an item is emitted while the manager's lock is held, and
// a thread waiting for a question's answer or for a download waits holding
// no lock, handling its own events meanwhile.
//
// A download's end of life: uses keep it (DownloadItem::Use), the manager's
// own from its making until its release, and those of the calls that go on
// using it with the locks released (a start queueing it, an abort, an end
// report, a post-processing, a task of it on a pool and its run, a child's
// end reaching it). A download is deleted once, on the items' thread, when
// its manager has let go of it and its last use ends; the destruction waits
// for that alone. A release where it may wait (not on the items' or the
// manager's thread, not inside a run or a transfer of this manager's
// downloads, not while the releasing thread uses the download) waits for the
// run of a download that nothing else uses and then for its deletion; every
// other release returns, and the download goes once its last use is over.
// After its release a download is the library's: it may be deleted on the
// items' thread at any moment, and no caller calls it again, nor reads it
// through a guarded pointer checked before (see DownloadItemPtr). Releasing
// it again, by its pointer or its id, is refused without reading it, and an
// abort of it on the items' thread (a listener of a release) does nothing.
// Releasing an item while another thread still starts, retries or aborts it,
// outside the listeners of its changes, is the callers' race.
#pragma once

#include "ThreadPool.h"

#include <LoggedObject.h>
#include <Logger.h>

#include <QDir>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QWriteLocker>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class CacheManager;
class DownloadItem;
class QEvent;
class QFile;
class QIODevice;
class QSslCertificate;
class QSslConfiguration;

// A guarded pointer to a download: null once the item is deleted. Registered
// as "DownloadItemPtr" so that it can travel through queued connections. It
// keeps nothing: a download of a manager is deleted on the manager's items'
// thread once released and no longer used, so outside that thread a pointer
// found not null may name a download being deleted. After its release a
// download is the library's, and no caller calls it again; releasing it
// again through this pointer is refused without reading it.
typedef QPointer<DownloadItem> DownloadItemPtr;

class DownloadManager : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    // Counted from 1 per manager and never reused; 0 never names a download.
    typedef quint64 DownloadId;

    // Values below 400 are the network-reply error codes, taken over when a
    // transfer ends with a network error (203: the content does not exist).
    enum DownloadStatus
    {
        DS_CANCELLED = 5,
        DS_INVALID_SOURCE = 401,
        DS_INVALID_FLASH_FILE = 402,
        DS_OUTPUT_ERROR = 403,
        DS_OUT_OF_MEMORY = 404,
        DS_INTEGRITY_FAILED = 405,
        DS_UNHANDLED_CODE = 499,
        DS_NEVER_STARTED = 501,
        DS_PENDING = 502,
        DS_IN_PROGRESS = 503,
        DS_SUCCESS = 504,
        DS_POST_PROCESSING = 505,
        DS_STALLED = 506
    };

    // What to do when the file of a download is already held.
    enum DownloadBehavior
    {
        BEHAVIOR_USE_CACHE = 0,
        BEHAVIOR_USE_CACHE_UNLESS_OUTDATED = 1,
        BEHAVIOR_ALWAYS_DOWNLOAD = 2,
        BEHAVIOR_ASK = 3,
        BEHAVIOR_ASK_UNLESS_OUTDATED = 4
    };

    // A listener's answer to a cache question.
    enum DownloadActionAnswer
    {
        ANSWER_CANCEL = 0,
        ANSWER_USE_CACHE = 1,
        ANSWER_USE_CACHE_ALWAYS = 2,
        ANSWER_DOWNLOAD = 3,
        ANSWER_DOWNLOAD_ALWAYS = 4
    };

    // The event that carries a cache question to the manager's thread, where
    // its signal is emitted; the waiting thread's loop then ends.
    class DeferredSignal;

    // Both pools run up to maxParallel downloads at once (0: one per core).
    // Starts the manager's two threads and builds the TLS configuration every
    // item receives: the system's CA certificates, then those of ":/ssl".
    explicit DownloadManager(unsigned char maxParallel = 0);
    // Cancels every download, drains both pools, releases every item, waits
    // until every download it made has been deleted and stops the two
    // threads. Every wait handles the destroying thread's events meanwhile,
    // so that a listener waiting for that thread (a blocking queued call)
    // goes on, and says every 10 s what it waits for. Every started download
    // reports its end once and goes, whichever thread destroys the manager
    // and from whichever listener. Destroyed on one of its own two threads,
    // it cannot wait for that thread: it says so (kDestroyedOnOwnThread) and
    // the thread ends once the call that destroyed the manager has returned.
    // On the items' thread, the calls queued there (an end report, an
    // unpacking, a deletion) run before the destruction returns; a download
    // that only calls below the destruction still use (the end report whose
    // listener destroys the manager) goes once they are over, without the
    // manager, and the items' thread ends with the last such download.
    // Destroyed on a thread of one of its downloads (a direct listener of a
    // download's run or transfer), it would wait for that download for
    // ever: the program stops with kDestroyedByADownload.
    ~DownloadManager() override;

    // Written to the toolkit's warning output when the manager is destroyed on
    // its own items' or manager's thread; %1 names the thread: "items" or
    // "manager".
    static const char* const kDestroyedOnOwnThread;
    // The toolkit's fatal message of a manager destroyed on a thread of one
    // of its downloads.
    static const char* const kDestroyedByADownload;
    // Written to the toolkit's warning output every 10 s while the
    // destruction waits for the downloads running on its pools.
    static const char* const kWaitingForRunningDownloads;
    // Written to the toolkit's warning output every 10 s while a release
    // waits: %1 says who waits ("destructor DownloadManager" while the
    // manager is destroyed, "releaseDownload" otherwise), %2 names the
    // download. A release waits for the end of a download in progress or
    // post-processing, for a run of it under way, and for the items' thread,
    // which deletes it.
    static const char* const kWaitingForTheEndOf;
    static const char* const kWaitingForTheRunOf;
    static const char* const kWaitingForTheItemsThread;

    void setMaxParallelDownloandsCount(unsigned char p_iCount);
    void setMaxParallelPriorityDownloandsCount(unsigned char p_iCount);
    // The cache asked before normal downloads; not owned; null: none, the
    // output file itself is the cache.
    void setCacheManager(CacheManager* p_pkCacheManager);
    // Whether some network interface other than the loopback is up and has an
    // address.
    static bool isConnectedToNetwork();

    DownloadItemPtr getDownload(DownloadId p_iId) const;
    DownloadItemPtr getDownload(DownloadId p_iId);
    DownloadItemPtr operator[](DownloadId p_iId) const;
    DownloadItemPtr operator[](DownloadId p_iId);
    bool hasDownload(DownloadId p_iId) const;
    // Every item, in id order.
    QList<DownloadItemPtr> getDownloads() const;
    // The id of the item last registered for the URL; 0 when none.
    DownloadId getDownloadId(const QUrl& p_kUrl) const;
    // Whether some item has not started, is pending or is in progress.
    bool isDownloading() const;
    // Whether the item last registered for the path (made absolute) is
    // pending or in progress. The file-hash manager asks it, under its own
    // lock, to skip files being written.
    bool isDownloading(const QString& p_sPath) const;
    // The number of items that have not started, are pending or in progress.
    quint64 getActiveDownloadCount() const;
    // Received and total bytes of every item whose total is known and not
    // exceeded, whatever its status.
    void getGlobalProgress(quint64& p_iDone, quint64& p_iTotal) const;
    // The authorities every download trusts: the system's, then the usable
    // ones of ":/ssl".
    QList<QSslCertificate> getCaCertificates() const;

public slots:
    // A flash file (an archive unpacked beside itself once downloaded) into
    // the destination folder, named after the URL's last path part. An item
    // already registered for that output is reused and takes the behaviour.
    // A URL that names no file gives an item refused with
    // DS_INVALID_SOURCE. Null only when no item could be made.
    DownloadItemPtr downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                      const QDir& destination, const QString& user, const QString& password,
                                      DownloadManager::DownloadBehavior downloadBehavior);
    DownloadItemPtr downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                      const QDir& destination,
                                      DownloadManager::DownloadBehavior downloadBehavior);
    // A file written to the destination's file name, as given.
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       const QFile& destination, const QString& user, const QString& password,
                                       DownloadManager::DownloadBehavior downloadBehavior,
                                       Logger::LogLevel eLevel = Logger::INFO);
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       const QFile& destination,
                                       DownloadManager::DownloadBehavior downloadBehavior,
                                       Logger::LogLevel eLevel = Logger::INFO);
    // A download into the caller's device, which the item never deletes;
    // null for a null device.
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       QIODevice* destination, const QString& user, const QString& password,
                                       Logger::LogLevel eLevel = Logger::INFO);
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       QIODevice* destination, Logger::LogLevel eLevel = Logger::INFO);

    // Queues the item on the priority pool without a cache decision; a
    // pending normal download moves there. False for a null item, one of
    // another manager or released, a refused source and a download in
    // progress or post-processing. Both start slots also refuse a file
    // download whose output another one of this manager is writing: it ends
    // with DS_OUTPUT_ERROR and a message naming the other, reported through
    // downloadFinished.
    // Both return false, queuing nothing, when a listener of the change to
    // pending released or cancelled the download before it was queued: it
    // has ended cancelled.
    bool startPriorityDownload(DownloadItemPtr p_pkItem);
    // Decides with the cache whether to transfer, reuse the held file or
    // cancel, asking a listener where the behaviour says so, and queues a
    // transfer on the normal pool. Only for an item of this manager that has
    // never started; false also when the answer cancels, and when the
    // question's listeners released or cancelled the download.
    bool startDownload(DownloadItemPtr p_pkItem);
    // Resets a finished item to never started and starts it again; for a
    // pending, running or post-processing item only whether this manager
    // still lists it. A listener of the reset that releases or cancels the
    // download ends it cancelled, once, and the retry returns false.
    bool retryDownload(DownloadItemPtr p_pkItem);
    bool retryDownload(DownloadManager::DownloadId p_iId);
    bool retryPriorityDownload(DownloadItemPtr p_pkItem);
    bool retryPriorityDownload(DownloadManager::DownloadId p_iId);

    // Unregisters the item and lets go of it, after aborting it and waiting
    // for its end when it is in progress or post-processing; a
    // post-processing item waiting for its children ends cancelled, once its
    // own post-processing is over. Its children no longer report their ends
    // to it, and no item is linked to it any more. It is deleted on the
    // items' thread once nothing uses it (see the header's note on a
    // download's end of life). Where the release may wait, and nothing but
    // its run uses the download, it waits for that run and then for the
    // deletion, handling the releasing thread's events meanwhile. Anywhere
    // else it returns at once: called from inside the item's run (a listener
    // connected directly to its end or to its credentials question), while
    // a start, a retry, an abort or an end report still uses the item after
    // a change of its status (a listener of that change), on the items' or
    // the manager's thread, or inside a run or a transfer of this manager's
    // downloads (a run may wait for either thread, and another run for this
    // one). A download in progress, one whose task left its pool's queue
    // before the withdrawal, and one that a start, a retry or an abort still
    // uses ends cancelled; a pending one withdrawn never runs. A flash file
    // whose transfer ended before the abort reached it ends as one released
    // during its post-processing. Every wait says every 10 s what it waits
    // for (kWaitingForTheEndOf, kWaitingForTheRunOf,
    // kWaitingForTheItemsThread). Writes its steps and every refusal to the
    // toolkit's debug output. After its release the download is the
    // library's, and no caller calls it again (see DownloadItemPtr). A
    // release of a download this manager no longer lists (released before,
    // also by another thread at the same time, or another manager's) is
    // refused without reading it: it finds no listed download under the
    // pointer or the id.
    void releaseDownload(DownloadItemPtr p_pkItem);
    void releaseDownload(DownloadManager::DownloadId p_iId);
    // Releases a finished item after its children; true when the item and
    // all its descendants were released or already gone.
    bool releaseCompletedDownload(DownloadManager::DownloadId p_iId);
    // Releases every finished tree of items.
    void releaseCompletedDownloads();
    // Withdraws every queued download and aborts every unfinished one; the
    // items stay registered.
    void cancelAllDownloads();
    // Waits until both pools have run every task.
    void waitAllDownloadForFinish();

    // Start and packet time-outs in milliseconds for every file download,
    // present and future; 0: none.
    void setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout);

signals:
    void globalDownloadProgress(quint64 received, quint64 total, quint64 finishedFiles, quint64 allFiles);
    void downloadCreated(DownloadManager::DownloadId downloadId);
    void downloadWaiting(DownloadManager::DownloadId downloadId);
    void downloadStarted(DownloadManager::DownloadId downloadId);
    void downloadFinished(DownloadManager::DownloadId downloadId, DownloadManager::DownloadStatus status);
    void downloadProgress(DownloadManager::DownloadId downloadId, quint64 done, quint64 total);
    void downloadReleased(DownloadManager::DownloadId downloadId);
    void downloadsCompleted();
    void flashFileCompleted(DownloadManager::DownloadId downloadId);
    // The cache questions. A listener writes its answer through the pointer
    // before its slot returns, so it is connected directly (its slot runs on
    // the manager's thread) or blocking-queued. The flag tells whether the
    // download stands for several files (a flash file in XML).
    void downloadInCacheAction(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item,
                               bool p_bIsMultipleFilesDownload);
    void downloadOutToDateAction(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item,
                                 bool p_bIsMultipleFilesDownload);
    void downloadUpToDateAction(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item,
                                bool p_bIsMultipleFilesDownload);
    void downloadForbidden();
    void timeoutsChanged(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout);

protected:
    // Delivers a cache question on the manager's thread.
    void customEvent(QEvent* event) override;

private slots:
    void onDownloadDone(DownloadManager::DownloadId p_iId);
    void onDownloadProgress();

private:
    Q_DISABLE_COPY(DownloadManager)
    friend class DownloadItem;

    // The one road by which a download goes: once nothing uses it, its
    // deletion is queued to an object of the items' thread and runs there.
    // The downloads made and not yet deleted are counted, so that the
    // destruction waits for them. Shared by the manager and its downloads: a
    // destruction on the items' thread leaves those that calls below it still
    // use to go after it, and the thread then ends with the last of them.
    class ItemsThread : public std::enable_shared_from_this<ItemsThread>
    {
    public:
        // Queues the deletion of a download that nothing uses any more.
        void deleteItem(DownloadItem* p_pkItem);

        // Lives on the items' thread; deleted as the thread ends.
        QObject* context = nullptr;
        std::mutex mutex;
        // Notified after each deletion.
        std::condition_variable deleted;
        // Made and not yet being deleted: one whose destructor runs (a
        // listener of its downloadReleased may destroy the manager) counts as
        // gone.
        size_t alive = 0;
        // Told to end once no download is left, when the manager went first.
        QThread* endWithTheLast = nullptr;
    };

    typedef void (DownloadManager::*Question)(DownloadManager::DownloadActionAnswer*, DownloadItem*, bool);

    // Creates and registers a file or flash-file item.
    bool buildDownloadItem(bool isFlashFile, const QUrl& source, const QHostAddress& serverIP,
                           const QString& outputFile, const QString& user, const QString& password,
                           DownloadManager::DownloadBehavior behavior, DownloadItem*& p_pkItem);
    // Binds, moves and connects a new item and hands it the TLS
    // configuration; file items also get the time-outs.
    void adoptItem(DownloadItem* p_pkItem);
    // Takes the next id and enters the item made for it in the id map; null,
    // logged, when the item cannot be made or the id is taken.
    template <class MakeItem> DownloadItem* registerItem(MakeItem p_fMake, bool p_bInPathMaps);
    // Whether to transfer, reuse the held file or cancel; fills where the file
    // is and the status message of a reuse.
    DownloadManager::DownloadActionAnswer checkNeedDownload(DownloadItemPtr p_pkItem, bool multipleFiles,
                                                            QString& outputPath, QString& message,
                                                            bool hasUser);
    // Asks the question on the manager's thread and waits for its answer in a
    // nested event loop.
    void ask(Question p_fQuestion, DownloadManager::DownloadActionAnswer& p_eAnswer, DownloadItemPtr p_pkItem,
             bool p_bMultipleFiles);
    // The cache decision's outcome for a start, a reuse or a cancel: sets
    // the item's status (and for a reuse its behaviour and output), the
    // caller holding the item's lock; then, the lock released, logs and
    // reports it. The second returns the start's result.
    void takeCachedFileLocked(DownloadItem* p_pkItem, DownloadManager::DownloadActionAnswer p_eAnswer,
                              const QString& p_sOutputPath, const QString& p_sMessage);
    bool reportCachedFile(DownloadItem* p_pkItem, DownloadManager::DownloadActionAnswer p_eAnswer,
                          const QString& p_sOutputPath);
    // Lets the pending item announce it and queues it on the pool; false,
    // queuing nothing, when it was released or is no longer pending. The
    // caller keeps the item. The task's use of the item ends when the pool is
    // done with it (onTaskDone).
    bool queue(DownloadItem* p_pkItem, ThreadPool& p_kPool);
    // startPriorityDownload; after a retry's reset, only an item still never
    // started: a listener of the reset may have cancelled it.
    bool startPriority(DownloadItemPtr p_pkItem, bool p_bAfterReset);
    // Withdraws the item's queued task from both pools; whether one held it.
    bool withdraw(DownloadItem* p_pkItem);
    // The release of the download the id map lists at the entry; the caller
    // holds the write lock, which this releases. p_pkItem guards the
    // download.
    void releaseListedLocked(std::map<DownloadId, DownloadItem*>::iterator p_kEntry,
                             const DownloadItemPtr& p_pkItem);
    // Whether the id map names the item under the id; the caller holds the
    // lock. The item itself is not read.
    bool isListedLocked(DownloadId p_iId, const DownloadItem* p_pkItem) const;
    // Another file download that writes the item's output (pending, in
    // progress or post-processing); null when none. The caller holds the
    // manager's lock and not the item's: each other item's lock is taken in
    // turn.
    DownloadItem* outputHolderLocked(DownloadItem* p_pkItem) const;
    // When p_pkHolder (not null) writes the item's output, refuses the item's
    // start: sets its status and message, releases the manager's and the
    // item's lock, which the caller holds through the two lockers, and
    // reports the end. False, changing nothing, without a holder.
    bool refuseHeldOutput(DownloadItem* p_pkItem, const DownloadItem* p_pkHolder, QWriteLocker& p_kLocker,
                          QWriteLocker& p_kItemLocker);
    // Emits the item's downloadFinished from the items' thread, for an end
    // that no run reports; a use travels with it.
    void reportEnd(DownloadItem* p_pkItem, DownloadStatus p_eStatus);
    // Resets a finished item to never started and starts it on the priority
    // or the normal pool. A refused source gives false; an item already
    // pending or running is not touched, giving whether it is this manager's.
    bool retry(DownloadItemPtr p_pkItem, bool p_bPriority);
    // Erases every path and URL entry that names the item; the caller holds
    // the write lock.
    void eraseEntriesLocked(const DownloadItem* p_pkItem);
    // Whether the calling thread may wait for a download's run and deletion:
    // not on the items' thread, where the deletion runs, nor on the
    // manager's, nor inside a run or a transfer of this manager's downloads,
    // since a run may wait for either thread and, through its listeners, for
    // another run.
    bool mayWait() const;
    // The note of a release's wait, p_pcFormat being one of its texts: who
    // waits and the download's name.
    QString waitNote(const char* p_pcFormat, const QString& p_sName) const;
    // The downloads the destruction waits for: those made and not yet
    // deleted, but, on the items' thread, those that only calls below the
    // destruction use.
    size_t downloadsToWaitFor(bool p_bOnItemsThread) const;
    // Stops one of the two threads. On that very thread it cannot be waited
    // for: told to end, it deletes its object once it has ended. Elsewhere
    // the wait says every 10 s that it lasts, naming the thread.
    static void stopThread(std::unique_ptr<QThread>& p_pkThread, const char* p_pcName);
    DownloadItemPtr find(DownloadId p_iId) const;
    // The key of the path map for an output path.
    static QString absolutePath(const QString& p_sPath);
    // The CA list: the system's certificates, then the usable ones of
    // ":/ssl".
    void loadCertificates();

    ThreadPool m_kPool;
    ThreadPool m_kPriorityPool;
    quint64 m_iNextId = 1;
    std::map<DownloadId, DownloadItem*> m_kIds;
    // Keyed by the absolute output path; stream items are not entered.
    std::map<QString, DownloadItem*> m_kPaths;
    // Keyed by QUrl::toString(); stream items are not entered.
    std::map<QString, DownloadItem*> m_kUrls;
    std::atomic<uint64_t> m_iStartTimeout { 0 };
    std::atomic<uint64_t> m_iPacketTimeout { 0 };
    mutable QReadWriteLock m_kLock;
    // downloadsCompleted() was emitted since the last item became unfinished
    // (made, retried or started, under the write lock).
    std::atomic<bool> m_bCompletionReported { false };
    QMutex m_kProgressMutex;
    std::atomic<CacheManager*> m_pkCacheManager { nullptr };
    // Owned; one that a destruction on it cannot wait for outlives the
    // manager until it has ended.
    std::unique_ptr<QThread> m_pkItemThread;
    std::unique_ptr<QThread> m_pkManagerThread;
    const std::shared_ptr<ItemsThread> m_kItemsThread;
    QSslConfiguration* m_pkSslConfiguration = nullptr;
    // The destructor has begun.
    std::atomic<bool> m_bDestroying { false };
};

Q_DECLARE_METATYPE(DownloadManager::DownloadStatus)
Q_DECLARE_METATYPE(DownloadManager::DownloadBehavior)
Q_DECLARE_METATYPE(DownloadManager::DownloadActionAnswer)
Q_DECLARE_METATYPE(DownloadManager::DownloadActionAnswer*)
