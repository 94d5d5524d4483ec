// Downloads against servers that misbehave on purpose: a reply in an encoding
// the request did not accept (one that inflates to 1 GiB among them), bodies
// cut short or reset, silence, a wrong checksum, refusals whose reason phrase
// or Location holds control bytes and up to 100 KB of text, and output names
// at the file system's name limit; replies that are not the file (a range, a
// transfer coding, lengths that conflict, a body shorter or longer than its
// length), empty chunked bodies and chunked bodies that announce another
// length, a password in the URL, a listener of the credentials question that
// releases its download, and floods of header lines.
// Whatever the server sends, memory stays bounded, a failed download leaves no
// partial file, a status text or log line holds no control character, no
// password, and stays short, the toolkit prints no warning, and time-outs, a
// cancel and the manager's release end a download on time.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "ManagerTestSupport.h"

#include <OutsideText.h>
#include <ProcessProbe.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using DS = DownloadManager;
using Server = ScriptedHttpServer;
using dltest::body;
using dltest::headOf;
using dltest::readFile;

const QHostAddress kLocalHost(QHostAddress::LocalHost);
const QByteArray kOlder = "the older download";

// The longest status text or log line a download may write whatever its
// server sends: the system's own words and URL, and what came from the server
// cut at its bound.
constexpr int kLongestLine = 1024;
// How much the process's resident memory may grow while a reply inflating to
// 1 GiB comes in: the transfer's own buffers and threads, nothing of the
// inflated body.
constexpr qint64 kMemoryGrowthBoundKiB = 48 * 1024;

// A gzip stream of p_iMiB MiB of zeros, about a thousandth of that size. Each
// MiB is deflated after a full flush, which forgets what came before, so every
// MiB after the first gives the same bytes: the stream is made from three
// deflate calls, and its trailer from the checksum of one MiB.
QByteArray gzipOfZeros(int p_iMiB)
{
    const QByteArray zeros(1024 * 1024, '\0');
    z_stream stream {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return QByteArray();
    }
    const auto deflated = [&stream](const QByteArray& p_kInput, int p_iFlush) {
        QByteArray output;
        char buffer[64 * 1024];
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p_kInput.constData()));
        stream.avail_in = uInt(p_kInput.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof(buffer);
            deflate(&stream, p_iFlush);
            output.append(buffer, int(sizeof(buffer) - stream.avail_out));
        } while (stream.avail_out == 0 || stream.avail_in > 0);
        return output;
    };
    QByteArray gzip = deflated(zeros, Z_FULL_FLUSH);
    const QByteArray repeated = deflated(zeros, Z_FULL_FLUSH);
    QByteArray end = deflated(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    for (int i = 1; i < p_iMiB; ++i) {
        gzip += repeated;
    }
    // The trailer: CRC-32 and size of the whole, little-endian.
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    uLong crc = chunkCrc;
    for (int i = 1; i < p_iMiB; ++i) {
        crc = crc32_combine(crc, chunkCrc, zeros.size());
    }
    const quint32 size = quint32(quint64(p_iMiB) * zeros.size());
    end.chop(8);
    for (int i = 0; i < 4; ++i) {
        end.append(char((crc >> (8 * i)) & 0xff));
    }
    for (int i = 0; i < 4; ++i) {
        end.append(char((size >> (8 * i)) & 0xff));
    }
    return gzip + end;
}

// The names of the files in the folder, separated by ", ".
std::string filesIn(const QString& p_sFolder)
{
    return QDir(p_sFolder)
        .entryList(QDir::Files | QDir::Hidden, QDir::Name)
        .join(QStringLiteral(", "))
        .toStdString();
}

// A 200 reply with p_iFields short header lines of distinct names before the
// body. The toolkit takes the lines in at about 70,000 a second, then merges
// them in a time that grows with the square of their number: 100,000 of them
// keep it busy for more than half a minute.
QByteArray fieldFlood(int p_iFields, const QByteArray& p_kBody)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    reply.reserve(reply.size() + p_iFields * 8 + p_kBody.size() + 64);
    for (int i = 0; i < p_iFields; ++i) {
        reply += "f" + QByteArray::number(i, 36) + ":\r\n";
    }
    return reply + "Content-Length: " + QByteArray::number(p_kBody.size()) + "\r\n\r\n" + p_kBody;
}

