#include "DownloadManager.h"

#include "CacheManager.h"
#include "DownloadItem.h"
#include "HashManager.h"
#include "SingletonException.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QReadLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWriteLocker>

#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace {

// Names under which ids, statuses and answers travel through queued
// connections and invokeMethod.
[[maybe_unused]] const int registerDownloadId
    = qRegisterMetaType<DownloadManager::DownloadId>("DownloadManager::DownloadId");
[[maybe_unused]] const int registerDownloadAnswer
    = qRegisterMetaType<DownloadManager::DownloadActionAnswer>("DownloadManager::DownloadActionAnswer");
[[maybe_unused]] const int registerDownloadAnswer1
    = qRegisterMetaType<DownloadManager::DownloadActionAnswer>("DownloadManager::DownloadActionAnswer&");
[[maybe_unused]] const int registerDownloadStatus
    = qRegisterMetaType<DownloadManager::DownloadStatus>("DownloadManager::DownloadStatus");
// The arguments of the cache questions, for listeners connected
// blocking-queued.
[[maybe_unused]] const int registerQuestionArguments = [] {
    qRegisterMetaType<DownloadManager::DownloadActionAnswer*>("DownloadManager::DownloadActionAnswer*");
    qRegisterMetaType<DownloadItem*>("DownloadItem*");
    qRegisterMetaType<DownloadItemPtr>("DownloadItemPtr");
    qRegisterMetaType<uint64_t>("uint64_t");
    return 0;
}();

// The status message of a download refused because another one is writing
// its output: the output path and the other download's name.
const char* const kOutputHeld = "Output %1 is already being downloaded by %2";

// Written while the destruction waits for released downloads still in use:
// their number.
const char* const kWaitingForDownloadsInUse
    = "destructor DownloadManager waits for %1 downloads still in use";
// Written while the destruction waits for one of its threads to end: "items"
// or "manager".
const char* const kWaitingForThread = "destructor DownloadManager waits for its %1 thread to end";
// How often each is written while its wait lasts.
constexpr qint64 kStillInUseNoteMs = 10000;
// Who waits, in the notes of a release's waits.
const char* const kDestructorWaits = "destructor DownloadManager";
const char* const kReleaseWaits = "releaseDownload";
// How long a wait lets pass at most between two looks at the waiting
// thread's events.
constexpr int kServeEventsEveryMs = 5;

// Handles the calling thread's pending events: while a release or the
// destruction waits, what it waits for may wait for this thread. A nested
// loop of the toolkit does not deliver the posted events that were queued
// before the delivery it runs in began (an end report queued behind the call
// that destroys the manager): those are sent first.
void serveEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Waits until p_fDone() holds. Between two looks it blocks in p_fBlock(), at
// most kServeEventsEveryMs (a change of what it waits for may end that
// early), and handles the calling thread's events; while the wait lasts it
// writes p_fNote() every 10 s.
template <class Done, class Block, class Note> void waitServing(Done p_fDone, Block p_fBlock, Note p_fNote)
{
    if (p_fDone()) {
        return;
    }
    QElapsedTimer waited;
    waited.start();
    qint64 noted = 0;
    for (;;) {
        p_fBlock();
        if (p_fDone()) {
            return;
        }
        serveEvents();
        if (waited.elapsed() - noted >= kStillInUseNoteMs) {
            noted = waited.elapsed();
            qWarning().noquote() << p_fNote();
        }
    }
}

bool isActive(DownloadManager::DownloadStatus p_eStatus)
{
    return p_eStatus == DownloadManager::DS_NEVER_STARTED || p_eStatus == DownloadManager::DS_PENDING
        || p_eStatus == DownloadManager::DS_IN_PROGRESS;
}

// The address of an item as the release messages show it.
QString pointerText(const void* p_pkItem)
{
    return QStringLiteral("0x%1").arg(quintptr(p_pkItem), 8, 16, QLatin1Char('0'));
}

QString withFirst(const QString& p_sText, bool p_bUpper)
{
    if (p_sText.isEmpty()) {
        return p_sText;
    }
    return (p_bUpper ? p_sText.left(1).toUpper() : p_sText.left(1).toLower()) + p_sText.mid(1);
}

// A certificate the downloads may trust: readable, inside its dates and not
// on the toolkit's list of known bad certificates.
bool isUsable(const QSslCertificate& p_kCertificate)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return !p_kCertificate.isNull() && !p_kCertificate.isBlacklisted()
        && p_kCertificate.effectiveDate() <= now && now <= p_kCertificate.expiryDate();
}

// A last path part that would name the destination folder, its parent, or
// hold a line break or another control character in a file name.
bool namesNoFile(const QString& p_sPart)
{
    if (p_sPart == QLatin1String(".") || p_sPart == QLatin1String("..")) {
        return true;
    }
    for (const QChar c : p_sPart) {
        if (c.category() == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

} // namespace

// A cache question on its way to the manager's thread. The answer lives in
// the event and in the waiting frame alike, so that a wait ended early (the
// application quitting) leaves the listener nothing dangling to write to.
class DownloadManager::DeferredSignal : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::User;

    DeferredSignal(Question p_fSignal, std::shared_ptr<DownloadActionAnswer> p_kAnswer,
                   DownloadItemPtr p_pkItem, QEventLoop* p_pkLoop, bool p_bIsMultipleFilesDownload)
        : QEvent(kType)
        , signal(p_fSignal)
        , answer(std::move(p_kAnswer))
        , item(p_pkItem)
        , loop(p_pkLoop)
        , multipleFiles(p_bIsMultipleFilesDownload)
    {
    }

    const Question signal;
    const std::shared_ptr<DownloadActionAnswer> answer;
    // A question whose item is gone is not asked.
    const QPointer<DownloadItem> item;
    const QPointer<QEventLoop> loop;
    const bool multipleFiles;
};

const char* const DownloadManager::kDestroyedByADownload
    = "DownloadManager destroyed on a thread of one of its downloads (by a listener of its run or of its "
      "transfer): the destruction would wait for that download, which cannot end before the destruction "
      "has returned";

const char* const DownloadManager::kWaitingForRunningDownloads
    = "destructor DownloadManager waits for the downloads running on its pools";

const char* const DownloadManager::kWaitingForTheEndOf = "%1 waits for the end of %2";

const char* const DownloadManager::kWaitingForTheRunOf = "%1 waits for the run of %2 to return";

const char* const DownloadManager::kWaitingForTheItemsThread = "%1 waits for the items' thread to delete %2";

const char* const DownloadManager::kDestroyedOnOwnThread
    = "DownloadManager destroyed on its own %1 thread: waiting for that thread there is refused, it ends "
      "once the call that destroyed the manager has returned";

DownloadManager::DownloadManager(unsigned char maxParallel)
    : QObject(nullptr)
    , m_pkItemThread(std::make_unique<QThread>())
    , m_pkManagerThread(std::make_unique<QThread>())
    , m_kItemsThread(std::make_shared<ItemsThread>())
{
    const unsigned int count = maxParallel == 0 ? unsigned(QThread::idealThreadCount()) : maxParallel;
    m_kPool.setMaxThreadCount(count);
    m_kPriorityPool.setMaxThreadCount(count);
    m_kPool.setTaskDone(&DownloadItem::taskDone);
    m_kPriorityPool.setTaskDone(&DownloadItem::taskDone);
    m_kItemsThread->context = new QObject();
    m_kItemsThread->context->moveToThread(m_pkItemThread.get());
    // The thread ends once no download is left to delete there.
    connect(m_pkItemThread.get(), &QThread::finished, m_kItemsThread->context, &QObject::deleteLater);
    m_pkManagerThread->start(QThread::InheritPriority);
    m_pkItemThread->start(QThread::InheritPriority);
    moveToThread(m_pkManagerThread.get());
    loadCertificates();
}

void DownloadManager::ItemsThread::deleteItem(DownloadItem* p_pkItem)
{
    const std::shared_ptr<ItemsThread> self = shared_from_this();
    QMetaObject::invokeMethod(
        context,
        [self, p_pkItem] {
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                --self->alive;
            }
            delete p_pkItem;
            std::lock_guard<std::mutex> lock(self->mutex);
            self->deleted.notify_all();
            if (self->alive == 0 && self->endWithTheLast != nullptr) {
                self->endWithTheLast->exit(0);
                self->endWithTheLast = nullptr;
            }
        },
        Qt::QueuedConnection);
}

