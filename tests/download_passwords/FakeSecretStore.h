// A secret store in memory that answers a set number of requests and then
// fails every further one, as a keyring that stops answering would.
#pragma once

#include "SecretStore.h"

#include <QStringList>

#include <climits>
#include <map>

class FakeSecretStore : public SecretStore
{
public:
    Outcome write(const QString& p_sKey, const QString& p_sSecret, QString& p_sError) override
    {
        requests << QStringLiteral("write ") + p_sKey;
        if (!answer(p_sError)) {
            return Failed;
        }
        secrets[p_sKey] = p_sSecret;
        return Done;
    }
    Outcome read(const QString& p_sKey, QString& p_sSecret, QString& p_sError) override
    {
        requests << QStringLiteral("read ") + p_sKey;
        if (!answer(p_sError)) {
            return Failed;
        }
        const auto entry = secrets.find(p_sKey);
        if (entry == secrets.end()) {
            p_sError = QStringLiteral("no such entry");
            return NotFound;
        }
        p_sSecret = entry->second;
        return Done;
    }

    // Requests still answered; INT_MAX: all.
    int answers = INT_MAX;
    std::map<QString, QString> secrets;
    QStringList requests;

private:
    bool answer(QString& p_sError)
    {
        if (answers == 0) {
            p_sError = QStringLiteral("no answer");
            return false;
        }
        if (answers != INT_MAX) {
            --answers;
        }
        return true;
    }
};
