// SPDX-License-Identifier: MIT
// The CAN log of the window against the simulator: every frame both ways in candump and ASC,
// the gateway's stamps, the status bar panel, and the files it refuses.
#include "can_fixture.h"
#include "can_log_support.h"
#include "tree_paths.h"

#include "gateway/can_log_file.h"

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

using talvex::protocol::Direction;
using talvex::protocol::LogRecord;
using namespace talvex;
using namespace talvex::test;

namespace {

QList<QByteArray> sentFrames(const QByteArray &received)
{
    QList<QByteArray> list = received.split('\r');
    list.removeLast();
    return list;
}

} // namespace

class TestCanLog : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(c.ready());
        QVERIFY(dir.isValid());
        files = {};
        files.install(logs());
        c.ui().SSTab1->setCurrentIndex(1);
    }
    void cleanup()
    {
        if (c.ui().StopCmd->isEnabled())
            c.ui().StopCmd->click();
        logs().stopLog();
        c.f.sim.state().canParameters = sim::GatewayState().canParameters;
    }

    void logsEveryFrameBothWays_data();
    void logsEveryFrameBothWays();
    void gatewayStampsSpaceTheFrames();
    void windowAndDumpTimeFramesAlike();
    void refusedFiles_data();
    void refusedFiles();
    void cancelledChoiceStartsNothing();

private:
    ui::CanLogControls &logs() { return c.logs(); }
    // The status bar panel of a log, which the first log makes.
    bool panelShown() { return logs().logStatus() && logs().logStatus()->isVisible(); }
    QString panelText() { return logs().logStatus() ? logs().logStatus()->text() : QString(); }

    CanFixture c;
    QTemporaryDir dir;
    ChosenFiles files;
};

void TestCanLog::logsEveryFrameBothWays_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("candump") << "traffic.log";
    QTest::newRow("ASC") << "traffic.asc";
    QTest::newRow("extension of either case") << "TRAFFIC.LOG";
}

void TestCanLog::logsEveryFrameBothWays()
{
    QFETCH(QString, name);
    const auto &u = c.ui();
    files.path = dir.filePath(name);
    const std::int64_t before = gateway::CanTraffic::nowUs();
    u.StartCanLog->trigger();
    QCOMPARE(files.asked, 1);
    QVERIFY(!u.StartCanLog->isEnabled());
    QVERIFY(u.StopCanLog->isEnabled());
    QVERIFY(panelShown());
    QCOMPARE(panelText(), QStringLiteral("CAN log: 0 frames"));

    // Received: frames split across arrivals, with a refusal and an echoed command between them.
    c.f.sim.sendToDataClients("t1232");
    QTest::qWait(20);
    c.f.sim.sendToDataClients("1122\r\a99#PV\re1ABCDEF08");
    QTest::qWait(20);
    c.f.sim.sendToDataClients("0102030405060708\rT7FF8\r");
    // Sent: the Send button and the periodic sender.
    u.CANPara_0->setText(QStringLiteral("456"));
    u.CANPara_3->setText(QStringLiteral("1"));
    u.CANPara_4->setText(QStringLiteral("AB"));
    u.SendCmd->click();
    u.IntervalVal->setText(QStringLiteral("10"));
    u.AutoCmd->click();
    QTRY_VERIFY(sentFrames(c.f.sim.dataReceived()).size() >= 4);
    u.StopCmd->click();
    const int sent = int(sentFrames(c.f.sim.dataReceived()).size());
    // The panel follows the file within a few writes.
    QTRY_COMPARE(panelText(), QStringLiteral("CAN log: %1 frames").arg(3 + sent));

    u.StopCanLog->trigger();
    const std::int64_t after = gateway::CanTraffic::nowUs();
    QVERIFY(!panelShown());
    QVERIFY(u.StartCanLog->isEnabled());
    QVERIFY(!u.StopCanLog->isEnabled());
    QCOMPARE(c.f.notifier.messages, QStringList());

    const std::vector<LogRecord> records = gateway::readCanLogFrames(files.path);
    QList<QByteArray> rx, tx;
    for (const LogRecord &record : records)
        (record.direction == Direction::Rx ? rx : tx) << gatewayText(record.frame);
    QCOMPARE(rx, (QList<QByteArray>{"t12321122", "e1ABCDEF080102030405060708", "T7FF8"}));
    QCOMPARE(tx, QList<QByteArray>(sent, "t4561AB"));

    // Times are the host's, in the order the frames crossed the channel.
    const bool asc = name.endsWith(QStringLiteral(".asc"));
    std::int64_t previous = 0;
    for (const LogRecord &record : records) {
        QVERIFY(record.timeUs >= previous);
        previous = record.timeUs;
    }
    if (asc) {
        QVERIFY(previous <= after - before);
        QFile file(files.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("date "));
        QVERIFY(text.endsWith("End TriggerBlock\n"));
    } else {
        QVERIFY(records.front().timeUs >= before);
        QVERIFY(previous <= after);
    }
}

