/*
 * Keeps one password per host address, plus a plain password for hosts without one, and persists
 * the host passwords to a settings file while the secrets themselves go to a SecretStore, by
 * default the desktop keyring. save() offers each non-empty password to the store. It writes a
 * null value under the host's key when the store takes the password, and the text itself when the
 * store refuses. load() reads the keys back and asks the store for each null value. Each call
 * stops asking the store after its first failure. Neither save() nor load() touches the plain
 * password.
 */
#include "PasswordManager.h"

#include "KeychainSecretStore.h"
#include "MessageHandler.h"
#include "SettingsFile.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QVariant>

#include <utility>
#include <vector>

// Entries written under another service name are not looked up by load().
const QString PasswordManager::kKeyringService = QStringLiteral("vorteqlite");

namespace {

void log(LOGLEVEL p_eLevel, const QString& p_sText)
{
    MessageHandler::instance()->logMessage(p_eLevel, p_sText);
}

// Makes the settings file readable and writable by its owner only, creating
// it when missing, before passwords are written into it; the toolkit keeps
// the mode when it rewrites the file.
void restrictToOwner(const QString& p_sFile)
{
    // Without a file name there is nothing to create or restrict.
    if (p_sFile.isEmpty()) {
        return;
    }
    if (!QFile::exists(p_sFile)) {
        QFile file(p_sFile);
        // Opening for append creates the file empty without truncating one that appeared
        // meanwhile, so its mode can be set before any password is written.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            log(LOG_ERROR,
                QStringLiteral("Cannot create %1 before writing passwords: %2")
                    .arg(p_sFile, file.errorString()));
            return;
        }
    }
    // Owner read and write only, mode 0600 on Unix.
    if (!QFile::setPermissions(p_sFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        log(LOG_ERROR, QStringLiteral("Cannot make %1 readable by its owner only").arg(p_sFile));
    }
}

} // namespace

PasswordManager::PasswordManager()
    : PasswordManager(std::make_shared<KeychainSecretStore>(kKeyringService))
{
}

PasswordManager::PasswordManager(std::shared_ptr<SecretStore> p_kStore)
    : QObject(nullptr)
    , m_pkStore(std::move(p_kStore))
{
}

PasswordManager::~PasswordManager() = default;

void PasswordManager::setPlainPassword(const QString& p_sPassword)
{
    m_sPlainPassword = p_sPassword;
}

QString PasswordManager::getPlainPassword()
{
    return m_sPlainPassword;
}

void PasswordManager::setHostPassword(const QHostAddress& p_kHost, const QString& p_sPassword)
{
    // A null address is ignored rather than kept under its empty text form.
    if (p_kHost.isNull()) {
        return;
    }
    qDebug("setHostPassword");
    // Keys are the address's text form, as load() also produces, so both sides agree on the
    // spelling of a host.
    m_kHostPasswords[p_kHost.toString()] = p_sPassword;
}

QString PasswordManager::getHostPassword(const QHostAddress& p_kHost)
{
    if (p_kHost.isNull()) {
        qDebug("Invalid host password request");
        return QString();
    }
    const QString host = p_kHost.toString();
    const auto entry = m_kHostPasswords.find(host);
    if (entry != m_kHostPasswords.end()) {
        log(LOG_TRACE, QStringLiteral("Encrypted password found for ") + host + QLatin1Char('.'));
        return entry->second;
    }
    log(LOG_TRACE,
        QStringLiteral("Encrypted password not found for ") + host
            + QStringLiteral(". Using plain password..."));
    // A host without an entry of its own gets the plain password, which may itself be empty.
    return m_sPlainPassword;
}

bool PasswordManager::unsetHostPassword(const QHostAddress& p_sHost)
{
    if (p_sHost.isNull()) {
        return false;
    }
    // On a map, erase returns 0 or 1 removed entries.
    return m_kHostPasswords.erase(p_sHost.toString()) != 0;
}

void PasswordManager::clearPasswords()
{
    qDebug("Clear passwords");
    m_sPlainPassword = QString();
    m_kHostPasswords.clear();
}

