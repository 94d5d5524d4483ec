// An HTTP(S) server for tests on 127.0.0.1 at an ephemeral port, running on a
// thread of its own. It records every request it receives and answers each by
// a script of steps: write bytes, pause, wait for a gate the test opens, hold
// the connection silent, close, reset.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ScriptedHttpServer
{
public:
    struct Step
    {
        enum Kind
        {
            Write,
            Pause, // waits `ms` before the next step
            Hold, // sends nothing more and keeps the connection open
            Close,
            WaitFor, // waits until `gate` is open
            Reset // ends the connection with a reset, dropping what is unsent
        };
        Kind kind = Close;
        QByteArray bytes;
        int ms = 0;
        std::shared_ptr<const std::atomic<bool>> gate;
    };
    typedef std::vector<Step> Script;

    struct Request
    {
        QByteArray method;
        QByteArray path;
        // In the order received, names as sent.
        QList<QPair<QByteArray, QByteArray>> headers;

        // The value of the first header of that name, any letter case; null
        // when absent.
        QByteArray header(const QByteArray& p_kName) const;
        int count(const QByteArray& p_kName) const;
    };

    typedef std::function<Script(const Request&)> Handler;

    // Certificate and key of a TLS server; without them the server speaks
    // plain HTTP.
    struct Tls
    {
        QSslCertificate certificate;
        QSslKey key;
    };

    explicit ScriptedHttpServer(Handler p_fHandler, const Tls& p_kTls = Tls());
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    quint16 port() const;
    std::vector<Request> requests() const;

    // A whole response: status line, the headers given, Content-Length (when
    // p_bContentLength) and "Connection: close", then the body.
    static QByteArray response(int p_iStatus, const QByteArray& p_kReason,
                               const QList<QPair<QByteArray, QByteArray>>& p_kHeaders,
                               const QByteArray& p_kBody, bool p_bContentLength = true);
    static Step write(const QByteArray& p_kBytes);
    static Step pause(int p_iMs);
    static Step hold();
    static Step close();
    static Step reset();
    // Goes on once the test sets the gate to true.
    static Step waitFor(std::shared_ptr<const std::atomic<bool>> p_kGate);

    class Worker;

private:
    QThread m_kThread;
    Worker* m_pkWorker = nullptr;
    quint16 m_iPort = 0;
};
