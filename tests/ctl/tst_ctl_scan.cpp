// SPDX-License-Identifier: MIT
// talvex-ctl scan as a user runs it, against a simulated fleet on 127.0.2.x with another service
// and a silent one among it: what is found, in which order, what is sent, the summary and errors.
#include "ctl_process.h"
#include "sim/fleet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using talvex::ctl::test::CtlProcess;
using talvex::sim::Fleet;

namespace {

// Accepts on address:port; answers every arrival with reply (nothing when reply is empty).
class OtherService : public QObject {
public:
    // listening records whether the listen succeeded; init checks it for both services.
    OtherService(const QHostAddress &address, quint16 port, QByteArray reply)
        : reply_(std::move(reply))
    {
        listening = server_.listen(address, port);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                // Every read is appended to received and, when a reply is set, answered again, so
                // each chunk the tool sends gets the reply.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    received += socket->readAll();
                    if (!reply_.isEmpty())
                        socket->write(reply_);
                });
            }
        });
    }
    bool listening = false;
    QByteArray received;

private:
    QTcpServer server_;
    QByteArray reply_;
};

} // namespace

// Each test runs the scan command against four simulated gateways and two other services that
// share one configuration port, each on its own loopback address. init sets up all of them and
// cleanup removes them.
class TestCtlScan : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Fleet> fleet;
    std::unique_ptr<OtherService> web;
    std::unique_ptr<OtherService> silent;

    // Every scan gets this, so the tool probes the port the fleet and both other services listen
    // on.
    QStringList port() const
    {
        return {QStringLiteral("--config-port"), QString::number(fleet->configPort())};
    }

