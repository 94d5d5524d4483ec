// One HTTP(S) download: the source URL, the address to connect to, where the
// body goes, the credentials, a status with its message, byte counters, the
// MD5 and SHA-1 digests of the body, and links to parent and child downloads.
//
// run() performs the transfer on the pool thread that runs the item as a
// task: one GET to the server address with the URL's host in the headers,
// the body streamed into the output and through both digests, start and
// packet time-outs, the checksum headers of the reply checked against the
// body. The request accepts the body only as it is stored: a reply encoded
// all the same fails, so no server decides how much memory a download takes.
// A file item writes a file of its own beside the output
// ("<output>.<8 hex digits>.part", the output's name shortened where the
// folder's name limit needs it) and puts it in place of the output only when
// the download succeeded and its digests were checked, so the output holds
// one complete download or the older file, also when two items write one
// output; a failed download removes its file. Only a reply that is the whole
// file succeeds: a range, a transfer coding other than chunked, an encoding,
// lengths that conflict and headers beyond their bound are refused, and a
// body shorter or longer than its length fails. A flash-file item's archive
// is then unpacked beside it. No text the item writes carries the user
// information of its URL, and what a server sends reaches a text only with
// its control characters escaped and cut at a bound.
//
// Threads: the item belongs to the thread it was made on (the manager moves
// it to its item thread), where statusChanged() is delivered. run() waits on
// the pool thread, watching the time-outs and a cancel; the request, the
// reply and the handlers connected to it live on a network thread of the
// run's own, so that however long the toolkit takes over a reply, a time-out
// or a cancel ends the run at once. The run leaves that thread before it
// ends, once no handler runs: from then on the thread touches nothing of the
// item and ends on its own. The credentials question is asked from a
// handler there, so a listener connected directly to it is inside the run.
// The first reason a transfer ends for is its result. Where the item or its
// manager changes the status and goes on using the item with the locks
// released (a start queueing it, an abort or a completion reporting its end),
// a use keeps the item (Use): a listener of the change that releases it
// cannot have it deleted before that use is over. A child's end reaches each
// parent that hears of it under a use of that parent, taken while the link
// stands and the parent is there: a parent unlinks its children before it is
// let go, and goes only once such an end is done with it. abort(), the
// accessors and the hierarchy operations may be called from any thread on a
// download that its caller may still call: one made without a manager until
// its creator deletes it, one of a manager until its release (after which it
// is the library's, see DownloadManager::releaseDownload). An abort, a
// parent's walk over its children or a child's walk over its parents that
// meets a download the library is deleting does nothing to it. Two items'
// locks are always taken in one order (lower address first), and walks over
// the children copy the set and take no child's lock while holding their own.
//
// An item made without a manager runs as a task of a pool that its creator
// owns (queueOn): the task uses the item until the pool is done with it, and
// the item's deletion withdraws a task that has not begun to run.
//
// Each run reports its end once, but for a flash file whose body is itself a
// flash file (XML or JSON): it reports DS_POST_PROCESSING, which says that
// such a download is not unpacked, and then its end. A flash file's
// post-processing and all its children end before it does: a child's end
// completes it only once its own post-processing is over, and an item that
// has ended reports nothing more when a child ends later.
#pragma once

#include "DownloadManager.h"

#include <LoggedObject.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QReadWriteLock>
#include <QRunnable>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class CustomEventLoop;
class QAuthenticator;
class QFile;
class QIODevice;
class QTimer;
class StreamDigest;

class DownloadItem : public QObject, public LoggedObject, public QRunnable
{
    Q_OBJECT
public:
    enum DownloadType
    {
        DT_DEVICE = 0, // into a device the caller owns
        DT_FILE = 1, // into a file at the output path
        DT_FLASH_FILE = 2 // as DT_FILE; an archive is then unpacked beside it
    };

