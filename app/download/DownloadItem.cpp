#include "DownloadItem.h"

#include "CustomEventLoop.h"
#include "FileManager2.h"
#include "OutsideText.h"
#include "StreamDigest.h"
#include "ToolConst.h"
#include "Utils.h"
#include "VorteqLib.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QNetworkSession>
#include <QPair>
#include <QRandomGenerator>
#include <QSharedPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Names under which the item's signals travel through queued connections.
// Registered here as well as beside their other users, because a static
// initialiser runs only when its object file is linked.
[[maybe_unused]] const int registerDownloadItemPtr = qRegisterMetaType<DownloadItemPtr>("DownloadItemPtr");
[[maybe_unused]] const int registerItemTypes = [] {
    qRegisterMetaType<DownloadManager::DownloadId>("DownloadManager::DownloadId");
    qRegisterMetaType<DownloadManager::DownloadStatus>("DownloadManager::DownloadStatus");
    qRegisterMetaType<uint64_t>("uint64_t");
    return 0;
}();
// The types the toolkit passes between a reply and its connection's thread
// that come with a conversion of their own (lists, pairs, shared objects).
// The toolkit registers them as each access manager and its first connection
// start; two runs' network threads starting theirs at once would register a
// conversion twice, which the toolkit warns of. Registered here, before any
// thread starts, they are registered once.
[[maybe_unused]] const int registerReplyTypes = [] {
    qRegisterMetaType<QList<QSslError>>();
    qRegisterMetaType<QPair<QByteArray, QByteArray>>();
    qRegisterMetaType<QList<QPair<QByteArray, QByteArray>>>();
#ifndef QT_NO_BEARERMANAGEMENT
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qRegisterMetaType<QSharedPointer<QNetworkSession>>();
    QT_WARNING_POP
#endif
    return 0;
}();

// The status message of a download cancelled before its transfer, or while
// it waited for its children.
const char* const kCancelled = "Download cancelled";

// Exit codes of the transfer loop.
constexpr int kLoopAborted = 1;
// The body could not be taken: a failed write, or a reply that is not the
// file.
constexpr int kLoopWriteFailed = 2;
constexpr int kLoopStalled = 3;
// The reply has ended. Not 0: the loop keeps a code given before its wait
// only when it is not 0, and the reply may end before the wait begins.
constexpr int kLoopReplyFinished = 4;

// The item whose reply's handler runs on this thread; null outside the
// handlers.
thread_local const DownloadItem* t_pkHandledItem = nullptr;

// A use of an item that the calling thread holds, and its kind.
struct UseHere
{
    const DownloadItem* item;
    int kind;
};
// The uses this thread holds, the latest last.
thread_local std::vector<UseHere> t_kUsesHere;

// How often the run looks whether the server has been silent for too long:
// a time-out fires at most this much late.
constexpr int kSilenceWatchMs = 50;

// The text logged first for an SSL error, by its code; codes beyond the
// table's named ones take the last row.
const char* const kSslErrorTexts[] = {
    "SSL error: No error",
    "SSL error: Unable to get issuer certificate",
    "SSL error: Unable to decrypt certificate signature",
    "SSL error: Unable to decode issuer publickey",
    "SSL error: Certificate signature failed",
    "SSL error: Certificate not yet valid",
    "SSL error: Certificate expired",
    "SSL error: Invalid not before field",
    "SSL error: Invalid not after field",
    "SSL error: Self signed certificate",
    "SSL error: Self signed certificate in chain",
    "SSL error: Unable to get local issuer certificate",
    "SSL error: Unable to verify first certificate",
    "SSL error: Certificate revoked",
    "SSL error: Invalid CA certificate",
    "SSL error: Path length exceeded",
    "SSL error: Invalid purpose",
    "SSL error: Certificate untrusted",
    "SSL error: Certificate rejected",
    "SSL error: Subject issuer mismatch",
    "SSL error: Authority issuer serial number mismatch",
    "SSL error: No peer certificate",
    "SSL error: Host name mismatch",
    "SSL error: No SSL support",
    "SSL error: Certificate blacklisted",
    "SSL error: Unknown error",
};
constexpr int kSslErrorRows = int(sizeof(kSslErrorTexts) / sizeof(kSslErrorTexts[0]));

const char* sslErrorText(int p_iCode)
{
    return (p_iCode >= 0 && p_iCode < kSslErrorRows - 1) ? kSslErrorTexts[p_iCode]
                                                         : kSslErrorTexts[kSslErrorRows - 1];
}

// The status message of a download whose host name has no address.
const char* const kHostNotFound = "Host %1 not found";
// The status message of a body that ended before the length its reply
// announced: the toolkit's own text for a connection its server closed.
const char* const kConnectionClosed = "Connection closed";
// The status message of a redirection reply that names no target.
const char* const kRedirectionWithoutTarget = "Redirection without a target not followed";

// Tries at most this many names for a file of an item's own.
constexpr int kPartFileAttempts = 16;
// The end of a partial file's name after the part taken from the output's
// name: "." and a random number in 8 hexadecimal digits, then ".part". Its
// length never changes, so a name that fits fits whatever the number.
constexpr int kPartSuffixDigits = 8;
const char* const kPartSuffix = ".part";
// The longest file name, in bytes, where the system does not say.
constexpr long kDefaultNameMax = 255;

// The status messages of a file the system refused: the file and the
// system's reason.
const char* const kCreateFailed = "Fail to create %1: %2";
const char* const kWriteFailed = "Fail to write %1: %2";
// The status message of a reply in an encoding the request did not accept:
// its body is not the file, and decoding it would let the server choose how
// much memory it takes.
const char* const kEncodingNotAsked = "Content-Encoding %1 was not asked for";
// The status messages of other replies whose body is not the file: a transfer
// coding the toolkit does not undo, a part of the file, lengths that
// contradict each other or are no number, a body longer than its length,
// headers beyond the bound.
const char* const kTransferCodingNotAsked = "Transfer-Encoding %1 was not asked for";
const char* const kPartialNotAsked = "Partial content was not asked for";
const char* const kInvalidLength = "Content-Length %1 is not one valid length";
const char* const kBodyBeyondLength = "Body longer than its Content-Length %1";
const char* const kHeadersBeyondBound = "Reply headers beyond %1 fields or %2 KB";
// The status messages of a run that heard nothing from its server in time,
// by the silence allowed: below a minute in seconds.
const char* const kNoDataMinutes = "No data retrieved in %1 minutes";
const char* const kNoDataSeconds = "No data retrieved in %1 seconds";
// The longest decimal length taken as a number: beyond it a length could not
// be held in 64 bits.
constexpr int kMaxLengthDigits = 18;

// Writes the whole block into the device and, for a file, hands it to the
// system. A write or a flush that the system takes only in part (a disk that
// fills up) gives no reason: the rest is written again until the system
// takes it all or refuses it with its reason. False then, the device's error
// text holding the reason.
bool writeWhole(QIODevice& p_kDevice, const QByteArray& p_kBlock)
{
    qint64 done = 0;
    while (done < p_kBlock.size()) {
        const qint64 written = p_kDevice.write(p_kBlock.constData() + done, p_kBlock.size() - done);
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    QFileDevice* const file = qobject_cast<QFileDevice*>(&p_kDevice);
    if (file == nullptr) {
        return true;
    }
    qint64 pending = file->bytesToWrite();
    while (!file->flush()) {
        const qint64 left = file->bytesToWrite();
        if (left >= pending) {
            return false;
        }
        pending = left;
    }
    return true;
}

bool isNotDone(int p_eStatus)
{
    return p_eStatus == DownloadManager::DS_NEVER_STARTED || p_eStatus == DownloadManager::DS_PENDING
        || p_eStatus == DownloadManager::DS_IN_PROGRESS || p_eStatus == DownloadManager::DS_POST_PROCESSING;
}

// The status of a transfer that ended with a network error. The network
// errors 401, 402, 403 and 499 (server replies) share their numbers with the
// subsystem's own statuses, so they are reported as the unknown content
// error: every status below 400 is a network error.
DownloadManager::DownloadStatus statusOfReplyError(QNetworkReply::NetworkError p_eError)
{
    switch (p_eError) {
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return DownloadManager::DownloadStatus(QNetworkReply::UnknownContentError);
    default:
        return DownloadManager::DownloadStatus(p_eError);
    }
}

// "A", "A and B", "A, B and C".
QString joinNames(const QStringList& p_kNames)
{
    QString text = p_kNames.join(QStringLiteral(", "));
    if (p_kNames.size() > 1) {
        const int last = text.lastIndexOf(QStringLiteral(", "));
        text.replace(last, 2, QStringLiteral(" and "));
    }
    return text;
}

// The longest file name the folder takes, in bytes.
long nameMaxOf(const QString& p_sFolder)
{
    const long limit = ::pathconf(QFile::encodeName(p_sFolder).constData(), _PC_NAME_MAX);
    return limit > 0 ? limit : kDefaultNameMax;
}

// The name cut at its end, never inside a character, until the system's form
// of it takes at most p_iBytes bytes.
QString cutToBytes(QString p_sName, int p_iBytes)
{
    while (!p_sName.isEmpty() && QFile::encodeName(p_sName).size() > p_iBytes) {
        const int last = p_sName.size() - 1;
        p_sName.chop(
            last > 0 && p_sName.at(last).isLowSurrogate() && p_sName.at(last - 1).isHighSurrogate() ? 2 : 1);
    }
    return p_sName;
}

// A reply whose status says that its body is the file.
bool isSuccessReply(const QNetworkReply& p_kReply)
{
    const QVariant status = p_kReply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// The length a Content-Length value names when it names one: decimal
// digits, repeated identically where the header came more than once or
// repeated its value on one line ("100, 100"). False when it names none or
// several.
bool oneLengthOf(const QByteArray& p_kValue, quint64& p_iLength)
{
    const QList<QByteArray> parts = p_kValue.split(',');
    const QByteArray first = parts.first().trimmed();
    if (first.isEmpty() || first.size() > kMaxLengthDigits) {
        return false;
    }
    for (const char c : first) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    if (!std::all_of(parts.begin(), parts.end(),
                     [&first](const QByteArray& p_kPart) { return p_kPart.trimmed() == first; })) {
        return false;
    }
    p_iLength = first.toULongLong();
    return true;
}

// What a reply says of its body's length: nothing (no Content-Length, or a
// transfer coding that frames the body, whatever its headers say), one
// length, or a Content-Length that names no single length.
enum class AnnouncedLength
{
    None,
    One,
    Invalid
};
AnnouncedLength announcedLengthOf(const QNetworkReply& p_kReply, quint64& p_iLength)
{
    if (!p_kReply.rawHeader("Transfer-Encoding").trimmed().isEmpty()
        || !p_kReply.hasRawHeader("Content-Length")) {
        return AnnouncedLength::None;
    }
    return oneLengthOf(p_kReply.rawHeader("Content-Length"), p_iLength) ? AnnouncedLength::One
                                                                        : AnnouncedLength::Invalid;
}

// The text of a stall after the silence allowed.
QString noDataText(uint64_t p_iSilenceMs)
{
    if (p_iSilenceMs >= 60000) {
        return QString::fromLatin1(kNoDataMinutes).arg(p_iSilenceMs / 60000);
    }
    return QString::fromLatin1(kNoDataSeconds).arg(QString::number(double(p_iSilenceMs) / 1000.0));
}

// Default port of the URL's scheme, -1 when the scheme has none here.
int defaultPort(const QUrl& p_kUrl)
{
    const QString scheme = p_kUrl.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        return 80;
    }
    if (scheme == QLatin1String("https")) {
        return 443;
    }
    return -1;
}

} // namespace

