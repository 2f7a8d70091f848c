// SPDX-License-Identifier: MIT
// Qt's own canbusutil, a client nobody here wrote, through the talvex plugin against the
// simulated gateway on loopback: it lists the plugin, sends, listens and sets the bit rate.
#include "plugin_rig.h"
#include "protocol/frame_stream.h"

#include <QCanBusFrame>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <csignal>

using talvex::canbus::test::Gateway;
using talvex::canbus::test::startGateway;
using talvex::sim::test::waitUntil;

namespace {

// Upper bound in milliseconds for each wait on a child process or on its output, and for reaping a
// child that had to be killed.
constexpr int kWaitMs = 20000;

// What run() collects from one child process. finished is true only when the process stopped by
// itself with a normal exit within kWaitMs, so exitCode is only worth checking when finished is
// true.
struct Run {
    QByteArray output; // stdout and stderr together, as a user sees them
    int exitCode = -1;
    bool finished = false;
};

// Starts a program with the build's plugin folder in its environment.
void start(QProcess &process, const QString &program, const QStringList &arguments,
           const QByteArray &gateways = {})
{
    // Starts from the rig's environment so the child can load the plugin. The default null array
    // leaves TALVEX_CAN_GATEWAYS as that environment has it, while an empty but non-null array
    // sets it to an empty string.
    QProcessEnvironment environment = talvex::canbus::test::pluginEnvironment();
    if (!gateways.isNull())
        environment.insert(QStringLiteral("TALVEX_CAN_GATEWAYS"), QString::fromLatin1(gateways));
    process.setProcessEnvironment(environment);
    // The two channels are merged so that readAll() returns stdout and stderr interleaved. The
    // tests search this one buffer for error text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
}

// Runs it to its end with the event loop (and the simulator in it) running.
Run run(const QString &program, const QStringList &arguments, const QByteArray &gateways = {})
{
    QProcess process;
    start(process, program, arguments, gateways);
    Run result;
    // Polling the state, rather than blocking on the child, keeps the simulator answering. A
    // timeout or a crash leaves finished false.
    result.finished = waitUntil([&] { return process.state() == QProcess::NotRunning; }, kWaitMs) &&
                      process.exitStatus() == QProcess::NormalExit;
    if (!result.finished) {
        // Kills and reaps a child that overran, so its output can still be read and the QProcess
        // is not destroyed while the child runs.
        process.kill();
        process.waitForFinished(kWaitMs);
    }
    result.output = process.readAll();
    result.exitCode = process.exitCode();
    return result;
}

Run canbusutil(const QStringList &arguments, const QByteArray &gateways = {})
{
    return run(QStringLiteral(TALVEX_CANBUSUTIL), arguments, gateways);
}

// Opens a loopback listener only to learn a free port. When the server goes out of scope nothing
// listens there, so a connection to that port is expected to be refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// What canbusutil prints for a frame of the gateway's text (after its time stamp).
QString shown(const QByteArray &gatewayText)
{
    // Parses the text with the project's own stream reader, adding the '\r' that ends a frame.
    // Text that does not give exactly one frame yields a marked string that cannot match
    // canbusutil's line, so the comparison fails and shows the text.
    talvex::protocol::FrameStreamReader reader;
    std::vector<talvex::protocol::StreamItem> items;
    reader.feed((gatewayText + '\r').toStdString(), items);
    if (items.size() != 1 || items[0].kind != talvex::protocol::StreamItemKind::Frame)
        return QStringLiteral("not a frame: ") + QString::fromLatin1(gatewayText);
    const talvex::protocol::CanFrame &f = items[0].frame;
    QCanBusFrame frame(f.remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    frame.setFrameId(f.id);
    frame.setExtendedFrameFormat(f.extended);
    // Remote frames carry no data bytes. The dlc is kept as that many zero bytes so that
    // toString() reports the requested length.
    frame.setPayload(f.remote ? QByteArray(f.dlc, '\0')
                              : QByteArray(reinterpret_cast<const char *>(f.data.data()), f.dlc));
    return frame.toString();
}

// The frames of the gateway's text that a client of the data port received, in order.
QStringList shownFrames(const QByteArray &received)
{
    QStringList frames;
    // Splits on the carriage return that ends each frame. The trailing '\r' leaves an empty piece,
    // which is skipped, and a partial last frame shows up as "not a frame".
    for (const QByteArray &line : received.split('\r')) {
        if (!line.isEmpty())
            frames << shown(line);
    }
    return frames;
}

} // namespace

class TestCanbusutil : public QObject {
    Q_OBJECT
private:
    // Replaced by each startSimulator() call and released in cleanup().
    Gateway gateway;