void DownloadManager::loadCertificates()
{
    m_pkSslConfiguration = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
    // The default configuration lists none of them until a connection asks:
    // the system's list is taken as it stands.
    QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    qDebug().noquote() << certificates.size() << "system certificates";

    const QFileInfoList files = QDir(QStringLiteral(":/ssl"))
                                    .entryInfoList({ QStringLiteral("*.crt"), QStringLiteral("*.pem") },
                                                   QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : files) {
        const QString path = info.canonicalFilePath();
        const QString suffix = info.fileName().mid(info.baseName().size()).toLower();
        QSsl::EncodingFormat format = QSsl::Der;
        if (suffix == QLatin1String(".crt")) {
            format = QSsl::Der;
        } else if (suffix == QLatin1String(".pem")) {
            format = QSsl::Pem;
        } else {
            qWarning() << "Unrecognized format of certificate" << path;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Fail to open" << path << ":" << file.errorString();
            continue;
        }
        const QSslCertificate certificate(&file, format);
        file.close();
        if (isUsable(certificate)) {
            qDebug().nospace() << path << " certificate loaded";
            certificates << certificate;
        } else {
            qWarning() << "Fail to load" << path;
        }
    }
    m_pkSslConfiguration->setCaCertificates(certificates);
}

QList<QSslCertificate> DownloadManager::getCaCertificates() const
{
    return m_pkSslConfiguration->caCertificates();
}

DownloadManager::~DownloadManager()
{
    qDebug("destructor DownloadManager ...");
    m_bDestroying = true;
    // The run or transfer below this call would go on using the manager
    // once it has returned, and the destruction cannot wait for it: the
    // program stops with the reason instead of waiting for ever.
    if (DownloadItem::isInsideATransferOf(this)) {
        qFatal("%s", kDestroyedByADownload);
    }
    QThread* const here = QThread::currentThread();
    const bool onItemsThread = here == m_pkItemThread.get();
    if (onItemsThread || here == m_pkManagerThread.get()) {
        qWarning().noquote() << QString::fromLatin1(kDestroyedOnOwnThread)
                                    .arg(onItemsThread ? QStringLiteral("items") : QStringLiteral("manager"));
    }
    qDebug("Cancelling all downloads");
    cancelAllDownloads();
    {
        QWriteLocker locker(&m_kLock);
        m_kPool.removeAll();
        m_kPool.setMaxThreadCount(0);
        m_kPriorityPool.removeAll();
        m_kPriorityPool.setMaxThreadCount(0);
    }
    // A listener of a running download's end may wait for this thread.
    for (ThreadPool* const pool : { &m_kPool, &m_kPriorityPool }) {
        waitServing([pool] { return pool->waitForFinish(0); },
                    [pool] { pool->waitForFinish(kServeEventsEveryMs); },
                    [] { return QString::fromLatin1(kWaitingForRunningDownloads); });
    }

    for (;;) {
        DownloadId id = 0;
        {
            QReadLocker locker(&m_kLock);
            if (m_kIds.empty()) {
                break;
            }
            id = m_kIds.begin()->first;
        }
        // By its id: a download that another thread releases meanwhile is
        // refused without being read, and the next one is looked at.
        releaseDownload(id);
    }
    // Released downloads still in use (by a start, an abort, an end report on
    // its way, a run) are deleted on the items' thread once that use is
    // over; the use may wait for this thread meanwhile. On the items' thread
    // the calls queued to it run here, before the thread is told to end; only
    // a call below this one uses its download until after the destruction
    // has returned, and such a download goes then, without the manager.
    waitServing(
        [this, onItemsThread] { return downloadsToWaitFor(onItemsThread) == 0; },
        [this] {
            std::unique_lock<std::mutex> lock(m_kItemsThread->mutex);
            m_kItemsThread->deleted.wait_for(lock, std::chrono::milliseconds(kServeEventsEveryMs));
        },
        [this, onItemsThread] {
            return QString::fromLatin1(kWaitingForDownloadsInUse).arg(downloadsToWaitFor(onItemsThread));
        });
    m_pkManagerThread->exit(0);
    stopThread(m_pkManagerThread, "manager");
    const bool leftBelow = onItemsThread && downloadsToWaitFor(false) != 0;
    if (leftBelow) {
        // The items' thread deletes those downloads once the calls below
        // have returned, and ends with the last of them.
        QThread* const thread = m_pkItemThread.release();
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        std::lock_guard<std::mutex> lock(m_kItemsThread->mutex);
        m_kItemsThread->endWithTheLast = thread;
    } else {
        m_pkItemThread->exit(0);
        stopThread(m_pkItemThread, "items");
    }
    delete m_pkSslConfiguration;
    m_pkSslConfiguration = nullptr;
    qDebug("destructor DownloadManager OK");
}

size_t DownloadManager::downloadsToWaitFor(bool p_bOnItemsThread) const
{
    // Those left to calls below are there until this call has returned.
    const size_t leftHere = p_bOnItemsThread ? DownloadItem::leftToThisThread(this) : 0;
    std::lock_guard<std::mutex> lock(m_kItemsThread->mutex);
    return m_kItemsThread->alive - leftHere;
}