const char* const DownloadItem::kLinkRefused
    = "%1 not linked as a child of %2: %3 is released or being deleted";

DownloadItem::DownloadItem(DownloadManager* p_pkManager, const QUrl& p_kSource, QIODevice* p_pkDevice,
                           const QString& p_sUser, const QString& p_sPassword,
                           DownloadManager::DownloadId p_iId)
    : DownloadItem(p_pkManager, QHostAddress(), p_kSource, p_pkDevice, p_sUser, p_sPassword, p_iId)
{
}

DownloadItem::DownloadItem(DownloadManager* p_pkManager, const QHostAddress& p_kServerIP,
                           const QUrl& p_kSource, QIODevice* p_pkDevice, const QString& p_sUser,
                           const QString& p_sPassword, DownloadManager::DownloadId p_iId)
    : QObject(nullptr)
    , m_iId(p_iId)
    , m_kServerIP(p_kServerIP)
    , m_kSource(p_kSource)
    , m_pkOutput(p_pkDevice)
    , m_sUser(p_sUser)
    , m_sPassword(p_sPassword)
    , m_eType(DT_DEVICE)
    , m_pkManager(p_pkManager)
{
    init();
}

DownloadItem::DownloadItem(DownloadManager* p_pkManager, DownloadType p_eType, const QUrl& p_kSource,
                           const QString& p_sOutputFile, const QString& p_sUser, const QString& p_sPassword,
                           DownloadManager::DownloadId p_iId, DownloadManager::DownloadBehavior p_eBehavior)
    : DownloadItem(p_pkManager, p_eType, QHostAddress(), p_kSource, p_sOutputFile, p_sUser, p_sPassword,
                   p_iId, p_eBehavior)
{
}

DownloadItem::DownloadItem(DownloadManager* p_pkManager, DownloadType p_eType,
                           const QHostAddress& p_kServerIP, const QUrl& p_kSource,
                           const QString& p_sOutputFile, const QString& p_sUser, const QString& p_sPassword,
                           DownloadManager::DownloadId p_iId, DownloadManager::DownloadBehavior p_eBehavior)
    : QObject(nullptr)
    , m_iId(p_iId)
    , m_kServerIP(p_kServerIP)
    , m_kSource(p_kSource)
    , m_sOutputFile(p_sOutputFile)
    , m_sUser(p_sUser)
    , m_sPassword(p_sPassword)
    , m_eBehavior(p_eBehavior)
    , m_eType(p_eType)
    , m_pkManager(p_pkManager)
{
    if (m_eType != DT_DEVICE) {
        m_pkFile = new QFile(m_sOutputFile);
        m_pkOutput = m_pkFile;
    }
    init();
}

void DownloadItem::init()
{
    m_sStatusMessage = QStringLiteral("Download never started");
    m_pkMd5 = std::make_unique<StreamDigest>(StreamDigest::Md5);
    m_pkSha1 = std::make_unique<StreamDigest>(StreamDigest::Sha1);
    const QString managerName = m_pkManager != nullptr ? m_pkManager->objectName() : QString();
    setObjectName(QStringLiteral("Download #") + managerName + QString::number(m_iId));
    checkAddress();
}

void DownloadItem::checkAddress()
{
    if (!m_kServerIP.isNull()) {
        return;
    }
    const QList<QHostAddress> addresses = Utils::getHostByName(m_kSource.host());
    if (!addresses.isEmpty()) {
        m_kServerIP = addresses.first();
    }
}

DownloadItem::~DownloadItem()
{
    m_kLock.lockForWrite();
    // From here on no item links to this one, nor this one to another: a
    // link made now would outlast it.
    m_bGoing = true;
    // A task that its pool has not begun to run never runs. One that has
    // begun uses the item until its pool is done with it, which is waited
    // for below, and ends at once: a run that has not looked at the item yet
    // finds it cancelled, one in progress is aborted.
    const bool withdrawn = withdrawTaskLocked();
    const DownloadManager::DownloadStatus status = getStatus();
    if (status == DownloadManager::DS_IN_PROGRESS) {
        getLogHandler()->logMessage(
            Logger::ERROR, QStringLiteral("Trying to delete a running download. Next time abort it before"));
    }
    m_kLock.unlock();
    if (status == DownloadManager::DS_IN_PROGRESS || (status == DownloadManager::DS_PENDING && !withdrawn)) {
        abort();
    }
    unlinkChildren();
    // A use of another thread (the run, which returns soon after an abort; an
    // end of a child that reached the item before the unlinking) still reads
    // it: the item goes after them. The uses of this thread are calls below
    // this one, which no other thread waits for; for an item deleted by its
    // creator, the creator's own use stays until the end. An item of a
    // manager is deleted once no use is left.
    {
        const int here = usesHere();
        std::unique_lock<std::mutex> lock(m_kUseMutex);
        m_kUseEnded.wait(lock, [this, here] { return m_iUses - here <= (m_bLetGo ? 0 : 1); });
    }
    // Going without an end, the item leaves no parent that hears of its end
    // waiting for it: each checks whether its other children are done, as a
    // child's end makes it, under a use taken while the link stands. A
    // parent whose deletion is queued already (its release left this item
    // linked, since this one was going) is only unlinked.
    const bool endless = isNotDone(m_eStatus);
    std::vector<Use> waiting;
    for (const DownloadItemPtr& parent : getParents()) {
        if (parent.isNull()) {
            continue;
        }
        lockPair(this, parent.data());
        if (endless && m_kHeardBy.count(parent.data()) != 0) {
            std::optional<Use> used = Use::ifThere(*parent, Use::Keeping);
            if (used) {
                waiting.push_back(std::move(*used));
            }
        }
        removeFromParentNoLock(parent.data());
        unlockPair(this, parent.data());
    }
    for (const Use& parent : waiting) {
        parent.item().onChildComplete();
    }
    waiting.clear();

    QWriteLocker locker(&m_kLock);
    m_kChildren.clear();
    m_kParents.clear();
    if (m_pkReply != nullptr) {
        // The reply belongs to its run's network thread, which deletes it.
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Deleting a non released response."));
        m_pkReply = nullptr;
    }
    if (m_pkOutput != nullptr && m_pkOutput->isOpen()) {
        getLogHandler()->logMessage(Logger::ERROR,
                                    QStringLiteral("Closing a destination file in destructor"));
        m_pkOutput->close();
    }
    delete m_pkFile;
    m_pkFile = nullptr;
    m_pkOutput = nullptr;
    delete m_pkSslConfiguration;
    m_pkSslConfiguration = nullptr;
    locker.unlock();

    emit downloadReleased(m_iId);
    qDebug().noquote().nospace() << "destructor DownloadItem OK ID=" << objectName()
                                 << " URL=" << sourceText();
}

DownloadManager::DownloadId DownloadItem::getId() const
{
    return m_iId;
}

QUrl DownloadItem::getSource() const
{
    return m_kSource;
}

QHostAddress DownloadItem::getServerIP() const
{
    return m_kServerIP;
}

QString DownloadItem::getOutputFile() const
{
    return m_sOutputFile;
}

QString DownloadItem::getPartFile() const
{
    QReadLocker locker(&m_kLock);
    return m_sPartFile;
}

QString DownloadItem::sourceText() const
{
    return urlText(m_kSource);
}

QString DownloadItem::urlText(const QUrl& p_kUrl)
{
    return p_kUrl.toString(QUrl::RemoveUserInfo);
}

QString DownloadItem::withoutUserInfo(QString p_sText, const QUrl& p_kUrl)
{
    if (p_kUrl.userInfo().isEmpty()) {
        return p_sText;
    }
    // Each way of writing the user information: as the authority alone
    // shows it, which keeps "@" and ":" escaped and other letters decoded;
    // as the whole URL shows it, which also keeps the "/", "?" and "#" that
    // would end the authority escaped; the components alone encoded,
    // decoded, with only the non-ASCII letters escaped; the fully decoded
    // form the toolkit gives only for the user name and the password apart.
    const QUrl::ComponentFormattingOptions formats[] = {
        QUrl::PrettyDecoded,  QUrl::FullyEncoded, QUrl::EncodeUnicode,
        QUrl::DecodeReserved, QUrl::EncodeSpaces, QUrl::EncodeDelimiters | QUrl::EncodeUnicode,
    };
    QStringList forms;
    for (const QUrl::ComponentFormattingOptions format : formats) {
        const QString authority = p_kUrl.authority(format);
        forms << authority.left(authority.lastIndexOf(QLatin1Char('@'))) << p_kUrl.userInfo(format);
        // The whole URL's text, as the toolkit writes it in its own texts,
        // holds the user information and an "@" right after the "//" that
        // the same text without it lacks.
        const QString whole = p_kUrl.toString(QUrl::FormattingOptions(format));
        const QString bare = p_kUrl.toString(QUrl::FormattingOptions(format) | QUrl::RemoveUserInfo);
        const int start = whole.indexOf(QLatin1String("//")) + 2;
        const int length = whole.size() - bare.size() - 1;
        if (start >= 2 && length > 0) {
            forms << whole.mid(start, length);
        }
    }
    for (const QUrl::ComponentFormattingOptions format :
         { QUrl::ComponentFormattingOptions(QUrl::FullyDecoded),
           QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded),
           QUrl::ComponentFormattingOptions(QUrl::FullyEncoded) }) {
        QString userInfo = p_kUrl.userName(format);
        if (!p_kUrl.password().isEmpty()) {
            userInfo += QLatin1Char(':') + p_kUrl.password(format);
        }
        forms << userInfo;
    }
    forms.removeAll(QString());
    forms.removeDuplicates();
    // The longest first, so that no form is left in part by a shorter one
    // it holds.
    std::sort(forms.begin(), forms.end(),
              [](const QString& p_sA, const QString& p_sB) { return p_sA.size() > p_sB.size(); });
    for (const QString& userInfo : forms) {
        p_sText.remove(userInfo + QLatin1Char('@'));
    }
    return p_sText;
}

