// The programs make the hash manager before their application object. Its
// watcher must come up without complaint then, and report changes once the
// application exists.

#include "FlashManagerApplication.h"
#include "HashManager.h"
#include "MessageHandler.h"
#include "TestUtils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_warnings << text;
    }
}

bool append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

QString md5Of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        ? QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex())
        : QString();
}

TEST(HashManagerBeforeApplicationTest, WatcherReportsChangesOnceTheApplicationExists)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("watched.bin"));
    ASSERT_TRUE(append(file, "first\n"));

    MessageHandler::instance();
    const QtMessageHandler previous = qInstallMessageHandler(&collectWarnings);
    auto manager = std::make_unique<HashManager>();
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_warnings.join(QLatin1Char('\n')).toStdString(), "");

    char name[] = "startup_tests";
    char* argv[] = { name, nullptr };
    int argc = 1;
    auto app = std::make_unique<FlashManagerApplication>(argc, argv, true);

    const QString first = manager->getHash(file).md5;
    ASSERT_EQ(first, md5Of(file));

    // The watch is set shortly after the digests are stored: change the file
    // until new digests show, for at most 5 s.
    bool seen = false;
    HashManager::Hash now;
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        ASSERT_TRUE(append(file, "more\n"));
        const QString expected = md5Of(file);
        seen = vqtest::waitUntil([&] { return manager->getHashAsync(file, now) && now.md5 == expected; },
                                 vqtest::kHangGuardMs / 20);
    }
    EXPECT_TRUE(seen) << "the change was not seen; digests still " << now.md5.toStdString();

    manager.reset();
    app.reset();
}

} // namespace