void DownloadManager::stopThread(std::unique_ptr<QThread>& p_pkThread, const char* p_pcName)
{
    if (QThread::currentThread() != p_pkThread.get()) {
        // A listener running there may wait for something the caller keeps.
        while (!p_pkThread->wait(kStillInUseNoteMs)) {
            qWarning().noquote() << QString::fromLatin1(kWaitingForThread).arg(QLatin1String(p_pcName));
        }
        p_pkThread.reset();
        return;
    }
    QThread* const thread = p_pkThread.release();
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void DownloadManager::setMaxParallelDownloandsCount(unsigned char p_iCount)
{
    m_kPool.setMaxThreadCount(p_iCount);
}

void DownloadManager::setMaxParallelPriorityDownloandsCount(unsigned char p_iCount)
{
    m_kPriorityPool.setMaxThreadCount(p_iCount);
}

void DownloadManager::setCacheManager(CacheManager* p_pkCacheManager)
{
    QWriteLocker locker(&m_kLock);
    m_pkCacheManager = p_pkCacheManager;
}

bool DownloadManager::isConnectedToNetwork()
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags().testFlag(QNetworkInterface::IsUp)
            && !interface.flags().testFlag(QNetworkInterface::IsLoopBack)
            && !interface.addressEntries().isEmpty()) {
            return true;
        }
    }
    return false;
}

QString DownloadManager::absolutePath(const QString& p_sPath)
{
    return QFileInfo(p_sPath).absoluteFilePath();
}

DownloadItemPtr DownloadManager::find(DownloadId p_iId) const
{
    QReadLocker locker(&m_kLock);
    const auto entry = m_kIds.find(p_iId);
    return entry == m_kIds.end() ? DownloadItemPtr() : DownloadItemPtr(entry->second);
}

DownloadItemPtr DownloadManager::getDownload(DownloadId p_iId) const
{
    return find(p_iId);
}

DownloadItemPtr DownloadManager::getDownload(DownloadId p_iId)
{
    return find(p_iId);
}

DownloadItemPtr DownloadManager::operator[](DownloadId p_iId) const
{
    return find(p_iId);
}

DownloadItemPtr DownloadManager::operator[](DownloadId p_iId)
{
    return find(p_iId);
}

bool DownloadManager::hasDownload(DownloadId p_iId) const
{
    QReadLocker locker(&m_kLock);
    return m_kIds.count(p_iId) != 0;
}

QList<DownloadItemPtr> DownloadManager::getDownloads() const
{
    QReadLocker locker(&m_kLock);
    QList<DownloadItemPtr> items;
    for (const auto& entry : m_kIds) {
        items << DownloadItemPtr(entry.second);
    }
    return items;
}

DownloadManager::DownloadId DownloadManager::getDownloadId(const QUrl& p_kUrl) const
{
    QReadLocker locker(&m_kLock);
    const auto entry = m_kUrls.find(p_kUrl.toString());
    return entry == m_kUrls.end() ? 0 : entry->second->getId();
}

bool DownloadManager::isDownloading() const
{
    return getActiveDownloadCount() != 0;
}

bool DownloadManager::isDownloading(const QString& p_sPath) const
{
    // Callers pass the path as they hold it: the hash manager's queue keeps
    // paths as given.
    const QString key = absolutePath(p_sPath);
    QReadLocker locker(&m_kLock);
    const auto entry = m_kPaths.find(key);
    if (entry == m_kPaths.end()) {
        return false;
    }
    const DownloadStatus status = entry->second->getStatus();
    return status == DS_PENDING || status == DS_IN_PROGRESS;
}

quint64 DownloadManager::getActiveDownloadCount() const
{
    QReadLocker locker(&m_kLock);
    quint64 count = 0;
    for (const auto& entry : m_kIds) {
        if (isActive(entry.second->getStatus())) {
            ++count;
        }
    }
    return count;
}

void DownloadManager::getGlobalProgress(quint64& p_iDone, quint64& p_iTotal) const
{
    p_iDone = 0;
    p_iTotal = 0;
    QReadLocker locker(&m_kLock);
    for (const auto& entry : m_kIds) {
        quint64 done = 0;
        quint64 total = 0;
        entry.second->getDownloadProgress(done, total);
        if (done <= total && total != 0) {
            p_iDone += done;
            p_iTotal += total;
        }
    }
}

template <class MakeItem> DownloadItem* DownloadManager::registerItem(MakeItem p_fMake, bool p_bInPathMaps)
{
    DownloadId id = 0;
    {
        QWriteLocker locker(&m_kLock);
        id = m_iNextId++;
    }
    // An item without a server address looks its host up while it is made:
    // not under the manager's lock, which the hash thread and every transfer
    // take.
    DownloadItem* const item = p_fMake(id);
    if (item == nullptr) {
        getLogHandler()->logMessage(Logger::FATAL, QStringLiteral("No enough memory to start download"));
        return nullptr;
    }
    bindLogHandlers(*item);
    item->m_kItemsThread = m_kItemsThread;
    QWriteLocker locker(&m_kLock);
    if (!m_kIds.emplace(id, item).second) {
        locker.unlock();
        delete item;
        getLogHandler()->logMessage(
            Logger::FATAL,
            QStringLiteral("Strange, two downloads with the same ID : impossible in normal usage"));
        return nullptr;
    }
    if (p_bInPathMaps) {
        m_kPaths[absolutePath(item->getOutputFile())] = item;
        m_kUrls[item->getSource().toString()] = item;
    }
    m_bCompletionReported = false;
    std::lock_guard<std::mutex> lock(m_kItemsThread->mutex);
    ++m_kItemsThread->alive;
    return item;
}

void DownloadManager::adoptItem(DownloadItem* p_pkItem)
{
    p_pkItem->moveToThread(m_pkItemThread.get());
    p_pkItem->setSSLConfiguration(*m_pkSslConfiguration);
    const bool isStream = p_pkItem->getType() == DownloadItem::DT_DEVICE;
    if (!isStream) {
        p_pkItem->setTimeouts(m_iStartTimeout, m_iPacketTimeout);
    }

    // Direct: the relayed signals come from the thread that emits them, and
    // direct slots run in the order of connection.
    const Qt::ConnectionType direct = Qt::DirectConnection;
    connect(p_pkItem, &DownloadItem::downloadWaiting, this, &DownloadManager::downloadWaiting, direct);
    connect(p_pkItem, &DownloadItem::downloadWaiting, this, &DownloadManager::onDownloadProgress, direct);
    connect(p_pkItem, &DownloadItem::downloadStarted, this, &DownloadManager::downloadStarted, direct);
    connect(p_pkItem, &DownloadItem::downloadProgress, this, &DownloadManager::downloadProgress, direct);
    connect(p_pkItem, &DownloadItem::downloadProgress, this, &DownloadManager::onDownloadProgress, direct);
    connect(p_pkItem, &DownloadItem::downloadReleased, this, &DownloadManager::downloadReleased, direct);
    connect(p_pkItem, &DownloadItem::downloadFinished, this, &DownloadManager::downloadFinished, direct);
    if (isStream) {
        connect(p_pkItem, &DownloadItem::downloadFinished, this, &DownloadManager::onDownloadDone, direct);
        connect(p_pkItem, &DownloadItem::downloadFinished, this, &DownloadManager::onDownloadProgress,
                direct);
    } else {
        connect(p_pkItem, &DownloadItem::downloadFinished, this, &DownloadManager::onDownloadProgress,
                direct);
        connect(p_pkItem, &DownloadItem::downloadFinished, this, &DownloadManager::onDownloadDone, direct);
    }
    if (p_pkItem->getType() == DownloadItem::DT_FLASH_FILE) {
        connect(p_pkItem, &DownloadItem::childDownloadsFinished, this, &DownloadManager::flashFileCompleted,
                direct);
    }
    if (!isStream) {
        connect(this, &DownloadManager::timeoutsChanged, p_pkItem, &DownloadItem::setTimeouts,
                Qt::QueuedConnection);
    }
    p_pkItem->setAutoDelete(false);
}