DownloadItem::DownloadType DownloadItem::getType() const
{
    return m_eType;
}

DownloadManager* DownloadItem::getManager() const
{
    return m_pkManager;
}

DownloadManager::DownloadStatus DownloadItem::getStatus() const
{
    return DownloadManager::DownloadStatus(m_eStatus.load());
}

QString DownloadItem::getStatusMessage() const
{
    QReadLocker locker(&m_kLock);
    return m_sStatusMessage;
}

DownloadManager::DownloadBehavior DownloadItem::getBehavior() const
{
    QReadLocker locker(&m_kLock);
    return m_eBehavior;
}

bool DownloadItem::isFinished() const
{
    QReadLocker locker(&m_kLock);
    return !isNotDone(m_eStatus);
}

bool DownloadItem::hasFailed() const
{
    QReadLocker locker(&m_kLock);
    const int status = m_eStatus;
    return status < DownloadManager::DS_NEVER_STARTED || status > DownloadManager::DS_POST_PROCESSING;
}

Logger::LogLevel DownloadItem::getLogLevel() const
{
    QReadLocker locker(&m_kLock);
    return m_eLogLevel;
}

void DownloadItem::setLogLevel(const Logger::LogLevel& p_eLevel)
{
    QWriteLocker locker(&m_kLock);
    m_eLogLevel = p_eLevel;
}

QString DownloadItem::getContentType() const
{
    QReadLocker locker(&m_kLock);
    return m_sContentType;
}

void DownloadItem::setContentType(const QString& p_sContentType)
{
    QWriteLocker locker(&m_kLock);
    m_sContentType = p_sContentType;
}

void DownloadItem::getDownloadProgress(quint64& p_iDone, quint64& p_iTotal) const
{
    QReadLocker locker(&m_kLock);
    p_iDone = m_iReceived;
    p_iTotal = m_iTotal;
}

bool DownloadItem::areHashesValid() const
{
    QReadLocker locker(&m_kLock);
    return m_bHashesValid;
}

QString DownloadItem::getSha1() const
{
    QReadLocker locker(&m_kLock);
    if (m_eStatus != DownloadManager::DS_SUCCESS || !m_bHashesValid) {
        return QString();
    }
    return QString::fromLatin1(m_kSha1Hex);
}

QString DownloadItem::getMD5() const
{
    QReadLocker locker(&m_kLock);
    if (m_eStatus != DownloadManager::DS_SUCCESS || !m_bHashesValid) {
        return QString();
    }
    return QString::fromLatin1(m_kMd5Hex);
}

QList<DownloadItemPtr> DownloadItem::getChildren() const
{
    QReadLocker locker(&m_kLock);
    return itemsOf(m_kChildren);
}

QList<DownloadItemPtr> DownloadItem::getParents() const
{
    QReadLocker locker(&m_kLock);
    return itemsOf(m_kParents);
}

QList<DownloadItemPtr> DownloadItem::parents() const
{
    return getParents();
}

void DownloadItem::setSSLConfiguration(const QSslConfiguration& p_kConfiguration)
{
    QWriteLocker locker(&m_kLock);
    if (m_pkSslConfiguration == nullptr) {
        m_pkSslConfiguration = new QSslConfiguration(p_kConfiguration);
    } else {
        *m_pkSslConfiguration = p_kConfiguration;
    }
}

void DownloadItem::setDownloadSize(quint64 p_iTotal)
{
    quint64 received = 0;
    {
        QWriteLocker locker(&m_kLock);
        m_iTotal = p_iTotal;
        received = m_iReceived;
    }
    emit downloadProgress(m_iId, received, p_iTotal);
}

void DownloadItem::setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout)
{
    m_iStartTimeout = p_iStartTimeout;
    m_iPacketTimeout = p_iPacketTimeout;
}

void DownloadItem::changeStatus(DownloadManager::DownloadStatus p_eStatus, const QString& p_sMessage,
                                bool p_bLock)
{
    if (p_bLock) {
        m_kLock.lockForWrite();
    }
    const DownloadManager::DownloadStatus oldStatus = getStatus();
    m_eStatus = p_eStatus;
    m_sStatusMessage = p_sMessage;
    if (p_bLock) {
        m_kLock.unlock();
    }
    qDebug().noquote().nospace() << "Status changed of " << objectName() << " to " << int(p_eStatus);
    // Listeners hear of the change from the event loop of the item's thread.
    const DownloadManager::DownloadId id = m_iId;
    QMetaObject::invokeMethod(
        this, [this, id, p_eStatus, oldStatus] { emit statusChanged(id, p_eStatus, oldStatus); },
        Qt::QueuedConnection);
}

bool DownloadItem::contains(const ItemSet& p_kSet, const DownloadItem* p_pkItem)
{
    const ItemSet::const_iterator entry = p_kSet.find(p_pkItem);
    return entry != p_kSet.end() && entry->second.data() == p_pkItem;
}

QList<DownloadItemPtr> DownloadItem::itemsOf(const ItemSet& p_kSet)
{
    QList<DownloadItemPtr> items;
    for (const auto& entry : p_kSet) {
        if (!entry.second.isNull()) {
            items << entry.second;
        }
    }
    return items;
}

void DownloadItem::lockPair(DownloadItem* p_pkFirst, DownloadItem* p_pkSecond)
{
    if (std::less<const DownloadItem*>()(p_pkSecond, p_pkFirst)) {
        std::swap(p_pkFirst, p_pkSecond);
    }
    p_pkFirst->m_kLock.lockForWrite();
    p_pkSecond->m_kLock.lockForWrite();
}

void DownloadItem::unlockPair(DownloadItem* p_pkFirst, DownloadItem* p_pkSecond)
{
    p_pkFirst->m_kLock.unlock();
    p_pkSecond->m_kLock.unlock();
}

void DownloadItem::addToParent(DownloadItem* p_pkParent)
{
    // An item cannot be its own parent (its lock would be taken twice).
    if (p_pkParent == nullptr || p_pkParent == this) {
        return;
    }
    lockPair(this, p_pkParent);
    if (m_bGoing || p_pkParent->m_bGoing) {
        // Either unlinks its links before it goes, and a link made after
        // that would keep a pointer to an item that is gone.
        const QString child = objectName();
        const QString parent = p_pkParent->objectName();
        const QString going = m_bGoing ? child : parent;
        unlockPair(this, p_pkParent);
        getLogHandler()->logMessage(Logger::WARNING,
                                    QString::fromLatin1(kLinkRefused).arg(child, parent, going));
        return;
    }
    if (contains(m_kParents, p_pkParent)) {
        unlockPair(this, p_pkParent);
        return;
    }
    m_kParents[p_pkParent] = p_pkParent;
    p_pkParent->m_kChildren[this] = this;
    m_kHeardBy.insert(p_pkParent);
    // One connection for all parents, made with the first: its slot runs on
    // this item, which is there while it reports an end, and reaches each
    // parent only under a use taken while the link stands. A connection to
    // the parent itself could call it while it is being deleted on another
    // thread.
    if (!m_kEndToParents) {
        m_kEndToParents = connect(
            this, &DownloadItem::downloadFinished, this, [this] { reportEndToParents(); },
            Qt::DirectConnection);
    }
    unlockPair(this, p_pkParent);
    emit p_pkParent->childDownloadAdded(p_pkParent->m_iId, m_iId);
}

void DownloadItem::addChildDownload(DownloadItem* p_pkChild)
{
    if (p_pkChild != nullptr) {
        p_pkChild->addToParent(this);
    }
}

void DownloadItem::removeFromParentNoLock(DownloadItem* p_pkParent)
{
    if (p_pkParent == nullptr || !contains(m_kParents, p_pkParent)) {
        return;
    }
    p_pkParent->m_kChildren.erase(this);
    m_kHeardBy.erase(p_pkParent);
    disconnect(this, nullptr, p_pkParent, nullptr);
}

void DownloadItem::reportEndToParents()
{
    std::vector<Use> parents;
    {
        // A parent unlinks every child that is there under both locks before
        // it is let go, and this item is there while it reports an end: the
        // parents listed here are not let go of yet, and each use keeps its
        // parent. Taken only while the parent is there all the same, as every
        // use taken through a link.
        QReadLocker locker(&m_kLock);
        parents.reserve(m_kHeardBy.size());
        for (DownloadItem* const parent : m_kHeardBy) {
            std::optional<Use> used = Use::ifThere(*parent, Use::Keeping);
            if (used) {
                parents.push_back(std::move(*used));
            }
        }
    }
    for (const Use& parent : parents) {
        parent.item().onChildComplete();
    }
}

std::vector<DownloadItem::Use> DownloadItem::usedChildren() const
{
    std::vector<Use> children;
    // A child unlinks itself under both locks before it goes: each one listed
    // here is there. One whose deletion is queued already is left out.
    QReadLocker locker(&m_kLock);
    children.reserve(m_kChildren.size());
    for (const auto& entry : m_kChildren) {
        if (entry.second.isNull()) {
            continue;
        }
        std::optional<Use> child = Use::ifThere(*entry.second.data(), Use::Keeping);
        if (child) {
            children.push_back(std::move(*child));
        }
    }
    return children;
}

