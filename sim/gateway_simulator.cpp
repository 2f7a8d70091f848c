// The gateway simulator: listening ports, client connections, the configuration dialogue, the
// virtual CAN bus shared by every data client, and the injected faults.
#include "sim/gateway_simulator.h"

#include "protocol/can_frame_dialects.h"
#include "sim/config_service.h"
#include "sim/log_text.h"
#include "sim/traffic_generator.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace talvex::sim {

namespace {

using protocol::CanFrame;
using protocol::FrameDialect;

constexpr qsizetype kMaxLineLength = 1024;
// A client that stops reading must not make the simulator hoard memory: beyond this much
// unsent output its frames are dropped, as a full controller buffer would drop them.
constexpr qint64 kMaxPendingOutput = 8 * 1024 * 1024;
constexpr int kSplitGapMs = 20;
constexpr int kCloseGraceMs = 1000;
constexpr int kGarbageTickMs = 50;
constexpr int kGeneratorTickMs = 2;
// How soon a change made through faults() starts or stops the unsolicited and garbage timers.
constexpr int kFaultCheckMs = 100;
const QByteArray kDefaultsLine = "99$P1141800000000FFFFFFFF00";

enum class ClientKind { Config, Data, Slcan };

struct Client {
    ClientKind kind;
    QTcpSocket *socket;
    QString name; // "config#1", "data#2", "slcan#3"
    QByteArray line;
    bool discarding = false; // inside an over-long line: skip to its carriage return
    bool slcanOpen = false;
    bool slcanListenOnly = false;
    bool slcanTimestamps = false;
    QByteArray out;           // frames gathered during one pass, written at once
    bool overflowing = false; // frames are being dropped because the client does not read
};

// The frame text with its timestamp (when timestampMs >= 0) and a carriage return.
void appendFrame(QByteArray &out, FrameDialect dialect, const CanFrame &frame, int timestampMs)
{
    char text[protocol::kMaxFrameTextLength + 1];
    std::size_t length = protocol::writeFrame(
        dialect, frame,
        timestampMs >= 0 ? std::optional<std::uint16_t>(std::uint16_t(timestampMs)) : std::nullopt,
        text);
    text[length++] = '\r';
    out.append(text, qsizetype(length));
}

bool isHexText(const char *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

class GatewaySimulator::Private {
public:
    Private(GatewaySimulator *owner, Options opts) : q(owner), options(std::move(opts)) {}

    GatewaySimulator *q;
    Options options;
    QTcpServer configServer;
    QTcpServer dataServer;
    QTcpServer slcanServer;
    std::vector<std::unique_ptr<Client>> clients;
    QString error;
    quint16 refusedDataPort = 0;
    QList<QByteArray> configLog;
    QByteArray dataLog;
    int nextClientNumber = 1;
    int requestsHandled = 0;
    int repliesSinceDrop = 0;
    int pendingReplies = 0;
    QElapsedTimer clock;
    QTimer faultCheckTimer;
    QTimer unsolicitedTimer;
    QTimer garbageTimer;
    qint64 garbageLastMs = 0;
    double garbageCarry = 0;
    QTimer generatorTimer;
    QElapsedTimer generatorClock;
    std::optional<TrafficGenerator> generator;

    bool logging() const
    {
        return q->isSignalConnected(QMetaMethod::fromSignal(&GatewaySimulator::logLine));
    }
    void log(const QString &line)
    {
        if (logging())
            Q_EMIT q->logLine(line);
    }
    void logBytes(const Client &c, const char *arrow, const QByteArray &bytes)
    {
        if (logging())
            Q_EMIT q->logLine(c.name + QLatin1Char(' ') + QLatin1String(arrow) + QLatin1Char(' ') +
                              escapedBytes(bytes));
    }

    Client *find(const QTcpSocket *socket) const
    {
        for (const auto &c : clients) {
            if (c->socket == socket)
                return c.get();
        }
        return nullptr;
    }

    int count(ClientKind kind) const
    {
        int n = 0;
        for (const auto &c : clients)
            n += c->kind == kind ? 1 : 0;
        return n;
    }

    bool timestampsOn() const
    {
        const QByteArray &p = options.state.canParameters;
        return p.size() >= 20 && p[19] == '1';
    }
    int timestampMs() const { return int(clock.elapsed() % protocol::kTimestampWrapMs); }

    void accept(QTcpServer &server, ClientKind kind);
    void removeClosed(QTcpSocket *socket);
    void close(Client *c);
    void dropAll();

    void onReadyRead(Client *c);
    void onConfigCommand(Client *c, const QByteArray &command);
    bool splits(const QByteArray &command, bool query) const;
    void sendConfigReply(Client *c, const QByteArray &reply, bool split);
    void writeConfig(QTcpSocket *socket, const QByteArray &bytes);
    void afterReply();

    void splitLines(Client *c, const QByteArray &bytes);
    void handleDataLine(Client *c, const char *line, qsizetype length);
    void handleSlcanLine(Client *c, const char *line, qsizetype length);
    void forward(const CanFrame &frame, const Client *sender);
    void flush();

    void syncFaultTimers();
    void sendUnsolicited();
    void sendGarbage();
    void generate();
};

void GatewaySimulator::Private::accept(QTcpServer &server, ClientKind kind)
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto client = std::make_unique<Client>();
        client->kind = kind;
        client->socket = socket;
        const char *prefix = kind == ClientKind::Config
                                 ? "config#"
                                 : (kind == ClientKind::Data ? "data#" : "slcan#");
        client->name = QLatin1String(prefix) + QString::number(nextClientNumber++);
        Client *c = client.get();
        clients.push_back(std::move(client));
        log(c->name + QStringLiteral(" connected from ") + socket->peerAddress().toString() +
            QLatin1Char(':') + QString::number(socket->peerPort()));
        QObject::connect(socket, &QTcpSocket::readyRead, q, [this, c] { onReadyRead(c); });
        // Queued, so that a connection never vanishes from under a loop over the clients.
        QObject::connect(
            socket, &QTcpSocket::disconnected, q,
            [this, guarded = QPointer<QTcpSocket>(socket)] {
                if (guarded)
                    removeClosed(guarded);
            },
            Qt::QueuedConnection);
        if (kind == ClientKind::Config && !options.faults.greet.isEmpty()) {
            logBytes(*c, "->", options.faults.greet);
            socket->write(options.faults.greet);
        }
        syncFaultTimers();
    }
}

