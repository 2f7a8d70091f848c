// SPDX-License-Identifier: MIT
// Tests of the gateway link against the in-process gateway simulator on loopback.
#include "link/gateway_link.h"
#include "sim/gateway_simulator.h"
#include "tests/sim/stalled_port.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>
#include <sys/ioctl.h>

using namespace talvex;
using link::RequestEnd;
using protocol::FieldUpdate;
using protocol::GatewayField;

namespace {

// Reply wait for most rigs, in milliseconds. Tests that expect a failed or silent request check
// that at least this long passed, so a wait that ended early shows up. It is stored in
// SharedState::ReplyTimeout as a 16-bit value, as kLongTimeout is.
constexpr std::int16_t kReplyTimeout = 300;
// Far longer than any wait that ends on an event: a wait that runs it out is a fault.
constexpr std::int16_t kLongTimeout = 20000;

// Stands in for the main window: records the fields the dispatcher hands on.
class RecordingView final : public link::ReplyView {
public:
    // Updates are appended in arrival order, so comparing two vectors checks both the fields and
    // the order in which they came.
    void applyReplyUpdate(const FieldUpdate &update) override { updates.push_back(update); }
    // Each piece of unrequested text is one entry, so comparing the whole list shows that a text
    // was neither lost nor cut into two.
    void showConsoleText(const QString &text) override { console.append(text); }

    // Returns the last text seen for a field and index, or an empty optional when that field never
    // came. Tests use the difference to tell "not queried" apart from "queried".
    std::optional<QString> lastText(GatewayField field, int index = 0) const
    {
        std::optional<QString> found;
        // Later matches overwrite earlier ones, so a field sent twice yields its last value.
        for (const FieldUpdate &update : updates) {
            if (update.field == field && update.index == index)
                found = QString::fromStdString(update.text);
        }
        return found;
    }

    // Public, so tests compare the recorded updates and console lines directly.
    std::vector<FieldUpdate> updates;
    QStringList console;
};

// A request, or the status read, started and waited for in a nested event loop: the tests follow
// one step after another, the link itself never blocks. The loop's state is shared with the
// report, in case an exit ends the loop before the report comes.
RequestEnd awaitRequest(link::GatewayLink &link, int code, const QByteArray &text)
{
    // The waiter lives on the heap and is shared with the callback, so the loop and the result
    // stay alive whenever the report runs.
    struct Waiter {
        std::optional<RequestEnd> end;
        QEventLoop loop;
    };
    const auto waiter = std::make_shared<Waiter>();
    // The callback quits the loop. This only works because a request is never reported from inside
    // startConfigRequest, as requestEnds checks. A quit before exec would be lost, and exec would
    // block.
    link.startConfigRequest(code, text, [waiter](RequestEnd end) {
        waiter->end = end;
        waiter->loop.quit();
    });
    // exec runs the event loop, so the link's sockets and timers and the simulator's all go on
    // while this test function is held here.
    waiter->loop.exec();
    // If the loop ended without a report, the outcome counts as NoReply.
    return waiter->end.value_or(RequestEnd::NoReply);
}

// Only Accepted gives true; Rejected, NoReply, ConnectionLost, Busy and NotConnected all give
// false.
bool awaitReply(link::GatewayLink &link, int code, const QByteArray &text)
{
    return awaitRequest(link, code, text) == RequestEnd::Accepted;
}

// Same pattern as awaitRequest. The report here is a single bool, which is false when any step of
// the read failed, as statusReadStopsAtFirstFailedStep shows.
bool awaitStatusRead(link::GatewayLink &link)
{
    struct Waiter {
        std::optional<bool> answered;
        QEventLoop loop;
    };
    const auto waiter = std::make_shared<Waiter>();
    link.startStatusRead([waiter](bool answered) {
        waiter->answered = answered;
        waiter->loop.quit();
    });
    waiter->loop.exec();
    // A loop that ended without a report counts as a failed read.
    return waiter->answered.value_or(false);
}

// A simulator, the shared values, a recording view and a link aimed at the simulator's ports.
struct Rig {
    // Members are built in declaration order: sim, listening, state, view, link. So sim.start()
    // has run and its ports are known before link is built from them. The link is also destroyed
    // first, before the view it points at.
    explicit Rig(const sim::Options &options = {}, std::int16_t replyTimeout = kReplyTimeout)
        : sim(options), listening(sim.start()),
          link(state, link::Ports{sim.dataPort(), sim.configPort()})
    {
        // The timeout is written into the state the link was built with. Several tests change it
        // in the same way between requests.
        state.ReplyTimeout = replyTimeout;
        // The link gets the address of the view member, which is declared before link and so
        // outlives it.
        link.setView(&view);
    }

    // Both channels connected and known to the simulator.
    bool connect()
    {
        // Both channels are opened before waiting, so their connects run side by side.
        link.openCanDataChannel(QStringLiteral("127.0.0.1"));
        link.openConfigChannel(QStringLiteral("127.0.0.1"));
        // The link may report itself connected before the simulator has handled its side of the
        // accept. So the client counts are polled while events run, and qWaitFor gives false after
        // its default wait.
        return link.waitForConnection(10000) && QTest::qWaitFor([this] {
                   return sim.configClientCount() == 1 && sim.dataClientCount() == 1;
               });
    }

    sim::GatewaySimulator sim;
    // Result of sim.start(). Every test checks it before connecting.
    bool listening;
    link::SharedState state;
    RecordingView view;
    link::GatewayLink link;
};

// A loopback port that nothing listens on.
quint16 closedPort()
{
    // Listening with no port given takes a free port from the OS. Closing the server frees that
    // port, so a connect to it is refused. Returns 0 when listening fails, and callers check for
    // that.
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
    // FIONREAD on the raw descriptor asks the kernel how many bytes are queued. Qt reads nothing
    // and no event runs, so bytesAvailable stays as it was.
    QElapsedTimer clock;
    clock.start();
    int pending = 0;
    // Polls every millisecond for up to ten seconds. The loop also stops if ioctl fails.
    while (ioctl(int(socket.socketDescriptor()), FIONREAD, &pending) == 0 && pending < bytes &&
           clock.elapsed() < 10000)
        QThread::msleep(1);
    // True only for exactly the count asked for; more bytes than expected also gives false.
    return pending == bytes;
}

// What happens to a request after it has been started.
enum class Then {
    // Each value drives one row of requestEnds. There, only Closed, Dropped, SecondRequest and
    // ClosedBeforeTheReport lead to an action in the switch. Answered, Rejected and Silent are set
    // up through the simulator's options, and ClosedBeforeStart before the start.
    Answered,              // the simulator answers
    Rejected,              // the simulator answers "NG"
    Silent,                // the simulator never answers
    Closed,                // we close the channels
    Dropped,               // the simulator drops every connection
    SecondRequest,         // a second request is started while the first one runs
    ClosedBeforeStart,     // the channels were closed before the request
    ClosedBeforeTheReport, // the reply is accepted, then the channels close before the report
};

// Flattens the shared fields that reads and the dispatcher write into one string, so a single
// QCOMPARE shows every difference. A fresh state gives "fw=0 com=, pair=0,0,0 ip=", the untouched
// row of dispatcherWritesSharedValues. One arg call fills both %2 and %3.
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

// Queries every status read sends, in this order. kAlwaysQueries.mid(0, 7) is the first seven,
// ending at the version query "99#PV".
const QList<QByteArray> kAlwaysQueries{"13",    "15",    "21",   "161",    "162",
                                       "99#P1", "99#PV", "99#B", "99#P01", "99#P02"};
// In the expected lists these follow kAlwaysQueries, with "99#P1B" placed between the two when the
// bit timing is read. Per the rows of statusRead, the web pair starts at firmware code 10005 and
// the pair-link queries at 10101.
const QList<QByteArray> kWebAndPairQueries{"99#PWID", "99#PWPW", "99#PPC", "99#PPIP"};

// What one status read against a simulator with these options leaves behind.
struct StatusReadResult {
    // Stays false when the simulator did not start or the link did not connect; the other fields
    // are then left empty.
    bool ok = false;
    std::vector<FieldUpdate> updates;
    QStringList console;
    QString shared;
    // The commands the simulator received during the read, in order.
    QList<QByteArray> commands;
};

// Uses the long timeout, so a step that fails its wait costs time rather than ending quickly.
// Everything is copied out before the Rig is destroyed at return.
StatusReadResult readStatus(const sim::Options &options)
{
    Rig rig(options, kLongTimeout);
    StatusReadResult result;
    if (!rig.listening || !rig.connect())
        return result;
    result.ok = awaitStatusRead(rig.link);
    result.updates = rig.view.updates;
    result.console = rig.view.console;
    result.shared = sharedSnapshot(rig.state);
    result.commands = rig.sim.configCommands();
    return result;
}

// Parses the same bytes in one piece with protocol::parseConfigReply. This gives the updates a
// reply should produce, to compare against what the link recorded. The string_view takes data and
// size, so it does not rely on a terminating null.
std::vector<FieldUpdate> updatesOf(int code, const QByteArray &reply)
{
    return protocol::parseConfigReply(
               code, std::string_view(reply.constData(), std::size_t(reply.size())))
        .updates;
}

} // namespace

