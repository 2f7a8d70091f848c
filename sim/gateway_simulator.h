// SPDX-License-Identifier: MIT
// An in-process gateway simulator: a real TCP peer speaking the gateway's two text protocols.
#pragma once

#include "sim/options.h"
#include "sim/traffic_counts.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace talvex::sim {

class FaultFlags;

class GatewaySimulator : public QObject {
    Q_OBJECT
public:
    explicit GatewaySimulator(Options options = {}, QObject *parent = nullptr);
    ~GatewaySimulator() override;

    bool start(); // listens; false (with errorString()) when a port cannot be bound
    QString errorString() const;
    quint16 configPort() const;
    // With faults.refuseData: a port on which nothing listens (connecting to it is refused).
    quint16 dataPort() const;
    quint16 slcanPort() const; // 0 when the slcan port is off
    // The pair link's port (TCP and UDP), chosen at start() when options.pair.port is 0.
    quint16 pairPort() const;
    // What the timed bus carried and dropped, and the pair link's state and counts.
    BusStats busStats() const;
    PairStats pairStats() const;

    // Both may be changed between requests; each request reads them afresh. A change made through
    // faults() to the unsolicited or garbage faults takes effect at the next pass of the event
    // loop, one made with setFaults() at once; refuseData only at start(). In a fleet the faults
    // are the whole fleet's.
    GatewayState &state();
    Faults &faults();
    void setFaults(const Faults &faults);

    // Every configuration command received, exactly as it arrived (one entry per data arrival),
    // and every byte received on the data port, in order. For tests to pin the wire texts.
    QList<QByteArray> configCommands() const;
    QByteArray dataReceived() const;
    void clearLogs();

    int configClientCount() const;
    int dataClientCount() const;
    int slcanClientCount() const;
    // Frames the bus did not pass to a client that had stopped reading.
    qint64 framesDropped() const;
    // Writes bytes to every connected data-port client (as the gateway would from its bus).
    void sendToDataClients(const QByteArray &bytes);
    // false: the data port stops reading its clients (as a bus that cannot keep up), true: it
    // reads again.
    void setDataReading(bool reading);
    // Sends bytes on every configuration connection, unasked.
    void sendToConfigClients(const QByteArray &bytes);
    // Closes every configuration and data connection (as a restart would); slcan clients stand
    // for other nodes on the bus and stay.
    void dropAllClients();

    // Where it listens (or will, during a restart).
    QHostAddress address() const;
    // Between a "33reset" and the end of the restart pause: every port refuses connections.
    bool isRestarting() const;
    // Whether a gateway can move to address on this machine: any 127.x address, or an address
    // of one of the machine's interfaces.
    static bool canListenAt(const QHostAddress &address);

Q_SIGNALS:
    // The restart pause has ended: it listens again at address (the one "08" gave it when that
    // is possible here, otherwise the old one), or failed to and says why.
    void restarted(const QHostAddress &address, const QString &error);

public:
Q_SIGNALS:
    void configCommandReceived(const QByteArray &command);
    void dataBytesReceived(const QByteArray &bytes);
    void logLine(const QString &line); // one line per command received and reply sent

private:
    friend class Fleet;
    // A member of a fleet: the fault flags are shared with the other members.
    GatewaySimulator(Options options, std::shared_ptr<FaultFlags> faults, QObject *parent);
    void usePorts(quint16 config, quint16 data, quint16 slcan); // before start()
    void usePairPort(quint16 port);                             // before start()
    void stopListening();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace talvex::sim
