// SPDX-License-Identifier: MIT
// The gateway operations against the in-process simulator on loopback: every operation accepted,
// refused, unanswered, cut off and given bad input, with the texts it puts on the wire.
#include "gateway/can_bit_rate.h"
#include "gateway/exporter_metrics.h"
#include "gateway/frame_channel.h"
#include "gateway/operations.h"
#include "gateway/profile.h"
#include "sim/gateway_simulator.h"
#include "sim_peer.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <optional>
#include <utility>

using namespace talvex;
using gateway::Outcome;
using gateway::Result;
using sim::test::waitUntil;

// Registers Outcome with the meta-type system so that it can serve as a QTest data column and be
// read back by QFETCH.
Q_DECLARE_METATYPE(talvex::gateway::Outcome)

namespace {

// Handed to Session::open by Rig::open as its timeout, so rows whose operation gets no answer end
// after this short wait.
constexpr int kReplyTimeoutMs = 300;

// One value per gateway operation under test; start() launches each one and wire() gives the
// configuration texts each one sends.
enum class Op {
    ReadStatus,
    CanParameters,
    CanUserDefined,
    CanDefaults,
    GatewayAddress,
    IpWithRestart,
    SerialPort,
    WebId,
    WebPassword,
    PairLink,
    PairRemoteIp,
    Command,
};

// Which simulator misbehaviour a data row turns on; Invalid sets no simulator fault and instead
// makes start() pass values that cannot be sent.
enum class Fault { None, Reject, Silent, Drop, Invalid };

// The CAN settings shared by the CAN rows, with an acceptance code of all "00" and a mask of all
// "FF"; the expected texts in wire() carry them joined as "00000000FFFFFFFF".
protocol::CanParameters canParameters(int baudRate)
{
    protocol::CanParameters p;
    p.canStandard = 0;
    p.baudRate = baudRate;
    p.acceptanceCode = {"00", "00", "00", "00"};
    p.acceptanceMask = {"FF", "FF", "FF", "FF"};
    return p;
}

// Starts op; with bad, with values that cannot be sent.
void start(gateway::Operations &ops, Op op, bool bad, gateway::Done done)
{
    using gateway::Operations;
    // Each bad value breaks exactly one rule: "G0" is not hexadecimal, "1" is a one-digit timing,
    // 256 is an octet above 255, "10.0.7" and "192.168.255" have three parts, 3 replaces the
    // accepted 1, 31 characters is past the 30 allowed, a tab sits in the password, and 10 is two
    // digits where one is wanted.
    switch (op) {
    case Op::ReadStatus:
        ops.readStatus(done);
        return;
    case Op::CanParameters: {
        protocol::CanParameters p = canParameters(3);
        if (bad)
            p.acceptanceCode[2] = "G0";
        ops.setCanParameters(p, {}, done);
        return;
    }
    case Op::CanUserDefined:
        ops.setCanParameters(
            canParameters(9),
            {QStringLiteral("03"), bad ? QStringLiteral("1") : QStringLiteral("1C")}, done);
        return;
    case Op::CanDefaults:
        ops.setCanDefaults(done);
        return;
    case Op::GatewayAddress:
        ops.setAddress(protocol::AddressKind::Gateway,
                       bad ? QStringLiteral("192.168.0.256") : QStringLiteral("192.168.0.1"),
                       Operations::AfterAddress::Restart, done);
        return;
    case Op::IpWithRestart:
        ops.setAddress(protocol::AddressKind::IpAddress,
                       bad ? QStringLiteral("10.0.7") : QStringLiteral("10.0.0.7"),
                       Operations::AfterAddress::Restart, done);
        return;
    case Op::SerialPort:
        ops.setSerialPort(1, {11, 1, 0, bad ? 3 : 1}, done);
        return;
    case Op::WebId:
        // With good input the surrounding spaces are trimmed, because the wire text for this row
        // ends in "abc".
        ops.setWebText(protocol::WebField::Id, bad ? QString(31, u'x') : QStringLiteral("  abc "),
                       done);
        return;
    case Op::WebPassword:
        ops.setWebText(protocol::WebField::Password,
                       bad ? QStringLiteral("tab\there") : QStringLiteral("0123456789abcdef"),
                       done);
        return;
    case Op::PairLink:
        ops.setPairLink(1, bad ? 10 : 0, 1, done);
        return;
    case Op::PairRemoteIp:
        ops.setAddress(protocol::AddressKind::PairRemoteIp,
                       bad ? QStringLiteral("192.168.255") : QStringLiteral("192.168.255.2"),
                       Operations::AfterAddress::Stay, done);
        return;
    case Op::Command:
        // Takes no input, so it has no bad form and gets no invalid row.
        ops.sendCommand("99#PV", done);
        return;
    }
}

// What each operation writes to the configuration channel when everything is acknowledged.
QByteArrayList wire(Op op)
{
    // Texts recorded by the simulator's configuration channel, in the order they are sent; the
    // fault rows expect only the first of them, because the operation stops there.
    switch (op) {
    case Op::ReadStatus:
        return {"13",   "15",     "21",     "161",     "162",     "99#P1",  "99#PV",
                "99#B", "99#P01", "99#P02", "99#PWID", "99#PWPW", "99#PPC", "99#PPIP"};
    case Op::CanParameters:
        return {"99$P1140300000000FFFFFFFF00"};
    case Op::CanUserDefined:
        return {"99$P1140900000000FFFFFFFF00", "99$P1B04031C"};
    case Op::CanDefaults:
        // The text is sent with a trailing carriage return, and the everyOperation CanDefaults
        // case expects the same bytes on the data channel.
        return {"99$P1141800000000FFFFFFFF00\r"};
    case Op::GatewayAddress:
        return {"12192168000001"};
    case Op::IpWithRestart:
        // The address change is followed by a reset text, which is why this row expects both
        // channels to close.
        return {"08010000000007", "33reset"};
    case Op::SerialPort:
        return {"99$P02050B101"};
    case Op::WebId:
        return {"99$PWID03abc"};
    case Op::WebPassword:
        return {"99$PWPW100123456789abcdef"};
    case Op::PairLink:
        return {"99$PPC03101"};
    case Op::PairRemoteIp:
        return {"99$PPIP192168255002"};
    case Op::Command:
        return {"99#PV"};
    }
    // Reached only for a value outside the enum; it keeps the compiler from warning about a
    // missing return.
    return {};
}

// Settings are the operations the gateway can refuse, so only these get a "refused" row.
bool isSetting(Op op)
{
    return op != Op::ReadStatus && op != Op::Command;
}

// CanDefaults is a setting with no caller-supplied values, so it has nothing to make invalid.
bool takesInput(Op op)
{
    return isSetting(op) && op != Op::CanDefaults;
}

// A simulator and a session opened to it.
struct Rig {
    // Members are initialised in declaration order, so the simulator is started before the session
    // reads its ports; reordering the fields would hand the session ports from a simulator that is
    // not yet listening.
    explicit Rig(const sim::Options &options = {})
        : sim(options), listening(sim.start()),
          session(link::Ports{sim.dataPort(), sim.configPort()})
    {
    }