void GatewaySimulator::Private::removeClosed(QTcpSocket *socket)
{
    // A connection that the simulator closed itself is already gone from the list.
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if ((*it)->socket == socket) {
            log((*it)->name + QStringLiteral(" closed by the peer"));
            clients.erase(it);
            QObject::disconnect(socket, nullptr, q, nullptr);
            socket->deleteLater();
            return;
        }
    }
}

void GatewaySimulator::Private::close(Client *c)
{
    QTcpSocket *socket = c->socket;
    log(c->name + QStringLiteral(" closing"));
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if (it->get() == c) {
            clients.erase(it);
            break;
        }
    }
    QObject::disconnect(socket, nullptr, q, nullptr);
    // What was written before the close still goes out; a peer that never reads is cut off.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

void GatewaySimulator::Private::dropAll()
{
    std::vector<Client *> doomed;
    for (const auto &c : clients) {
        if (c->kind != ClientKind::Slcan)
            doomed.push_back(c.get());
    }
    for (Client *c : doomed)
        close(c);
}

void GatewaySimulator::Private::onReadyRead(Client *c)
{
    const QByteArray bytes = c->socket->readAll();
    if (bytes.isEmpty())
        return;
    switch (c->kind) {
    case ClientKind::Config:
        onConfigCommand(c, bytes);
        return;
    case ClientKind::Data:
        if (options.recordTraffic)
            dataLog.append(bytes);
        Q_EMIT q->dataBytesReceived(bytes);
        break;
    case ClientKind::Slcan:
        break;
    }
    splitLines(c, bytes);
    flush();
}

