// SPDX-License-Identifier: MIT
// Output, overflow and closing of one client connection.
#include "sim/connection.h"

#include "protocol/can_frame_dialects.h"

#include <QTimer>

namespace talvex::sim {

namespace {

// A peer still connected this long after close() is aborted.
constexpr int kCloseGraceMs = 1000;

} // namespace

Connection::Connection(QTcpSocket *socket, QObject *context, QString name,
                       GatewayObserver &observer)
    : socket_(socket), context_(context), name_(std::move(name)), observer_(observer)
{
    // Turns off the TCP send delay, so short replies leave at once instead of waiting to be
    // merged.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

Connection::~Connection()
{
    if (socket_) {
        // The socket must not report its own teardown back into a port being destroyed.
        QObject::disconnect(socket_, nullptr, context_, nullptr);
        delete socket_;
    }
}

void Connection::flush()
{
    if (out_.isEmpty())
        return;
    // Once cut off, gathered output is discarded instead of written, but out_ is still emptied.
    if (!cutOff_) {
        socket_->write(out_);
        // Checked after the write, so the bound includes what was just queued.
        cutOffBeyondBound();
    }
    out_.resize(0);
}

void Connection::write(const QByteArray &bytes)
{
    // Writes to a cut-off client are dropped without being logged.
    if (cutOff_)
        return;
    observer_.logBytes(name_, "->", bytes);
    socket_->write(bytes);
    cutOffBeyondBound();
}

void Connection::cutOffBeyondBound()
{
    // Example: 1,048,577 unsent bytes exceed the 1,048,576-byte bound and cut the client off.
    if (socket_->bytesToWrite() <= kMaxUnsentOutput)
        return;
    cutOff_ = true;
    if (observer_.logging())
        observer_.log(
            name_ +
            QStringLiteral(" cut off: it left more than %1 bytes unread").arg(kMaxUnsentOutput));
    socket_->abort();
}

bool Connection::overflowing()
{
    if (cutOff_)
        return true;
    // Room for the longest frame text and its carriage return: frames alone never cut a
    // client off.
    const bool full =
        socket_->bytesToWrite() + out_.size() + qint64(protocol::kMaxFrameTextLength) + 1 >
        kMaxUnsentOutput;
    // Logs only when the state changes, not for each dropped frame.
    if (full != overflowing_) {
        overflowing_ = full;
        if (observer_.logging())
            observer_.log(name_ + (full ? QStringLiteral(" does not read: dropping its frames")
                                        : QStringLiteral(" reads again")));
    }
    return full;
}

void Connection::close()
{
    if (observer_.logging())
        observer_.log(name_ + QStringLiteral(" closing"));
    // Released first, so the owner's handlers never see this disconnect.
    QTcpSocket *socket = release();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // disconnectFromHost can finish at once when nothing is left to send. The timer is tied to the
    // socket, so it does nothing once the socket has been deleted.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

QTcpSocket *Connection::release()
{
    // Cuts the owner's handlers off from the socket's later signals. The caller now owns the
    // socket.
    QObject::disconnect(socket_, nullptr, context_, nullptr);
    return std::exchange(socket_, nullptr);
}

} // namespace talvex::sim
