// SPDX-License-Identifier: MIT
// The simulator's configuration port: every query's reply text, every setting's checks and effect.
#include "sim_peer.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace talvex::sim;
using talvex::sim::test::Peer;

namespace {

const QList<QByteArray> kQueries{"13",     "15",      "21",      "161",    "162",
                                 "99#P1",  "99#PV",   "99#B",    "99#P01", "99#P02",
                                 "99#P1B", "99#PWID", "99#PWPW", "99#PPC", "99#PPIP"};

} // namespace

class TestSimConfig : public QObject {
    Q_OBJECT
private:
    // Created afresh by init for every test function and reset by cleanup, so a setting changed by
    // one test never carries into the next.
    std::unique_ptr<GatewaySimulator> sim;
    // The client on the configuration port; cleanup destroys it before the simulator it is
    // connected to.
    std::unique_ptr<Peer> config;

    // Every query's reply, for telling whether anything changed.
    QList<QByteArray> allReplies()
    {
        // Sends each query of kQueries in order over the one connection, so two lists compare
        // equal only when every single reply matches.
        QList<QByteArray> replies;
        for (const QByteArray &query : kQueries)
            replies.append(config->request(query));
        return replies;
    }

private Q_SLOTS:
    void init()
    {
        // Default options: no faults, so every reply below is the unaltered default state.
        sim = std::make_unique<GatewaySimulator>();
        QVERIFY2(sim->start(), qPrintable(sim->errorString()));
        // Both ports must be bound (non-zero) for the tests to connect, while the third port stays
        // unbound (0) under default options.
        QVERIFY(sim->configPort() != 0 && sim->dataPort() != 0);
        QCOMPARE(sim->slcanPort(), quint16(0));
        config = std::make_unique<Peer>();
        QVERIFY(config->connectTo(sim->configPort()));
    }
    void cleanup()
    {
        config.reset();
        sim.reset();
    }

