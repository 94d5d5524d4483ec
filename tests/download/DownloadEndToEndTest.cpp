// Downloads end to end against Python's HTTP server: flash archives that a
// flash-file item, alone or made by the manager, downloads and unpacks
// beside itself with 7-Zip, and downloads the manager runs side by side.

#include "DownloadItem.h"

#include "DownloadTestSupport.h"
#include "ManagerTestSupport.h"
#include "PythonHttpServer.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using DS = DownloadManager;

// Lists every entry in the folder, hidden ones included, without "." and "..", sorted by name. A
// comparison against an expected list therefore also catches stray files, such as one an archive
// entry placed outside the unpacked folder.
QStringList entriesOf(const QString& p_sFolder)
{
    return QDir(p_sFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Each row downloads an archive as a flash file into a folder of its own. The first archive is
// unpacked beside itself and reported as a success. The second ends as DS_INVALID_FLASH_FILE and
// leaves only the archive behind.
TEST(DownloadEndToEnd, flashArchivesAreUnpackedBesideThemselvesUnlessAnEntryEscapes)
{
    PythonHttpServer server(vqtest::fixture(QStringLiteral("download")));
    ASSERT_NE(server.port(), 0);
    QTemporaryDir dir;
    dltest::ItemPool pool;

    struct Row
    {
        QString archive;
        std::vector<DS::DownloadStatus> finished;
        // What the download folder holds afterwards: the escaping entry would
        // land beside the archive.
        QStringList entries;
    };
    const std::vector<Row> rows = {
        { QStringLiteral("flash-archive.zip"),
          { DS::DS_SUCCESS },
          { QStringLiteral("flash-archive"), QStringLiteral("flash-archive.zip") } },
        { QStringLiteral("entry-outside-folder.zip"),
          { DS::DS_INVALID_FLASH_FILE },
          { QStringLiteral("entry-outside-folder.zip") } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive.toStdString());
        // The folder name comes from the archive's complete base name, so "flash-archive.zip"
        // gives "flash-archive-download". The two rows never share a folder, and the final listing
        // of dir expects exactly these two names.
        const QString folder
            = dir.filePath(QFileInfo(row.archive).completeBaseName() + QStringLiteral("-download"));
        const QUrl source(QStringLiteral("http://localhost:%1/%2").arg(server.port()).arg(row.archive));
        // The item is built directly, with no manager, and runs on the test's pool. Its output
        // file sits inside the row's folder.
        DownloadItem item(nullptr, DownloadItem::DT_FLASH_FILE, QHostAddress(QHostAddress::LocalHost), source,
                          QDir(folder).filePath(row.archive), QString(), QString(), 1);
        dltest::ItemSignals reported(item);
        ASSERT_TRUE(dltest::startOnPool(pool, item));
        // Waits for as many end reports as the row expects. Then it waits for the pool to drain,
        // so the folder is listed only after the run's thread has returned.
        ASSERT_TRUE(reported.waitForFinished(int(row.finished.size())));
        pool.waitForFinish();

        EXPECT_EQ(reported.finished(), row.finished);
        EXPECT_EQ(entriesOf(folder), row.entries);
        // The row's last expected status picks which checks apply: the unpacked files and success
        // message, or the invalid-flash-file message naming the URL.
        if (row.finished.back() == DS::DS_SUCCESS) {
            const QString unpacked = QDir(folder).filePath(QStringLiteral("flash-archive"));
            EXPECT_TRUE(QFile::exists(QDir(unpacked).filePath(QStringLiteral("flash.json"))));
            EXPECT_TRUE(QFile::exists(QDir(unpacked).filePath(QStringLiteral("images/boot.img"))));
            EXPECT_EQ(item.getStatusMessage(), QStringLiteral("Success (No integrity check available)"));
        } else {
            EXPECT_EQ(item.getStatusMessage(), QStringLiteral("Invalid flash file ") + source.toString());
        }
    }
    // Nothing landed in the temporary folder beside the two download folders.
    EXPECT_EQ(entriesOf(dir.path()),
              (QStringList { QStringLiteral("entry-outside-folder-download"),
                             QStringLiteral("flash-archive-download") }));
}

// A manager whose pools run two downloads each.
class DownloadEndToEndManager : public dltest::ManagerTest
{
protected:
    void SetUp() override
    {
        // Both pools allow two parallel downloads. The side-by-side test needs two downloads
        // running at once; with a limit of one, each PairedDevice would wait its full timeout.
        manager->setMaxParallelDownloandsCount(2);
        manager->setMaxParallelPriorityDownloandsCount(2);
    }
};

TEST_F(DownloadEndToEndManager, aFlashFileIsUnpackedBesideItself)
{
    PythonHttpServer server(vqtest::fixture(QStringLiteral("download")));
    ASSERT_NE(server.port(), 0);
    const QUrl source(QStringLiteral("http://localhost:%1/flash-archive.zip").arg(server.port()));

    const DownloadItemPtr item
        = manager->downloadFlashFile(source, QHostAddress(QHostAddress::LocalHost), QDir(dir.path()),
                                     DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD);
    ASSERT_FALSE(item.isNull());
    const DownloadManager::DownloadId id = item->getId();
    ASSERT_TRUE(manager->startDownload(item));
    // Waits up to 60000 ms for the flash completion report. It then waits for every download, so
    // the listing below sees the finished folder.
    ASSERT_TRUE(vqtest::waitUntil([&] { return !reported.flashCompleted().empty(); }, 60000));
    manager->waitAllDownloadForFinish();

    EXPECT_EQ(reported.flashCompleted(), std::vector<DownloadManager::DownloadId> { id });
    EXPECT_EQ(reported.statusesOf(id),
              std::vector<DownloadManager::DownloadStatus> { DownloadManager::DS_SUCCESS });
    // The manager places the archive in the given folder under its own name and reports an
    // absolute path.
    EXPECT_EQ(item->getOutputFile(), QDir(dir.path()).absoluteFilePath(QStringLiteral("flash-archive.zip")));
    const QDir unpacked(dir.filePath(QStringLiteral("flash-archive")));
    EXPECT_TRUE(QFile::exists(unpacked.filePath(QStringLiteral("flash.json"))));
    EXPECT_TRUE(QFile::exists(unpacked.filePath(QStringLiteral("images/boot.img"))));
    EXPECT_EQ(entriesOf(dir.path()),
              (QStringList { QStringLiteral("flash-archive"), QStringLiteral("flash-archive.zip") }));
}

// A device that lets its first write through only once the other device of
// its pair has received bytes too, or after a long wait: two downloads that
// run one after the other never see each other. The download opens it.
class PairedDevice : public QIODevice
{
public:
    // State shared by the two devices. written counts the devices that have received their first
    // bytes; mutex guards it, and changed wakes a device that is waiting for the count to reach 2.
    struct Pair
    {
        std::mutex mutex;
        std::condition_variable changed;
        int written = 0;
    };
    explicit PairedDevice(Pair& p_kPair)
        : m_kPair(p_kPair)
    {
    }
    bool sawTheOther() const { return m_bSawTheOther; }
    QByteArray bytes() const { return m_kBytes; }

protected:
    // The device only receives bytes, so any read fails.
    qint64 readData(char*, qint64) override { return -1; }
    // Only the first non-empty write blocks. It raises the shared count, wakes the other device,
    // and waits up to 30 s for the count to reach 2. If the downloads run one after the other, the
    // first device times out with written at 1, so sawTheOther is false; the second then finds 2
    // at once.
    qint64 writeData(const char* p_pkData, qint64 p_iSize) override
    {
        if (m_kBytes.isEmpty() && p_iSize > 0) {
            std::unique_lock<std::mutex> lock(m_kPair.mutex);
            ++m_kPair.written;
            m_kPair.changed.notify_all();
            m_bSawTheOther = m_kPair.changed.wait_for(lock, std::chrono::seconds(30),
                                                      [this] { return m_kPair.written == 2; });
        }
        // Every byte is kept and reported as written, so the download sees no short write.
        m_kBytes.append(p_pkData, int(p_iSize));
        return p_iSize;
    }

private:
    Pair& m_kPair;
    bool m_bSawTheOther = false;
    QByteArray m_kBytes;
};

// The devices outlive the manager, which closes them with its downloads.
class DownloadSideBySide : public DownloadEndToEndManager
{
protected:
    // pair is declared before the devices, so it is built before them and destroyed after the
    // references they hold.
    PairedDevice::Pair pair;
    PairedDevice first { pair };
    PairedDevice second { pair };
};

TEST_F(DownloadSideBySide, twoDownloadsRunAtOnceOnTwoThreads)
{
    PythonHttpServer server(vqtest::fixture(QStringLiteral("download")));
    ASSERT_NE(server.port(), 0);
    const QUrl source(QStringLiteral("http://localhost:%1/flash-archive.zip").arg(server.port()));
    const QHostAddress host(QHostAddress::LocalHost);
    const DownloadItemPtr one = manager->downloadSimpleFile(source, host, &first);
    const DownloadItemPtr two = manager->downloadSimpleFile(source, host, &second);
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    ASSERT_TRUE(manager->startDownload(one));
    ASSERT_TRUE(manager->startDownload(two));
    // Each wait allows 120000 ms per download, which leaves room for a run that spends 30 s in a
    // device's wait.
    ASSERT_TRUE(reported.waitForFinished(one->getId(), 1, 120000));
    ASSERT_TRUE(reported.waitForFinished(two->getId(), 1, 120000));
    manager->waitAllDownloadForFinish();

    // Both are true only when the two first writes overlapped, meaning the downloads ran at once
    // on two threads. The byte checks then confirm each device received the whole archive.
    EXPECT_TRUE(first.sawTheOther());
    EXPECT_TRUE(second.sawTheOther());
    const QByteArray archive
        = dltest::readFile(vqtest::fixture(QStringLiteral("download/flash-archive.zip")));
    EXPECT_EQ(first.bytes(), archive);
    EXPECT_EQ(second.bytes(), archive);
    EXPECT_EQ(one->getStatus(), DownloadManager::DS_SUCCESS);
    EXPECT_EQ(two->getStatus(), DownloadManager::DS_SUCCESS);
}

} // namespace
