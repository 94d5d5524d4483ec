// Secrets in the desktop's keyring (the Secret Service on the session bus,
// or whatever the keychain library finds), never in a file: the library's
// fallback to a plain file is off. Each request waits at most kTimeoutMs in
// an event loop of the calling thread.
#pragma once

#include "SecretStore.h"

namespace QKeychain {
class Job;
}

class KeychainSecretStore : public SecretStore
{
public:
    static constexpr int kTimeoutMs = 30000;

    // Secrets of the service, one per key.
    explicit KeychainSecretStore(const QString& p_sService);

    Outcome write(const QString& p_sKey, const QString& p_sSecret, QString& p_sError) override;
    Outcome read(const QString& p_sKey, QString& p_sSecret, QString& p_sError) override;

private:
    // Runs the job to its end or to the time-out; p_psText receives a read
    // job's text.
    static Outcome run(QKeychain::Job* p_pkJob, const QString& p_sKey, QString* p_psText, QString& p_sError);

    const QString m_sService;
};
