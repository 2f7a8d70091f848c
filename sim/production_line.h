// SPDX-License-Identifier: MIT
// A production line of new units: each at factory settings with its own MAC, the next one
// appearing at the factory address a while after the one before has left it (restarted at
// another address).
#pragma once

#include "sim/gateway_simulator.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

namespace talvex::sim {

class ProductionLine : public QObject {
    Q_OBJECT
public:
    // options.listen is the factory address; unit i reports options' MAC plus i.
    ProductionLine(int units, int arriveMs, Options options = {}, QObject *parent = nullptr);
    ~ProductionLine() override;

    // Puts the first unit at the factory address; false with errorString() when it cannot listen.
    bool start();
    QString errorString() const { return error_; }

    int size() const { return units_; }
    // Units that have appeared so far, in order; the last may still be at the factory address.
    int appeared() const { return int(gateways_.size()); }
    GatewaySimulator &unit(int index) { return *gateways_.at(std::size_t(index)); }
    quint16 configPort() const { return configPort_; }
    quint16 dataPort() const { return dataPort_; }

Q_SIGNALS:
    void unitArrived(int index);
    void unitLeft(int index, const QHostAddress &address);
    void logLine(const QString &line);

private:
    bool bringNext();

    int units_;
    int arriveMs_;
    Options options_;
    QByteArray firstMac_;
    quint16 configPort_ = 0;
    quint16 dataPort_ = 0;
    std::vector<std::unique_ptr<GatewaySimulator>> gateways_;
    QTimer arrival_;
    QString error_;
};

} // namespace talvex::sim
