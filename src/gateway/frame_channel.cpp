// SPDX-License-Identifier: MIT
// The CAN data channel of a gateway, read through the frame stream reader.
#include "gateway/frame_channel.h"

namespace talvex::gateway {

namespace {

// Bytes other than printable ASCII are shown as \xNN: text from the network is data.
QString escapedLine(const std::string &text)
{
    QString shown;
    shown.reserve(qsizetype(text.size()));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return shown;
}

} // namespace

FrameChannel::FrameChannel(QObject *parent) : QObject(parent)
{
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        loseChannel(QStringLiteral("no connection to %1:%2 within %3 ms")
                        .arg(socket_.peerName())
                        .arg(socket_.peerPort())
                        .arg(connectTimer_.interval()));
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        connectTimer_.stop();
        // Frames are small and each should go out at once.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Q_EMIT opened();
    });
    // Bounded: a gateway faster than its reader waits in TCP's window, not in this buffer, and
    // each arrival stays a few thousand frames.
    socket_.setReadBufferSize(kReadBufferBytes);
    connect(&socket_, &QTcpSocket::readyRead, this, &FrameChannel::readArrival);
    connect(&socket_, &QTcpSocket::bytesWritten, this, &FrameChannel::outputWritten);
    connect(&socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { loseChannel(socket_.errorString()); });
    connect(&socket_, &QTcpSocket::disconnected, this,
            [this] { loseChannel(QStringLiteral("the gateway closed the data channel")); });
}

FrameChannel::~FrameChannel()
{
    closing_ = true;
    socket_.abort();
}

void FrameChannel::open(const QString &host, quint16 port, int timeoutMs)
{
    close();
    ++attempt_;
    closing_ = false;
    reader_.reset();
    connectTimer_.start(timeoutMs);
    // A connection can fail inside connectToHost (an unreachable network, a broadcast address):
    // that loss is reported from the event loop, like every other, never inside this call.
    opening_ = true;
    socket_.connectToHost(host, port);
    opening_ = false;
}

void FrameChannel::close()
{
    closing_ = true;
    ++attempt_;
    connectTimer_.stop();
    // A connection still being made has nothing to write: it is dropped, not waited for.
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        socket_.flush();
        socket_.disconnectFromHost();
        if (socket_.state() != QAbstractSocket::UnconnectedState)
            socket_.waitForDisconnected(1000);
    }
    socket_.abort();
}

bool FrameChannel::isOpen() const
{
    return socket_.state() == QAbstractSocket::ConnectedState;
}

bool FrameChannel::send(const protocol::CanFrame &frame)
{
    if (!isOpen())
        return false;
    const auto text = protocol::gatewayFrameText(frame);
    if (!text)
        return false;
    char line[protocol::kMaxFrameTextLength + 1];
    text->copy(line, text->size());
    line[text->size()] = '\r';
    return socket_.write(line, qint64(text->size() + 1)) == qint64(text->size() + 1);
}

bool FrameChannel::write(const QByteArray &text)
{
    return isOpen() && socket_.write(text) == text.size();
}

void FrameChannel::readArrival()
{
    const QByteArray bytes = socket_.readAll();
    const std::int64_t now = hostTimeUs();
    items_.clear();
    records_.clear();
    reader_.read({bytes.constData(), std::size_t(bytes.size())}, now, items_, records_);
    frames_.clear();
    std::size_t record = 0;
    for (const protocol::StreamItem &item : items_) {
        switch (item.kind) {
        case protocol::StreamItemKind::Frame:
            frames_.push_back({item.frame, item.timestampMs, now, records_[record++].timeUs});
            break;
        case protocol::StreamItemKind::Bell:
            ++refusals_;
            Q_EMIT refused();
            break;
        case protocol::StreamItemKind::Text:
        case protocol::StreamItemKind::Noise:
            ++otherLines_;
            Q_EMIT otherLineArrived(escapedLine(item.text));
            break;
        }
    }
    if (!frames_.empty()) {
        framesReceived_ += frames_.size();
        Q_EMIT framesArrived(frames_);
    }
}

void FrameChannel::loseChannel(const QString &reason)
{
    if (closing_)
        return;
    if (opening_) {
        closing_ = true;
        connectTimer_.stop();
        socket_.abort();
        const quint64 attempt = attempt_;
        QTimer::singleShot(0, this, [this, attempt, reason] {
            if (attempt == attempt_)
                Q_EMIT lost(reason);
        });
        return;
    }
    closing_ = true;
    connectTimer_.stop();
    // What arrived before the end still counts.
    if (socket_.bytesAvailable() > 0)
        readArrival();
    socket_.abort();
    Q_EMIT lost(reason);
}

} // namespace talvex::gateway