bool DownloadManager::buildDownloadItem(bool isFlashFile, const QUrl& source, const QHostAddress& serverIP,
                                        const QString& outputFile, const QString& user,
                                        const QString& password, DownloadBehavior behavior,
                                        DownloadItem*& p_pkItem)
{
    const DownloadItem::DownloadType type = isFlashFile ? DownloadItem::DT_FLASH_FILE : DownloadItem::DT_FILE;
    p_pkItem = registerItem(
        [&](DownloadId p_iId) {
            return new (std::nothrow)
                DownloadItem(this, type, serverIP, source, outputFile, user, password, p_iId, behavior);
        },
        true);
    if (p_pkItem == nullptr) {
        return false;
    }
    adoptItem(p_pkItem);
    return true;
}

DownloadItemPtr DownloadManager::downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                                   const QDir& destination, const QString& user,
                                                   const QString& password, DownloadBehavior downloadBehavior)
{
    const QStringList parts = source.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = parts.isEmpty() ? QString() : parts.last();
    const QString output = destination.absoluteFilePath(name);

    DownloadItemPtr reused;
    {
        QReadLocker locker(&m_kLock);
        const auto entry = m_kPaths.find(absolutePath(output));
        if (entry != m_kPaths.end()) {
            DownloadItem* const item = entry->second;
            QWriteLocker itemLocker(&item->m_kLock);
            item->m_eBehavior = downloadBehavior;
            reused = item;
        }
    }
    if (!reused.isNull()) {
        emit downloadCreated(reused->getId());
        return reused;
    }

    DownloadItem* item = nullptr;
    if (!buildDownloadItem(true, source, serverIP, output, user, password, downloadBehavior, item)) {
        return DownloadItemPtr();
    }
    const DownloadItemPtr created(item);
    if (parts.isEmpty()) {
        item->changeStatus(DS_INVALID_SOURCE, QStringLiteral("Unable to download a folder"), true);
        return created;
    }
    if (!name.contains(QLatin1Char('.')) || namesNoFile(name)) {
        item->changeStatus(DS_INVALID_SOURCE,
                           QStringLiteral("Unable to download a folder or a file without extension"), true);
        return created;
    }
    emit downloadCreated(item->getId());
    return created;
}

DownloadItemPtr DownloadManager::downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                                   const QDir& destination, DownloadBehavior downloadBehavior)
{
    return downloadFlashFile(source, serverIP, destination, QStringLiteral(""), QStringLiteral(""),
                             downloadBehavior);
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    const QFile& destination, const QString& user,
                                                    const QString& password,
                                                    DownloadBehavior downloadBehavior,
                                                    Logger::LogLevel eLevel)
{
    DownloadItem* item = nullptr;
    if (!buildDownloadItem(false, source, serverIP, destination.fileName(), user, password, downloadBehavior,
                           item)) {
        return DownloadItemPtr();
    }
    item->setLogLevel(eLevel);
    const DownloadItemPtr created(item);
    emit downloadCreated(item->getId());
    return created;
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    const QFile& destination,
                                                    DownloadBehavior downloadBehavior,
                                                    Logger::LogLevel eLevel)
{
    return downloadSimpleFile(source, serverIP, destination, QStringLiteral(""), QStringLiteral(""),
                              downloadBehavior, eLevel);
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    QIODevice* destination, const QString& user,
                                                    const QString& password, Logger::LogLevel eLevel)
{
    if (destination == nullptr) {
        return DownloadItemPtr();
    }
    DownloadItem* const item = registerItem(
        [&](DownloadId p_iId) {
            return new (std::nothrow)
                DownloadItem(this, serverIP, source, destination, user, password, p_iId);
        },
        false);
    if (item == nullptr) {
        return DownloadItemPtr();
    }
    item->setLogLevel(eLevel);
    adoptItem(item);
    const DownloadItemPtr created(item);
    emit downloadCreated(item->getId());
    return created;
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    QIODevice* destination, Logger::LogLevel eLevel)
{
    return downloadSimpleFile(source, serverIP, destination, QString(), QString(), eLevel);
}

bool DownloadManager::queue(DownloadItem* p_pkItem, ThreadPool& p_kPool)
{
    // A listener of the change to pending may have released or cancelled the
    // download already.
    if (p_pkItem->getStatus() != DS_PENDING) {
        return false;
    }
    const DownloadId id = p_pkItem->getId();
    emit p_pkItem->downloadWaiting(id);
    {
        // A release withdraws the task under the manager's lock, an abort
        // under the item's: either comes first and the item is no longer
        // listed here or no longer pending, or it withdraws the task queued
        // here.
        QReadLocker locker(&m_kLock);
        QReadLocker itemLocker(&p_pkItem->m_kLock);
        if (!isListedLocked(id, p_pkItem) || p_pkItem->getStatus() != DS_PENDING) {
            return false;
        }
        // The task uses the item until the pool is done with it.
        p_pkItem->queueOn(p_kPool);
    }
    onDownloadProgress();
    return true;
}

bool DownloadManager::isListedLocked(DownloadId p_iId, const DownloadItem* p_pkItem) const
{
    const auto entry = m_kIds.find(p_iId);
    return entry != m_kIds.end() && entry->second == p_pkItem;
}

DownloadItem* DownloadManager::outputHolderLocked(DownloadItem* p_pkItem) const
{
    if (p_pkItem->getType() == DownloadItem::DT_DEVICE) {
        return nullptr;
    }
    const QString output = absolutePath(p_pkItem->getOutputFile());
    for (const auto& entry : m_kIds) {
        DownloadItem* const other = entry.second;
        if (other == p_pkItem || other->getType() == DownloadItem::DT_DEVICE) {
            continue;
        }
        QReadLocker otherLocker(&other->m_kLock);
        const DownloadStatus status = other->getStatus();
        if ((status == DS_PENDING || status == DS_IN_PROGRESS || status == DS_POST_PROCESSING)
            && absolutePath(other->m_sOutputFile) == output) {
            return other;
        }
    }
    return nullptr;
}

bool DownloadManager::refuseHeldOutput(DownloadItem* p_pkItem, const DownloadItem* p_pkHolder,
                                       QWriteLocker& p_kLocker, QWriteLocker& p_kItemLocker)
{
    if (p_pkHolder == nullptr) {
        return false;
    }
    const DownloadItem::Use use(*p_pkItem);
    p_pkItem->changeStatus(
        DS_OUTPUT_ERROR,
        QString::fromLatin1(kOutputHeld).arg(absolutePath(p_pkItem->m_sOutputFile), p_pkHolder->objectName()),
        false);
    p_kItemLocker.unlock();
    p_kLocker.unlock();
    reportEnd(p_pkItem, DS_OUTPUT_ERROR);
    return true;
}