void GatewaySimulator::Private::onConfigCommand(Client *c, const QByteArray &command)
{
    if (options.recordTraffic)
        configLog.append(command);
    logBytes(*c, "<-", command);
    Q_EMIT q->configCommandReceived(command);
    syncFaultTimers();

    const Faults &faults = options.faults;
    if (faults.silentAfter >= 0 && requestsHandled >= faults.silentAfter) {
        log(c->name + QStringLiteral(" (silent: no answer)"));
        return;
    }
    ++requestsHandled;
    if (faults.dropAfter >= 0 && repliesSinceDrop >= faults.dropAfter) {
        repliesSinceDrop = 0;
        log(QStringLiteral("dropping every connection"));
        dropAll();
        return;
    }
    const ConfigOutcome outcome = handleConfigCommand(options.state, command, faults.reject);
    if (outcome.restart) {
        applyRestart(options.state);
        log(QStringLiteral("restart: IP address %1, closing every connection")
                .arg(QString::fromLatin1(options.state.ipAddress)));
        dropAll();
        return;
    }
    if (!outcome.reply.isEmpty())
        sendConfigReply(c, outcome.reply, splits(command, outcome.query));
}

bool GatewaySimulator::Private::splits(const QByteArray &command, bool query) const
{
    const Faults &faults = options.faults;
    if (!faults.split)
        return false;
    if (faults.splitOnly.isEmpty())
        return true;
    // A query names itself exactly, so that "99#P1" does not also pick the bit timing "99#P1B".
    return std::any_of(faults.splitOnly.begin(), faults.splitOnly.end(),
                       [&](const QByteArray &chosen) {
                           return query ? command == chosen : command.startsWith(chosen);
                       });
}

void GatewaySimulator::Private::sendConfigReply(Client *c, const QByteArray &reply, bool split)
{
    const Faults &faults = options.faults;
    if (faults.delayMs <= 0 && !split) {
        writeConfig(c->socket, reply);
        afterReply();
        return;
    }
    ++pendingReplies;
    const QPointer<QTcpSocket> socket = c->socket;
    QTimer::singleShot(std::max(0, faults.delayMs), Qt::PreciseTimer, q,
                       [this, socket, reply, split = split && reply.size() >= 2] {
                           if (!split) {
                               if (socket && find(socket))
                                   writeConfig(socket, reply);
                               --pendingReplies;
                               afterReply();
                               return;
                           }
                           const qsizetype half = reply.size() / 2;
                           if (socket && find(socket))
                               writeConfig(socket, reply.left(half));
                           QTimer::singleShot(kSplitGapMs, Qt::PreciseTimer, q,
                                              [this, socket, reply, half] {
                                                  if (socket && find(socket))
                                                      writeConfig(socket, reply.mid(half));
                                                  --pendingReplies;
                                                  afterReply();
                                              });
                       });
}

void GatewaySimulator::Private::writeConfig(QTcpSocket *socket, const QByteArray &bytes)
{
    if (const Client *c = find(socket))
        logBytes(*c, "->", bytes);
    socket->write(bytes);
}

void GatewaySimulator::Private::afterReply()
{
    ++repliesSinceDrop;
    const int limit = options.faults.dropAfter;
    if (limit < 0 || repliesSinceDrop < limit)
        return;
    repliesSinceDrop = 0;
    log(QStringLiteral("dropping every connection after %1 replies").arg(limit));
    dropAll();
}

