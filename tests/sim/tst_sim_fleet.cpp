// SPDX-License-Identifier: MIT
// A fleet of simulated gateways on 127.0.1.x: own settings and bus per address, shared faults,
// and the addresses it refuses.
#include "sim/fleet.h"
#include "sim_peer.h"

#include <QTcpServer>
#include <QTest>
#include <memory>

using namespace talvex::sim;
using talvex::sim::test::Peer;

namespace {

constexpr int kSize = 3;
// Every fleet here starts at this address; start() writes it over any listen address in the
// options it is given.
const QHostAddress kFirst(QStringLiteral("127.0.1.1"));

} // namespace

// Each test function builds its own fleet, through start() or as a local Fleet, and cleanup() runs
// after each one so the next test starts with no fleet and no connections.
class TestSimFleet : public QObject {
    Q_OBJECT
private:
    // Replaced by each start() and reset in cleanup(), so the previous test's listeners are gone
    // before the next binds the same addresses.
    std::unique_ptr<Fleet> fleet;
    std::vector<std::unique_ptr<Peer>> config; // one configuration connection per gateway

    // Starts a fleet of kSize on kFirst, then opens one configuration connection per address so
    // that config[i] talks to gateway i. A failing QVERIFY here only returns from this helper: the
    // test is marked failed, but its body carries on.
    void start(Options options = {})
    {
        options.listen = kFirst;
        fleet = std::make_unique<Fleet>(kSize, options);
        QVERIFY2(fleet->start(), qPrintable(fleet->errorString()));
        // Emptied before refilling so that connections from an earlier start() cannot shift the
        // indices.
        config.clear();
        for (int i = 0; i < kSize; ++i) {
            config.push_back(std::make_unique<Peer>());
            QVERIFY(config.back()->connectTo(fleet->address(i), fleet->configPort()));
        }
    }

private Q_SLOTS:
    void cleanup()
    {
        // The peers go first, so no connection outlives the fleet it points at.
        config.clear();
        fleet.reset();
    }

    // All gateways share one set of port numbers and differ only by address; slcan is switched on
    // so that the third port is bound as well.
    void consecutiveAddressesOnTheSamePorts()
    {
        Options options;
        options.slcanEnabled = true;
        start(options);
        // A port of zero means that listener was never bound.
        QVERIFY(fleet->configPort() != 0 && fleet->dataPort() != 0 && fleet->slcanPort() != 0);
        for (int i = 0; i < kSize; ++i) {
            QCOMPARE(fleet->address(i).toString(), QStringLiteral("127.0.1.%1").arg(i + 1));
            QCOMPARE(fleet->gateway(i).configPort(), fleet->configPort());
            QCOMPARE(fleet->gateway(i).dataPort(), fleet->dataPort());
            QCOMPARE(fleet->gateway(i).slcanPort(), fleet->slcanPort());
            // Every gateway answers its own connection with the same default firmware string.
            QCOMPARE(config[std::size_t(i)]->request("99#PV"), QByteArray("v1.1.1[sim]"));
            // A count of exactly one per gateway shows that each connection landed on its own
            // address, rather than all of them on one; the wait covers the server noticing the
            // connection after the client.
            QVERIFY(test::waitUntil([&] { return fleet->gateway(i).configClientCount() == 1; }));
        }
        // Each gateway tells itself apart by its MAC address.
        QCOMPARE(config[0]->request("21"), QByteArray("00-0E-C6-12-34-56"));
        // The MAC goes up by one per address: index 0 ends in 56, so index 2 ends in 58.
        QCOMPARE(config[2]->request("21"), QByteArray("00-0E-C6-12-34-58"));
    }

    void aSettingChangesOneGatewayOnly()
    {
        start();
        // The web id is stored as "abc" but read back with its two-digit length, "03abc"; the
        // default reads "05admin".
        QCOMPARE(config[1]->request("99$PWID03abc"), QByteArray("OK"));
        // Command "12" sets the value that "13" reads back: the digits 192168001002 come back as
        // 192.168.1.2.
        QCOMPARE(config[1]->request("12192168001002"), QByteArray("OK"));
        QCOMPARE(config[1]->request("99#PWID"), QByteArray("03abc"));
        QCOMPARE(config[1]->request("13"), QByteArray("192.168.1.2"));
        for (const int other : {0, 2}) {
            QCOMPARE(config[std::size_t(other)]->request("99#PWID"), QByteArray("05admin"));
            QCOMPARE(config[std::size_t(other)]->request("13"), QByteArray("192.168.255.254"));
            QCOMPARE(fleet->gateway(other).state().webId, QByteArray("admin"));
            // The other two gateways logged only the two reads from this loop, none of gateway 1's
            // writes.
            QCOMPARE(fleet->gateway(other).configCommands(), (QList<QByteArray>{"99#PWID", "13"}));
        }
        QCOMPARE(fleet->gateway(1).state().webId, QByteArray("abc"));
    }