void DownloadManager::reportEnd(DownloadItem* p_pkItem, DownloadStatus p_eStatus)
{
    // Emitted from the items' thread, like every reported end. The change
    // that goes with the end reaches the listeners there first: one that
    // releases the download leaves it to the use the report carries.
    const DownloadId id = p_pkItem->getId();
    p_pkItem->queueWithUse([p_pkItem, id, p_eStatus] { emit p_pkItem->downloadFinished(id, p_eStatus); });
}

bool DownloadManager::startPriorityDownload(DownloadItemPtr p_pkItem)
{
    return startPriority(p_pkItem, false);
}

bool DownloadManager::startPriority(DownloadItemPtr p_pkItem, bool p_bAfterReset)
{
    if (p_pkItem.isNull()) {
        return false;
    }
    DownloadItem* const item = p_pkItem.data();
    // From the change to pending on, the item stays until it is queued.
    std::optional<DownloadItem::Use> use;
    {
        QWriteLocker locker(&m_kLock);
        // Read before the item's own lock is taken: no item's lock is taken
        // while another's is held.
        const DownloadItem* const holder = outputHolderLocked(item);
        QWriteLocker itemLocker(&item->m_kLock);
        if (item->m_pkManager != this || !isListedLocked(item->getId(), item)) {
            return false;
        }
        const DownloadStatus status = item->getStatus();
        // A post-processing item is still running; one a listener of a
        // retry's reset has cancelled stays cancelled.
        if (status == DS_INVALID_SOURCE || status == DS_IN_PROGRESS || status == DS_POST_PROCESSING
            || (p_bAfterReset && status != DS_NEVER_STARTED)) {
            return false;
        }
        if (refuseHeldOutput(item, holder, locker, itemLocker)) {
            return false;
        }
        switch (status) {
        case DS_PENDING:
            m_kPool.removeTask(item);
            item->m_iReceived = 0;
            break;
        case DS_CANCELLED:
        case DS_SUCCESS:
            item->m_iReceived = 0;
            break;
        default:
            item->m_iReceived = 0;
            item->m_iTotal = 0;
            break;
        }
        use.emplace(*item);
        item->changeStatus(DS_PENDING, QStringLiteral("Pending download"), false);
        m_bCompletionReported = false;
    }
    return queue(item, m_kPriorityPool);
}

bool DownloadManager::startDownload(DownloadItemPtr p_pkItem)
{
    if (p_pkItem.isNull()) {
        return false;
    }
    DownloadItem* const item = p_pkItem.data();
    const DownloadId id = item->getId();
    bool multipleFiles = false;
    bool hasUser = false;
    {
        QWriteLocker locker(&m_kLock);
        const DownloadItem* const holder = outputHolderLocked(item);
        QWriteLocker itemLocker(&item->m_kLock);
        if (item->m_pkManager != this || !isListedLocked(id, item) || item->getStatus() != DS_NEVER_STARTED) {
            return false;
        }
        // Refused before the cache is asked: the output is about to change.
        if (refuseHeldOutput(item, holder, locker, itemLocker)) {
            return false;
        }
        const QString output = item->m_sOutputFile;
        multipleFiles = item->getType() == DownloadItem::DT_FLASH_FILE
            && output.mid(output.lastIndexOf(QLatin1Char('.')) + 1).toLower() == QLatin1String("xml");
        hasUser = !item->m_sUser.isEmpty();
    }

    QString outputPath;
    QString message;
    const DownloadActionAnswer answer
        = checkNeedDownload(p_pkItem, multipleFiles, outputPath, message, hasUser);
    if (p_pkItem.isNull() || answer < ANSWER_CANCEL || answer > ANSWER_DOWNLOAD_ALWAYS) {
        return false;
    }
    const bool transfer = answer == ANSWER_DOWNLOAD || answer == ANSWER_DOWNLOAD_ALWAYS;
    // The question's listeners may have released or cancelled the download:
    // the answer counts only for one still listed here and never started,
    // which from its change on stays until the start is done with it.
    std::optional<DownloadItem::Use> use;
    {
        QWriteLocker locker(&m_kLock);
        if (!isListedLocked(id, item)) {
            return false;
        }
        // Another download of the output may have started while the cache
        // was asked.
        const DownloadItem* const holder = transfer ? outputHolderLocked(item) : nullptr;
        QWriteLocker itemLocker(&item->m_kLock);
        if (item->getStatus() != DS_NEVER_STARTED) {
            return false;
        }
        use.emplace(*item);
        if (!transfer) {
            takeCachedFileLocked(item, answer, outputPath, message);
        } else {
            if (answer == ANSWER_DOWNLOAD_ALWAYS
                && (item->m_eBehavior == BEHAVIOR_ASK || item->m_eBehavior == BEHAVIOR_ASK_UNLESS_OUTDATED)) {
                item->m_eBehavior = BEHAVIOR_ALWAYS_DOWNLOAD;
            }
            if (refuseHeldOutput(item, holder, locker, itemLocker)) {
                return false;
            }
            item->changeStatus(DS_PENDING, QStringLiteral("Pending download"), false);
            m_bCompletionReported = false;
        }
    }
    return transfer ? queue(item, m_kPool) : reportCachedFile(item, answer, outputPath);
}

void DownloadManager::takeCachedFileLocked(DownloadItem* p_pkItem, DownloadActionAnswer p_eAnswer,
                                           const QString& p_sOutputPath, const QString& p_sMessage)
{
    if (p_eAnswer == ANSWER_CANCEL) {
        p_pkItem->changeStatus(DS_CANCELLED, QStringLiteral("Download cancelled by the user"), false);
        return;
    }
    if (p_eAnswer == ANSWER_USE_CACHE_ALWAYS) {
        if (p_pkItem->m_eBehavior == BEHAVIOR_ASK) {
            p_pkItem->m_eBehavior = BEHAVIOR_USE_CACHE;
        } else if (p_pkItem->m_eBehavior == BEHAVIOR_ASK_UNLESS_OUTDATED) {
            p_pkItem->m_eBehavior = BEHAVIOR_USE_CACHE_UNLESS_OUTDATED;
        }
    }
    p_pkItem->m_sOutputFile = p_sOutputPath;
    const bool flashFile = p_pkItem->getType() == DownloadItem::DT_FLASH_FILE;
    // A flash file's unpacking is queued: until it is over, no child's end
    // completes the item.
    p_pkItem->m_bPostProcessing = flashFile;
    p_pkItem->changeStatus(flashFile ? DS_POST_PROCESSING : DS_SUCCESS, p_sMessage, false);
}

