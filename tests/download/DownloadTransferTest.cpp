// The HTTP transfer of a download item against a scripted server on its own
// thread: the request as received, checksums, error replies, time-outs,
// abort, authentication, output failures and flash-file post-processing.

#include "DownloadItem.h"

#include "DownloadTestSupport.h"
#include "ScriptedHttpServer.h"
#include "VorteqLib.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using DS = DownloadManager;
using Server = ScriptedHttpServer;
// Extra header name/value pairs handed to Server::response.
typedef QList<QPair<QByteArray, QByteArray>> Headers;

// Deterministic bytes that repeat only every 253 positions: i = 0 gives 3, i = 1 gives 10, and i =
// 36 gives 255 % 253 = 2. A block written at a wrong offset therefore changes the file and its
// digests, unlike a constant fill.
QByteArray body(int p_iSize)
{
    QByteArray bytes(p_iSize, Qt::Uninitialized);
    for (int i = 0; i < p_iSize; ++i) {
        bytes[i] = char((i * 7 + 3) % 253);
    }
    return bytes;
}

// Lower-case hexadecimal, the form in which getSha1() and getMD5() are compared and the X-Checksum
// headers are sent.
QByteArray sha1Of(const QByteArray& p_kBytes)
{
    return QCryptographicHash::hash(p_kBytes, QCryptographicHash::Sha1).toHex();
}

QByteArray md5Of(const QByteArray& p_kBytes)
{
    return QCryptographicHash::hash(p_kBytes, QCryptographicHash::Md5).toHex();
}