    void startSimulator(talvex::sim::Options options = {})
    {
        gateway = startGateway(options);
        QVERIFY2(gateway.sim, "no loopback address free for the simulator");
    }

    // The simulated gateway's CAN baud rate as talvex-ctl's status read reports it.
    QString statusBaudRate()
    {
        // Asks talvex-ctl for the status as JSON through the simulator's data port. A failed run
        // becomes a string naming the failure, so the caller's QCOMPARE prints it.
        const Run status =
            run(talvex::tree::program(TALVEX_CTL_PROGRAM),
                {QStringLiteral("status"), gateway.host, QStringLiteral("--json"),
                 QStringLiteral("--data-port"), QString::number(gateway.sim->dataPort())});
        if (!status.finished || status.exitCode != 0)
            return QStringLiteral("talvex-ctl status failed: ") +
                   QString::fromLatin1(status.output);
        QJsonDocument document = QJsonDocument::fromJson(status.output);
        // Accepts either a single object or an array of rows, and takes the first row. A key
        // missing along settings.can.baud_rate yields an empty string.
        QJsonObject row =
            document.isArray() ? document.array().first().toObject() : document.object();
        return row.value(QStringLiteral("settings"))
            .toObject()
            .value(QStringLiteral("can"))
            .toObject()
            .value(QStringLiteral("baud_rate"))
            .toString();
    }

private Q_SLOTS:
    // Drops the simulator after every test function and data row, so each one starts from a
    // default gateway.
    void cleanup() { gateway.sim.reset(); }

    void listsThePluginAndTheNamedGateways()
    {
        const Run plugins = canbusutil({QStringLiteral("-L")});
        QVERIFY(plugins.finished);
        QCOMPARE(plugins.exitCode, 0);
        // The plugin list must hold a line that is exactly "talvex".
        QVERIFY2(plugins.output.split('\n').contains("talvex"), plugins.output.constData());
        // Device names come only from the environment variable. The expected output shows the
        // entries with their spaces trimmed, in the given order, one per line, and the port kept
        // where one was given.
        const Run devices = canbusutil({QStringLiteral("-d"), QStringLiteral("talvex")},
                                       "127.0.0.9, 127.0.0.10:10010");
        QVERIFY(devices.finished);
        QCOMPARE(devices.exitCode, 0);
        QCOMPARE(devices.output, QByteArray("127.0.0.9\n127.0.0.10:10010\n"));
    }

    // Each row pairs canbusutil's frame argument with the exact text the simulator must receive on
    // its data port. The rows cover standard, extended and remote frames, with and without data or
    // a length.
    void sendsFramesOnTheBus_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("standard") << "123#1122" << QByteArray("t12321122");
        QTest::newRow("standard, no data") << "7FF#" << QByteArray("t7FF0");
        QTest::newRow("extended") << "1ABCDEF#0102030405060708"
                                  << QByteArray("e01ABCDEF80102030405060708");
        QTest::newRow("remote") << "123#R" << QByteArray("T1230");
        QTest::newRow("remote, 4 bytes") << "321#R4" << QByteArray("T3214");
        QTest::newRow("extended remote") << "1FFFFFFF#R8" << QByteArray("E1FFFFFFF8");
    }
    void sendsFramesOnTheBus()
    {
        QFETCH(QString, data);
        QFETCH(QByteArray, text);
        startSimulator();
        const Run sent = canbusutil({QStringLiteral("talvex"), gateway.device(), data});
        QVERIFY(sent.finished);
        QVERIFY2(sent.exitCode == 0, sent.output.constData());
        // Waits for the terminating '\r' so that a partly arrived frame does not fail the
        // comparison. The empty config-command list shows that sending a frame changes no
        // settings.
        QVERIFY(waitUntil([&] { return gateway.sim->dataReceived().endsWith('\r'); }));
        QCOMPARE(gateway.sim->dataReceived(), text + '\r');
        QVERIFY(gateway.sim->configCommands().isEmpty());
    }