// A 200 reply with the raw headers given and the body as it stands.
QByteArray rawReply(const QByteArray& p_kHeaders, const QByteArray& p_kBody)
{
    return "HTTP/1.1 200 OK\r\n" + p_kHeaders + "Connection: close\r\n\r\n" + p_kBody;
}

// The body as one chunk whose size line is p_kSize, then the last chunk;
// the other header lines given come before the coding's.
QByteArray chunkedReply(const QByteArray& p_kCoding, const QByteArray& p_kSize, const QByteArray& p_kBody,
                        const QByteArray& p_kOtherHeaders = QByteArray())
{
    return rawReply(p_kOtherHeaders + "Transfer-Encoding: " + p_kCoding + "\r\n",
                    p_kSize + "\r\n" + p_kBody + "\r\n0\r\n\r\n");
}

bool hasControl(const QString& p_sText)
{
    return std::any_of(p_sText.begin(), p_sText.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The longest run of ASCII letters and digits in the text. A URL never
// escapes them, so every written form of a password holds its run as it
// stands.
QString longestAsciiRun(const QString& p_sText)
{
    QString longest;
    QString run;
    for (const QChar c : p_sText + QLatin1Char(' ')) {
        if (c.unicode() < 128 && c.isLetterOrNumber()) {
            run += c;
            continue;
        }
        if (run.size() > longest.size()) {
            longest = run;
        }
        run.clear();
    }
    return longest;
}

class DownloadHostileServer : public dltest::ManagerTest
{
protected:
    QString output() const { return path(QStringLiteral("out/file.bin")); }
    std::string outputFolder() const { return filesIn(QFileInfo(output()).absolutePath()); }
    // The output's folder holds the older output alone.
    void putOlderOutput()
    {
        const QString folder = QFileInfo(output()).absolutePath();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(dltest::writeFile(output(), kOlder));
    }
    // Starts the download and waits for its end.
    void runToEnd(const DownloadItemPtr& p_kItem, int p_iEnds = 1)
    {
        ASSERT_FALSE(p_kItem.isNull());
        ASSERT_TRUE(manager->startDownload(p_kItem));
        ASSERT_TRUE(reported.waitForFinished(p_kItem->getId(), p_iEnds, vqtest::kHangGuardMs));
        manager->waitAllDownloadForFinish();
    }

    // Ends the process when a download never ends: the manager's teardown
    // would wait for it for good. Kept until the teardown is over.
    std::unique_ptr<dltest::Deadline> rowDeadline;
};

// Each reply ends a download of one output three times over. Every failure
// says why, leaves the older output and no partial file, writes no toolkit
// warning, and every text it writes is one short line without control bytes.
TEST_F(DownloadHostileServer, failedDownloadsLeaveNoPartialFileAndOnlySafeShortTexts)
{
    const QByteArray content = body(200000);
    const QByteArray head = headOf(content);
    const QByteArray hostileReason = "Internal \x1b[31mFAKE\x1b[0m error \x07" + QByteArray(100000, 'r');
    const QByteArray hostileLocation
        = "http://elsewhere.example/\x1b]0;owned\x07/" + QByteArray(64 * 1024, 'l') + "/file.bin";
    const QByteArray hostileEncoding = "x-\x1b[2J" + QByteArray(100000, 'e');
    const QByteArray gzip = gzipOfZeros(1);
    struct Row
    {
        std::string name;
        Server::Script script;
        uint64_t packetTimeout;
        int status;
        // The status text; "{url}" stands for the URL.
        QString message;
    };
    const std::vector<Row> rows = {
        { "gzip-encoded reply",
          { Server::write(Server::response(200, "OK", { { "Content-Encoding", "gzip" } }, gzip)) },
          0,
          QNetworkReply::ProtocolFailure,
          QStringLiteral("Content-Encoding gzip was not asked for") },
        { "encoding named by a hostile text",
          { Server::write(
              Server::response(200, "OK", { { "Content-Encoding", hostileEncoding } }, content)) },
          0,
          QNetworkReply::ProtocolFailure,
          QStringLiteral("Content-Encoding ") + OutsideText::forLine(hostileEncoding)
              + QStringLiteral(" was not asked for") },
        { "reset in the body",
          { Server::write(head + content.left(50000)), Server::pause(100), Server::reset() },
          0,
          QNetworkReply::RemoteHostClosedError,
          QStringLiteral("Connection closed") },
        { "body cut short",
          { Server::write(head + content.left(50000)), Server::close() },
          0,
          QNetworkReply::RemoteHostClosedError,
          QStringLiteral("Connection closed") },
        { "silence in the body",
          { Server::write(head + content.left(50000)), Server::hold() },
          300,
          DS::DS_STALLED,
          QStringLiteral("No data retrieved in 0.3 seconds") },
        { "wrong checksum",
          { Server::write(
              Server::response(200, "OK", { { "X-Checksum-Md5", QByteArray(32, '0') } }, content)) },
          0,
          DS::DS_INTEGRITY_FAILED,
          QStringLiteral("Integrity check failed with MD5 (Integrity tested with MD5)") },
        { "403",
          { Server::write(Server::response(403, "Forbidden", {}, "go away")) },
          0,
          QNetworkReply::ContentAccessDenied,
          QStringLiteral("Error transferring {url} - server replied: Forbidden") },
        { "500 with a hostile reason phrase",
          { Server::write(Server::response(500, hostileReason, {}, content)) },
          0,
          QNetworkReply::UnknownContentError,
          QStringLiteral("Error transferring {url} - server replied: ")
              + OutsideText::forLine(hostileReason) },
        { "redirection to a hostile Location",
          { Server::write(Server::response(302, "Found", { { "Location", hostileLocation } }, "moved")) },
          0,
          QNetworkReply::UnknownContentError,
          QStringLiteral("Redirection to %1 not followed")
              .arg(OutsideText::forLine(QStringLiteral("http://elsewhere.example/%1B]0;owned%07/")
                                        + QString(64 * 1024, QLatin1Char('l'))
                                        + QStringLiteral("/file.bin"))) },
    };
    // One record of the manager's log for all rows, which the manager does
    // not outlive.
    dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serve([row](const Server::Request&) { return row.script; });
        manager->setTimeouts(0, row.packetTimeout);
        putOlderOutput();
        dltest::DebugCapture debug;
        log.clear();
        QStringList statusTexts;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const DownloadItemPtr item = simpleItem(QStringLiteral("/files/file.bin"), output());
            runToEnd(item);
            EXPECT_EQ(int(item->getStatus()), row.status);
            QString message = row.message;
            message.replace(QStringLiteral("{url}"), url(QStringLiteral("/files/file.bin")).toString());
            EXPECT_EQ(item->getStatusMessage().toStdString(), message.toStdString());
            statusTexts << item->getStatusMessage();
        }
        EXPECT_EQ(outputFolder(), "file.bin");
        EXPECT_EQ(readFile(output()), kOlder);
        EXPECT_EQ(debug.warnings().join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(log.textsAt(Logger::ERROR).size(), 3);
        for (const QString& text : statusTexts + log.texts() + debug.messages()) {
            EXPECT_FALSE(hasControl(text)) << text.left(200).toStdString();
            EXPECT_LE(text.size(), kLongestLine) << text.left(200).toStdString();
        }
    }
}

// A 1 MB reply that inflates to 1 GiB of zeros, sent with Content-Encoding
// gzip: the download fails at once and saying why, and the process's peak
// resident memory hardly grows. Should the body be inflated after all, the
// download is cancelled as soon as the growth passes the bound, so the test
// fails rather than filling the machine's memory.
TEST_F(DownloadHostileServer, aReplyInflatingTo1GiBIsRefusedWithinBoundedMemory)
{
    const QByteArray bomb = gzipOfZeros(1024);
    ASSERT_GT(bomb.size(), 0);
    ASSERT_LT(bomb.size(), 2 * 1024 * 1024);
    const QByteArray reply = Server::response(200, "OK", { { "Content-Encoding", "gzip" } }, bomb);
    serve([reply](const Server::Request&) { return Server::Script { Server::write(reply) }; });
    const QString target = path(QStringLiteral("bomb.bin"));
    const DownloadItemPtr item = simpleItem(QStringLiteral("/arch/bomb.gz"), target);
    ASSERT_FALSE(item.isNull());

    const bool peakKept = vqtest::resetPeakMemory();
    const qint64 before = vqtest::statusKilobytes(0, "VmRSS");
    ASSERT_GT(before, 0);
    qint64 largest = before;
    ASSERT_TRUE(manager->startDownload(item));
    bool cancelled = false;
    ASSERT_TRUE(vqtest::waitUntil([&] {
        largest = std::max(largest, vqtest::statusKilobytes(0, "VmRSS"));
        if (!cancelled && largest - before > kMemoryGrowthBoundKiB) {
            item->abort();
            cancelled = true;
        }
        return !reported.statusesOf(item->getId()).empty();
    }));
    manager->waitAllDownloadForFinish();
    if (peakKept) {
        largest = std::max(largest, vqtest::statusKilobytes(0, "VmHWM"));
    }
    RecordProperty("peak_growth_kib", std::to_string(largest - before));
    EXPECT_LE(largest - before, kMemoryGrowthBoundKiB) << "KiB of growth";
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(int(item->getStatus()), int(QNetworkReply::ProtocolFailure));
    EXPECT_EQ(item->getStatusMessage().toStdString(), "Content-Encoding gzip was not asked for");
    EXPECT_EQ(filesIn(dir.path()), "");
    const std::vector<Server::Request> requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
}

// Output names up to the folder's name limit, for a file and a flash file
// (named after its URL): each downloads whole into its name, leaving nothing
// else. One byte more is refused before anything is sent, with a text that
// names the file.
TEST_F(DownloadHostileServer, anyNameTheFolderAcceptsDownloadsWhole)
{
    const QByteArray content = body(100000);
    const QByteArray hardware = R"({"hardwares": {}})";
    serve([&](const Server::Request& request) {
        return Server::Script { Server::write(
            Server::response(200, "OK", {}, request.path.startsWith("/flash/") ? hardware : content)) };
    });
    const long nameMax = ::pathconf(QFile::encodeName(dir.path()).constData(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    // A name of p_iBytes bytes in the file system's encoding.
    const auto nameOf
        = [](int p_iBytes, const QString& p_sSuffix, const QString& p_sFill = QStringLiteral("a")) {
              const int fillBytes = p_iBytes - p_sSuffix.size();
              const int fillWidth = p_sFill.toUtf8().size();
              return p_sFill.repeated(fillBytes / fillWidth)
                  + QString(fillBytes % fillWidth, QLatin1Char('a')) + p_sSuffix;
          };
    struct Row
    {
        std::string name;
        int bytes;
        QString fill;
    };
    const std::vector<Row> rows = {
        { "13 bytes below the limit", int(nameMax) - 13, QStringLiteral("a") },
        { "5 bytes below the limit", int(nameMax) - 5, QStringLiteral("a") },
        { "at the limit", int(nameMax), QStringLiteral("a") },
        { "at the limit in two-byte characters", int(nameMax), QStringLiteral("\u00e9") },
        { "at the limit in four-byte characters", int(nameMax), QStringLiteral("\U0001F600") },
    };
    for (const bool flash : { false, true }) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + (flash ? " (flash file)" : " (file)"));
            const QString folder = path(flash ? QStringLiteral("flash") : QStringLiteral("files"));
            ASSERT_TRUE(QDir(folder).removeRecursively());
            const QString name
                = nameOf(row.bytes, flash ? QStringLiteral(".json") : QStringLiteral(".bin"), row.fill);
            ASSERT_EQ(QFile::encodeName(name).size(), row.bytes);
            const DownloadItemPtr item = flash
                ? manager->downloadFlashFile(url(QStringLiteral("/flash/") + name), kLocalHost, QDir(folder),
                                             DS::BEHAVIOR_ALWAYS_DOWNLOAD)
                : simpleItem(QStringLiteral("/files/file.bin"), QDir(folder).filePath(name));
            runToEnd(item);
            EXPECT_EQ(item->getStatus(), DS::DS_SUCCESS) << item->getStatusMessage().toStdString();
            EXPECT_EQ(readFile(QDir(folder).filePath(name)), flash ? hardware : content);
            EXPECT_EQ(filesIn(folder), name.toStdString());
        }
    }

    // Beyond the limit: nothing is sent, the text names the output.
    const int requests = int(server->requests().size());
    const QString tooLong = path(nameOf(int(nameMax) + 1, QStringLiteral(".bin")));
    const DownloadItemPtr refused = simpleItem(QStringLiteral("/files/file.bin"), tooLong);
    runToEnd(refused);
    EXPECT_EQ(refused->getStatus(), DS::DS_OUTPUT_ERROR);
    EXPECT_EQ(refused->getStatusMessage(),
              QStringLiteral("Fail to create ") + tooLong + QStringLiteral(": File name too long"));
    EXPECT_EQ(int(server->requests().size()), requests);
}

