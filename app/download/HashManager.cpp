/*
 * Keeps MD5 and SHA-1 digests of files in a map guarded by one mutex. The hash thread fills the
 * map by draining a queue of paths, which lookUp, waitForHash and watcher notifications feed. The
 * constructor first starts the watcher's thread and waits for it to set up, then moves the object
 * to its own thread and starts run(). Each change to the map asks the watcher's thread, through
 * m_watchUpdates and a dispatcher wake-up, to add or drop the path's watch. Callers in waitForHash
 * sleep on m_storedCondition, which setHash and retreiveHash wake; the destructor sets m_stop,
 * wakes every thread and waits for all of them to leave.
 */
#include "HashManager.h"

#include "DownloadManager.h"
#include "MessageHandler.h"

#include <QAbstractEventDispatcher>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QStorageInfo>

#include <algorithm>

namespace {

// Read size when the volume's block size cannot be learnt.
constexpr qint64 kDefaultChunkSize = 2048;

void trace(const QString& p_sText)
{
    MessageHandler::instance()->logMessage(LOG_TRACE, p_sText);
}

// Resolves a relative path against the process's current directory at the time of the call.
QString absolutePath(const QString& p_sFile)
{
    return QDir(QDir::currentPath()).absoluteFilePath(p_sFile);
}

// Files are read one block of their volume at a time.
qint64 chunkSizeFor(const QString& p_sPath)
{
    const QStorageInfo volume(p_sPath);
    // A volume that cannot be found, or that reports no block size, falls back to 2048-byte reads.
    if (volume.isValid() && volume.blockSize() > 0) {
        return volume.blockSize();
    }
    return kDefaultChunkSize;
}

} // namespace

// No parent is passed to QThread, since moveToThread below cannot move an object that has a
// parent.
HashManager::HashManager()
    : QThread(nullptr)
    , m_creatorThread(QThread::currentThread())
{
    // The watcher is made on its own thread, so its notifier belongs to an
    // event dispatcher that runs.
    m_watcherThread.reset(QThread::create([this] { watchFiles(); }));
    m_watcherThread->setObjectName(QStringLiteral("HashManager watcher"));
    m_watcherThread->start();
    {
        QMutexLocker locker(&m_mutex);
        // Blocks until watchFiles has set m_watcherStarted, so m_watcherDispatcher is already set,
        // or known to stay null, before any call can reach updateWatchLocked.
        while (!m_watcherStarted) {
            m_watcherReady.wait(&m_mutex);
        }
    }

    // From here the object's queued slots run on the hash thread; run() moves it back before it
    // returns.
    moveToThread(this);
    start(QThread::InheritPriority);
}

HashManager::~HashManager()
{
    qDebug("Destructor of HashManager...");
    QMutexLocker locker(&m_mutex);
    // Set under the lock, so every loop that checks the flag between waits sees it before it
    // sleeps again.
    m_stop = true;

    qDebug("Clear jobs");
    // The watcher's thread drops every watch as soon as it sees the stop flag.
    m_watchUpdates.clear();
    if (m_watcherDispatcher != nullptr) {
        m_watcherDispatcher->wakeUp();
    }
    // Queued paths are dropped, so run() hashes none of them; a file already being read still
    // finishes.
    m_queue.clear();

    qDebug("Wake threads");
    locker.unlock();
    m_workCondition.wakeAll();
    m_storedCondition.wakeAll();

    qDebug("Wait hash thread finished");
    if (isRunning()) {
        wait();
    }
    // Both threads must end before the members they read are destroyed.
    m_watcherThread->wait();
    // Callers woken in waitForHash still need the lock on their way out.
    locker.relock();
    // waitForHash decrements m_waiters under the lock and wakes m_waitersGone when the count
    // reaches zero.
    while (m_waiters > 0) {
        m_waitersGone.wait(&m_mutex);
    }
    locker.unlock();

    qDebug("Destructor of HashManager OK");
}