void TestCanLog::gatewayStampsSpaceTheFrames()
{
    // Time stamps on: the gateway adds four hex digits of milliseconds to each frame.
    c.f.sim.state().canParameters[19] = '1';
    QVERIFY(logs().startLog(dir.filePath(QStringLiteral("stamped.log"))));
    c.f.sim.sendToDataClients("t12300064\r");
    // From its arrival: a block that came less than 30 ms after it would say the stamps run
    // ahead of the host's clock, and be anchored afresh (a loaded machine may read the first late).
    QTRY_COMPARE(logs().recorder().frameCount(), qint64(1));
    QTest::qWait(50);
    // One block: its frames share an arrival time, their stamps are 20 and 30 ms after the first.
    c.f.sim.sendToDataClients("t12300078\rt12300082\r");
    QTRY_COMPARE(logs().recorder().frameCount(), qint64(3));
    logs().stopLog();

    const std::vector<LogRecord> records =
        gateway::readCanLogFrames(dir.filePath(QStringLiteral("stamped.log")));
    QCOMPARE(records.size(), std::size_t(3));
    QCOMPARE(records[1].timeUs - records[0].timeUs, 20'000);
    QCOMPARE(records[2].timeUs - records[1].timeUs, 10'000);
}

void TestCanLog::windowAndDumpTimeFramesAlike()
{
    c.f.sim.state().canParameters[19] = '1';
    const QString windowLog = dir.filePath(QStringLiteral("window.log"));
    const QString dumpLog = dir.filePath(QStringLiteral("dump.log"));
    QVERIFY(logs().startLog(windowLog));
    QProcess dump;
    dump.start(talvex::tree::program(TALVEX_CTL_PROGRAM),
               {QStringLiteral("dump"), QStringLiteral("127.0.0.1"), QStringLiteral("--data-port"),
                QString::number(c.f.sim.dataPort()), QStringLiteral("--count"), QStringLiteral("3"),
                QStringLiteral("-o"), dumpLog});
    QTRY_COMPARE_WITH_TIMEOUT(c.f.sim.dataClientCount(), 2, 10000);

    // The same blocks reach both: the second holds two frames, 20 and 30 ms after the first by
    // the gateway's stamps, which arrive together 200 ms later.
    c.f.sim.sendToDataClients("t12300064\r");
    // Well after the first frame's arrival, in the window and, most likely, in the dump too.
    QTRY_COMPARE(logs().recorder().frameCount(), qint64(1));
    QTest::qWait(200);
    c.f.sim.sendToDataClients("t12300078\rt12300082\r");
    QTRY_COMPARE(logs().recorder().frameCount(), qint64(3));
    logs().stopLog();
    QTRY_VERIFY_WITH_TIMEOUT(dump.state() == QProcess::NotRunning, 10000);
    QCOMPARE(dump.exitCode(), 0);

    const std::vector<LogRecord> window = gateway::readCanLogFrames(windowLog);
    const std::vector<LogRecord> dumped = gateway::readCanLogFrames(dumpLog);
    QCOMPARE(window.size(), std::size_t(3));
    QCOMPARE(dumped.size(), window.size());
    for (std::size_t i = 0; i < window.size(); ++i) {
        QCOMPARE(dumped[i].frame.id, window[i].frame.id);
        // Each program anchors the stamps at its own arrival, microseconds apart; from there on
        // the times are the same, frame for frame.
        QCOMPARE(dumped[i].timeUs - dumped[0].timeUs, window[i].timeUs - window[0].timeUs);
    }
    QCOMPARE(window[2].timeUs - window[0].timeUs, 30'000);
    QVERIFY(std::abs(dumped[0].timeUs - window[0].timeUs) < 1'000'000);
}

void TestCanLog::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no log format") << "traffic.txt"
                                   << "A CAN log is a candump log (.log) or an ASC log (.asc).";
    QTest::newRow("folder missing") << "missing/traffic.log"
                                    << "";
}

void TestCanLog::refusedFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    files.path = dir.filePath(name);
    c.ui().StartCanLog->trigger();
    QCOMPARE(c.f.notifier.messages.size(), 1);
    const QString message = c.f.notifier.messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Error: Cannot write the CAN log ") +
                                QDir::toNativeSeparators(files.path) + QStringLiteral(": ") +
                                reason),
             qPrintable(message));
    QVERIFY(!logs().recorder().running());
    QVERIFY(c.ui().StartCanLog->isEnabled());
    QVERIFY(!c.ui().StopCanLog->isEnabled());
    QVERIFY(!panelShown());
    QVERIFY(!QFile::exists(files.path));
}

void TestCanLog::cancelledChoiceStartsNothing()
{
    files.path.clear();
    c.ui().StartCanLog->trigger();
    QCOMPARE(files.asked, 1);
    QVERIFY(!logs().recorder().running());
    QCOMPARE(c.f.notifier.messages, QStringList());
}

QTEST_MAIN(TestCanLog)
#include "tst_can_log.moc"
