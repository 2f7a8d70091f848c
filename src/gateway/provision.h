// SPDX-License-Identifier: MIT
// Provisioning a line of new units: each one that appears at the factory address gets the
// profile, the next free address of the range and a restart, is verified at its new address and
// recorded in the inventory.
#pragma once

#include "gateway/inventory.h"
#include "gateway/operations.h"
#include "gateway/profile.h"
#include "gateway/profile_apply.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

namespace talvex::gateway {

struct ProvisionOptions {
    QString factory;              // where new units answer
    protocol::AddressRange range; // the addresses that may be given
    int count = 0;                // units to end (rows written); 0: until stopped
    int timeoutMs = 5000;         // connection and reply wait
    int restartTimeoutMs = 30000; // for the unit to answer at its new address
    int waitMs = 0;               // for a unit at the factory address; 0: no limit
    link::Ports ports;
    int pollMs = 100; // between attempts to reach an address that did not answer
};

// One event for the line station: what happens, as it happens.
struct ProvisionEvent {
    enum class Kind {
        Waiting, // for a unit at the factory address
        Unit,    // a unit answered: mac, firmware
        Stage,   // the unit entered stage
        Skipped, // address answers: someone else's
        Already, // mac was provisioned before, at address: take it off the line
        Remove,  // the unit failed and stays at the factory address: take it off the line
        Ended,   // the unit's row was written: row
    };
    Kind kind = Kind::Waiting;
    QString stage;
    QString address;
    InventoryRow row; // mac and firmware from Unit on; whole with Ended
};

class Provisioner : public QObject {
    Q_OBJECT
public:
    Provisioner(Profile profile, ProvisionOptions options, Inventory &inventory,
                QObject *parent = nullptr);
    ~Provisioner() override;

    void start();
    // Ends the run: a unit whose address is not yet sent is abandoned (recorded as failed,
    // "interrupted"); one whose address is set is finished first. A second stop() abandons it
    // as well.
    void stop();

    int ended() const { return ended_; }
    int succeeded() const { return succeeded_; }
    // Why the run ended before its count, if a fault ended it (range used up, a row that could
    // not be written: then also which unit is at which address).
    const QString &error() const { return error_; }
    // Whether the run ended because no unit came within ProvisionOptions::waitMs, and saying so.
    bool waitedOut() const { return !waitedOut_.isEmpty(); }
    const QString &waitedOutText() const { return waitedOut_; }

Q_SIGNALS:
    void eventOccurred(const talvex::gateway::ProvisionEvent &event);
    void finished();

private:
    enum class Stage { Factory, Status, Range, Profile, Address, Restart, Verify, Gone };
    static QString stageName(Stage stage);

    void waitForUnit();
    void tryFactory();
    void readStatus();
    void pickAddress();
    void probeAddress();
    void applyProfile();
    void setAddress();
    void waitAtNewAddress();
    void tryNewAddress();
    void verify();
    void waitUntilGone();
    void afterUnit(bool atFactory);
    // fn, run only if the run and its session are still those of the moment of the call.
    template<typename F> auto guarded(F fn);
    void tryGone();
    void fail(const QString &reason);
    // Writes the unit's row; false (and the run's error set) when it could not be written.
    bool record(const QString &result);
    void nextUnit();
    void finish();
    void setStage(Stage stage);
    void emitEvent(ProvisionEvent::Kind kind, const QString &address = {});
    // A fresh session (the previous one closed and let go) opened at host.
    void openSession(const QString &host, int timeoutMs,
                     std::function<void(bool opened, const QString &reason)> done);
    void closeSession();

    Profile profile_;
    ProvisionOptions options_;
    Inventory &inventory_;
    Stage stage_ = Stage::Factory;
    std::unique_ptr<Session> session_;
    QTimer retry_;
    QTcpSocket probe_;
    QTimer probeDeadline_;
    QElapsedTimer clock_;
    InventoryRow unit_;
    QString reportedMac_; // as the unit answered, to know it again while it is taken away
    QStringList changed_; // the sections sent to the unit
    QPointer<ProfileApply> apply_;
    protocol::Ipv4 candidate_ = 0;
    QString newAddress_;
    int ended_ = 0;
    int succeeded_ = 0;
    int stops_ = 0;
    bool running_ = false;
    bool addressSent_ = false;
    QString error_;
    QString waitedOut_;
    quint64 generation_ = 0; // ends callbacks of a session that was let go
};

} // namespace talvex::gateway
