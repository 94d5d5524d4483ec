// The download item as a record: construction, statuses and their
// predicates, abort, the parent/child hierarchy and its locks.

#include "DownloadItem.h"

#include "DownloadTestSupport.h"

#include <QBuffer>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using DS = DownloadManager;

// Builds a file-type item with no parent object, a loopback server address and fixed URL and
// paths, so only the id differs between the items a test makes.
std::unique_ptr<DownloadItem> makeItem(DownloadManager::DownloadId p_iId)
{
    return std::make_unique<DownloadItem>(nullptr, DownloadItem::DT_FILE,
                                          QHostAddress(QHostAddress::LocalHost),
                                          QUrl(QStringLiteral("http://localhost/file.bin")),
                                          QStringLiteral("unused/file.bin"), QString(), QString(), p_iId);
}

// Counts a parent's childDownloadAdded and childDownloadsFinished.
struct ParentSignals
{
    // Each lambda runs in whichever thread emits, because the connection is direct; the counters
    // are atomic so the test thread reads counts that another thread may have written.
    explicit ParentSignals(DownloadItem& p_kParent)
    {
        QObject::connect(
            &p_kParent, &DownloadItem::childDownloadAdded, &p_kParent,
            [this](DS::DownloadId, DS::DownloadId) { ++added; }, Qt::DirectConnection);
        QObject::connect(
            &p_kParent, &DownloadItem::childDownloadsFinished, &p_kParent,
            [this](DS::DownloadId) { ++childrenFinished; }, Qt::DirectConnection);
    }
    std::atomic<int> added { 0 };
    std::atomic<int> childrenFinished { 0 };
};

// User names and passwords of every printable ASCII character, spaces and
// letters beyond ASCII, written into a text the way each formatting of the
// whole URL writes them (the toolkit's error texts use its default one): the
// text keeps the URL without its user information and nothing else of it.
TEST(DownloadItemRecord, everyWrittenFormOfTheUserInformationIsTakenOut)
{
    // The escaped characters are followed by every printable ASCII character from '!' to '~', so
    // reserved delimiters such as '@', ':', '/' and '%' all appear in the drawn names.
    QString alphabet = QStringLiteral(" \u00e4\u00df\u20ac\U0001F600\u0416");
    for (char c = '!'; c <= '~'; ++c) {
        alphabet += QLatin1Char(c);
    }
    // Each option set writes the user information differently (encoded or decoded, with spaces,
    // delimiters or non-ASCII kept or escaped). The expected text uses the same set plus
    // RemoveUserInfo, so the two texts may differ only in the user part.
    const QUrl::FormattingOptions formats[] = {
        QUrl::PrettyDecoded,
        QUrl::FullyEncoded,
        QUrl::EncodeUnicode,
        QUrl::EncodeSpaces,
        QUrl::DecodeReserved,
        QUrl::EncodeDelimiters | QUrl::EncodeUnicode,
        QUrl::PrettyDecoded | QUrl::StripTrailingSlash,
    };
    // A fixed seed makes every run draw the same 500 names and passwords, so a failing round can
    // be reproduced.
    std::srand(63);
    // Draws p_iLength characters from the alphabet with replacement, using rand() modulo the
    // alphabet's size as the index of each one.
    const auto word = [&alphabet](int p_iLength) {
        QString text;
        for (int i = 0; i < p_iLength; ++i) {
            text += alphabet.mid(std::rand() % alphabet.size(), 1);
        }
        return text;
    };
    // Lengths cycle through 1 to 7 for the name and 1 to 23 for the password. For example, round
    // 30 gives a 3-character name (1 + 30 % 7) and an 8-character password (1 + 30 % 23).
    for (int round = 0; round < 500; ++round) {
        QUrl url(QStringLiteral("http://127.0.0.1:8080/status/403"));
        // DecodedMode takes the drawn text literally, so a '%', '@' or ':' in it becomes part of
        // the name instead of being read as an escape or a separator.
        url.setUserName(word(1 + round % 7), QUrl::DecodedMode);
        url.setPassword(word(1 + round % 23), QUrl::DecodedMode);
        // The message prints the user information, so an invalid draw can be identified.
        ASSERT_TRUE(url.isValid()) << url.userInfo().toStdString();
        for (const QUrl::FormattingOptions format : formats) {
            const QString text = QStringLiteral("Error transferring %1 - server replied: Forbidden");
            // withoutUserInfo is given the whole message and the URL whose user information must
            // go. The surrounding words of the message must come back unchanged.
            const QString shown = DownloadItem::withoutUserInfo(text.arg(url.toString(format)), url);
            EXPECT_EQ(shown.toStdString(),
                      text.arg(url.toString(format | QUrl::RemoveUserInfo)).toStdString())
                << "user " << url.userName().toStdString() << ", password " << url.password().toStdString();
        }
    }
}