    void printsWhatTheGeneratorSends_data()
    {
        QTest::addColumn<QByteArray>("generated"); // empty: random standard frames
        QTest::newRow("random standard frames") << QByteArray();
        QTest::newRow("extended frames") << QByteArray("e01ABCDEF3AABBCC");
        QTest::newRow("remote frames") << QByteArray("T1238");
        QTest::newRow("extended remote frames") << QByteArray("E000001002");
    }
    void printsWhatTheGeneratorSends()
    {
        QFETCH(QByteArray, generated);
        talvex::sim::Options options;
        options.generateRate = 200;
        options.generateFrame = generated;
        startSimulator(options);
        // Another client of the data port sees the same bus.
        talvex::sim::test::Peer node;
        QVERIFY(node.connectTo(QHostAddress(gateway.host), gateway.sim->dataPort()));
        QProcess listener;
        start(listener, QStringLiteral(TALVEX_CANBUSUTIL),
              {QStringLiteral("-l"), QStringLiteral("-t"), QStringLiteral("talvex"),
               gateway.device()});
        const qint64 startedS = QDateTime::currentSecsSinceEpoch();
        QByteArray output;
        // readAll() drains the child's buffer, so the output is accumulated across polls until at
        // least 40 lines have arrived.
        QVERIFY(waitUntil(
            [&] {
                output += listener.readAll();
                return output.count('\n') >= 40;
            },
            kWaitMs));
        ::kill(pid_t(listener.processId()), SIGINT);
        QVERIFY(waitUntil([&] { return listener.state() == QProcess::NotRunning; }, kWaitMs));
        output += listener.readAll();

        // "  1702491234.1234  " and the frame as QCanBusFrame::toString() shows it.
        const QRegularExpression line(QStringLiteral(R"(^\s*(\d+)\.(\d{4})  (.*)$)"));
        QStringList printed;
        qint64 previous = 0;
        for (const QByteArray &text : output.split('\n')) {
            // canbusutil's own word on SIGINT ends what it printed.
            if (text.trimmed().startsWith("Caught signal"))
                break;
            if (text.isEmpty())
                continue;
            const QRegularExpressionMatch m = line.match(QString::fromLatin1(text));
            QVERIFY2(m.hasMatch(), text.constData());
            const qint64 seconds = m.captured(1).toLongLong();
            // Folds the time stamp into ten-thousandths of a second, for example 1702491234.1234
            // becomes 17024912341234. Stamps must never decrease from line to line.
            const qint64 stamp = seconds * 10000 + m.captured(2).toLongLong();
            QVERIFY2(stamp >= previous, text.constData());
            // The seconds must fall within one second of the run's own start and now, so the stamp
            // is wall-clock time.
            QVERIFY(seconds >= startedS - 1 && seconds <= QDateTime::currentSecsSinceEpoch() + 1);
            previous = stamp;
            printed << m.captured(3);
        }
        QVERIFY(printed.size() >= 40);
        // Every frame in order, none lost, none made up: a run of what the other client saw.
        QVERIFY(waitUntil([&] { return shownFrames(node.received).size() > printed.size(); }));
        const QStringList seen = shownFrames(node.received);
        // Anchors on the first printed frame. The printed list must then equal the slice starting
        // there, so any gap, duplicate or reordering fails.
        const qsizetype at = seen.indexOf(printed.first());
        QVERIFY2(at >= 0, qPrintable(printed.first()));
        QCOMPARE(printed, seen.mid(at, printed.size()));
        // For a fixed generator frame, the first printed line must also match the rendering of
        // that frame's gateway text.
        if (!generated.isEmpty())
            QCOMPARE(printed.first(), shown(generated));
    }

