/*
 * Stores and reads secrets in the desktop keyring through the keychain library's password jobs,
 * one blocking request at a time. write() and read() each build a job for the service given at
 * construction and pass it to run(). run() sets the key, turns off the library's plain-file
 * fallback, starts the job and waits in a local event loop until the job's finished signal arrives
 * or the timer fires. It then maps the job's error to a SecretStore outcome: no error is Done, a
 * missing entry is NotFound, and anything else, the time-out included, is Failed.
 */
#include "KeychainSecretStore.h"

#include <QEventLoop>
#include <QTimer>

#include <qt5keychain/keychain.h>

#include <memory>

KeychainSecretStore::KeychainSecretStore(const QString& p_sService)
    : m_sService(p_sService)
{
}

SecretStore::Outcome KeychainSecretStore::write(const QString& p_sKey, const QString& p_sSecret,
                                                QString& p_sError)
{
    // The job is made on the heap because run() may leave its deletion to the library when the
    // keyring does not answer in time.
    auto* job = new QKeychain::WritePasswordJob(m_sService);
    job->setTextData(p_sSecret);
    return run(job, p_sKey, nullptr, p_sError);
}

SecretStore::Outcome KeychainSecretStore::read(const QString& p_sKey, QString& p_sSecret, QString& p_sError)
{
    // Passing &p_sSecret tells run() to copy the job's text back; the secret is written only on
    // Done.
    return run(new QKeychain::ReadPasswordJob(m_sService), p_sKey, &p_sSecret, p_sError);
}

SecretStore::Outcome KeychainSecretStore::run(QKeychain::Job* p_pkJob, const QString& p_sKey,
                                              QString* p_psText, QString& p_sError)
{
    struct Result
    {
        bool finished = false;
        QKeychain::Error error = QKeychain::NoError;
        QString errorString;
        QString text;
    };
    Result result;
    p_pkJob->setKey(p_sKey);
    // A secret never goes to a plain file behind the caller's back.
    p_pkJob->setInsecureFallback(false);
    // run() keeps the deletion to itself, so the job is still alive when the loop returns and can
    // be deleted or handed over as the outcome requires.
    p_pkJob->setAutoDelete(false);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The slot copies the error and text into result before quitting, because the job is deleted
    // or abandoned once the loop returns. The cast to a read job relies on p_psText being non-null
    // only for read jobs.
    QObject::connect(p_pkJob, &QKeychain::Job::finished, &loop,
                     [&result, &loop, p_psText](QKeychain::Job* job) {
                         result.finished = true;
                         result.error = job->error();
                         result.errorString = job->errorString();
                         if (p_psText != nullptr && result.error == QKeychain::NoError) {
                             result.text = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
                         }
                         loop.quit();
                     });
    p_pkJob->start();
    // If the job finished inside start(), the slot has already run and the loop is skipped;
    // otherwise the timer bounds the wait to kTimeoutMs.
    if (!result.finished) {
        timer.start(kTimeoutMs);
        loop.exec();
    }

    if (!result.finished) {
        // The job goes once the keyring answers, if ever.
        QObject::disconnect(p_pkJob, nullptr, &loop, nullptr);
        p_pkJob->setAutoDelete(true);
        // With kTimeoutMs at 30000, the message reads "no answer within 30 s".
        p_sError = QStringLiteral("no answer within %1 s").arg(kTimeoutMs / 1000);
        return Failed;
    }
    delete p_pkJob;
    switch (result.error) {
    case QKeychain::NoError:
        if (p_psText != nullptr) {
            *p_psText = result.text;
        }
        return Done;
    // A missing entry is reported apart from other errors, so callers can tell an absent password
    // from a keyring that refuses.
    case QKeychain::EntryNotFound:
        p_sError = result.errorString;
        return NotFound;
    default:
        p_sError = result.errorString;
        return Failed;
    }
}