QList<DownloadManager::DownloadId> DownloadItem::childIds() const
{
    QList<DownloadManager::DownloadId> ids;
    QReadLocker locker(&m_kLock);
    for (const auto& entry : m_kChildren) {
        ids << entry.first->m_iId;
    }
    return ids;
}

void DownloadItem::unlinkChildren()
{
    for (const Use& child : usedChildren()) {
        DownloadItem* const item = &child.item();
        lockPair(this, item);
        if (contains(m_kChildren, item) && isNotDone(item->m_eStatus)) {
            m_bLeftUnfinishedChild = true;
        }
        item->removeFromParentNoLock(this);
        unlockPair(this, item);
    }
}

void DownloadItem::removeFromParent(DownloadItem* p_pkParent)
{
    if (p_pkParent == nullptr || p_pkParent == this) {
        return;
    }
    lockPair(this, p_pkParent);
    removeFromParentNoLock(p_pkParent);
    unlockPair(this, p_pkParent);
}

void DownloadItem::removeFromAllParents()
{
    for (const DownloadItemPtr& parent : getParents()) {
        if (parent.isNull()) {
            continue;
        }
        lockPair(this, parent.data());
        removeFromParentNoLock(parent.data());
        m_kParents.erase(parent.data());
        unlockPair(this, parent.data());
    }
    // Entries of parents that are gone.
    QWriteLocker locker(&m_kLock);
    for (ItemSet::iterator entry = m_kParents.begin(); entry != m_kParents.end();) {
        entry = entry->second.isNull() ? m_kParents.erase(entry) : std::next(entry);
    }
}

void DownloadItem::abort()
{
    m_kLock.lockForWrite();
    abortLocked();
}

void DownloadItem::abortLocked()
{
    // The cancel is reported with the lock released, after listeners may
    // have heard of it: one that releases the download leaves it to the use.
    // A download whose last use is gone (a listener of its release, or of
    // another's, on the items' thread, where its deletion is queued) is not
    // aborted: nothing may use it again.
    const std::optional<Use> use = Use::ifThere(*this, Use::Acting);
    if (!use) {
        m_kLock.unlock();
        return;
    }
    switch (getStatus()) {
    case DownloadManager::DS_NEVER_STARTED:
    case DownloadManager::DS_PENDING:
        changeStatus(DownloadManager::DS_CANCELLED, QString::fromLatin1(kCancelled), false);
        // Withdrawn before the lock goes: a listener that hears of the cancel
        // and starts the download again queues a task that stays.
        withdrawTaskLocked();
        m_kLock.unlock();
        emit downloadFinished(m_iId, DownloadManager::DS_CANCELLED);
        return;
    case DownloadManager::DS_IN_PROGRESS:
        // Only the wait is ended here: the reply belongs to the run's
        // thread, which aborts it once its wait has returned. A transfer that
        // has ended already keeps its result.
        endTransfer(kLoopAborted);
        m_kLock.unlock();
        return;
    default:
        m_kLock.unlock();
        return;
    }
}

void DownloadItem::abortChildren()
{
    // The children are aborted without this item's lock held, so no two
    // locks are ever held against the order of the hierarchy operations.
    for (const Use& child : usedChildren()) {
        child.item().abort();
    }
}

bool DownloadItem::retry()
{
    // Only a manager can queue the item again; a released item is no longer
    // its manager's, which may be gone.
    return m_pkManager != nullptr && !m_bGoing && m_pkManager->retryDownload(m_iId);
}

bool DownloadItem::withdrawTaskLocked()
{
    // The manager's pools hold the task of an item of a manager, but not of a
    // released one, whose release withdrew it and whose manager may be gone;
    // the creator's pool holds that of an item made without a manager. The
    // pools have locks of their own, taken after any item's.
    if (m_pkManager == nullptr) {
        ThreadPool* const pool = m_pkOwnPool;
        return pool != nullptr && pool->removeTask(this);
    }
    return !m_bGoing && m_pkManager->withdraw(this);
}

bool DownloadItem::queueOn(ThreadPool& p_kPool)
{
    // The manager switched it off when it took the item over.
    if (m_pkManager == nullptr) {
        setAutoDelete(false);
        m_pkOwnPool = &p_kPool;
    }
    // Taken before the pool may run the task, let go of by taskDone.
    takeUse(Use::Run, false);
    if (!p_kPool.start(this, 0)) {
        letGoOfUse(Use::Run);
        return false;
    }
    return true;
}

void DownloadItem::taskDone(QRunnable* p_pkTask)
{
    // Only downloads are queued on pools whose done callback this is.
    static_cast<DownloadItem*>(p_pkTask)->letGoOfUse(Use::Run);
}

void DownloadItem::queueWithUse(std::function<void()> p_fCall)
{
    // The toolkit keeps a reference of its own to the call and may let go
    // of it on this thread once the call has run on the items' thread: the
    // use leaves the call's copy as the call runs, and ends there.
    const std::shared_ptr<Use> use = Use::travelling(*this);
    QMetaObject::invokeMethod(
        this,
        [use, call = std::move(p_fCall)] {
            const Use here = use->arrive();
            call();
        },
        Qt::QueuedConnection);
}

void DownloadItem::onChildComplete()
{
    complete(false);
}

void DownloadItem::complete(bool p_bPostProcessed)
{
    m_kLock.lockForWrite();
    // The end is reported with the lock released, as in abort(). A release
    // meanwhile does not end the item for this check.
    const Use use(*this, Use::Keeping);
    if (p_bPostProcessed) {
        m_bPostProcessing = false;
    }
    // Only a post-processing item ends here, once its own post-processing
    // is over: an item that has ended reported its end already.
    if (getStatus() != DownloadManager::DS_POST_PROCESSING || m_bPostProcessing) {
        m_kLock.unlock();
        return;
    }
    // A child's status is read without its lock: this item's lock keeps
    // every child in the set alive (a child unlinks itself under both locks
    // before it goes), and taking it here would go against the order of the
    // hierarchy operations.
    const bool allChildrenDone = !m_bLeftUnfinishedChild
        && std::none_of(m_kChildren.begin(), m_kChildren.end(), [](const ItemSet::value_type& p_kEntry) {
               return !p_kEntry.second.isNull() && isNotDone(p_kEntry.first->m_eStatus);
           });
    if (!allChildrenDone && !m_bCancelAfterPostProcessing) {
        m_kLock.unlock();
        return;
    }
    m_bCancelAfterPostProcessing = false;
    if (!allChildrenDone) {
        endCancelledLocked();
        return;
    }
    changeStatus(DownloadManager::DS_SUCCESS, m_sStatusMessage, false);
    m_kLock.unlock();
    emit childDownloadsFinished(m_iId);
    emit downloadFinished(m_iId, DownloadManager::DS_SUCCESS);
}

void DownloadItem::abortForRelease()
{
    // One look at the status under the lock: the end of a transfer moves the
    // item on to its post-processing at any moment.
    m_kLock.lockForWrite();
    switch (getStatus()) {
    case DownloadManager::DS_IN_PROGRESS:
        // A transfer that has ended already goes on to the post-processing,
        // which then ends the item as a release meanwhile would have.
        m_bCancelAfterPostProcessing = m_eType == DT_FLASH_FILE;
        abortLocked();
        return;
    case DownloadManager::DS_POST_PROCESSING:
        break;
    default:
        abortLocked();
        return;
    }
    // While its own post-processing runs or is queued, that ends it; waiting
    // for its children, which may never end, it ends now.
    if (m_bPostProcessing) {
        m_bCancelAfterPostProcessing = true;
        m_kLock.unlock();
        return;
    }
    const Use use(*this);
    endCancelledLocked();
}

void DownloadItem::endCancelledLocked()
{
    changeStatus(DownloadManager::DS_CANCELLED, QString::fromLatin1(kCancelled), false);
    m_kLock.unlock();
    emit downloadFinished(m_iId, DownloadManager::DS_CANCELLED);
}

void DownloadItem::sendProgress()
{
    quint64 received = 0;
    quint64 total = 0;
    getDownloadProgress(received, total);
    emit downloadProgress(m_iId, received, total);
}

bool DownloadItem::isFileType() const
{
    return m_eType == DT_FILE || m_eType == DT_FLASH_FILE;
}

DownloadItem::Use::Use(DownloadItem& p_kItem, Kind p_eKind)
    : Use(p_kItem, p_eKind, true)
{
    p_kItem.takeUse(p_eKind, false);
}

DownloadItem::Use::Use(DownloadItem& p_kItem, Kind p_eKind, bool p_bHere)
    : m_pkItem(&p_kItem)
    , m_eKind(p_eKind)
    , m_bHere(p_bHere)
{
    if (m_bHere) {
        t_kUsesHere.push_back({ m_pkItem, m_eKind });
    }
}

std::optional<DownloadItem::Use> DownloadItem::Use::ifThere(DownloadItem& p_kItem, Kind p_eKind)
{
    if (!p_kItem.takeUse(p_eKind, true)) {
        return std::nullopt;
    }
    return std::optional<Use>(Use(p_kItem, p_eKind, true));
}

std::shared_ptr<DownloadItem::Use> DownloadItem::Use::travelling(DownloadItem& p_kItem)
{
    p_kItem.takeUse(Acting, false);
    return std::shared_ptr<Use>(new Use(p_kItem, Acting, false));
}

DownloadItem::Use::Use(Use&& p_kOther) noexcept
    : m_pkItem(p_kOther.m_pkItem)
    , m_eKind(p_kOther.m_eKind)
    , m_bHere(p_kOther.m_bHere)
{
    // The entry of the calling thread's list names the item, not the use.
    p_kOther.m_pkItem = nullptr;
}

DownloadItem::Use::~Use()
{
    if (m_pkItem == nullptr) {
        return;
    }
    if (m_bHere) {
        for (auto entry = t_kUsesHere.rbegin(); entry != t_kUsesHere.rend(); ++entry) {
            if (entry->item == m_pkItem && entry->kind == m_eKind) {
                t_kUsesHere.erase(std::next(entry).base());
                break;
            }
        }
    }
    m_pkItem->letGoOfUse(m_eKind);
}

DownloadItem::Use DownloadItem::Use::arrive()
{
    DownloadItem& item = *m_pkItem;
    // This one no longer holds the use, nor ends it.
    m_pkItem = nullptr;
    return Use(item, m_eKind, true);
}

