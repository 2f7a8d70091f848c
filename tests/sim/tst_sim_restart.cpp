// SPDX-License-Identifier: MIT
// The simulator's restart: the pause in which it refuses connections, the new address "08" gave
// it, and a production line of units that arrive at the factory address one after another.
#include "sim/gateway_simulator.h"
#include "sim/production_line.h"
#include "sim_peer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace talvex::sim;
using talvex::sim::test::Peer;
using talvex::sim::test::waitUntil;

namespace {

// Whether a connection to address:port is refused (rather than accepted).
bool refused(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    waitUntil([&] {
        return socket.state() != QAbstractSocket::ConnectingState &&
               socket.state() != QAbstractSocket::HostLookupState;
    });
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// "08" + the 12-digit address of dotted, then "33reset", on a fresh connection to address.
void moveTo(const QHostAddress &address, quint16 port, const QByteArray &field)
{
    Peer config;
    QVERIFY(config.connectTo(address, port));
    QCOMPARE(config.request("08" + field), QByteArray("OK"));
    config.send("33reset");
    QVERIFY(config.waitForClose());
}

QByteArray mac(const QHostAddress &address, quint16 port)
{
    // Returns an empty array when nothing accepts the connection, so a comparison against an
    // expected MAC fails at the caller instead of here.
    Peer config;
    if (!config.connectTo(address, port))
        return {};
    return config.request("21");
}

// The address the restart's log line names: where the gateway will answer.
QString announcedAddress(const QSignalSpy &lines)
{
    const QString prefix = QStringLiteral("restart: answering again at ");
    for (const QList<QVariant> &line : lines) {
        const QString text = line.first().toString();
        if (text.startsWith(prefix))
            return text.mid(prefix.size()).section(u' ', 0, 0);
    }
    return {};
}

} // namespace

class TestSimRestart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void restartPauseThenSameAddress_data();
    void restartPauseThenSameAddress();
    void movesToTheAddressItWasGiven();
    void lineBringsUnitsOneAfterAnother();
    void unitRestartedInPlaceStaysAndHoldsTheLine();
};

void TestSimRestart::restartPauseThenSameAddress_data()
{
    QTest::addColumn<QByteArray>("field"); // empty: no "08" before the restart
    QTest::newRow("no new address") << QByteArray();
    QTest::newRow("address of another network") << QByteArray("192000002007");
}

