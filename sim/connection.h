// SPDX-License-Identifier: MIT
// One client connection of a simulated gateway: its socket, its name in the log, the partial line
// between arrivals and the output gathered for one write.
#pragma once

#include "sim/observer.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <cstring>

namespace talvex::sim {

// Client names count across the ports of one gateway: "config#1", "data#2", "slcan#3".
class ClientNumbers {
public:
    QString next(const char *kind) { return QLatin1String(kind) + QString::number(next_++); }

private:
    int next_ = 1;
};

class Connection {
public:
    static constexpr qsizetype kMaxLineLength = 1024;
    // Output a client may leave unread: a client that stops reading must not make the simulator
    // hoard memory. Frames beyond it are dropped; any other output beyond it cuts the client off.
    static constexpr qint64 kMaxUnsentOutput = 1024 * 1024;

    // Takes the socket over: deleted with the connection, or left to finish a close(). context is
    // the object that the owner's handlers of the socket's signals are connected with.
    Connection(QTcpSocket *socket, QObject *context, QString name, GatewayObserver &observer);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QTcpSocket *socket() const { return socket_; }
    const QString &name() const { return name_; }

    // Calls handle(const char *line, qsizetype length) for each line ended by a carriage return,
    // keeping a partial line for the next arrival. A line longer than kMaxLineLength is skipped
    // up to its carriage return and answered with a BEL, so an endless line costs no memory.
    template<typename Handle> void splitLines(const QByteArray &bytes, Handle &&handle);

    // Output gathered during one pass (frames, answers) and written at once by flush().
    QByteArray &pending() { return out_; }
    void flush();
    // Writes at once, logging what is written.
    void write(const QByteArray &bytes);

    // Whether one more frame would take the unsent output beyond kMaxUnsentOutput: it is then
    // dropped, as a full controller buffer would drop it. Logs each change.
    bool overflowing();
    // Cut off for leaving more than kMaxUnsentOutput unread: the socket is aborted, its output
    // discarded, and the port removes the connection once the socket reports it.
    bool isCutOff() const { return cutOff_; }

    // Closes from this side: what was written still goes out; a peer that never reads is cut off
    // after a grace period. The socket no longer belongs to this connection afterwards.
    void close();
    // Forgets the socket, whose deletion the caller has arranged.
    QTcpSocket *release();

private:
    QTcpSocket *socket_;
    QObject *context_;
    QString name_;
    GatewayObserver &observer_;
    QByteArray line_;
    bool discarding_ = false; // inside an over-long line: skip to its carriage return
    QByteArray out_;
    bool overflowing_ = false;
    bool cutOff_ = false;

    void cutOffBeyondBound();
};

template<typename Handle> void Connection::splitLines(const QByteArray &bytes, Handle &&handle)
{
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    while (p < end) {
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', std::size_t(end - p)));
        const char *segmentEnd = cr ? cr : end;
        const char *const resume = cr ? cr + 1 : end;
        if (discarding_) {
            discarding_ = cr == nullptr;
            p = resume;
            continue;
        }
        const qsizetype length = segmentEnd - p;
        if (line_.size() + length > kMaxLineLength) {
            observer_.logBytes(name_, "<-",
                               QByteArrayLiteral("(line longer than 1024 bytes, discarded)"));
            out_.append('\a');
            line_.clear();
            discarding_ = cr == nullptr;
            p = resume;
            continue;
        }
        if (!cr) {
            line_.append(p, length);
            break;
        }
        if (line_.isEmpty()) {
            handle(p, length);
        } else {
            line_.append(p, length);
            handle(line_.constData(), line_.size());
            line_.clear();
        }
        p = resume;
    }
}

} // namespace talvex::sim