void GatewaySimulator::Private::splitLines(Client *c, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    while (p < end) {
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', std::size_t(end - p)));
        const char *segmentEnd = cr ? cr : end;
        const char *const resume = cr ? cr + 1 : end;
        if (c->discarding) {
            c->discarding = cr == nullptr;
            p = resume;
            continue;
        }
        const qsizetype length = segmentEnd - p;
        if (c->line.size() + length > kMaxLineLength) {
            logBytes(*c, "<-", QByteArrayLiteral("(line longer than 1024 bytes, discarded)"));
            c->out.append('\a');
            c->line.clear();
            c->discarding = cr == nullptr;
            p = resume;
            continue;
        }
        if (!cr) {
            c->line.append(p, length);
            break;
        }
        const auto handle = [this, c](const char *line, qsizetype n) {
            if (c->kind == ClientKind::Slcan)
                handleSlcanLine(c, line, n);
            else
                handleDataLine(c, line, n);
        };
        if (c->line.isEmpty()) {
            handle(p, length);
        } else {
            c->line.append(p, length);
            handle(c->line.constData(), c->line.size());
            c->line.clear();
        }
        p = resume;
    }
}

void GatewaySimulator::Private::handleDataLine(Client *c, const char *line, qsizetype length)
{
    if (logging())
        logBytes(*c, "<-", QByteArray(line, length) + '\r');
    if (const auto frame = protocol::parseGatewayFrame({line, std::size_t(length)})) {
        forward(*frame, c);
        return;
    }
    // The utility writes the CAN parameter defaults here as well; it is no frame and no error.
    if (length == kDefaultsLine.size() &&
        std::memcmp(line, kDefaultsLine.constData(), std::size_t(length)) == 0)
        return;
    logBytes(*c, "->", QByteArrayLiteral("\a"));
    c->out.append('\a');
}

void GatewaySimulator::Private::handleSlcanLine(Client *c, const char *line, qsizetype length)
{
    const QByteArray text(line, length);
    if (logging())
        logBytes(*c, "<-", text + '\r');
    QByteArray answer = QByteArrayLiteral("\r");
    const char first = length > 0 ? line[0] : '\0';
    const auto isCommand = [&](const char *name, qsizetype argLength) {
        const auto nameLength = qsizetype(std::strlen(name));
        return length == nameLength + argLength && std::memcmp(line, name, nameLength) == 0;
    };
    if (first == 't' || first == 'T' || first == 'r' || first == 'R') {
        if (c->slcanOpen && !c->slcanListenOnly) {
            if (const auto frame = protocol::parseSlcanFrame({line, std::size_t(length)})) {
                forward(*frame, c);
                return;
            }
        }
        answer = QByteArrayLiteral("\a");
    } else if (text == "O") {
        c->slcanOpen = true;
        c->slcanListenOnly = false;
    } else if (text == "L") {
        c->slcanOpen = true;
        c->slcanListenOnly = true;
    } else if (text == "C") {
        c->slcanOpen = false;
    } else if (length == 2 && first == 'S' && line[1] >= '0' && line[1] <= '8') {
    } else if (isCommand("s", 4) && isHexText(line + 1, 4)) {
    } else if (text == "Z0" || text == "Z1") {
        c->slcanTimestamps = text == "Z1";
    } else if ((isCommand("M", 8) || isCommand("m", 8)) && isHexText(line + 1, 8)) {
    } else if (length == 2 && first == 'U' && line[1] >= '0' && line[1] <= '6') {
    } else if (text == "X0" || text == "X1") {
    } else if (text == "V") {
        answer = QByteArrayLiteral("V1010\r");
    } else if (text == "N") {
        answer = QByteArrayLiteral("NSIM1\r");
    } else if (text == "F") {
        answer = QByteArrayLiteral("F00\r");
    } else {
        answer = QByteArrayLiteral("\a");
    }
    logBytes(*c, "->", answer);
    c->out.append(answer);
}