// Settings and MAC survive; no port answers during the pause; then the same address answers.
void TestSimRestart::restartPauseThenSameAddress()
{
    QFETCH(QByteArray, field);
    Options options;
    options.listen = QHostAddress(QStringLiteral("127.0.7.1"));
    options.restartMs = 400;
    options.state.macAddress = "00-0E-C6-00-00-09";
    GatewaySimulator sim(options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QSignalSpy restarted(&sim, &GatewaySimulator::restarted);
    QSignalSpy lines(&sim, &GatewaySimulator::logLine);
    {
        Peer config;
        QVERIFY(config.connectTo(options.listen, sim.configPort()));
        // Writes a setting before the restart; reading it back with "13" afterwards shows it
        // survived.
        QCOMPARE(config.request("12010000000001"), QByteArray("OK"));
        if (!field.isEmpty())
            QCOMPARE(config.request("08" + field), QByteArray("OK"));
        // The clock starts before "33reset", so the elapsed time covers the whole pause. It must
        // reach at least 380 ms, which is restartMs minus a 20 ms tolerance.
        QElapsedTimer clock;
        clock.start();
        config.send("33reset");
        QVERIFY(config.waitForClose());
        // These are checked right after the close, while the pause is still running: the simulator
        // reports that it is restarting, and both ports refuse connections.
        QVERIFY(sim.isRestarting());
        QVERIFY(refused(options.listen, sim.configPort()));
        QVERIFY(refused(options.listen, sim.dataPort()));
        QVERIFY(restarted.wait(5000));
        QVERIFY2(clock.elapsed() >= 400 - 20, qPrintable(QString::number(clock.elapsed())));
    }
    // In both rows, including the address of another network, the gateway answers again at its old
    // address. The signal's second argument is non-empty exactly when a "08" field was sent.
    QCOMPARE(restarted.first().at(0).value<QHostAddress>(), options.listen);
    QCOMPARE(announcedAddress(lines), options.listen.toString());
    QCOMPARE(restarted.first().at(1).toString().isEmpty(), field.isEmpty());
    Peer again;
    QVERIFY(again.connectTo(options.listen, sim.configPort()));
    QCOMPARE(again.request("13"), QByteArray("10.0.0.1"));
    QCOMPARE(again.request("21"), QByteArray("00-0E-C6-00-00-09"));
    Peer data;
    QVERIFY(data.connectTo(options.listen, sim.dataPort()));
}

void TestSimRestart::movesToTheAddressItWasGiven()
{
    Options options;
    options.listen = QHostAddress(QStringLiteral("127.0.7.2"));
    options.restartMs = 100;
    GatewaySimulator sim(options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QSignalSpy restarted(&sim, &GatewaySimulator::restarted);
    QSignalSpy lines(&sim, &GatewaySimulator::logLine);
    moveTo(options.listen, sim.configPort(), "127000007003");
    QVERIFY(restarted.wait(5000));
    const QHostAddress moved(QStringLiteral("127.0.7.3"));
    QCOMPARE(announcedAddress(lines), moved.toString());
    QCOMPARE(sim.address(), moved);
    // After the move, the old address refuses connections, while the new address answers on the
    // same port numbers.
    QVERIFY(refused(options.listen, sim.configPort()));
    Peer config;
    QVERIFY(config.connectTo(moved, sim.configPort()));
    // No MAC was set in the options, so the simulator's default one is expected.
    QCOMPARE(config.request("21"), QByteArray("00-0E-C6-12-34-56"));
    Peer data;
    QVERIFY(data.connectTo(moved, sim.dataPort()));
}

void TestSimRestart::lineBringsUnitsOneAfterAnother()
{
    Options options;
    options.listen = QHostAddress(QStringLiteral("127.0.8.1"));
    options.restartMs = 50;
    ProductionLine line(3, 200, options);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    QSignalSpy arrived(&line, &ProductionLine::unitArrived);
    const quint16 port = line.configPort();
    // The first unit answers at the factory address with the default MAC.
    QCOMPARE(mac(options.listen, port), QByteArray("00-0E-C6-12-34-56"));

    for (int unit = 0; unit < 3; ++unit) {
        const QByteArray field = "12700000901" + QByteArray::number(unit);
        moveTo(options.listen, port, field);
        const QHostAddress moved(QStringLiteral("127.0.9.1%1").arg(unit));
        // Waits until this unit reports its new address.
        QVERIFY(waitUntil([&] { return line.unit(unit).address() == moved; }));
        if (unit < 2) {
            // The factory address is empty for the arrival pause, then holds the next unit.
            QElapsedTimer clock;
            clock.start();
            QVERIFY(refused(options.listen, port));
            QVERIFY(arrived.wait(5000));
            QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
            // The next unit carries the next MAC. Unit 0's move brings …57 and unit 1's brings
            // …58; after unit 2, the last one, nothing arrives.
            QCOMPARE(mac(options.listen, port), "00-0E-C6-12-34-5" + QByteArray::number(7 + unit));
        }
    }
    // Each unit keeps its MAC at its own address; no fourth unit comes.
    for (int unit = 0; unit < 3; ++unit)
        QCOMPARE(mac(QHostAddress(QStringLiteral("127.0.9.1%1").arg(unit)), port),
                 "00-0E-C6-12-34-5" + QByteArray::number(6 + unit));
    // After 400 ms, still only three units have appeared, and nothing answers at the factory
    // address.
    QTest::qWait(400);
    QCOMPARE(line.appeared(), 3);
    QVERIFY(refused(options.listen, port));
}

void TestSimRestart::unitRestartedInPlaceStaysAndHoldsTheLine()
{
    Options options;
    options.listen = QHostAddress(QStringLiteral("127.0.8.2"));
    options.restartMs = 50;
    ProductionLine line(2, 50, options);
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    {
        Peer config;
        QVERIFY(config.connectTo(options.listen, line.configPort()));
        // A reset with no "08" first keeps the unit at the factory address.
        config.send("33reset");
        QVERIFY(config.waitForClose());
    }
    QVERIFY(waitUntil([&] { return !line.unit(0).isRestarting(); }));
    QTest::qWait(300);
    // Even after the 300 ms wait, the line has brought no second unit, and the first unit still
    // answers with its MAC.
    QCOMPARE(line.appeared(), 1);
    QCOMPARE(mac(options.listen, line.configPort()), QByteArray("00-0E-C6-12-34-56"));
}

QTEST_GUILESS_MAIN(TestSimRestart)
#include "tst_sim_restart.moc"