// Registering the types lets RequestEnd and Then serve as QTest data columns.
Q_DECLARE_METATYPE(RequestEnd)
Q_DECLARE_METATYPE(Then)

namespace QTest {
// QTest calls this to print a RequestEnd in a failed QCOMPARE and deletes the returned string
// itself. The names must follow the order of RequestEnd's enumerators, and the value must lie in 0
// to 5.
template<> char *toString(const RequestEnd &end)
{
    static const char *const kNames[] = {"Accepted",       "Rejected", "NoReply",
                                         "ConnectionLost", "Busy",     "NotConnected"};
    return qstrdup(kNames[int(end)]);
}
} // namespace QTest

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name.
class TestGatewayLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusRead_data();
    void statusRead();
    void bitTimingFollowsTheBaudRateOfTheSameRead_data();
    void bitTimingFollowsTheBaudRateOfTheSameRead();
    void statusReadStopsAtFirstFailedStep_data();
    void statusReadStopsAtFirstFailedStep();
    void statusReadEndsFromTheEventLoop();
    void splitAddressReplyIsJoined();
    void statusReadJoinsSplitRepliesOfKnownLength();
    void splitReplyOfKnownLengthIsJoined_data();
    void splitReplyOfKnownLengthIsJoined();
    void incompleteReplyIsHandledWhenTheWaitEnds_data();
    void incompleteReplyIsHandledWhenTheWaitEnds();
    void textWithoutPendingReplyGoesToConsole();
    void textHeldBeforeACommandGoesToTheConsole_data();
    void textHeldBeforeACommandGoesToTheConsole();
    void kernelBufferBeforeAndAfterTheCommand_data();
    void kernelBufferBeforeAndAfterTheCommand();
    void lateReplyGoesToTheConsole();
    void rejectedReplyLeavesLaterTextToTheConsole_data();
    void rejectedReplyLeavesLaterTextToTheConsole();
    void zeroTimeout_data();
    void zeroTimeout();
    void awaitingReplyOnlyDuringTheWait();
    void channelLossEndsTheWait_data();
    void channelLossEndsTheWait();
    void waitNeverOutlivesItsConnection_data();
    void waitNeverOutlivesItsConnection();
    void requestEnds_data();
    void requestEnds();
    void nextRequestStartsFromTheReport();
    void partOfAReplyEndsWithItsConnection();
    void ownCloseIsNoLoss();
    void connectionWaitEndsWhenAChannelFails_data();
    void connectionWaitEndsWhenAChannelFails();
    void connectionWaitRunsToItsTimeout();
    void abandonedConnectionWaitEndsAtOnce();
    void delay();
    void dispatcherWritesSharedValues_data();
    void dispatcherWritesSharedValues();
    void canDataBothWays();
};

// Each row gives the firmware text the simulator sends, its CAN parameter reply, the
// FirmwareVersionCode expected in the shared state, and the exact commands expected.
void TestGatewayLink::statusRead_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("canParameters");
    QTest::addColumn<int>("firmwareCode");
    QTest::addColumn<QList<QByteArray>>("queries");

    // The rows with and without the bit timing differ only in the first two characters of this
    // reply, "18" against "19".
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

// One full status read per row, checked against the simulator's command log, the shared values and
// the recorded fields.
void TestGatewayLink::statusRead()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, canParameters);
    QFETCH(int, firmwareCode);
    QFETCH(QList<QByteArray>, queries);

    // The pair values are set in every row. So the rows that never send "99#PPC" show that the
    // pair fields stay untouched, not just that they were read as empty.
    sim::Options options;
    options.state.firmware = firmware;
    options.state.canParameters = canParameters;
    options.state.pairEnabled = 1;
    options.state.pairProtocol = 1;
    options.state.pairRemoteIp = "192.168.255.9";
    Rig rig(options, kLongTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    // Timing the read separates replies that ended their waits from waits that ran out.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(awaitStatusRead(rig.link));
    // Every wait ended on its reply, not on the timeout.
    QVERIFY(clock.elapsed() < kLongTimeout);

    // Compares order as well as content, so a query sent twice, skipped or moved fails here.
    QCOMPARE(rig.sim.configCommands(), queries);
    QCOMPARE(rig.state.FirmwareVersionCode, firmwareCode);
    // Back to 0 once the last reply has been handled.
    QCOMPARE(rig.state.ConfigReplyType, 0);
    QVERIFY(rig.state.ConfigReplyReceived);
    // The options above do not set these; they come from the simulator's own state and are the
    // same in every row.
    QCOMPARE(rig.state.ComSettings[0], QStringLiteral("06107100"));
    QCOMPARE(rig.state.ComSettings[1], QStringLiteral("0620B100"));
    QCOMPARE(rig.view.lastText(GatewayField::Gateway), QStringLiteral("192.168.255.254"));
    QCOMPARE(rig.view.lastText(GatewayField::Mac), QStringLiteral("00-0E-C6-12-34-56"));
    QCOMPARE(rig.view.lastText(GatewayField::Firmware), QString::fromLatin1(firmware));
    QVERIFY(rig.view.console.isEmpty());

    // The bit-timing field must be present exactly when "99#P1B" was sent. Its reply fills index 0
    // and index 1.
    const bool bitTiming = queries.contains("99#P1B");
    QCOMPARE(rig.view.lastText(GatewayField::BitTiming, 0).has_value(), bitTiming);
    if (bitTiming) {
        QCOMPARE(rig.view.lastText(GatewayField::BitTiming, 0), QStringLiteral("03"));
        QCOMPARE(rig.view.lastText(GatewayField::BitTiming, 1), QStringLiteral("1C"));
    }
    QCOMPARE(rig.view.lastText(GatewayField::WebId).has_value(), queries.contains("99#PWID"));
    // Without the pair query, PairRemoteIP stays empty even though the simulator holds an address.
    if (queries.contains("99#PPC")) {
        QCOMPARE(rig.state.PairEnabled, 1);
        QCOMPARE(rig.state.PairProtocol, 1);
        QCOMPARE(rig.state.PairRole, 0);
        QCOMPARE(rig.state.PairRemoteIP, QStringLiteral("192.168.255.9"));
    } else {
        QVERIFY(rig.state.PairRemoteIP.isEmpty());
    }
}