// How much longer than its time-out, cancel or release an end may take on a
// busy machine: a hang guard, not a speed goal; the faults it catches held a
// download for good, or for more than half a minute over a flood.
const int kSlowEndGuardMs = 20000;

// Each reply below ends one download of an output that holds an older file. A
// reply that is not the file fails saying why and keeps the older file: a body
// shorter or longer than its length also when the length is repeated; a
// checksum in upper-case letters is still the right one; an empty chunked body
// is an empty file, and a chunked body is the file whatever Content-Length
// comes with it; a password in the URL shows in no text, in whatever form
// it is written; a listener of the credentials question may release the
// download; a silent server ends at the packet time-out when no start time-out
// is set; a flood of header lines ends at the time-outs, at a cancel, or, past
// the headers' bound, at once. No partial file is left, and each row takes no
// longer than its time-out or cancel and a guard that only a busy machine
// uses.
TEST_F(DownloadHostileServer, repliesThatAreNotTheFileFailOnTimeAndShowNoPassword)
{
    const QByteArray content = body(100000);
    const QByteArray gzip = gzipOfZeros(1);
    const QByteArray md5Upper = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper();
    const QByteArray flood = fieldFlood(100000, content);
    const QByteArray forbidden = Server::response(403, "Forbidden", {}, "go away");
    struct Row
    {
        std::string name;
        Server::Script script;
        // The URL's user information ("" for none); start and packet
        // time-outs; when to cancel (0: never).
        QString userInfo;
        uint64_t startTimeout;
        uint64_t packetTimeout;
        int cancelAfterMs;
        int status;
        // The status text; "{url}" stands for the URL without its user
        // information.
        QString message;
        // The longest the download may take: its time-out or cancel; the
        // margin comes on top.
        int endsWithinMs;
        // What a success leaves in the output, when not the 100,000 bytes
        // sent.
        std::optional<QByteArray> written = std::nullopt;
        // A listener of the credentials question, connected directly,
        // releases the download.
        bool releaseOnCredentials = false;
    };
    const int kQuick = 0;
    const int pf = QNetworkReply::ProtocolFailure;
    const int closed = QNetworkReply::RemoteHostClosedError;
    const int denied = QNetworkReply::ContentAccessDenied;
    const QString forbiddenText = QStringLiteral("Error transferring {url} - server replied: Forbidden");
    const QString whole = QStringLiteral("Success (No integrity check available)");
    const std::vector<Row> rows = {
        { "206 not asked for",
          { Server::write(Server::response(206, "Partial Content",
                                           { { "Content-Range", "bytes 100-199/100000" } },
                                           content.mid(100, 100))) },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Partial content was not asked for"),
          kQuick },
        { "Transfer-Encoding gzip",
          { Server::write(rawReply("Transfer-Encoding: gzip\r\n", gzip)), Server::close() },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Transfer-Encoding gzip was not asked for"),
          kQuick },
        { "Transfer-Encoding deflate",
          { Server::write(rawReply("Transfer-Encoding: deflate\r\n", gzip)), Server::close() },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Transfer-Encoding deflate was not asked for"),
          kQuick },
        { "Transfer-Encoding gzip, chunked",
          { Server::write(chunkedReply("gzip, chunked", QByteArray::number(gzip.size(), 16), gzip)) },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Transfer-Encoding gzip, chunked was not asked for"),
          kQuick },
        // The toolkit takes a first chunk size it cannot read (beyond 64
        // bits, negative) for the last chunk's, as it takes "0", and shows
        // nothing that tells the two apart: either body is the empty file.
        { "chunk size beyond 64 bits",
          { Server::write(chunkedReply("chunked", "10000000000000064", content)) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          whole,
          kQuick,
          QByteArray() },
        { "chunk size of 64 bits set",
          { Server::write(chunkedReply("chunked", "ffffffffffffffff", content)) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          whole,
          kQuick,
          QByteArray() },
        { "negative chunk size",
          { Server::write(chunkedReply("chunked", "-10", content)) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          whole,
          kQuick,
          QByteArray() },
        { "empty chunked body",
          { Server::write(rawReply("Transfer-Encoding: chunked\r\n", "0\r\n\r\n")) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          whole,
          kQuick,
          QByteArray() },
        { "empty chunked body with Content-Length: 0",
          { Server::write(rawReply("Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", "0\r\n\r\n")) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          whole,
          kQuick,
          QByteArray() },
        // The chunked coding frames the body, whatever length it announces
        // besides.
        { "chunked body announcing a shorter Content-Length",
          { Server::write(chunkedReply("chunked", QByteArray::number(content.size(), 16), content,
                                       "Content-Length: 50000\r\n")) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          whole,
          kQuick },
        { "chunked body announcing a longer Content-Length",
          { Server::write(chunkedReply("chunked", QByteArray::number(content.size(), 16), content,
                                       "Content-Length: 150000\r\n")) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          whole,
          kQuick },
        { "two lengths",
          { Server::write(rawReply("Content-Length: 100\r\nContent-Length: 100000\r\n", content.left(100))) },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Content-Length 100, 100000 is not one valid length"),
          kQuick },
        { "length repeated on one line, body cut short",
          { Server::write(rawReply("Content-Length: 100000, 100000\r\n", content.left(50000))),
            Server::close() },
          "",
          0,
          0,
          0,
          closed,
          QStringLiteral("Connection closed"),
          kQuick },
        { "length repeated on two lines, body cut short",
          { Server::write(
                rawReply("Content-Length: 100000\r\nContent-Length: 100000\r\n", content.left(50000))),
            Server::close() },
          "",
          0,
          0,
          0,
          closed,
          QStringLiteral("Connection closed"),
          kQuick },
        { "length repeated on one line, body 5,000 bytes too long",
          { Server::write(rawReply("Content-Length: 100000, 100000\r\n", content + body(5000))),
            Server::close() },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Body longer than its Content-Length 100000"),
          kQuick },
        { "upper-case MD5",
          { Server::write(Server::response(200, "OK", { { "X-Checksum-Md5", md5Upper } }, content)) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          QStringLiteral("Success (Integrity checked with MD5)"),
          kQuick },
        { "password with an escaped @ and a non-ASCII letter on a 403",
          { Server::write(Server::response(403, "Forbidden", {}, "go away")) },
          QStringLiteral("admin:Passw%C3%B6rt%401"),
          0,
          0,
          0,
          QNetworkReply::ContentAccessDenied,
          QStringLiteral("Error transferring {url} - server replied: Forbidden"),
          kQuick },
        { "password with an @ and a space on a 403",
          { Server::write(Server::response(403, "Forbidden", {}, "go away")) },
          QStringLiteral("admin:p%40ss%20word"),
          0,
          0,
          0,
          QNetworkReply::ContentAccessDenied,
          QStringLiteral("Error transferring {url} - server replied: Forbidden"),
          kQuick },
        { "password with a non-ASCII letter and an escaped / on a 403",
          { Server::write(forbidden) },
          QStringLiteral("admin:p%C3%A4ss%2Fw0rd"),
          0,
          0,
          0,
          denied,
          forbiddenText,
          kQuick },
        { "password with a non-ASCII letter and an escaped ? on a 403",
          { Server::write(forbidden) },
          QStringLiteral("admin:p%C3%A4ss%3Fw0rd"),
          0,
          0,
          0,
          denied,
          forbiddenText,
          kQuick },
        { "password with a non-ASCII letter and an escaped # on a 403",
          { Server::write(forbidden) },
          QStringLiteral("admin:p%C3%A4ss%23w0rd"),
          0,
          0,
          0,
          denied,
          forbiddenText,
          kQuick },
        { "credentials listener releasing its download",
          { Server::write(Server::response(401, "Unauthorized",
                                           { { "WWW-Authenticate", "Basic realm=\"files\"" } }, "no")) },
          "",
          0,
          0,
          0,
          DS::DS_CANCELLED,
          QStringLiteral("Download aborted"),
          kQuick,
          std::nullopt,
          true },
        { "header lines beyond the bound in size",
          { Server::write(rawReply("X-Large: " + QByteArray(DownloadItem::kMaxReplyHeaderBytes, 'l') + "\r\n",
                                   content)) },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Reply headers beyond 100 fields or 100 KB"),
          kQuick },
        { "header fields beyond the bound in number",
          { Server::write(fieldFlood(DownloadItem::kMaxReplyHeaderFields + 1, content)) },
          "",
          0,
          0,
          0,
          pf,
          QStringLiteral("Reply headers beyond 100 fields or 100 KB"),
          kQuick },
        { "header fields at the bound",
          { Server::write(fieldFlood(DownloadItem::kMaxReplyHeaderFields - 3, content)) },
          "",
          0,
          0,
          0,
          DS::DS_SUCCESS,
          QStringLiteral("Success (No integrity check available)"),
          kQuick },
        { "silent server with only a packet time-out",
          { Server::hold() },
          "",
          0,
          1500,
          0,
          DS::DS_STALLED,
          QStringLiteral("No data retrieved in 1.5 seconds"),
          1500 },
        { "silent after its headers with only a packet time-out",
          { Server::write(headOf(content)), Server::hold() },
          "",
          0,
          1500,
          0,
          DS::DS_STALLED,
          QStringLiteral("No data retrieved in 1.5 seconds"),
          1500 },
        { "header flood with 2 s time-outs",
          { Server::write(flood), Server::hold() },
          "",
          2000,
          2000,
          0,
          DS::DS_STALLED,
          QStringLiteral("No data retrieved in 2 seconds"),
          2000 },
        { "header flood cancelled after 1 s",
          { Server::write(flood), Server::hold() },
          "",
          0,
          0,
          1000,
          DS::DS_CANCELLED,
          QStringLiteral("Download aborted"),
          1000 },
        { "header flood cancelled once its lines are in (after 2.5 s)",
          { Server::write(flood), Server::hold() },
          "",
          0,
          0,
          2500,
          DS::DS_CANCELLED,
          QStringLiteral("Download aborted"),
          2500 },
    };
    // One record of the manager's log for all rows, which the manager does
    // not outlive.
    dltest::ItemLog log(*manager);
    const dltest::ManagerGoesFirst managerFirst(manager);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rowDeadline = std::make_unique<dltest::Deadline>(
            "a download of the table of replies that never ended", std::chrono::seconds(180));
        serve([row](const Server::Request&) { return row.script; });
        manager->setTimeouts(row.startTimeout, row.packetTimeout);
        putOlderOutput();
        dltest::DebugCapture debug;
        log.clear();
        QUrl source = url(QStringLiteral("/files/file.bin"));
        source.setUserInfo(row.userInfo, QUrl::TolerantMode);
        const DownloadItemPtr item
            = manager->downloadSimpleFile(source, kLocalHost, QFile(output()), DS::BEHAVIOR_ALWAYS_DOWNLOAD);
        ASSERT_FALSE(item.isNull());
        const DS::DownloadId id = item->getId();
        // The status texts as the download ends: a download that a listener
        // released is gone soon after.
        struct EndTexts
        {
            QMutex mutex;
            QStringList texts;
        };
        const auto ends = std::make_shared<EndTexts>();
        QObject::connect(
            item.data(), &DownloadItem::downloadFinished, item.data(),
            [ends, ended = item.data()](DS::DownloadId, DS::DownloadStatus) {
                QMutexLocker locker(&ends->mutex);
                ends->texts << ended->getStatusMessage();
            },
            Qt::DirectConnection);
        if (row.releaseOnCredentials) {
            QObject::connect(
                item.data(), &DownloadItem::authentificationFailed, item.data(),
                [this](DownloadItemPtr asked, QString*, QString*, bool*) { manager->releaseDownload(asked); },
                Qt::DirectConnection);
        }
        QElapsedTimer took;
        took.start();
        ASSERT_TRUE(manager->startDownload(item));
        if (row.cancelAfterMs != 0) {
            ASSERT_TRUE(reported.waitForStarted(id, vqtest::kHangGuardMs));
            QThread::msleep(ulong(row.cancelAfterMs));
            item->abort();
        }
        ASSERT_TRUE(reported.waitForFinished(id, 1, vqtest::kHangGuardMs));
        if (row.releaseOnCredentials) {
            ASSERT_TRUE(vqtest::waitUntil([&item] { return item.isNull(); }));
        }
        const qint64 elapsed = took.elapsed();
        RecordProperty(row.name + " ms", std::to_string(elapsed));
        std::printf("%s: %lld ms\n", row.name.c_str(), static_cast<long long>(elapsed));
        EXPECT_LT(elapsed, row.endsWithinMs + kSlowEndGuardMs);
        EXPECT_GE(elapsed, row.endsWithinMs);
        manager->waitAllDownloadForFinish();
        EXPECT_EQ(reported.statusesOf(id),
                  (std::vector<DS::DownloadStatus> { DS::DownloadStatus(row.status) }));
        QString message = row.message;
        message.replace(QStringLiteral("{url}"), url(QStringLiteral("/files/file.bin")).toString());
        QStringList statusTexts;
        {
            QMutexLocker locker(&ends->mutex);
            statusTexts = ends->texts;
        }
        EXPECT_EQ(statusTexts.join(QLatin1Char('|')).toStdString(), message.toStdString());
        EXPECT_EQ(outputFolder(), "file.bin");
        EXPECT_EQ(readFile(output()), row.status == DS::DS_SUCCESS ? row.written.value_or(content) : kOlder);
        EXPECT_EQ(debug.warnings().join(QLatin1Char('\n')).toStdString(), "");
        if (!row.userInfo.isEmpty()) {
            const QString password = source.password(QUrl::FullyDecoded);
            const QString run = longestAsciiRun(password);
            ASSERT_GE(run.size(), 4);
            for (const QString& text : statusTexts + log.texts() + debug.messages()) {
                EXPECT_FALSE(text.contains(password)) << text.toStdString();
                EXPECT_FALSE(text.contains(source.password(QUrl::FullyEncoded))) << text.toStdString();
                EXPECT_FALSE(text.contains(source.password(QUrl::PrettyDecoded))) << text.toStdString();
                EXPECT_FALSE(text.contains(run)) << text.toStdString();
                EXPECT_FALSE(text.contains(QStringLiteral("admin"))) << text.toStdString();
            }
        }
        for (const QString& text : statusTexts + log.texts()) {
            EXPECT_FALSE(hasControl(text)) << text.left(200).toStdString();
            EXPECT_LE(text.size(), kLongestLine) << text.left(200).toStdString();
        }
        if (!item.isNull()) {
            manager->releaseDownload(item);
        }
        rowDeadline.reset();
    }
}

// The manager released while a flood of header lines is being taken in: the
// release returns within seconds, not when the toolkit is done with the
// lines, and nothing of the download is left.
TEST_F(DownloadHostileServer, releasingTheManagerDuringAHeaderFloodReturnsOnTime)
{
    const QByteArray flood = fieldFlood(100000, body(1000));
    serve([flood](const Server::Request&) {
        return Server::Script { Server::write(flood), Server::hold() };
    });
    putOlderOutput();
    const DownloadItemPtr item = simpleItem(QStringLiteral("/files/file.bin"), output());
    ASSERT_FALSE(item.isNull());
    ASSERT_TRUE(manager->startDownload(item));
    ASSERT_TRUE(reported.waitForStarted(item->getId(), vqtest::kHangGuardMs));
    // Long enough for the lines to have come in: the toolkit merges them.
    QThread::msleep(2500);
    QElapsedTimer took;
    took.start();
    manager.reset();
    const qint64 elapsed = took.elapsed();
    RecordProperty("release_ms", std::to_string(elapsed));
    std::printf("release: %lld ms\n", static_cast<long long>(elapsed));
    EXPECT_LT(elapsed, kSlowEndGuardMs);
    EXPECT_TRUE(item.isNull());
    EXPECT_EQ(outputFolder(), "file.bin");
    EXPECT_EQ(readFile(output()), kOlder);
}

} // namespace