QByteArray readFile(const QString& p_sPath)
{
    QFile file(p_sPath);
    // A missing file reads as "<missing>" rather than as empty bytes, so it cannot match an
    // expected empty body and shows up clearly in a failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& p_sPath, const QByteArray& p_kBytes)
{
    QFile file(p_sPath);
    // ASSERT in a void helper returns from the helper only; the calling test goes on, with gtest
    // recording the failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(p_kBytes), p_kBytes.size());
}

// Put in place before a run by putOlderOutput; tests check that it survives every failed, aborted
// or stalled download.
const QByteArray kOlder = "the older download";

// The status line and headers of a 200 reply announcing the body.
QByteArray headOf(const QByteArray& p_kBody)
{
    // response() builds the whole reply with a Content-Length that matches the body. Chopping the
    // body's length off the end leaves the status line and headers only, so a script can send the
    // body in pieces after it.
    QByteArray reply = ScriptedHttpServer::response(200, "OK", {}, p_kBody);
    reply.chop(p_kBody.size());
    return reply;
}

class DownloadTransfer : public ::testing::Test
{
protected:
    // Replacing the server destroys the previous one. url() reads the current server's port, so it
    // must be called after serve(); before any serve() the pointer is null.
    void serve(Server::Handler p_fHandler) { server = std::make_unique<Server>(std::move(p_fHandler)); }
    // Every request gets the same script.
    void serveScript(const Server::Script& p_kScript)
    {
        // The script is captured by value, so every request replays the same steps.
        serve([p_kScript](const Server::Request&) { return p_kScript; });
    }

    QUrl url(const QString& p_sPath = QStringLiteral("/files/file.bin")) const
    {
        return QUrl(QStringLiteral("http://localhost:%1%2").arg(server->port()).arg(p_sPath));
    }
    // The out/ folder is not made here. Tests that skip putOlderOutput still expect a success, so
    // the item has to create the folder itself.
    QString output() const { return dir.filePath(QStringLiteral("out/file.bin")); }
    // The names in the output's folder, separated by ", ".
    std::string outputFolder() const
    {
        // Names are sorted, and hidden files are included, so a leftover part file would show up
        // next to "file.bin". Subfolders are not listed.
        return QDir(QFileInfo(output()).absolutePath())
            .entryList(QDir::Files | QDir::Hidden, QDir::Name)
            .join(QStringLiteral(", "))
            .toStdString();
    }

    std::unique_ptr<DownloadItem> fileItem(const QString& p_sUser = QString(),
                                           const QString& p_sPassword = QString(),
                                           DownloadItem::DownloadType p_eType = DownloadItem::DT_FILE,
                                           const QString& p_sPath = QStringLiteral("/files/file.bin"))
    {
        return std::make_unique<DownloadItem>(nullptr, p_eType, QHostAddress(QHostAddress::LocalHost),
                                              url(p_sPath), output(), p_sUser, p_sPassword, 1);
    }

    // Runs the item on the pool and waits for its first downloadFinished.
    void runToEnd(DownloadItem& p_kItem, dltest::ItemSignals& p_kSignals)
    {
        // These ASSERTs end only this helper on failure. Waiting for the pool after the signal
        // ensures the run has returned before the caller reads files or destroys the item.
        ASSERT_TRUE(dltest::startOnPool(pool, p_kItem));
        ASSERT_TRUE(p_kSignals.waitForFinished());
        pool.waitForFinish();
    }

    // The output's folder holds the older output alone.
    void putOlderOutput()
    {
        const QString folder = QFileInfo(output()).absolutePath();
        // Removing the whole folder also clears outputs and part files left by earlier rows. A
        // later outputFolder() of "file.bin" then proves the run left nothing beside the output.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(output(), kOlder);
    }

    // Declared first, so it is destroyed last, after the pool and the server that use paths inside
    // it.
    QTemporaryDir dir;
    dltest::ItemPool pool;
    std::unique_ptr<Server> server;
};

TEST_F(DownloadTransfer, requestCarriesItsHeadersAndCredentialsOnlyWithAUser)
{
    const QByteArray content = body(1024);
    // One server serves both rows and keeps every request, so row i finds its own request at index
    // i.
    serveScript({ Server::write(Server::response(200, "OK", {}, content)) });
    struct Row
    {
        QString user;
        QString password;
        QByteArray authorization;
        QString credentialsPart;
    };
    // The password contains "é". The expected header is the Base64 of the UTF-8 bytes of
    // "alice:s3crét", so the credentials must be UTF-8 encoded. The row without a user expects no
    // Authorization header at all.
    const std::vector<Row> rows = {
        { QString(), QString(), QByteArray(), QString() },
        { QStringLiteral("alice"), QStringLiteral("s3cr\u00e9t"),
          "Basic " + QStringLiteral("alice:s3cr\u00e9t").toUtf8().toBase64(),
          QStringLiteral(" using credentials of alice") },
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.user.toStdString());
        auto item = fileItem(row.user, row.password);
        dltest::ItemSignals reported(*item);
        dltest::ItemLog log(*item);
        runToEnd(*item, reported);
        EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }));
        EXPECT_EQ(reported.started(), 1);
        EXPECT_EQ(readFile(output()), content);

        ASSERT_EQ(server->requests().size(), i + 1);
        const Server::Request request = server->requests()[i];
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/files/file.bin");
        // Host carries the URL's name and port, not the address connected to, and is sent only
        // once.
        EXPECT_EQ(request.header("Host"), "localhost:" + QByteArray::number(server->port()));
        EXPECT_EQ(request.count("Host"), 1);
        EXPECT_EQ(request.header("X-Result-Detail"), "info, properties");
        EXPECT_EQ(request.header("User-Agent"), "Vorteq " + QByteArray(VorteqLib::getVersion()));
        EXPECT_EQ(request.header("Connection"), "close");
        // The body as stored, never encoded for the toolkit to decode.
        EXPECT_EQ(request.header("Accept-Encoding"), "identity");
        EXPECT_EQ(request.header("Authorization"), row.authorization);

        const QStringList texts = log.texts();
        // The log names URL and output, and adds " using credentials of alice" only when a user is
        // set; the password never appears.
        EXPECT_TRUE(texts.contains(QStringLiteral("Downloading ") + url().toString() + QStringLiteral(" in ")
                                   + output() + row.credentialsPart))
            << texts.join(QLatin1Char('\n')).toStdString();
        // 1024 bytes are shown as "1.00 kB", so one kB is 1024 bytes here; with 1000 it would read
        // 1.02 kB.
        EXPECT_TRUE(
            texts.contains(QStringLiteral("Downloading file.bin (localhost) [100% 1.00 kB/1.00 kB]")));
    }
}