// Two reads on one connection: the bit timing is asked for when the CAN parameter reply of the
// same read gave "User Defined", whatever an earlier read gave.
void TestGatewayLink::bitTimingFollowsTheBaudRateOfTheSameRead_data()
{
    // Two CAN parameter replies for two reads on one connection, and the command list expected
    // from each read.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QList<QByteArray>>("firstQueries");
    QTest::addColumn<QList<QByteArray>>("secondQueries");

    const QByteArray standard = "1800000000FFFFFFFF00";
    const QByteArray userDefined = "1900000000FFFFFFFF00";
    // The CAN standard is no list position: the reply stops before its baud rate.
    const QByteArray noBaudRate = "x900000000FFFFFFFF00";
    // The bit timing sits between the always queries and the web and pair queries.
    const QList<QByteArray> withTiming =
        kAlwaysQueries + QList<QByteArray>{"99#P1B"} + kWebAndPairQueries;
    const QList<QByteArray> withoutTiming = kAlwaysQueries + kWebAndPairQueries;
    QTest::newRow("standard, then User Defined")
        << standard << userDefined << withoutTiming << withTiming;
    QTest::newRow("User Defined, then standard")
        << userDefined << standard << withTiming << withoutTiming;
    QTest::newRow("User Defined twice") << userDefined << userDefined << withTiming << withTiming;
    QTest::newRow("User Defined, then a reply without baud rate")
        << userDefined << noBaudRate << withTiming << withoutTiming;
}

// Between the reads only the simulator's state changes. If the link kept the decision from an
// earlier read, the second command list would differ.
void TestGatewayLink::bitTimingFollowsTheBaudRateOfTheSameRead()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QList<QByteArray>, firstQueries);
    QFETCH(QList<QByteArray>, secondQueries);

    sim::Options options;
    options.state.canParameters = first;
    Rig rig(options, kLongTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    QVERIFY(awaitStatusRead(rig.link));
    QCOMPARE(rig.sim.configCommands(), firstQueries);

    // clearLogs empties configCommands, so the second comparison sees only the second read.
    rig.sim.state().canParameters = second;
    rig.sim.clearLogs();
    QVERIFY(awaitStatusRead(rig.link));
    QCOMPARE(rig.sim.configCommands(), secondQueries);
}

void TestGatewayLink::statusReadStopsAtFirstFailedStep_data()
{
    // Both rows end the read at the seventh query, "99#PV". In the first row the simulator falls
    // silent; in the second, the version text is one the link refuses.
    QTest::addColumn<int>("silentAfter");
    QTest::addColumn<QByteArray>("firmware");

    QTest::newRow("silent after step 6") << 6 << QByteArray("v1.1.1[sim]");
    QTest::newRow("version reply rejected") << -1 << QByteArray("V1.0.5");
}

void TestGatewayLink::statusReadStopsAtFirstFailedStep()
{
    QFETCH(int, silentAfter);
    QFETCH(QByteArray, firmware);

    sim::Options options;
    options.faults.silentAfter = silentAfter;
    options.state.firmware = firmware;
    // Uses the short default timeout, so the failed step costs only 300 ms.
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!awaitStatusRead(rig.link));
    // Even a refused version reply ends its step only when the wait runs out, so both rows take at
    // least the timeout.
    QVERIFY(clock.elapsed() >= kReplyTimeout);

    // Six answered queries plus the version query; nothing after the failed step is sent.
    QCOMPARE(rig.sim.configCommands(), kAlwaysQueries.mid(0, 7));
    QVERIFY(!rig.state.ConfigReplyReceived);
    // Silent or rejected, the version query's code ends with its wait.
    QCOMPARE(rig.state.ConfigReplyType, 0);
    QCOMPARE(rig.state.FirmwareVersionCode, 0);
    // The refused version text is not shown as the firmware.
    QVERIFY(!rig.view.lastText(GatewayField::Firmware));
    // What the first six steps filled stays.
    QCOMPARE(rig.view.lastText(GatewayField::Gateway), QStringLiteral("192.168.255.254"));
    QCOMPARE(rig.view.lastText(GatewayField::Mask), QStringLiteral("255.255.255.0"));
    QCOMPARE(rig.view.lastText(GatewayField::ComStatus, 1), QStringLiteral("115200,8,N,1"));
    QCOMPARE(rig.view.lastText(GatewayField::AcceptanceMask, 3), QStringLiteral("FF"));
    QVERIFY(rig.view.console.isEmpty());
}

// An address cut short of its fourth part ("192.168" then ".255.254") cannot be a whole reply:
// the two arrivals are joined into one, and nothing reaches the console.
// Each step goes on from the arrival of the reply before it, but the read's end is reported from
// the event loop, outside that arrival: its caller may wait for a reply there, as the window
// waits for its settings (the socket announces nothing while an arrival is being handled).
void TestGatewayLink::statusReadEndsFromTheEventLoop()
{
    // Uses the default rig and the 300 ms timeout.
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    std::optional<bool> answered;
    std::optional<RequestEnd> followUp;
    // The report itself nests an event loop and waits for another reply. followUp comes back
    // Accepted only because the report runs from the event loop and not inside the socket's
    // arrival handling.
    rig.link.startStatusRead([&](bool ok) {
        answered = ok;
        followUp = awaitRequest(rig.link, protocol::kReplyFirmware, "99#PV");
    });
    // QTRY_VERIFY runs events until the callback has finished its nested request, or fails after
    // its default wait.
    QTRY_VERIFY(followUp.has_value());
    QCOMPARE(answered, std::optional<bool>(true));
    QCOMPARE(*followUp, RequestEnd::Accepted);
    // The follow-up really reached the simulator, as the last command of the log.
    QCOMPARE(rig.sim.configCommands().back(), QByteArray("99#PV"));
}

void TestGatewayLink::splitAddressReplyIsJoined()
{
    sim::Options options;
    // With split set and no splitOnly list, the address reply arrives in two writes.
    options.faults.split = true;
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    QVERIFY(awaitReply(rig.link, protocol::kReplyGateway, "13"));
    QCOMPARE(rig.view.lastText(GatewayField::Gateway), QStringLiteral("192.168.255.254"));
    // The extra 100 ms gives a second half that was handled as text of its own time to reach the
    // console.
    QTest::qWait(100);
    QVERIFY(rig.view.console.isEmpty());
}

