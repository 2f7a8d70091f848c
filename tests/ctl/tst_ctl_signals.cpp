// SPDX-License-Identifier: MIT
// talvex-ctl with a CAN database: decode of logs and pipes, dump --dbc and send --dbc against the
// simulator on loopback, and the refusals that name the closest known names.
#include "ctl_process.h"
#include "tree_paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using talvex::ctl::test::CtlProcess;
using talvex::ctl::test::portArguments;
using talvex::sim::GatewaySimulator;
using talvex::sim::test::Peer;

namespace {

// Path of the vehicle CAN database used by every test here, built from the fixture directory the
// build passes in TALVEX_LOG_FIXTURES.
QString vehicleDbc()
{
    return talvex::tree::sourceFile(TALVEX_LOG_FIXTURES) + QStringLiteral("/vehicle.dbc");
}

// Succeeds only when the file opens and every byte is written, so a short write counts as failure
// and no test runs on a cut-off input.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Four candump lines shared by the file, pipe and JSON decode tests: ids 0x100, 0x123 and 0x200,
// and one 29-bit id.
const QByteArray kCandump = "(1700000000.000100) can0 100#C02F7F0009ABC000 R\n"
                            "(1700000000.000200) can0 123#1122 R\n"
                            "(1700000000.000300) can0 200#0218FC0000000005 R\n"
                            "(1700000000.000400) can0 18FEF1FE#01000000 R\n";
// Each frame the database knows keeps its text and gains " :: Message(signals)", with units or
// value-table text. The 0x123 line comes back unchanged because no message in the database has
// that id.
const QByteArray kCandumpDecoded =
    "(1700000000.000100) can0 100#C02F7F0009ABC000 R :: EngineData(EngineSpeed: 1528 rpm, "
    "CoolantTemp: 87 °C, Gear: 'Park', Pressure: 77 kPa)\n"
    "(1700000000.000200) can0 123#1122 R\n"
    "(1700000000.000300) can0 200#0218FC0000000005 R :: Multi(Page: 'Current', Amp: -100 A, "
    "Always: 5)\n"
    "(1700000000.000400) can0 18FEF1FE#01000000 R :: BodyStatus(Door: 1)\n";

} // namespace

