/*
 * Runs a QTcpServer subclass on a thread of its own. For each connection it optionally switches to
 * server-side TLS, collects the request head, records the parsed request and answers with the
 * script the handler returns. The public object only starts and stops that thread. The constructor
 * moves the Worker there and makes it listen through a blocking queued call, and the destructor
 * deletes it there the same way before stopping the thread. Steps run in order on the worker
 * thread, and a pause or a closed gate parks the script in a single-shot timer until it resumes.
 * The request list is the only state read from the test thread, and it is guarded by a mutex.
 */
#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <set>

#include <sys/socket.h>

namespace {

// How often a closed gate is looked at again.
constexpr int kGatePollMs = 10;

} // namespace

// Once moved to the server's thread, its socket maps and each handler call are touched only from
// that thread, because every connection and timer uses the Worker or a socket as its context.
class ScriptedHttpServer::Worker : public QTcpServer
{
public:
    Worker(Handler p_fHandler, const Tls& p_kTls)
        : m_fHandler(std::move(p_fHandler))
        , m_kTls(p_kTls)
    {
    }

    // Called from the test thread; it returns a copy taken under the mutex, so the caller never
    // sees the vector while the worker appends to it.
    std::vector<Request> requests() const
    {
        QMutexLocker locker(&m_kMutex);
        return m_kRequests;
    }

protected:
    // Sockets are children of the Worker, so any still open when it is deleted go with it. With a
    // certificate the handshake starts at once and the client's certificate is not checked;
    // without one the socket is plain TCP.
    void incomingConnection(qintptr p_iDescriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (!m_kTls.certificate.isNull()) {
            QSslSocket* secure = new QSslSocket(this);
            secure->setSocketDescriptor(p_iDescriptor);
            secure->setLocalCertificate(m_kTls.certificate);
            secure->setPrivateKey(m_kTls.key);
            secure->setPeerVerifyMode(QSslSocket::VerifyNone);
            secure->startServerEncryption();
            socket = secure;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(p_iDescriptor);
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // Both sets drop the pointer before the deferred deletion, so a later socket at the same
        // address does not inherit this connection's state.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_kPending.erase(socket);
            m_kAnswered.erase(socket);
            socket->deleteLater();
        });
    }

private:
    // Each connection is answered once. Bytes are gathered until the blank line, as in "GET /a
    // HTTP/1.1\r\nHost: x\r\n\r\n", and any body after it is ignored. The request is recorded
    // before the handler runs, so requests() shows it even while its script is still pending.
    void onReadable(QTcpSocket* p_pkSocket)
    {
        // Read even when the connection is already answered, so the socket's buffer is drained.
        const QByteArray bytes = p_pkSocket->readAll();
        if (m_kAnswered.count(p_pkSocket) != 0) {
            return; // further input is ignored
        }
        QByteArray& head = m_kPending[p_pkSocket];
        head += bytes;
        const int end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const Request request = parse(head.left(end));
        m_kPending.erase(p_pkSocket);
        m_kAnswered.insert(p_pkSocket);
        {
            QMutexLocker locker(&m_kMutex);
            m_kRequests.push_back(request);
        }
        // The script is shared so that the timers resuming it keep it alive after this call
        // returns.
        runSteps(p_pkSocket, std::make_shared<Script>(m_fHandler(request)), 0);
    }

    // Lines are split on LF only, and trimmed() removes the CR left over from CRLF. The start line
    // is split on single spaces, and method or path is empty when missing. A line with no colon,
    // or with a colon first, is skipped, so "Host: x" yields the pair (Host, x).
    static Request parse(const QByteArray& p_kHead)
    {
        Request request;
        const QList<QByteArray> lines = p_kHead.split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.path = start.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.append({ lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
            }
        }
        return request;
    }

    // Runs steps from p_iNext until one parks or ends the script; a script that runs out ends in a
    // graceful disconnect. The timers use the socket as context, so a resumption is dropped if the
    // socket is deleted first.
    void runSteps(QTcpSocket* p_pkSocket, std::shared_ptr<Script> p_kScript, size_t p_iNext)
    {
        for (size_t i = p_iNext; i < p_kScript->size(); ++i) {
            const Step& step = (*p_kScript)[i];
            switch (step.kind) {
            case Step::Write:
                p_pkSocket->write(step.bytes);
                break;
            case Step::Pause:
                // Resumes at the step after this one.
                QTimer::singleShot(step.ms, p_pkSocket, [this, p_pkSocket, p_kScript, i] {
                    runSteps(p_pkSocket, p_kScript, i + 1);
                });
                return;
            // Nothing is scheduled, so the connection stays open until the peer leaves or the
            // server is destroyed.
            case Step::Hold:
                return;
            case Step::Close:
                p_pkSocket->disconnectFromHost();
                return;
            case Step::Reset: {
                // What was written goes out first; then the connection is
                // closed at once with no lingering: the peer gets a reset.
                p_pkSocket->flush();
                // Linger on with a zero timeout makes the close done by abort() send a reset.
                const linger noLinger { 1, 0 };
                ::setsockopt(int(p_pkSocket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                             sizeof(noLinger));
                p_pkSocket->abort();
                return;
            }
            // A closed gate is checked again every kGatePollMs, resuming at this same step; an
            // open gate breaks out of the switch to the next step.
            case Step::WaitFor:
                if (*step.gate) {
                    break;
                }
                QTimer::singleShot(kGatePollMs, p_pkSocket,
                                   [this, p_pkSocket, p_kScript, i] { runSteps(p_pkSocket, p_kScript, i); });
                return;
            }
        }
        p_pkSocket->disconnectFromHost();
    }

    Handler m_fHandler;
    Tls m_kTls;
    // Request heads being received, and connections answered already.
    std::map<QTcpSocket*, QByteArray> m_kPending;
    std::set<QTcpSocket*> m_kAnswered;
    mutable QMutex m_kMutex;
    std::vector<Request> m_kRequests;
};

