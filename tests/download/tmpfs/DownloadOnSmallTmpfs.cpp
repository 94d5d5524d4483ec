// Mounts a tmpfs of a given size on a folder, then downloads URLs into it one
// after another: a real file system that fills up under a download. Meant to
// run in a mount namespace of its own (unshare -m), so that the mount is seen
// by nothing else and goes with the namespace.
//
//   download_on_small_tmpfs FOLDER SIZE [URL NAME]...
//
// SIZE is the tmpfs's size option ("64k"). Each URL is downloaded into
// FOLDER/NAME by a download item on a thread pool, as its manager would run
// it, and gives one line "<status>\t<message>". Then each file left in the
// folder gives one line "file\t<name>\t<size>". Exits with 97 when the tmpfs
// cannot be mounted (the reason on standard error), 1 when a download does
// not end, 0 otherwise.

#include "DownloadItem.h"
#include "ItemOnPool.h"
#include "ThreadPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>

namespace {

// Far above what a download of a few hundred kilobytes over loopback takes.
const int kDownloadGuardMs = 120000;

void dropDebugOutput(QtMsgType p_eType, const QMessageLogContext&, const QString& p_sMessage)
{
    if (p_eType != QtDebugMsg && p_eType != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(p_sMessage));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE [URL NAME]...\n", argv[0]);
        return 2;
    }
    const QByteArray options = QByteArray("size=") + QByteArray(argv[2]) + QByteArray(",mode=0755");
    if (::mount("vq-small-tmpfs", argv[1], "tmpfs", 0, options.constData()) != 0) {
        std::fprintf(stderr, "cannot mount a tmpfs on %s: %s\n", argv[1], std::strerror(errno));
        return 97;
    }

    QCoreApplication app(argc, argv);
    qInstallMessageHandler(&dropDebugOutput);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    dltest::ItemPool pool;
    for (int i = 3; i + 1 < argc; i += 2) {
        DownloadItem item(nullptr, DownloadItem::DT_FILE, QHostAddress(QHostAddress::LocalHost),
                          QUrl(QString::fromLocal8Bit(argv[i])),
                          folder.filePath(QString::fromLocal8Bit(argv[i + 1])), QString(), QString(),
                          DownloadManager::DownloadId(i / 2));
        if (!dltest::runOnPool(pool, item, kDownloadGuardMs)) {
            std::fprintf(stderr, "the download of %s did not end\n", argv[i]);
            return 1;
        }
        std::printf("%d\t%s\n", int(item.getStatus()), qPrintable(item.getStatusMessage()));
    }
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        std::printf("file\t%s\t%lld\n", qPrintable(file.fileName()), file.size());
    }
    return 0;
}