TEST_F(DownloadTransfer, deviceItemWritesIntoTheCallersDevice)
{
    const QByteArray content = body(3000);
    serveScript({ Server::write(Server::response(200, "OK", {}, content)) });
    QBuffer buffer;
    // The constructor without a download type writes into the given device instead of a file.
    DownloadItem item(nullptr, QHostAddress(QHostAddress::LocalHost), url(), &buffer, QString(), QString(),
                      4);
    dltest::ItemSignals reported(item);
    dltest::ItemLog log(item);
    runToEnd(item, reported);
    EXPECT_EQ(item.getStatus(), DS::DS_SUCCESS);
    EXPECT_EQ(buffer.data(), content);
    // The item closes the caller's device once the transfer has ended.
    EXPECT_FALSE(buffer.isOpen());
    // A device item logs only "Downloading <url>", with no " in <output>" part.
    EXPECT_TRUE(log.texts().contains(QStringLiteral("Downloading ") + url().toString()));
}

TEST_F(DownloadTransfer, checksumHeadersDecideTheResult)
{
    const QByteArray content = body(200000);
    struct Row
    {
        std::string name;
        Headers headers;
        bool contentLength;
        // Bytes sent of the body before the server closes; -1: all.
        int sent;
        DS::DownloadStatus status;
        QString message;
    };
    // Upper-case hex checks that the digest comparison ignores letter case.
    const QByteArray upperSha1 = sha1Of(content).toUpper();
    // Row "body without Content-Length cut short": without a length, the server's close looks like
    // a normal end, so only the Sha-1 header reveals that 70000 of 200000 bytes arrived.
    const std::vector<Row> rows = {
        { "no checksum header",
          {},
          true,
          -1,
          DS::DS_SUCCESS,
          QStringLiteral("Success (No integrity check available)") },
        { "both right",
          { { "X-Checksum-Sha1", sha1Of(content) }, { "X-Checksum-Md5", md5Of(content) } },
          true,
          -1,
          DS::DS_SUCCESS,
          QStringLiteral("Success (Integrity checked with Sha-1 and MD5)") },
        { "MD5 wrong",
          { { "X-Checksum-Md5", md5Of("something else") } },
          true,
          -1,
          DS::DS_INTEGRITY_FAILED,
          QStringLiteral("Integrity check failed with MD5 (Integrity tested with MD5)") },
        { "upper-case hexadecimal",
          { { "X-Checksum-Sha1", upperSha1 } },
          true,
          -1,
          DS::DS_SUCCESS,
          QStringLiteral("Success (Integrity checked with Sha-1)") },
        { "whole body without Content-Length",
          { { "X-Checksum-Sha1", sha1Of(content) } },
          false,
          -1,
          DS::DS_SUCCESS,
          QStringLiteral("Success (Integrity checked with Sha-1)") },
        { "body without Content-Length cut short",
          { { "X-Checksum-Sha1", sha1Of(content) } },
          false,
          70000,
          DS::DS_INTEGRITY_FAILED,
          QStringLiteral("Integrity check failed with Sha-1 (Integrity tested with Sha-1)") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last argument false leaves Content-Length out of the reply.
        QByteArray reply = Server::response(200, "OK", row.headers, content, row.contentLength);
        if (row.sent >= 0) {
            // Removes 200000 − 70000 = 130000 bytes from the end, leaving the head and the first
            // 70000 body bytes.
            reply.chop(content.size() - row.sent);
        }
        // The close marks the end of a body that has no Content-Length.
        serveScript({ Server::write(reply), Server::close() });
        putOlderOutput();

        auto item = fileItem();
        dltest::ItemSignals reported(*item);
        runToEnd(*item, reported);
        EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { row.status }));
        EXPECT_EQ(item->getStatus(), row.status);
        EXPECT_EQ(item->getStatusMessage(), row.message);
        // Progress is read through out-parameters; on success both counts equal the body size.
        quint64 done = 0;
        quint64 total = 0;
        item->getDownloadProgress(done, total);
        if (row.status == DS::DS_SUCCESS) {
            EXPECT_EQ(readFile(output()), content);
            EXPECT_EQ(outputFolder(), "file.bin");
            // Both digests are set on success even when the headers gave one checksum or none.
            EXPECT_EQ(item->getSha1(), QString::fromLatin1(sha1Of(content)));
            EXPECT_EQ(item->getMD5(), QString::fromLatin1(md5Of(content)));
            EXPECT_EQ(done, quint64(content.size()));
            EXPECT_EQ(total, quint64(content.size()));
        } else {
            // The refused download is removed; the older output stays.
            EXPECT_EQ(readFile(output()), kOlder);
            // A part file name exists, so the data went to a separate file that the failure then
            // deleted.
            EXPECT_FALSE(item->getPartFile().isEmpty());
            EXPECT_FALSE(QFile::exists(item->getPartFile()));
            EXPECT_EQ(outputFolder(), "file.bin");
            // On a failed integrity check no digest is reported.
            EXPECT_TRUE(item->getSha1().isEmpty());
        }
    }
}

