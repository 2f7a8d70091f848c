// SPDX-License-Identifier: MIT
// One configuration command in, one reply out: answered from the gateway's settings, delayed,
// split, withheld or answered by dropping every connection as the faults say.
#include "sim/config_service.h"

#include "sim/gateway_settings.h"

#include <QPointer>
#include <QTimer>

namespace talvex::sim {

namespace {

// Pause between writing the first and the second half of a split reply.
constexpr int kSplitGapMs = 20;

} // namespace

ConfigService::ConfigService(GatewayState &state, FaultInjector &faults, ClientNumbers &numbers,
                             GatewayObserver &observer)
    : state_(state), faults_(faults), observer_(observer), port_("config#", numbers, observer)
{
    // An empty greeting means none: a new configuration client then gets nothing until it sends a
    // command.
    port_.accepted = [this](Connection &client) {
        if (!faults_.greeting().isEmpty())
            client.write(faults_.greeting());
    };
    // Each arrival is taken as one whole command; no line splitting happens on this port.
    port_.arrived = [this](Connection &client, const QByteArray &bytes) {
        request(client, bytes);
    };
}

void ConfigService::sendToClients(const QByteArray &bytes)
{
    for (const auto &client : port_.clients())
        client->write(bytes);
}

void ConfigService::request(Connection &client, const QByteArray &command)
{
    // Logged and counted before admit() decides its fate, so ignored commands and those that
    // trigger a drop still show up.
    observer_.logBytes(client.name(), "<-", command);
    observer_.configCommandReceived(command);

    // admit() counts the request and may stop it: Ignore once silentAfter requests have been
    // handled, DropEveryConnection once dropAfter replies have gone out since the last drop.
    switch (faults_.admit()) {
    case FaultInjector::Fate::Ignore:
        if (observer_.logging())
            observer_.log(client.name() + QStringLiteral(" (silent: no answer)"));
        return;
    case FaultInjector::Fate::DropEveryConnection:
        if (observer_.logging())
            observer_.log(QStringLiteral("dropping every connection"));
        dropEveryConnection();
        return;
    case FaultInjector::Fate::Answer:
        break;
    }
    const Faults &f = faults_.faults();
    // Reject wins over ackOnly: with both flags set, the setting is rejected.
    const SettingMode mode = f.reject    ? SettingMode::Reject
                             : f.ackOnly ? SettingMode::AcknowledgeOnly
                                         : SettingMode::Apply;
    const ConfigOutcome outcome = handleConfigCommand(state_, command, mode);
    if (outcome.restart) {
        // Taken before applyRestart, so the address reported is the one given since the previous
        // restart.
        const QByteArray newAddress = state_.pendingIpAddress;
        applyRestart(state_);
        // Logs where the gateway will answer, so before the connections' own lines.
        if (restarted)
            restarted(newAddress);
        // A restart sends no reply and is not counted by afterReply; every connection is closed
        // instead.
        dropEveryConnection();
        return;
    }
    if (!outcome.reply.isEmpty())
        reply(client, command, outcome.query, outcome.reply);
}

void ConfigService::reply(Connection &client, const QByteArray &command, bool query,
                          const QByteArray &text)
{
    const FaultInjector::ReplyPlan plan = faults_.plan(command, query, text.size());
    // With no delay and no split the reply is written and counted at once.
    if (plan.delayMs == 0 && plan.splitAt == 0) {
        client.write(text);
        afterReply();
        return;
    }
    // The client may be gone by the time a part is due: it is looked up by its socket then.
    const auto writeTo = [this](const QPointer<QTcpSocket> &socket, const QByteArray &bytes) {
        // The QPointer is null once the socket has been deleted, so a part that is due then is
        // dropped.
        if (!socket)
            return;
        for (const auto &c : port_.clients()) {
            if (c->socket() == socket) {
                c->write(bytes);
                return;
            }
        }
    };
    // Counted until the last part is due, even when the client has gone, so replyPending() covers
    // every outstanding timer.
    ++pendingReplies_;
    const QPointer<QTcpSocket> socket = client.socket();
    QTimer::singleShot(plan.delayMs, Qt::PreciseTimer, &timers_, [=, this] {
        if (plan.splitAt == 0) {
            writeTo(socket, text);
            --pendingReplies_;
            afterReply();
            return;
        }
        // Example: a 9-byte reply with splitAt 4 writes 4 bytes now and the remaining 5 bytes 20
        // ms later.
        writeTo(socket, text.left(plan.splitAt));
        QTimer::singleShot(kSplitGapMs, Qt::PreciseTimer, &timers_, [=, this] {
            writeTo(socket, text.mid(plan.splitAt));
            --pendingReplies_;
            afterReply();
        });
    });
}

void ConfigService::afterReply()
{
    // replied() counts the completed reply and resets its count when it reaches dropAfter. For
    // example, with dropAfter 3 the third completed reply drops every connection.
    if (!faults_.replied())
        return;
    if (observer_.logging())
        observer_.log(QStringLiteral("dropping every connection after %1 replies")
                          .arg(faults_.faults().dropAfter));
    dropEveryConnection();
}

} // namespace talvex::sim
