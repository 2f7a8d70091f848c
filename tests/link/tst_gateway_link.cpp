// Tests of the gateway link against the in-process gateway simulator on loopback.
#include "link/gateway_link.h"
#include "sim/gateway_simulator.h"

#include <QElapsedTimer>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <optional>
#include <sys/ioctl.h>

using namespace talvex;
using protocol::Control;
using protocol::FieldUpdate;
using protocol::Panel;

namespace {

constexpr std::int16_t kReplyTimeout = 300;
// Far longer than any wait that ends on an event: a wait that runs it out is a fault.
constexpr std::int16_t kLongTimeout = 20000;

// Stands in for the main window: records what the dispatcher writes and tracks the baud list.
class RecordingView final : public link::ReplyView {
public:
    void applyReplyUpdate(const FieldUpdate &update) override
    {
        updates.push_back(update);
        if (const auto *select = std::get_if<protocol::SelectIndex>(&update);
            select && select->control == Control::CANBaudText)
            baudIndex = select->position;
    }
    void showConsoleText(const QString &text) override { console.append(text); }
    int selectedBaudRateIndex() const override { return baudIndex; }

    std::optional<QString> lastText(Control control, int index = 0) const
    {
        std::optional<QString> found;
        for (const FieldUpdate &update : updates) {
            if (const auto *set = std::get_if<protocol::SetText>(&update);
                set && set->control == control && set->index == index)
                found = QString::fromStdString(set->text);
        }
        return found;
    }
    std::optional<QString> lastPanel(Panel panel) const
    {
        std::optional<QString> found;
        for (const FieldUpdate &update : updates) {
            if (const auto *set = std::get_if<protocol::SetPanel>(&update);
                set && set->panel == panel)
                found = QString::fromStdString(set->text);
        }
        return found;
    }

    std::vector<FieldUpdate> updates;
    QStringList console;
    int baudIndex = -1;
};

// A simulator, the shared values, a recording view and a link aimed at the simulator's ports.
struct Rig {
    explicit Rig(const sim::Options &options = {}, std::int16_t replyTimeout = kReplyTimeout)
        : sim(options), listening(sim.start()),
          link(state, link::Ports{sim.dataPort(), sim.configPort()})
    {
        state.ReplyTimeout = replyTimeout;
        link.setView(&view);
    }

    // Both channels connected and known to the simulator.
    bool connect()
    {
        link.openCanDataChannel(QStringLiteral("127.0.0.1"));
        link.openConfigChannel(QStringLiteral("127.0.0.1"));
        return link.waitForConnection(10000) && QTest::qWaitFor([this] {
                   return sim.configClientCount() == 1 && sim.dataClientCount() == 1;
               });
    }

    sim::GatewaySimulator sim;
    bool listening;
    link::SharedState state;
    RecordingView view;
    link::GatewayLink link;
};

// A loopback port that nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Waits, without running any event, until the kernel holds bytes unread on the socket.
bool kernelHolds(const QTcpSocket &socket, int bytes)
{
    QElapsedTimer clock;
    clock.start();
    int pending = 0;
    while (ioctl(int(socket.socketDescriptor()), FIONREAD, &pending) == 0 && pending < bytes &&
           clock.elapsed() < 10000)
        QThread::msleep(1);
    return pending == bytes;
}

QString sharedSnapshot(const link::SharedState &s)
{
    return QStringLiteral("fw=%1 com=%2,%3 pair=%4,%5,%6 ip=%7")
        .arg(s.FirmwareVersionCode)
        .arg(s.ComSettings[0], s.ComSettings[1])
        .arg(s.PairEnabled)
        .arg(s.PairProtocol)
        .arg(s.PairRole)
        .arg(s.PairRemoteIP);
}

const QList<QByteArray> kAlwaysQueries{"13",    "15",    "21",   "161",    "162",
                                       "99#P1", "99#PV", "99#B", "99#P01", "99#P02"};

} // namespace

class TestGatewayLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusRead_data();
    void statusRead();
    void statusReadStopsAtFirstFailedStep_data();
    void statusReadStopsAtFirstFailedStep();
    void splitReplyIsTwoReplies();
    void textWithoutPendingReplyGoesToConsole();
    void lateReplyIsHandledUnderThePendingCode();
    void rejectedReplyLeavesLaterTextToTheConsole_data();
    void rejectedReplyLeavesLaterTextToTheConsole();
    void zeroTimeout_data();
    void zeroTimeout();
    void zeroTimeoutTakesReplyFromTheKernelBuffer();
    void awaitingReplyOnlyDuringTheWait();
    void channelLossEndsTheWait_data();
    void channelLossEndsTheWait();
    void ownCloseIsNoLoss();
    void connectionWaitFailsAfterTimeout_data();
    void connectionWaitFailsAfterTimeout();
    void abandonedConnectionWaitEndsAtOnce();
    void delay();
    void dispatcherWritesSharedValues_data();
    void dispatcherWritesSharedValues();
    void canDataBothWays();
};

void TestGatewayLink::statusRead_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("canParameters");
    QTest::addColumn<int>("firmwareCode");
    QTest::addColumn<QList<QByteArray>>("queries");

    const QByteArray standardBaud = "1800000000FFFFFFFF00";
    const QList<QByteArray> web{"99#PWID", "99#PWPW"};
    const QList<QByteArray> pair{"99#PPC", "99#PPIP"};
    QTest::newRow("10004: no web login, no pair link")
        << QByteArray("v1.0.4[sim]") << standardBaud << 10004 << kAlwaysQueries;
    QTest::newRow("10005: web login")
        << QByteArray("v1.0.5[sim]") << standardBaud << 10005 << kAlwaysQueries + web;
    QTest::newRow("10100: still no pair link")
        << QByteArray("v1.1.0[sim]") << standardBaud << 10100 << kAlwaysQueries + web;
    QTest::newRow("10101: pair link")
        << QByteArray("v1.1.1[sim]") << standardBaud << 10101 << kAlwaysQueries + web + pair;
    // The stopped version reply counts as received: the read goes on, the code stays 0.
    QTest::newRow("version code beyond 32 bits")
        << QByteArray("v99999.0.0[sim]") << standardBaud << 0 << kAlwaysQueries;
    QTest::newRow("User Defined baud adds the bit timing")
        << QByteArray("v1.1.1[sim]") << QByteArray("1900000000FFFFFFFF00") << 10101
        << kAlwaysQueries + QList<QByteArray>{"99#P1B"} + web + pair;
}

void TestGatewayLink::statusRead()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, canParameters);
    QFETCH(int, firmwareCode);
    QFETCH(QList<QByteArray>, queries);

    sim::Options options;
    options.state.firmware = firmware;
    options.state.canParameters = canParameters;
    options.state.pairEnabled = 1;
    options.state.pairProtocol = 1;
    options.state.pairRemoteIp = "192.168.255.9";
    Rig rig(options, kLongTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.link.ReadGatewayStatus());
    // Every wait ended on its reply, not on the timeout.
    QVERIFY(clock.elapsed() < kLongTimeout);

    QCOMPARE(rig.sim.configCommands(), queries);
    QCOMPARE(rig.state.FirmwareVersionCode, firmwareCode);
    QCOMPARE(rig.state.ConfigReplyType, 0);
    QVERIFY(rig.state.ConfigReplyReceived);
    QCOMPARE(rig.state.ComSettings[0], QStringLiteral("06107100"));
    QCOMPARE(rig.state.ComSettings[1], QStringLiteral("0620B100"));
    QCOMPARE(rig.view.lastText(Control::GatewayText), QStringLiteral("192.168.255.254"));
    QCOMPARE(rig.view.lastText(Control::MACText), QStringLiteral("00-0E-C6-12-34-56"));
    QCOMPARE(rig.view.lastPanel(Panel::FirVer), QString::fromLatin1(firmware));
    QVERIFY(rig.view.console.isEmpty());

    const bool bitTiming = queries.contains("99#P1B");
    QCOMPARE(rig.view.lastText(Control::BTRText, 0).has_value(), bitTiming);
    if (bitTiming) {
        QCOMPARE(rig.view.lastText(Control::BTRText, 0), QStringLiteral("03"));
        QCOMPARE(rig.view.lastText(Control::BTRText, 1), QStringLiteral("1C"));
    }
    QCOMPARE(rig.view.lastText(Control::WebIDText).has_value(), queries.contains("99#PWID"));
    if (queries.contains("99#PPC")) {
        QCOMPARE(rig.state.PairEnabled, 1);
        QCOMPARE(rig.state.PairProtocol, 1);
        QCOMPARE(rig.state.PairRole, 0);
        QCOMPARE(rig.state.PairRemoteIP, QStringLiteral("192.168.255.9"));
    } else {
        QVERIFY(rig.state.PairRemoteIP.isEmpty());
    }
}