// A failed reply keeps the older output and leaves no partial file.
TEST_F(DownloadTransfer, failedRepliesKeepTheOlderOutput)
{
    const QByteArray content = body(4000);
    struct Row
    {
        std::string name;
        QByteArray reply;
        int status;
        // Empty: the reply's own text, which must name the URL's host rather
        // than the address connected to.
        QString message;
    };
    // Row "Content-Length cut short" sends 3000 bytes of a reply that announces a 4000-byte body,
    // so the close arrives before the body is complete.
    const std::vector<Row> rows = {
        { "404", Server::response(404, "Not Found", {}, "no such file"), 203, QString() },
        { "500", Server::response(500, "Internal Server Error", {}, "oops"), 299, QString() },
        { "503", Server::response(503, "Service Unavailable", {}, "later"), 299, QString() },
        { "302",
          Server::response(302, "Found", { { "Location", "http://elsewhere.example/file.bin" } }, "moved"),
          299, QStringLiteral("Redirection to http://elsewhere.example/file.bin not followed") },
        { "302 without Location", Server::response(302, "Found", {}, "moved"), 299,
          QStringLiteral("Redirection without a target not followed") },
        { "Content-Length cut short", Server::response(200, "OK", {}, content).left(3000),
          QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serveScript({ Server::write(row.reply), Server::close() });
        putOlderOutput();

        auto item = fileItem();
        dltest::ItemSignals reported(*item);
        runToEnd(*item, reported);
        // Compared as int because some expected statuses are QNetworkReply codes rather than
        // DownloadManager values.
        EXPECT_EQ(int(item->getStatus()), row.status);
        EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DownloadStatus(row.status) }));
        EXPECT_TRUE(item->hasFailed());
        if (!row.message.isEmpty()) {
            EXPECT_EQ(item->getStatusMessage(), row.message);
        } else {
            EXPECT_TRUE(item->getStatusMessage().contains(QStringLiteral("localhost")))
                << item->getStatusMessage().toStdString();
            EXPECT_FALSE(item->getStatusMessage().contains(QStringLiteral("127.0.0.1")));
        }
        EXPECT_EQ(readFile(output()), kOlder);
        EXPECT_FALSE(item->getPartFile().isEmpty());
        EXPECT_FALSE(QFile::exists(item->getPartFile()));
        EXPECT_EQ(outputFolder(), "file.bin");
    }
}

// A host name without an address: nothing is sent and nothing is written.
TEST_F(DownloadTransfer, anUnknownHostFailsBeforeAnythingIsSent)
{
    putOlderOutput();
    // Made without a server address, the item looks the URL's host up.
    DownloadItem item(nullptr, DownloadItem::DT_FILE,
                      QUrl(QStringLiteral("http://no-such-host.invalid/file.bin")), output(), QString(),
                      QString(), 6);
    ASSERT_TRUE(item.getServerIP().isNull());
    dltest::ItemSignals reported(item);
    runToEnd(item, reported);
    EXPECT_EQ(reported.finished(),
              (std::vector<DS::DownloadStatus> { DS::DownloadStatus(QNetworkReply::HostNotFoundError) }));
    EXPECT_EQ(item.getStatusMessage().toStdString(), "Host no-such-host.invalid not found");
    // started is never reported, because nothing was sent.
    EXPECT_EQ(reported.started(), 0);
    EXPECT_EQ(outputFolder(), "file.bin");
    EXPECT_EQ(readFile(output()), kOlder);
}

