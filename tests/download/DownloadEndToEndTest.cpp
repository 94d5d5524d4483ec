// Flash-file downloads end to end: Python's HTTP server serves archives,
// which a flash-file item downloads and unpacks beside itself with 7-Zip.

#include "DownloadItem.h"

#include "DownloadTestSupport.h"
#include "PythonHttpServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using DS = DownloadManager;

QStringList entriesOf(const QString& p_sFolder)
{
    return QDir(p_sFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(DownloadEndToEnd, flashArchivesAreUnpackedBesideThemselvesUnlessAnEntryEscapes)
{
    PythonHttpServer server(vqtest::fixture(QStringLiteral("download")));
    ASSERT_NE(server.port(), 0);
    QTemporaryDir dir;
    ThreadPool pool;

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
        const QString folder
            = dir.filePath(QFileInfo(row.archive).completeBaseName() + QStringLiteral("-download"));
        const QUrl source(QStringLiteral("http://localhost:%1/%2").arg(server.port()).arg(row.archive));
        DownloadItem item(nullptr, DownloadItem::DT_FLASH_FILE, QHostAddress(QHostAddress::LocalHost), source,
                          QDir(folder).filePath(row.archive), QString(), QString(), 1);
        dltest::ItemSignals reported(item);
        ASSERT_TRUE(dltest::startOnPool(pool, item));
        ASSERT_TRUE(reported.waitForFinished(int(row.finished.size())));
        pool.waitForFinish();

        EXPECT_EQ(reported.finished(), row.finished);
        EXPECT_EQ(entriesOf(folder), row.entries);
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

} // namespace
