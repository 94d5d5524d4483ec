// The password store against a real keyring: run by with-keyring.sh inside
// a private session bus that a keyring daemon serves, with a temporary home.

#include "PasswordManager.h"

#include "PasswordTestSupport.h"

#include <QHostAddress>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QHostAddress kFirst(QStringLiteral("10.0.0.1"));
const QHostAddress kSecond(QStringLiteral("10.0.0.2"));

class KeyringPasswordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A non-empty VQ_KEYRING_UNAVAILABLE skips each test with its text as the reason, and it
        // is checked before the session flag so that this reason is the one reported.
        const QByteArray reason = qgetenv("VQ_KEYRING_UNAVAILABLE");
        if (!reason.isEmpty()) {
            GTEST_SKIP() << "no keyring: " << reason.constData();
        }
        // Unless VQ_KEYRING_SESSION is exactly "1", each test skips, so the managers built with no
        // store are only run inside the private session.
        if (qgetenv("VQ_KEYRING_SESSION") != "1") {
            GTEST_SKIP() << "runs only inside with-keyring.sh";
        }
    }
    QString path(const QString& p_sName) const { return dir.filePath(p_sName); }

    // Each test gets a fresh folder, which goes with the fixture.
    QTemporaryDir dir;
    // Collects log and debug lines from the fixture's construction, so the checks cover both the
    // save and the load.
    pwtest::Lines lines;
};

TEST_F(KeyringPasswordTest, aRoundTripLeavesNoPasswordInTheFile)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    PasswordManager saved;
    saved.setHostPassword(kFirst, QStringLiteral("first secret"));
    saved.setHostPassword(kSecond, QString(""));
    saved.save(file);
    EXPECT_EQ(pwtest::fileText(file), QByteArray("[General]\n10.0.0.1=@Invalid()\n10.0.0.2=\n"));
    EXPECT_TRUE(lines.warnings().isEmpty());

    PasswordManager loaded;
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.getHostPassword(kFirst), QStringLiteral("first secret"));
    EXPECT_EQ(loaded.getHostPassword(kSecond), QString(""));
    // The password must appear in no logged line of the save or the load.
    EXPECT_FALSE(pwtest::anyLineHolds(lines.all(), { QStringLiteral("first secret") }));
}

TEST_F(KeyringPasswordTest, aPasswordInTheFileMovesToTheKeyringAtTheNextSave)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    // A file written by hand holds the password as clear text.
    ASSERT_TRUE(pwtest::writeText(file, "[General]\n10.0.0.2=clear secret\n"));
    PasswordManager passwords;
    ASSERT_TRUE(passwords.load(file));
    EXPECT_EQ(passwords.getHostPassword(kSecond), QStringLiteral("clear secret"));
    passwords.save(file);
    // The save swaps the text for @Invalid(), and the next load reads the password back from the
    // keyring.
    EXPECT_EQ(pwtest::fileText(file), QByteArray("[General]\n10.0.0.2=@Invalid()\n"));

    PasswordManager loaded;
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.getHostPassword(kSecond), QStringLiteral("clear secret"));
    EXPECT_TRUE(lines.warnings().isEmpty());
}

} // namespace
