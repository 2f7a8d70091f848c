// SPDX-License-Identifier: MIT
// The exporter's HTTP server: requests read and bounded on the event loop.
#include "ctl/http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace talvex::ctl {

namespace {

// Maps a status to the reason phrase of the status line; any status not listed gets "Error", so
// the line stays well formed whatever the handler returns.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Each connection's deadline, kept on the socket: its timer is its child.
QTimer *deadline(QTcpSocket *socket)
{
    // The timer that accept() parents to the socket is found again as a direct QTimer child;
    // read() and answer() call this only on sockets that accept() set up.
    return socket->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

HttpServer::HttpServer(Handler handler, Limits limits, QObject *parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits)
{
    connect(&server_, &QTcpServer::newConnection, this, &HttpServer::accept);
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return server_.listen(address, port);
}

void HttpServer::accept()
{
    // One newConnection signal can stand for several pending sockets, so all of them are taken
    // here.
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // A flood of idle connections must not lock scrapes out: the oldest idle one goes.
        if (open_ >= limits_.connections && !reading_.isEmpty())
            drop(reading_.constFirst());
        // Still full means no open connection is idle: all of them wait on the handler or on their
        // reply. For example, with a limit of 2 and both sockets answering, a third is refused.
        if (open_ >= limits_.connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_;
        reading_.append(socket);
        // Holds the bytes received so far, since a header can arrive over several readyRead
        // signals.
        socket->setProperty("request", QByteArray());
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
        timer->start(limits_.requestMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // Closed by the client, or by us once its reply is written.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    }
}

void HttpServer::drop(QTcpSocket *socket)
{
    // The timer, the disconnected signal and eviction in accept() can each reach here; the flag
    // keeps open_ from being lowered twice.
    if (socket->property("dropped").toBool())
        return;
    socket->setProperty("dropped", true);
    reading_.removeOne(socket);
    --open_;
    // Cut off first, so that signals from abort() reach neither read() nor drop().
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpServer::read(QTcpSocket *socket)
{
    // A socket leaves reading_ once its request is complete or rejected.
    if (!reading_.contains(socket)) {
        socket->readAll(); // one request per connection: what follows is ignored
        return;
    }
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0)
        end = request.indexOf("\n\n");
    // No header end yet: the request is refused once its buffered bytes pass the limit, and
    // otherwise kept for the next read. For example, 9,000 bytes with no blank line and a limit of
    // 8,192 get a 431.
    if (end < 0 || end > limits_.requestBytes) {
        if (request.size() > limits_.requestBytes) {
            reading_.removeOne(socket);
            answer(socket, false, {431, {}, "The request is too long.\n"});
        } else {
            socket->setProperty("request", request);
        }
        return;
    }
    reading_.removeOne(socket);
    // The handler may take time, so there is no deadline until answer() starts one.
    deadline(socket)->stop();
    // The request line is the first line, and it must split into exactly three fields on single
    // spaces.
    const QList<QByteArray> line = request.left(request.indexOf('\n')).trimmed().split(' ');
    if (line.size() != 3 || !line.at(2).startsWith("HTTP/1.")) {
        answer(socket, false, {400, {}, "A request line is METHOD TARGET HTTP/1.x.\n"});
        return;
    }
    const bool head = line.at(0) == "HEAD";
    if (line.at(0) != "GET" && !head) {
        answer(socket, false, {405, {}, "Only GET and HEAD are served.\n"});
        return;
    }
    const QUrl url(QString::fromLatin1(line.at(1)), QUrl::StrictMode);
    // Only origin-form targets pass: an absolute URL or "*" does not start with '/'.
    if (!url.isValid() || !line.at(1).startsWith('/')) {
        answer(socket, false, {400, {}, "The request target is not a path.\n"});
        return;
    }
    // The handler may reply later, after the socket has been dropped and deleted.
    QPointer<QTcpSocket> alive(socket);
    handler_(url.path(), QUrlQuery(url), [this, alive, head](const HttpResponse &response) {
        if (alive && !alive->property("dropped").toBool())
            answer(alive, head, response);
    });
}

void HttpServer::answer(QTcpSocket *socket, bool head, const HttpResponse &response)
{
    // A handler that calls back twice still sends only one reply.
    if (socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reason(response.status) + "\r\nContent-Type: " +
                     (response.contentType.isEmpty() ? QByteArray("text/plain; charset=utf-8")
                                                     : response.contentType) +
                     "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                     "\r\nConnection: close\r\n\r\n";
    // HEAD gets the same headers, with the body's Content-Length, but no body.
    if (!head)
        out += response.body;
    // A client that does not take its reply is cut off like one that does not send a request.
    deadline(socket)->start(limits_.requestMs);
    socket->write(out);
    // The socket closes once the reply is written, and its disconnected signal then runs drop().
    socket->disconnectFromHost();
}

} // namespace talvex::ctl