TEST(DownloadItemRecord, newItemIsNeverStartedWithoutDigests)
{
    // Passing a device instead of a path makes this a device-type item, as the type check below
    // confirms.
    QBuffer buffer;
    DownloadItem item(nullptr, QHostAddress(QHostAddress::LocalHost),
                      QUrl(QStringLiteral("http://localhost/a.zip")), &buffer, QString(), QString(), 7);
    // A fresh item is neither finished nor failed. It has empty digests, is named after its id,
    // always downloads and logs at INFO.
    EXPECT_EQ(item.getStatus(), DS::DS_NEVER_STARTED);
    EXPECT_EQ(item.getStatusMessage(), QStringLiteral("Download never started"));
    EXPECT_FALSE(item.isFinished());
    EXPECT_FALSE(item.hasFailed());
    EXPECT_TRUE(item.getSha1().isEmpty());
    EXPECT_TRUE(item.getMD5().isEmpty());
    EXPECT_EQ(item.objectName(), QStringLiteral("Download #7"));
    EXPECT_EQ(item.getType(), DownloadItem::DT_DEVICE);
    EXPECT_EQ(item.getBehavior(), DS::BEHAVIOR_ALWAYS_DOWNLOAD);
    EXPECT_EQ(item.getLogLevel(), Logger::INFO);
    EXPECT_TRUE(item.getOutputFile().isEmpty());
}

TEST(DownloadItemRecord, serverAddressIsLookedUpOnlyWhenNoneIsGiven)
{
    QBuffer buffer;
    // An address passed to the constructor is kept as given, even though the URL's host is
    // localhost.
    const DownloadItem given(nullptr, QHostAddress(QStringLiteral("192.0.2.1")),
                             QUrl(QStringLiteral("http://localhost/a")), &buffer, QString(), QString(), 1);
    EXPECT_EQ(given.getServerIP(), QHostAddress(QStringLiteral("192.0.2.1")));
    // Without an address, the constructor resolves the URL's host, and localhost must come back as
    // a loopback address.
    const DownloadItem lookedUp(nullptr, QUrl(QStringLiteral("http://localhost/a")), &buffer, QString(),
                                QString(), 2);
    EXPECT_TRUE(lookedUp.getServerIP().isLoopback());
    // A relative URL has no host, so there is nothing to resolve and the address stays null.
    const DownloadItem noHost(nullptr, QUrl(QStringLiteral("file.bin")), &buffer, QString(), QString(), 3);
    EXPECT_TRUE(noHost.getServerIP().isNull());
}

TEST(DownloadItemRecord, predicatesClassifyEveryStatus)
{
    // One row per status: the status, then the expected isFinished and hasFailed.
    struct Row
    {
        int status;
        bool finished;
        bool failed;
    };
    // Only never started, pending, in progress and post-processing count as unfinished. Success is
    // the only finished status that is not a failure, and a stall counts as a failed end. The
    // unnamed codes 203 and 299, cast into the enum, must still read as finished failures.
    const std::vector<Row> rows = {
        { DS::DS_CANCELLED, true, true },
        { 203, true, true },
        { 299, true, true },
        { DS::DS_INVALID_SOURCE, true, true },
        { DS::DS_INVALID_FLASH_FILE, true, true },
        { DS::DS_OUTPUT_ERROR, true, true },
        { DS::DS_OUT_OF_MEMORY, true, true },
        { DS::DS_INTEGRITY_FAILED, true, true },
        { DS::DS_UNHANDLED_CODE, true, true },
        { DS::DS_NEVER_STARTED, false, false },
        { DS::DS_PENDING, false, false },
        { DS::DS_IN_PROGRESS, false, false },
        { DS::DS_SUCCESS, true, false },
        { DS::DS_POST_PROCESSING, false, false },
        { DS::DS_STALLED, true, true },
    };
    // One item is reused for every row, since each changeStatus replaces the previous status
    // whole.
    auto item = makeItem(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        item->changeStatus(DS::DownloadStatus(row.status), QStringLiteral("text"), true);
        EXPECT_EQ(item->getStatus(), row.status);
        EXPECT_EQ(item->isFinished(), row.finished);
        EXPECT_EQ(item->hasFailed(), row.failed);
        // No status change fills in the SHA-1 digest.
        EXPECT_TRUE(item->getSha1().isEmpty());
    }
}

