// HTTPS downloads against certificates made at test time with openssl: a
// test CA, leaves signed by it for localhost (in other letter case), for
// another host and already expired, and a self-signed leaf for localhost.
// The CA reaches the item through its SSL configuration; the connection goes
// to 127.0.0.1 while the URL names localhost.

#include "DownloadItem.h"

#include "DownloadTestSupport.h"
#include "ScriptedHttpServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using DS = DownloadManager;

class Certificates
{
public:
    // The && stops make() from running when the temporary directory could not be created. In that
    // case made() is false and error() stays empty, because only a failing openssl() call fills
    // the error text.
    Certificates() { m_bMade = m_kDir.isValid() && make(); }

    bool made() const { return m_bMade; }
    QString error() const { return m_sError; }
    // Only joins a name onto the temporary directory; the file need not exist yet, so openssl()
    // and write() use it for outputs too.
    QString path(const QString& p_sName) const { return m_kDir.filePath(p_sName); }

    QSslCertificate certificate(const QString& p_sName) const
    {
        // fromPath parses every PEM certificate in the file. value(0) yields a null certificate
        // when the file is missing or holds none, so a leaf that was never made reaches the server
        // as a null certificate instead of crashing here.
        const QList<QSslCertificate> all = QSslCertificate::fromPath(path(p_sName + QStringLiteral(".pem")));
        return all.value(0);
    }
    QSslKey key(const QString& p_sName) const
    {
        QFile file(path(p_sName + QStringLiteral(".key")));
        // If the file cannot be opened, readAll() gives empty bytes and the resulting key is null.
        file.open(QIODevice::ReadOnly);
        // Parsed as an elliptic-curve key because every openssl call in make() and leaf()
        // generates prime256v1 keys.
        return QSslKey(file.readAll(), QSsl::Ec);
    }

private:
    // Runs openssl in the temporary directory so relative names such as ca.key resolve there.
    // Stdout and stderr are merged so the error text carries both. A time-out, a crash or a
    // nonzero exit code all count as failure.
    bool openssl(const QStringList& p_kArguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_kDir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), p_kArguments);
        if (!process.waitForFinished(vqtest::kHangGuardMs) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            // Stops a process that hung past kHangGuardMs before its output is read. The short
            // second wait lets it actually exit; for a process that already finished, kill has no
            // effect.
            process.kill();
            process.waitForFinished(1000);
            // Records the command and its output, e.g. "req -x509 -newkey ec ...: <openssl
            // output>", for the first ASSERT of the test to print.
            m_sError = p_kArguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }
    bool write(const QString& p_sName, const QByteArray& p_kText)
    {
        QFile file(path(p_sName));
        // A short write counts as failure. For the empty index.txt, writing 0 bytes returns 0,
        // which equals the size 0, so it succeeds.
        return file.open(QIODevice::WriteOnly) && file.write(p_kText) == p_kText.size();
    }
    // A key and a request with the common name, signed by the CA for the
    // given time span, naming the DNS name.
    bool leaf(const QString& p_sName, const QString& p_sHost, const QString& p_sStart, const QString& p_sEnd)
    {
        // One extension file per leaf, e.g. "trusted.ext"; openssl ca reads it through -extfile.
        const QString extensions = p_sName + QStringLiteral(".ext");
        // The three steps are chained with &&, so a failure skips the rest. An openssl failure
        // leaves its text in m_sError; a failed write leaves the text empty. -nodes keeps the key
        // unencrypted so key() can read it without a passphrase. The dates use openssl's
        // YYYYMMDDHHMMSSZ form and override any validity the CA config would give.
        return write(extensions,
                     "subjectAltName=DNS:" + p_sHost.toUtf8()
                         + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
            && openssl({ QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         p_sName + QStringLiteral(".key"), QStringLiteral("-out"),
                         p_sName + QStringLiteral(".csr"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=") + p_sHost })
            && openssl({ QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                         QStringLiteral("ca.cnf"), QStringLiteral("-cert"), QStringLiteral("ca.pem"),
                         QStringLiteral("-keyfile"), QStringLiteral("ca.key"), QStringLiteral("-in"),
                         p_sName + QStringLiteral(".csr"), QStringLiteral("-out"),
                         p_sName + QStringLiteral(".pem"), QStringLiteral("-startdate"), p_sStart,
                         QStringLiteral("-enddate"), p_sEnd, QStringLiteral("-extfile"), extensions,
                         QStringLiteral("-notext") });
    }
    // The order is required: openssl ca needs ca.cnf, an existing (empty) index.txt database, a
    // serial file starting at 01, and ca.pem/ca.key before any leaf can be signed. "policy = any"
    // with "commonName = supplied" accepts any request that has a CN. "unique_subject = no" lets
    // leaves share a subject.
    bool make()
    {
        // This window runs from 2020 to the end of 2099, so "trusted" and "other-host" are valid
        // for any run in that span.
        const QString longAgo = QStringLiteral("20200101000000Z");
        const QString farAhead = QStringLiteral("20991231000000Z");
        // The "trusted" leaf names "LocalHost" while the URL says "localhost", so it passes only
        // if the host check ignores letter case. The "expired" leaf ends one month after it
        // starts, in 2020, so it is expired on every run. The self-signed leaf names localhost
        // correctly but has no issuer among the configured CAs.
        return write(QStringLiteral("ca.cnf"),
                     "[ ca ]\ndefault_ca = test_ca\n[ test_ca ]\ndatabase = index.txt\n"
                     "new_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                     "policy = any\nunique_subject = no\n[ any ]\ncommonName = supplied\n")
            && write(QStringLiteral("index.txt"), QByteArray()) && write(QStringLiteral("serial"), "01\n")
            && openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                         QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("3650"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=Download Test CA"),
                         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                         QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") })
            && leaf(QStringLiteral("trusted"), QStringLiteral("LocalHost"), longAgo, farAhead)
            && leaf(QStringLiteral("other-host"), QStringLiteral("other.example"), longAgo, farAhead)
            && leaf(QStringLiteral("expired"), QStringLiteral("localhost"), longAgo,
                    QStringLiteral("20200201000000Z"))
            && openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), QStringLiteral("self-signed.key"), QStringLiteral("-out"),
                         QStringLiteral("self-signed.pem"), QStringLiteral("-days"), QStringLiteral("365"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=DNS:localhost") });
    }

    // Removed together with every generated file when the Certificates object is destroyed.
    QTemporaryDir m_kDir;
    bool m_bMade = false;
    QString m_sError;
};

TEST(DownloadTls, onlyACertificateTheConfigurationTrustsForTheUrlsHostPasses)
{
    // Without a TLS backend neither the HTTPS server nor the item can run, so the test stops here
    // instead of reporting four misleading failures.
    ASSERT_TRUE(QSslSocket::supportsSsl());
    const Certificates certificates;
    ASSERT_TRUE(certificates.made()) << certificates.error().toStdString();
    const QByteArray content(50000, 'x');
    // Keeps the default settings but replaces the CA list with the test CA alone. System roots
    // therefore play no part: only leaves signed by the test CA can chain to a trusted root.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({ certificates.certificate(QStringLiteral("ca")) });

    struct Row
    {
        QString leaf;
        // Held as int because the expected value is either a DownloadManager status or a
        // QNetworkReply error code; the two enums are compared through a cast.
        int status;
        // The first of the two ERROR lines; empty for none.
        QString errorLine;
    };
    const std::vector<Row> rows = {
        { QStringLiteral("trusted"), DS::DS_SUCCESS, QString() },
        { QStringLiteral("other-host"), QNetworkReply::SslHandshakeFailedError,
          QStringLiteral("SSL error: Host name mismatch") },
        { QStringLiteral("self-signed"), QNetworkReply::SslHandshakeFailedError,
          QStringLiteral("SSL error: Self signed certificate") },
        { QStringLiteral("expired"), QNetworkReply::SslHandshakeFailedError,
          QStringLiteral("SSL error: Certificate expired") },
    };
    // A single folder for all rows, so the check after the loop sees every output written by every
    // row.
    QTemporaryDir dir;
    dltest::ItemPool pool;
    // Row order does not matter: each row builds its own server and item.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.leaf.toStdString());
        // A fresh server per row presents that row's certificate and key. It answers every request
        // with the whole 50000-byte body in one 200 reply.
        ScriptedHttpServer server(
            [&](const ScriptedHttpServer::Request&) {
                return ScriptedHttpServer::Script { ScriptedHttpServer::write(
                    ScriptedHttpServer::response(200, "OK", {}, content)) };
            },
            { certificates.certificate(row.leaf), certificates.key(row.leaf) });
        const QString output = dir.filePath(row.leaf + QStringLiteral(".bin"));
        DownloadItem item(nullptr, DownloadItem::DT_FILE, QHostAddress(QHostAddress::LocalHost),
                          QUrl(QStringLiteral("https://localhost:%1/file.bin").arg(server.port())), output,
                          QString(), QString(), 1);
        // Set before the item is started, so the run uses the test CA list.
        item.setSSLConfiguration(configuration);
        dltest::ItemSignals reported(item);
        dltest::ItemLog log(item);
        ASSERT_TRUE(dltest::startOnPool(pool, item));
        // The signal comes first; waiting for the pool as well ensures the run has returned before
        // the item is destroyed at the end of this iteration.
        ASSERT_TRUE(reported.waitForFinished());
        pool.waitForFinish();

        EXPECT_EQ(int(item.getStatus()), row.status) << item.getStatusMessage().toStdString();
        const std::vector<dltest::LogLine> errors = log.atLevel(Logger::ERROR);
        const std::vector<dltest::LogLine> warnings = log.atLevel(Logger::WARNING);
        // No row may log a warning, neither the accepted one nor a refused one.
        EXPECT_TRUE(warnings.empty());
        if (row.errorLine.isEmpty()) {
            EXPECT_TRUE(errors.empty());
            QFile file(output);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), content);
        } else {
            // A refused handshake logs exactly two ERROR lines. Only the first is fixed per row;
            // the second is the toolkit's own text, which the next test compares exactly.
            ASSERT_EQ(errors.size(), 2U);
            EXPECT_EQ(errors[0].text, row.errorLine);
            EXPECT_FALSE(errors[1].text.isEmpty());
            // Nothing is kept under the output name when the handshake fails.
            EXPECT_FALSE(QFile::exists(output));
        }
    }
    // A refused certificate leaves no partial file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QStringLiteral(", ")).toStdString(),
              "trusted.bin");
}

} // namespace

