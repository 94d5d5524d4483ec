// The CA list a download manager hands its downloads: the system's
// certificates, then those of ":/ssl" that load, each file judged by its
// suffix and its dates.

#include "DownloadManager.h"

#include "../download/DownloadTestSupport.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <memory>

namespace {

QSslCertificate fixture(const QString& p_sName)
{
    QFile file(QStringLiteral(":/ssl/") + p_sName);
    if (!file.open(QIODevice::ReadOnly)) {
        return QSslCertificate();
    }
    return QSslCertificate(&file, QSsl::Der);
}

TEST(DownloadCertificates, onlyValidCertificatesOfKnownFormatsJoinTheSystemList)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    const QSslCertificate valid = fixture(QStringLiteral("valid-authority.crt"));
    ASSERT_FALSE(valid.isNull());
    // The misnamed file holds a usable certificate: only its name refuses it.
    ASSERT_FALSE(fixture(QStringLiteral("a.b.crt")).isNull());
    ASSERT_FALSE(fixture(QStringLiteral("expired-authority.crt")).isNull());

    std::unique_ptr<DownloadManager> manager;
    QStringList messages;
    {
        dltest::DebugCapture capture;
        manager = std::make_unique<DownloadManager>(1);
        messages = capture.messages();
    }
    const QString quoted = QStringLiteral("\":/ssl/%1\"");
    // In name order, ignoring case.
    const QStringList expected = {
        QStringLiteral("%1 system certificates").arg(system.size()),
        QStringLiteral("Unrecognized format of certificate ") + quoted.arg(QStringLiteral("a.b.crt")),
        QStringLiteral("Fail to load ") + quoted.arg(QStringLiteral("empty.pem")),
        QStringLiteral("Fail to load ") + quoted.arg(QStringLiteral("expired-authority.crt")),
        quoted.arg(QStringLiteral("valid-authority.crt")) + QStringLiteral(" certificate loaded"),
    };
    EXPECT_EQ(messages, expected);

    const QList<QSslCertificate> trusted = manager->getCaCertificates();
    ASSERT_EQ(trusted.size(), system.size() + 1);
    EXPECT_EQ(trusted.mid(0, system.size()), system);
    EXPECT_EQ(trusted.last(), valid);
    // The toolkit's default configuration is left as it was.
    EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(valid));
}

} // namespace