TEST(DownloadItemRecord, abortCancelsOnlyWhatHasNotStarted)
{
    struct Row
    {
        // The status before abort, the status and message expected after it, and the statuses that
        // downloadFinished must report during it.
        DS::DownloadStatus before;
        DS::DownloadStatus after;
        QString message;
        std::vector<DS::DownloadStatus> finished;
    };
    // Only the two not-yet-running statuses become a cancellation with its message and a single
    // finished report. Every other status keeps both its status and the message set before.
    const std::vector<Row> rows = {
        { DS::DS_NEVER_STARTED,
          DS::DS_CANCELLED,
          QStringLiteral("Download cancelled"),
          { DS::DS_CANCELLED } },
        { DS::DS_PENDING, DS::DS_CANCELLED, QStringLiteral("Download cancelled"), { DS::DS_CANCELLED } },
        // Running, but no transfer loop to end (the run has not begun it).
        { DS::DS_IN_PROGRESS, DS::DS_IN_PROGRESS, QStringLiteral("before"), {} },
        { DS::DS_POST_PROCESSING, DS::DS_POST_PROCESSING, QStringLiteral("before"), {} },
        { DS::DS_SUCCESS, DS::DS_SUCCESS, QStringLiteral("before"), {} },
        { DS::DS_INTEGRITY_FAILED, DS::DS_INTEGRITY_FAILED, QStringLiteral("before"), {} },
        { DS::DS_CANCELLED, DS::DS_CANCELLED, QStringLiteral("before"), {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before);
        auto item = makeItem(1);
        item->changeStatus(row.before, QStringLiteral("before"), true);
        // Listening starts after the setup change, so only what abort reports is recorded.
        dltest::ItemSignals reported(*item);
        item->abort();
        EXPECT_EQ(item->getStatus(), row.after);
        EXPECT_EQ(item->getStatusMessage(), row.message);
        EXPECT_EQ(reported.finished(), row.finished);
        if (row.before == DS::DS_IN_PROGRESS) {
            // The destructor then finds no transfer to abort.
            item->changeStatus(DS::DS_CANCELLED, QString(), true);
        }
    }
}

TEST(DownloadItemRecord, retryNeedsAManager)
{
    auto item = makeItem(1);
    // makeItem passes no manager, so retry must refuse and return false.
    EXPECT_FALSE(item->retry());
}

// A stalled child counts as ended, so it releases the parent from post-processing; the parent
// keeps the message it had.
TEST(DownloadItemRecord, postProcessingEndsOnceNoChildIsUnfinished)
{
    auto parent = makeItem(1);
    auto child = makeItem(2);
    ParentSignals parentSignals(*parent);
    dltest::ItemSignals reported(*parent);

    // Linking happens before any status change, so the parent hears every later end of this child.
    child->addToParent(parent.get());
    child->changeStatus(DS::DS_IN_PROGRESS, QString(), true);
    parent->changeStatus(DS::DS_POST_PROCESSING, QStringLiteral("Success (No integrity check available)"),
                         true);

    // A child still running keeps the parent post-processing.
    emit child->downloadFinished(2, DS::DS_IN_PROGRESS);
    // The parent stays post-processing and reports no end while a child is unfinished.
    EXPECT_EQ(parent->getStatus(), DS::DS_POST_PROCESSING);
    EXPECT_TRUE(reported.finished().empty());

    child->changeStatus(DS::DS_STALLED, QString(), true);
    emit child->downloadFinished(2, DS::DS_STALLED);
    // Once the only child has ended, the parent turns to success and reports
    // childDownloadsFinished once and downloadFinished once, with success.
    EXPECT_EQ(parent->getStatus(), DS::DS_SUCCESS);
    EXPECT_EQ(parent->getStatusMessage(), QStringLiteral("Success (No integrity check available)"));
    EXPECT_EQ(parentSignals.childrenFinished, 1);
    EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }));

    // An ended parent reports its end once: a child's later end adds
    // nothing.
    emit child->downloadFinished(2, DS::DS_STALLED);
    // The repeated child end leaves both counts at one.
    EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }));
    EXPECT_EQ(parentSignals.childrenFinished, 1);
}

TEST(DownloadItemRecord, postProcessingWithoutChildrenSucceedsAtOnce)
{
    auto item = makeItem(1);
    dltest::ItemSignals reported(*item);
    item->changeStatus(DS::DS_POST_PROCESSING, QStringLiteral("Success"), true);
    // onChildComplete is called by name through the meta-object system, so it must stay a slot or
    // invokable method. With no children, nothing is unfinished and the item succeeds at once.
    QMetaObject::invokeMethod(item.get(), "onChildComplete", Qt::DirectConnection);
    EXPECT_EQ(item->getStatus(), DS::DS_SUCCESS);
    EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }));
}