bool HashManager::setHash(const Hash& p_kHash, const QString& p_sFile)
{
    if (p_kHash.md5.isEmpty() || p_kHash.sha1.isEmpty() || !QFile::exists(p_sFile)) {
        return false;
    }
    {
        QMutexLocker locker(&m_mutex);
        // Dropping the queue entries spares the hash thread a pass over a file whose digests now
        // exist.
        removeFromQueueLocked(p_sFile);
        m_hashes[p_sFile] = p_kHash;
        updateWatchLocked(p_sFile);
        // Wakes callers in waitForHash so they check the map again.
        m_storedCondition.wakeAll();
    }
    // Emitted after the lock is released, since a directly connected slot that calls back into the
    // manager would otherwise block on the non-recursive m_mutex.
    emit fileChanged();
    return true;
}

bool HashManager::hasHash(const QString& p_sFile)
{
    return lookUp(p_sFile, nullptr);
}

bool HashManager::getHashAsync(const QString& p_sFile, Hash& p_kHash)
{
    return lookUp(p_sFile, &p_kHash);
}

// Checks run in order: missing file, download in progress, ignored, stored; only a path that
// passes all four is queued.
bool HashManager::lookUp(const QString& p_sFile, Hash* p_pkHash)
{
    const QString path = absolutePath(p_sFile);
    QMutexLocker locker(&m_mutex);
    if (!QFile::exists(path)) {
        return false;
    }
    if (isInDownload(path)) {
        dropInDownloadLocked(path);
        return false;
    }
    if (m_ignored.count(path) > 0) {
        return false;
    }
    const auto found = m_hashes.find(path);
    if (found != m_hashes.end()) {
        if (p_pkHash != nullptr) {
            *p_pkHash = found->second;
        }
        return true;
    }
    // Queued at the back; repeated calls queue the path again, and retreiveHash skips each later
    // entry once digests exist.
    m_queue.push_back(p_sFile);
    m_workCondition.wakeAll();
    return false;
}

bool HashManager::waitForHash(const QString& p_sFile, unsigned int p_uTimeoutMs)
{
    const QString path = absolutePath(p_sFile);
    QMutexLocker locker(&m_mutex);
    QElapsedTimer timer;
    timer.start();

    // A missing file counts as success here.
    if (!QFile::exists(path) || m_hashes.count(path) > 0) {
        return true;
    }
    if (isInDownload(path)) {
        dropInDownloadLocked(path);
        return false;
    }
    if (m_ignored.count(path) > 0) {
        return false;
    }
    // Moving the path to the front makes it the next file hashed after the one in progress.
    removeFromQueueLocked(p_sFile);
    m_queue.push_front(p_sFile);
    m_workCondition.wakeAll();

    // The destructor waits for every caller counted here before it lets the
    // lock and the conditions go.
    ++m_waiters;
    bool result = true;
    qint64 elapsed = timer.elapsed();
    // m_storedCondition is woken for any stored file, so existence, the map and the elapsed time
    // are checked again after every wake-up.
    while (QFile::exists(path) && m_hashes.count(path) == 0 && elapsed < qint64(p_uTimeoutMs)) {
        if (m_stop) {
            result = false;
            break;
        }
        // NoTimeout is the largest unsigned value, so the elapsed-time test never ends this loop,
        // and the wait has no limit.
        if (p_uTimeoutMs == NoTimeout) {
            result = m_storedCondition.wait(&m_mutex);
        } else {
            // Waits only for the time left: with a 500 ms limit and 120 ms gone, it waits 380 ms.
            // A time-out leaves result false.
            result = m_storedCondition.wait(&m_mutex, static_cast<unsigned long>(p_uTimeoutMs - elapsed));
        }
        elapsed = timer.elapsed();
    }
    if (--m_waiters == 0) {
        m_waitersGone.wakeAll();
    }
    return result;
}

HashManager::Hash HashManager::getHash(QString file)
{
    if (!waitForHash(file, NoTimeout)) {
        return Hash();
    }
    QMutexLocker locker(&m_mutex);
    // Looks up the path as passed, while waitForHash used the absolute path for its own checks.
    const auto found = m_hashes.find(file);
    return found != m_hashes.end() ? found->second : Hash();
}

