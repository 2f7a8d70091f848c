// SPDX-License-Identifier: MIT
// Finding gateways: each address's configuration port is asked the identity queries, a bounded
// number of addresses at once, each within its own timeout. Only queries are sent.
#pragma once

#include "protocol/address_target.h"
#include "protocol/can_parameters.h"
#include "protocol/gateway_identity.h"

#include <QObject>
#include <QString>
#include <vector>

namespace talvex::gateway {

struct ScanResult {
    enum class Kind { NoAnswer, Other, Gateway };
    protocol::Ipv4 address = 0;
    Kind kind = Kind::NoAnswer;
    protocol::GatewayIdentity identity; // with Gateway
    QString addressText() const { return QString::fromStdString(protocol::formatIpv4(address)); }
};

// What a scan found so far, by kind, and the summary line both the window and talvex-ctl print.
struct ScanTally {
    int gateways = 0;
    int others = 0;
    int silent = 0;

    void add(const ScanResult &result);
    // "254 addresses, 4 gateways, 2 other services, 248 no answer" for a scan of addresses.
    QString summary(int addresses) const;
};

struct ScanOptions {
    quint16 configPort = 10000;
    int jobs = 128;      // addresses at once
    int timeoutMs = 500; // the connection, and each reply
};

// One scan; results arrive as each address ends, finished() once all have (or stop() was called).
class Scanner : public QObject {
    Q_OBJECT
public:
    Scanner(std::vector<protocol::Ipv4> addresses, ScanOptions options, QObject *parent = nullptr);
    ~Scanner() override;

    void start();
    // Ends every probe at once; finished() follows from the event loop.
    void stop();
    bool isRunning() const { return running_; }
    int total() const { return int(addresses_.size()); }
    int done() const { return done_; }
    // Every result so far, sorted by address once the scan has finished.
    const std::vector<ScanResult> &results() const { return results_; }

Q_SIGNALS:
    void addressDone(const talvex::gateway::ScanResult &result);
    void finished();

private:
    class Probe;
    void startNext();
    void probeEnded(Probe *probe, const ScanResult &result);
    // Finishes the scan once no probe runs.
    void probeEndedLast();

    std::vector<protocol::Ipv4> addresses_;
    ScanOptions options_;
    std::size_t next_ = 0;
    int done_ = 0;
    int active_ = 0;
    bool running_ = false;
    std::vector<ScanResult> results_;
    std::vector<Probe *> probes_; // running
};

} // namespace talvex::gateway