// Runs the talvex-ctl process through CtlProcess. Decode tests read files from a temporary
// directory. Dump and send tests talk to a GatewaySimulator on loopback, with one Peer on its data
// port watching the bus.
class TestCtlSignals : public QObject {
    Q_OBJECT
private:
    // Holds the written logs and the bad database for the whole object. Rows reuse the same file
    // names, and each row overwrites the file it needs.
    QTemporaryDir dir;

private Q_SLOTS:
    // Candump input is tried both as a file and on standard input, so both ways of reading must
    // give the same bytes.
    void decodesLogs_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("pipe");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("candump file") << kCandump << false << kCandumpDecoded;
        QTest::newRow("candump pipe") << kCandump << true << kCandumpDecoded;
        // ASC input: the header lines set how frame lines read, and the 29-bit id carries a
        // trailing x.
        const QByteArray asc = "date Tue Nov 14 10:13:20.000 pm 2023\n"
                               "base hex  timestamps absolute\n"
                               "Begin Triggerblock Tue Nov 14 10:13:20.000 pm 2023\n"
                               "   0.000100 1  100             Rx   d 8 C0 2F 7F 00 09 AB C0 00\n"
                               "   0.000300 1  18FEF1FEx       Rx   d 4 01 00 00 00\n"
                               "End TriggerBlock\n";
        // Only frame lines gain the decoded suffix. The date, base and trigger-block lines are
        // copied as they were read.
        QTest::newRow("ASC file")
            << asc << false
            << QByteArray(
                   "date Tue Nov 14 10:13:20.000 pm 2023\n"
                   "base hex  timestamps absolute\n"
                   "Begin Triggerblock Tue Nov 14 10:13:20.000 pm 2023\n"
                   "   0.000100 1  100             Rx   d 8 C0 2F 7F 00 09 AB C0 00 :: "
                   "EngineData(EngineSpeed: 1528 rpm, CoolantTemp: 87 °C, Gear: 'Park', Pressure: "
                   "77 kPa)\n"
                   "   0.000300 1  18FEF1FEx       Rx   d 4 01 00 00 00 :: BodyStatus(Door: 1)\n"
                   "End TriggerBlock\n");
    }

    void decodesLogs()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, pipe);
        QFETCH(QByteArray, output);
        const QString path = dir.filePath(QStringLiteral("in.log"));
        QVERIFY(writeFile(path, input));
        // When piping, the file argument is "-", so the same input reaches the tool on standard
        // input instead of from the file written above.
        CtlProcess decode({QStringLiteral("decode"), QStringLiteral("--dbc"), vehicleDbc(),
                           pipe ? QStringLiteral("-") : path},
                          false);
        decode.start();
        // The tool sees end of input only when the write channel closes. Until then finish() is
        // waiting on a reader that may still expect lines.
        if (pipe) {
            decode.process.write(input);
            decode.process.closeWriteChannel();
        }
        QVERIFY(decode.finish());
        // Standard error is checked before the exit code, so a warning fails the row even when the
        // exit code is 0.
        QCOMPARE(decode.standardError(), QByteArray());
        QCOMPARE(decode.process.exitCode(), 0);
        QCOMPARE(decode.standardOutput(), output);
    }

    void decodesToJson()
    {
        const QString path = dir.filePath(QStringLiteral("json.log"));
        QVERIFY(writeFile(path, kCandump));
        CtlProcess decode({QStringLiteral("decode"), QStringLiteral("--dbc"), vehicleDbc(),
                           QStringLiteral("--json"), path});
        QVERIFY(decode.finish());
        QCOMPARE(decode.process.exitCode(), 0);
        // One JSON object per input line: the four candump lines give four lines once the final
        // newline is trimmed.
        const QList<QByteArray> lines = decode.standardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(first.value("time").toDouble(), 1700000000.0001);
        QCOMPARE(first.value("id").toInt(), 0x100);
        QCOMPARE(first.value("message").toString(), QStringLiteral("EngineData"));
        const QJsonObject values = first.value("signals").toObject();
        QCOMPARE(values.value("EngineSpeed").toDouble(), 1528.0);
        QCOMPARE(values.value("CoolantTemp").toDouble(), 87.0);
        // "signals" holds Gear's raw number 0, while "signals_text" holds its value-table text.
        QCOMPARE(values.value("Gear").toDouble(), 0.0);
        QCOMPARE(first.value("signals_text").toObject().value("Gear").toString(),
                 QStringLiteral("Park"));
        // A frame with no matching message has a null message, and its payload appears as hex in
        // "data".
        const QJsonObject unknown = QJsonDocument::fromJson(lines[1]).object();
        QVERIFY(unknown.value("message").isNull());
        QCOMPARE(unknown.value("data").toString(), QStringLiteral("1122"));
        const QJsonObject extended = QJsonDocument::fromJson(lines[3]).object();
        QCOMPARE(extended.value("id").toInt(), 0x18FEF1FE);
        QCOMPARE(extended.value("extended").toBool(), true);
    }

    void refusesBadDatabase()
    {
        const QString bad = dir.filePath(QStringLiteral("bad.dbc"));
        QVERIFY(writeFile(bad, "BO_ 1 M: 8 A\n SG_ S : 60|8@1+ (1,0) [0|0] \"\" A\n"));
        for (const char *command : {"decode", "dump", "send"}) {
            QStringList arguments{QLatin1String(command)};
            // Dump and send take the gateway address first, and send also takes the message name
            // M. That way the refusal comes from the database, not from a missing argument.
            if (qstrcmp(command, "decode") != 0)
                arguments << QStringLiteral("127.0.0.1");
            arguments << QStringLiteral("--dbc") << bad;
            if (qstrcmp(command, "send") == 0)
                arguments << QStringLiteral("M");
            CtlProcess ctl(arguments);
            QVERIFY(ctl.finish());
            QCOMPARE(ctl.process.exitCode(), 2);
            QCOMPARE(ctl.standardError(),
                     QByteArray("talvex-ctl ") + command + ": cannot read the CAN database " +
                         bad.toUtf8() +
                         ":2:10: signal S (8 bits from bit 60, Intel) does not fit message M's "
                         "8 bytes\n");
        }
    }

    void sendsBySignals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The error column is compared only as a prefix of standard error, after "talvex-ctl send:
        // ".
        QTest::addColumn<QByteArray>("sent"); // the gateway's frame text; empty: refused
        QTest::addColumn<QString>("error");

        // Gear is given as value-table text; the signals not named keep their start values.
        QTest::newRow("values and a value-table text")
            << QStringList{"EngineData", "EngineSpeed=1528", "Gear=Drive", "Pressure=687"}
            << QByteArray("t1008C02F000355E00000") << QString();
        // With only the message named, each signal takes its GenSigStartValue, or 0 when it has
        // none.
        QTest::newRow("start values: GenSigStartValue, else 0")
            << QStringList{"EngineData"} << QByteArray("t10080019000000000000") << QString();
        QTest::newRow("extended") << QStringList{"BodyStatus", "Door=1"}
                                  << QByteArray("e18FEF1FE401000000") << QString();
        // A misspelt name is refused with a list of the closest names. Only the text up to the
        // first comma is expected, since the list goes on after it.
        QTest::newRow("unknown message")
            << QStringList{"EngineDta"} << QByteArray()
            << "no message EngineDta in the CAN database (closest: EngineData,";
        QTest::newRow("unknown signal")
            << QStringList{"EngineData", "EngineSped=1"} << QByteArray()
            << "message EngineData has no signal EngineSped (closest: EngineSpeed,";
        QTest::newRow("unknown text")
            << QStringList{"EngineData", "Gear=Drve"} << QByteArray()
            << "signal Gear takes a number or a value-table text, not \"Drve\" (closest: Drive,";
        // The refusal states the range with its unit.
        QTest::newRow("outside the range")
            << QStringList{"EngineData", "EngineSpeed=9000"} << QByteArray()
            << "signal EngineSpeed: 9000 is outside its range 0 to 8031.875 rpm";
    }

    void sendsBySignals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, sent);
        QFETCH(QString, error);
        GatewaySimulator sim;
        QVERIFY(sim.start());
        Peer node;
        QVERIFY(node.connectTo(sim.dataPort()));
        // Waiting until the simulator counts one client means the node is attached before send
        // runs, so it can receive the frame.
        QVERIFY(talvex::sim::test::waitForClients(sim, 0, 1));
        CtlProcess send(QStringList{QStringLiteral("send"), QStringLiteral("127.0.0.1")} +
                        portArguments(sim.dataPort()) +
                        QStringList{QStringLiteral("--dbc"), vehicleDbc()} + arguments);
        QVERIFY(send.finish());
        if (!sent.isEmpty()) {
            QCOMPARE(send.standardError(), QByteArray());
            QCOMPARE(send.process.exitCode(), 0);
            // The gateway text ends with a carriage return, hence one byte more than the expected
            // text.
            QVERIFY(node.waitForBytes(sent.size() + 1));
            QCOMPARE(node.received, sent + '\r');
            return;
        }
        QCOMPARE(send.process.exitCode(), 2);
        QVERIFY2(send.standardError().startsWith("talvex-ctl send: " + error.toUtf8()),
                 send.standardError().constData());
        // Nothing was sent: the next frame is the first the bus sees.
        CtlProcess good(QStringList{QStringLiteral("send"), QStringLiteral("127.0.0.1")} +
                        portArguments(sim.dataPort()) + QStringList{QStringLiteral("123#11")});
        QVERIFY(good.finish());
        // "t123111\r" is 8 bytes. Any frame the refused command had sent would arrive first, and
        // the comparison would then fail.
        QVERIFY(node.waitForBytes(8));
        QCOMPARE(node.received, QByteArray("t123111\r"));
    }

    void dumpDecodesLive()
    {
        GatewaySimulator sim;
        QVERIFY(sim.start());
        Peer node;
        QVERIFY(node.connectTo(sim.dataPort()));
        QVERIFY(talvex::sim::test::waitForClients(sim, 0, 1));
        CtlProcess dump(QStringList{QStringLiteral("dump"), QStringLiteral("127.0.0.1")} +
                        portArguments(sim.dataPort()) +
                        QStringList{QStringLiteral("--dbc"), vehicleDbc(),
                                    QStringLiteral("--count"), QStringLiteral("2")});
        // The second client is dump. Sending before it connects would let both frames pass unseen.
        QVERIFY(talvex::sim::test::waitForClients(sim, 0, 2));
        // One frame the database decodes and one it does not know; --count 2 makes dump exit after
        // these two.
        node.send("t1008C02F7F0009ABC000\rt12321122\r");
        QVERIFY(dump.finish());
        QCOMPARE(dump.process.exitCode(), 0);
        const QList<QByteArray> lines = dump.standardOutput().split('\n');
        // Two frame lines plus the empty piece after the last newline give 3.
        QCOMPARE(lines.size(), 3);
        // The timestamp comes from live time, so only the end of each line is checked. Live frames
        // appear on interface talvex0.
        QVERIFY2(lines[0].endsWith(" talvex0 100#C02F7F0009ABC000 R :: EngineData(EngineSpeed: "
                                   "1528 rpm, CoolantTemp: 87 °C, Gear: 'Park', Pressure: 77 "
                                   "kPa)"),
                 lines[0].constData());
        QVERIFY2(lines[1].endsWith(" talvex0 123#1122 R"), lines[1].constData());
    }
};

QTEST_MAIN(TestCtlSignals)
#include "tst_ctl_signals.moc"