    // Succeeds only when the open callback reported success and the simulator then shows the
    // expected client counts; a callback that never runs makes waitUntil fail.
    bool open()
    {
        bool opened = false, ended = false;
        session.open(QStringLiteral("127.0.0.1"), kReplyTimeoutMs, [&](bool ok, const QString &) {
            opened = ok;
            ended = true;
        });
        // The simulator may not have registered the connections when the client side reports them
        // open, hence the extra wait before any fault is set.
        return waitUntil([&] { return ended; }) && opened && sim::test::waitForClients(sim, 1, 1);
    }

    // Runs one operation to its end.
    std::optional<Result> run(Op op, bool bad = false)
    {
        // Stays empty unless the done callback runs; a run that returns nullopt means no callback,
        // or more than one.
        std::optional<Result> result;
        int calls = 0;
        start(session.operations(), op, bad, [&](const Result &r) {
            result = r;
            ++calls;
        });
        // A 20 s ceiling, far above the reply timeout, so a slow but correct completion is not
        // taken for a missing one.
        if (!waitUntil([&] { return calls > 0; }, 20000))
            return std::nullopt;
        // Exactly once: a second report would show up during a further pass.
        QTest::qWait(20);
        // For example, a callback that fires once for a refusal and again on a later disconnect
        // would leave calls at 2, and the caller's QVERIFY fails.
        return calls == 1 ? result : std::nullopt;
    }