void TestGatewayLink::statusReadStopsAtFirstFailedStep_data()
{
    QTest::addColumn<int>("silentAfter");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<int>("pendingCode");

    // Silence leaves the version query pending; a rejection returns the code to 0.
    QTest::newRow("silent after step 6") << 6 << QByteArray("v1.1.1[sim]") << 7;
    QTest::newRow("version reply rejected") << -1 << QByteArray("V1.0.5") << 0;
}

void TestGatewayLink::statusReadStopsAtFirstFailedStep()
{
    QFETCH(int, silentAfter);
    QFETCH(QByteArray, firmware);
    QFETCH(int, pendingCode);

    sim::Options options;
    options.faults.silentAfter = silentAfter;
    options.state.firmware = firmware;
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!rig.link.ReadGatewayStatus());
    QVERIFY(clock.elapsed() >= kReplyTimeout);

    QCOMPARE(rig.sim.configCommands(), kAlwaysQueries.mid(0, 7));
    QVERIFY(!rig.state.ConfigReplyReceived);
    QCOMPARE(rig.state.ConfigReplyType, pendingCode);
    QCOMPARE(rig.state.FirmwareVersionCode, 0);
    QVERIFY(!rig.view.lastPanel(Panel::FirVer));
    // What the first six steps filled stays.
    QCOMPARE(rig.view.lastText(Control::GatewayText), QStringLiteral("192.168.255.254"));
    QCOMPARE(rig.view.lastText(Control::MaskText), QStringLiteral("255.255.255.0"));
    QCOMPARE(rig.view.lastText(Control::ComText, 1), QStringLiteral("115200,8,N,1"));
    QCOMPARE(rig.view.lastText(Control::ACMText, 3), QStringLiteral("FF"));
    QVERIFY(rig.view.console.isEmpty());
}

void TestGatewayLink::splitReplyIsTwoReplies()
{
    sim::Options options;
    options.faults.split = true;
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    QVERIFY(rig.link.AwaitConfigReply(protocol::kReplyGateway, "13"));
    const std::optional<QString> first = rig.view.lastText(Control::GatewayText);
    QVERIFY(first);
    QTRY_COMPARE(rig.view.console.size(), 1);
    QVERIFY(*first != QStringLiteral("192.168.255.254"));
    QCOMPARE(*first + rig.view.console.first(), QStringLiteral("192.168.255.254"));
}

void TestGatewayLink::textWithoutPendingReplyGoesToConsole()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    rig.state.ConfigReplyReceived = true;

    rig.sim.sendToConfigClients("ABC\xE9");
    QTRY_COMPARE(rig.view.console, QStringList{QStringLiteral("ABC\u00E9")});
    QVERIFY(rig.state.ConfigReplyReceived);
    QCOMPARE(rig.state.ConfigReplyType, 0);
    QVERIFY(rig.view.updates.empty());
}

void TestGatewayLink::lateReplyIsHandledUnderThePendingCode()
{
    sim::Options options;
    options.faults.delayMs = 3 * kReplyTimeout;
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    QVERIFY(!rig.link.AwaitConfigReply(protocol::kReplyMask, "15"));
    QCOMPARE(rig.state.ConfigReplyType, protocol::kReplyMask);
    QTRY_COMPARE(rig.view.lastText(Control::MaskText), QStringLiteral("255.255.255.0"));
    QCOMPARE(rig.state.ConfigReplyType, 0);
    QVERIFY(rig.view.console.isEmpty());
}