void HashManager::removeFileHash(const QString& p_sFile)
{
    const QString path = absolutePath(p_sFile);
    QMutexLocker locker(&m_mutex);
    removeFromQueueLocked(path);
    m_hashes.erase(path);
    // With the digests gone, the watcher's thread stops watching the path.
    updateWatchLocked(path);
}

void HashManager::addToIgnoreList(QString p_sFile)
{
    QMutexLocker locker(&m_mutex);
    m_ignored.insert(p_sFile);
}

void HashManager::removeFromIgnoreList(QString p_sFile)
{
    QMutexLocker locker(&m_mutex);
    m_ignored.erase(p_sFile);
}

void HashManager::run()
{
    for (;;) {
        QMutexLocker locker(&m_mutex);
        if (m_stop) {
            locker.unlock();
            // The object goes back to its creator, which destroys it.
            moveToThread(m_creatorThread);
            return;
        }
        // The loop absorbs spurious wake-ups.
        while (!m_stop && m_queue.empty()) {
            m_workCondition.wait(&m_mutex);
        }
        if (m_stop) {
            // Goes back to the top, where the stop branch moves the object home.
            continue;
        }

        bool changed = false;
        // The lock is released around each file, so other callers can proceed while a file is
        // read.
        while (!m_queue.empty()) {
            const QString file = m_queue.front();
            m_queue.pop_front();
            locker.unlock();
            // Records whether any file in the batch was hashed or found missing; fileChanged is
            // emitted once per drained batch.
            changed = retreiveHash(file) || changed;
            locker.relock();
        }
        locker.unlock();
        if (changed) {
            emit fileChanged();
        }
    }
}