TEST(DownloadItemRecord, linkRules)
{
    auto parent = makeItem(1);
    auto other = makeItem(3);
    auto child = makeItem(2);
    ParentSignals parentSignals(*parent);
    dltest::ItemSignals reported(*parent);
    // A post-processing parent completes when it hears of its child's end.
    parent->changeStatus(DS::DS_POST_PROCESSING, QString(), true);
    // The child has already succeeded, so its downloadFinished alone lets the post-processing
    // parent complete.
    child->changeStatus(DS::DS_SUCCESS, QString(), true);

    // The same parent twice: one entry, one connection, one announcement.
    child->addToParent(parent.get());
    // Linking from the parent's side after the child's side adds no second entry and no second
    // announcement.
    parent->addChildDownload(child.get());
    EXPECT_EQ(parentSignals.added, 1);
    EXPECT_EQ(child->getParents(), (QList<DownloadItemPtr> { parent.get() }));
    EXPECT_EQ(parent->getChildren(), (QList<DownloadItemPtr> { child.get() }));
    // A duplicate connection would have produced two finished reports from this one emission.
    emit child->downloadFinished(2, DS::DS_SUCCESS);
    EXPECT_EQ(reported.finished().size(), 1U);
    EXPECT_EQ(parentSignals.childrenFinished, 1);
    // The parent is returned to post-processing so that any later report reaching it would show up
    // as a change.
    parent->changeStatus(DS::DS_POST_PROCESSING, QString(), true);

    // Null and self links change nothing.
    child->addToParent(nullptr);
    child->addToParent(child.get());
    parent->addChildDownload(nullptr);
    // The child still has only its one parent, and the self link did not make it its own child.
    EXPECT_EQ(child->getParents().size(), 1);
    EXPECT_TRUE(child->getChildren().isEmpty());

    // Removed from a parent: no longer its child and no longer heard, but
    // still listed among the item's parents.
    child->addToParent(other.get());
    // removeFromParent drops the child from the parent's list and stops the parent hearing it, but
    // leaves the parent in the child's own list. That is why getParents now counts both parent and
    // other.
    child->removeFromParent(parent.get());
    EXPECT_TRUE(parent->getChildren().isEmpty());
    EXPECT_EQ(child->getParents().size(), 2);
    EXPECT_TRUE(child->getParents().contains(parent.get()));
    // The parent no longer hears the child, so there is no new report and it stays
    // post-processing.
    emit child->downloadFinished(2, DS::DS_SUCCESS);
    EXPECT_EQ(reported.finished().size(), 1U);
    EXPECT_EQ(parent->getStatus(), DS::DS_POST_PROCESSING);

    // removeFromAllParents empties the child's parent list and also takes the child out of other's
    // children.
    child->removeFromAllParents();
    EXPECT_TRUE(child->getParents().isEmpty());
    EXPECT_TRUE(other->getChildren().isEmpty());

    // A child that goes leaves its parent's children; a parent that goes
    // reads as gone.
    child->addToParent(parent.get());
    // Destroying a child must remove it from its parent's list, so that list never holds a
    // destroyed item.
    child.reset();
    EXPECT_TRUE(parent->getChildren().isEmpty());
    auto orphan = makeItem(4);
    orphan->addToParent(other.get());
    // getParents leaves out a parent that has already been destroyed.
    other.reset();
    EXPECT_TRUE(orphan->getParents().isEmpty());
}