// Two items write one output at once, the first finishing last: each writes
// a file of its own, so the output is the whole of each in turn.
TEST_F(DownloadTransfer, itemsOfOneOutputEachWriteAFileOfTheirOwn)
{
    const QByteArray first = body(300000);
    const QByteArray second(200000, 's');
    // Shared with the server thread: the first reply stops at the gate until the test sets it.
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    serve([first, second, gate](const Server::Request& request) -> Server::Script {
        // The first item gets the head and 100000 of its 300000 body bytes, waits for the gate,
        // and then gets the remaining 200000 bytes.
        if (request.path == "/first.bin") {
            return { Server::write(headOf(first) + first.left(100000)), Server::waitFor(gate),
                     Server::write(first.mid(100000)) };
        }
        return { Server::write(Server::response(200, "OK", {}, second)) };
    });
    putOlderOutput();
    // Two threads, so the second item can run while the first is parked at the gate.
    pool.setMaxThreadCount(2);
    auto firstItem = fileItem(QString(), QString(), DownloadItem::DT_FILE, QStringLiteral("/first.bin"));
    auto secondItem = fileItem(QString(), QString(), DownloadItem::DT_FILE, QStringLiteral("/second.bin"));
    dltest::ItemSignals firstReported(*firstItem);
    dltest::ItemSignals secondReported(*secondItem);

    ASSERT_TRUE(dltest::startOnPool(pool, *firstItem));
    // The first item's part file holds exactly the bytes sent before the gate, so it is
    // mid-transfer when the second item starts.
    ASSERT_TRUE(vqtest::waitUntil([&] { return QFileInfo(firstItem->getPartFile()).size() == 100000; }));
    ASSERT_TRUE(dltest::startOnPool(pool, *secondItem));
    ASSERT_TRUE(secondReported.waitForFinished());
    EXPECT_EQ(secondReported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }));
    // The second item finished while the first was still blocked, so the output is the second body
    // in full.
    EXPECT_EQ(readFile(output()), second);

    *gate = true;
    ASSERT_TRUE(firstReported.waitForFinished());
    pool.waitForFinish();
    EXPECT_EQ(firstReported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_SUCCESS }))
        << firstItem->getStatusMessage().toStdString();
    EXPECT_EQ(readFile(output()), first);
    EXPECT_EQ(firstItem->getSha1(), QString::fromLatin1(sha1Of(first)));
    EXPECT_EQ(secondItem->getSha1(), QString::fromLatin1(sha1Of(second)));
    // Neither part file is left once both items have finished.
    EXPECT_EQ(outputFolder(), "file.bin");
}

TEST_F(DownloadTransfer, silenceEndsTheDownloadAsStalledAndRemovesThePartialFile)
{
    const QByteArray content = body(100000);
    struct Row
    {
        std::string name;
        Server::Script script;
        uint64_t startTimeout;
        uint64_t packetTimeout;
    };
    const QByteArray head = headOf(content);
    // Each row gives one of the two limits 300 ms and the other 0. Both report "0.3 seconds",
    // since 300 ms is 0.3 s. hold() keeps the connection open without sending anything.
    const std::vector<Row> rows = {
        { "nothing after the request", { Server::hold() }, 300, 0 },
        { "data stops", { Server::write(head + content.left(5000)), Server::hold() }, 0, 300 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serveScript(row.script);
        putOlderOutput();
        auto item = fileItem();
        // Set before the start so the run uses these limits.
        item->setTimeouts(row.startTimeout, row.packetTimeout);
        dltest::ItemSignals reported(*item);
        runToEnd(*item, reported);
        EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_STALLED }));
        EXPECT_EQ(item->getStatusMessage(), QStringLiteral("No data retrieved in 0.3 seconds"));
        EXPECT_FALSE(QFile::exists(item->getPartFile()));
        EXPECT_EQ(outputFolder(), "file.bin");
        EXPECT_EQ(readFile(output()), kOlder);
    }
}