// A run of one read without splitting and one with it; the two must leave the same fields, shared
// values and commands.
void TestGatewayLink::statusReadJoinsSplitRepliesOfKnownLength()
{
    sim::Options options;
    options.state.canParameters = "1900000000FFFFFFFF11"; // User Defined: the bit timing is read
    options.state.mode = 1;
    options.state.pairEnabled = 1;
    options.state.pairProtocol = 1;
    options.state.pairRole = 1;
    // The unsplit run is the reference for updates and shared values.
    const StatusReadResult whole = readStatus(options);
    QVERIFY(whole.ok);

    // Every reply whose length is known comes in two writes, the second one 20 ms later.
    options.faults.split = true;
    // splitOnly limits the splitting to these commands; the other replies arrive whole.
    options.faults.splitOnly = {"99#P1",  "99#B",    "99#P01",  "99#P02",
                                "99#P1B", "99#PWID", "99#PWPW", "99#PPC"};
    QElapsedTimer clock;
    clock.start();
    const StatusReadResult split = readStatus(options);
    QVERIFY(split.ok);
    // Every joined reply ended its wait; waiting out any one step would take the full 20 seconds.
    QVERIFY(clock.elapsed() < kLongTimeout);
    QCOMPARE(split.commands, kAlwaysQueries + QList<QByteArray>{"99#P1B"} + kWebAndPairQueries);
    // The two update vectors must match field by field and in order.
    QVERIFY(split.updates == whole.updates);
    QCOMPARE(split.shared, whole.shared);
    QVERIFY(split.console.isEmpty());
}

void TestGatewayLink::splitReplyOfKnownLengthIsJoined_data()
{
    // The reply column is what updatesOf parses in one piece to give the expected updates.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply"); // whole, as the simulator sends it in two halves

    QTest::newRow("CAN parameters") << int(protocol::kReplyCanParameters) << QByteArray("99#P1")
                                    << QByteArray("141800000000FFFFFFFF00");
    QTest::newRow("mode") << int(protocol::kReplyMode) << QByteArray("99#B") << QByteArray("!1");
    QTest::newRow("COM2 record") << int(protocol::kReplyCom2Record) << QByteArray("99#P02")
                                 << QByteArray("0620B100");
    QTest::newRow("bit timing") << int(protocol::kReplyBitTiming) << QByteArray("99#P1B")
                                << QByteArray("0600031C");
    QTest::newRow("web password") << int(protocol::kReplyWebPassword) << QByteArray("99#PWPW")
                                  << QByteArray("05admin");
    QTest::newRow("pair link") << int(protocol::kReplyPairLink) << QByteArray("99#PPC")
                               << QByteArray("03111");
    QTest::newRow("setting acknowledgement")
        << int(protocol::kReplySettingAck) << QByteArray("99$PPC03101") << QByteArray("OK");
    QTest::newRow("address acknowledgement")
        << int(protocol::kReplyAddressAck) << QByteArray("12192168255250") << QByteArray("OK");
}

// The reply to one command arrives in two halves; the link must join them before handling.
void TestGatewayLink::splitReplyOfKnownLengthIsJoined()
{
    QFETCH(int, code);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    sim::Options options;
    options.faults.split = true;
    // Only this command's reply is split; the follow-up "21" arrives whole.
    options.faults.splitOnly = {command};
    // These state values make the simulator's whole replies match the rows' reply column, which
    // the updatesOf comparison depends on.
    options.state.mode = 1;
    options.state.pairEnabled = 1;
    options.state.pairProtocol = 1;
    options.state.pairRole = 1;
    Rig rig(options, kLongTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    QElapsedTimer clock;
    clock.start();
    // The long timeout means a wait that ran out instead of ending on the joined reply would fail
    // the elapsed check.
    QVERIFY(awaitReply(rig.link, code, command));
    QVERIFY(clock.elapsed() < kLongTimeout);
    // Equal to the one-piece parse, so the halves were handled once, together.
    QVERIFY(rig.view.updates == updatesOf(code, reply));
    // Back to 0 once the joined reply has been handled.
    QCOMPARE(rig.state.ConfigReplyType, 0);
    // Nothing of the reply is left over, for the next reply or the console.
    QVERIFY(awaitReply(rig.link, protocol::kReplyMac, "21"));
    QCOMPARE(rig.view.lastText(GatewayField::Mac), QStringLiteral("00-0E-C6-12-34-56"));
    QVERIFY(rig.view.console.isEmpty());
}

void TestGatewayLink::incompleteReplyIsHandledWhenTheWaitEnds_data()
{
    // accepted tells whether the part, handled as it stands, still counts as the reply.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<bool>("accepted");

    // Per the row names, a cut-off reply can still be accepted, with parsing stopping where the
    // text ends, while a part short of its count or half an acknowledgement is refused.
    QTest::newRow("CAN parameters, half: stopped at the error response")
        << int(protocol::kReplyCanParameters) << QByteArray("99#P1") << QByteArray("14180000000")
        << true;
    QTest::newRow("pair link without its digits")
        << int(protocol::kReplyPairLink) << QByteArray("99#PPC") << QByteArray("03") << true;
    QTest::newRow("web ID short of its count")
        << int(protocol::kReplyWebId) << QByteArray("99#PWID") << QByteArray("05adm") << false;
    QTest::newRow("half an acknowledgement")
        << int(protocol::kReplySettingAck) << QByteArray("99$PPC03101") << QByteArray("O") << false;
}

// The simulator sends only the part, and the test checks how the link handles it once the wait is
// over.
void TestGatewayLink::incompleteReplyIsHandledWhenTheWaitEnds()
{
    QFETCH(int, code);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, part);
    QFETCH(bool, accepted);

    sim::Options options;
    // With silentAfter 0, the simulator's own answers are not sent; the handler below sends the
    // part in their place on each command.
    options.faults.silentAfter = 0;
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    // Tied to the simulator as context, so the connection ends when the simulator is destroyed.
    QObject::connect(&rig.sim, &sim::GatewaySimulator::configCommandReceived, &rig.sim,
                     [&] { rig.sim.sendToConfigClients(part); });

    // The rest never comes: at the end of the wait the part is handled as it stands.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(awaitReply(rig.link, code, command), accepted);
    // Handling waits for the whole timeout, since the rest of the reply could still come.
    QVERIFY(clock.elapsed() >= kReplyTimeout);
    // The part is parsed once, exactly as a one-piece parse of it would be.
    QVERIFY(rig.view.updates == updatesOf(code, part));
    QCOMPARE(rig.state.ConfigReplyReceived, accepted);
    QCOMPARE(rig.state.ConfigReplyType, 0);
    // Even a refused part is not passed to the console.
    QVERIFY(rig.view.console.isEmpty());
}

void TestGatewayLink::textWithoutPendingReplyGoesToConsole()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    // Set beforehand, so the test can see that unrequested text leaves the flag as it was.
    rig.state.ConfigReplyReceived = true;

    // The byte 0xE9 arrives as U+00E9, so console text is decoded byte for byte as Latin-1; in
    // UTF-8 that lone byte would not decode to this character.
    rig.sim.sendToConfigClients("ABC\xE9");
    QTRY_COMPARE(rig.view.console, QStringList{QStringLiteral("ABC\u00E9")});
    QVERIFY(rig.state.ConfigReplyReceived);
    QCOMPARE(rig.state.ConfigReplyType, 0);
    QVERIFY(rig.view.updates.empty());
}

void TestGatewayLink::textHeldBeforeACommandGoesToTheConsole_data()
{
    // The text that sits unread in the socket: the simulator's greeting, or a mask reply that came
    // after its wait.
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("lateReply");

    QTest::newRow("greeting as the connection opens") << QByteArray("Welcome") << false;
    QTest::newRow("reply after its wait timed out") << QByteArray() << true;
}