void GatewaySimulator::Private::forward(const CanFrame &frame, const Client *sender)
{
    int stamp = -1;
    const bool gatewayStamps = timestampsOn();
    for (const auto &c : clients) {
        if (c->kind == ClientKind::Config || (c.get() == sender && !options.echo))
            continue;
        if (c->kind == ClientKind::Slcan && !c->slcanOpen)
            continue;
        const bool full = c->socket->bytesToWrite() + c->out.size() > kMaxPendingOutput;
        if (full != c->overflowing) {
            c->overflowing = full;
            log(c->name + (full ? QStringLiteral(" does not read: dropping its frames")
                                : QStringLiteral(" reads again")));
        }
        if (full)
            continue;
        const bool stamped = c->kind == ClientKind::Slcan ? c->slcanTimestamps : gatewayStamps;
        if (stamped && stamp < 0)
            stamp = timestampMs();
        appendFrame(c->out,
                    c->kind == ClientKind::Slcan ? FrameDialect::Slcan : FrameDialect::Gateway,
                    frame, stamped ? stamp : -1);
    }
}

void GatewaySimulator::Private::flush()
{
    for (const auto &c : clients) {
        if (!c->out.isEmpty()) {
            c->socket->write(c->out);
            c->out.resize(0);
        }
    }
}

void GatewaySimulator::Private::syncFaultTimers()
{
    const Faults &faults = options.faults;
    const bool unsolicited = !faults.unsolicited.isEmpty() && faults.unsolicitedEveryMs > 0;
    if (!unsolicited) {
        unsolicitedTimer.stop();
    } else if (!unsolicitedTimer.isActive() ||
               unsolicitedTimer.interval() != faults.unsolicitedEveryMs) {
        unsolicitedTimer.start(faults.unsolicitedEveryMs);
    }
    if (faults.garbagePerSecond <= 0) {
        garbageTimer.stop();
    } else if (!garbageTimer.isActive()) {
        garbageLastMs = clock.elapsed();
        garbageCarry = 0;
        garbageTimer.start(kGarbageTickMs);
    }
}

void GatewaySimulator::Private::sendUnsolicited()
{
    syncFaultTimers();
    if (pendingReplies > 0 || options.faults.unsolicited.isEmpty())
        return;
    for (const auto &c : clients) {
        if (c->kind == ClientKind::Config) {
            logBytes(*c, "->", options.faults.unsolicited);
            c->socket->write(options.faults.unsolicited);
        }
    }
}

void GatewaySimulator::Private::sendGarbage()
{
    syncFaultTimers();
    const qint64 now = clock.elapsed();
    garbageCarry += double(now - garbageLastMs) * options.faults.garbagePerSecond / 1000.0;
    garbageLastMs = now;
    const auto bytes = qsizetype(garbageCarry);
    garbageCarry -= double(bytes);
    if (bytes <= 0)
        return;
    auto *random = QRandomGenerator::global();
    for (const auto &c : clients) {
        if (c->kind == ClientKind::Slcan)
            continue;
        QByteArray junk(bytes, Qt::Uninitialized);
        for (char &b : junk)
            b = char(random->bounded(256));
        logBytes(*c, "->", junk);
        c->socket->write(junk);
    }
}

void GatewaySimulator::Private::generate()
{
    qint64 due = generator->takeDue(generatorClock.nsecsElapsed());
    while (due-- > 0)
        forward(generator->next(), nullptr);
    flush();
}

GatewaySimulator::GatewaySimulator(Options options, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(options)))
{
    d->clock.start();
    d->unsolicitedTimer.setTimerType(Qt::PreciseTimer);
    d->generatorTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->configServer, &QTcpServer::newConnection, this,
            [this] { d->accept(d->configServer, ClientKind::Config); });
    connect(&d->dataServer, &QTcpServer::newConnection, this,
            [this] { d->accept(d->dataServer, ClientKind::Data); });
    connect(&d->slcanServer, &QTcpServer::newConnection, this,
            [this] { d->accept(d->slcanServer, ClientKind::Slcan); });
    connect(&d->faultCheckTimer, &QTimer::timeout, this, [this] { d->syncFaultTimers(); });
    connect(&d->unsolicitedTimer, &QTimer::timeout, this, [this] { d->sendUnsolicited(); });
    connect(&d->garbageTimer, &QTimer::timeout, this, [this] { d->sendGarbage(); });
    connect(&d->generatorTimer, &QTimer::timeout, this, [this] { d->generate(); });
}