void TestGatewayLink::rejectedReplyLeavesLaterTextToTheConsole_data()
{
    QTest::addColumn<bool>("rejectSettings");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("later");

    // "99#B" is answered "!0", which fails the version reply's test.
    QTest::newRow("version query answered by the mode")
        << false << int(protocol::kReplyFirmware) << QByteArray("99#B") << QByteArray("v1.0.5[x]");
    QTest::newRow("setting answered NG")
        << true << int(protocol::kReplySettingAck) << QByteArray("99$PPC03101") << QByteArray("OK");
}

void TestGatewayLink::rejectedReplyLeavesLaterTextToTheConsole()
{
    QFETCH(bool, rejectSettings);
    QFETCH(int, code);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, later);

    sim::Options options;
    options.faults.reject = rejectSettings;
    // Long enough for the rejection to come within the wait even on a busy machine.
    constexpr std::int16_t kTimeout = 1000;
    Rig rig(options, kTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    // Once the rejection has returned the code to 0, the gateway sends a text that would have
    // been accepted under the code: it must neither end the wait nor be parsed.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &rig.sim, [&] {
        if (rig.state.ConfigReplyType == 0) {
            watch.stop();
            rig.sim.sendToConfigClients(later);
        }
    });
    watch.start();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!rig.link.AwaitConfigReply(code, request));
    QVERIFY(clock.elapsed() >= kTimeout);
    QVERIFY(!watch.isActive());

    QTRY_COMPARE(rig.view.console, QStringList{QString::fromLatin1(later)});
    QVERIFY(!rig.state.ConfigReplyReceived);
    QCOMPARE(rig.state.ConfigReplyType, 0);
    QCOMPARE(rig.state.FirmwareVersionCode, 0);
    QVERIFY(rig.view.updates.empty());
}

void TestGatewayLink::zeroTimeout_data()
{
    QTest::addColumn<bool>("replyWaiting");
    QTest::newRow("reply already in the socket") << true;
    QTest::newRow("nothing there") << false;
}

void TestGatewayLink::zeroTimeout()
{
    QFETCH(bool, replyWaiting);

    sim::Options options;
    options.faults.silentAfter = 0;
    Rig rig(options, 0);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    if (replyWaiting) {
        // The reply reaches the socket while nothing is told of it.
        const QSignalBlocker quiet(rig.link.ConfigChannel());
        rig.sim.sendToConfigClients("v1.0.5[late]");
        QTRY_COMPARE(rig.link.ConfigChannel().bytesAvailable(), 12);
    }
    QCOMPARE(rig.link.AwaitConfigReply(protocol::kReplyFirmware, "99#PV"), replyWaiting);
    QCOMPARE(rig.state.FirmwareVersionCode, replyWaiting ? 10005 : 0);
    QCOMPARE(rig.state.ConfigReplyType, replyWaiting ? 0 : protocol::kReplyFirmware);
    QTRY_COMPARE(rig.sim.configCommands(), QList<QByteArray>{"99#PV"});
}

void TestGatewayLink::zeroTimeoutTakesReplyFromTheKernelBuffer()
{
    // A bare peer whose write reaches our socket before the wait starts, unseen by the event
    // loop: the wait's single pass must still read it.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    link::SharedState state;
    link::GatewayLink link(state, link::Ports{0, peer.serverPort()});
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    QVERIFY(peer.waitForNewConnection(10000));
    QTcpSocket *gateway = peer.nextPendingConnection();
    QTRY_VERIFY(link.configConnected());

    gateway->write("OK");
    QVERIFY(gateway->waitForBytesWritten(10000));
    QVERIFY(kernelHolds(link.ConfigChannel(), 2));
    QCOMPARE(link.ConfigChannel().bytesAvailable(), 0);
    QVERIFY(link.AwaitConfigReply(protocol::kReplySettingAck, "99$X"));
    QCOMPARE(state.ConfigReplyType, 0);
    link.closeChannels();
}

