// SPDX-License-Identifier: MIT
// Units of a production line, one after another at the factory address.
#include "sim/production_line.h"

#include "sim/fleet.h"

namespace talvex::sim {

ProductionLine::ProductionLine(int units, int arriveMs, Options options, QObject *parent)
    : QObject(parent), units_(units), arriveMs_(arriveMs), options_(std::move(options)),
      firstMac_(options_.state.macAddress)
{
    // Single shot: each later arrival is started only by the restarted handler of the unit before
    // it, so at most one arrival is pending.
    arrival_.setSingleShot(true);
    arrival_.setTimerType(Qt::PreciseTimer);
    connect(&arrival_, &QTimer::timeout, this, [this] {
        // A failed arrival has no caller to return false to, so the error goes out as a log line;
        // no unit is added, nothing is connected to its restarted signal, and the line stops
        // there.
        if (!bringNext())
            Q_EMIT logLine(QStringLiteral("line: ") + error_);
    });
}

ProductionLine::~ProductionLine() = default;

bool ProductionLine::start()
{
    return bringNext();
}

bool ProductionLine::bringNext()
{
    // Only started units are kept, so the number kept so far is the index of the unit to bring
    // next.
    const int index = appeared();
    // Past the last unit there is nothing to bring, and that counts as success.
    if (index >= units_)
        return true;
    Options own = options_;
    own.state.macAddress = macPlus(firstMac_, quint64(index));
    // Every unit on the ports the first one was given or picked.
    if (index > 0) {
        own.configPort = configPort_;
        own.dataPort = dataPort_;
    }
    auto gateway = std::make_unique<GatewaySimulator>(std::move(own));
    GatewaySimulator *unit = gateway.get();
    connect(unit, &GatewaySimulator::logLine, this, [this, index](const QString &line) {
        Q_EMIT logLine(QStringLiteral("unit %1: %2").arg(index + 1).arg(line));
    });
    if (!unit->start()) {
        error_ = QStringLiteral("unit %1: %2").arg(index + 1).arg(unit->errorString());
        return false;
    }
    // The ports are taken from the first unit only after it has started, so every later unit gets
    // the ports it actually listens on.
    if (index == 0) {
        configPort_ = unit->configPort();
        dataPort_ = unit->dataPort();
    }
    // The newest unit's restart away from the factory address is the only one that counts: with
    // two of three units appeared, only index 1 leaving brings unit 3, and a later restart of unit
    // 1 changes nothing.
    connect(unit, &GatewaySimulator::restarted, this, [this, index](const QHostAddress &address) {
        // Leaves the factory address once; the next one is brought a while later.
        if (address == options_.listen || index + 1 != appeared())
            return;
        Q_EMIT unitLeft(index, address);
        // A negative arrival delay is treated as zero.
        arrival_.start(std::max(0, arriveMs_));
    });
    gateways_.push_back(std::move(gateway));
    Q_EMIT logLine(
        QStringLiteral("unit %1 of %2 at %3, MAC %4")
            .arg(index + 1)
            .arg(units_)
            .arg(options_.listen.toString(), QString::fromLatin1(unit->state().macAddress)));
    Q_EMIT unitArrived(index);
    return true;
}

} // namespace talvex::sim
