// The password store: the host passwords and the plain password, and their
// settings file, with the passwords themselves in a secret store (a fake
// one that answers or stops answering, and the desktop's keyring where no
// session bus exists, so that every password falls back to the file).

#include "PasswordManager.h"

#include "FakeSecretStore.h"
#include "KeychainSecretStore.h"
#include "PasswordTestSupport.h"

#include <QDir>
#include <QHostAddress>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using pwtest::fileText;

// The settings keys in these tests are the text forms of these addresses. kThird gets no entry in
// several tests, so it shows the fallback.
const QHostAddress kFirst(QStringLiteral("10.0.0.1"));
const QHostAddress kSecond(QStringLiteral("10.0.0.2"));
const QHostAddress kThird(QStringLiteral("10.0.0.3"));
// Each expected warning is this text followed by the settings file's path, as in kWarning + file.
const QString kWarning = QStringLiteral("Download passwords are stored without protection in ");

class PasswordStoreTest : public ::testing::Test
{
protected:
    // Every file of a test lives in its own temporary folder.
    QString path(const QString& p_sName) const { return dir.filePath(p_sName); }
    // A settings file written through the toolkit, values as given.
    QString settingsFile(const std::vector<std::pair<QString, QVariant>>& p_kValues)
    {
        // Each call returns the same path within one test.
        const QString file = path(QStringLiteral("written.ini"));
        QSettings settings(file, QSettings::IniFormat);
        for (const auto& value : p_kValues) {
            settings.setValue(value.first, value.second);
        }
        // Flushes the values to disk before the path is returned, so a load that follows reads
        // them.
        settings.sync();
        return file;
    }

    QTemporaryDir dir;
    // The store is shared with passwords and with every manager a test builds on it, so its
    // requests, secrets and answers show every call to it.
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    // Declared after store so that store already holds its fake when passwords takes it.
    PasswordManager passwords { store };
    pwtest::Lines lines;
};

TEST_F(PasswordStoreTest, keysThatNameNoAddressAreSkippedAndOneAddressKeepsTheLaterKey)
{
    const QString file = settingsFile({ { QStringLiteral("10.0.0.1"), QStringLiteral("one") },
                                        { QStringLiteral("word"), QStringLiteral("two") },
                                        { QStringLiteral("group/10.0.0.2"), QStringLiteral("three") },
                                        { QStringLiteral("0:0::1"), QStringLiteral("early") },
                                        { QStringLiteral("::1"), QStringLiteral("late") } });
    // Set before the load, to show that the load leaves the plain password alone.
    passwords.setPlainPassword(QStringLiteral("plain"));
    ASSERT_TRUE(passwords.load(file));

    EXPECT_EQ(passwords.getHostPassword(kFirst), QStringLiteral("one"));
    EXPECT_EQ(passwords.getHostPassword(QHostAddress(QStringLiteral("::1"))), QStringLiteral("late"));
    // kSecond's only key was in a group, so it has no entry and falls back to the plain password.
    EXPECT_EQ(passwords.getHostPassword(kSecond), QStringLiteral("plain"));
    EXPECT_TRUE(lines.all().contains(QStringLiteral("Invalid address \"word\"")));
    EXPECT_TRUE(lines.all().contains(QStringLiteral("Invalid address \"group/10.0.0.2\"")));
    EXPECT_TRUE(lines.all().contains(QStringLiteral("Password for \"10.0.0.1\" valid")));
    // Texts in the file are read as they stand: the store is not asked.
    EXPECT_TRUE(store->requests.isEmpty());
}