void PasswordManager::save(QSettings& p_kSettings)
{
    // Values are gathered first and written only after the loop, so that restrictToOwner() can
    // tighten the file's mode before any clear-text password reaches it.
    std::vector<std::pair<QString, QVariant>> values;
    // After the first refusal the store is not asked again during this save. For hosts A, B and C
    // with B refused, A gets a null value, while B and C are written as text.
    bool keyringAnswers = true;
    bool inClear = false;
    for (const auto& entry : m_kHostPasswords) {
        const QString& host = entry.first;
        const QString& password = entry.second;
        if (password.isEmpty()) {
            // An empty password is kept as an empty text, which load() reads back as an empty
            // password without asking the keyring.
            values.emplace_back(host, QStringLiteral(""));
            continue;
        }
        if (keyringAnswers) {
            QString error;
            if (m_pkStore->write(host, password, error) == SecretStore::Done) {
                // Written "@Invalid()", which no text reads back as.
                values.emplace_back(host, QVariant());
                continue;
            }
            keyringAnswers = false;
            log(LOG_TRACE, QStringLiteral("Keyring refused the password for %1: %2").arg(host, error));
        }
        values.emplace_back(host, password);
        inClear = true;
    }
    if (inClear) {
        restrictToOwner(p_kSettings.fileName());
        log(LOG_WARNING,
            QStringLiteral("Download passwords are stored without protection in ") + p_kSettings.fileName());
    }
    for (const auto& value : values) {
        p_kSettings.setValue(value.first, value.second);
    }
}

void PasswordManager::save(const QString& p_sFilePath)
{
    // sync() forces the write, so status() reports whether it succeeded.
    const std::unique_ptr<QSettings> settings = SettingsFile::open(p_sFilePath);
    save(*settings);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        log(LOG_ERROR, QStringLiteral("Cannot write the download passwords to ") + p_sFilePath);
    }
}

bool PasswordManager::load(QSettings& p_kSettings)
{
    // Clearing first makes the file's hosts replace the held ones; hosts missing from the file are
    // forgotten.
    m_kHostPasswords.clear();
    bool keyringAnswers = true;
    for (const QString& key : p_kSettings.allKeys()) {
        QHostAddress address;
        if (!address.setAddress(key)) {
            qDebug() << "Invalid address" << key;
            continue;
        }
        // The key goes through QHostAddress so that getHostPassword() finds it however the file
        // spelled the address.
        const QString host = address.toString();
        const QVariant value = p_kSettings.value(key);
        QString password;
        // save() writes a null QVariant for a keyring password and text otherwise, so validity
        // alone picks the source.
        if (value.isValid()) {
            password = value.toString();
        } else {
            // A null value: the password is in the keyring.
            QString error;
            const SecretStore::Outcome outcome
                = keyringAnswers ? m_pkStore->read(host, password, error) : SecretStore::Failed;
            // A host whose keyring entry is missing is left out, so getHostPassword() gives the
            // plain password for it.
            if (outcome == SecretStore::NotFound) {
                log(LOG_WARNING,
                    QStringLiteral("Download password for %1 not found in the keyring").arg(host));
                continue;
            }
            if (outcome == SecretStore::Failed) {
                // One request that got no answer is enough for this load.
                keyringAnswers = false;
                log(LOG_WARNING,
                    QStringLiteral("Download password for %1 not loaded: the keyring does not answer")
                        .arg(host));
                if (!error.isEmpty()) {
                    log(LOG_TRACE, QStringLiteral("Keyring: ") + error);
                }
                continue;
            }
        }
        m_kHostPasswords[host] = password;
        qDebug() << "Password for" << key << (password.isEmpty() ? "empty" : "valid");
    }
    // Hosts that could not be loaded are only logged; the result is true whatever was loaded.
    return true;
}

bool PasswordManager::load(const QString& p_sFilePath)
{
    if (!QFile::exists(p_sFilePath)) {
        return false;
    }
    const std::unique_ptr<QSettings> settings = SettingsFile::open(p_sFilePath);
    return load(*settings);
}