TEST_F(DownloadTransfer, abortFromAnotherThreadEndsTheTransferAndRemovesThePartialFile)
{
    const QByteArray content = body(100000);
    const QByteArray head = headOf(content);
    // After the head and 20000 body bytes the server holds the connection, so the transfer can
    // only end through abort().
    serveScript({ Server::write(head + content.left(20000)), Server::hold() });
    putOlderOutput();
    auto item = fileItem();
    dltest::ItemSignals reported(*item);
    ASSERT_TRUE(dltest::startOnPool(pool, *item));
    // Every block reaches the file as it arrives.
    ASSERT_TRUE(vqtest::waitUntil([&] { return QFileInfo(item->getPartFile()).size() == 20000; }));
    // Called from the test thread while the run is busy on a pool thread.
    item->abort();
    ASSERT_TRUE(reported.waitForFinished());
    pool.waitForFinish();
    EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_CANCELLED }));
    EXPECT_EQ(item->getStatusMessage(), QStringLiteral("Download aborted"));
    EXPECT_FALSE(QFile::exists(item->getPartFile()));
    EXPECT_EQ(outputFolder(), "file.bin");
    EXPECT_EQ(readFile(output()), kOlder);
}

TEST_F(DownloadTransfer, refusedCredentialsAreAskedForAgainAndNeverLogged)
{
    const QByteArray content = body(500);
    const QByteArray accepted = "Basic " + QByteArray("alice:right-secret").toBase64();
    // Only the right password passes. Anything else gets a 401 with a Basic challenge, which makes
    // the item report the failure.
    serve([&](const Server::Request& request) -> Server::Script {
        if (request.header("Authorization") == accepted) {
            return { Server::write(Server::response(200, "OK", {}, content)) };
        }
        return { Server::write(Server::response(401, "Unauthorized",
                                                { { "WWW-Authenticate", "Basic realm=\"files\"" } }, "no")) };
    });
    struct Row
    {
        std::string name;
        bool listener;
        int status;
        int requests;
    };
    const std::vector<Row> rows = {
        { "without a listener", false, QNetworkReply::AuthenticationRequiredError, 1 },
        { "with a listener", true, DS::DS_SUCCESS, 2 },
    };
    // The server keeps its requests across rows, so each row counts only the requests added since
    // the previous row.
    int requestsBefore = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dltest::DebugCapture debug;
        auto item = fileItem(QStringLiteral("alice"), QStringLiteral("wrong-secret"));
        dltest::ItemSignals reported(*item);
        dltest::ItemLog log(*item);
        std::atomic<int> asked { 0 };
        if (row.listener) {
            // DirectConnection runs the listener on the pool thread during the run. It writes the
            // new password through the pointers and clears *failure, and the item then sends a
            // second request that succeeds.
            QObject::connect(
                item.get(), &DownloadItem::authentificationFailed, item.get(),
                [&](DownloadItemPtr itemAsked, QString* user, QString* password, bool* failure) {
                    ++asked;
                    EXPECT_EQ(itemAsked.data(), item.get());
                    EXPECT_EQ(*user, QStringLiteral("alice"));
                    *password = QStringLiteral("right-secret");
                    *failure = false;
                },
                Qt::DirectConnection);
        }
        runToEnd(*item, reported);
        EXPECT_EQ(int(item->getStatus()), row.status) << item->getStatusMessage().toStdString();
        EXPECT_EQ(asked, row.listener ? 1 : 0);
        EXPECT_EQ(int(server->requests().size()) - requestsBefore, row.requests);
        requestsBefore = int(server->requests().size());
        // Debug output and the item log are checked together. No line may contain "secret", which
        // covers both the wrong and the right password, while the user name may appear.
        const QStringList lines = debug.messages() + log.texts();
        EXPECT_TRUE(lines.contains(QStringLiteral("Authentication failed with alice")));
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
        }
    }
}

