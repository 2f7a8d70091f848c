// SPDX-License-Identifier: MIT
// One change of a gateway's CAN bit rate on a configuration connection of its own, keeping the
// other CAN parameters as the gateway reports them.
#pragma once

#include "gateway/operations.h"
#include "link/gateway_link.h"
#include "link/shared_state.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

namespace talvex::canbus {

// The position of a bit rate in the gateway's baud-rate list; nothing for a rate it lacks.
std::optional<int> baudRateIndex(std::int64_t bitRate);
// "10000, 20000, ... and 1000000 bit/s": the rates the gateway supports, for error texts.
QString supportedBitRates();

class BitRateChange : public QObject {
    Q_OBJECT
public:
    // timeoutMs bounds the connection and each reply.
    BitRateChange(const QString &host, quint16 configPort, int timeoutMs,
                  QObject *parent = nullptr);
    ~BitRateChange() override;

    // Reads the CAN parameters, then sets them again with the baud rate at baudIndex (nothing is
    // written when the gateway has that rate already). done runs once, from the event loop, with
    // an empty text when the gateway acknowledged, else why not; the connection is closed by then.
    void start(int baudIndex, std::function<void(const QString &error)> done);

private:
    void setRate(int baudIndex);
    void finish(const QString &error);

    QString host_;
    int timeoutMs_;
    link::SharedState state_;
    link::GatewayLink link_;
    gateway::Operations operations_;
    QTimer connectDeadline_;
    std::function<void(const QString &)> done_;
};

} // namespace talvex::canbus