    // Items into a caller's device (DT_DEVICE); the device is never deleted
    // by the item. Without a server address the URL's host is looked up.
    DownloadItem(DownloadManager* p_pkManager, const QUrl& p_kSource, QIODevice* p_pkDevice,
                 const QString& p_sUser, const QString& p_sPassword, DownloadManager::DownloadId p_iId);
    DownloadItem(DownloadManager* p_pkManager, const QHostAddress& p_kServerIP, const QUrl& p_kSource,
                 QIODevice* p_pkDevice, const QString& p_sUser, const QString& p_sPassword,
                 DownloadManager::DownloadId p_iId);
    // Items into a file at the output path (DT_FILE, DT_FLASH_FILE).
    DownloadItem(DownloadManager* p_pkManager, DownloadType p_eType, const QUrl& p_kSource,
                 const QString& p_sOutputFile, const QString& p_sUser, const QString& p_sPassword,
                 DownloadManager::DownloadId p_iId,
                 DownloadManager::DownloadBehavior p_eBehavior = DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD);
    DownloadItem(DownloadManager* p_pkManager, DownloadType p_eType, const QHostAddress& p_kServerIP,
                 const QUrl& p_kSource, const QString& p_sOutputFile, const QString& p_sUser,
                 const QString& p_sPassword, DownloadManager::DownloadId p_iId,
                 DownloadManager::DownloadBehavior p_eBehavior = DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD);
    // Withdraws a task of the item that a pool has not begun to run (an item
    // made without a manager; a manager's release withdrew its own), cancels
    // one that has begun and aborts a running transfer, and waits until no
    // use of another thread is left (its run, an end of a child that reached
    // it before), then unlinks the item
    // from its parents and children. A parent that waits for its children no
    // longer waits for this item: it ends once its other children are done,
    // as the end of a child makes it. An item of a manager is deleted by its
    // manager's items' thread once nothing uses it.
    ~DownloadItem() override;

    DownloadManager::DownloadId getId() const;
    QUrl getSource() const;
    QHostAddress getServerIP() const;
    QString getOutputFile() const;
    // The file a file item writes while it downloads, a name of its own beside
    // the output, made when its transfer starts; empty before the first. A
    // failed download has removed it.
    QString getPartFile() const;
    DownloadType getType() const;
    DownloadManager* getManager() const;
    DownloadManager::DownloadStatus getStatus() const;
    QString getStatusMessage() const;
    DownloadManager::DownloadBehavior getBehavior() const;
    // Every status but never started, pending, in progress and post-processing.
    bool isFinished() const;
    // Every status outside never started .. post-processing.
    bool hasFailed() const;

    // The level of the line that begins "Downloading " (INFO by default).
    Logger::LogLevel getLogLevel() const;
    void setLogLevel(const Logger::LogLevel& p_eLevel);
    // The Content-Type header of the last reply.
    QString getContentType() const;
    void setContentType(const QString& p_sContentType);
    // Bytes received so far and expected in all (0: unknown).
    void getDownloadProgress(quint64& p_iDone, quint64& p_iTotal) const;
    // Both digests cover a body read without failure.
    bool areHashesValid() const;
    // The digest of the body in lower-case hexadecimal once the download
    // succeeded with valid digests; empty otherwise.
    QString getSha1() const;
    QString getMD5() const;
    // Parents and children still alive, in the order of their addresses.
    QList<DownloadItemPtr> getChildren() const;
    QList<DownloadItemPtr> getParents() const;
    QList<DownloadItemPtr> parents() const;

    // Applied to https requests; the item keeps its own copy.
    void setSSLConfiguration(const QSslConfiguration& p_kConfiguration);
    // Sets the expected size and reports the progress.
    void setDownloadSize(quint64 p_iTotal);

    // The only way the item moves between statuses; with p_bLock false the
    // caller holds the item's write lock. statusChanged() follows, queued.
    void changeStatus(DownloadManager::DownloadStatus p_eStatus, const QString& p_sMessage, bool p_bLock);