void TestGatewayLink::textHeldBeforeACommandGoesToTheConsole()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, lateReply);

    sim::Options options;
    options.faults.greet = greeting;
    // The 900 ms delay outlasts the 300 ms wait, so the mask reply to "15" arrives after its
    // request has ended.
    if (lateReply)
        options.faults.delayMs = 3 * kReplyTimeout;
    Rig rig(options);
    QVERIFY(rig.listening);
    const QByteArray held = lateReply ? QByteArray("255.255.255.0") : greeting;
    {
        // What arrives now reaches the socket unannounced, as if it came just before the next
        // command is sent.
        const QSignalBlocker quiet(rig.link.ConfigChannel());
        rig.link.openCanDataChannel(QStringLiteral("127.0.0.1"));
        rig.link.openConfigChannel(QStringLiteral("127.0.0.1"));
        QVERIFY(QTest::qWaitFor([&] { return rig.link.bothConnected(); }));
        if (lateReply)
            QVERIFY(!awaitReply(rig.link, protocol::kReplyMask, "15"));
        // Waits until exactly the held text is buffered, so no other byte is mixed in.
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.link.ConfigChannel().bytesAvailable() == held.size(); }));
    }
    // The delay is removed and the timeout raised before the read, so the status read itself runs
    // normally.
    sim::Faults faults = rig.sim.faults();
    faults.delayMs = 0;
    rig.sim.setFaults(faults);
    rig.state.ReplyTimeout = kLongTimeout;

    QVERIFY(awaitStatusRead(rig.link));
    // The read sends the held text to the console as one entry before its first query, and no
    // reply is taken from it.
    QCOMPARE(rig.view.console, QStringList{QString::fromLatin1(held)});
    QCOMPARE(rig.view.lastText(GatewayField::Gateway), QStringLiteral("192.168.255.254"));
    QCOMPARE(rig.view.lastText(GatewayField::Mask), QStringLiteral("255.255.255.0"));
    QCOMPARE(rig.view.lastText(GatewayField::Mac), QStringLiteral("00-0E-C6-12-34-56"));
    QCOMPARE(rig.state.FirmwareVersionCode, 10101);
    // In the late-reply row, "15" comes first in the log; the read then sends every query, the
    // firmware being 10101.
    QCOMPARE(rig.sim.configCommands(), (lateReply ? QList<QByteArray>{"15"} : QList<QByteArray>{}) +
                                           kAlwaysQueries + kWebAndPairQueries);
}

void TestGatewayLink::kernelBufferBeforeAndAfterTheCommand_data()
{
    QTest::addColumn<bool>("beforeCommand");
    QTest::newRow("written before the command: console") << true;
    QTest::newRow("written after the command: its reply") << false;
}

// Decides by timing alone: bytes already queued when the command is sent go to the console, while
// bytes arriving after it are the reply.
void TestGatewayLink::kernelBufferBeforeAndAfterTheCommand()
{
    QFETCH(bool, beforeCommand);

    // A bare peer whose write reaches our socket unseen by the event loop; the reply wait has
    // no time of its own (timeout 0), only its one event pass.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    link::SharedState state;
    RecordingView view;
    // Data port 0: only the config channel is opened here.
    link::GatewayLink link(state, link::Ports{0, peer.serverPort()});
    link.setView(&view);
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    QVERIFY(peer.waitForNewConnection(10000));
    // The accepted socket is a child of the server and is deleted with it.
    QTcpSocket *gateway = peer.nextPendingConnection();
    QTRY_VERIFY(link.configConnected());

    // Writes the reply and waits until the kernel holds its two bytes while Qt's buffer is still
    // empty, so the link has not yet read anything.
    const auto answer = [&] {
        gateway->write("OK");
        QVERIFY(gateway->waitForBytesWritten(10000));
        QVERIFY(kernelHolds(link.ConfigChannel(), 2));
        QCOMPARE(link.ConfigChannel().bytesAvailable(), 0);
    };
    if (beforeCommand) {
        answer();
    } else {
        // Answered the moment the command has left, before the wait's event pass.
        QObject::connect(&link.ConfigChannel(), &QTcpSocket::bytesWritten, gateway, [&] {
            QVERIFY(gateway->waitForReadyRead(10000));
            QCOMPARE(gateway->readAll(), QByteArray("99$X"));
            answer();
        });
    }
    // The same two bytes are refused when they were there before the command, and accepted when
    // they came after it.
    QCOMPARE(awaitReply(link, protocol::kReplySettingAck, "99$X"), !beforeCommand);
    QCOMPARE(view.console, beforeCommand ? QStringList{QStringLiteral("OK")} : QStringList{});
    QCOMPARE(state.ConfigReplyType, 0);
    // Closed here, before the peer and the server go out of scope.
    link.closeChannels();
}

void TestGatewayLink::lateReplyGoesToTheConsole()
{
    sim::Options options;
    // Three times the timeout, so the reply arrives well after its wait has ended.
    options.faults.delayMs = 3 * kReplyTimeout;
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    // The request fails at 300 ms.
    QVERIFY(!awaitReply(rig.link, protocol::kReplyMask, "15"));
    // The code ends with its wait: a reply that comes after it is text nobody asked for.
    QCOMPARE(rig.state.ConfigReplyType, 0);
    // The reply arrives about 600 ms later; QTRY_COMPARE waits longer than that by default.
    QTRY_COMPARE(rig.view.console, QStringList{QStringLiteral("255.255.255.0")});
    // The late text is not parsed into the mask field.
    QVERIFY(!rig.view.lastText(GatewayField::Mask));
}

void TestGatewayLink::rejectedReplyLeavesLaterTextToTheConsole_data()
{
    // rejectSettings makes the simulator answer settings with "NG"; the first row has the version
    // query answered by the mode reply instead.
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
    // Only the second row turns the rejection on.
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
    // The simulator is the context, so the handler is dropped if the simulator goes first.
    QObject::connect(&watch, &QTimer::timeout, &rig.sim, [&] {
        if (rig.state.ConfigReplyType == 0) {
            watch.stop();
            rig.sim.sendToConfigClients(later);
        }
    });
    watch.start();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!awaitReply(rig.link, code, request));
    // The rejection reset the code but not the wait, which still runs to its timeout.
    QVERIFY(clock.elapsed() >= kTimeout);
    // A stopped watch proves the code did return to 0 during the wait and that the later text was
    // sent.
    QVERIFY(!watch.isActive());

    // The later text is shown as console text once it arrives.
    QTRY_COMPARE(rig.view.console, QStringList{QString::fromLatin1(later)});
    QVERIFY(!rig.state.ConfigReplyReceived);
    QCOMPARE(rig.state.ConfigReplyType, 0);
    // "v1.0.5[x]" would yield a firmware code if parsed; 0 shows it was not.
    QCOMPARE(rig.state.FirmwareVersionCode, 0);
    QVERIFY(rig.view.updates.empty());
}

// A zero timeout still gives the reply one event pass, but text already buffered before the
// command is not taken as the reply.
void TestGatewayLink::zeroTimeout_data()
{
    QTest::addColumn<bool>("textWaiting");
    QTest::newRow("text already in the socket: not the reply") << true;
    QTest::newRow("nothing there") << false;
}

