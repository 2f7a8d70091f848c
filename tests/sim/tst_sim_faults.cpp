// SPDX-License-Identifier: MIT
// The simulator's injected faults, each as the utility's tests will meet it.
#include "sim_peer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

using namespace talvex::sim;
using talvex::sim::test::Peer;

class TestSimFaults : public QObject {
    Q_OBJECT
private:
    // Recreated by start for each test, with that test's faults set before the simulator starts
    // listening.
    std::unique_ptr<GatewaySimulator> sim;
    std::unique_ptr<Peer> config;
    // Stays null when the faults refuse data connections.
    std::unique_ptr<Peer> data;

    void start(const Faults &faults)
    {
        Options options;
        options.faults = faults;
        sim = std::make_unique<GatewaySimulator>(options);
        QVERIFY2(sim->start(), qPrintable(sim->errorString()));
        config = std::make_unique<Peer>();
        QVERIFY(config->connectTo(sim->configPort()));
        // The data client is connected only when data connections are accepted; the wait then
        // needs one client on each port before the test goes on.
        if (!faults.refuseData) {
            data = std::make_unique<Peer>();
            QVERIFY(data->connectTo(sim->dataPort()));
            QVERIFY(test::waitForClients(*sim, 1, 1));
        }
    }

    // What the simulator wrote on the first configuration connection, one entry per write.
    static QStringList repliesWritten(const QSignalSpy &lines)
    {
        QStringList writes;
        for (const QList<QVariant> &line : lines) {
            if (line.first().toString().startsWith(QStringLiteral("config#1 -> ")))
                writes.append(line.first().toString().mid(12));
        }
        return writes;
    }

    // True when nothing arrives on the peer for a while.
    static bool staysQuiet(Peer &peer, int ms = 300)
    {
        // Waits out the whole period before checking; it proves silence only when nothing was
        // received before the call.
        QTest::qWait(ms);
        return peer.received.isEmpty();
    }

private Q_SLOTS:
    void cleanup()
    {
        data.reset();
        config.reset();
        sim.reset();
    }

    void silentAfter()
    {
        Faults faults;
        // The first two commands are answered; every later one is still recorded, as the count of
        // 4 shows, but gets no reply.
        faults.silentAfter = 2;
        start(faults);
        QCOMPARE(config->request("13"), QByteArray("192.168.255.254"));
        QCOMPARE(config->request("99$PWID03abc"), QByteArray("OK"));
        config->send("99#PV");
        QVERIFY(staysQuiet(*config));
        config->send("15");
        QVERIFY(staysQuiet(*config));
        QCOMPARE(sim->configCommands().size(), 4);
    }

    void silentFromTheStart()
    {
        Faults faults;
        // Zero means silent from the very first command.
        faults.silentAfter = 0;
        start(faults);
        config->send("13");
        QVERIFY(staysQuiet(*config));
    }

