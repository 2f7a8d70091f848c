// SPDX-License-Identifier: MIT
// A probe per address: connect, the identity queries one after another, each reply being the
// next arrival (the gateway's one-arrival-one-reply rule).
#include "gateway/scan.h"

#include "protocol/config_replies.h"
#include "protocol/text.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <array>
#include <utility>

namespace talvex::gateway {

namespace {

QString plural(int count, const char *one, const char *many)
{
    return QString::fromStdString(protocol::plural(count, one, many));
}

} // namespace

void ScanTally::add(const ScanResult &result)
{
    switch (result.kind) {
    case ScanResult::Kind::Gateway:
        ++gateways;
        break;
    case ScanResult::Kind::Other:
        ++others;
        break;
    case ScanResult::Kind::NoAnswer:
        ++silent;
        break;
    }
}

QString ScanTally::summary(int addresses) const
{
    return QStringLiteral("%1, %2, %3, %4 no answer")
        .arg(plural(addresses, "address", "addresses"), plural(gateways, "gateway", "gateways"),
             plural(others, "other service", "other services"))
        .arg(silent);
}

class Scanner::Probe : public QObject {
public:
    Probe(Scanner &scanner, protocol::Ipv4 address, const ScanOptions &options)
        : QObject(&scanner), scanner_(scanner), timeoutMs_(options.timeoutMs)
    {
        result_.address = address;
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        // A reply still held for its rest is taken as it stands when the time is up.
        connect(&timer_, &QTimer::timeout, this, [this] { held_.isEmpty() ? end() : take(); });
        connect(&socket_, &QTcpSocket::connected, this, [this] {
            connected_ = true;
            ask();
        });
        connect(&socket_, &QTcpSocket::readyRead, this, [this] { replied(); });
        connect(&socket_, &QTcpSocket::errorOccurred, this, [this] { end(); });
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    // Apart from the constructor: a refusal can be reported inside connectToHost().
    void start(const QHostAddress &address, quint16 port)
    {
        timer_.start(timeoutMs_);
        socket_.connectToHost(address, port);
    }

    // Ends now: what was learnt so far decides the kind.
    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        timer_.stop();
        socket_.disconnect(this);
        socket_.abort();
        if (connected_ && result_.kind != ScanResult::Kind::Gateway)
            result_.kind = ScanResult::Kind::Other;
        scanner_.probeEnded(this, result_);
    }

private:
    void ask()
    {
        const std::string_view query = step_ < protocol::kIdentityQueries.size()
                                           ? protocol::kIdentityQueries[step_]
                                           : protocol::kIdentityBitTimingQuery;
        socket_.write(query.data(), qint64(query.size()));
        timer_.start(timeoutMs_);
    }

    // The reply code of the query asked, for joining a reply that TCP split.
    int replyCode() const
    {
        static constexpr std::array<int, 4> kCodes{protocol::kReplyFirmware, protocol::kReplyMode,
                                                   protocol::kReplyMac,
                                                   protocol::kReplyCanParameters};
        return step_ < kCodes.size() ? kCodes[step_] : protocol::kReplyBitTiming;
    }

    void replied()
    {
        held_ += socket_.readAll();
        // Joined as the status read joins it: a reply that can still become whole waits.
        if (protocol::incompleteReplyLength(
                replyCode(), std::string_view(held_.constData(), std::size_t(held_.size()))))
            return;
        take();
    }

    void take()
    {
        const QByteArray bytes = std::exchange(held_, {});
        const std::string_view reply(bytes.constData(), std::size_t(bytes.size()));
        protocol::GatewayIdentity &identity = result_.identity;
        const bool ok = step_ < protocol::kIdentityQueries.size()
                            ? protocol::takeIdentityReply(identity, step_, reply)
                            : protocol::takeBitTimingReply(identity, reply);
        if (!ok) {
            // A gateway's bit timing is a detail; everything else already told what it is.
            if (step_ >= protocol::kIdentityQueries.size())
                result_.kind = ScanResult::Kind::Gateway;
            end();
            return;
        }
        ++step_;
        if (step_ == protocol::kIdentityQueries.size() &&
            identity.baudRate == protocol::kUserDefinedBaud) {
            ask();
            return;
        }
        if (step_ >= protocol::kIdentityQueries.size()) {
            result_.kind = ScanResult::Kind::Gateway;
            end();
            return;
        }
        ask();
    }

    Scanner &scanner_;
    int timeoutMs_;
    QTcpSocket socket_;
    QTimer timer_;
    QByteArray held_; // the first part of a reply that TCP split
    ScanResult result_;
    std::size_t step_ = 0;
    bool connected_ = false;
    bool ended_ = false;
};

Scanner::Scanner(std::vector<protocol::Ipv4> addresses, ScanOptions options, QObject *parent)
    : QObject(parent), addresses_(std::move(addresses)), options_(options)
{
    options_.jobs = std::max(1, options_.jobs);
    results_.reserve(addresses_.size());
}

Scanner::~Scanner() = default;

void Scanner::start()
{
    running_ = true;
    if (addresses_.empty()) {
        running_ = false;
        QTimer::singleShot(0, this, &Scanner::finished);
        return;
    }
    while (active_ < options_.jobs && next_ < addresses_.size())
        startNext();
}

void Scanner::stop()
{
    if (!running_)
        return;
    next_ = addresses_.size();
    // Each end removes its probe from the list.
    while (!probes_.empty())
        probes_.back()->end();
}

void Scanner::startNext()
{
    ++active_;
    const protocol::Ipv4 address = addresses_[next_++];
    auto *probe = new Probe(*this, address, options_);
    probes_.push_back(probe);
    probe->start(QHostAddress(address), options_.configPort);
}

void Scanner::probeEnded(Probe *probe, const ScanResult &result)
{
    probe->deleteLater();
    probes_.erase(std::remove(probes_.begin(), probes_.end(), probe), probes_.end());
    --active_;
    ++done_;
    results_.push_back(result);
    Q_EMIT addressDone(result);
    if (next_ < addresses_.size() && running_) {
        // From the event loop: an address that fails at once (no route) would otherwise start
        // the next inside this call, and a whole block would nest that deep.
        ++active_;
        QMetaObject::invokeMethod(
            this,
            [this] {
                --active_;
                if (running_ && next_ < addresses_.size())
                    startNext();
                else
                    probeEndedLast();
            },
            Qt::QueuedConnection);
        return;
    }
    probeEndedLast();
}

void Scanner::probeEndedLast()
{
    if (active_ == 0 && running_) {
        running_ = false;
        std::sort(results_.begin(), results_.end(),
                  [](const ScanResult &a, const ScanResult &b) { return a.address < b.address; });
        // From the event loop, so that a caller's own addressDone handling has run.
        QTimer::singleShot(0, this, &Scanner::finished);
    }
}

} // namespace talvex::gateway