private Q_SLOTS:
    void init()
    {
        talvex::sim::Options options;
        options.listen = QHostAddress(QStringLiteral("127.0.2.10"));
        fleet = std::make_unique<Fleet>(4, options);
        QVERIFY2(fleet->start(), qPrintable(fleet->errorString()));
        // The third one runs a user-defined bit timing; the fourth is in operation mode.
        fleet->gateway(2).state().canParameters = "0900000000FFFFFFFF00";
        fleet->gateway(2).state().bitTiming = "00031C";
        fleet->gateway(3).state().mode = 1;
        // Answers the first query with an HTTP line, which is not a gateway's reply.
        web = std::make_unique<OtherService>(QHostAddress(QStringLiteral("127.0.2.3")),
                                             fleet->configPort(), "HTTP/1.0 400 Bad Request\r\n");
        // Accepts connections and never answers, yet the summary still counts it as another
        // service.
        silent = std::make_unique<OtherService>(QHostAddress(QStringLiteral("127.0.2.200")),
                                                fleet->configPort(), QByteArray());
        QVERIFY(web->listening && silent->listening);
    }
    void cleanup()
    {
        web.reset();
        silent.reset();
        fleet.reset();
    }

    void findsGatewaysSortedWithSummary()
    {
        // Targets out of order and overlapping: each address once, the output by address.
        CtlProcess ctl(QStringList{"scan", "127.0.2.200-127.0.2.254", "127.0.2.0/24", "127.0.2.11",
                                   "--timeout", "300"} +
                       port());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(ctl.standardOutput()),
                 QStringLiteral("127.0.2.10  00-0E-C6-12-34-56  v1.1.1[sim]  Configuration Mode  "
                                "1000K\n"
                                "127.0.2.11  00-0E-C6-12-34-57  v1.1.1[sim]  Configuration Mode  "
                                "1000K\n"
                                "127.0.2.12  00-0E-C6-12-34-58  v1.1.1[sim]  Configuration Mode  "
                                "User Defined (BTR 031C)\n"
                                "127.0.2.13  00-0E-C6-12-34-59  v1.1.1[sim]  Operation Mode  "
                                "1000K\n"));
        QCOMPARE(QString::fromLatin1(ctl.standardError()),
                 QStringLiteral("talvex-ctl scan: 254 addresses, 4 gateways, 2 other services, "
                                "248 no answer\n"));
        // Queries only, the fewest: firmware, mode, MAC, CAN parameters, and the bit timing where
        // it tells the bit rate.
        const QByteArrayList identity{"99#PV", "99#B", "21", "99#P1"};
        QCOMPARE(fleet->gateway(0).configCommands(), identity);
        QCOMPARE(fleet->gateway(2).configCommands(), identity + QByteArrayList{"99#P1B"});
        // The other service was asked once and then left alone.
        QCOMPARE(web->received, QByteArray("99#PV"));
    }

    void allAndJson()
    {
        CtlProcess ctl(QStringList{"scan", "127.0.2.1-5", "127.0.2.13", "--all", "--json",
                                   "--timeout", "300"} +
                       port());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        const QJsonArray array = QJsonDocument::fromJson(ctl.standardOutput()).array();
        QCOMPARE(array.size(), 2);
        QCOMPARE(array.at(0).toObject(),
                 (QJsonObject{{"address", "127.0.2.3"}, {"gateway", false}}));
        QCOMPARE(array.at(1).toObject(), (QJsonObject{{"address", "127.0.2.13"},
                                                      {"gateway", true},
                                                      {"mac", "00-0E-C6-12-34-59"},
                                                      {"firmware", "v1.1.1[sim]"},
                                                      {"mode", "operation"},
                                                      {"can_bit_rate", "1000K"}}));
        QVERIFY2(ctl.standardError().contains("6 addresses, 1 gateway, 1 other service, 4 no "
                                              "answer"),
                 ctl.standardError().constData());
    }

    // Replies that TCP split are joined as the status read joins them: the gateway is found
    // whole, not taken for another service.
    void splitRepliesAreJoined()
    {
        // The faults are set after start and apply to every gateway in the fleet.
        talvex::sim::Faults faults;
        faults.split = true;
        fleet->setFaults(faults);
        CtlProcess ctl(QStringList{"scan", "127.0.2.10", "127.0.2.12", "--timeout", "1000"} +
                       port());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(ctl.standardOutput()),
                 QStringLiteral("127.0.2.10  00-0E-C6-12-34-56  v1.1.1[sim]  Configuration Mode  "
                                "1000K\n"
                                "127.0.2.12  00-0E-C6-12-34-58  v1.1.1[sim]  Configuration Mode  "
                                "User Defined (BTR 031C)\n"));
    }

    // A gateway that stops answering halfway through is not taken for one.
    void gatewayFallingSilentIsAnotherService()
    {
        talvex::sim::Faults faults;
        faults.silentAfter = 2;
        fleet->setFaults(faults);
        // With --all, the address is still listed, but as another service.
        CtlProcess ctl(QStringList{"scan", "127.0.2.10", "--timeout", "200", "--all"} + port());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        QCOMPARE(ctl.standardOutput(), QByteArray("127.0.2.10  other service\n"));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no target") << QStringList{"scan"} << "missing arguments";
        QTest::newRow("65537 addresses")
            << QStringList{"scan", "127.0.0.0-127.1.0.0"} << "more than 65536 addresses";
        QTest::newRow("two targets over the limit")
            << QStringList{"scan", "127.0.0.0-127.0.255.255", "127.2.0.1"} << "more than 65536";
        QTest::newRow("short form") << QStringList{"scan", "127.1"} << "\"127.1\"";
        QTest::newRow("backwards range")
            << QStringList{"scan", "127.0.2.9-1"} << "ends before it starts";
        QTest::newRow("jobs 0") << QStringList{"scan", "127.0.2.1", "--jobs", "0"}
                                << "--jobs wants";
        // So short that a gateway's first reply could not come in time.
        QTest::newRow("timeout 0") << QStringList{"scan", "127.0.2.10", "--timeout", "0"}
                                   << "--timeout wants a whole number from 100 to";
        // 99 is just below the lowest accepted value of 100.
        QTest::newRow("timeout 99") << QStringList{"scan", "127.0.2.10", "--timeout", "99"}
                                    << "--timeout wants a whole number from 100 to";
    }
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // The port is added even here, so gateway 0 could be reached if anything were sent; the
        // final check shows nothing was.
        CtlProcess ctl(arguments + port());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 2);
        // A usage error writes nothing to standard output.
        QCOMPARE(ctl.standardOutput(), QByteArray());
        QVERIFY2(ctl.standardError().contains(message.toUtf8()), ctl.standardError().constData());
        QCOMPARE(fleet->gateway(0).configCommands(), QByteArrayList());
    }
};

QTEST_GUILESS_MAIN(TestCtlScan)
#include "tst_ctl_scan.moc"