bool HashManager::retreiveHash(QString file)
{
    const QString path = absolutePath(file);
    trace(QStringLiteral("Computing hash of ") + path);
    // Computed before the lock is taken, since QStorageInfo queries the file system.
    const qint64 chunkSize = chunkSizeFor(path);

    {
        QMutexLocker locker(&m_mutex);
        const bool known = m_hashes.count(path) > 0;
        if (!QFile::exists(path)) {
            // A vanished file loses its digests and its watch; returning true lets run() emit
            // fileChanged.
            if (known) {
                m_hashes.erase(path);
                updateWatchLocked(path);
            }
            locker.unlock();
            trace(QStringLiteral("File ") + path + QStringLiteral(" not found"));
            return true;
        }
        // Asked with the path as it was queued.
        if (isInDownload(file)) {
            removeFromQueueLocked(file);
            dropInDownloadLocked(path);
            locker.unlock();
            trace(QStringLiteral("Hash of ") + path + QStringLiteral(" ignored (file in download)"));
            return false;
        }
        if (m_ignored.count(path) > 0) {
            locker.unlock();
            trace(QStringLiteral("Hash of ") + path + QStringLiteral(" ignored"));
            return false;
        }
        // Already stored, by setHash or by an earlier queue entry: nothing to compute.
        if (known) {
            locker.unlock();
            trace(QStringLiteral("Hash of ") + path + QStringLiteral(" found"));
            return false;
        }
    }

    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        trace(QStringLiteral("File ") + path + QStringLiteral(" can't be opened"));
        return false;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // One buffer is reused for every read, and each read takes at most one volume block.
    QByteArray chunk(int(chunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 count = input.read(chunk.data(), chunkSize);
        if (count < 0) {
            // Digests of part of a file would pass for the file's own: store
            // nothing.
            trace(QStringLiteral("File ") + path + QStringLiteral(" can't be read"));
            return false;
        }
        if (count == 0) {
            break;
        }
        md5.addData(chunk.constData(), int(count));
        sha1.addData(chunk.constData(), int(count));
    }

    {
        QMutexLocker locker(&m_mutex);
        // Digests stored meanwhile (setHash) stay.
        m_hashes.emplace(
            path,
            Hash { QString::fromLatin1(md5.result().toHex()), QString::fromLatin1(sha1.result().toHex()) });
        updateWatchLocked(path);
    }
    // Woken after the lock is released; waiters re-check the map when they wake.
    m_storedCondition.wakeAll();
    trace(QStringLiteral("Hash of ") + path + QStringLiteral(" computed"));
    return true;
}

// Runs on the watcher's thread through the direct connection in watchFiles.
void HashManager::onFileTouched(QString p_sFile)
{
    {
        QMutexLocker locker(&m_mutex);
        if (isInDownload(p_sFile)) {
            dropInDownloadLocked(p_sFile);
            return;
        }
        if (m_stop || m_ignored.count(p_sFile) > 0) {
            return;
        }
        m_queue.push_back(p_sFile);
        // Erasing the digests makes lookups queue the file and waiters wait until the hash thread
        // computes fresh digests.
        m_hashes.erase(p_sFile);
        m_workCondition.wakeAll();
    }
    emit fileChanged();
}

void HashManager::setArtifactoryDownloadManager(DownloadManager* p_pkManager)
{
    // The pointer is atomic, so both threads see the new value without taking the mutex.
    m_downloadManager = p_pkManager;
}

bool HashManager::isInDownload(const QString& p_sFile) const
{
    // Loaded once, so the null check and the call use the same pointer.
    const DownloadManager* const manager = m_downloadManager;
    return manager != nullptr && manager->isDownloading(p_sFile);
}

void HashManager::dropInDownloadLocked(const QString& p_sPath)
{
    removeFromQueueLocked(p_sPath);
    m_hashes.erase(p_sPath);
    updateWatchLocked(p_sPath);
}

void HashManager::removeFromQueueLocked(const QString& p_sFile)
{
    m_queue.remove(p_sFile);
}

void HashManager::updateWatchLocked(const QString& p_sPath)
{
    // Skipped while stopping, or when the watcher's thread has no dispatcher; the set merges
    // repeated requests for one path.
    if (m_stop || m_watcherDispatcher == nullptr) {
        return;
    }
    m_watchUpdates.insert(p_sPath);
    m_watcherDispatcher->wakeUp();
}

void HashManager::watchFiles()
{
    QFileSystemWatcher watcher;
    // A notification comes only during processEvents, when m_mutex is released, so the directly
    // connected onFileTouched can take the lock.
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &HashManager::onFileTouched,
            Qt::DirectConnection);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();

    QMutexLocker locker(&m_mutex);
    m_watcherStarted = true;
    m_watcherReady.wakeAll();
    if (dispatcher == nullptr) {
        // No event loop can run here: files are hashed but not watched.
        return;
    }
    m_watcher = &watcher;
    m_watcherDispatcher = dispatcher;
    while (!m_stop) {
        // The pending requests are taken under the lock; clear() leaves the moved-from set empty
        // for new requests.
        const std::set<QString> updates = std::move(m_watchUpdates);
        m_watchUpdates.clear();
        for (const QString& path : updates) {
            applyWatchLocked(path);
        }
        // A wakeUp() between here and the wait makes the wait return at once.
        locker.unlock();
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        locker.relock();
    }
    // Once the flag is set nobody wakes this thread again: the dispatcher
    // goes with the thread.
    m_watcherDispatcher = nullptr;
    m_watcher = nullptr;
    locker.unlock();

    // Drops the remaining watches before the watcher is destroyed with this thread's stack.
    if (!watcher.files().isEmpty()) {
        watcher.removePaths(watcher.files());
    }
}

void HashManager::applyWatchLocked(const QString& p_sPath)
{
    // The decision uses the map at apply time, so several requests for one path settle on its
    // latest state.
    const bool wanted = m_hashes.count(p_sPath) > 0;
    const bool watched = m_watcher->files().contains(p_sPath);
    if (wanted && !watched) {
        m_watcher->addPath(p_sPath);
    } else if (!wanted && watched) {
        m_watcher->removePath(p_sPath);
    }
}