TEST_F(PasswordStoreTest, hostPasswordsFallBackToThePlainPassword)
{
    passwords.setPlainPassword(QStringLiteral("plain"));
    // An empty but non-null password is an entry of its own and does not fall back.
    passwords.setHostPassword(kFirst, QString(""));
    passwords.setHostPassword(kSecond, QStringLiteral("own"));
    // A null address is refused. The "null address" row reads a null text for it and logs "Invalid
    // host password request".
    passwords.setHostPassword(QHostAddress(), QStringLiteral("ignored"));
    struct Row
    {
        std::string name;
        QHostAddress host;
        QString expected;
    };
    // Null and empty expected texts are told apart: the isNull check below compares them, because
    // EXPECT_EQ counts a null and an empty QString as equal.
    const std::vector<Row> rows = {
        { "stored empty", kFirst, QString("") },
        { "own password", kSecond, QStringLiteral("own") },
        { "no entry", kThird, QStringLiteral("plain") },
        { "null address", QHostAddress(), QString() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString password = passwords.getHostPassword(row.host);
        EXPECT_EQ(password, row.expected);
        EXPECT_EQ(password.isNull(), row.expected.isNull());
    }
    EXPECT_TRUE(lines.all().contains(QStringLiteral("Invalid host password request")));
    // Lines stores each log line as its level number, a space, then the text, hence the %1 prefix.
    EXPECT_TRUE(lines.all().contains(
        QStringLiteral("%1 Encrypted password not found for 10.0.0.3. Using plain password...")
            .arg(int(LOG_TRACE))));
    EXPECT_TRUE(lines.all().contains(
        QStringLiteral("%1 Encrypted password found for 10.0.0.2.").arg(int(LOG_TRACE))));

    // Only the first call removes an entry and returns true. A second call, a host with no entry
    // and the null address all give false.
    EXPECT_TRUE(passwords.unsetHostPassword(kSecond));
    EXPECT_FALSE(passwords.unsetHostPassword(kSecond));
    EXPECT_FALSE(passwords.unsetHostPassword(kThird));
    EXPECT_FALSE(passwords.unsetHostPassword(QHostAddress()));
    // With its entry gone, kSecond falls back to the plain password.
    EXPECT_EQ(passwords.getHostPassword(kSecond), QStringLiteral("plain"));

    // Drops the plain password along with the host entries, so even kFirst's empty password now
    // reads as null.
    passwords.clearPasswords();
    EXPECT_TRUE(passwords.getPlainPassword().isNull());
    EXPECT_TRUE(passwords.getHostPassword(kFirst).isNull());
}

TEST_F(PasswordStoreTest, aSaveAndALoadRestoreTheHostsButNotThePlainPassword)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    passwords.setPlainPassword(QStringLiteral("plain"));
    passwords.setHostPassword(kFirst, QStringLiteral("first secret"));
    passwords.setHostPassword(kSecond, QString(""));
    passwords.save(file);

    // Built on the same store, so it can read the secrets the save wrote.
    PasswordManager loaded(store);
    loaded.setHostPassword(kThird, QStringLiteral("replaced"));
    // A missing file makes load return false and leaves the map as it was: kThird keeps
    // "replaced".
    EXPECT_FALSE(loaded.load(path(QStringLiteral("missing.ini"))));
    EXPECT_EQ(loaded.getHostPassword(kThird), QStringLiteral("replaced"));
    // A successful load replaces the whole map, so kThird's entry is dropped.
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.getHostPassword(kFirst), QStringLiteral("first secret"));
    EXPECT_EQ(loaded.getHostPassword(kSecond), QString(""));
    // The whole map was replaced, and the plain password was never saved.
    EXPECT_TRUE(loaded.getHostPassword(kThird).isNull());
    EXPECT_TRUE(loaded.getPlainPassword().isNull());
}

// While the store answers, the file names every host but holds no password:
// a null value for each one in the store, an empty value for an empty one.
TEST_F(PasswordStoreTest, anAnsweringStoreKeepsEveryPasswordOutOfTheFile)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    passwords.setHostPassword(kFirst, QStringLiteral("first secret"));
    passwords.setHostPassword(kSecond, QString(""));
    passwords.setHostPassword(kThird, QStringLiteral("third secret"));
    passwords.save(file);

    // Only the non-empty passwords reach the store. Each of them leaves @Invalid() in the file,
    // and the empty one is written as an empty value.
    EXPECT_EQ(fileText(file), QByteArray("[General]\n10.0.0.1=@Invalid()\n10.0.0.2=\n10.0.0.3=@Invalid()\n"));
    EXPECT_EQ(
        store->secrets,
        (std::map<QString, QString> { { QStringLiteral("10.0.0.1"), QStringLiteral("first secret") },
                                      { QStringLiteral("10.0.0.3"), QStringLiteral("third secret") } }));
    EXPECT_TRUE(lines.warnings().isEmpty());

    PasswordManager loaded(store);
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.getHostPassword(kFirst), QStringLiteral("first secret"));
    EXPECT_EQ(loaded.getHostPassword(kSecond), QString(""));
    EXPECT_EQ(loaded.getHostPassword(kThird), QStringLiteral("third secret"));
    // Neither secret may appear in any log or debug line of the save or the load.
    EXPECT_FALSE(pwtest::anyLineHolds(lines.all(),
                                      { QStringLiteral("first secret"), QStringLiteral("third secret") }));
}