    // Makes this item a child of the parent: the parent hears of the item's
    // end (onChildComplete, called from the thread that reports it) and
    // emits childDownloadAdded once per parent. Refused, with a warning
    // (kLinkRefused) and nothing changed, when either item is released or
    // being deleted (a listener of its downloadReleased included).
    void addToParent(DownloadItem* p_pkParent);
    void addChildDownload(DownloadItem* p_pkChild);
    // The parent no longer hears of this item and no longer lists it as a
    // child; it stays among this item's parents until removeFromAllParents.
    void removeFromParent(DownloadItem* p_pkParent);
    // The same; the caller holds both items' write locks.
    void removeFromParentNoLock(DownloadItem* p_pkParent);
    void removeFromAllParents();

    // The transfer; does nothing unless the item is pending and no transfer
    // runs. The run takes its use before it reads the item.
    void run() override;
    // Queues the item's run as a task of the pool, which does not delete it.
    // The task uses the item from here until the pool is done with it, which
    // the pool says through taskDone: every pool that runs downloads has it
    // as its done callback (ThreadPool::setTaskDone). The caller keeps the
    // item meanwhile (its creator, or its manager under its lock). An item
    // made without a manager withdraws such a task when it is aborted or
    // deleted, so its pool goes after it. False, queuing nothing, when the
    // pool holds the task already.
    bool queueOn(ThreadPool& p_kPool);
    // The done callback of a pool that runs downloads: the pool is done with
    // the item's task.
    static void taskDone(QRunnable* p_pkTask);
    // Whether the calling thread runs a handler of the reply of the item's
    // run, and with it the listeners of what that handler emits
    // (authentificationFailed): the run ends only after that handler has
    // returned, so such a caller must not wait for the item's end.
    bool isHandlingReplyHere() const;
    // Whether the calling thread is inside the run of an item of the
    // manager (a listener connected directly to what it emits) or a handler
    // of its reply: that run ends only after the caller has returned.
    static bool isInsideATransferOf(const DownloadManager* p_pkManager);

    // The warning of a link refused because one of the two items is released
    // or being deleted: the child's name, the parent's, and the name of the
    // one that goes.
    static const char* const kLinkRefused;

    // The size of the reply's read buffer: the body is never held whole.
    static constexpr qint64 kReadBufferSize = 256 * 1024;
    // The most header fields (those of one name counted once) and header
    // bytes a reply may bring; a reply beyond either is refused.
    static constexpr int kMaxReplyHeaderFields = 100;
    static constexpr int kMaxReplyHeaderBytes = 100 * 1024;

    // The URL as texts show it: without its user information.
    static QString urlText(const QUrl& p_kUrl);
    // The text with every written form of the URL's user information taken
    // out: encoded, decoded, and the forms the toolkit writes in its own
    // texts, where the whole URL keeps delimiters escaped and letters
    // decoded.
    static QString withoutUserInfo(QString p_sText, const QUrl& p_kUrl);

signals:
    void downloadStarted(DownloadManager::DownloadId downloadId);
    void downloadWaiting(DownloadManager::DownloadId downloadId);
    void downloadProgress(DownloadManager::DownloadId downloadId, quint64 done, quint64 total);
    void downloadFinished(DownloadManager::DownloadId, DownloadManager::DownloadStatus);
    void downloadReleased(DownloadManager::DownloadId downloadId);
    void childDownloadsFinished(DownloadManager::DownloadId downloadId);
    void childDownloadAdded(DownloadManager::DownloadId p_iFatherId, DownloadManager::DownloadId p_iSonId);
    void statusChanged(DownloadManager::DownloadId downloadId, DownloadManager::DownloadStatus p_eNewStatus,
                       DownloadManager::DownloadStatus p_eOldStatus);
    // The server refused the credentials. A listener connected so that it
    // runs before the emission returns may change the user and password and
    // set *p_pbFailure to false to try again with them.
    void authentificationFailed(DownloadItemPtr p_pkDownloadItem, QString* p_psUsername,
                                QString* p_psPassword, bool* p_pbFailure);

public slots:
    // Cancels a download that has not started, taking its task off its
    // manager's pools before anyone hears of the cancel; ends a running
    // transfer, whose run then aborts the reply on its own thread. Changes
    // nothing of a download that post-processes or has ended.
    void abort();
    void abortChildren();
    // Starts the download again through its manager (retryDownload with its
    // id); false without one.
    bool retry();
    // Start and packet time-outs in milliseconds; 0: none.
    void setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout);

private slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadReadReady();
    // A child has ended: a post-processing item whose own post-processing is
    // over and whose children have all ended succeeds.
    void onChildComplete();
    void onSSLError(QList<QSslError> p_kErrors);
    void onAuthentificationFailed(QNetworkReply* p_pkReply, QAuthenticator* p_pkAuthenticator);
    void sendProgress();
    void onDownloadFlashFileDone();

private:
    Q_DISABLE_COPY(DownloadItem)
    // The manager sets the output file, the behaviour and the byte counters
    // of an item that is not running, under the item's lock.
    friend class DownloadManager;

    // Parents or children, keyed by address; an entry whose item is gone
    // reads as null and is skipped.
    typedef std::map<const DownloadItem*, DownloadItemPtr> ItemSet;

    // A use keeps the item. Each item has one from its making: its owner's,
    // its manager's until the manager releases it (the creator's, for an item
    // made without a manager, which its creator deletes). The others are the
    // library's, from before a change of the item's status, which listeners
    // hear of on the items' thread, until the last use of the item that
    // follows the change (a start queueing it, an abort or an end report, a
    // post-processing), a task of it queued on a pool or running there, and a
    // child's end on its way into it as a parent. A use is taken outright
    // only of an item that is known to be there: under its manager's lock
    // while the manager lists it (the manager's own use is not let go of
    // before that), or by the holder of another use of it. Every other road
    // (an abort, a retry of an item this manager does not list, a parent's
    // walk over its children, a child's end or deletion reaching its
    // parents) takes it only while the item is there (ifThere), and does
    // nothing to an item whose last use is gone: that item's deletion is
    // queued already. Once its manager has let go of it and no use is left,
    // the item is deleted, on its manager's items' thread, by the one road
    // there is (DownloadManager::ItemsThread).
    //
    // A use belongs to the thread that takes it, so that a thread knows what
    // it uses itself; one that travels with a call queued to the items'
    // thread (an end report, an unpacking) moves to that thread as the call
    // runs there (arrive()) and ends there, with the call.
    class Use
    {
    public:
        enum Kind
        {
            // A start, an abort, an end report, a post-processing: a release
            // meanwhile ends the download.
            Acting,
            // A child's end on its way into the item as a parent: it keeps the
            // item without making a release end it, since it starts nothing
            // and ends the item only by the completion a release does not
            // stop.
            Keeping,
            // A task of the item on a pool, from its queueing until its run has
            // returned, and the run itself.
            Run
        };
        explicit Use(DownloadItem& p_kItem, Kind p_eKind = Acting);
        Use(Use&& p_kOther) noexcept;
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Use& operator=(Use&&) = delete;
        // A use of an item whose last use may be gone (a child that its
        // parent still lists while its deletion is queued): none then.
        static std::optional<Use> ifThere(DownloadItem& p_kItem, Kind p_eKind);
        // An acting use that travels with a call queued to the items'
        // thread.
        static std::shared_ptr<Use> travelling(DownloadItem& p_kItem);

        DownloadItem& item() const { return *m_pkItem; }
        // The call this travelling use goes with runs on the calling thread:
        // the use moves into the one returned, which belongs to this thread
        // and ends on it, whichever thread lets go of the call afterwards.
        Use arrive();

    private:
        Use(DownloadItem& p_kItem, Kind p_eKind, bool p_bHere);

        DownloadItem* m_pkItem;
        Kind m_eKind;
        bool m_bHere;
    };
    // Takes a use of the kind, or lets go of one: the last use let go of once
    // the manager has let go of the item queues its deletion. With
    // p_bIfThere, takes nothing and returns false when the last use is gone
    // already.
    bool takeUse(Use::Kind p_eKind, bool p_bIfThere);
    void letGoOfUse(Use::Kind p_eKind);
    // The manager lets go of its use: the item goes once no other is left.
    void letGo();
    // Whether the calling thread uses the item: a use of its own, or a
    // handler of the reply of the item's run (the run ends only after that
    // handler has returned).
    bool isUsedHere() const;
    // The uses the calling thread holds of the item.
    int usesHere() const;
    // The uses that keep the item: all of them, those of a start, an abort, an
    // end report or a post-processing, and those of its runs.
    struct UseCount
    {
        int all;
        int acting;
        int runs;
        // Nothing but its runs and p_iOthers further uses keep the item.
        bool isOnlyRunsBeside(int p_iOthers) const { return all - p_iOthers == runs; }
    };
    UseCount useCount() const;
    // Waits at most p_iMs for a use of the item to end.
    void awaitUseChange(int p_iMs) const;
    // The downloads of the manager that it has let go of and that only uses
    // of the calling thread keep: uses of calls below the caller, which end
    // after it.
    static size_t leftToThisThread(const DownloadManager* p_pkManager);

    // Queues the call to the item's thread with an acting use, which keeps
    // the item until the call has returned there and ends on that thread.
    void queueWithUse(std::function<void()> p_fCall);
    // Reports the item's end to every parent that hears of it and is there,
    // each under a use taken while this item's lock keeps the link.
    void reportEndToParents();
    // The children, each under a use taken while the item's lock keeps it
    // there; one whose deletion is queued already is left out (it unlinks
    // itself as it goes).
    std::vector<Use> usedChildren() const;
    // Every child stops reporting its ends to the item. A child's end that
    // reached the item before keeps it with its use. A released item's
    // children are unlinked before its end may come: one unlinked unfinished
    // keeps the item from succeeding.
    void unlinkChildren();
    // A post-processing item whose own post-processing is over and whose
    // children have all ended succeeds; one released while it waits for its
    // children ends cancelled. With p_bPostProcessed, the item's own
    // post-processing ends here.
    void complete(bool p_bPostProcessed);
    // Sets the status to cancelled, releases the write lock the caller holds
    // and reports the end.
    void endCancelledLocked();
    // Ends the post-processing with a failure and reports it.
    void failPostProcessing(DownloadManager::DownloadStatus p_eStatus, const QString& p_sMessage);
    // abort() with the write lock held, which this releases.
    void abortLocked();
    // What a release does to end the download: an abort; a post-processing
    // item waiting for its children ends cancelled, at once or, while its own
    // post-processing runs or is queued, as soon as that is over; so does a
    // flash file whose transfer ended before the abort reached it.
    void abortForRelease();

    // What a run shares with its network thread.
    struct NetworkLink;
    // The body of a run's network thread: sends the request, hands the
    // reply's signals to the item while the run has it, and ends once the
    // run has left.
    static void carryTransfer(const std::shared_ptr<NetworkLink>& p_kLink, const QNetworkRequest& p_kRequest);
    // The run leaves its network thread: no handler of the reply runs for the
    // item any more when this returns. The caller holds no item lock.
    static void leaveNetwork(NetworkLink& p_kLink);
    // Handlers of the reply, on the network thread: its headers, its end.
    void onReplyHeaders();
    void onReplyFinished(const QString& p_sRequestHost);
    // Why the reply is refused: headers beyond the bound, or, when its status
    // says that its body is the file, a body that is not the whole file as
    // stored. Empty when it may be taken. The caller holds the write lock.
    QString refusalOf(const QNetworkReply& p_kReply) const;
    // Something came from the server: the silence allowed from now on is
    // the packet time-out.
    void noteActivity();
    // On the pool thread: ends the wait when the server stayed silent for
    // longer than allowed. The run hears of what the server sent only once
    // its network thread has handled it, which a busy machine makes late: a
    // silence is the server's only once a look queued to the network thread
    // behind what it has still to handle has come back with nothing heard
    // meanwhile, or has not come back within as long again as the silence
    // allowed.
    void watchSilence();
    // Ends the wait for the transfer with the code, unless the transfer has
    // ended already: the first reason it ends for (its reply's end, a
    // refusal, a failed write, silence, an abort) is its result. The caller
    // holds the write lock.
    void endTransfer(int p_iCode);

    void init();
    // The body of run() once the item is accepted; the caller holds the write
    // lock, which this releases. The steps below are its parts; each is
    // called with the write lock held.
    void transfer();
    // Opens the output; false, having reported the failure, when it cannot.
    bool prepareOutput();
    // Creates and opens a file of this item's own beside the output, in its
    // folder; false with a text naming the file and the reason when it
    // cannot.
    bool openPartFile(const QString& p_sFolder, QString& p_sMessage);
    // Removes the partial file, logging a removal the system refuses.
    void discardPartFile();
    QNetworkRequest buildRequest(const QUrl& p_kRequestUrl) const;
    // The line that begins "Downloading ".
    QString startLineFor(const QString& p_sProxyHost) const;
    // Runs the transfer loop until the reply ends, an abort, a failed write or
    // silence; sets the result of the last three, and of the first the
    // reply's own.
    void waitForEnd(QTimer& p_kProgressTimer, DownloadManager::DownloadStatus& p_eResult,
                    QString& p_sMessage);
    // The result of a reply that ended by itself.
    void evaluateReply(const QString& p_sRequestHost, DownloadManager::DownloadStatus& p_eResult,
                       QString& p_sMessage);
    // The reply's error text, its server's reason phrase shown as text from
    // outside.
    QString replyErrorText() const;
    // Puts a successful file in place, sets the final status and reports it;
    // removes the partial file of a failure; releases the lock.
    void report(DownloadManager::DownloadStatus p_eResult, QString p_sMessage);
    // Looks the URL's host up when no server address was given.
    void checkAddress();
    // Moves what the reply has buffered into the output device and the
    // digests; false with the status and message of the failure. The caller
    // holds the write lock.
    bool readData(DownloadManager::DownloadStatus& p_eStatus, QString& p_sMessage);
    // Checks the body against the reply's checksum headers.
    void checkIntegrity(DownloadManager::DownloadStatus& p_eStatus, QString& p_sMessage);
    // Ends a run that fails before its request is sent; releases the lock.
    void failBeforeRequest(DownloadManager::DownloadStatus p_eStatus, const QString& p_sMessage);
    // Ends a run whose transfer objects could not be made; releases the lock.
    void failOutOfMemory(const QString& p_sMessage);
    // Puts the checked ".part" file in place of the output.
    bool replaceOutput(QString& p_sMessage);
    // The source URL as texts show it: without its user information.
    QString sourceText() const;
    void stopDigests();
    // Withdraws the item's task from its manager's pools, or, for an item
    // made without a manager, from the pool it was queued on; whether a pool
    // held it. The caller holds the item's write lock.
    bool withdrawTaskLocked();
    bool isFileType() const;
    static bool contains(const ItemSet& p_kSet, const DownloadItem* p_pkItem);
    static QList<DownloadItemPtr> itemsOf(const ItemSet& p_kSet);
    // The ids of the children, read under the item's lock, which keeps each
    // child there (a child unlinks itself under both locks before it goes).
    QList<DownloadManager::DownloadId> childIds() const;
    // Write-locks both items, the one at the lower address first.
    static void lockPair(DownloadItem* p_pkFirst, DownloadItem* p_pkSecond);
    static void unlockPair(DownloadItem* p_pkFirst, DownloadItem* p_pkSecond);

    const DownloadManager::DownloadId m_iId;
    quint64 m_iReceived = 0;
    quint64 m_iTotal = 0;
    quint64 m_iLastLogged = 0;
    // Body bytes the current run has taken into the output.
    quint64 m_iTaken = 0;
    QHostAddress m_kServerIP;
    const QUrl m_kSource;
    QString m_sOutputFile;
    // The file the last transfer wrote; empty before the first.
    QString m_sPartFile;
    QIODevice* m_pkOutput = nullptr;
    QString m_sUser;
    QString m_sPassword;
    std::atomic<int> m_eStatus { DownloadManager::DS_NEVER_STARTED };
    QString m_sStatusMessage;
    DownloadManager::DownloadBehavior m_eBehavior = DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD;
    const DownloadType m_eType;
    QString m_sContentType;
    QNetworkReply* m_pkReply = nullptr;
    CustomEventLoop* m_pkLoop = nullptr;
    QTimer* m_pkStallTimer = nullptr;
    DownloadManager* m_pkManager;
    ItemSet m_kParents;
    ItemSet m_kChildren;
    // The parents that hear of this item's end; changed under both items'
    // locks, read under this item's.
    std::set<DownloadItem*> m_kHeardBy;
    // Reports this item's ends to m_kHeardBy; made with the first parent.
    QMetaObject::Connection m_kEndToParents;
    // Released by its manager, or being deleted: no link to it is made any
    // more. Set under the item's lock (its manager's release holds it for
    // reading), read under both items' write locks.
    std::atomic<bool> m_bGoing { false };
    // The item's own post-processing (a flash file's unpacking) runs or is
    // queued: the children's ends do not complete the item meanwhile.
    bool m_bPostProcessing = false;
    // Released while its post-processing runs: once that is over, the item
    // ends cancelled rather than waiting for its children.
    bool m_bCancelAfterPostProcessing = false;
    // A child unlinked before it ended: its end no longer reaches the item.
    bool m_bLeftUnfinishedChild = false;
    std::unique_ptr<StreamDigest> m_pkMd5;
    std::unique_ptr<StreamDigest> m_pkSha1;
    QByteArray m_kMd5Hex;
    QByteArray m_kSha1Hex;
    bool m_bHashesValid = false;
    QSslConfiguration* m_pkSslConfiguration = nullptr;
    std::atomic<uint64_t> m_iStartTimeout { 0 };
    std::atomic<uint64_t> m_iPacketTimeout { 0 };
    // Started when a run sends its request; the time of the last thing the
    // server sent and the silence allowed after it (0: no limit).
    QElapsedTimer m_kRunClock;
    std::atomic<qint64> m_iLastActivityMs { 0 };
    std::atomic<uint64_t> m_iSilenceLimitMs { 0 };
    // The silence that ended the last stalled run.
    uint64_t m_iStalledAfterMs = 0;
    // What the run shares with its network thread while it waits for the
    // transfer, and when it sent its last look there (-1: none since the
    // transfer began); both only on the run's thread.
    std::shared_ptr<NetworkLink> m_kLink;
    qint64 m_iLookSentMs = -1;
    // A run waits for its reply and nothing has ended the transfer yet: the
    // handlers of the reply act.
    bool m_bTransferring = false;
    // The result of a reply that ended by itself, and its error code.
    DownloadManager::DownloadStatus m_eReplyResult = DownloadManager::DS_SUCCESS;
    QString m_sReplyMessage;
    int m_iReplyError = 0;
    mutable QReadWriteLock m_kLock;
    Logger::LogLevel m_eLogLevel = Logger::INFO;
    // The file the item made for a file type; null for a caller's device.
    QFile* m_pkFile = nullptr;

    // The uses that keep the item (Use), the owner's among them until its
    // manager lets go of it; those of each kind but Keeping; taken after any
    // other lock.
    mutable std::mutex m_kUseMutex;
    // Notified whenever a use ends: the destructor of an item its creator
    // deletes waits for the uses of other threads, a release for the run.
    mutable std::condition_variable m_kUseEnded;
    int m_iUses = 1;
    int m_iActingUses = 0;
    int m_iRunUses = 0;
    bool m_bLetGo = false;
    // Where the item goes once nothing uses it: null for an item made without
    // a manager.
    std::shared_ptr<DownloadManager::ItemsThread> m_kItemsThread;
    // The pool an item made without a manager was last queued on, where its
    // abort and its deletion withdraw its task; null for an item of a
    // manager, whose pools are the manager's.
    std::atomic<ThreadPool*> m_pkOwnPool { nullptr };
};
