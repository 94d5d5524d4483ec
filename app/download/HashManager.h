// The background file-hash manager: keeps the MD5 and SHA-1 digests of files
// in memory, computes them on a thread of its own from a queue of paths, drops
// a file's digests when the file changes on disk, and lets callers ask for
// digests with or without waiting. There is one per process.
//
// Threads: the hash thread runs run() and hashes the queued paths; the file
// watcher is made on a small thread of its own that keeps processing its
// events, so its change notifications arrive (once the application object
// exists), and the watcher is only ever changed there. Every public operation
// may be called from any thread.
#pragma once

#include "Singleton.h"

#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>

class DownloadManager;
class QAbstractEventDispatcher;
class QFileSystemWatcher;

class HashManager : public QThread, public Singleton<HashManager>
{
    Q_OBJECT
public:
    // The digests of one file as lower-case hexadecimal texts; both empty in
    // a default Hash.
    struct Hash
    {
        QString md5;
        QString sha1;
    };

    // The time-out of waitForHash that means "no time limit".
    static constexpr unsigned int NoTimeout = 0xFFFFFFFF;

    // Registers the one instance (a second one throws SingletonException) and
    // starts the hash thread with the creating thread's priority.
    HashManager();
    // Stops the hash thread after the file it hashes, wakes every waiting
    // caller and waits until all of them have left.
    ~HashManager() override;

    // Stores digests computed elsewhere under the path as passed, replacing
    // any; false, changing nothing, for an empty digest or a missing file.
    // Emits fileChanged() on success.
    bool setHash(const Hash& p_kHash, const QString& p_sFile);
    // Whether digests are stored for the file. A file that exists, is not
    // ignored and has no digests yet is queued for hashing.
    bool hasHash(const QString& p_sFile);
    // As hasHash; when true, the digests are copied into p_kHash, which is
    // left untouched otherwise.
    bool getHashAsync(const QString& p_sFile, Hash& p_kHash);
    // Queues the file at the front and waits up to p_uTimeoutMs (NoTimeout:
    // no limit) until its digests are stored. True when they are, or when the
    // file does not exist; false on time-out, for an ignored file and when the
    // manager is being destroyed.
    bool waitForHash(const QString& p_sFile, unsigned int p_uTimeoutMs);
    // Forgets the file: its queue entries, its digests and its watch.
    void removeFileHash(const QString& p_sFile);
    // The download manager whose files being downloaded are never hashed;
    // null: none. Its owner unsets it before deleting the manager.
    void setArtifactoryDownloadManager(DownloadManager* p_pkManager);

public slots:
    // Waits without limit, then returns the digests stored under the path as
    // passed; an empty Hash when there are none or the wait failed.
    HashManager::Hash getHash(QString file);
    // Ignored paths are never hashed; digests already stored stay.
    void addToIgnoreList(QString p_sFile);
    void removeFromIgnoreList(QString p_sFile);

signals:
    // Digests were stored, or a watched file changed on disk.
    void fileChanged();

protected:
    void run() override;

private slots:
    // Hashes one queued path; true when digests were computed or the file was
    // found missing.
    bool retreiveHash(QString file);
    // The watcher's notification of a changed or removed file.
    void onFileTouched(QString p_sFile);

private:
    Q_DISABLE_COPY(HashManager)

    // Whether the download manager, when one is set, is downloading the
    // file; such a file is never hashed. Asked under m_mutex, with the path
    // as queued or as given.
    bool isInDownload(const QString& p_sFile) const;
    // Drops a path that is being downloaded from the queue, the map and the
    // watcher. The caller holds m_mutex.
    void dropInDownloadLocked(const QString& p_sPath);
    // Shared by hasHash and getHashAsync.
    bool lookUp(const QString& p_sFile, Hash* p_pkHash);
    // Asks the watcher's thread to bring the watch on the path in line with
    // the map: watched exactly while digests are stored. The caller holds
    // m_mutex.
    void updateWatchLocked(const QString& p_sPath);
    // The watcher's thread: owns the watcher, applies the requested watch
    // updates and delivers the watcher's notifications until the stop flag is
    // set, then drops every watch.
    void watchFiles();
    // Runs on the watcher's thread; the caller holds m_mutex.
    void applyWatchLocked(const QString& p_sPath);
    void removeFromQueueLocked(const QString& p_sFile);

    std::map<QString, Hash> m_hashes;
    // The watcher and its thread's event dispatcher, both set while the
    // watcher's thread runs its loop and touched only there, except the
    // dispatcher's wakeUp(), which is safe from any thread.
    QFileSystemWatcher* m_watcher = nullptr;
    QAbstractEventDispatcher* m_watcherDispatcher = nullptr;
    std::unique_ptr<QThread> m_watcherThread;
    // Paths whose watch the watcher's thread is to update.
    std::set<QString> m_watchUpdates;
    QThread* m_creatorThread = nullptr;
    QMutex m_mutex;
    QWaitCondition m_workCondition;
    QWaitCondition m_storedCondition;
    // Woken when the last caller waiting in waitForHash leaves.
    QWaitCondition m_waitersGone;
    // Woken when the watcher's thread has made its watcher.
    QWaitCondition m_watcherReady;
    std::list<QString> m_queue;
    bool m_stop = false;
    bool m_watcherStarted = false;
    int m_waiters = 0;
    std::set<QString> m_ignored;
    // Read by the hash thread and the watcher's thread.
    std::atomic<DownloadManager*> m_downloadManager { nullptr };
};

Q_DECLARE_METATYPE(HashManager::Hash)