    // Declared before session so that it exists for as long as the session; members are destroyed
    // in reverse order, so the session goes first.
    sim::GatewaySimulator sim;
    bool listening;
    gateway::Session session;
};

} // namespace

class TestOperations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Builds up to five rows per operation: accepted for all, refused for settings only, no reply
    // and connection lost for all, invalid only where the operation takes input.
    void everyOperation_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Outcome>("expected");
        QTest::addColumn<QByteArrayList>("sent");
        const std::pair<Op, const char *> ops[] = {
            {Op::ReadStatus, "status"},         {Op::CanParameters, "can"},
            {Op::CanUserDefined, "can+timing"}, {Op::CanDefaults, "defaults"},
            {Op::GatewayAddress, "gateway"},    {Op::IpWithRestart, "ip+restart"},
            {Op::SerialPort, "com2"},           {Op::WebId, "web id"},
            {Op::WebPassword, "web password"},  {Op::PairLink, "pair"},
            {Op::PairRemoteIp, "pair ip"},      {Op::Command, "command"},
        };
        for (const auto &[op, name] : ops) {
            const QByteArrayList all = wire(op);
            // A faulted operation stops after its first text, so the refused, no reply and
            // connection lost rows expect just that one.
            const QByteArrayList first{all.first()};
            QTest::addRow("%s accepted", name) << op << Fault::None << Outcome::Accepted << all;
            if (isSetting(op))
                QTest::addRow("%s refused", name)
                    << op << Fault::Reject << Outcome::Refused << first;
            QTest::addRow("%s no reply", name) << op << Fault::Silent << Outcome::NoReply << first;
            QTest::addRow("%s connection lost", name)
                << op << Fault::Drop << Outcome::ConnectionLost << first;
            if (takesInput(op))
                QTest::addRow("%s invalid", name)
                    << op << Fault::Invalid << Outcome::InvalidInput << QByteArrayList{};
        }
    }
    // Every row opens a fresh simulator and session, so faults and recorded commands never leak
    // from one row to the next.
    void everyOperation()
    {
        QFETCH(Op, op);
        QFETCH(Fault, fault);
        QFETCH(Outcome, expected);
        QFETCH(QByteArrayList, sent);
        Rig rig;
        QVERIFY(rig.listening);
        QVERIFY(rig.open());
        sim::Faults faults;
        faults.reject = fault == Fault::Reject;
        // A value of 0 makes the fault act on the first command, and -1 leaves it off, as the
        // Fault::None rows show by receiving every text.
        faults.silentAfter = fault == Fault::Silent ? 0 : -1;
        faults.dropAfter = fault == Fault::Drop ? 0 : -1;
        rig.sim.setFaults(faults);
        // The spies are created before the operation starts so that every emitted signal is
        // recorded.
        QSignalSpy fields(&rig.session.operations(), &gateway::Operations::statusFieldArrived);
        QSignalSpy closed(&rig.session.operations(), &gateway::Operations::channelsClosed);

        const std::optional<Result> result = rig.run(op, fault == Fault::Invalid);
        QVERIFY2(result, "done must run exactly once");
        QCOMPARE(result->outcome, expected);
        QCOMPARE(rig.sim.configCommands(), sent);
        // Whatever the outcome, the operations object must be free for a next call once done has
        // run.
        QCOMPARE(rig.session.operations().busy(), false);
        if (expected == Outcome::InvalidInput)
            QVERIFY(!result->detail.isEmpty());
        if (expected != Outcome::Accepted)
            return;

        switch (op) {
        case Op::ReadStatus: {
            const gateway::GatewayStatus &status = rig.session.operations().status();
            QCOMPARE(status.firmware, QStringLiteral("v1.1.1[sim]"));
            QCOMPARE(status.comRecord[1], QStringLiteral("0620B100"));
            QCOMPARE(status.webPassword, QStringLiteral("admin"));
            QCOMPARE(status.pairRemoteIp, QStringLiteral("192.168.255.2"));
            // One field signal for each of the 14 status queries, or more.
            QVERIFY(fields.size() >= 14);
            break;
        }
        case Op::CanDefaults:
            // The unanswered copy on the data channel, to the byte.
            QVERIFY(waitUntil([&] { return !rig.sim.dataReceived().isEmpty(); }));
            QCOMPARE(rig.sim.dataReceived(), QByteArray("99$P1141800000000FFFFFFFF00\r"));
            break;
        case Op::IpWithRestart:
            // The restart closes both channels, and it must be reported once.
            QCOMPARE(closed.size(), 1);
            QVERIFY(rig.session.link().bothClosed());
            QCOMPARE(rig.sim.state().ipAddress, QByteArray("10.0.0.7"));
            break;
        case Op::SerialPort:
            // An accepted serial setting updates the session's stored record for that port to the
            // value just sent.
            QCOMPARE(rig.session.state().ComSettings[1], QStringLiteral("0620B101"));
            break;
        case Op::Command:
            // A command's reply text is returned in the result's detail.
            QCOMPARE(result->detail, QStringLiteral("v1.1.1[sim]"));
            break;
        default:
            // No other operation may close the channels when it succeeds.
            QCOMPARE(closed.size(), 0);
            break;
        }
    }

    // A refused serial setting leaves the stored record as it was.
    void refusedSerialKeepsRecord()
    {
        // Unlike everyOperation, the fault is set through the simulator's live faults() after the
        // open, which changes the same settings as setFaults.
        Rig rig;
        QVERIFY(rig.open());
        // A known record is stored first, so that any change made by the refusal would be visible.
        rig.session.state().ComSettings[1] = QStringLiteral("0620B100");
        rig.sim.faults().reject = true;
        // Dereferencing assumes that run() produced exactly one result.
        QCOMPARE(rig.run(Op::SerialPort)->outcome, Outcome::Refused);
        QCOMPARE(rig.session.state().ComSettings[1], QStringLiteral("0620B100"));
    }

    // The bit timing follows only acknowledged parameters on the connection that took them.
    void bitTimingNotAfterTheConnectionEnds()
    {
        // CanUserDefined sends the parameters and then the bit timing, and the drop falls between
        // the two.
        Rig rig;
        QVERIFY(rig.open());
        rig.sim.faults().dropAfter = 1; // acknowledges the parameters, then drops both channels
        const std::optional<Result> result = rig.run(Op::CanUserDefined);
        QVERIFY(result);
        // Either outcome ends the operation, depending on whether the second send finds the
        // connection lost or already closed.
        QVERIFY(result->outcome == Outcome::ConnectionLost ||
                result->outcome == Outcome::NotConnected);
        // Only the parameters arrived, so the bit timing was never sent on a later connection.
        QCOMPARE(rig.sim.configCommands(), QByteArrayList{"99$P1140900000000FFFFFFFF00"});
    }

    // One operation at a time: a second one is refused and sends nothing; the first completes.
    void secondOperationIsBusy()
    {
        // Both starts happen before any event is processed, so the first is still waiting for its
        // replies when the second is tried.
        Rig rig;
        QVERIFY(rig.open());
        std::optional<Result> first, second;
        start(rig.session.operations(), Op::CanUserDefined, false,
              [&](const Result &r) { first = r; });
        start(rig.session.operations(), Op::PairLink, false, [&](const Result &r) { second = r; });
        QVERIFY(waitUntil([&] { return first && second; }));
        QCOMPARE(second->outcome, Outcome::Busy);
        QCOMPARE(first->outcome, Outcome::Accepted);
        // The configuration channel saw only the first operation's texts: the busy refusal wrote
        // nothing.
        QCOMPARE(rig.sim.configCommands(), wire(Op::CanUserDefined));
    }

    // Each pair value is one digit on the wire: a digit without a meaning that the gateway
    // reported goes back as it is (the simulator takes 0 and 1 only), anything else is not sent.
    void pairLinkDigits_data()
    {
        QTest::addColumn<int>("enabled");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("role");
        QTest::addColumn<Outcome>("expected");
        QTest::addColumn<QByteArrayList>("sent");
        // Digits 5 and 7 are sent unchanged and the simulator refuses them, which shows that they
        // were not rejected as invalid input.
        QTest::newRow("stored digits")
            << 1 << 5 << 7 << Outcome::Refused << QByteArrayList{"99$PPC03157"};
        QTest::newRow("zeros") << 0 << 0 << 0 << Outcome::Accepted << QByteArrayList{"99$PPC03000"};
        QTest::newRow("two digits") << 1 << 10 << 0 << Outcome::InvalidInput << QByteArrayList{};
        // Values outside 0 to 9 fail before sending, whether they have two digits or are negative.
        QTest::newRow("negative") << -1 << 0 << 0 << Outcome::InvalidInput << QByteArrayList{};
    }
    void pairLinkDigits()
    {
        QFETCH(int, enabled);
        QFETCH(int, protocol);
        QFETCH(int, role);
        QFETCH(Outcome, expected);
        QFETCH(QByteArrayList, sent);
        Rig rig;
        QVERIFY(rig.open());
        std::optional<Result> result;
        // Called directly instead of through start(), so that each row picks its own three values.
        rig.session.operations().setPairLink(enabled, protocol, role,
                                             [&](const Result &r) { result = r; });
        QVERIFY(waitUntil([&] { return result.has_value(); }));
        QCOMPARE(result->outcome, expected);
        QCOMPARE(rig.sim.configCommands(), sent);
    }

    // Covers a subset of the operations; each row is named by the enum's integer value.
    void notConnected_data()
    {
        QTest::addColumn<Op>("op");
        for (Op op : {Op::ReadStatus, Op::CanParameters, Op::CanDefaults, Op::IpWithRestart,
                      Op::SerialPort, Op::WebId, Op::PairLink, Op::Command})
            QTest::addRow("%d", int(op)) << op;
    }
    void notConnected()
    {
        QFETCH(Op, op);
        // The rig's session is never opened, so every operation must report that it is not
        // connected.
        Rig rig;
        const std::optional<Result> result = rig.run(op);
        QVERIFY(result);
        QCOMPARE(result->outcome, Outcome::NotConnected);
    }

    // Console text reaches the downstream view; a command's reply is the next arrival only.
    void consoleTextGoesDownstream()
    {
        struct View final : link::ReplyView {
            void applyReplyUpdate(const protocol::FieldUpdate &) override { ++updates; }
            void showConsoleText(const QString &text) override { console << text; }
            int updates = 0;
            QStringList console;
        } view;
        Rig rig;
        QVERIFY(rig.open());
        rig.session.operations().setDownstream(&view);
        // Text the gateway sends without a request must reach the console.
        rig.sim.sendToConfigClients("hello");
        QVERIFY(waitUntil([&] { return view.console == QStringList{"hello"}; }));
        const std::optional<Result> result = rig.run(Op::Command);
        QCOMPARE(result->detail, QStringLiteral("v1.1.1[sim]"));
        // The command reply is delivered both as the result's detail and to the console, after the
        // earlier unsolicited text.
        QCOMPARE(view.console, (QStringList{"hello", "v1.1.1[sim]"}));
        QCOMPARE(rig.run(Op::ReadStatus)->outcome, Outcome::Accepted);
        // A status read passes its field updates downstream: strictly more than 14 for the 14
        // queries.
        QVERIFY(view.updates > 14);
    }

    void sendFrame()
    {
        Rig rig;
        QVERIFY(rig.open());
        // The frame id 0x123, dlc 2 and data 11 22 become the text "t12321122\r" on the data
        // channel.
        protocol::CanFrame frame;
        frame.id = 0x123;
        frame.dlc = 2;
        frame.data = {0x11, 0x22};
        // sendFrame returns its result at once, with no callback.
        QCOMPARE(rig.session.operations().sendFrame(frame).outcome, Outcome::Accepted);
        QVERIFY(waitUntil([&] { return rig.sim.dataReceived() == "t12321122\r"; }));
        frame.dlc = 9;
        // A dlc of 9 is refused as invalid input.
        QCOMPARE(rig.session.operations().sendFrame(frame).outcome, Outcome::InvalidInput);
        rig.session.close();
        frame.dlc = 2;
        // After close, a valid frame gets NotConnected instead of being sent.
        QCOMPARE(rig.session.operations().sendFrame(frame).outcome, Outcome::NotConnected);
    }

    // A host that refuses the connection ends the open at once, not at the timeout.
    void openRefused()
    {
        // Port 1 on loopback has no listener, so the connection is refused.
        gateway::Session session(link::Ports{1, 1});
        std::optional<bool> opened;
        session.open(QStringLiteral("127.0.0.1"), 20000,
                     [&](bool ok, const QString &) { opened = ok; });
        // Waits only 5 s against the 20 s open timeout, so the test passes only if the refusal
        // ends the open early.
        QVERIFY(waitUntil([&] { return opened.has_value(); }, 5000));
        QCOMPARE(*opened, false);
    }

    // An open reports its success as the last channel connects, from the event loop: its caller
    // may wait there, in a nested loop, for the replies of a whole status read.
    void openReportMayWaitForReplies()
    {
        sim::GatewaySimulator sim;
        QVERIFY(sim.start());
        gateway::Session session(link::Ports{sim.dataPort(), sim.configPort()});
        std::optional<Result> read;
        // Stays true only while session.open() has not returned; the callback copies it to tell
        // whether it ran inside that call.
        bool inOpen = true;
        bool reportedInOpen = false;
        session.open(QStringLiteral("127.0.0.1"), 2000, [&](bool ok, const QString &reason) {
            reportedInOpen = inOpen;
            QVERIFY2(ok, qPrintable(reason));
            session.operations().readStatus([&](const Result &r) { read = r; });
            // A nested event loop inside the open callback; it can finish only if replies are
            // handled while the callback is still running.
            waitUntil([&] { return read.has_value(); });
        });
        inOpen = false;
        QVERIFY(waitUntil([&] { return read.has_value(); }));
        // The success report must come from the event loop after open() returns, not from within
        // open().
        QVERIFY(!reportedInOpen);
        QCOMPARE(read->outcome, Outcome::Accepted);
    }

    // A read of only some queries: what a profile's sections need (each section read that way
    // compares with the profile exactly as after a whole read) and what the exporter's metrics
    // need. Every setting differs from the simulator's defaults, so that a missing query shows.
    void readOfChosenQueries_data()
    {
        // Each row gives one profile section, or empty for the exporter's metrics, and the exact
        // query texts that read must send.
        QTest::addColumn<QString>("section"); // empty: the exporter's metrics
        QTest::addColumn<QByteArrayList>("sent");
        // The bit timing query appears because the configured parameters below are User Defined.
        QTest::newRow("can") << QStringLiteral("can") << QByteArrayList{"99#P1", "99#P1B"};
        QTest::newRow("com1") << QStringLiteral("com1") << QByteArrayList{"99#P01"};
        QTest::newRow("com2") << QStringLiteral("com2") << QByteArrayList{"99#P02"};
        QTest::newRow("web") << QStringLiteral("web")
                             << QByteArrayList{"99#PV", "99#PWID", "99#PWPW"};
        QTest::newRow("pair") << QStringLiteral("pair")
                              << QByteArrayList{"99#PV", "99#PPC", "99#PPIP"};
        QTest::newRow("network") << QStringLiteral("network") << QByteArrayList{"13", "15"};
        QTest::newRow("exporter metrics")
            << QString() << QByteArrayList{"21", "99#P1", "99#PV", "99#B", "99#P1B", "99#PPC"};
    }
    void readOfChosenQueries()
    {
        QFETCH(QString, section);
        QFETCH(QByteArrayList, sent);
        sim::Options options;
        // Every field is set away from the simulator's defaults, so a missing query would leave a
        // default that differs from the full read.
        sim::GatewayState &g = options.state;
        g.gatewayAddress = "10.1.2.254";
        g.subnetMask = "255.255.0.0";
        g.macAddress = "00-0E-C6-AB-CD-EF";
        g.comRecords = {"06109110", "06205001"};
        g.canParameters = "1911223344AABBCCDD11"; // User Defined: the bit timing is read too
        g.bitTiming = "00011C";
        g.firmware = "v1.2.3[sim]";
        g.mode = 1;
        g.webId = "operator";
        g.webPassword = "s3cret";
        g.pairEnabled = 1;
        g.pairProtocol = 1;
        g.pairRole = 1;
        g.pairRemoteIp = "10.1.2.3";

        // A separate full read provides the reference status and profile for comparison.
        Rig whole(options);
        QVERIFY(whole.open());
        QCOMPARE(whole.run(Op::ReadStatus)->outcome, Outcome::Accepted);
        const gateway::GatewayStatus full = whole.session.operations().status();
        const gateway::Profile everything = gateway::profileOfStatus(full);

        // Copies only the chosen section, leaving every other section unset.
        gateway::Profile wanted;
        if (section == QLatin1String("can"))
            wanted.can = everything.can;
        else if (section == QLatin1String("com1"))
            wanted.com[0] = everything.com[0];
        else if (section == QLatin1String("com2"))
            wanted.com[1] = everything.com[1];
        else if (section == QLatin1String("web"))
            wanted.web = everything.web;
        else if (section == QLatin1String("pair"))
            wanted.pair = everything.pair;
        else if (section == QLatin1String("network"))
            wanted.network = everything.network;
        // Checks that the chosen section is named and nothing else, and that the empty row names
        // no section at all.
        QCOMPARE(gateway::namedSections(wanted),
                 section.isEmpty() ? QStringList{} : QStringList{section});
        // The exporter row takes its queries from readingQueries with no argument; the section
        // rows derive theirs from the partial profile.
        const protocol::StatusQuerySet queries = section.isEmpty()
                                                     ? gateway::readingQueries(std::nullopt)
                                                     : gateway::statusQueriesOf(wanted);

        Rig rig(options);
        QVERIFY(rig.open());
        std::optional<Result> read;
        // The second argument limits the read to the chosen queries.
        rig.session.operations().readStatus([&](const Result &r) { read = r; }, queries);
        QVERIFY(waitUntil([&] { return read.has_value(); }));
        QCOMPARE(read->outcome, Outcome::Accepted);
        QCOMPARE(rig.sim.configCommands(), sent);
        const gateway::GatewayStatus &part = rig.session.operations().status();
        if (!section.isEmpty()) {
            const auto differences =
                gateway::profileDifferences(wanted, gateway::profileOfStatus(part));
            // On failure the message names the first differing key.
            QVERIFY2(differences.isEmpty(), qPrintable(differences.value(0).key));
            return;
        }
        QCOMPARE(part.mac, full.mac);
        QCOMPARE(part.firmware, full.firmware);
        QCOMPARE(gateway::modeWord(part), QStringLiteral("operation"));
        QVERIFY(gateway::statusBitRate(part).bitRate.has_value());
        QCOMPARE(gateway::statusBitRate(part).bitRate, gateway::statusBitRate(full).bitRate);
        // The pair link query is in the metrics set, so its enabled value is read.
        QCOMPARE(part.pair->enabled, 1);
        // The web password query is not in the metrics set, so the field stays empty.
        QVERIFY(!part.webPassword);
    }

    // A session lent the caller's data channel to a gateway whose data port takes one client:
    // it opens that channel when it is closed, uses it when it is open, and never makes a data
    // connection of its own; closing the session leaves the channel to its owner.
    void openWithHeldDataChannel_data()
    {
        // The data port takes one client, so a second data connection from the session would fail.
        QTest::addColumn<bool>("heldOpen");
        QTest::addColumn<bool>("refuseData");
        QTest::newRow("held open") << true << false;
        QTest::newRow("held closed") << false << false;
        QTest::newRow("data port refused") << false << true;
    }
    void openWithHeldDataChannel()
    {
        QFETCH(bool, heldOpen);
        QFETCH(bool, refuseData);
        sim::Options options;
        // Holding the only data slot means that any data connection the session made of its own
        // would be refused.
        options.faults.dataClients = 1;
        options.faults.refuseData = refuseData;
        sim::GatewaySimulator sim(options);
        QVERIFY(sim.start());
        gateway::FrameChannel held;
        if (heldOpen) {
            held.open(QStringLiteral("127.0.0.1"), sim.dataPort(), 5000);
            QVERIFY(waitUntil([&] { return held.isOpen(); }));
        }
        gateway::Session session(link::Ports{sim.dataPort(), sim.configPort()});
        std::optional<std::pair<bool, QString>> opened;
        // The held channel is passed as the last argument, so the session uses it instead of
        // opening its own.
        session.open(
            QStringLiteral("127.0.0.1"), 2000,
            [&](bool ok, const QString &reason) { opened.emplace(ok, reason); }, &held);
        QVERIFY(waitUntil([&] { return opened.has_value(); }));
        if (refuseData) {
            // The reason names the data channel, and the configuration channel is not left open
            // behind a failed open.
            QVERIFY2(!opened->first && opened->second.startsWith(QLatin1String("data channel: ")),
                     qPrintable(opened->second));
            QVERIFY(!session.link().ConfigChannel().isOpen());
            return;
        }
        QVERIFY2(opened->first, qPrintable(opened->second));
        QVERIFY(held.isOpen());
        // The session made no data connection of its own; it used the held channel.
        QVERIFY(!session.link().canDataConnected());
        QVERIFY(sim::test::waitForClients(sim, 1, 1));
        std::optional<Result> read;
        session.operations().readStatus([&](const Result &r) { read = r; });
        QVERIFY(waitUntil([&] { return read.has_value(); }));
        QCOMPARE(read->outcome, Outcome::Accepted);
        QCOMPARE(session.operations().status().firmware, QStringLiteral("v1.1.1[sim]"));
        session.close();
        // Once the session is closed, only the held data connection should remain at the
        // simulator.
        QVERIFY(sim::test::waitForClients(sim, 0, 1));
        QVERIFY(held.isOpen());
        sim.sendToDataClients("t1231AA\r");
        // The spy is created after the send, but it still sees the frames because they arrive only
        // when frames.wait runs the event loop.
        QSignalSpy frames(&held, &gateway::FrameChannel::framesArrived);
        QVERIFY(frames.wait(5000));
    }
};

// Runs the tests under a core application without a GUI.
QTEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
