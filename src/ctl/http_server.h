// SPDX-License-Identifier: MIT
// A small HTTP/1.1 server on the event loop for the exporter's pages: GET only, one request per
// connection, and firm bounds on what a client may cost (request size, connections, time).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <functional>

class QTcpSocket;

namespace talvex::ctl {

struct HttpResponse {
    int status = 200;
    QByteArray contentType; // empty: plain text in UTF-8
    QByteArray body;
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qsizetype requestBytes = 8192; // request line and headers
        int connections = 64;          // open at once; the oldest idle one makes room
        int requestMs = 10000;         // to send the whole request, and again to take the reply
    };
    // Answers a request for path; calls respond once, now or later. respond may be called after
    // the client is gone: the response is then dropped.
    using Handler = std::function<void(const QString &path, const QUrlQuery &query,
                                       std::function<void(const HttpResponse &)> respond)>;

    HttpServer(Handler handler, Limits limits, QObject *parent = nullptr);
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    quint16 port() const { return server_.serverPort(); }

private:
    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, bool head, const HttpResponse &response);
    void drop(QTcpSocket *socket);

    Handler handler_;
    Limits limits_;
    QTcpServer server_;
    QList<QTcpSocket *> reading_; // still sending their request, oldest first
    int open_ = 0;
};

} // namespace talvex::ctl