void TestGatewayLink::zeroTimeout()
{
    QFETCH(bool, textWaiting);

    sim::Options options;
    // The simulator never answers, so only the pre-sent text could be taken for the reply.
    options.faults.silentAfter = 0;
    // A reply timeout of 0.
    Rig rig(options, 0);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    if (textWaiting) {
        // The text reaches the socket while nothing is told of it, before the command leaves.
        const QSignalBlocker quiet(rig.link.ConfigChannel());
        rig.sim.sendToConfigClients("v1.0.5[late]");
        // 12 is the length of "v1.0.5[late]".
        QTRY_COMPARE(rig.link.ConfigChannel().bytesAvailable(), 12);
    }
    QVERIFY(!awaitReply(rig.link, protocol::kReplyFirmware, "99#PV"));
    // The buffered text ends up on the console, never as the firmware.
    QCOMPARE(rig.view.console,
             textWaiting ? QStringList{QStringLiteral("v1.0.5[late]")} : QStringList{});
    QCOMPARE(rig.state.FirmwareVersionCode, 0);
    QCOMPARE(rig.state.ConfigReplyType, 0);
    // With no wait time, the simulator may log the command only after awaitReply has returned, so
    // the log is polled.
    QTRY_COMPARE(rig.sim.configCommands(), QList<QByteArray>{"99#PV"});
}

void TestGatewayLink::awaitingReplyOnlyDuringTheWait()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    bool seenDuringWait = false;
    // Reads the flag at the moment the simulator receives the command, which is inside the nested
    // loop of awaitReply.
    const auto probe = [&] {
        seenDuringWait = rig.link.awaitingReply();
    };
    QObject::connect(&rig.sim, &sim::GatewaySimulator::configCommandReceived, &rig.sim, probe);
    // False before the request and again after its report; true only while waiting.
    QVERIFY(!rig.link.awaitingReply());
    QVERIFY(awaitReply(rig.link, protocol::kReplyMac, "21"));
    QVERIFY(seenDuringWait);
    QVERIFY(!rig.link.awaitingReply());
}

// In both rows the gateway drops the connection, either during a single request's wait or in the
// middle of a status read.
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
    // Per the row name, the simulator drops every connection after three replies.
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
        QVERIFY(!awaitStatusRead(rig.link));
        // At most one command follows the three answered queries before the drop is noticed.
        QVERIFY(rig.sim.configCommands().size() <= 4);
    } else {
        // Drops the clients 50 ms into a wait that would otherwise last 20 seconds.
        QTimer::singleShot(50, &rig.sim, [&rig] { rig.sim.dropAllClients(); });
        QVERIFY(!awaitReply(rig.link, protocol::kReplyGateway, "13"));
    }
    // The loss ended the wait long before its timeout.
    QVERIFY(clock.elapsed() < kLongTimeout);
    // Exactly one channelLost, even though both channels went.
    QCOMPARE(lost.size(), 1);

    // The second channel's end is not a second loss.
    QTRY_VERIFY(!rig.link.canDataConnected() && !rig.link.configConnected());
    QCOMPARE(lost.size(), 1);
    // Closing after a loss adds no further report.
    rig.link.closeChannels();
    QVERIFY(rig.link.bothClosed());
    QCOMPARE(lost.size(), 1);
}

void TestGatewayLink::waitNeverOutlivesItsConnection_data()
{
    QTest::addColumn<bool>("lost");
    QTest::newRow("Disconnect and Connect during the wait") << false;
    QTest::newRow("connection lost, then Connect during the wait") << true;
}