bool DownloadItem::takeUse(Use::Kind p_eKind, bool p_bIfThere)
{
    std::lock_guard<std::mutex> lock(m_kUseMutex);
    if (p_bIfThere && m_bLetGo && m_iUses == 0) {
        return false;
    }
    ++m_iUses;
    m_iActingUses += p_eKind == Use::Acting ? 1 : 0;
    m_iRunUses += p_eKind == Use::Run ? 1 : 0;
    return true;
}

void DownloadItem::letGoOfUse(Use::Kind p_eKind)
{
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(m_kUseMutex);
        --m_iUses;
        m_iActingUses -= p_eKind == Use::Acting ? 1 : 0;
        m_iRunUses -= p_eKind == Use::Run ? 1 : 0;
        gone = m_bLetGo && m_iUses == 0;
        // A destructor waiting for the uses of other threads looks again.
        // Notified under the lock: the item may go as soon as it is released.
        m_kUseEnded.notify_all();
    }
    // Nothing of the caller uses the item any more.
    if (gone) {
        m_kItemsThread->deleteItem(this);
    }
}

void DownloadItem::letGo()
{
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(m_kUseMutex);
        m_bLetGo = true;
        --m_iUses;
        gone = m_iUses == 0;
    }
    if (gone) {
        m_kItemsThread->deleteItem(this);
    }
}

int DownloadItem::usesHere() const
{
    return int(std::count_if(t_kUsesHere.begin(), t_kUsesHere.end(),
                             [this](const UseHere& p_kUse) { return p_kUse.item == this; }));
}

bool DownloadItem::isUsedHere() const
{
    return usesHere() != 0 || isHandlingReplyHere();
}

DownloadItem::UseCount DownloadItem::useCount() const
{
    std::lock_guard<std::mutex> lock(m_kUseMutex);
    return UseCount { m_iUses, m_iActingUses, m_iRunUses };
}

void DownloadItem::awaitUseChange(int p_iMs) const
{
    std::unique_lock<std::mutex> lock(m_kUseMutex);
    m_kUseEnded.wait_for(lock, std::chrono::milliseconds(p_iMs));
}

size_t DownloadItem::leftToThisThread(const DownloadManager* p_pkManager)
{
    // The items of this thread's uses are there while the uses last.
    std::set<const DownloadItem*> items;
    for (const UseHere& use : t_kUsesHere) {
        if (use.item->m_pkManager == p_pkManager) {
            items.insert(use.item);
        }
    }
    return size_t(std::count_if(items.begin(), items.end(), [](const DownloadItem* p_pkItem) {
        const int here = p_pkItem->usesHere();
        std::lock_guard<std::mutex> lock(p_pkItem->m_kUseMutex);
        return p_pkItem->m_bLetGo && p_pkItem->m_iUses == here;
    }));
}

bool DownloadItem::isInsideATransferOf(const DownloadManager* p_pkManager)
{
    // The item of a use of this thread, or whose reply's handler runs here,
    // is there while the use or the handler lasts.
    return std::any_of(t_kUsesHere.begin(), t_kUsesHere.end(),
                       [p_pkManager](const UseHere& p_kUse) {
                           return p_kUse.kind == Use::Run && p_kUse.item->m_pkManager == p_pkManager;
                       })
        || (t_pkHandledItem != nullptr && t_pkHandledItem->m_pkManager == p_pkManager);
}

void DownloadItem::stopDigests()
{
    m_pkMd5->cancel();
    m_pkSha1->cancel();
}

void DownloadItem::failBeforeRequest(DownloadManager::DownloadStatus p_eStatus, const QString& p_sMessage)
{
    changeStatus(p_eStatus, p_sMessage, false);
    m_kLock.unlock();
    emit downloadFinished(m_iId, p_eStatus);
}

void DownloadItem::failOutOfMemory(const QString& p_sMessage)
{
    // Set without changeStatus: no status line, no statusChanged.
    m_eStatus = DownloadManager::DS_OUT_OF_MEMORY;
    m_sStatusMessage = p_sMessage;
    stopDigests();
    // The output stays closed, so that a retry can open it again.
    m_pkOutput->close();
    if (isFileType()) {
        discardPartFile();
    }
    m_kLock.unlock();
    emit downloadFinished(m_iId, DownloadManager::DS_OUT_OF_MEMORY);
}

void DownloadItem::run()
{
    // The run uses the item until it returns, its listeners being inside it;
    // the task's use keeps the item until then.
    const Use run(*this, Use::Run);
    m_kLock.lockForWrite();
    if (getStatus() != DownloadManager::DS_PENDING || m_pkReply != nullptr || m_pkLoop != nullptr
        || m_pkStallTimer != nullptr) {
        m_kLock.unlock();
        return;
    }
    transfer();
}

bool DownloadItem::isHandlingReplyHere() const
{
    return t_pkHandledItem == this;
}

struct DownloadItem::NetworkLink
{
    // Held by a handler while it acts for the item, and taken by the run to
    // leave; never taken with the item's lock held.
    std::mutex mutex;
    // The run's item; null once the run has left.
    DownloadItem* item = nullptr;
    // The network thread's loop; null once it has returned.
    QEventLoop* loop = nullptr;
    // Set by the network thread before its loop runs, under a mutex of their
    // own (the run waits for them holding the item's lock): the reply (null
    // when none could be made) and its access manager's proxy.
    std::mutex sentMutex;
    std::condition_variable sentChanged;
    bool sent = false;
    QNetworkReply* reply = nullptr;
    QString proxyHost;
    // The time a look at the network thread's queue was sent, once it has
    // come back from there (watchSilence); -1 before the first.
    std::atomic<qint64> lookedBack { -1 };
};