// Names are compared case-insensitively; the first match's value is returned, or a null array when
// no header has that name.
QByteArray ScriptedHttpServer::Request::header(const QByteArray& p_kName) const
{
    for (const auto& header : headers) {
        if (header.first.toLower() == p_kName.toLower()) {
            return header.second;
        }
    }
    return QByteArray();
}

// Counts every header of that name in any letter case, so a repeated header gives 2 or more and an
// absent one 0.
int ScriptedHttpServer::Request::count(const QByteArray& p_kName) const
{
    int found = 0;
    for (const auto& header : headers) {
        found += header.first.toLower() == p_kName.toLower() ? 1 : 0;
    }
    return found;
}

// The blocking call returns only after listen() has run on the worker thread, so serverPort() is
// read after it; the port stays 0 if listening failed.
ScriptedHttpServer::ScriptedHttpServer(Handler p_fHandler, const Tls& p_kTls)
{
    m_pkWorker = new Worker(std::move(p_fHandler), p_kTls);
    m_pkWorker->moveToThread(&m_kThread);
    m_kThread.start();
    Worker* const worker = m_pkWorker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->listen(QHostAddress(QHostAddress::LocalHost), 0); },
        Qt::BlockingQueuedConnection);
    m_iPort = m_pkWorker->serverPort();
}

// The Worker is deleted on its own thread, where its sockets and timers live, before that thread's
// event loop is stopped and joined.
ScriptedHttpServer::~ScriptedHttpServer()
{
    Worker* const worker = m_pkWorker;
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_kThread.quit();
    m_kThread.wait();
}

quint16 ScriptedHttpServer::port() const
{
    return m_iPort;
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const
{
    return m_pkWorker->requests();
}

// For example, response(200, "OK", {}, "abc") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 3\r\nConnection: close\r\n\r\nabc". With p_bContentLength false, only the close marks the body's
// end.
QByteArray ScriptedHttpServer::response(int p_iStatus, const QByteArray& p_kReason,
                                        const QList<QPair<QByteArray, QByteArray>>& p_kHeaders,
                                        const QByteArray& p_kBody, bool p_bContentLength)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(p_iStatus) + ' ' + p_kReason + "\r\n";
    for (const auto& header : p_kHeaders) {
        text += header.first + ": " + header.second + "\r\n";
    }
    if (p_bContentLength) {
        text += "Content-Length: " + QByteArray::number(p_kBody.size()) + "\r\n";
    }
    text += "Connection: close\r\n\r\n";
    return text + p_kBody;
}

// Each factory fills just the fields its kind uses and leaves the rest zero or null.
ScriptedHttpServer::Step ScriptedHttpServer::write(const QByteArray& p_kBytes)
{
    return Step { Step::Write, p_kBytes, 0, nullptr };
}

ScriptedHttpServer::Step ScriptedHttpServer::pause(int p_iMs)
{
    return Step { Step::Pause, QByteArray(), p_iMs, nullptr };
}

ScriptedHttpServer::Step ScriptedHttpServer::hold()
{
    return Step { Step::Hold, QByteArray(), 0, nullptr };
}

ScriptedHttpServer::Step ScriptedHttpServer::close()
{
    return Step { Step::Close, QByteArray(), 0, nullptr };
}

ScriptedHttpServer::Step ScriptedHttpServer::reset()
{
    return Step { Step::Reset, QByteArray(), 0, nullptr };
}

ScriptedHttpServer::Step ScriptedHttpServer::waitFor(std::shared_ptr<const std::atomic<bool>> p_kGate)
{
    return Step { Step::WaitFor, QByteArray(), 0, std::move(p_kGate) };
}