TEST_F(DownloadTransfer, outputThatCannotBeWrittenFailsTheDownload)
{
    const QByteArray content = body(100000);
    serveScript({ Server::write(Server::response(200, "OK", {}, content)) });
    // Writing into a full device fails at the first flush.
    QFile full(QStringLiteral("/dev/full"));
    DownloadItem item(nullptr, QHostAddress(QHostAddress::LocalHost), url(), &full, QString(), QString(), 2);
    dltest::ItemSignals reported(item);
    runToEnd(item, reported);
    EXPECT_EQ(reported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_OUTPUT_ERROR }));
    EXPECT_EQ(item.getStatusMessage(), QStringLiteral("No space left on device"));
    // Digests of a download that could not be written are not valid.
    EXPECT_FALSE(item.areHashesValid());

    // A folder that cannot be made: nothing is requested.
    writeFile(dir.filePath(QStringLiteral("plain")), "a file");
    const int requests = int(server->requests().size());
    DownloadItem blocked(nullptr, DownloadItem::DT_FILE, QHostAddress(QHostAddress::LocalHost), url(),
                         dir.filePath(QStringLiteral("plain/sub/file.bin")), QString(), QString(), 3);
    dltest::ItemSignals blockedReported(blocked);
    runToEnd(blocked, blockedReported);
    EXPECT_EQ(blockedReported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_OUTPUT_ERROR }));
    EXPECT_EQ(blocked.getStatusMessage(),
              QStringLiteral("Fail to create folder ") + dir.filePath(QStringLiteral("plain/sub")));
    // The request count is unchanged: the folder is checked before anything is sent.
    EXPECT_EQ(int(server->requests().size()), requests);

    // An output that a folder holds cannot be replaced: the text names it and
    // the downloaded file goes.
    const QString folderOutput = dir.filePath(QStringLiteral("taken"));
    // The output name is taken by a folder that is not empty, so the finished download cannot
    // replace it.
    ASSERT_TRUE(QDir().mkpath(folderOutput + QStringLiteral("/inside")));
    DownloadItem taken(nullptr, DownloadItem::DT_FILE, QHostAddress(QHostAddress::LocalHost), url(),
                       folderOutput, QString(), QString(), 4);
    dltest::ItemSignals takenReported(taken);
    runToEnd(taken, takenReported);
    EXPECT_EQ(takenReported.finished(), (std::vector<DS::DownloadStatus> { DS::DS_OUTPUT_ERROR }));
    EXPECT_EQ(
        taken.getStatusMessage().toStdString(),
        (QStringLiteral("Fail to write ") + folderOutput + QStringLiteral(": Is a directory")).toStdString());
    // The downloaded data is deleted when the output cannot be replaced.
    EXPECT_FALSE(QFile::exists(taken.getPartFile()));
}

