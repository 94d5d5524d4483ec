// Where the password store keeps passwords out of its settings file: a
// store of secrets by key, such as the desktop's keyring.
#pragma once

#include <QString>

class SecretStore
{
public:
    enum Outcome
    {
        Done = 0,
        NotFound, // nothing is stored under the key
        Failed // no answer, or the store refused; p_sError says why
    };

    virtual ~SecretStore() = default;

    // Stores the secret under the key, replacing any.
    virtual Outcome write(const QString& p_sKey, const QString& p_sSecret, QString& p_sError) = 0;
    // The secret stored under the key.
    virtual Outcome read(const QString& p_sKey, QString& p_sSecret, QString& p_sError) = 0;
};