    void eachGatewayHasItsOwnBus()
    {
        start();
        Peer a0, b0, a1;
        QVERIFY(a0.connectTo(fleet->address(0), fleet->dataPort()));
        QVERIFY(b0.connectTo(fleet->address(0), fleet->dataPort()));
        QVERIFY(a1.connectTo(fleet->address(1), fleet->dataPort()));
        QVERIFY(test::waitUntil([&] {
            return fleet->gateway(0).dataClientCount() == 2 &&
                   fleet->gateway(1).dataClientCount() == 1;
        }));
        // Each sender is alone in pushing frames onto its gateway's bus: a0 onto gateway 0's, a1
        // onto gateway 1's.
        a0.send("t12321122\r");
        a1.send("t4560\r");
        // Ten bytes is the full frame, carriage return included.
        QVERIFY(b0.waitForBytes(10));
        QCOMPARE(b0.received, QByteArray("t12321122\r"));
        // Gives a misrouted frame time to turn up before checking that none did: the sender hears
        // no echo of its own frame, and a1 hears nothing from gateway 0.
        QTest::qWait(50);
        QCOMPARE(a1.received, QByteArray());
        QCOMPARE(a0.received, QByteArray());
        // Gateway 1 still took in its own frame.
        QCOMPARE(fleet->gateway(1).dataReceived(), QByteArray("t4560\r"));
    }

    void faultsAreSharedAndCountedPerGateway()
    {
        Options options;
        // A request count of one, kept separately by each gateway, so each of the three answers
        // its first request.
        options.faults.silentAfter = 1;
        start(options);
        // Each gateway answers its own first request.
        for (const auto &peer : config)
            QCOMPARE(peer->request("15"), QByteArray("255.255.255.0"));

        // setFaults replaces the faults on every gateway: the second requests are answered "NG"
        // instead of going unanswered, so the earlier silentAfter no longer applies.
        Faults faults;
        faults.reject = true;
        fleet->setFaults(faults);
        for (const auto &peer : config)
            QCOMPARE(peer->request("99$PWID03abc"), QByteArray("NG"));

        // faults() hands out the shared faults for editing: the greeting set here reaches a new
        // connection to gateway 2 and also shows on gateway 0.
        fleet->faults().greet = "Hi";
        Peer late;
        QVERIFY(late.connectTo(fleet->address(2), fleet->configPort()));
        // Two bytes, the length of "Hi".
        QVERIFY(late.waitForBytes(2));
        QCOMPARE(late.received, QByteArray("Hi"));
        QCOMPARE(fleet->gateway(0).faults().greet, QByteArray("Hi"));
    }

    void addressesLeavingLoopbackAreRefused_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("127.0.1.1 x 100") << QStringLiteral("127.0.1.1") << 100 << true;
        QTest::newRow("127.0.0.1 x 1") << QStringLiteral("127.0.0.1") << 1 << true;
        QTest::newRow("up to the last") << QStringLiteral("127.255.255.254") << 2 << true;
        QTest::newRow("one past the last") << QStringLiteral("127.255.255.254") << 3 << false;
        QTest::newRow("not loopback") << QStringLiteral("0.0.0.0") << 2 << false;
        QTest::newRow("one not loopback") << QStringLiteral("0.0.0.0") << 1 << false;
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << 2 << false;
        QTest::newRow("no gateway") << QStringLiteral("127.0.1.1") << 0 << false;
    }
    void addressesLeavingLoopbackAreRefused()
    {
        QFETCH(QString, first);
        QFETCH(int, size);
        QFETCH(bool, accepted);
        // An empty error text means the address range is accepted.
        QCOMPARE(Fleet::addressError(QHostAddress(first), size).isEmpty(), accepted);
        // Accepted rows are never started, so the row of 100 binds nothing.
        if (accepted)
            return;
        Options options;
        options.listen = QHostAddress(first);
        Fleet refused(size, options);
        QVERIFY(!refused.start());
        QVERIFY(!refused.errorString().isEmpty());
        // A refused start leaves no gateway listening; with size 0 the loop does not run.
        for (int i = 0; i < refused.size(); ++i)
            QCOMPARE(refused.gateway(i).configPort(), quint16(0));
    }

    void aTakenPortStopsTheWholeFleet()
    {
        // The third address's configuration port is taken: nothing of the fleet stays listening.
        QTcpServer squatter;
        // Port 0 lets the system pick a free port on .3 only; the fleet is then asked for that
        // same number on every address.
        QVERIFY(squatter.listen(QHostAddress(QStringLiteral("127.0.1.3")), 0));
        Options options;
        options.listen = kFirst;
        options.configPort = squatter.serverPort();
        Fleet blocked(kSize, options);
        QVERIFY(!blocked.start());
        // The error names the address and the port that failed to bind.
        QVERIFY2(blocked.errorString().startsWith(QStringLiteral("127.0.1.3 configuration port")),
                 qPrintable(blocked.errorString()));
        // Not one gateway keeps a bound port, including those whose address was free.
        for (int i = 0; i < kSize; ++i)
            QCOMPARE(blocked.gateway(i).configPort(), quint16(0));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestSimFleet)
#include "tst_sim_fleet.moc"
