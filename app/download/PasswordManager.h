// The passwords of download servers: one per host address, and one plain
// password for every host without its own.
//
// The settings file names each host, one key per host address, but holds no
// password while the desktop's keyring answers: a password goes to the
// keyring (service "vorteqlite", keyed by the address) and its key gets a
// null value. Only when the keyring fails or does not answer are that
// password and the rest of a save written to the file as texts, in a file
// readable by its owner only, with a WARNING. An empty password stays an
// empty value. Loading reads a null value back from the keyring; a text
// loads as it stands and moves to the keyring at the next save that reaches
// one. No log line holds a password.
//
// Operations run on the calling thread; a keyring request waits in an event
// loop of that thread.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSettings;
class SecretStore;

class PasswordManager : public QObject
{
    Q_OBJECT
public:
    // Passwords in the desktop's keyring.
    PasswordManager();
    // Passwords in the given store.
    explicit PasswordManager(std::shared_ptr<SecretStore> p_kStore);
    ~PasswordManager() override;

    // The service under which the passwords are kept in the keyring.
    static const QString kKeyringService;

public slots:
    void setPlainPassword(const QString& p_sPassword);
    QString getPlainPassword();
    // A null address does nothing.
    void setHostPassword(const QHostAddress& p_kHost, const QString& p_sPassword);
    // The host's own password, or the plain one for a host without one; a
    // null string for a null address.
    QString getHostPassword(const QHostAddress& p_kHost);
    // Whether the host had a password of its own.
    bool unsetHostPassword(const QHostAddress& p_sHost);
    // Forgets every password, the plain one too.
    void clearPasswords();
    // Writes every host; keys of hosts not held here stay as they are.
    void save(QSettings& p_kSettings);
    void save(const QString& p_sFilePath);
    // Replaces the host passwords by those of the settings; the plain
    // password stays.
    bool load(QSettings& p_kSettings);
    // False, changing nothing, when the file does not exist.
    bool load(const QString& p_sFilePath);

private:
    Q_DISABLE_COPY(PasswordManager)

    QString m_sPlainPassword;
    std::map<QString, QString> m_kHostPasswords;
    std::shared_ptr<SecretStore> m_pkStore;
};