namespace {

// Each SSL error is logged as two ERROR lines: the text of its code, then its
// own text. Codes without a text of their own (the unspecified error and the
// toolkit's newer codes from 25 on) take the last row, "Unknown error".
TEST(DownloadTls, everySslErrorIsLoggedByItsCode)
{
    struct Row
    {
        QSslError::SslError code;
        QString text;
    };
    const std::vector<Row> rows = {
        { QSslError::UnableToGetIssuerCertificate,
          QStringLiteral("SSL error: Unable to get issuer certificate") },
        { QSslError::CertificateExpired, QStringLiteral("SSL error: Certificate expired") },
        { QSslError::HostNameMismatch, QStringLiteral("SSL error: Host name mismatch") },
        { QSslError::CertificateBlacklisted, QStringLiteral("SSL error: Certificate blacklisted") },
        { QSslError::CertificateStatusUnknown, QStringLiteral("SSL error: Unknown error") },
        { QSslError::OcspNoResponseFound, QStringLiteral("SSL error: Unknown error") },
        { QSslError::OcspStatusUnknown, QStringLiteral("SSL error: Unknown error") },
        { QSslError::UnspecifiedError, QStringLiteral("SSL error: Unknown error") },
    };
    // The item is never started here, so the buffer is never written; it only satisfies the device
    // constructor.
    QBuffer buffer;
    DownloadItem item(nullptr, QHostAddress(QHostAddress::LocalHost),
                      QUrl(QStringLiteral("https://localhost/a")), &buffer, QString(), QString(), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.code));
        // Built anew for each row so lines() holds only the two lines of this row's call.
        dltest::ItemLog log(item);
        // An error with only a code and no certificate, so errorString() depends on the code
        // alone.
        const QSslError error(row.code);
        // invokeMethod looks the slot up by name and signature and returns false if none matches.
        // DirectConnection runs it synchronously on this thread, so both log lines exist when the
        // call returns.
        ASSERT_TRUE(QMetaObject::invokeMethod(&item, "onSSLError", Qt::DirectConnection,
                                              Q_ARG(QList<QSslError>, QList<QSslError> { error })));
        const std::vector<dltest::LogLine> lines = log.lines();
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(lines[0].level, Logger::ERROR);
        EXPECT_EQ(lines[0].text, row.text);
        EXPECT_EQ(lines[1].level, Logger::ERROR);
        // The second line repeats the toolkit's text for the code, which differs from the first
        // line even where the first is "Unknown error".
        EXPECT_EQ(lines[1].text, error.errorString());
    }
}

} // namespace