TEST(DownloadItemRecord, statusChangedIsDeliveredOnTheItemsThreadAfterTheChange)
{
    QThread itemThread;
    itemThread.start();
    // The item is created on the test thread and then handed to the already running item thread.
    auto item = makeItem(9);
    item->moveToThread(&itemThread);

    struct Heard
    {
        QThread* thread = nullptr;
        DS::DownloadStatus newStatus = DS::DS_NEVER_STARTED;
        DS::DownloadStatus oldStatus = DS::DS_NEVER_STARTED;
        DS::DownloadStatus statusThen = DS::DS_NEVER_STARTED;
    };
    // The mutex guards heard, which the item thread writes and the test thread reads.
    QMutex mutex;
    std::vector<Heard> heard;
    DownloadItem* const raw = item.get();
    QObject::connect(
        raw, &DownloadItem::statusChanged, raw,
        [&](DS::DownloadId id, DS::DownloadStatus newStatus, DS::DownloadStatus oldStatus) {
            EXPECT_EQ(id, 9U);
            QMutexLocker locker(&mutex);
            heard.push_back({ QThread::currentThread(), newStatus, oldStatus, raw->getStatus() });
        },
        Qt::DirectConnection);

    // The item's thread is held while the status changes twice, so both
    // reports are delivered after both changes.
    QSemaphore hold;
    // This queued call blocks the item thread until release, so anything else queued to that
    // thread waits behind it.
    QMetaObject::invokeMethod(
        raw, [&hold] { hold.acquire(); }, Qt::QueuedConnection);
    item->changeStatus(DS::DS_PENDING, QStringLiteral("Pending download"), true);
    item->changeStatus(DS::DS_CANCELLED, QStringLiteral("Download cancelled"), true);
    // The lambda is connected directly, so an emission on this thread would already have recorded
    // something. The item must therefore post statusChanged to its own thread.
    EXPECT_TRUE(heard.empty());
    hold.release();
    const auto count = [&] {
        QMutexLocker locker(&mutex);
        return heard.size();
    };
    // ASSERT ends the test if the wait gives up before both reports arrive.
    ASSERT_TRUE(vqtest::waitUntil([&] { return count() == 2; }));
    EXPECT_EQ(heard[0].thread, &itemThread);
    EXPECT_EQ(heard[0].newStatus, DS::DS_PENDING);
    EXPECT_EQ(heard[0].oldStatus, DS::DS_NEVER_STARTED);
    // When the first report is delivered, the status already reads cancelled. Each report carries
    // the values of its own change, not the current state.
    EXPECT_EQ(heard[0].statusThen, DS::DS_CANCELLED);
    EXPECT_EQ(heard[1].newStatus, DS::DS_CANCELLED);
    EXPECT_EQ(heard[1].oldStatus, DS::DS_PENDING);

    QThread* const mainThread = QThread::currentThread();
    // An object can only be moved from its current thread, so the move back runs there, and the
    // call blocks until it is done. The unique_ptr then destroys the item on the main thread.
    QMetaObject::invokeMethod(
        raw, [raw, mainThread] { raw->moveToThread(mainThread); }, Qt::BlockingQueuedConnection);
    // The thread is stopped before it leaves scope, because destroying a running QThread is an
    // error.
    itemThread.quit();
    itemThread.wait();
}

// One thread links and unlinks a child while another completes and aborts
// the parent's children. Hierarchy operations lock the child and then the
// parent, completion walks the parent and then its children: held the other
// way round, the two threads would wait on each other for ever.
TEST(DownloadItemRecord, linkingAndCompletingFromTwoThreadsNeverDeadlock)
{
    // Many rounds make it likely that each thread is caught holding one item's lock while wanting
    // the other's.
    constexpr int kRounds = 20000;
    auto parentItem = makeItem(1);
    auto childItem = makeItem(2);
    DownloadItem* const parent = parentItem.get();
    DownloadItem* const child = childItem.get();
    // A post-processing parent with an in-progress child makes the completion calls walk an
    // unfinished child.
    parent->changeStatus(DS::DS_POST_PROCESSING, QString(), true);
    child->changeStatus(DS::DS_IN_PROGRESS, QString(), true);

    std::atomic<int> finishedThreads { 0 };
    std::thread linker([&] {
        for (int i = 0; i < kRounds; ++i) {
            child->addToParent(parent);
            child->removeFromAllParents();
        }
        ++finishedThreads;
    });
    std::thread completer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // onChildComplete, abortChildren and the child's end each go from the parent to its
            // children, against the linker's child-then-parent order.
            QMetaObject::invokeMethod(parent, "onChildComplete", Qt::DirectConnection);
            parent->abortChildren();
            emit child->downloadFinished(2, DS::DS_IN_PROGRESS);
        }
        ++finishedThreads;
    });

    // The test polls against a 60-second deadline instead of joining, since a join would block for
    // ever if the threads deadlocked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finishedThreads < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (finishedThreads < 2) {
        // The blocked threads would keep the process from ending.
        ADD_FAILURE() << "the two threads wait on each other";
        std::fflush(stdout);
        // _Exit ends the process without destructors; the joinable std::thread objects would
        // otherwise call terminate. The flush before it makes sure the failure text is written
        // out.
        std::_Exit(1);
    }
    linker.join();
    completer.join();
    // The child is left in a finished status before both items are destroyed, as in the abort
    // test.
    child->changeStatus(DS::DS_CANCELLED, QString(), true);
}

} // namespace