// Once the store stops answering, that password and the rest go to the file
// as texts, in a file only its owner may read, with one warning per save.
TEST_F(PasswordStoreTest, aStoreThatStopsAnsweringLeavesTheRestInTheFileReadableByItsOwnerOnly)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    ASSERT_TRUE(pwtest::writeText(file, "[General]\n10.0.0.9=kept\n"));
    // The file is made readable by group and others, to show that the save narrows it to its
    // owner.
    ASSERT_TRUE(QFile::setPermissions(file,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    passwords.setHostPassword(kFirst, QStringLiteral("first secret"));
    passwords.setHostPassword(kSecond, QStringLiteral("second secret"));
    passwords.setHostPassword(kThird, QStringLiteral("third secret"));
    store->answers = 1;
    passwords.save(file);

    EXPECT_EQ(fileText(file),
              QByteArray("[General]\n10.0.0.1=@Invalid()\n10.0.0.2=second secret\n"
                         "10.0.0.3=third secret\n10.0.0.9=kept\n"));
    EXPECT_EQ(QFile::permissions(file), pwtest::ownerOnly());
    // Nothing more is asked of a store that failed once in this save.
    EXPECT_EQ(store->requests,
              (QStringList { QStringLiteral("write 10.0.0.1"), QStringLiteral("write 10.0.0.2") }));
    // A single warning for the whole save, however many passwords fell back to the file.
    EXPECT_EQ(lines.warnings(), QStringList { kWarning + file });

    // answer() has counted answers down to 0, so this save fails as well and warns once more.
    passwords.save(file);
    EXPECT_EQ(lines.warnings(), (QStringList { kWarning + file, kWarning + file }));
    // No line may hold any of the three secrets, since each of them contains "secret".
    EXPECT_FALSE(pwtest::anyLineHolds(lines.all(), { QStringLiteral("secret") }));
}

TEST_F(PasswordStoreTest, nullValuesTheStoreCannotAnswerLoadNothingAndSurviveASave)
{
    struct Row
    {
        std::string name;
        int answers;
        QString warning;
    };
    // A null value that loads nothing: a store that answers but has no entry (NotFound), or a
    // store that does not answer (Failed). Each gives its own warning.
    const std::vector<Row> rows = {
        { "not in the store", INT_MAX,
          QStringLiteral("Download password for 10.0.0.2 not found in the keyring") },
        { "no answer", 0,
          QStringLiteral("Download password for 10.0.0.2 not loaded: the keyring does not answer") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so the warnings compared are only that row's.
        lines.clear();
        const QString file = path(QStringLiteral("passwords.ini"));
        ASSERT_TRUE(pwtest::writeText(file, "[General]\n10.0.0.1=first\n10.0.0.2=@Invalid()\n"));
        store->secrets.clear();
        store->answers = row.answers;
        PasswordManager loaded(store);
        loaded.setPlainPassword(QStringLiteral("plain"));
        ASSERT_TRUE(loaded.load(file));
        EXPECT_EQ(loaded.getHostPassword(kFirst), QStringLiteral("first"));
        EXPECT_EQ(loaded.getHostPassword(kSecond), QStringLiteral("plain"));
        EXPECT_EQ(lines.warnings(), QStringList { row.warning });

        // The store answers again for the save.
        store->answers = INT_MAX;
        loaded.save(file);
        EXPECT_EQ(fileText(file), QByteArray("[General]\n10.0.0.1=@Invalid()\n10.0.0.2=@Invalid()\n"));
        EXPECT_EQ(store->secrets,
                  (std::map<QString, QString> { { QStringLiteral("10.0.0.1"), QStringLiteral("first") } }));
    }
}

// The key "10.0.0.1" comes before "10.0.0.2": the first failed read stops
// the store being asked for the rest of that load.
TEST_F(PasswordStoreTest, aLoadAsksAStoreThatDoesNotAnswerOnlyOnce)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    ASSERT_TRUE(
        pwtest::writeText(file, "[General]\n10.0.0.1=@Invalid()\n10.0.0.2=@Invalid()\n10.0.0.3=third\n"));
    // answers = 0 fails every request from the first.
    store->answers = 0;
    ASSERT_TRUE(passwords.load(file));
    // One read, though two entries hold @Invalid().
    EXPECT_EQ(store->requests, QStringList { QStringLiteral("read 10.0.0.1") });
    // Two warnings are expected, though the store was asked only once.
    EXPECT_EQ(lines.warnings().size(), 2);
    // Text entries still load after the store has failed.
    EXPECT_EQ(passwords.getHostPassword(kThird), QStringLiteral("third"));
}

// The desktop's keyring with no session bus to reach it: every password
// falls back to the file.
class PasswordFileTest : public PasswordStoreTest
{
protected:
    // Runs before each test's body and replaces nothing in the base, which has no SetUp of its
    // own.
    void SetUp() override
    {
        // A bus address that names no socket: the keyring fails at once, and
        // the machine's own keyring is never reached.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                QFile::encodeName(QStringLiteral("unix:path=") + path(QStringLiteral("no-bus"))));
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    // Built with no store, which the class comment calls the desktop's keyring. It is reached here
    // through the dead bus address.
    PasswordManager keyring;
};

TEST_F(PasswordFileTest, withoutAKeyringPasswordsAreWrittenAsTextsWithAWarningAtEachSave)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    // The file is created first, so that its mode can be set before the save.
    ASSERT_TRUE(pwtest::writeText(file, ""));
    ASSERT_TRUE(QFile::setPermissions(file,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    keyring.setHostPassword(kFirst, QStringLiteral("first secret"));
    keyring.setHostPassword(kSecond, QString(""));
    keyring.save(file);
    // Without a keyring the password is written as its text, and the empty one as an empty value.
    EXPECT_EQ(fileText(file), QByteArray("[General]\n10.0.0.1=first secret\n10.0.0.2=\n"));
    EXPECT_EQ(QFile::permissions(file), pwtest::ownerOnly());
    EXPECT_EQ(lines.warnings(), QStringList { kWarning + file });

    keyring.save(file);
    EXPECT_EQ(lines.warnings(), (QStringList { kWarning + file, kWarning + file }));
    EXPECT_FALSE(pwtest::anyLineHolds(lines.all(), { QStringLiteral("first secret") }));

    PasswordManager loaded;
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.getHostPassword(kFirst), QStringLiteral("first secret"));
}

TEST_F(PasswordFileTest, aKeyringEntryLoadsNothingWithoutAKeyringAndStaysInTheFile)
{
    const QString file = path(QStringLiteral("passwords.ini"));
    ASSERT_TRUE(pwtest::writeText(file, "[General]\n10.0.0.1=first\n10.0.0.2=@Invalid()\n"));
    keyring.setPlainPassword(QStringLiteral("plain"));
    // The load returns true even though one entry loaded nothing.
    ASSERT_TRUE(keyring.load(file));
    EXPECT_EQ(keyring.getHostPassword(kFirst), QStringLiteral("first"));
    EXPECT_EQ(keyring.getHostPassword(kSecond), QStringLiteral("plain"));
    EXPECT_EQ(lines.warnings(),
              QStringList {
                  QStringLiteral("Download password for 10.0.0.2 not loaded: the keyring does not answer") });

    keyring.save(file);
    EXPECT_EQ(fileText(file), QByteArray("[General]\n10.0.0.1=first\n10.0.0.2=@Invalid()\n"));
}

} // namespace