void DownloadItem::carryTransfer(const std::shared_ptr<NetworkLink>& p_kLink,
                                 const QNetworkRequest& p_kRequest)
{
    QEventLoop loop;
    // The handlers run while the run has the item, which it keeps until no
    // handler runs any more. Meanwhile the thread is known as the one that
    // handles the item's reply.
    const auto forItem = [p_kLink](const std::function<void(DownloadItem&)>& p_fHandler) {
        std::lock_guard<std::mutex> lock(p_kLink->mutex);
        if (p_kLink->item != nullptr) {
            const DownloadItem* const outer = t_pkHandledItem;
            t_pkHandledItem = p_kLink->item;
            p_fHandler(*p_kLink->item);
            t_pkHandledItem = outer;
        }
    };
    const QString requestHost = p_kRequest.url().host();
    QNetworkAccessManager* const access = new (std::nothrow) QNetworkAccessManager();
    QNetworkReply* reply = nullptr;
    if (access != nullptr) {
        connect(
            access, &QNetworkAccessManager::authenticationRequired, &loop,
            [forItem](QNetworkReply* p_pkReply, QAuthenticator* p_pkAuthenticator) {
                forItem(
                    [&](DownloadItem& item) { item.onAuthentificationFailed(p_pkReply, p_pkAuthenticator); });
            },
            Qt::DirectConnection);
        reply = access->get(p_kRequest);
    }
    if (reply != nullptr) {
        // The body is never held whole: the reply buffers one block at a time.
        reply->setReadBufferSize(kReadBufferSize);
        connect(
            reply, &QNetworkReply::metaDataChanged, &loop,
            [forItem] { forItem([](DownloadItem& item) { item.onReplyHeaders(); }); }, Qt::DirectConnection);
        connect(
            reply, &QNetworkReply::downloadProgress, &loop,
            [forItem](qint64 p_iReceived, qint64 p_iTotal) {
                forItem([&](DownloadItem& item) { item.onDownloadProgress(p_iReceived, p_iTotal); });
            },
            Qt::DirectConnection);
        connect(
            reply, &QNetworkReply::readyRead, &loop,
            [forItem] { forItem([](DownloadItem& item) { item.onDownloadReadReady(); }); },
            Qt::DirectConnection);
        connect(
            reply, &QNetworkReply::sslErrors, &loop,
            [forItem](const QList<QSslError>& p_kErrors) {
                forItem([&](DownloadItem& item) { item.onSSLError(p_kErrors); });
            },
            Qt::DirectConnection);
        connect(
            reply, &QNetworkReply::finished, &loop,
            [forItem, requestHost] {
                forItem([&](DownloadItem& item) { item.onReplyFinished(requestHost); });
            },
            Qt::DirectConnection);
    }
    {
        std::lock_guard<std::mutex> lock(p_kLink->mutex);
        p_kLink->loop = reply != nullptr ? &loop : nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(p_kLink->sentMutex);
        p_kLink->reply = reply;
        p_kLink->proxyHost = access != nullptr ? access->proxy().hostName() : QString();
        p_kLink->sent = true;
    }
    p_kLink->sentChanged.notify_all();
    if (reply != nullptr) {
        // Until the run leaves; a reply the toolkit takes long over keeps
        // this thread alone.
        loop.exec();
        std::lock_guard<std::mutex> lock(p_kLink->mutex);
        p_kLink->loop = nullptr;
    }
    if (reply != nullptr) {
        disconnect(reply, nullptr, &loop, nullptr);
        // A reply that has failed has ended its request, and its end may be
        // on its way: the toolkit takes the error of an abort on top for an
        // internal fault of its own.
        if (reply->error() == QNetworkReply::NoError) {
            reply->abort();
        }
    }
    // The reply goes with its access manager.
    delete access;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DownloadItem::leaveNetwork(NetworkLink& p_kLink)
{
    std::lock_guard<std::mutex> lock(p_kLink.mutex);
    p_kLink.item = nullptr;
    if (p_kLink.loop != nullptr) {
        QMetaObject::invokeMethod(p_kLink.loop, "quit", Qt::QueuedConnection);
    }
}

void DownloadItem::transfer()
{
    // Without an address nothing can be sent.
    if (m_kServerIP.isNull()) {
        failBeforeRequest(DownloadManager::DownloadStatus(QNetworkReply::HostNotFoundError),
                          QString::fromLatin1(kHostNotFound).arg(m_kSource.host()));
        return;
    }
    if (!prepareOutput()) {
        return;
    }

    QUrl requestUrl = m_kSource;
    requestUrl.setHost(m_kServerIP.toString());
    const QNetworkRequest request = buildRequest(requestUrl);
    m_bHashesValid = false;
    m_iTaken = 0;

    // The wait's objects belong to this thread and have no parent.
    m_pkLoop = new (std::nothrow) CustomEventLoop(nullptr);
    if (m_pkLoop == nullptr) {
        failOutOfMemory(QStringLiteral("Not enough memory to create event loop"));
        return;
    }
    m_pkLoop->processEvents();

    // Watches the silence of the server; a time-out ends the wait.
    m_pkStallTimer = new (std::nothrow) QTimer();
    if (m_pkStallTimer == nullptr) {
        delete m_pkLoop;
        m_pkLoop = nullptr;
        failOutOfMemory(QStringLiteral("Not enough memory to create timer"));
        return;
    }
    m_pkStallTimer->setInterval(kSilenceWatchMs);
    connect(
        m_pkStallTimer, &QTimer::timeout, m_pkStallTimer, [this] { watchSilence(); }, Qt::DirectConnection);

    QTimer progressTimer;
    progressTimer.setInterval(500);
    connect(&progressTimer, &QTimer::timeout, this, &DownloadItem::sendProgress, Qt::DirectConnection);
    m_iLastLogged = 0;

    m_pkMd5->start();
    m_pkSha1->start();
    m_eReplyResult = DownloadManager::DS_SUCCESS;
    m_sReplyMessage = QStringLiteral("Success");
    m_iReplyError = 0;
    // Until the server sends something, the start time-out is the silence
    // allowed, and without one the packet time-out.
    m_kRunClock.start();
    m_iLastActivityMs = 0;
    m_iSilenceLimitMs = m_iStartTimeout != 0 ? m_iStartTimeout.load() : m_iPacketTimeout.load();

    const auto link = std::make_shared<NetworkLink>();
    link->item = this;
    m_kLink = link;
    m_iLookSentMs = -1;
    bool sent = true;
    try {
        std::thread(carryTransfer, link, request).detach();
    } catch (const std::system_error&) {
        sent = false;
    }
    QNetworkReply* reply = nullptr;
    QString proxyHost;
    if (sent) {
        std::unique_lock<std::mutex> lock(link->sentMutex);
        link->sentChanged.wait(lock, [&link] { return link->sent; });
        reply = link->reply;
        proxyHost = link->proxyHost;
        sent = reply != nullptr;
    }
    if (!sent) {
        delete m_pkStallTimer;
        m_pkStallTimer = nullptr;
        delete m_pkLoop;
        m_pkLoop = nullptr;
        failOutOfMemory(QStringLiteral("Not enough memory to create reply"));
        return;
    }
    m_pkReply = reply;
    getLogHandler()->logMessage(m_eLogLevel, startLineFor(proxyHost));
    qDebug().noquote().nospace() << "Request launched for " << objectName();

    // From here on the reply's handlers act, also while the start is
    // reported with the lock released.
    m_bTransferring = true;
    changeStatus(DownloadManager::DS_IN_PROGRESS, QStringLiteral("Download in progress"), false);
    m_kLock.unlock();
    emit downloadStarted(m_iId);
    m_kLock.lockForWrite();

    DownloadManager::DownloadStatus result = DownloadManager::DS_SUCCESS;
    QString message = QStringLiteral("Success");
    waitForEnd(progressTimer, result, message);

    // No handler of the reply runs for the item from here on; the network
    // thread aborts the reply and ends on its own.
    m_kLock.unlock();
    leaveNetwork(*link);
    m_kLock.lockForWrite();
    m_kLink.reset();

    qDebug().noquote().nospace() << "Releasing memory used for download " << objectName() << " ...";
    delete m_pkLoop;
    m_pkLoop = nullptr;
    delete m_pkStallTimer;
    m_pkStallTimer = nullptr;
    qDebug().noquote().nospace() << "Memory released for download " << objectName();

    stopDigests();
    m_pkReply = nullptr;
    m_pkOutput->close();

    report(result, message);
}

bool DownloadItem::prepareOutput()
{
    if (m_pkOutput == nullptr) {
        failBeforeRequest(DownloadManager::DS_OUTPUT_ERROR, QStringLiteral("Invalid output handle"));
        return false;
    }
    m_iReceived = 0;
    m_iLastLogged = 0;
    if (m_pkOutput->isOpen()) {
        failBeforeRequest(DownloadManager::DS_OUTPUT_ERROR, QStringLiteral("File already open"));
        return false;
    }
    if (isFileType()) {
        if (m_sOutputFile.isEmpty()) {
            failBeforeRequest(DownloadManager::DS_OUTPUT_ERROR, QStringLiteral("Invalid path"));
            return false;
        }
        const int slash = m_sOutputFile.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QStringLiteral(".")
            : slash == 0                 ? QStringLiteral("/")
                                         : m_sOutputFile.left(slash);
        if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
            failBeforeRequest(DownloadManager::DS_OUTPUT_ERROR,
                              QStringLiteral("Fail to create folder ") + QDir(folder).absolutePath());
            return false;
        }
        QString message;
        if (!openPartFile(folder, message)) {
            failBeforeRequest(DownloadManager::DS_OUTPUT_ERROR, message);
            return false;
        }
        return true;
    }
    if (!m_pkOutput->open(QIODevice::WriteOnly)) {
        failBeforeRequest(DownloadManager::DS_OUTPUT_ERROR, m_pkOutput->errorString());
        return false;
    }
    return true;
}

bool DownloadItem::openPartFile(const QString& p_sFolder, QString& p_sMessage)
{
    // Every run that does not put its file in place removes it, so no
    // earlier run's file is left here.
    m_sPartFile.clear();

    // The partial file's name is the output's, shortened where needed so that
    // the suffix fits within the folder's name limit; an output name beyond
    // that limit could never be put in place.
    const int slash = m_sOutputFile.lastIndexOf(QLatin1Char('/'));
    const QString name = m_sOutputFile.mid(slash + 1);
    const long nameMax = nameMaxOf(p_sFolder);
    if (QFile::encodeName(name).size() > nameMax) {
        p_sMessage = QString::fromLatin1(kCreateFailed)
                         .arg(m_sOutputFile, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)));
        return false;
    }
    const int suffixBytes = 1 + kPartSuffixDigits + int(std::strlen(kPartSuffix));
    const QString stem = m_sOutputFile.left(slash + 1) + cutToBytes(name, int(nameMax) - suffixBytes);

    // The download goes to a file of its own, which takes the output's place
    // only once it is complete and checked: another download of the same
    // output writes another file. It is created only when no file has its
    // name, with the permissions of any new file.
    QString candidate;
    for (int attempt = 0; attempt < kPartFileAttempts; ++attempt) {
        candidate = stem + QLatin1Char('.')
            + QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), kPartSuffixDigits, 16,
                                       QLatin1Char('0'))
            + QLatin1String(kPartSuffix);
        m_pkFile->setFileName(candidate);
        if (m_pkFile->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_sPartFile = candidate;
            return true;
        }
        if (!QFileInfo::exists(candidate)) {
            break;
        }
    }
    p_sMessage = QString::fromLatin1(kCreateFailed).arg(candidate, m_pkFile->errorString());
    return false;
}

QNetworkRequest DownloadItem::buildRequest(const QUrl& p_kRequestUrl) const
{
    QNetworkRequest request(p_kRequestUrl);
    QString host = m_kSource.host();
    // HTTP/1.1 wants the port in "Host" unless it is the scheme's default.
    if (m_kSource.port() != -1 && m_kSource.port() != defaultPort(m_kSource)) {
        host += QLatin1Char(':') + QString::number(m_kSource.port());
    }
    request.setRawHeader("Host", host.toUtf8());
    request.setRawHeader("X-Result-Detail", "info, properties");
    request.setRawHeader("User-Agent", QByteArray("Vorteq ") + QByteArray(VorteqLib::getVersion()));
    request.setRawHeader("Connection", "close");
    // The body as it is stored: an encoded one would be decoded by the
    // toolkit into memory of its own, as much of it as the server chooses.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!m_sUser.isEmpty()) {
        request.setRawHeader("Authorization",
                             "Basic " + (m_sUser + QLatin1Char(':') + m_sPassword).toUtf8().toBase64());
    }
    if (m_kSource.scheme().toLower() == QLatin1String("https")) {
        if (m_pkSslConfiguration != nullptr) {
            request.setSslConfiguration(*m_pkSslConfiguration);
        }
        // The connection goes to the server address; the certificate must
        // name the URL's host.
        request.setPeerVerifyName(m_kSource.host());
    }
    return request;
}

QString DownloadItem::startLineFor(const QString& p_sProxyHost) const
{
    QString line = QStringLiteral("Downloading ") + sourceText();
    if (m_eType != DT_DEVICE) {
        line += QStringLiteral(" in ") + m_sOutputFile;
    }
    if (!m_sUser.isEmpty()) {
        line += QStringLiteral(" using credentials of ") + m_sUser;
    }
    if (!p_sProxyHost.isEmpty()) {
        line += QStringLiteral(" (proxy: ") + p_sProxyHost + QLatin1Char(')');
    }
    return line;
}

void DownloadItem::waitForEnd(QTimer& p_kProgressTimer, DownloadManager::DownloadStatus& p_eResult,
                              QString& p_sMessage)
{
    p_kProgressTimer.start();
    m_pkStallTimer->start();
    const uint64_t startTimeout = m_iStartTimeout;
    const uint64_t packetTimeout = m_iPacketTimeout;
    if (startTimeout != 0) {
        getLogHandler()->logMessage(Logger::TRACE,
                                    QStringLiteral("Waiting for download started (timeout ")
                                        + QString::number(startTimeout) + QStringLiteral(" ms)"));
    }
    if (packetTimeout != 0) {
        getLogHandler()->logMessage(Logger::TRACE,
                                    QStringLiteral("Timeout for download stuck set to ")
                                        + QString::number(packetTimeout) + QStringLiteral(" ms"));
    } else {
        qDebug("Timeout for download stuck not set");
    }
    m_kLock.unlock();

    const int code = m_pkLoop->exec();

    p_kProgressTimer.stop();
    m_pkStallTimer->stop();
    sendProgress();
    m_kLock.lockForWrite();
    // Handlers that run before the run leaves the network thread find the
    // transfer over.
    m_bTransferring = false;
    getLogHandler()->logMessage(Logger::TRACE,
                                QStringLiteral("Download ") + objectName()
                                    + QStringLiteral(" finished with code ") + QString::number(code)
                                    + QLatin1Char(' ') + QString::number(m_iReplyError));
    switch (code) {
    case kLoopReplyFinished:
        p_eResult = m_eReplyResult;
        p_sMessage = m_sReplyMessage;
        return;
    case kLoopAborted:
        p_eResult = DownloadManager::DS_CANCELLED;
        p_sMessage = QStringLiteral("Download aborted");
        return;
    case kLoopWriteFailed:
        p_eResult = getStatus();
        p_sMessage = m_sStatusMessage;
        return;
    case kLoopStalled:
        p_eResult = DownloadManager::DS_STALLED;
        p_sMessage = noDataText(m_iStalledAfterMs);
        return;
    default:
        p_eResult = DownloadManager::DS_UNHANDLED_CODE;
        p_sMessage = QStringLiteral("Unhandle code ") + QString::number(code);
        return;
    }
}