bool DownloadManager::reportCachedFile(DownloadItem* p_pkItem, DownloadActionAnswer p_eAnswer,
                                       const QString& p_sOutputPath)
{
    if (p_eAnswer == ANSWER_CANCEL) {
        getLogHandler()->logMessage(Logger::INFO,
                                    DownloadItem::urlText(p_pkItem->getSource())
                                        + QStringLiteral(" download cancelled"));
        reportEnd(p_pkItem, DS_CANCELLED);
        return false;
    }
    getLogHandler()->logMessage(Logger::INFO,
                                QStringLiteral("Flash file already downloaded in ") + p_sOutputPath);
    if (p_pkItem->getType() == DownloadItem::DT_FLASH_FILE) {
        // The unpacking is queued to the items' thread and keeps the item
        // until it has run: a release meanwhile leaves the end to it.
        p_pkItem->queueWithUse([p_pkItem] { p_pkItem->onDownloadFlashFileDone(); });
    } else {
        reportEnd(p_pkItem, DS_SUCCESS);
    }
    return true;
}

DownloadManager::DownloadActionAnswer DownloadManager::checkNeedDownload(DownloadItemPtr p_pkItem,
                                                                         bool multipleFiles,
                                                                         QString& outputPath,
                                                                         QString& message, bool hasUser)
{
    if (p_pkItem.isNull()) {
        return ANSWER_USE_CACHE;
    }
    DownloadItem* const item = p_pkItem.data();
    DownloadActionAnswer answer = ANSWER_USE_CACHE;
    Question question = nullptr;
    {
        QReadLocker itemLocker(&item->m_kLock);
        message = item->m_sStatusMessage;
        outputPath = item->m_sOutputFile;
        const QString url = item->getSource().toString();
        const QString inCache = QStringLiteral("File already in cache");
        const QString outdated = QStringLiteral("File already in cache but out to date");
        const QString upToDate = QStringLiteral("File already in cache and up to date");
        CacheManager* const cache = m_pkCacheManager;
        if (cache != nullptr) {
            switch (item->m_eBehavior) {
            case BEHAVIOR_USE_CACHE:
                if (cache->isCached(url, outputPath)) {
                    message = inCache;
                } else {
                    answer = ANSWER_DOWNLOAD;
                }
                break;
            case BEHAVIOR_USE_CACHE_UNLESS_OUTDATED:
                switch (cache->getCacheState(url, hasUser, outputPath)) {
                case CacheManager::CACHE_PRESENT:
                    message = inCache;
                    break;
                case CacheManager::CACHE_ABSENT:
                case CacheManager::CACHE_OUTDATED:
                    answer = ANSWER_DOWNLOAD;
                    break;
                case CacheManager::CACHE_UP_TO_DATE:
                    message = upToDate;
                    break;
                }
                break;
            case BEHAVIOR_ALWAYS_DOWNLOAD:
                answer = ANSWER_DOWNLOAD;
                break;
            case BEHAVIOR_ASK:
                switch (cache->getCacheState(url, hasUser, outputPath)) {
                case CacheManager::CACHE_PRESENT:
                    message = inCache;
                    question = &DownloadManager::downloadInCacheAction;
                    break;
                case CacheManager::CACHE_OUTDATED:
                    message = outdated;
                    question = &DownloadManager::downloadOutToDateAction;
                    break;
                case CacheManager::CACHE_UP_TO_DATE:
                    message = upToDate;
                    question = &DownloadManager::downloadUpToDateAction;
                    break;
                case CacheManager::CACHE_ABSENT:
                    answer = ANSWER_DOWNLOAD;
                    break;
                }
                break;
            case BEHAVIOR_ASK_UNLESS_OUTDATED:
                switch (cache->getCacheState(url, hasUser, outputPath)) {
                case CacheManager::CACHE_PRESENT:
                    message = inCache;
                    question = &DownloadManager::downloadInCacheAction;
                    break;
                case CacheManager::CACHE_UP_TO_DATE:
                    message = upToDate;
                    question = &DownloadManager::downloadUpToDateAction;
                    break;
                case CacheManager::CACHE_ABSENT:
                case CacheManager::CACHE_OUTDATED:
                    answer = ANSWER_DOWNLOAD;
                    break;
                }
                break;
            }
        } else if (item->m_eBehavior == BEHAVIOR_ALWAYS_DOWNLOAD) {
            answer = ANSWER_DOWNLOAD;
        } else if (QFileInfo(item->m_sOutputFile).isFile()) {
            // Without a cache the output file is the cache: a complete
            // download (a failed one stays in its own partial file) or a file put
            // there.
            outputPath = item->m_sOutputFile;
            message = inCache;
            question = &DownloadManager::downloadInCacheAction;
        } else {
            answer = ANSWER_DOWNLOAD;
        }
    }
    if (question != nullptr) {
        ask(question, answer, p_pkItem, multipleFiles);
    }
    return answer;
}

void DownloadManager::ask(Question p_fQuestion, DownloadActionAnswer& p_eAnswer, DownloadItemPtr p_pkItem,
                          bool p_bMultipleFiles)
{
    const auto answer = std::make_shared<DownloadActionAnswer>(p_eAnswer);
    QEventLoop loop;
    // Ahead of every other event of the manager's thread, the queued
    // progress updates among them.
    QCoreApplication::postEvent(
        this, new DeferredSignal(p_fQuestion, answer, p_pkItem, &loop, p_bMultipleFiles), INT_MAX);
    loop.exec();
    p_eAnswer = *answer;
}

void DownloadManager::customEvent(QEvent* event)
{
    if (event->type() != DeferredSignal::kType) {
        QObject::customEvent(event);
        return;
    }
    DeferredSignal* const question = static_cast<DeferredSignal*>(event);
    DownloadItem* const item = question->item.data();
    if (item != nullptr) {
        emit(this->*(question->signal))(question->answer.get(), item, question->multipleFiles);
    }
    // Queued: the waiting thread may not have entered its loop yet, and an
    // exit before that would be lost.
    if (!question->loop.isNull()) {
        QMetaObject::invokeMethod(question->loop.data(), "quit", Qt::QueuedConnection);
    }
    event->accept();
}

bool DownloadManager::retry(DownloadItemPtr p_pkItem, bool p_bPriority)
{
    if (p_pkItem.isNull()) {
        return false;
    }
    DownloadItem* const item = p_pkItem.data();
    const DownloadStatus status = item->getStatus();
    if (status == DS_INVALID_SOURCE) {
        return false;
    }
    if (status == DS_PENDING || status == DS_IN_PROGRESS || status == DS_POST_PROCESSING) {
        QReadLocker locker(&m_kLock);
        return item->getManager() == this && isListedLocked(item->getId(), item);
    }
    // From the reset on, the item stays until its start is done with it.
    std::optional<DownloadItem::Use> use;
    {
        QWriteLocker locker(&m_kLock);
        QWriteLocker itemLocker(&item->m_kLock);
        // Released here, it is no longer this manager's to start. Another
        // manager's item is reset, and refused by the start, only while it is
        // there: this manager's lock does not keep it.
        if (item->m_pkManager == this && !isListedLocked(item->getId(), item)) {
            return false;
        }
        std::optional<DownloadItem::Use> there = DownloadItem::Use::ifThere(*item, DownloadItem::Use::Acting);
        if (!there) {
            return false;
        }
        use.emplace(std::move(*there));
        item->changeStatus(DS_NEVER_STARTED, QStringLiteral("Download not started"), false);
        m_bCompletionReported = false;
        item->m_iReceived = 0;
        if (status != DS_CANCELLED && status != DS_SUCCESS) {
            item->m_iTotal = 0;
        }
    }
    return p_bPriority ? startPriority(p_pkItem, true) : startDownload(p_pkItem);
}

