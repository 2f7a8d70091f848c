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
#include <optional>

namespace talvex::sim {

class GatewaySimulator::Private : public GatewayObserver {
public:
    Private(GatewaySimulator *owner, Options opts, std::shared_ptr<FaultFlags> sharedFaults)
        : q(owner), options(std::move(opts)), flags(std::move(sharedFaults)),
          bus(options.state, options.echo, options.busTiming, *this),
          pair(bus, options.state, options.pair, *this), injector(*flags),
          config(options.state, injector, numbers, *this), data(bus, numbers, *this),
          slcan(bus, numbers, *this)
    {
        config.dropEveryConnection = [this] {
            config.dropAll();
            data.dropAll();
        };
        config.restarted = [this] {
            if (!pair.start(options.listen) && logging())
                log(QStringLiteral("pair port: ") + pair.errorString());
        };
        injector.sendUnsolicited = [this](const QByteArray &text) {
            // Never in the middle of a reply that is still being written.
            if (!config.replyPending())
                config.sendToClients(text);
        };
        injector.sendGarbage = [this](qsizetype count) {
            config.sendToClients(randomBytes(count));
            data.sendToClients(randomBytes(count));
        };
    }

    bool logging() const override
    {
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
};

GatewaySimulator::GatewaySimulator(Options options, QObject *parent)
    : GatewaySimulator(options, std::make_shared<FaultFlags>(options.faults), parent)
{
}

GatewaySimulator::GatewaySimulator(Options options, std::shared_ptr<FaultFlags> faults,
                                   QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(options), std::move(faults)))
{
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
    if (!d->config.start(o.listen, o.configPort))
        return d->fail(QStringLiteral("configuration port: ") + d->config.errorString());
    if (!d->data.start(o.listen, o.dataPort, d->flags->value().refuseData))
        return d->fail(QStringLiteral("data port: ") + d->data.errorString());
    if ((o.slcanEnabled || o.slcanPort != 0) && !d->slcan.start(o.listen, o.slcanPort))
        return d->fail(QStringLiteral("slcan port: ") + d->slcan.errorString());
    if (o.generateRate > 0) {
        std::optional<protocol::CanFrame> fixed;
        if (!o.generateFrame.isEmpty()) {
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
    d->injector.apply();
    return true;
}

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

void GatewaySimulator::sendToDataClients(const QByteArray &bytes)
{
    d->data.sendToClients(bytes);
}

void GatewaySimulator::sendToConfigClients(const QByteArray &bytes)
{
    d->config.sendToClients(bytes);
}

void GatewaySimulator::dropAllClients()
{
    d->config.dropEveryConnection();
}

} // namespace talvex::sim