void DownloadItem::watchSilence()
{
    const uint64_t limit = m_iSilenceLimitMs;
    const qint64 now = m_kRunClock.elapsed();
    const qint64 last = m_iLastActivityMs;
    const qint64 allowed = qint64(std::min<uint64_t>(limit, INT64_MAX));
    if (limit == 0 || now - last < allowed) {
        return;
    }
    // Silent for long enough as the run heard it. What the server sent
    // meanwhile may wait in the network thread's queue, which a busy machine
    // handles late: a look goes there behind it, and only once it has come
    // back, with nothing heard since before it was sent, is the silence the
    // server's. The look has as long again as the silence allowed: a network
    // thread that cannot answer it by then (held by a flood of header lines,
    // or gone) hears no data either, and the download has stalled.
    if (m_iLookSentMs <= last) {
        m_iLookSentMs = now;
        const std::shared_ptr<NetworkLink> link = m_kLink;
        const qint64 sent = now;
        // Two hops, so that what a call queued there queues in turn is
        // handled too.
        const auto look = [link, sent] {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->loop != nullptr) {
                QMetaObject::invokeMethod(
                    link->loop, [link, sent] { link->lookedBack = sent; }, Qt::QueuedConnection);
            }
        };
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->loop != nullptr) {
            QMetaObject::invokeMethod(link->loop, look, Qt::QueuedConnection);
        }
        return;
    }
    if (m_kLink->lookedBack != m_iLookSentMs && now - m_iLookSentMs < allowed) {
        return;
    }
    QWriteLocker locker(&m_kLock);
    m_iStalledAfterMs = limit;
    endTransfer(kLoopStalled);
}

void DownloadItem::endTransfer(int p_iCode)
{
    if (m_bTransferring) {
        m_bTransferring = false;
        m_pkLoop->exit(p_iCode);
    }
}

void DownloadItem::noteActivity()
{
    m_iLastActivityMs = m_kRunClock.elapsed();
    m_iSilenceLimitMs = m_iPacketTimeout.load();
}

void DownloadItem::onReplyHeaders()
{
    QWriteLocker locker(&m_kLock);
    if (!m_bTransferring || getStatus() != DownloadManager::DS_IN_PROGRESS) {
        return;
    }
    noteActivity();
    const QString refusal = refusalOf(*m_pkReply);
    if (refusal.isEmpty()) {
        return;
    }
    // The body is not the file: nothing of it is taken.
    changeStatus(DownloadManager::DownloadStatus(QNetworkReply::ProtocolFailure), refusal, false);
    endTransfer(kLoopWriteFailed);
}

void DownloadItem::onReplyFinished(const QString& p_sRequestHost)
{
    QWriteLocker locker(&m_kLock);
    if (!m_bTransferring || getStatus() != DownloadManager::DS_IN_PROGRESS) {
        return;
    }
    m_iReplyError = int(m_pkReply->error());
    evaluateReply(p_sRequestHost, m_eReplyResult, m_sReplyMessage);
    endTransfer(kLoopReplyFinished);
}

QString DownloadItem::refusalOf(const QNetworkReply& p_kReply) const
{
    const QList<QNetworkReply::RawHeaderPair>& headers = p_kReply.rawHeaderPairs();
    qint64 headerBytes = 0;
    for (const QNetworkReply::RawHeaderPair& header : headers) {
        headerBytes += header.first.size() + header.second.size();
    }
    if (headers.size() > kMaxReplyHeaderFields || headerBytes > kMaxReplyHeaderBytes) {
        return QString::fromLatin1(kHeadersBeyondBound)
            .arg(kMaxReplyHeaderFields)
            .arg(kMaxReplyHeaderBytes / 1024);
    }
    if (!isSuccessReply(p_kReply)) {
        return QString();
    }
    // The request accepts the body as it is; a file sent encoded all the same
    // is refused rather than decoded.
    const QByteArray encoding = p_kReply.rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.toLower() != "identity") {
        return QString::fromLatin1(kEncodingNotAsked).arg(OutsideText::forLine(encoding));
    }
    // The toolkit undoes the chunked coding alone.
    const QByteArray coding = p_kReply.rawHeader("Transfer-Encoding").trimmed();
    if (!coding.isEmpty() && coding.toLower() != "chunked") {
        return QString::fromLatin1(kTransferCodingNotAsked).arg(OutsideText::forLine(coding));
    }
    // The request asks for the whole file.
    if (p_kReply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206
        || p_kReply.hasRawHeader("Content-Range")) {
        return QString::fromLatin1(kPartialNotAsked);
    }
    quint64 length = 0;
    if (announcedLengthOf(p_kReply, length) == AnnouncedLength::Invalid) {
        return QString::fromLatin1(kInvalidLength)
            .arg(OutsideText::forLine(p_kReply.rawHeader("Content-Length")));
    }
    return QString();
}

void DownloadItem::evaluateReply(const QString& p_sRequestHost, DownloadManager::DownloadStatus& p_eResult,
                                 QString& p_sMessage)
{
    const QNetworkReply::NetworkError error = m_pkReply->error();
    const QVariant httpStatus = m_pkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (error == QNetworkReply::NoError && httpStatus.isValid()
        && (httpStatus.toInt() < 200 || httpStatus.toInt() > 299)) {
        // A redirection is not followed: the body is not the file.
        p_eResult = DownloadManager::DownloadStatus(QNetworkReply::UnknownContentError);
        const QString target = urlText(QUrl(QString::fromUtf8(m_pkReply->rawHeader("Location"))));
        p_sMessage = target.isEmpty()
            ? QString::fromLatin1(kRedirectionWithoutTarget)
            : QStringLiteral("Redirection to %1 not followed").arg(OutsideText::forLine(target));
        m_bHashesValid = false;
    } else if (error == QNetworkReply::NoError) {
        if (m_iTotal == 0) {
            m_iTotal = m_iReceived;
        }
        const QString refusal = refusalOf(*m_pkReply);
        if (!refusal.isEmpty()) {
            p_eResult = DownloadManager::DownloadStatus(QNetworkReply::ProtocolFailure);
            p_sMessage = refusal;
            m_bHashesValid = false;
            return;
        }
        if (!readData(p_eResult, p_sMessage)) {
            return;
        }
        // The body has the length its reply announced, read as the refusal
        // reads it. The toolkit may end a reply whose connection closed in
        // its body as if the body were whole, and it reads no length that
        // its server repeated on one line ("100, 100"), taking the body up
        // to the close, however long: a shorter body is a closed connection
        // and a longer one is not the file, whatever the toolkit says.
        quint64 announced = 0;
        if (announcedLengthOf(*m_pkReply, announced) == AnnouncedLength::One && announced != m_iTaken) {
            if (m_iTaken < announced) {
                p_eResult = DownloadManager::DownloadStatus(QNetworkReply::RemoteHostClosedError);
                p_sMessage = QString::fromLatin1(kConnectionClosed);
            } else {
                p_eResult = DownloadManager::DownloadStatus(QNetworkReply::ProtocolFailure);
                p_sMessage = QString::fromLatin1(kBodyBeyondLength).arg(announced);
            }
            m_bHashesValid = false;
            return;
        }
        checkIntegrity(p_eResult, p_sMessage);
    } else if (error == QNetworkReply::OperationCanceledError) {
        // Whatever ended it, a cancelled reply delivered part of the body.
        p_eResult = DownloadManager::DS_CANCELLED;
        p_sMessage = QStringLiteral("Download aborted");
        m_bHashesValid = false;
    } else {
        // The error body is kept with the partial file.
        DownloadManager::DownloadStatus ignoredStatus = p_eResult;
        QString ignoredMessage;
        readData(ignoredStatus, ignoredMessage);
        p_eResult = statusOfReplyError(error);
        p_sMessage = withoutUserInfo(replyErrorText(), m_kSource);
        // An empty text would be replaced between every two characters.
        if (!p_sRequestHost.isEmpty()) {
            p_sMessage.replace(p_sRequestHost, m_kSource.host());
        }
        m_bHashesValid = false;
    }
}

QString DownloadItem::replyErrorText() const
{
    // The toolkit's text quotes the server's reason phrase as it came.
    QString text = m_pkReply->errorString();
    const QString reason = m_pkReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const int at = reason.isEmpty() ? -1 : text.lastIndexOf(reason);
    if (at >= 0) {
        text.replace(at, reason.size(), OutsideText::forLine(reason));
    }
    return text;
}

void DownloadItem::report(DownloadManager::DownloadStatus p_eResult, QString p_sMessage)
{
    if (p_eResult == DownloadManager::DS_SUCCESS && isFileType() && !replaceOutput(p_sMessage)) {
        p_eResult = DownloadManager::DS_OUTPUT_ERROR;
    }
    changeStatus(p_eResult, p_sMessage, false);
    // The partial file of a failed download goes, whatever the failure: the
    // next download of the output starts over in a file of its own, so
    // nothing would ever use it, and failed tries of a large file would fill
    // the disk.
    if (isFileType() && p_eResult != DownloadManager::DS_SUCCESS) {
        discardPartFile();
    }
    if (p_eResult == DownloadManager::DS_SUCCESS && m_eType == DT_FLASH_FILE) {
        changeStatus(DownloadManager::DS_POST_PROCESSING, p_sMessage, false);
        m_bPostProcessing = true;
        m_kLock.unlock();
        onDownloadFlashFileDone();
    } else {
        m_bCancelAfterPostProcessing = false;
        m_kLock.unlock();
        emit downloadFinished(m_iId, p_eResult);
    }
}

