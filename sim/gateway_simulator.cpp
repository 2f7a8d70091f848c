// SPDX-License-Identifier: MIT
// The simulator's façade: one gateway's configuration service, data port, slcan port, bus, fault
// injection and traffic generator, put together and reported through one object.
#include "sim/gateway_simulator.h"

#include "sim/config_service.h"
#include "sim/data_port.h"
#include "sim/fault_injector.h"
#include "sim/observer.h"
#include "sim/pair_link.h"
#include "sim/slcan_port.h"
#include "sim/traffic_generator.h"
#include "sim/virtual_bus.h"

#include <QMetaMethod>
#include <QNetworkInterface>
#include <QTimer>
#include <optional>

namespace talvex::sim {

// Builds and wires every part of one gateway and receives their observer callbacks. Members are
// constructed in declaration order, and bus, pair, injector, config, data and slcan take options,
// numbers, flags or bus, all of which are declared earlier. Reordering the field list would hand
// them unconstructed objects.
class GatewaySimulator::Private final : public GatewayObserver {
public:
    Private(GatewaySimulator *owner, Options opts, std::shared_ptr<FaultFlags> sharedFaults)
        : q(owner), options(std::move(opts)), flags(std::move(sharedFaults)),
          bus(options.state, options.echo, options.busTiming, *this),
          pair(bus, options.state, options.pair, *this), injector(*flags),
          config(options.state, injector, numbers, *this), data(bus, numbers, *this),
          slcan(bus, numbers, *this)
    {
        // Closes the configuration and data connections; slcan and pair-link connections are left
        // open.
        config.dropEveryConnection = [this] {
            config.dropAll();
            data.dropAll();
        };
        // The fault timers call this, and it is skipped while a reply is still being written, so
        // unsolicited text never splits a reply.
        injector.sendUnsolicited = [this](const QByteArray &text) {
            // Never in the middle of a reply that is still being written.
            if (!config.replyPending())
                config.sendToClients(text);
        };
        config.restarted = [this](const QByteArray &newAddress) {
            restart(newAddress);
        };
        // Read through the shared flags on each use, so a change to dataClients takes effect
        // without restarting.
        data.setClientLimit([this] { return flags->value().dataClients; });
        injector.sendGarbage = [this](qsizetype count) {
            config.sendToClients(randomBytes(count));
            data.sendToClients(randomBytes(count));
        };
    }

    bool logging() const override
    {
        // True only while something is connected to logLine, so log text is built only when
        // someone receives it.
        return q->isSignalConnected(QMetaMethod::fromSignal(&GatewaySimulator::logLine));
    }
    void log(const QString &line) override { Q_EMIT q->logLine(line); }
    void configCommandReceived(const QByteArray &command) override
    {
        if (options.recordTraffic)
            configLog.append(command);
        Q_EMIT q->configCommandReceived(command);
    }
    void dataBytesReceived(const QByteArray &bytes) override
    {
        if (options.recordTraffic)
            dataLog.append(bytes);
        Q_EMIT q->dataBytesReceived(bytes);
    }