void TestGatewayLink::awaitingReplyOnlyDuringTheWait()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    bool seenDuringWait = false;
    const auto probe = [&] {
        seenDuringWait = rig.link.awaitingReply();
    };
    QObject::connect(&rig.sim, &sim::GatewaySimulator::configCommandReceived, &rig.sim, probe);
    QVERIFY(!rig.link.awaitingReply());
    QVERIFY(rig.link.AwaitConfigReply(protocol::kReplyMac, "21"));
    QVERIFY(seenDuringWait);
    QVERIFY(!rig.link.awaitingReply());
}

void TestGatewayLink::channelLossEndsTheWait_data()
{
    QTest::addColumn<bool>("statusRead");
    QTest::newRow("gateway drops both channels during a wait") << false;
    QTest::newRow("gateway drops both channels after three replies") << true;
}

void TestGatewayLink::channelLossEndsTheWait()
{
    QFETCH(bool, statusRead);

    sim::Options options;
    if (statusRead)
        options.faults.dropAfter = 3;
    else
        options.faults.silentAfter = 0;
    Rig rig(options, kLongTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    QSignalSpy lost(&rig.link, &link::GatewayLink::channelLost);

    QElapsedTimer clock;
    clock.start();
    if (statusRead) {
        QVERIFY(!rig.link.ReadGatewayStatus());
        QVERIFY(rig.sim.configCommands().size() <= 4);
    } else {
        QTimer::singleShot(50, &rig.sim, [&rig] { rig.sim.dropAllClients(); });
        QVERIFY(!rig.link.AwaitConfigReply(protocol::kReplyGateway, "13"));
    }
    QVERIFY(clock.elapsed() < kLongTimeout);
    QCOMPARE(lost.size(), 1);

    // The second channel's end is not a second loss.
    QTRY_VERIFY(!rig.link.canDataConnected() && !rig.link.configConnected());
    QCOMPARE(lost.size(), 1);
    rig.link.closeChannels();
    QVERIFY(rig.link.bothClosed());
    QCOMPARE(lost.size(), 1);
}

void TestGatewayLink::ownCloseIsNoLoss()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    QSignalSpy lost(&rig.link, &link::GatewayLink::channelLost);

    QVERIFY(rig.link.sendConfig("13"));
    rig.link.closeChannels();
    QVERIFY(rig.link.bothClosed());
    QVERIFY(!rig.link.sendConfig("15"));
    QVERIFY(!rig.link.sendCanData("t1230\r"));
    QTRY_COMPARE(rig.sim.configClientCount(), 0);
    QCOMPARE(lost.size(), 0);

    // Reconnecting after a close works and a later loss is reported again.
    QVERIFY(rig.connect());
    rig.sim.dropAllClients();
    QTRY_COMPARE(lost.size(), 1);
}

void TestGatewayLink::connectionWaitFailsAfterTimeout_data()
{
    QTest::addColumn<bool>("configListening");
    QTest::newRow("nothing listens") << false;
    QTest::newRow("data port refused") << true;
}

void TestGatewayLink::connectionWaitFailsAfterTimeout()
{
    QFETCH(bool, configListening);

    sim::Options options;
    options.faults.refuseData = true;
    sim::GatewaySimulator sim(options);
    QVERIFY(sim.start());
    const link::Ports ports{closedPort(), configListening ? sim.configPort() : closedPort()};
    QVERIFY(ports.canData != 0 && ports.config != 0);

    link::SharedState state;
    link::GatewayLink link(state, ports);
    QSignalSpy lost(&link, &link::GatewayLink::channelLost);
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link.waitForConnection(kReplyTimeout));
    QVERIFY(clock.elapsed() >= kReplyTimeout);
    QCOMPARE(link.configConnected(), configListening);
    QVERIFY(!link.canDataConnected());
    QCOMPARE(lost.size(), 0);

    link.closeChannels();
    QVERIFY(link.bothClosed());
    QCOMPARE(lost.size(), 0);
}