TEST_F(DownloadTransfer, flashItemsArePostProcessedByKind)
{
    const QByteArray flashFile = R"({"flash": {"version": "2.0"}})";
    const QByteArray hardware = R"({"hardwares": {}})";
    const QByteArray plain = "plain text";
    serve([&](const Server::Request& request) -> Server::Script {
        // The reply body depends on how the request path ends: flash.json gets a flash
        // description, hw.json a hardware list, anything else plain text.
        const QByteArray content = request.path.endsWith("flash.json") ? flashFile
            : request.path.endsWith("hw.json")                         ? hardware
                                                                       : plain;
        return { Server::write(Server::response(200, "OK", {}, content)) };
    });
    struct Row
    {
        QString path;
        std::vector<DS::DownloadStatus> finished;
        QString message;
    };
    // Row flash.json reports two finishes, first post-processing and then success. The other two
    // rows report one finish each; plain text is refused as a flash file.
    const std::vector<Row> rows = {
        { QStringLiteral("/f/flash.json"),
          { DS::DS_POST_PROCESSING, DS::DS_SUCCESS },
          QStringLiteral("Success (No integrity check available)") },
        { QStringLiteral("/f/hw.json"),
          { DS::DS_SUCCESS },
          QStringLiteral("Success (No integrity check available)") },
        { QStringLiteral("/f/notes.txt"), { DS::DS_INVALID_FLASH_FILE }, QString() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        auto item = std::make_unique<DownloadItem>(
            nullptr, DownloadItem::DT_FLASH_FILE, QHostAddress(QHostAddress::LocalHost), url(row.path),
            dir.filePath(QStringLiteral("flash") + QFileInfo(row.path).fileName()), QString(), QString(), 5);
        // Filled on the emitting thread through DirectConnection, so each entry is the Sha-1 at
        // the moment that finish was reported.
        std::vector<QString> digestsAtFinish;
        DownloadItem* const raw = item.get();
        QObject::connect(
            raw, &DownloadItem::downloadFinished, raw,
            [&digestsAtFinish, raw](DS::DownloadId, DS::DownloadStatus) {
                digestsAtFinish.push_back(raw->getSha1());
            },
            Qt::DirectConnection);
        dltest::ItemSignals reported(*item);
        ASSERT_TRUE(dltest::startOnPool(pool, *item));
        // Waits for as many finishes as the row expects: 2 for flash.json, 1 otherwise.
        ASSERT_TRUE(reported.waitForFinished(int(row.finished.size())));
        pool.waitForFinish();
        EXPECT_EQ(reported.finished(), row.finished);
        // An empty expected message stands for the invalid-flash text, which names the request
        // URL.
        const QString message = row.message.isEmpty()
            ? QStringLiteral("Invalid flash file ") + url(row.path).toString()
            : row.message;
        EXPECT_EQ(item->getStatusMessage(), message);
        if (row.finished.size() == 2) {
            // Post-processing: no digests yet; success: the digests.
            EXPECT_TRUE(digestsAtFinish[0].isEmpty());
            EXPECT_EQ(digestsAtFinish[1], QString::fromLatin1(sha1Of(flashFile)));
        }
    }
}

// The item's owner deletes it while the run is busy on the pool thread (here
// in a slow listener of the end it reports): the destructor returns only once
// the run no longer uses the item, so after the listener has returned.
TEST_F(DownloadTransfer, deletingARunningItemWaitsForItsRunToReturn)
{
    const QByteArray content = body(100000);
    // After 1000 body bytes the connection is held, so the item stays in progress until it is
    // deleted.
    serveScript({ Server::write(headOf(content) + content.left(1000)), Server::hold() });

    auto item = fileItem();
    // Atomic because the listener writes it on the pool thread and the test thread reads it.
    std::atomic<bool> listenerReturned { false };
    QObject::connect(
        item.get(), &DownloadItem::downloadFinished, item.get(),
        [&listenerReturned](DS::DownloadId, DS::DownloadStatus) {
            // The sleep makes the listener clearly outlast the start of the destructor, by 1.5 s.
            QThread::msleep(1500);
            listenerReturned = true;
        },
        Qt::DirectConnection);
    ASSERT_TRUE(dltest::startOnPool(pool, *item));
    // Waits until the run has begun the transfer, so the deletion hits a running item rather than
    // a queued one.
    ASSERT_TRUE(vqtest::waitUntil([&] { return item->getStatus() == DS::DS_IN_PROGRESS; }));

    // Called on the test thread while the run is blocked on the held connection.
    item.reset();
    EXPECT_TRUE(listenerReturned);
    pool.waitForFinish();
}

// Items deleted at any point of their transfer, over and over.
TEST_F(DownloadTransfer, deletingItemsWhileTheyRunIsSafe)
{
    const QByteArray content = body(300000);
    const QByteArray reply = Server::response(200, "OK", {}, content);
    // The 5-unit pause between the two halves of the reply lets deletions land before, during or
    // after the first block.
    serveScript({ Server::write(reply.left(100000)), Server::pause(5), Server::write(reply.mid(100000)) });
    // Four threads, so all four items of a round can run at once.
    pool.setMaxThreadCount(4);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<DownloadItem>> items;
        for (int i = 0; i < 4; ++i) {
            items.push_back(std::make_unique<DownloadItem>(
                nullptr, DownloadItem::DT_FILE, QHostAddress(QHostAddress::LocalHost), url(),
                dir.filePath(QStringLiteral("stress/%1.bin").arg(i)), QString(), QString(), i + 1));
            ASSERT_TRUE(dltest::startOnPool(pool, *items.back()));
        }
        // Varies the deletion moment from 0 to 7 ms; for example, round 9 waits 1 ms.
        QThread::msleep(round % 8);
        // A queued item is withdrawn before it goes; one whose run has begun
        // is deleted once the run holds it (no longer pending), as its
        // manager would.
        for (auto& item : items) {
            // removeTask succeeds only for an item still queued; such an item never runs.
            if (!pool.removeTask(item.get())) {
                ASSERT_TRUE(vqtest::waitUntil([&] { return item->getStatus() != DS::DS_PENDING; }));
            }
        }
        // Deletes all four items, whether queued, withdrawn or mid-transfer.
        items.clear();
    }
    // Lets the last runs finish before the fixture's pool and server are torn down.
    pool.waitForFinish();
}

} // namespace