    // Stops every service, so a failed start leaves nothing listening, and errorString() gives the
    // message.
    bool fail(const QString &message)
    {
        error = message;
        stop();
        return false;
    }
    void stop()
    {
        config.stop();
        data.stop();
        slcan.stop();
        pair.stop();
    }
    bool listen()
    {
        const Options &o = options;
        if (!config.start(o.listen, o.configPort))
            return fail(QStringLiteral("configuration port: ") + config.errorString());
        if (!data.start(o.listen, o.dataPort, flags->value().refuseData))
            return fail(QStringLiteral("data port: ") + data.errorString());
        // The slcan port opens only when enabled or given a port. restart() keeps the same
        // condition so that a restart does not open it.
        if ((o.slcanEnabled || o.slcanPort != 0) && !slcan.start(o.listen, o.slcanPort))
            return fail(QStringLiteral("slcan port: ") + slcan.errorString());
        return true;
    }
    // Refuses connections for the restart pause, then listens again on the same ports, at the
    // new IP address when this machine has it.
    void restart(const QByteArray &newAddress)
    {
        // Records the current bound ports, so the gateway comes back on the same ports even when 0
        // let the system pick them.
        movingTo = QHostAddress(QString::fromLatin1(newAddress));
        options.configPort = config.port();
        options.dataPort = data.port();
        if (options.slcanEnabled || options.slcanPort != 0)
            options.slcanPort = slcan.port();
        stop();
        restarting = true;
        // A negative pause is treated as 0. endRestart runs when the single-shot timer fires.
        restartTimer.start(std::max(0, options.restartMs));
        if (logging())
            log(QStringLiteral("restart: answering again at %1 in %2 ms, closing every connection")
                    .arg(answerAddress().toString())
                    .arg(std::max(0, options.restartMs)));
    }
    // Where the restarted gateway listens: the address "08" gave when this machine has it.
    QHostAddress answerAddress() const
    {
        // Moves only when "08" gave an address other than the current one and this machine can
        // bind it; otherwise it stays at the old one.
        if (!movingTo.isNull() && movingTo != options.listen &&
            GatewaySimulator::canListenAt(movingTo))
            return movingTo;
        return options.listen;
    }
    void endRestart()
    {
        restarting = false;
        const QHostAddress wanted = movingTo;
        const QHostAddress old = options.listen;
        QString note;
        if (!wanted.isNull() && wanted != old) {
            if (answerAddress() == wanted)
                options.listen = wanted;
            else
                note = QStringLiteral("%1 is not an address of this machine; staying at %2")
                           .arg(wanted.toString(), old.toString());
        }
        // If the new address fails to bind, whatever started is stopped and the gateway listens
        // again at the old address. The result of that second listen() is not checked.
        if (!listen() && options.listen != old) {
            note = QStringLiteral("cannot listen at %1 (%2); staying at %3")
                       .arg(options.listen.toString(), error, old.toString());
            stop();
            options.listen = old;
            listen();
        }
        // The pair link takes its settings anew, as a restarted gateway does.
        if (!pair.start(options.listen) && logging())
            log(QStringLiteral("pair port: ") + pair.errorString());
        if (logging())
            log(QStringLiteral("restarted: listening at %1%2")
                    .arg(options.listen.toString(),
                         note.isEmpty() ? QString() : QStringLiteral(" (") + note + u')'));
        Q_EMIT q->restarted(options.listen, note);
    }

    GatewaySimulator *q;
    Options options; // its faults unused: the flags hold them
    std::shared_ptr<FaultFlags> flags;
    QString error;
    QList<QByteArray> configLog;
    QByteArray dataLog;
    ClientNumbers numbers;
    VirtualBus bus;
    PairLink pair;
    FaultInjector injector;
    ConfigService config;
    DataPort data;
    SlcanPort slcan;
    std::optional<TrafficGenerator> generator;
    QTimer restartTimer;
    bool restarting = false;
    QHostAddress movingTo; // given by "08" before the restart; null: none
};

// Delegates with a FaultFlags object of its own, built from options.faults. A Fleet uses the other
// constructor to share one.
GatewaySimulator::GatewaySimulator(Options options, QObject *parent)
    : GatewaySimulator(options, std::make_shared<FaultFlags>(options.faults), parent)
{
}

GatewaySimulator::GatewaySimulator(Options options, std::shared_ptr<FaultFlags> faults,
                                   QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(options), std::move(faults)))
{
    // Single-shot and precise, so the restart pause lasts about restartMs and ends once.
    d->restartTimer.setSingleShot(true);
    d->restartTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->restartTimer, &QTimer::timeout, this, [this] { d->endRestart(); });
}

GatewaySimulator::~GatewaySimulator()
{
    // While everything is alive: the pair link's last counts reach the log.
    d->pair.stop();
    d->bus.logCounts();
}