void TestGatewayLink::abandonedConnectionWaitEndsAtOnce()
{
    link::SharedState state;
    link::GatewayLink link(state, link::Ports{closedPort(), closedPort()});
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    QTimer::singleShot(50, &link, [&link] { link.abandonConnectionWait(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link.waitForConnection(kLongTimeout));
    QVERIFY(clock.elapsed() < kLongTimeout);
    link.closeChannels();
}

void TestGatewayLink::delay()
{
    link::SharedState state;
    link::GatewayLink link(state);
    bool ran = false;
    QTimer::singleShot(0, &link, [&ran] { ran = true; });

    link.Delay(0);
    link.Delay(-5);
    QVERIFY(!ran); // no event pass at all

    QElapsedTimer clock;
    clock.start();
    link.Delay(50);
    QVERIFY(ran);
    QVERIFY(clock.elapsed() >= 50);
}

void TestGatewayLink::dispatcherWritesSharedValues_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("received");
    QTest::addColumn<int>("codeAfter");
    QTest::addColumn<QString>("shared");
    QTest::addColumn<int>("updates");

    const QString untouched = QStringLiteral("fw=0 com=, pair=0,0,0 ip=");
    QTest::newRow("firmware") << 7 << QByteArray("v1.1.1[x]") << true << 0
                              << QStringLiteral("fw=10101 com=, pair=0,0,0 ip=") << 2;
    QTest::newRow("COM2 record") << 10 << QByteArray("0620B101") << true << 0
                                 << QStringLiteral("fw=0 com=,0620B101 pair=0,0,0 ip=") << 1;
    QTest::newRow("pair link") << 16 << QByteArray("03011") << true << 0
                               << QStringLiteral("fw=0 com=, pair=0,1,1 ip=") << 6;
    QTest::newRow("pair remote address")
        << 17 << QByteArray("192.168.255.7") << true << 0
        << QStringLiteral("fw=0 com=, pair=0,0,0 ip=192.168.255.7") << 2;
    QTest::newRow("rejected") << 9 << QByteArray("05107100") << false << 0 << untouched << 0;
    QTest::newRow("code above 17") << 18 << QByteArray("OK") << false << 0 << untouched << 0;
    QTest::newRow("stopped at a bad digit keeps the code")
        << 6 << QByteArray("14X000000000FFFFFFFF00") << true << 6 << untouched << 0;
}

void TestGatewayLink::dispatcherWritesSharedValues()
{
    QFETCH(int, code);
    QFETCH(QByteArray, reply);
    QFETCH(bool, received);
    QFETCH(int, codeAfter);
    QFETCH(QString, shared);
    QFETCH(int, updates);

    link::SharedState state;
    RecordingView view;
    link::GatewayLink link(state);
    link.setView(&view);
    state.ConfigReplyType = static_cast<std::int16_t>(code);
    state.ConfigReplyReceived = !received;

    link.HandleConfigReply(reply);
    QCOMPARE(state.ConfigReplyReceived, received);
    QCOMPARE(state.ConfigReplyType, codeAfter);
    QCOMPARE(sharedSnapshot(state), shared);
    QCOMPARE(static_cast<int>(view.updates.size()), updates);
    QVERIFY(view.console.isEmpty());
}

void TestGatewayLink::canDataBothWays()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    QSignalSpy arrived(&rig.link, &link::GatewayLink::canDataArrived);
    QSignalSpy sent(&rig.link, &link::GatewayLink::canDataSent);

    QVERIFY(rig.link.sendCanData("t12320102\r"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("t12320102\r"));
    QTRY_COMPARE(rig.sim.dataReceived(), QByteArray("t12320102\r"));
    rig.sim.sendToDataClients("t4561FF\r");
    // Loopback may hand the bytes over in more than one arrival; together they are unchanged.
    const auto received = [&arrived] {
        QByteArray all;
        for (const QList<QVariant> &args : arrived)
            all += args.at(0).toByteArray();
        return all;
    };
    QTRY_COMPARE(received(), QByteArray("t4561FF\r"));

    // A text that is not written is not reported as sent.
    rig.link.closeChannels();
    QVERIFY(!rig.link.sendCanData("t1230\r"));
    QCOMPARE(sent.size(), 1);
}

QTEST_GUILESS_MAIN(TestGatewayLink)
#include "tst_gateway_link.moc"