bool DownloadItem::replaceOutput(QString& p_sMessage)
{
    const QByteArray part = QFile::encodeName(m_sPartFile);
    const QByteArray output = QFile::encodeName(m_sOutputFile);
    // One rename: the output holds the old file or the new one, never a mix.
    if (::rename(part.constData(), output.constData()) == 0) {
        m_sPartFile.clear();
        return true;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    getLogHandler()->logMessage(Logger::ERROR,
                                QStringLiteral("Cannot replace ") + m_sOutputFile
                                    + QStringLiteral(" by its download: ") + reason);
    p_sMessage = QString::fromLatin1(kWriteFailed).arg(m_sOutputFile, reason);
    return false;
}

void DownloadItem::discardPartFile()
{
    if (m_sPartFile.isEmpty() || !QFileInfo::exists(m_sPartFile)) {
        return;
    }
    QFile part(m_sPartFile);
    if (!part.remove()) {
        getLogHandler()->logMessage(Logger::WARNING,
                                    QStringLiteral("Cannot remove ") + m_sPartFile + QStringLiteral(": ")
                                        + part.errorString());
    }
}

bool DownloadItem::readData(DownloadManager::DownloadStatus& p_eStatus, QString& p_sMessage)
{
    if (m_pkReply == nullptr || !m_pkReply->isOpen()) {
        return true;
    }
    m_sContentType = m_pkReply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (m_pkReply->bytesAvailable() <= 0) {
        return true;
    }
    if (!m_pkOutput->isOpen()) {
        p_eStatus = DownloadManager::DS_OUTPUT_ERROR;
        p_sMessage = QStringLiteral("File not opened");
        return false;
    }
    if (!(m_pkOutput->openMode() & QIODevice::WriteOnly)) {
        p_eStatus = DownloadManager::DS_OUTPUT_ERROR;
        p_sMessage = QStringLiteral("Wrong open mode");
        return false;
    }
    const QByteArray block = m_pkReply->readAll();
    // A block the output does not take whole (a full disk) fails the
    // download rather than leaving a truncated body behind a success.
    if (!writeWhole(*m_pkOutput, block)) {
        // The system's reason, and for a file the output it was meant for.
        const QString reason = m_pkOutput->errorString();
        p_eStatus = DownloadManager::DS_OUTPUT_ERROR;
        p_sMessage = isFileType() ? QString::fromLatin1(kWriteFailed).arg(m_sOutputFile, reason) : reason;
        return false;
    }
    m_pkMd5->addData(block);
    m_pkSha1->addData(block);
    m_iTaken += quint64(block.size());
    m_bHashesValid = true;
    return true;
}

void DownloadItem::checkIntegrity(DownloadManager::DownloadStatus& p_eStatus, QString& p_sMessage)
{
    m_kMd5Hex = m_pkMd5->finish();
    m_kSha1Hex = m_pkSha1->finish();

    QStringList tested;
    QStringList failed;
    const auto check = [&](const char* p_pcHeader, const QByteArray& p_kDigest, const QString& p_sName) {
        if (m_pkReply->hasRawHeader(p_pcHeader)) {
            tested << p_sName;
            // Hexadecimal letters of either case name the same digest.
            if (m_pkReply->rawHeader(p_pcHeader).toLower() != p_kDigest) {
                failed << p_sName;
            }
        }
    };
    check("X-Checksum-Sha1", m_kSha1Hex, QStringLiteral("Sha-1"));
    check("X-Checksum-Md5", m_kMd5Hex, QStringLiteral("MD5"));

    if (failed.isEmpty()) {
        p_eStatus = DownloadManager::DS_SUCCESS;
        p_sMessage = QStringLiteral("Success ")
            + (tested.isEmpty()
                   ? QStringLiteral("(No integrity check available)")
                   : QStringLiteral("(Integrity checked with ") + joinNames(tested) + QLatin1Char(')'));
    } else {
        p_eStatus = DownloadManager::DS_INTEGRITY_FAILED;
        p_sMessage = QStringLiteral("Integrity check failed with ") + joinNames(failed)
            + QStringLiteral(" (Integrity tested with ") + joinNames(tested) + QLatin1Char(')');
    }
}

void DownloadItem::onDownloadReadReady()
{
    QWriteLocker locker(&m_kLock);
    // After a failed write the transfer is ending; later blocks are dropped.
    if (!m_bTransferring || getStatus() != DownloadManager::DS_IN_PROGRESS) {
        return;
    }
    noteActivity();
    DownloadManager::DownloadStatus status = DownloadManager::DS_IN_PROGRESS;
    QString message;
    if (readData(status, message)) {
        return;
    }
    changeStatus(status, message, false);
    endTransfer(kLoopWriteFailed);
}

void DownloadItem::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    QWriteLocker locker(&m_kLock);
    m_iReceived = bytesReceived < 0 ? 0 : quint64(bytesReceived);
    m_iTotal = bytesTotal < 0 ? 0 : quint64(bytesTotal);
    if (m_iTotal != 0 && (m_iReceived >= m_iLastLogged || m_iReceived == m_iTotal)
        && (m_iLastLogged == 0 || double(m_iReceived - m_iLastLogged) / double(m_iTotal) >= 0.05)) {
        const QString path = m_kSource.path();
        const QString line = QStringLiteral("Downloading %1 (%2) [%3% %4/%5]")
                                 .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), m_kSource.host(),
                                      QString::number(double(m_iReceived) * 100.0 / double(m_iTotal), 'f', 0),
                                      FileManager2::convertBytesToHumanReadableSize(m_iReceived, 2),
                                      FileManager2::convertBytesToHumanReadableSize(m_iTotal, 2));
        getLogHandler()->logMessage(Logger::DEBUG, line);
        m_iLastLogged = m_iReceived;
    }
    if (m_bTransferring) {
        noteActivity();
    }
}

void DownloadItem::onSSLError(QList<QSslError> p_kErrors)
{
    // Every certificate error is fatal: the reply fails unless the list
    // names no error at all.
    bool fatal = false;
    for (const QSslError& error : p_kErrors) {
        if (error.error() == QSslError::NoError) {
            continue;
        }
        fatal = true;
        getLogHandler()->logMessage(Logger::ERROR, QString::fromLatin1(sslErrorText(int(error.error()))));
        getLogHandler()->logMessage(Logger::ERROR, error.errorString());
    }
    if (!fatal && m_pkReply != nullptr) {
        m_pkReply->ignoreSslErrors(p_kErrors);
    }
}

void DownloadItem::onAuthentificationFailed(QNetworkReply* p_pkReply, QAuthenticator* p_pkAuthenticator)
{
    QString user;
    QString password;
    {
        QReadLocker locker(&m_kLock);
        if (p_pkReply != m_pkReply) {
            return;
        }
        user = m_sUser;
        password = m_sPassword;
    }
    bool failure = true;
    // The password is never logged.
    qDebug().noquote().nospace() << "Authentication failed with " << user;
    emit authentificationFailed(DownloadItemPtr(this), &user, &password, &failure);
    if (failure) {
        return;
    }
    qDebug().noquote().nospace() << "Retry authentication with " << user << " and real password";
    p_pkAuthenticator->setUser(user);
    p_pkAuthenticator->setPassword(password);
    QWriteLocker locker(&m_kLock);
    m_sUser = user;
    m_sPassword = password;
}

void DownloadItem::onDownloadFlashFileDone()
{
    // The post-processing reports its ends and goes on with the item: a
    // listener that releases it leaves it to the use.
    const Use use(*this);
    getLogHandler()->logMessage(Logger::TRACE, QStringLiteral("Flash file download succeed"));
    m_kLock.lockForWrite();
    if (getStatus() != DownloadManager::DS_POST_PROCESSING) {
        m_bPostProcessing = false;
        m_kLock.unlock();
        return;
    }
    // Until it is over, the children's ends do not complete the item.
    m_bPostProcessing = true;
    getLogHandler()->logMessage(Logger::TRACE, QStringLiteral("Post processing download ..."));
    const QString output = QFileInfo(m_sOutputFile).absoluteFilePath();
    m_kLock.unlock();

    const QString invalidFlashFile = QStringLiteral("Invalid flash file ") + sourceText();
    switch (FileManager2::getFileType(output)) {
    case FileManager2::FT_ARCHIVE: {
        const QString folder = QFileInfo(output).absolutePath();
        if (!QFileInfo(folder).isWritable()) {
            getLogHandler()->logMessage(
                Logger::ERROR,
                QStringLiteral("You must have write permission to the output directory ") + folder);
            failPostProcessing(DownloadManager::DS_OUTPUT_ERROR,
                               QStringLiteral("Fail to write in the output directory ") + folder);
            return;
        }
        if (!ToolConst::downloadOnly_) {
            const QString target = QDir(folder).filePath(FileManager2::getFileBaseName(output));
            // A refused archive (an entry landing outside its folder) or a
            // failed unpack leaves no usable flash file.
            if (!FileManager2::unzipArchive(output, target, true)) {
                failPostProcessing(DownloadManager::DS_INVALID_FLASH_FILE, invalidFlashFile);
                return;
            }
        }
        complete(true);
        return;
    }
    case FileManager2::FT_FLASH_FILE:
        getLogHandler()->logMessage(Logger::ERROR,
                                    QStringLiteral("Download from FlashFile (xml or json) not supported (")
                                        + sourceText() + QLatin1Char('}'));
        emit downloadFinished(m_iId, DownloadManager::DS_POST_PROCESSING);
        complete(true);
        return;
    case FileManager2::FT_HARDWARE:
        complete(true);
        return;
    default:
        failPostProcessing(DownloadManager::DS_INVALID_FLASH_FILE, invalidFlashFile);
        return;
    }
}

void DownloadItem::failPostProcessing(DownloadManager::DownloadStatus p_eStatus, const QString& p_sMessage)
{
    m_kLock.lockForWrite();
    m_bPostProcessing = false;
    m_bCancelAfterPostProcessing = false;
    changeStatus(p_eStatus, p_sMessage, false);
    m_kLock.unlock();
    emit downloadFinished(m_iId, p_eStatus);
}