// A new connection made during a request's wait must end that request as a failure, and its
// follow-up must never be sent.
void TestGatewayLink::waitNeverOutlivesItsConnection()
{
    QFETCH(bool, lost);

    sim::Options options;
    // The acknowledgement is still due when the connection ends.
    options.faults.delayMs = 200;
    constexpr std::int16_t kTimeout = 3000;
    Rig rig(options, kTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    // A CAN parameter setting, as sent before the bit-timing follow-up.
    const QByteArray setting = "99$P1141900000000FFFFFFFF00";
    bool reconnected = false;
    bool statusRead = false;
    // When the setting reaches the simulator, a zero-time timer runs after the simulator's receive
    // handling returns. It clears the delay, optionally drops the clients, closes, reconnects and
    // runs a full status read, all inside the first request's nested wait.
    QObject::connect(&rig.sim, &sim::GatewaySimulator::configCommandReceived, &rig.sim,
                     [&](const QByteArray &command) {
                         if (command != setting)
                             return;
                         QTimer::singleShot(0, &rig.sim, [&] {
                             sim::Faults faults = rig.sim.faults();
                             faults.delayMs = 0;
                             rig.sim.setFaults(faults);
                             if (lost) {
                                 rig.sim.dropAllClients();
                                 // QTRY_VERIFY inside the lambda waits for the link to notice the
                                 // drop before its own close.
                                 QTRY_VERIFY(!rig.link.configConnected());
                             }
                             rig.link.closeChannels();
                             // The simulator must have let go of the old clients before connect()
                             // counts the new ones.
                             QTRY_COMPARE(rig.sim.configClientCount(), 0);
                             reconnected = rig.connect();
                             statusRead = awaitStatusRead(rig.link);
                         });
                     });

    // As the CAN parameter panel does it: the bit timing follows an accepted setting.
    QElapsedTimer clock;
    clock.start();
    // Ends when the old connection ends, not with the new connection's replies.
    const bool accepted = awaitReply(rig.link, protocol::kReplySettingAck, setting);
    // The follow-up is sent only after an accepted setting, as the panel does it.
    if (accepted)
        awaitReply(rig.link, protocol::kReplySettingAck, "99$P1B04031C");

    QVERIFY(reconnected);
    QVERIFY(statusRead);
    // The setting's request failed, even though the gateway took it.
    QVERIFY(!accepted);
    // Ended by the reconnect, not by the 3 s timeout.
    QVERIFY(clock.elapsed() < kTimeout);
    // The gateway took the setting, so the new connection's status read asks for the bit timing;
    // the old request's follow-up never leaves.
    QCOMPARE(rig.sim.configCommands(), QList<QByteArray>{setting} + kAlwaysQueries +
                                           QList<QByteArray>{"99#P1B"} + kWebAndPairQueries);
    QVERIFY(!rig.link.awaitingReply());
    QCOMPARE(rig.state.ConfigReplyType, 0);
    // The new connection stays up and idle.
    QVERIFY(rig.link.bothConnected());
}

void TestGatewayLink::requestEnds_data()
{
    // For each row: what happens after the start, whether the command is sent, the single report
    // expected, and whether the connection generation changes.
    QTest::addColumn<Then>("then");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<RequestEnd>("end");
    QTest::addColumn<bool>("connectionEnds");

    QTest::newRow("accepted") << Then::Answered << true << RequestEnd::Accepted << false;
    QTest::newRow("rejected") << Then::Rejected << true << RequestEnd::Rejected << false;
    QTest::newRow("no reply") << Then::Silent << true << RequestEnd::NoReply << false;
    QTest::newRow("channels closed") << Then::Closed << true << RequestEnd::ConnectionLost << true;
    QTest::newRow("connection lost") << Then::Dropped << true << RequestEnd::ConnectionLost << true;
    QTest::newRow("second request: busy")
        << Then::SecondRequest << true << RequestEnd::NoReply << false;
    QTest::newRow("not connected")
        << Then::ClosedBeforeStart << false << RequestEnd::NotConnected << true;
    QTest::newRow("accepted, but the connection ended before the report")
        << Then::ClosedBeforeTheReport << true << RequestEnd::ConnectionLost << true;
}

void TestGatewayLink::requestEnds()
{
    QFETCH(Then, then);
    QFETCH(bool, sent);
    QFETCH(RequestEnd, end);
    QFETCH(bool, connectionEnds);

    sim::Options options;
    // Only the Answered and Rejected rows get an answer; every other row meets silence.
    options.faults.reject = then == Then::Rejected;
    if (then != Then::Answered && then != Then::Rejected)
        options.faults.silentAfter = 0;
    Rig rig(options);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    // The generation is noted before any close, so the final check shows whether the connection
    // ended.
    const quint64 generation = rig.link.connectionGeneration();
    if (then == Then::ClosedBeforeStart)
        rig.link.closeChannels();

    std::vector<RequestEnd> ends;
    // startConfigRequest returns whether the command was sent; a false return is still reported
    // later, as NotConnected or Busy.
    QCOMPARE(rig.link.startConfigRequest(protocol::kReplySettingAck, "99$PPC03101",
                                         [&](RequestEnd e) { ends.push_back(e); }),
             sent);
    // Never reported from inside the call.
    QVERIFY(ends.empty());
    // awaitingReply follows the send: true only when a command went out.
    QCOMPARE(rig.link.awaitingReply(), sent);

    switch (then) {
    case Then::Closed:
        rig.link.closeChannels();
        break;
    case Then::Dropped:
        rig.sim.dropAllClients();
        break;
    case Then::SecondRequest: {
        std::vector<RequestEnd> second;
        // The second request is refused at once: nothing is sent and the call returns false.
        QVERIFY(!rig.link.startConfigRequest(protocol::kReplyMac, "21",
                                             [&](RequestEnd e) { second.push_back(e); }));
        QVERIFY(second.empty());
        // Busy is reported later through the event loop, like every other end.
        QTRY_COMPARE(second, std::vector<RequestEnd>{RequestEnd::Busy});
        // The first one still runs, under its own code, and nothing else was sent.
        QVERIFY(ends.empty());
        QVERIFY(rig.link.awaitingReply());
        QCOMPARE(rig.state.ConfigReplyType, protocol::kReplySettingAck);
        QCOMPARE(rig.sim.configCommands(), QList<QByteArray>{"99$PPC03101"});
        break;
    }
    case Then::ClosedBeforeTheReport:
        // Feeds the acknowledgement straight into the handler, as if it had arrived. The reply is
        // handled and the wait ends, but the report has not been made yet.
        rig.link.HandleConfigReply("OK");
        QVERIFY(!rig.link.awaitingReply());
        // Closing before the report changes the report from Accepted to ConnectionLost.
        rig.link.closeChannels();
        break;
    default:
        break;
    }
    // Exactly one report per request.
    QTRY_COMPARE(ends, std::vector<RequestEnd>{end});
    QVERIFY(!rig.link.awaitingReply());
    QCOMPARE(rig.state.ConfigReplyType, 0);
    // ConfigReplyReceived stays true in the closed-before-the-report row, because the reply was
    // handled before the close.
    QCOMPARE(rig.state.ConfigReplyReceived,
             end == RequestEnd::Accepted || then == Then::ClosedBeforeTheReport);
    // The generation moves exactly when the connection ended, which includes the row closed before
    // the start.
    QCOMPARE(rig.link.connectionGeneration() != generation, connectionEnds);
}

void TestGatewayLink::nextRequestStartsFromTheReport()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());

    // As a follow-up is sent: the first request's report starts the second one.
    std::vector<RequestEnd> ends;
    // A new request started from inside the first one's report is allowed, because by then the
    // first has stopped waiting.
    QVERIFY(rig.link.startConfigRequest(
        protocol::kReplySettingAck, "99$P1141900000000FFFFFFFF00", [&](RequestEnd first) {
            ends.push_back(first);
            QVERIFY(
                rig.link.startConfigRequest(protocol::kReplySettingAck, "99$P1B04031C",
                                            [&](RequestEnd second) { ends.push_back(second); }));
        }));
    // Both requests are reported, in order, and each was accepted.
    QTRY_COMPARE(ends, (std::vector<RequestEnd>{RequestEnd::Accepted, RequestEnd::Accepted}));
    QCOMPARE(rig.sim.configCommands(),
             (QList<QByteArray>{"99$P1141900000000FFFFFFFF00", "99$P1B04031C"}));
    QVERIFY(rig.view.console.isEmpty());
}

void TestGatewayLink::partOfAReplyEndsWithItsConnection()
{
    sim::Options options;
    options.faults.silentAfter = 0;
    Rig rig(options, kLongTimeout);
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    // Answers each command with half a CAN parameter reply and never the rest.
    QObject::connect(&rig.sim, &sim::GatewaySimulator::configCommandReceived, &rig.sim,
                     [&] { rig.sim.sendToConfigClients("14180000000"); });
    // Counts arrivals, so the close happens only after the half is in the link's hands.
    QSignalSpy arrivals(&rig.link.ConfigChannel(), &QTcpSocket::readyRead);

    std::vector<RequestEnd> ends;
    QVERIFY(rig.link.startConfigRequest(protocol::kReplyCanParameters, "99#P1",
                                        [&](RequestEnd end) { ends.push_back(end); }));
    // Half a CAN parameter reply has come and waits for the rest.
    QTRY_COMPARE(arrivals.size(), 1);
    QVERIFY(rig.link.awaitingReply());
    // Closing while the half waits for its rest.
    rig.link.closeChannels();
    // The request ends as ConnectionLost, and the buffered half is dropped rather than parsed when
    // the wait ends.
    QTRY_COMPARE(ends, std::vector<RequestEnd>{RequestEnd::ConnectionLost});
    // It went with its connection: no field, no console text.
    QVERIFY(rig.view.updates.empty());
    QVERIFY(rig.view.console.isEmpty());
    QCOMPARE(rig.state.ConfigReplyType, 0);
}

void TestGatewayLink::ownCloseIsNoLoss()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    QSignalSpy lost(&rig.link, &link::GatewayLink::channelLost);

    // sendConfig only writes a command; no request or wait is started.
    QVERIFY(rig.link.sendConfig("13"));
    rig.link.closeChannels();
    // Both channels count as closed as soon as the call returns.
    QVERIFY(rig.link.bothClosed());
    // After the close, both send calls refuse and return false.
    QVERIFY(!rig.link.sendConfig("15"));
    QVERIFY(!rig.link.sendCanData("t1230\r"));
    // The simulator sees the sockets go.
    QTRY_COMPARE(rig.sim.configClientCount(), 0);
    // Closing the channels ourselves is not reported as a loss.
    QCOMPARE(lost.size(), 0);

    // Reconnecting after a close works and a later loss is reported again.
    QVERIFY(rig.connect());
    // A drop after reconnecting is reported once more.
    rig.sim.dropAllClients();
    QTRY_COMPARE(lost.size(), 1);
}

void TestGatewayLink::connectionWaitEndsWhenAChannelFails_data()
{
    QTest::addColumn<bool>("configListening");
    QTest::newRow("nothing listens") << false;
    QTest::newRow("data port refused") << true;
}