GatewaySimulator::~GatewaySimulator()
{
    // Sockets must not report their own teardown back into a half-destroyed simulator.
    for (const auto &c : d->clients) {
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        delete c->socket;
    }
    d->clients.clear();
}

bool GatewaySimulator::start()
{
    const Options &o = d->options;
    const auto fail = [this](const char *what, const QTcpServer &server) {
        d->error = QStringLiteral("%1 port: %2").arg(QLatin1String(what), server.errorString());
        d->configServer.close();
        d->dataServer.close();
        d->slcanServer.close();
        return false;
    };
    if (!d->configServer.listen(o.listen, o.configPort))
        return fail("configuration", d->configServer);
    if (!o.faults.refuseData) {
        if (!d->dataServer.listen(o.listen, o.dataPort))
            return fail("data", d->dataServer);
    } else if (o.dataPort != 0) {
        d->refusedDataPort = o.dataPort;
    } else {
        // A port that was free a moment ago and that nobody listens on: a refusing target.
        QTcpServer probe;
        if (probe.listen(o.listen, 0))
            d->refusedDataPort = probe.serverPort();
    }
    if (o.slcanEnabled || o.slcanPort != 0) {
        if (!d->slcanServer.listen(o.listen, o.slcanPort))
            return fail("slcan", d->slcanServer);
    }
    if (o.generateRate > 0) {
        std::optional<CanFrame> fixed;
        if (!o.generateFrame.isEmpty()) {
            fixed = protocol::parseGatewayFrame(
                {o.generateFrame.constData(), std::size_t(o.generateFrame.size())});
            if (!fixed) {
                d->error =
                    QStringLiteral("not a frame text: %1").arg(escapedBytes(o.generateFrame));
                d->configServer.close();
                d->dataServer.close();
                d->slcanServer.close();
                return false;
            }
        }
        d->generator.emplace(o.generateRate, fixed);
        d->generatorClock.start();
        d->generatorTimer.start(kGeneratorTickMs);
        d->log(QStringLiteral("generating %1 frames/s").arg(o.generateRate));
    }
    d->syncFaultTimers();
    d->faultCheckTimer.start(kFaultCheckMs);
    return true;
}

QString GatewaySimulator::errorString() const
{
    return d->error;
}

quint16 GatewaySimulator::configPort() const
{
    return d->configServer.serverPort();
}

quint16 GatewaySimulator::dataPort() const
{
    return d->dataServer.isListening() ? d->dataServer.serverPort() : d->refusedDataPort;
}

quint16 GatewaySimulator::slcanPort() const
{
    return d->slcanServer.serverPort();
}

GatewayState &GatewaySimulator::state()
{
    return d->options.state;
}

Faults &GatewaySimulator::faults()
{
    return d->options.faults;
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
    return d->count(ClientKind::Config);
}

int GatewaySimulator::dataClientCount() const
{
    return d->count(ClientKind::Data);
}

int GatewaySimulator::slcanClientCount() const
{
    return d->count(ClientKind::Slcan);
}

void GatewaySimulator::sendToDataClients(const QByteArray &bytes)
{
    for (const auto &c : d->clients) {
        if (c->kind == ClientKind::Data) {
            d->logBytes(*c, "->", bytes);
            c->socket->write(bytes);
        }
    }
}

void GatewaySimulator::sendToConfigClients(const QByteArray &bytes)
{
    for (const auto &c : d->clients) {
        if (c->kind == ClientKind::Config) {
            d->logBytes(*c, "->", bytes);
            c->socket->write(bytes);
        }
    }
}

void GatewaySimulator::dropAllClients()
{
    d->dropAll();
}

} // namespace talvex::sim