bool DownloadManager::retryDownload(DownloadItemPtr p_pkItem)
{
    return retry(p_pkItem, false);
}

bool DownloadManager::retryDownload(DownloadManager::DownloadId p_iId)
{
    return retryDownload(find(p_iId));
}

bool DownloadManager::retryPriorityDownload(DownloadItemPtr p_pkItem)
{
    return retry(p_pkItem, true);
}

bool DownloadManager::retryPriorityDownload(DownloadManager::DownloadId p_iId)
{
    return retryPriorityDownload(find(p_iId));
}

void DownloadManager::onDownloadProgress()
{
    if (!m_kProgressMutex.tryLock()) {
        return;
    }
    quint64 received = 0;
    quint64 total = 0;
    quint64 finishedFiles = 0;
    quint64 allFiles = 0;
    {
        QReadLocker locker(&m_kLock);
        for (const auto& entry : m_kIds) {
            DownloadItem* const item = entry.second;
            if (item->getType() == DownloadItem::DT_DEVICE) {
                continue;
            }
            const DownloadStatus status = item->getStatus();
            if (status < DS_NEVER_STARTED || status == DS_SUCCESS || status > DS_POST_PROCESSING) {
                ++finishedFiles;
            } else if (isActive(status)) {
                quint64 done = 0;
                quint64 size = 0;
                item->getDownloadProgress(done, size);
                if (done <= size && size != 0) {
                    received += done;
                    total += size;
                }
            }
            ++allFiles;
        }
    }
    m_kProgressMutex.unlock();
    emit globalDownloadProgress(received, total, finishedFiles, allFiles);
}

void DownloadManager::onDownloadDone(DownloadManager::DownloadId p_iId)
{
    DownloadStatus status = DS_NEVER_STARTED;
    QString url;
    Logger::LogLevel level = Logger::INFO;
    QString failure;
    HashManager::Hash hash;
    QString output;
    bool allFinished = true;
    bool completed = false;
    {
        QReadLocker locker(&m_kLock);
        const auto entry = m_kIds.find(p_iId);
        if (entry == m_kIds.end()) {
            return;
        }
        DownloadItem* const item = entry->second;
        status = item->getStatus();
        url = DownloadItem::urlText(item->getSource());
        level = item->getLogLevel();
        if (status == DS_SUCCESS || status == DS_POST_PROCESSING) {
            if (item->getType() != DownloadItem::DT_DEVICE && item->areHashesValid()) {
                hash.md5 = item->getMD5();
                hash.sha1 = item->getSha1();
                output = absolutePath(item->getOutputFile());
            }
        } else if (status != DS_CANCELLED) {
            failure = item->getStatusMessage();
        }
        for (const auto& other : m_kIds) {
            if (!other.second->isFinished()) {
                allFinished = false;
                break;
            }
        }
        // Downloads that end together each find all finished: one of them
        // reports it. An item's start or retry, under the write lock, lets
        // the next end report it again.
        completed = allFinished && !m_bCompletionReported.exchange(true);
    }
    // Logged and signalled with no lock held: listeners may call the manager.
    if (status == DS_CANCELLED) {
        getLogHandler()->logMessage(Logger::WARNING, url + QStringLiteral(" download aborted"));
    } else if (status == DS_SUCCESS || status == DS_POST_PROCESSING) {
        getLogHandler()->logMessage(level, url + QStringLiteral(" downloaded"));
    } else {
        const QStringList addresses = Utils::getLocalHostAdress();
        getLogHandler()->logMessage(Logger::TRACE, url + QStringLiteral(" failed"));
        if (int(status) == 201 || int(status) == 202) {
            emit downloadForbidden();
        }
        if (!addresses.isEmpty()) {
            failure
                += QStringLiteral(" (requested from ") + addresses.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        getLogHandler()->logMessage(Logger::ERROR, failure);
    }
    if (completed) {
        emit downloadsCompleted();
    }
    // The hash manager asks isDownloading under its own lock: the digests go
    // to it after the manager's lock is released, or the two would wait on
    // each other.
    if (!hash.md5.isEmpty() && !hash.sha1.isEmpty()) {
        try {
            HashManager::instance()->setHash(hash, output);
        } catch (const SingletonException&) {
            // No hash manager in this process: nothing keeps digests.
        }
    }
    QMetaObject::invokeMethod(this, "onDownloadProgress", Qt::QueuedConnection);
}

void DownloadManager::setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout)
{
    m_iStartTimeout = p_iStartTimeout;
    m_iPacketTimeout = p_iPacketTimeout;
    emit timeoutsChanged(p_iStartTimeout, p_iPacketTimeout);
}

bool DownloadManager::withdraw(DownloadItem* p_pkItem)
{
    const bool normal = m_kPool.removeTask(p_pkItem);
    const bool priority = m_kPriorityPool.removeTask(p_pkItem);
    return normal || priority;
}

void DownloadManager::eraseEntriesLocked(const DownloadItem* p_pkItem)
{
    for (auto* map : { &m_kPaths, &m_kUrls }) {
        for (auto entry = map->begin(); entry != map->end();) {
            entry = entry->second == p_pkItem ? map->erase(entry) : std::next(entry);
        }
    }
}

bool DownloadManager::mayWait() const
{
    const QThread* const here = QThread::currentThread();
    return here != m_pkItemThread.get() && here != m_pkManagerThread.get()
        && !DownloadItem::isInsideATransferOf(this);
}

QString DownloadManager::waitNote(const char* p_pcFormat, const QString& p_sName) const
{
    return QString::fromLatin1(p_pcFormat)
        .arg(QLatin1String(m_bDestroying ? kDestructorWaits : kReleaseWaits), p_sName);
}

void DownloadManager::releaseDownload(DownloadItemPtr p_pkItem)
{
    DownloadItem* const item = p_pkItem.data();
    const QString pointer = pointerText(item);
    qDebug().noquote() << QStringLiteral("Releasing download requested (ptr=") + pointer + QLatin1Char(')');
    if (item == nullptr) {
        qDebug("Release request rejected: NULL pointer");
        return;
    }
    m_kLock.lockForWrite();
    if (p_pkItem.isNull()) {
        m_kLock.unlock();
        qDebug().noquote() << QStringLiteral(
                                  "Release request rejected: Item released while waiting lock (ptr=")
                + pointer + QLatin1Char(')');
        return;
    }
    // Only a download that this manager lists is read: once it has let go of
    // one, the items' thread may delete it at any moment, and its lock does
    // not keep it. The pointer names the download it lists, or none: a
    // download deleted has cleared its guarded pointers before another could
    // be made at its address and listed under this lock.
    const auto registered = std::find_if(m_kIds.begin(), m_kIds.end(),
                                         [item](const auto& p_kEntry) { return p_kEntry.second == item; });
    if (registered == m_kIds.end()) {
        m_kLock.unlock();
        qDebug().noquote() << QStringLiteral("Release request rejected: No more in DownloadManager (ptr=")
                + pointer + QLatin1Char(')');
        return;
    }
    releaseListedLocked(registered, p_pkItem);
}