// The data port is always a closed port; in one row the config port is the simulator's and in the
// other it is also closed.
void TestGatewayLink::connectionWaitEndsWhenAChannelFails()
{
    QFETCH(bool, configListening);

    sim::Options options;
    options.faults.refuseData = true;
    sim::GatewaySimulator sim(options);
    QVERIFY(sim.start());
    const link::Ports ports{closedPort(), configListening ? sim.configPort() : closedPort()};
    // closedPort returns 0 when it could not listen; both ports must have been found.
    QVERIFY(ports.canData != 0 && ports.config != 0);

    link::SharedState state;
    link::GatewayLink link(state, ports);
    QSignalSpy lost(&link, &link::GatewayLink::channelLost);
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    QElapsedTimer clock;
    clock.start();
    // A refusal is final: waiting on to the timeout would change nothing.
    QVERIFY(!link.waitForConnection(kLongTimeout));
    // Ends on the refusal, well before the 20 s limit.
    QVERIFY(clock.elapsed() < kLongTimeout);
    QVERIFY(!link.canDataConnected());
    // In both rows the error names the data channel with its address and port; the failure text is
    // printed if the check fails.
    QVERIFY2(link.connectionError().startsWith(
                 QStringLiteral("data channel 127.0.0.1:%1: ").arg(ports.canData)),
             qPrintable(link.connectionError()));
    QVERIFY(link.connectionError().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    // A failed connect is not reported as a loss, nor is the close that follows it.
    QCOMPARE(lost.size(), 0);

    link.closeChannels();
    QVERIFY(link.bothClosed());
    QCOMPARE(lost.size(), 0);
}

void TestGatewayLink::connectionWaitRunsToItsTimeout()
{
    const talvex::test::StalledPort stalled;
    QVERIFY(stalled.port() != 0);
    sim::GatewaySimulator sim;
    QVERIFY(sim.start());
    link::SharedState state;
    link::GatewayLink link(state, link::Ports{stalled.port(), sim.configPort()});
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    QElapsedTimer clock;
    clock.start();
    // The connect neither completes nor fails, so the wait runs its full 300 ms.
    QVERIFY(!link.waitForConnection(kReplyTimeout));
    QVERIFY(clock.elapsed() >= kReplyTimeout);
    // Running out of time leaves connectionError empty; only a channel failure sets it.
    QVERIFY(link.connectionError().isEmpty());
    link.closeChannels();
    QVERIFY(link.bothClosed());
}

void TestGatewayLink::abandonedConnectionWaitEndsAtOnce()
{
    const talvex::test::StalledPort stalled;
    QVERIFY(stalled.port() != 0);
    link::SharedState state;
    link::GatewayLink link(state, link::Ports{stalled.port(), stalled.port()});
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    // A timer fires 50 ms into the wait and abandons it.
    QTimer::singleShot(50, &link, [&link] { link.abandonConnectionWait(); });
    QElapsedTimer clock;
    clock.start();
    // The abandoned wait returns false at once, not after 20 seconds, and leaves no error.
    QVERIFY(!link.waitForConnection(kLongTimeout));
    QVERIFY(clock.elapsed() < kLongTimeout);
    QVERIFY(link.connectionError().isEmpty());
    link.closeChannels();
}

void TestGatewayLink::delay()
{
    link::SharedState state;
    link::GatewayLink link(state);
    bool ran = false;
    // A zero-time timer only runs when an event pass happens.
    QTimer::singleShot(0, &link, [&ran] { ran = true; });

    // Delay with 0 or a negative value returns without processing any events.
    link.Delay(0);
    link.Delay(-5);
    QVERIFY(!ran); // no event pass at all

    QElapsedTimer clock;
    clock.start();
    // Delay with a positive value runs events for at least that many milliseconds, so the pending
    // timer fires.
    link.Delay(50);
    QVERIFY(ran);
    QVERIFY(clock.elapsed() >= 50);
}

void TestGatewayLink::dispatcherWritesSharedValues_data()
{
    // Each row gives the reply code set before handling, the text handled, the expected
    // ConfigReplyReceived, the code afterwards, the shared snapshot and the number of field
    // updates.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("received");
    QTest::addColumn<int>("codeAfter");
    QTest::addColumn<QString>("shared");
    QTest::addColumn<int>("updates");

    const QString untouched = QStringLiteral("fw=0 com=, pair=0,0,0 ip=");
    // "v1.1.1[x]" sets FirmwareVersionCode to 10101 and produces two field updates.
    QTest::newRow("firmware") << 7 << QByteArray("v1.1.1[x]") << true << 0
                              << QStringLiteral("fw=10101 com=, pair=0,0,0 ip=") << 2;
    QTest::newRow("COM2 record") << 10 << QByteArray("0620B101") << true << 0
                                 << QStringLiteral("fw=0 com=,0620B101 pair=0,0,0 ip=") << 1;
    QTest::newRow("pair link") << 16 << QByteArray("03011") << true << 0
                               << QStringLiteral("fw=0 com=, pair=0,1,1 ip=") << 3;
    QTest::newRow("pair remote address")
        << 17 << QByteArray("192.168.255.7") << true << 0
        << QStringLiteral("fw=0 com=, pair=0,0,0 ip=192.168.255.7") << 1;
    QTest::newRow("rejected") << 9 << QByteArray("05107100") << false << 0 << untouched << 0;
    // Per the row names, a code above 17 is ignored and a refused reply changes nothing.
    QTest::newRow("code above 17") << 18 << QByteArray("OK") << false << 0 << untouched << 0;
    // A reply that stops at a bad digit still counts as received, but leaves the code at 6 and
    // produces no update.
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
    // Sets the code directly, with no request and no socket, so only the dispatcher is tested.
    state.ConfigReplyType = static_cast<std::int16_t>(code);
    // Starts from the opposite of the expected value, so the check proves the dispatcher wrote the
    // flag.
    state.ConfigReplyReceived = !received;

    // Handled synchronously, so the results can be checked right after the call.
    link.HandleConfigReply(reply);
    QCOMPARE(state.ConfigReplyReceived, received);
    QCOMPARE(state.ConfigReplyType, codeAfter);
    QCOMPARE(sharedSnapshot(state), shared);
    QCOMPARE(static_cast<int>(view.updates.size()), updates);
    // The dispatcher never writes to the console, whatever it does with the text.
    QVERIFY(view.console.isEmpty());
}

void TestGatewayLink::canDataBothWays()
{
    Rig rig;
    QVERIFY(rig.listening);
    QVERIFY(rig.connect());
    QSignalSpy arrived(&rig.link, &link::GatewayLink::canDataArrived);
    QSignalSpy sent(&rig.link, &link::GatewayLink::canDataSent);

    // A written frame gives true and emits canDataSent once, during the call, with the bytes as
    // sent.
    QVERIFY(rig.link.sendCanData("t12320102\r"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("t12320102\r"));
    // The simulator received the frame byte for byte.
    QTRY_COMPARE(rig.sim.dataReceived(), QByteArray("t12320102\r"));
    // A frame in the other direction, from the simulator to the link.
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
    // A refused send returns false and emits no canDataSent.
    QVERIFY(!rig.link.sendCanData("t1230\r"));
    QCOMPARE(sent.size(), 1);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestGatewayLink)
#include "tst_gateway_link.moc"