bool GatewaySimulator::start()
{
    const Options &o = d->options;
    // Listening comes first. Any later failure goes through fail(), which stops the ports that
    // were already opened.
    if (!d->listen())
        return false;
    if (o.generateRate > 0) {
        std::optional<protocol::CanFrame> fixed;
        if (!o.generateFrame.isEmpty()) {
            // An empty generateFrame leaves fixed empty. Text that does not parse fails the whole
            // start.
            fixed = protocol::parseGatewayFrame(
                {o.generateFrame.constData(), std::size_t(o.generateFrame.size())});
            if (!fixed)
                return d->fail(
                    QStringLiteral("not a frame text: %1").arg(escapedBytes(o.generateFrame)));
        }
        d->generator.emplace(d->bus, o.generateRate, fixed);
        d->generator->start();
        if (d->logging())
            d->log(QStringLiteral("generating %1 frames/s").arg(o.generateRate));
    }
    if (!d->pair.start(o.listen))
        return d->fail(QStringLiteral("pair port: ") + d->pair.errorString());
    // Last, so the fault timers start only after every port is up.
    d->injector.apply();
    return true;
}

// Takes effect at the next start(); ports already bound are not changed.
void GatewaySimulator::usePorts(quint16 config, quint16 data, quint16 slcan)
{
    d->options.configPort = config;
    d->options.dataPort = data;
    d->options.slcanPort = slcan;
}

void GatewaySimulator::usePairPort(quint16 port)
{
    d->pair.usePort(port);
}

void GatewaySimulator::stopListening()
{
    d->stop();
}

QString GatewaySimulator::errorString() const
{
    return d->error;
}

quint16 GatewaySimulator::configPort() const
{
    return d->config.port();
}

quint16 GatewaySimulator::dataPort() const
{
    return d->data.port();
}

quint16 GatewaySimulator::slcanPort() const
{
    return d->slcan.port();
}

quint16 GatewaySimulator::pairPort() const
{
    return d->pair.port();
}

BusStats GatewaySimulator::busStats() const
{
    return d->bus.stats();
}

PairStats GatewaySimulator::pairStats() const
{
    return d->pair.stats();
}

GatewayState &GatewaySimulator::state()
{
    return d->options.state;
}

Faults &GatewaySimulator::faults()
{
    // Edits the flags in place; the injector follows at the next pass of the event loop.
    return d->flags->edit();
}

void GatewaySimulator::setFaults(const Faults &faults)
{
    d->flags->set(faults);
}

QList<QByteArray> GatewaySimulator::configCommands() const
{
    return d->configLog;
}

QByteArray GatewaySimulator::dataReceived() const
{
    return d->dataLog;
}

void GatewaySimulator::clearLogs()
{
    d->configLog.clear();
    d->dataLog.clear();
}

int GatewaySimulator::configClientCount() const
{
    return d->config.clientCount();
}

int GatewaySimulator::dataClientCount() const
{
    return d->data.clientCount();
}

int GatewaySimulator::slcanClientCount() const
{
    return d->slcan.clientCount();
}

qint64 GatewaySimulator::framesDropped() const
{
    return d->bus.framesDropped();
}

void GatewaySimulator::sendToDataClients(const QByteArray &bytes)
{
    d->data.sendToClients(bytes);
}

void GatewaySimulator::setDataReading(bool reading)
{
    d->data.setReading(reading);
}

void GatewaySimulator::sendToConfigClients(const QByteArray &bytes)
{
    d->config.sendToClients(bytes);
}

void GatewaySimulator::dropAllClients()
{
    // The same path as the drop-after fault: configuration and data connections only.
    d->config.dropEveryConnection();
}

QHostAddress GatewaySimulator::address() const
{
    return d->options.listen;
}

bool GatewaySimulator::isRestarting() const
{
    return d->restarting;
}

bool GatewaySimulator::canListenAt(const QHostAddress &address)
{
    bool ipv4 = false;
    const quint32 value = address.toIPv4Address(&ipv4);
    // Any 127.x.y.z address counts as bindable without asking the interfaces. Any other address
    // must be one of this machine's interface addresses.
    if (ipv4 && (value >> 24) == 127)
        return true;
    return QNetworkInterface::allAddresses().contains(address);
}

} // namespace talvex::sim