void DownloadManager::releaseDownload(DownloadManager::DownloadId p_iId)
{
    // Looked up and released under one hold of the lock: a release of the same
    // download by another thread meanwhile leaves nothing listed to read.
    m_kLock.lockForWrite();
    const auto registered = m_kIds.find(p_iId);
    DownloadItem* const item = registered == m_kIds.end() ? nullptr : registered->second;
    qDebug().noquote() << QStringLiteral("Releasing download requested (ptr=") + pointerText(item)
            + QLatin1Char(')');
    if (item == nullptr) {
        m_kLock.unlock();
        qDebug("Release request rejected: NULL pointer");
        return;
    }
    releaseListedLocked(registered, DownloadItemPtr(item));
}

void DownloadManager::releaseListedLocked(std::map<DownloadId, DownloadItem*>::iterator p_kEntry,
                                          const DownloadItemPtr& p_pkItem)
{
    DownloadItem* const item = p_kEntry->second;
    const QString pointer = pointerText(item);
    item->m_kLock.lockForRead();
    m_kIds.erase(p_kEntry);
    // Released, it takes no link any more: its children are unlinked below,
    // and a link made later would outlast it.
    item->m_bGoing = true;
    const QString name = withFirst(item->objectName(), false);
    const QString described
        = QStringLiteral("(ptr=") + pointer + QStringLiteral(" / name=") + name + QLatin1Char(')');
    qDebug().noquote() << QStringLiteral("Release request accepted ") + described;
    qDebug().noquote() << QStringLiteral("Releasing ") + name;

    const bool withdrawn = withdraw(item);
    const bool usedHere = item->isUsedHere();
    const DownloadItem::UseCount uses = item->useCount();
    const DownloadStatus status = item->getStatus();
    const bool running = status == DS_IN_PROGRESS || status == DS_POST_PROCESSING;
    const bool mayWaitHere = !usedHere && mayWait();
    // The release's own use keeps the item until it has let go of it.
    std::optional<DownloadItem::Use> use;
    use.emplace(*item);
    // A download that runs, post-processes, is still to run (its task left
    // the queue just before the withdrawal), or that a start, an abort or an
    // end report uses after a change its listeners hear of, is ended: one
    // that has not run ends cancelled, a run ends soon. Where it may, the
    // release waits for the end of one in progress or post-processing.
    if (running || usedHere || uses.acting != 0 || (status == DS_PENDING && !withdrawn)) {
        item->m_kLock.unlock();
        m_kLock.unlock();
        item->abortForRelease();
        if (running && mayWaitHere) {
            waitServing(
                [item] {
                    const DownloadStatus now = item->getStatus();
                    return now != DS_IN_PROGRESS && now != DS_POST_PROCESSING;
                },
                [item] { item->awaitUseChange(kServeEventsEveryMs); },
                [this, &name] { return waitNote(kWaitingForTheEndOf, name); });
        }
        m_kLock.lockForWrite();
        item->m_kLock.lockForRead();
    }
    eraseEntriesLocked(item);
    qDebug().noquote() << QStringLiteral("Freeing memory of item ") + described;
    item->m_kLock.unlock();
    m_kLock.unlock();
    // No child's end reaches the item from here on; one that reached it
    // before keeps it with its use.
    item->unlinkChildren();
    item->letGo();
    // Where it may wait, and nothing but its run uses it besides this
    // release, the release waits for that run and then for the items'
    // thread, which deletes it; its destructor emits downloadReleased with no
    // lock held, so a listener may call the manager. Any other use (an end
    // report on its way, a start under way elsewhere) deletes it at its end.
    const bool waits = mayWaitHere && item->useCount().isOnlyRunsBeside(1);
    if (waits) {
        waitServing([item] { return item->useCount().all == 1; },
                    [item] { item->awaitUseChange(kServeEventsEveryMs); },
                    [this, item, &name] {
                        const DownloadStatus now = item->getStatus();
                        return waitNote(now == DS_IN_PROGRESS || now == DS_POST_PROCESSING
                                            ? kWaitingForTheEndOf
                                            : kWaitingForTheRunOf,
                                        name);
                    });
    }
    use.reset();
    if (waits) {
        waitServing(
            [this, &p_pkItem] {
                std::lock_guard<std::mutex> lock(m_kItemsThread->mutex);
                return p_pkItem.isNull();
            },
            [this, &p_pkItem] {
                std::unique_lock<std::mutex> lock(m_kItemsThread->mutex);
                m_kItemsThread->deleted.wait_for(lock, std::chrono::milliseconds(kServeEventsEveryMs),
                                                 [&p_pkItem] { return p_pkItem.isNull(); });
            },
            [this, &name] { return waitNote(kWaitingForTheItemsThread, name); });
    }
    qDebug().noquote() << withFirst(name, true) + QStringLiteral(" released");
    QMetaObject::invokeMethod(this, "onDownloadProgress", Qt::QueuedConnection);
}

bool DownloadManager::releaseCompletedDownload(DownloadManager::DownloadId p_iId)
{
    QList<DownloadId> children;
    {
        QReadLocker locker(&m_kLock);
        const auto entry = m_kIds.find(p_iId);
        if (entry == m_kIds.end()) {
            return true;
        }
        children = entry->second->childIds();
    }
    bool childrenDone = true;
    for (const DownloadId child : children) {
        childrenDone = releaseCompletedDownload(child) && childrenDone;
    }
    if (!childrenDone) {
        return false;
    }
    {
        QReadLocker locker(&m_kLock);
        const auto entry = m_kIds.find(p_iId);
        if (entry != m_kIds.end() && !entry->second->isFinished()) {
            return false;
        }
    }
    releaseDownload(p_iId);
    return true;
}

void DownloadManager::releaseCompletedDownloads()
{
    QList<DownloadId> roots;
    {
        QWriteLocker locker(&m_kLock);
        for (const auto& entry : m_kIds) {
            if (entry.second->parents().isEmpty()) {
                roots << entry.first;
            }
        }
    }
    for (const DownloadId id : roots) {
        releaseCompletedDownload(id);
    }
    onDownloadProgress();
}

void DownloadManager::cancelAllDownloads()
{
    {
        // Kept while they are aborted: a listener of a cancel may release a
        // download, this one or another.
        std::vector<DownloadItem::Use> items;
        {
            QWriteLocker locker(&m_kLock);
            items.reserve(m_kIds.size());
            for (const auto& entry : m_kIds) {
                items.emplace_back(*entry.second);
            }
        }
        m_kPriorityPool.removeAll();
        m_kPool.removeAll();
        // Each abort takes the item's lock, and the pools' locks under it to
        // withdraw a task: none is held here.
        for (const DownloadItem::Use& item : items) {
            if (!item.item().isFinished()) {
                item.item().abort();
            }
        }
    }
    onDownloadProgress();
}

void DownloadManager::waitAllDownloadForFinish()
{
    m_kPool.waitForFinish();
    m_kPriorityPool.waitForFinish();
}
