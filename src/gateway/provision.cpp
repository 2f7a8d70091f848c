// SPDX-License-Identifier: MIT
// The provisioning loop, one unit at a time, each stage started from the end of the one before.
#include "gateway/provision.h"

#include "protocol/config_commands.h"
#include "protocol/firmware.h"

#include <QHostAddress>
#include <type_traits>

namespace talvex::gateway {

namespace {

// How often a unit that was told to leave the line is looked for again.
constexpr int kGonePollMs = 500;

// Current local time converted to a fixed UTC offset, so the recorded time carries its offset
// explicitly.
QDateTime now()
{
    const QDateTime local = QDateTime::currentDateTime();
    return local.toOffsetFromUtc(local.offsetFromUtc());
}

// A whole-gateway error wins. Otherwise the failed sections are joined as "can (reason), web
// (reason)".
QString reportFailure(const ApplyReport &report)
{
    if (!report.error.isEmpty())
        return report.error;
    QStringList failed;
    for (const SectionFailure &f : report.failed)
        failed << QStringLiteral("%1 (%2)").arg(f.section, f.reason);
    return failed.join(QStringLiteral(", "));
}

} // namespace

// Both timers fire once per start. Each use adds a single-shot connection for that one timeout.
Provisioner::Provisioner(Profile profile, ProvisionOptions options, Inventory &inventory,
                         QObject *parent)
    : QObject(parent), profile_(std::move(profile)), options_(std::move(options)),
      inventory_(inventory)
{
    retry_.setSingleShot(true);
    probeDeadline_.setSingleShot(true);
}

// Closes any session still open when the provisioner is destroyed.
Provisioner::~Provisioner()
{
    closeSession();
}

namespace {

// Calls fn with args, or with none when it takes none: a signal's arguments that a slot does not
// take are dropped, as Qt's connect would. A function template of its own, so that the call not
// taken is never compiled.
template<typename F, typename... Args> void callDroppingArguments(F &fn, Args &&...args)
{
    if constexpr (std::is_invocable_v<F &, Args...>)
        fn(std::forward<Args>(args)...);
    else
        fn();
}

} // namespace

// The wrapped callback does nothing once the generation has moved on or the run has stopped. For
// example, a session opened at generation 3 whose reply arrives after finish has raised the
// generation to 4 is ignored.
template<typename F> auto Provisioner::guarded(F fn)
{
    return [this, generation = generation_, fn = std::move(fn)](auto &&...args) {
        if (generation != generation_ || !running_)
            return;
        callDroppingArguments(fn, std::forward<decltype(args)>(args)...);
    };
}

QString Provisioner::stageName(Stage stage)
{
    switch (stage) {
    case Stage::Factory:
        return QStringLiteral("factory");
    case Stage::Status:
        return QStringLiteral("status");
    case Stage::Range:
        return QStringLiteral("range");
    case Stage::Profile:
        return QStringLiteral("profile");
    case Stage::Address:
        return QStringLiteral("address");
    case Stage::Restart:
        return QStringLiteral("restart");
    case Stage::Verify:
        return QStringLiteral("verify");
    case Stage::Gone:
        return QStringLiteral("removal");
    }
    return {};
}

void Provisioner::start()
{
    running_ = true;
    waitForUnit();
}

// stops_ counts every request, even after the run has ended. Status, Range and Profile leave the
// unit at the factory address; a row is written only if its MAC is known. From Address on, the
// first stop returns, and afterUnit finishes the line once this unit's row is written.
void Provisioner::stop()
{
    ++stops_;
    if (!running_)
        return;
    switch (stage_) {
    case Stage::Factory:
    case Stage::Gone:
        finish();
        return;
    case Stage::Status:
    case Stage::Range:
    case Stage::Profile:
        if (!unit_.mac.isEmpty())
            record(QStringLiteral("failed at %1: interrupted").arg(stageName(stage_)));
        finish();
        return;
    case Stage::Address:
    case Stage::Restart:
    case Stage::Verify:
        // The address may be set: finish the unit so that its row says where it is, unless asked
        // twice.
        if (stops_ < 2)
            return;
        record(stage_ == Stage::Verify ? QStringLiteral("failed at verify: interrupted")
                                       : QString::fromLatin1(kNotConfirmed));
        finish();
        return;
    }
}

// Factory and Gone emit no Stage event; Waiting and Remove events announce them instead.
void Provisioner::setStage(Stage stage)
{
    stage_ = stage;
    if (stage != Stage::Factory && stage != Stage::Gone)
        emitEvent(ProvisionEvent::Kind::Stage);
}

void Provisioner::emitEvent(ProvisionEvent::Kind kind, const QString &address)
{
    ProvisionEvent e;
    e.kind = kind;
    e.stage = stageName(stage_);
    e.address = address;
    e.row = unit_;
    Q_EMIT eventOccurred(e);
}

// Raising the generation before opening makes guarded drop every late callback from the previous
// session.
void Provisioner::openSession(const QString &host, int timeoutMs,
                              std::function<void(bool, const QString &)> done)
{
    closeSession();
    ++generation_;
    session_ = std::make_unique<Session>(options_.ports);
    session_->open(host, timeoutMs, guarded(std::move(done)));
}

// Deletion is left to the event loop because this can run inside the session's own callbacks.
// Apply objects parented to the session go with it.
void Provisioner::closeSession()
{
    if (!session_)
        return;
    session_->close();
    session_.release()->deleteLater();
}

// Clears all per-unit state and restarts the clock that waitMs is measured against.
void Provisioner::waitForUnit()
{
    setStage(Stage::Factory);
    unit_ = {};
    reportedMac_.clear();
    changed_.clear();
    newAddress_.clear();
    addressSent_ = false;
    emitEvent(ProvisionEvent::Kind::Waiting, options_.factory);
    clock_.start();
    tryFactory();
}

void Provisioner::tryFactory()
{
    openSession(options_.factory, options_.timeoutMs, [this](bool opened, const QString &) {
        if (opened) {
            readStatus();
            return;
        }
        closeSession();
        // A waitMs of zero or less waits for a unit without limit.
        if (options_.waitMs > 0 && clock_.elapsed() >= options_.waitMs) {
            waitedOut_ = QStringLiteral("no unit answered at %1 within %2 ms")
                             .arg(options_.factory)
                             .arg(options_.waitMs);
            finish();
            return;
        }
        // The single-shot connection means each timeout runs one tryFactory, and connections do
        // not pile up across retries.
        retry_.callOnTimeout(this, guarded([this] { tryFactory(); }), Qt::SingleShotConnection);
        retry_.start(options_.pollMs);
    });
}

void Provisioner::readStatus()
{
    setStage(Stage::Status);
    session_->operations().readStatus(guarded([this](const Result &result) {
        // The reported MAC and firmware go into the row even when the read failed, so the failure
        // row shows what was seen.
        const GatewayStatus &status = session_->operations().status();
        reportedMac_ = status.mac.value_or(QString());
        // A row keeps a MAC address only in its one form: a text that is none stays out of it.
        unit_.mac = normalMac(reportedMac_).value_or(QString());
        unit_.firmware = status.firmware.value_or(QString());
        if (!result.accepted()) {
            fail(result.outcome == Outcome::NoReply
                     ? QStringLiteral("no reply at %1").arg(options_.factory)
                     : outcomeText(result.outcome));
            return;
        }
        // A cut reply is no identity: recorded, it would stand for the unit and the next ones.
        if (unit_.mac.isEmpty()) {
            fail(QStringLiteral("the MAC address reply \"%1\" is not six hexadecimal pairs")
                     .arg(reportedMac_));
            return;
        }
        if (!protocol::isFirmwareVersion(unit_.firmware.toStdString())) {
            fail(QStringLiteral("the firmware reply \"%1\" is not a version such as v1.1.1[...]")
                     .arg(unit_.firmware));
            return;
        }
        emitEvent(ProvisionEvent::Kind::Unit);
        // A MAC the inventory already holds is not configured again; the line waits until that
        // unit is removed.
        const QString at = inventory_.provisionedAt(unit_.mac);
        if (!at.isEmpty()) {
            emitEvent(ProvisionEvent::Kind::Already, at);
            waitUntilGone();
            return;
        }
        pickAddress();
    }));
}

void Provisioner::pickAddress()
{
    setStage(Stage::Range);
    candidate_ = options_.range.first;
    probeAddress();
}

// The next address of the range that the inventory does not hold and where nothing answers.
void Provisioner::probeAddress()
{
    // Skips inventory-held addresses but never passes the range's last one, which is checked again
    // below. With a range .10 to .12 and .10 and .11 used, the candidate becomes .12; if .12 is
    // used too, the line stops.
    while (inventory_.addressUsed(candidate_) && candidate_ < options_.range.last)
        ++candidate_;
    if (inventory_.addressUsed(candidate_)) {
        error_ = QStringLiteral("no free address left in %1-%2")
                     .arg(QString::fromStdString(protocol::formatIpv4(options_.range.first)),
                          QString::fromStdString(protocol::formatIpv4(options_.range.last)));
        fail(QStringLiteral("no free address left"));
        return;
    }
    // Drops the slots of the previous probe, so its late signals cannot act on this candidate.
    probe_.disconnect(this);
    probeDeadline_.disconnect(this);
    probe_.abort();
    // An error or the deadline means nothing accepted a connection on the config port, so the
    // candidate is taken as free.
    const auto free = guarded([this] {
        probe_.disconnect(this);
        probeDeadline_.stop();
        probe_.abort();
        newAddress_ = QString::fromStdString(protocol::formatIpv4(candidate_));
        applyProfile();
    });
    connect(&probe_, &QTcpSocket::errorOccurred, this, free);
    connect(&probeDeadline_, &QTimer::timeout, this, free);
    // Something answered at the candidate address, so it is skipped and the next address is
    // probed, up to the range's last.
    connect(&probe_, &QTcpSocket::connected, this, guarded([this] {
        probe_.disconnect(this);
        probeDeadline_.stop();
        probe_.abort();
        emitEvent(ProvisionEvent::Kind::Skipped,
                  QString::fromStdString(protocol::formatIpv4(candidate_)));
        if (candidate_ == options_.range.last) {
            error_ = QStringLiteral("every free address of the range answers");
            fail(QStringLiteral("no free address left"));
            return;
        }
        ++candidate_;
        probeAddress();
    }));
    probeDeadline_.start(options_.timeoutMs);
    probe_.connectToHost(QHostAddress(candidate_), options_.ports.config);
}

void Provisioner::applyProfile()
{
    setStage(Stage::Profile);
    ApplyOptions options;
    // allowAddress lets the profile's network section be sent. The apply object is parented to the
    // session, so closeSession disposes of it.
    options.allowAddress = true;
    auto *apply = new ProfileApply(session_->operations(), profile_, options, session_.get());
    apply_ = apply;
    apply->start(guarded([this](const ApplyReport &report) {
        apply_.clear();
        // The sections sent, verified or not, go into the row even if the apply failed.
        changed_ = report.sent;
        if (!report.ok) {
            fail(reportFailure(report));
            return;
        }
        setAddress();
    }));
}

void Provisioner::setAddress()
{
    setStage(Stage::Address);
    // Set before sending, so a failed row's message names the new address as where the unit may
    // now be.
    addressSent_ = true;
    unit_.address = newAddress_;
    session_->operations().setAddress(
        protocol::AddressKind::IpAddress, newAddress_, Operations::AfterAddress::Restart,
        guarded([this](const Result &result) {
            // The session is closed whatever the outcome; after a Restart the unit is reached only
            // through a new session.
            closeSession();
            if (!result.accepted()) {
                fail(QStringLiteral("\"08\" %1").arg(outcomeText(result.outcome)));
                return;
            }
            waitAtNewAddress();
        }));
}

void Provisioner::waitAtNewAddress()
{
    // The clock is restarted to measure the restart timeout.
    setStage(Stage::Restart);
    clock_.start();
    tryNewAddress();
}

void Provisioner::tryNewAddress()
{
    const auto again = [this] {
        closeSession();
        // Once the restart timeout has passed, the row is marked unconfirmed and the next unit is
        // awaited. The unit is not treated as still at the factory address.
        if (clock_.elapsed() >= options_.restartTimeoutMs) {
            record(QString::fromLatin1(kNotConfirmed));
            afterUnit(false);
            return;
        }
        retry_.callOnTimeout(this, guarded([this] { tryNewAddress(); }), Qt::SingleShotConnection);
        retry_.start(options_.pollMs);
    };
    // Each attempt's timeout is the smaller of the normal timeout and the time left, but at least
    // 1 ms. With timeoutMs 3000, restartTimeoutMs 20000 and 18500 ms elapsed, the attempt gets
    // 1500 ms.
    const int left = int(options_.restartTimeoutMs - clock_.elapsed());
    openSession(newAddress_, std::max(1, std::min(options_.timeoutMs, left)),
                [this, again](bool opened, const QString &) {
                    if (!opened) {
                        again();
                        return;
                    }
                    session_->operations().readStatus(guarded([this, again](const Result &r) {
                        const auto &mac = session_->operations().status().mac;
                        // Another MAC there is not this unit: keep waiting for it.
                        if (!r.accepted() || !mac || normalMac(*mac) != unit_.mac) {
                            again();
                            return;
                        }
                        verify();
                    }));
                });
}

// A check-only run at the new address. Any section it would still send counts as a difference, so
// the unit fails verification.
void Provisioner::verify()
{
    setStage(Stage::Verify);
    ApplyOptions options;
    options.check = true;
    options.allowAddress = true;
    auto *check = new ProfileApply(session_->operations(), profile_, options, session_.get());
    check->start(guarded([this](const ApplyReport &report) {
        closeSession();
        if (!report.ok) {
            fail(reportFailure(report));
            return;
        }
        if (!report.changed.isEmpty()) {
            fail(QStringLiteral("differs in ") + report.changed.join(QStringLiteral(", ")));
            return;
        }
        // Only a row that was actually written counts as a success.
        if (record(QStringLiteral("ok")))
            ++succeeded_;
        afterUnit(false);
    }));
}

void Provisioner::fail(const QString &reason)
{
    // Up to Address the unit is treated as still at the factory address, so the operator is asked
    // to remove it. After Restart it has left that address.
    const bool atFactory = stage_ == Stage::Status || stage_ == Stage::Range ||
                           stage_ == Stage::Profile || stage_ == Stage::Address;
    record(QStringLiteral("failed at %1: %2").arg(stageName(stage_), reason));
    afterUnit(atFactory);
}

// Returns false when the row cannot be appended; error_ is then set, and afterUnit stops the line.
bool Provisioner::record(const QString &result)
{
    unit_.time = now();
    unit_.result = result;
    // What the unit received, whatever became of it: an apply cut short has sent part of it.
    unit_.changed = apply_ ? apply_->sent() : changed_;
    ++ended_;
    if (!inventory_.append(unit_)) {
        // The line must stop: the unit is somewhere that no row says.
        const QString mac = unit_.mac.isEmpty() ? QStringLiteral("the unit") : unit_.mac;
        error_ = QStringLiteral("%1 is at %2 (\"%3\"), but its row could not be written: %4")
                     .arg(mac, addressSent_ ? newAddress_ : options_.factory, result,
                          inventory_.errorString());
        return false;
    }
    emitEvent(ProvisionEvent::Kind::Ended);
    return true;
}

void Provisioner::afterUnit(bool atFactory)
{
    if (!running_)
        return;
    // The line ends on an error, on any stop request, or when count rows have been written. A
    // count of 0 sets no limit; with count 3, the third row ends the line.
    if (!error_.isEmpty() || stops_ > 0 || (options_.count > 0 && ended_ >= options_.count)) {
        finish();
        return;
    }
    if (atFactory) {
        emitEvent(ProvisionEvent::Kind::Remove, options_.factory);
        waitUntilGone();
        return;
    }
    waitForUnit();
}

void Provisioner::waitUntilGone()
{
    // Polls the factory address every 500 ms until the recorded unit no longer answers there.
    setStage(Stage::Gone);
    closeSession();
    retry_.callOnTimeout(this, guarded([this] { tryGone(); }), Qt::SingleShotConnection);
    retry_.start(kGonePollMs);
}

// No answer means the unit is gone. A different MAC that is read successfully means the next unit
// is already in place. The same MAC, or a failed read, keeps the wait going. The comparison is
// case-insensitive against the MAC text as reported.
void Provisioner::tryGone()
{
    const QString mac = reportedMac_;
    openSession(options_.factory, options_.timeoutMs, [this, mac](bool opened, const QString &) {
        if (!opened) {
            waitForUnit();
            return;
        }
        session_->operations().readStatus(guarded([this, mac](const Result &r) {
            const auto &seen = session_->operations().status().mac;
            if (r.accepted() && seen && seen->compare(mac, Qt::CaseInsensitive) != 0) {
                // Already the next unit.
                waitForUnit();
                return;
            }
            waitUntilGone();
        }));
    });
}

// Raising the generation drops every pending guarded callback. finished is emitted from the event
// loop, not inside the caller's stack.
void Provisioner::finish()
{
    if (!running_)
        return;
    running_ = false;
    ++generation_;
    retry_.stop();
    probeDeadline_.stop();
    probe_.disconnect(this);
    probe_.abort();
    closeSession();
    QTimer::singleShot(0, this, &Provisioner::finished);
}

} // namespace talvex::gateway