    void setsTheBitRate()
    {
        startSimulator();
        // The simulator starts at "1000K". The run must switch it to "250K" and still deliver the
        // frame given on the same command line.
        QCOMPARE(statusBaudRate(), QStringLiteral("1000K"));
        const Run set =
            canbusutil({QStringLiteral("-b"), QStringLiteral("250000"), QStringLiteral("talvex"),
                        gateway.device(), QStringLiteral("123#11")});
        QVERIFY(set.finished);
        QVERIFY2(set.exitCode == 0, set.output.constData());
        QCOMPARE(statusBaudRate(), QStringLiteral("250K"));
        QVERIFY(waitUntil([&] { return gateway.sim->dataReceived().endsWith('\r'); }));
        QCOMPARE(gateway.sim->dataReceived(), QByteArray("t123111\r"));
        // The other CAN parameters as they were.
        QCOMPARE(gateway.sim->state().canParameters, QByteArray("1500000000FFFFFFFF00"));
    }

    void refusesAnUnsupportedBitRate()
    {
        startSimulator();
        const Run set =
            canbusutil({QStringLiteral("-b"), QStringLiteral("300000"), QStringLiteral("talvex"),
                        gateway.device(), QStringLiteral("123#11")});
        QVERIFY(set.finished);
        // A refused rate ends with a nonzero exit and a message naming both the requested rate and
        // the supported 250000. The 100 ms wait gives any stray frame time to reach the simulator
        // before the test checks that nothing arrived and the rate is unchanged.
        QVERIFY(set.exitCode != 0);
        QVERIFY2(set.output.contains("300000") && set.output.contains("250000"),
                 set.output.constData());
        QTest::qWait(100);
        QVERIFY(gateway.sim->dataReceived().isEmpty());
        QCOMPARE(statusBaudRate(), QStringLiteral("1000K"));
    }

    void refusesAnFdFrame()
    {
        startSimulator();
        const Run sent = canbusutil(
            {QStringLiteral("talvex"), gateway.device(), QStringLiteral("123##1AABBCC")});
        QVERIFY(sent.finished);
        QVERIFY(sent.exitCode != 0);
        QVERIFY2(sent.output.contains("CAN FD"), sent.output.constData());
        QTest::qWait(100);
        QVERIFY(gateway.sim->dataReceived().isEmpty());
    }

    void unreachableGatewayEndsWithAnError_data()
    {
        QTest::addColumn<QStringList>("mode");
        QTest::newRow("send") << QStringList{QStringLiteral("123#11")};
        QTest::newRow("listen") << QStringList{QStringLiteral("-l")};
    }
    void unreachableGatewayEndsWithAnError()
    {
        QFETCH(QStringList, mode);
        // Points canbusutil at the port that closedPort() left unused. In listen mode "-l" goes
        // before the plugin and device, while a frame argument goes after them.
        const QString device = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        QStringList arguments{QStringLiteral("talvex"), device};
        if (mode.first() == QStringLiteral("-l"))
            arguments.prepend(QStringLiteral("-l"));
        else
            arguments += mode;
        const Run attempt = canbusutil(arguments);
        // Both modes must end within kWaitMs with a nonzero exit and report the refused
        // connection.
        QVERIFY2(attempt.finished, "canbusutil hangs on an unreachable gateway");
        QVERIFY(attempt.exitCode != 0);
        QVERIFY2(attempt.output.contains("refused"), attempt.output.constData());
    }
};

// Runs the tests in a QCoreApplication, with no GUI, so an event loop is available while waiting
// on child processes.
QTEST_GUILESS_MAIN(TestCanbusutil)
#include "tst_canbusutil.moc"
