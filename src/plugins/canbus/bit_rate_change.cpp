// SPDX-License-Identifier: MIT
// Changing a gateway's CAN bit rate through the gateway operations.
#include "bit_rate_change.h"

#include "gateway/can_bit_rate.h"
#include "protocol/can_parameters.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace talvex::canbus {

// Scans indices from 0 up to, but not including, protocol::kUserDefinedBaud and returns the first
// index whose listed rate equals bitRate exactly. A rate that falls between two listed rates gets
// no index.
std::optional<int> baudRateIndex(std::int64_t bitRate)
{
    for (int i = 0; i < protocol::kUserDefinedBaud; ++i) {
        if (gateway::canBaudBitRate(i) == bitRate)
            return i;
    }
    return std::nullopt;
}

// Builds the text from the same indices that baudRateIndex() searches. It joins every rate except
// the last with ", " and puts " and " before the last, so three rates A, B and C give "A, B and C
// bit/s".
QString supportedBitRates()
{
    QStringList rates;
    for (int i = 0; i < protocol::kUserDefinedBaud; ++i)
        rates << QString::number(*gateway::canBaudBitRate(i));
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last +
           QStringLiteral(" bit/s");
}

// The members are built in the order they are declared. state_ comes before link_, which takes it,
// and link_ comes before operations_, which takes link_. The data port is 0 because only the
// configuration channel is ever opened.
BitRateChange::BitRateChange(const QString &host, quint16 configPort, int timeoutMs,
                             QObject *parent)
    : QObject(parent), host_(host), timeoutMs_(timeoutMs),
      link_(state_, link::Ports{0, configPort}), operations_(link_)
{
    state_.GatewayIP = host;
    // The timeout is clamped to the int16 range. For example, 5000 stays 5000, 100000 becomes
    // 32767 and -1 becomes 0.
    state_.ReplyTimeout =
        std::int16_t(std::clamp(timeoutMs, 0, int(std::numeric_limits<std::int16_t>::max())));
    connectDeadline_.setSingleShot(true);
    connectDeadline_.setTimerType(Qt::PreciseTimer);
    QTcpSocket &channel = link_.ConfigChannel();
    connect(&connectDeadline_, &QTimer::timeout, this, [this] {
        finish(QStringLiteral("no connection to the configuration port %1:%2 within %3 ms")
                   .arg(host_)
                   .arg(link_.ports().config)
                   .arg(timeoutMs_));
    });
    // A socket error is turned into a failure only while the connection deadline runs. An error
    // after the connection has succeeded, or after finish() has run, is ignored here.
    connect(&channel, &QTcpSocket::errorOccurred, this, [this, &channel] {
        if (connectDeadline_.isActive())
            finish(QStringLiteral("the configuration port %1:%2: %3")
                       .arg(host_)
                       .arg(link_.ports().config)
                       .arg(channel.errorString()));
    });
}

BitRateChange::~BitRateChange() = default;

void BitRateChange::start(int baudIndex, std::function<void(const QString &error)> done)
{
    done_ = std::move(done);
    // This is connected before the channel opens so that the connected signal cannot be missed.
    // Reaching the port stops the deadline and moves on to reading and writing the parameters.
    connect(&link_.ConfigChannel(), &QTcpSocket::connected, this, [this, baudIndex] {
        connectDeadline_.stop();
        setRate(baudIndex);
    });
    // The deadline starts before the channel opens, so an error raised during opening already
    // finds it active and gets reported.
    connectDeadline_.start(timeoutMs_);
    // Only the configuration channel: the data channel is the device's own, already open.
    link_.openConfigChannel(host_);
}

void BitRateChange::setRate(int baudIndex)
{
    // Only the baud rate changes. Everything else is copied from the status just read, so any
    // parameter the gateway reports comes back to it unchanged.
    operations_.readStatus([this, baudIndex](const gateway::Result &read) {
        const auto &can = operations_.status().can;
        if (!read.accepted() || !can)
            return finish(QStringLiteral("the gateway's CAN parameters could not be read (%1)")
                              .arg(gateway::outcomeText(read.outcome)));
        // If the gateway already runs at the requested rate, the change succeeds without writing
        // anything.
        if (can->baudRate == baudIndex)
            return finish({});
        protocol::CanParameters parameters;
        parameters.canStandard = can->specification;
        parameters.baudRate = baudIndex;
        for (std::size_t i = 0; i < 4; ++i) {
            parameters.acceptanceCode[i] = can->acceptanceCode[i].toStdString();
            parameters.acceptanceMask[i] = can->acceptanceMask[i].toStdString();
        }
        parameters.errorResponse = can->errorResponse;
        parameters.timestampResponse = can->timestampResponse;
        // When the status carries no bit timing, two empty strings are passed instead.
        operations_.setCanParameters(
            parameters, operations_.status().bitTiming.value_or(std::array<QString, 2>{}),
            [this](const gateway::Result &set) {
                if (set.accepted())
                    return finish({});
                QString why = gateway::outcomeText(set.outcome);
                if (!set.detail.isEmpty())
                    why += QStringLiteral(": ") + set.detail;
                finish(QStringLiteral("the gateway did not take the bit rate (%1)").arg(why));
            });
    });
}

// finish() may be reached several times, for example from the deadline and then from a socket
// error. Each call closes the link, but only the first one delivers a result.
void BitRateChange::finish(const QString &error)
{
    connectDeadline_.stop();
    link_.closeChannels();
    // std::exchange empties done_, so any later finish() finds nothing to call. Delivery is queued
    // with this object as context, so if the object is deleted before the event loop runs, done
    // never runs.
    if (auto done = std::exchange(done_, nullptr)) {
        QTimer::singleShot(0, this, [done, error] { done(error); });
    }
}

} // namespace talvex::canbus