    void rejectAnswersSettingsWithNg_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("CAN parameters") << QByteArray("99$P1140412345678000000FF10");
        QTest::newRow("CAN defaults") << QByteArray("99$P1141800000000FFFFFFFF00\r");
        QTest::newRow("serial") << QByteArray("99$P02050B101");
        QTest::newRow("web ID") << QByteArray("99$PWID03abc");
        QTest::newRow("pair link") << QByteArray("99$PPC03101");
        QTest::newRow("gateway") << QByteArray("12192168000001");
        QTest::newRow("IP address") << QByteArray("08010000000007");
        // Even an invalid setting gets NG instead of its usual error reply when rejecting.
        QTest::newRow("invalid setting") << QByteArray("99$PWID09abc");
    }
    void rejectAnswersSettingsWithNg()
    {
        QFETCH(QByteArray, command);
        Faults faults;
        faults.reject = true;
        start(faults);
        // A copy of the state, taken before the command, to compare against afterwards.
        const GatewayState before = sim->state();
        QCOMPARE(config->request(command), QByteArray("NG"));
        QCOMPARE(config->request("13"), QByteArray("192.168.255.254"));
        // The CAN reply is "14" followed by the stored set, so an unchanged set gives the same
        // reply as before.
        QCOMPARE(config->request("99#P1"), "14" + before.canParameters);
        QCOMPARE(sim->state().webId, before.webId);
        QCOMPARE(sim->state().comRecords, before.comRecords);
        QCOMPARE(sim->state().pendingIpAddress, QByteArray());
    }

    void faultsMayBeChangedBetweenRequests()
    {
        start({});
        QCOMPARE(config->request("99$PWID03abc"), QByteArray("OK"));
        // faults() returns the live settings, read again for each request; the rejected setting
        // leaves the first web ID in place.
        sim->faults().reject = true;
        QCOMPARE(config->request("99$PWID03xyz"), QByteArray("NG"));
        sim->faults().reject = false;
        QCOMPARE(config->request("99#PWID"), QByteArray("03abc"));
    }

    void delayHoldsEveryReply()
    {
        Faults faults;
        faults.delayMs = 300;
        start(faults);
        QElapsedTimer clock;
        clock.start();
        config->send("99#PV");
        QVERIFY(config->waitForBytes(11));
        // 280 rather than 300 leaves room for timer slack.
        QVERIFY(clock.elapsed() >= 280);
        QCOMPARE(config->received, QByteArray("v1.1.1[sim]"));
    }

    void splitSendsEachReplyInTwoWrites()
    {
        Faults faults;
        faults.split = true;
        start(faults);
        QSignalSpy lines(sim.get(), &GatewaySimulator::logLine);
        config->send("99#P1");
        // 22 bytes split into two halves of 11, as the log of writes shows.
        QVERIFY(config->waitForBytes(22));
        QCOMPARE(config->received, QByteArray("141800000000FFFFFFFF00"));
        QStringList writes;
        for (const QList<QVariant> &line : lines) {
            if (line.first().toString().startsWith(QStringLiteral("config#1 -> ")))
                writes.append(line.first().toString().mid(12));
        }
        QCOMPARE(writes,
                 (QStringList{QStringLiteral("14180000000"), QStringLiteral("0FFFFFFFF00")}));
    }

    void splitOnlyChosenReplies_data()
    {
        QTest::addColumn<QList<QByteArray>>("chosen");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QStringList>("writes");
        const QList<QByteArray> canAndPair{"99#P1", "99$PPC"};
        // Each row is the chosen list, the command and the writes expected; a split reply puts the
        // shorter half first, as "O","K", "E","RR" and "192.168",".255.254".
        QTest::newRow("chosen query")
            << canAndPair << QByteArray("99#P1") << QStringList{"14180000000", "0FFFFFFFF00"};
        // Queries are split only when named in full: "99#P1B" begins with a chosen name and is
        // still sent whole.
        QTest::newRow("query sharing the start of a chosen one")
            << canAndPair << QByteArray("99#P1B") << QStringList{"0600031C"};
        QTest::newRow("other query")
            << canAndPair << QByteArray("99#PV") << QStringList{"v1.1.1[sim]"};
        // Settings are matched by prefix, so "99$PPC" picks out "99$PPC03101".
        QTest::newRow("setting by its prefix")
            << canAndPair << QByteArray("99$PPC03101") << QStringList{"O", "K"};
        // "99#PPC" differs from the chosen setting "99$PPC" by its # and is not matched.
        QTest::newRow("query named like a chosen setting")
            << canAndPair << QByteArray("99#PPC") << QStringList{"03000"};
        QTest::newRow("CAN parameters by their prefix")
            << QList<QByteArray>{"99$P1"} << QByteArray("99$P1140412345678000000FF10")
            << QStringList{"O", "K"};
        // The prefix is matched against the command as received, carriage return included.
        QTest::newRow("defaults with their carriage return")
            << QList<QByteArray>{"99$P114"} << QByteArray("99$P1141800000000FFFFFFFF00\r")
            << QStringList{"O", "K"};
        QTest::newRow("other setting")
            << QList<QByteArray>{"99$P1"} << QByteArray("99$PWID03abc") << QStringList{"OK"};
        QTest::newRow("invalid command by its prefix")
            << QList<QByteArray>{"99$X"} << QByteArray("99$X") << QStringList{"E", "RR"};
        // An empty list splits every reply.
        QTest::newRow("nothing chosen: every reply")
            << QList<QByteArray>{} << QByteArray("13") << QStringList{"192.168", ".255.254"};
    }
    void splitOnlyChosenReplies()
    {
        QFETCH(QList<QByteArray>, chosen);
        QFETCH(QByteArray, command);
        QFETCH(QStringList, writes);
        Faults faults;
        faults.split = true;
        faults.splitOnly = chosen;
        start(faults);
        QSignalSpy lines(sim.get(), &GatewaySimulator::logLine);
        config->send(command);
        // The expected writes joined together are the whole reply, which must arrive intact.
        const QByteArray whole = writes.join(QString()).toLatin1();
        QVERIFY(config->waitForBytes(whole.size()));
        QCOMPARE(config->received, whole);
        QCOMPARE(repliesWritten(lines), writes);
    }

    void greetOnEveryConfigurationConnection()
    {
        Faults faults;
        // The greeting is written as each configuration client connects, without being asked.
        faults.greet = "Welcome\r";
        start(faults);
        QVERIFY(config->waitForBytes(8));
        QCOMPARE(config->received, QByteArray("Welcome\r"));
        // The greeting is not a command and is not recorded as one.
        QCOMPARE(sim->configCommands(), QList<QByteArray>());
        QCOMPARE(config->request("13"), QByteArray("192.168.255.254"));

        Peer second;
        QVERIFY(second.connectTo(sim->configPort()));
        QVERIFY(second.waitForBytes(8));
        QCOMPARE(second.received, QByteArray("Welcome\r"));
        // Once per connection, and never on the data port.
        QVERIFY(staysQuiet(*config, 100));
        QCOMPARE(data->received, QByteArray());
    }

    void dropAfterClosesBothConnections()
    {
        Faults faults;
        // The connections close right after the second reply is written, so both replies still
        // arrive.
        faults.dropAfter = 2;
        start(faults);
        QCOMPARE(config->request("13"), QByteArray("192.168.255.254"));
        QVERIFY(!config->closed);
        QCOMPARE(config->request("15"), QByteArray("255.255.255.0"));
        QVERIFY(config->waitForClose());
        QVERIFY(data->waitForClose());
        // Both ports are closed together, not only the configuration port.
        QVERIFY(test::waitForClients(*sim, 0, 0));

        // A new session gets its replies again, up to the same count.
        Peer again;
        QVERIFY(again.connectTo(sim->configPort()));
        QCOMPARE(again.request("21"), QByteArray("00-0E-C6-12-34-56"));
        QCOMPARE(again.request("21"), QByteArray("00-0E-C6-12-34-56"));
        // The reply count starts again for the new session: two replies, then the close.
        QVERIFY(again.waitForClose());
    }

    void dropAfterZeroClosesAtTheFirstRequest()
    {
        Faults faults;
        // Zero closes both connections at the first request, before any reply.
        faults.dropAfter = 0;
        start(faults);
        config->send("13");
        QVERIFY(config->waitForClose());
        QVERIFY(data->waitForClose());
        QCOMPARE(config->received, QByteArray());
    }

    void refuseDataLeavesTheDataPortClosed()
    {
        Faults faults;
        faults.refuseData = true;
        start(faults);
        // The port number is still reported although nothing accepts on it.
        QVERIFY(sim->dataPort() != 0);
        QTcpSocket socket;
        QSignalSpy errors(&socket, &QTcpSocket::errorOccurred);
        socket.connectToHost(QHostAddress::LocalHost, sim->dataPort());
        // A refused connection reports an error instead of connecting.
        QVERIFY(errors.wait(test::kWaitMs));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
        QCOMPARE(config->request("99#PV"), QByteArray("v1.1.1[sim]"));
    }

    // One slot: a second client is closed as it arrives while the first keeps its frames; once
    // the first has gone, the slot is free again.
    void dataClientsLimitsTheDataPort()
    {
        Faults faults;
        // Only one data client at a time is served.
        faults.dataClients = 1;
        start(faults);
        // Closed at once: the client may not even see it connected.
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, sim->dataPort());
        QVERIFY(
            test::waitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(sim->dataClientCount(), 1);
        sim->sendToDataClients("t1231AA\r");
        QVERIFY(data->waitForBytes(8));
        QCOMPARE(data->received, QByteArray("t1231AA\r"));
        QVERIFY(!data->closed);
        data.reset();
        // Once the first data client has gone, the count drops to zero and the slot is free.
        QVERIFY(test::waitForClients(*sim, 1, 0));
        Peer third;
        QVERIFY(third.connectTo(sim->dataPort()));
        QVERIFY(test::waitForClients(*sim, 1, 1));
        // The newcomer stays connected for 200 ms, so it took the freed slot.
        QVERIFY(!third.waitForClose(200));
    }

    void unsolicitedTextWhileIdle()
    {
        Faults faults;
        faults.unsolicited = "HELLO\r";
        // Written every 50 ms while the client is idle; 12 bytes are two copies.
        faults.unsolicitedEveryMs = 50;
        start(faults);
        QVERIFY(config->waitForBytes(12));
        QVERIFY(config->received.startsWith("HELLO\rHELLO\r"));
        // The data port never gets the text.
        QVERIFY(data->received.isEmpty());
    }

    // A command restarts the period: a client that keeps talking never gets the text mid-talk.
    void unsolicitedTextWaitsForQuiet()
    {
        Faults faults;
        faults.unsolicited = "U";
        faults.unsolicitedEveryMs = 300;
        start(faults);
        // Fifteen requests at least 30 ms apart take longer than the 300 ms period, yet nothing
        // may arrive while they go on, since each command restarts the period.
        for (int i = 0; i < 15; ++i) {
            QVERIFY(config->received.isEmpty());
            QCOMPARE(config->request("13"), QByteArray("192.168.255.254"));
            QTest::qWait(30);
        }
        // Once the requests stop, the text arrives within one period.
        QVERIFY(config->waitForBytes(1));
        QCOMPARE(config->received, QByteArray("U"));
    }

    void unsolicitedTextSwitchedOnAfterStart()
    {
        start({});
        // Faults changed through the reference take effect on a running simulator, with no
        // restart.
        sim->faults().unsolicited = "U";
        sim->faults().unsolicitedEveryMs = 30;
        QVERIFY(config->waitForBytes(2));
        sim->faults().unsolicited.clear();
        // Lets anything already written arrive before the buffer is cleared, so the silence that
        // follows is measured from a clean start.
        QTest::qWait(200);
        config->received.clear();
        QVERIFY(staysQuiet(*config));
    }

    void faultsReplacedAtRunTime()
    {
        start({});
        Faults faults;
        faults.unsolicited = "U";
        faults.unsolicitedEveryMs = 20;
        // setFaults replaces the whole set at once; the greeting then applies to connections made
        // after it.
        faults.greet = "Hi";
        faults.reject = true;
        sim->setFaults(faults);
        QVERIFY(config->waitForBytes(2));
        QVERIFY(config->received.startsWith("UU"));
        Peer late;
        QVERIFY(late.connectTo(sim->configPort()));
        QVERIFY(late.waitForBytes(2));
        QVERIFY(late.received.startsWith("Hi"));

        // Replacing with an empty set switches every fault off, the timer's text included.
        sim->setFaults({});
        QCOMPARE(sim->faults().unsolicited, QByteArray());
        // Whatever was written before the change arrives before this reply; nothing after it.
        config->send("13");
        QVERIFY(test::waitUntil([this] { return config->received.endsWith("192.168.255.254"); }));
        config->received.clear();
        QVERIFY(staysQuiet(*config, 100));
        // Rejecting is off again, so settings are accepted.
        QCOMPARE(config->request("99$PWID03abc"), QByteArray("OK"));
    }

    void unsolicitedTextWaitsForAPendingReply()
    {
        Faults faults;
        faults.unsolicited = "X";
        faults.unsolicitedEveryMs = 20;
        // The reply is held for 300 ms while the text would come every 20 ms.
        faults.delayMs = 300;
        start(faults);
        QVERIFY(config->waitForBytes(1));
        // One copy has arrived, so the timer is running before the command is sent.
        config->received.clear();
        config->send("99#PV");
        QVERIFY(test::waitUntil([this] { return config->received.contains("v1.1.1[sim]"); },
                                test::kWaitMs));
        // Nothing interrupts the delayed reply: it arrives right behind what was sent before it.
        const qsizetype at = config->received.indexOf("v1.1.1[sim]");
        // At most one X, written before the command arrived, may come ahead of the reply; none is
        // written while the reply is pending.
        QVERIFY(config->received.left(at).count('X') <= 1);
    }

    void garbageOnBothPorts()
    {
        Faults faults;
        // 20000 bytes per second, so the first 2000 bytes on each port take about a tenth of a
        // second.
        faults.garbagePerSecond = 20000;
        start(faults);
        QVERIFY(config->waitForBytes(2000));
        QVERIFY(data->waitForBytes(2000));
        // Over enough bytes, NUL and bytes above 127 both show up.
        QVERIFY(test::waitUntil(
            [this] {
                return config->received.contains('\0') &&
                       std::any_of(config->received.begin(), config->received.end(),
                                   [](char c) { return static_cast<unsigned char>(c) > 127; });
            },
            test::kWaitMs));
        // Switching garbage off lets a new client get its reply.
        sim->faults().garbagePerSecond = 0;
        Peer fresh;
        QVERIFY(fresh.connectTo(sim->configPort()));
        QVERIFY(fresh.request("99#PV").contains("v1.1.1[sim]"));
    }

    // A client that never reads, while the simulator keeps writing to it (garbage, or a BEL for
    // each invalid line the client sends): it is cut off, and the simulator serves others.
    void clientThatNeverReadsIsCutOff_data()
    {
        QTest::addColumn<bool>("dataPort");
        QTest::addColumn<int>("garbagePerSecond");
        QTest::addColumn<QByteArray>("invalidLine");
        // Garbage rows flood from the simulator; frame-line rows let the client send invalid
        // lines, each answered with a BEL, until the unread replies pile up.
        QTest::newRow("garbage, configuration client") << false << 20'000'000 << QByteArray();
        QTest::newRow("garbage, data client") << true << 20'000'000 << QByteArray();
        QTest::newRow("invalid frame lines") << true << 0 << QByteArray("zz\r");
        QTest::newRow("bare carriage returns") << true << 0 << QByteArray("\r");
    }
    void clientThatNeverReadsIsCutOff()
    {
        QFETCH(bool, dataPort);
        QFETCH(int, garbagePerSecond);
        QFETCH(QByteArray, invalidLine);
        Options options;
        // Recording each of these arrivals would only slow the flood.
        options.recordTraffic = false;
        sim = std::make_unique<GatewaySimulator>(options);
        QVERIFY2(sim->start(), qPrintable(sim->errorString()));
        // Read where it is cheap: a log of every invalid line would slow the flood tenfold.
        std::optional<QSignalSpy> lines;
        // The log is watched only for the garbage rows.
        if (invalidLine.isEmpty())
            lines.emplace(sim.get(), &GatewaySimulator::logLine);

        // Reads nothing: Qt stops taking bytes from the kernel once one is held.
        QTcpSocket deaf;
        // With a read buffer of one byte, Qt stops reading from the kernel once that byte is held,
        // so the simulator's writes queue up.
        deaf.setReadBufferSize(1);
        deaf.connectToHost(QHostAddress(QHostAddress::LocalHost),
                           dataPort ? sim->dataPort() : sim->configPort());
        QVERIFY(test::waitUntil(
            [&] { return (dataPort ? sim->dataClientCount() : sim->configClientCount()) == 1; }));
        // A small window, so that the kernel holds little of what the simulator writes.
        deaf.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        Faults faults;
        faults.garbagePerSecond = garbagePerSecond;
        // Faults go in only after the client is counted, so the flood starts against a connected
        // client.
        sim->setFaults(faults);

        const QByteArray flood = invalidLine.isEmpty()
                                     ? QByteArray()
                                     : invalidLine.repeated(64 * 1024 / invalidLine.size() + 1);
        const auto cutOff = [&] {
            return (dataPort ? sim->dataClientCount() : sim->configClientCount()) == 0;
        };
        // Well beyond what the kernel's buffers hold between the two, plus the bound.
        QVERIFY2(test::waitUntil(
                     [&] {
                         // Tops up the outgoing data whenever less than one flood is still queued,
                         // so the client keeps sending while the simulator's answers back up.
                         if (!flood.isEmpty() && deaf.bytesToWrite() < flood.size())
                             deaf.write(flood);
                         return cutOff();
                     },
                     30'000),
                 "the client that never reads is still served");
        if (lines) {
            QVERIFY(std::any_of(lines->begin(), lines->end(), [](const QList<QVariant> &l) {
                // The cut-off is logged with its bound of 1048576 unread bytes.
                return l.first().toString().contains(
                    QStringLiteral("cut off: it left more than 1048576 bytes unread"));
            }));
        }

        // Faults off, then a fresh client proves that the simulator still serves others after the
        // cut-off.
        sim->setFaults(Faults{});
        Peer fresh;
        QVERIFY(fresh.connectTo(sim->configPort()));
        QVERIFY(fresh.request("99#PV").contains("v1.1.1[sim]"));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_sim_faults.moc"