    void queryReplies_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("reply");
        // Each row is a query and the exact reply text for the default state; length-prefixed
        // replies carry their length as two upper-case hex digits.
        QTest::newRow("gateway") << QByteArray("13") << QByteArray("192.168.255.254");
        QTest::newRow("mask") << QByteArray("15") << QByteArray("255.255.255.0");
        QTest::newRow("MAC") << QByteArray("21") << QByteArray("00-0E-C6-12-34-56");
        QTest::newRow("COM1 status") << QByteArray("161") << QByteArray("9600,8,N,1");
        QTest::newRow("COM2 status") << QByteArray("162") << QByteArray("115200,8,N,1");
        // The CAN reply is "14" followed by the 20-character parameter set held in the state.
        QTest::newRow("CAN parameters")
            << QByteArray("99#P1") << QByteArray("141800000000FFFFFFFF00");
        QTest::newRow("firmware") << QByteArray("99#PV") << QByteArray("v1.1.1[sim]");
        QTest::newRow("mode") << QByteArray("99#B") << QByteArray("!0");
        // A COM record reply is "06", the port digit, then the port's five-character record:
        // "06107100" is port 1 with record "07100", which 161 shows as 9600,8,N,1.
        QTest::newRow("COM1 record") << QByteArray("99#P01") << QByteArray("06107100");
        QTest::newRow("COM2 record") << QByteArray("99#P02") << QByteArray("0620B100");
        QTest::newRow("bit timing") << QByteArray("99#P1B") << QByteArray("0600031C");
        // Two hex length digits, then the text: "05" for the five letters of "admin".
        QTest::newRow("web ID") << QByteArray("99#PWID") << QByteArray("05admin");
        QTest::newRow("web password") << QByteArray("99#PWPW") << QByteArray("05admin");
        // "03" then three digits, one each for pairing enabled, protocol and role, in that order.
        QTest::newRow("pair link") << QByteArray("99#PPC") << QByteArray("03000");
        QTest::newRow("pair remote IP") << QByteArray("99#PPIP") << QByteArray("192.168.255.2");
    }
    void queryReplies()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, reply);
        QCOMPARE(config->request(query), reply);
        // One write, no terminator: the whole reply is one arrival and nothing follows it.
        QCOMPARE(config->arrivals, 1);
        // The simulator records each command exactly as received, one entry per arrival.
        QCOMPARE(sim->configCommands(), QList<QByteArray>{query});
    }

    void repliesFollowTheState()
    {
        // Replies are built from the state at the moment of each request, so editing the state
        // directly shows up in the very next reply.
        GatewayState &s = sim->state();
        s.firmware = "v1.0.5[x]";
        s.mode = 1;
        s.webId = "a-longer-login-name-of-20";
        s.webPassword.clear();
        s.pairEnabled = 1;
        s.pairProtocol = 0;
        s.pairRole = 1;
        QCOMPARE(config->request("99#PV"), QByteArray("v1.0.5[x]"));
        QCOMPARE(config->request("99#B"), QByteArray("!1"));
        // 25 characters give the length 0x19; an empty password gives "00" with no text.
        QCOMPARE(config->request("99#PWID"), QByteArray("19a-longer-login-name-of-20"));
        QCOMPARE(config->request("99#PWPW"), QByteArray("00"));
        // pairEnabled 1, pairProtocol 0, pairRole 1 read back as "101".
        QCOMPARE(config->request("99#PPC"), QByteArray("03101"));
    }

    void validSettings_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("reply");
        // A CAN setting is "99$P1", "14" and 20 characters: standard index (0 or 1), baud digit, 8
        // hex code, 8 hex mask, error-response digit and timestamp digit, echoed back verbatim by
        // the query.
        QTest::newRow("CAN parameters")
            << QByteArray("99$P1140412345678000000FF10") << QByteArray("99#P1")
            << QByteArray("140412345678000000FF10");
        QTest::newRow("CAN parameters, timestamps on")
            << QByteArray("99$P1140300000000FFFFFFFF01") << QByteArray("99#P1")
            << QByteArray("140300000000FFFFFFFF01");
        QTest::newRow("CAN parameters, user defined baud")
            << QByteArray("99$P1141912345678ABCDEF0111") << QByteArray("99#P1")
            << QByteArray("141912345678ABCDEF0111");
        // The setting carries length "04" and four hex digits; the query answers "06" and "00"
        // before the same four digits.
        QTest::newRow("bit timing")
            << QByteArray("99$P1B04A1B2") << QByteArray("99#P1B") << QByteArray("0600A1B2");
        // The serial body is "0B102": baud index 0B, data-bits digit 1, stop-bits digit 0, parity
        // digit 2; the record reply gains the port digit, as in "0610B102".
        QTest::newRow("COM1 record")
            << QByteArray("99$P01050B102") << QByteArray("99#P01") << QByteArray("0610B102");
        // The same body read through the status query: 0B is 115200, data digit 1 is 8 bits,
        // parity 1 is O and 2 is E.
        QTest::newRow("COM1 status")
            << QByteArray("99$P01050B102") << QByteArray("161") << QByteArray("115200,8,O,1");
        QTest::newRow("COM2 record")
            << QByteArray("99$P02050B101") << QByteArray("99#P02") << QByteArray("0620B101");
        QTest::newRow("COM2 status")
            << QByteArray("99$P02050B101") << QByteArray("162") << QByteArray("115200,8,E,1");
        // The lowest values of every field: baud index 00 is 110, data digit 0 is 7 bits.
        QTest::newRow("COM2 slowest")
            << QByteArray("99$P020500000") << QByteArray("162") << QByteArray("110,7,N,1");
        QTest::newRow("web ID") << QByteArray("99$PWID03abc") << QByteArray("99#PWID")
                                << QByteArray("03abc");
        // A zero length with no text is accepted and clears the web ID.
        QTest::newRow("web ID empty")
            << QByteArray("99$PWID00") << QByteArray("99#PWID") << QByteArray("00");
        QTest::newRow("web ID with spaces")
            << QByteArray("99$PWID05a b c") << QByteArray("99#PWID") << QByteArray("05a b c");
        QTest::newRow("web password 16")
            << QByteArray("99$PWPW10abcdefghijklmnop") << QByteArray("99#PWPW")
            << QByteArray("10abcdefghijklmnop");
        // 1E is 30, the longest length accepted; 31 (1F) is rejected below.
        QTest::newRow("web password 30")
            << QByteArray("99$PWPW1E") + QByteArray(30, 'x') << QByteArray("99#PWPW")
            << QByteArray("1E") + QByteArray(30, 'x');
        QTest::newRow("pair link")
            << QByteArray("99$PPC03101") << QByteArray("99#PPC") << QByteArray("03101");
        // Four groups of three zero-padded digits; leading zeros are dropped in the dotted reply.
        QTest::newRow("pair remote IP")
            << QByteArray("99$PPIP010000000007") << QByteArray("99#PPIP") << QByteArray("10.0.0.7");
        // Code 12 sets the gateway that code 13 reads; likewise 14 sets and 15 reads the mask.
        QTest::newRow("gateway") << QByteArray("12192168000001") << QByteArray("13")
                                 << QByteArray("192.168.0.1");
        QTest::newRow("mask") << QByteArray("14255255000000") << QByteArray("15")
                              << QByteArray("255.255.0.0");
        QTest::newRow("mask of zeros")
            << QByteArray("14000000000000") << QByteArray("15") << QByteArray("0.0.0.0");
    }
    void validSettings()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, reply);
        // Every accepted setting answers exactly "OK" before it is read back.
        QCOMPARE(config->request(command), QByteArray("OK"));
        QCOMPARE(config->request(query), reply);
    }

    void canDefaultsRestoreTheDefaultSet()
    {
        // Start from a non-default set so that the reply below proves the defaults were written.
        sim->state().canParameters = "0412345678000000FF11";
        // The default set is accepted with one trailing carriage return, and the command is
        // recorded with that CR included.
        QCOMPARE(config->request("99$P1141800000000FFFFFFFF00\r"), QByteArray("OK"));
        QCOMPARE(config->request("99#P1"), QByteArray("141800000000FFFFFFFF00"));
        QCOMPARE(sim->configCommands().first(), QByteArray("99$P1141800000000FFFFFFFF00\r"));
    }

    void invalidSettingsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("command");
        // Each command here must be refused without any effect; the row names give the field that
        // breaks the rule.
        QTest::newRow("CAN parameters short") << QByteArray("99$P114041234567800000FF10");
        QTest::newRow("CAN parameters long") << QByteArray("99$P1140412345678000000FF100");
        QTest::newRow("CAN standard index 2") << QByteArray("99$P1142412345678000000FF10");
        QTest::newRow("CAN baud not a digit") << QByteArray("99$P114A412345678000000FF10");
        QTest::newRow("CAN code not hex") << QByteArray("99$P1140412G45678000000FF10");
        // Hex fields accept only upper-case digits.
        QTest::newRow("CAN mask lower case") << QByteArray("99$P1140412345678000000ff10");
        QTest::newRow("CAN error response 2") << QByteArray("99$P1140412345678000000FF20");
        QTest::newRow("CAN timestamp 2") << QByteArray("99$P1140412345678000000FF12");
        QTest::newRow("CAN length field") << QByteArray("99$P1150412345678000000FF10");
        // A single trailing CR is tolerated, two are not.
        QTest::newRow("CAN two CRs") << QByteArray("99$P1141800000000FFFFFFFF00\r\r");
        QTest::newRow("bit timing short") << QByteArray("99$P1B04031");
        QTest::newRow("bit timing not hex") << QByteArray("99$P1B04031G");
        QTest::newRow("bit timing length field") << QByteArray("99$P1B05031C0");
        QTest::newRow("serial port 3") << QByteArray("99$P030507100");
        QTest::newRow("serial port 0") << QByteArray("99$P000507100");
        QTest::newRow("serial length field") << QByteArray("99$P010407100");
        // Baud indexes stop at 0B, so 0C and 1B are both refused.
        QTest::newRow("serial baud 0C") << QByteArray("99$P01050C100");
        QTest::newRow("serial baud 17") << QByteArray("99$P01051B100");
        QTest::newRow("serial data bits 2") << QByteArray("99$P010507200");
        QTest::newRow("serial stop bits 1") << QByteArray("99$P010507110");
        QTest::newRow("serial parity 3") << QByteArray("99$P010507103");
        QTest::newRow("serial short") << QByteArray("99$P01050710");
        QTest::newRow("web ID length too big") << QByteArray("99$PWID04abc");
        QTest::newRow("web ID length too small") << QByteArray("99$PWID02abc");
        // The length field must be upper-case hex, like every other hex field.
        QTest::newRow("web ID length lower case") << QByteArray("99$PWID0aabcdefghij");
        QTest::newRow("web ID 31 characters") << QByteArray("99$PWID1F") + QByteArray(31, 'x');
        // The explicit size keeps the control byte inside the command.
        QTest::newRow("web ID control character") << QByteArray("99$PWID03a\x01c", 12);
        QTest::newRow("web password no length") << QByteArray("99$PWPW");
        QTest::newRow("pair link enabled 2") << QByteArray("99$PPC03201");
        QTest::newRow("pair link short") << QByteArray("99$PPC0310");
        QTest::newRow("pair link length field") << QByteArray("99$PPC02101");
        QTest::newRow("pair IP group 256") << QByteArray("99$PPIP192168255256");
        QTest::newRow("pair IP 11 digits") << QByteArray("99$PPIP19216825500");
        QTest::newRow("gateway letter") << QByteArray("12192168000x01");
        QTest::newRow("gateway group 300") << QByteArray("12300168000001");
        QTest::newRow("mask 13 digits") << QByteArray("142552552550000");
        QTest::newRow("IP group 256") << QByteArray("08256000000001");
        // Unknown queries and malformed query text also count as invalid and must leave the state
        // alone.
        QTest::newRow("unknown query") << QByteArray("99#P3");
        QTest::newRow("query with space") << QByteArray("13 ");
        QTest::newRow("query with CR") << QByteArray("99#PV\r");
        // Only the lower-case "33reset" restarts the simulator.
        QTest::newRow("reset lower case") << QByteArray("33RESET");
        // The explicit size of 3 keeps the NUL inside the command.
        QTest::newRow("bytes above 127") << QByteArray("\x80\xFF\x00", 3);
    }
    void invalidSettingsChangeNothing()
    {
        QFETCH(QByteArray, command);
        const QList<QByteArray> before = allReplies();
        const QByteArray reply = config->request(command);
        // Any reply other than "OK" counts as a refusal, but silence does not.
        QVERIFY2(!reply.isEmpty(), "an invalid command is answered");
        QVERIFY2(!reply.startsWith("OK"), reply.constData());
        QCOMPARE(allReplies(), before);
        // An IP setting is not visible to any query, so the pending address is checked on its own.
        QCOMPARE(sim->state().pendingIpAddress, QByteArray());
        // A refused command must not close the connection.
        QCOMPARE(sim->configClientCount(), 1);
    }

    void ipAddressWaitsForRestart()
    {
        Peer data;
        QVERIFY(data.connectTo(sim->dataPort()));
        QVERIFY(test::waitForClients(*sim, 1, 1));
        // Code 08 sets the IP address, but it is only held as pending; the current address stays
        // until the restart.
        QCOMPARE(config->request("12192168000001"), QByteArray("OK"));
        QCOMPARE(config->request("08010000000007"), QByteArray("OK"));
        QCOMPARE(sim->state().ipAddress, QByteArray("192.168.255.1"));
        QCOMPARE(sim->state().pendingIpAddress, QByteArray("10.0.0.7"));

        // The restart sends no reply: both connections close, and the pending address becomes the
        // current one.
        config->send("33reset");
        QVERIFY(config->waitForClose());
        QVERIFY(data.waitForClose());
        QVERIFY(config->received.isEmpty());
        QCOMPARE(sim->state().ipAddress, QByteArray("10.0.0.7"));
        QCOMPARE(sim->state().pendingIpAddress, QByteArray());
        QVERIFY(test::waitForClients(*sim, 0, 0));

        // The state survives the restart; the simulator listens again after its pause, at the
        // same address, since 10.0.0.7 is none of this machine's.
        QVERIFY(test::waitUntil([&] { return !sim->isRestarting(); }));
        // The listening address is unchanged, so the new client connects to the same place.
        QCOMPARE(sim->address(), QHostAddress(QHostAddress::LocalHost));
        Peer again;
        QVERIFY(again.connectTo(sim->configPort()));
        // The gateway set before the restart is still in the state.
        QCOMPARE(again.request("13"), QByteArray("192.168.0.1"));
    }

    void restartWithoutPendingAddressKeepsIt()
    {
        // With nothing pending, the restart leaves the address as it was.
        config->send("33reset");
        QVERIFY(config->waitForClose());
        QCOMPARE(sim->state().ipAddress, QByteArray("192.168.255.1"));
    }

    void stateMayBeChangedBetweenRequests()
    {
        QCOMPARE(config->request("13"), QByteArray("192.168.255.254"));
        // The state can be changed directly between requests, and the next reply reflects it
        // without a restart.
        sim->state().gatewayAddress = "10.1.2.3";
        QCOMPARE(config->request("13"), QByteArray("10.1.2.3"));
    }

    void everyArrivalIsRecordedAndLogged()
    {
        QSignalSpy commands(sim.get(), &GatewaySimulator::configCommandReceived);
        QSignalSpy lines(sim.get(), &GatewaySimulator::logLine);
        // Bytes that are not printable are recorded raw but logged with escapes: NUL as \x00, 0xFF
        // as \xFF, CR and LF as \r and \n, and the backslash doubled.
        config->request(QByteArray("A\x00\xFF\r\n\\", 6));
        config->request("99#PV");
        QCOMPARE(sim->configCommands(),
                 (QList<QByteArray>{QByteArray("A\x00\xFF\r\n\\", 6), "99#PV"}));
        // The signal fires once per arrival, in step with the recorded list.
        QCOMPARE(commands.count(), 2);
        QStringList text;
        for (const QList<QVariant> &line : lines)
            text.append(line.first().toString());
        QVERIFY2(text.contains(QStringLiteral("config#1 <- A\\x00\\xFF\\r\\n\\\\")),
                 qPrintable(text.join(QLatin1Char('|'))));
        // The invalid arrival is answered with ERR, and the reply is logged too.
        QVERIFY(text.contains(QStringLiteral("config#1 -> ERR")));
        QVERIFY(text.contains(QStringLiteral("config#1 <- 99#PV")));
        QVERIFY(text.contains(QStringLiteral("config#1 -> v1.1.1[sim]")));
        // clearLogs also empties the recorded commands.
        sim->clearLogs();
        QVERIFY(sim->configCommands().isEmpty());
    }

    void serverSideHelpers()
    {
        Peer data;
        QVERIFY(data.connectTo(sim->dataPort()));
        QVERIFY(test::waitForClients(*sim, 1, 1));
        // Each helper sends to every client of one port only, without touching the other.
        sim->sendToConfigClients("hello");
        QVERIFY(config->waitForBytes(5));
        QCOMPARE(config->received, QByteArray("hello"));
        sim->sendToDataClients("t0000\r");
        QVERIFY(data.waitForBytes(6));
        QCOMPARE(data.received, QByteArray("t0000\r"));
        // Closes every connection on both ports and leaves the simulator listening.
        sim->dropAllClients();
        QVERIFY(config->waitForClose());
        QVERIFY(data.waitForClose());
        QVERIFY(test::waitForClients(*sim, 0, 0));
    }

    void portInUseIsReported()
    {
        // A second simulator asked for the port already bound by the first must fail to start and
        // name the configuration port in its error.
        Options options;
        options.configPort = sim->configPort();
        GatewaySimulator second(options);
        QVERIFY(!second.start());
        QVERIFY(second.errorString().contains(QStringLiteral("configuration")));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSimConfig)
#include "tst_sim_config.moc"
