// SPDX-License-Identifier: MIT
// Replaying candump and ASC logs through the window into the simulator: direction choice, frames
// the gateway cannot send, spacing, Stop, progress and the logs it cannot read.
#include "can_fixture.h"
#include "can_log_support.h"

#include "gateway/can_log_replayer.h"
#include "protocol/candump_log.h"
#include "ui/tools/can_replay_window.h"
#include "ui/tools/ui_CanReplay.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace talvex;
using namespace talvex::test;

namespace {

// Every kind of line a replay meets: frames both ways, frames the gateway cannot send (CAN FD,
// an error frame, a remote frame of DLC 10), a line that is no log line, the formats' furniture.
// The sendable frames are 20 ms apart.
const QByteArray kCandumpLog = "(1700000000.000000) can0 123#1122 R\n"
                               "\n"
                               "(1700000000.020000) can0 1ABCDEF0#R T\n"
                               "(1700000000.030000) can0 123##1AABB R\n"
                               "(1700000000.035000) can0 20000080#0000000000000000\n"
                               "(1700000000.040000) can0 7FF#R3 R\n"
                               "this is no log line\n"
                               "(1700000000.045000) can0 7FF#RA T\n"
                               "(1700000000.060000) can0 456# T\n";
// The same frames and the same stray line as kCandumpLog in the ASC format, each one second later,
// so either log gives the same spacing; the header, the comment and the Begin and End lines must
// not count, since the status expects only 1 line not understood.
const QByteArray kAscLog = "date Tue Nov 14 10:13:20.000 pm 2023\n"
                           "base hex  timestamps absolute\n"
                           "internal events logged\n"
                           "// version 9.0.0\n"
                           "Begin Triggerblock Tue Nov 14 10:13:20.000 pm 2023\n"
                           "   0.000000 Start of measurement\n"
                           "   1.000000 1  123             Rx   d 2 11 22\n"
                           "   1.020000 1  1ABCDEF0x       Tx   r 0\n"
                           "   1.030000 CANFD   1 Rx        123                                   "
                           " 1 0 d 2 AA BB   0    0     1000        0        0        0        0 "
                           "       0\n"
                           "   1.035000 1  ErrorFrame\n"
                           "   1.040000 1  7FF             Rx   r 3\n"
                           "this is no log line\n"
                           "   1.045000 1  7FF             Tx   r A\n"
                           "   1.060000 1  456             Tx   d 0\n"
                           "End TriggerBlock\n";

// Number of lines written to dense.log; at the 22 bytes per frame that denseLogWaitsForTheNetwork
// assumes, they come to about 8.8 MB of output.
constexpr int kDenseFrames = 400'000;

// Splits what the simulator received at each carriage return and drops the last piece, which is
// empty after the final terminator or is an unfinished frame: "t4560\rt12" gives only "t4560", and
// an empty input gives an empty list.
QList<QByteArray> framesOf(const QByteArray &received)
{
    QList<QByteArray> list = received.split('\r');
    list.removeLast();
    return list;
}

} // namespace

class TestCanReplay : public QObject {
    Q_OBJECT
private slots:
    // Writes every log once for the whole run into the temporary directory, which lives as long as
    // the test object.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("mixed.log")), kCandumpLog));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("mixed.asc")), kAscLog));
        // The content tells the format; the name does not.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("candump.asc")), kCandumpLog));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("vector.txt")), kAscLog));
        // A frame every 50 ms for ten seconds.
        std::string log;
        // Frame i is due at i × 50 ms, so the last of the 200 is due 9.95 s after the first, which
        // leaves room for Stop and Disconnect to land partway through.
        for (int i = 0; i < 200; ++i) {
            protocol::LogRecord record;
            record.timeUs = 1'700'000'000'000'000 + i * 50'000;
            record.frame.id = 0x321;
            record.frame.dlc = 1;
            record.frame.data[0] = 1;
            protocol::appendCandumpLine(log, record);
        }
        QVERIFY(
            writeFile(dir.filePath(QStringLiteral("long.log")), QByteArray::fromStdString(log)));
        // Far more than the link and the kernel's buffers can hold, all due at once.
        log.clear();
        // Every record has the same time and DLC 8, so all the frames are due at once and each is
        // written as the same line.
        for (int i = 0; i < kDenseFrames; ++i) {
            protocol::LogRecord record;
            record.timeUs = 1'700'000'000'000'000;
            record.frame.id = 0x123;
            record.frame.dlc = 8;
            protocol::appendCandumpLine(log, record);
        }
        QVERIFY(
            writeFile(dir.filePath(QStringLiteral("dense.log")), QByteArray::fromStdString(log)));
    }
    // Each test starts connected, with a fresh ChosenFiles installed on the log controls, so no
    // path is left over from an earlier test.
    void init()
    {
        QVERIFY(c.ready());
        files = {};
        files.install(logs());
    }
    // Closing is not enough: the test waits until the controls no longer hold a replay window, so
    // the next open() makes a new one.
    void cleanup()
    {
        if (ui::CanReplayWindow *window = logs().replayWindow())
            window->close();
        QTRY_VERIFY(!logs().replayWindow());
    }

    void replaysTheChosenFrames_data();
    void replaysTheChosenFrames();
    void stopEndsTheReplay();
    void endsWithTheConnection();
    void denseLogWaitsForTheNetwork();
    void unreadableLogs_data();
    void unreadableLogs();

private:
    ui::CanLogControls &logs() { return c.logs(); }
    // Opens name through the File menu; the replay window, or null.
    ui::CanReplayWindow *open(const QString &name)
    {
        // The path is set before the menu action fires, so the action opens the file named here;
        // unreadableLogs expects null when the log cannot be read.
        files.path = dir.filePath(name);
        c.ui().ReplayCanLog->trigger();
        return logs().replayWindow();
    }

    CanFixture c;
    QTemporaryDir dir;
    ChosenFiles files;
};

// Worked case "Tx and Rx": the sendable frames are 123 at 0 ms, 1ABCDEF0 at 20, 7FF#R3 at 40 and
// 456 at 60, a span of 60 ms; the CAN FD frame, the error frame and the DLC 10 remote frame are
// the 3 skipped; the stray line is the 1 not understood, while the empty line is not counted.
void TestCanReplay::replaysTheChosenFrames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("which"); // the Frames list's position
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<int>("spanMs"); // from the first frame sent to the last
    QTest::addColumn<QString>("status");

    const QString skipped =
        QStringLiteral("; %1 skipped (CAN FD, error frames or frames the gateway cannot send)");
    const QString unread = QStringLiteral("; 1 lines not understood.");
    for (const QString &name : {QStringLiteral("mixed.log"), QStringLiteral("mixed.asc")}) {
        const QByteArray tag = name.toLatin1();
        // 1ABCDEF0 at 20 ms and 456 at 60 ms give a span of 40 ms; only the Tx remote frame of DLC
        // 10 counts as skipped, because the CAN FD frame and the error frame are received and
        // simply not chosen.
        QTest::newRow(tag + ": Tx and Rx")
            << name << 0 << QList<QByteArray>{"t12321122", "E1ABCDEF00", "T7FF3", "t4560"} << 60
            << QStringLiteral("Done: 4 frames sent") + skipped.arg(3) + unread;
        // An error frame says no direction: it reads as received.
        QTest::newRow(tag + ": Tx only")
            << name << 1 << QList<QByteArray>{"E1ABCDEF00", "t4560"} << 40
            << QStringLiteral("Done: 2 frames sent") + skipped.arg(1) + unread;
        // 123 at 0 ms and 7FF at 40 ms give a span of 40 ms; the CAN FD frame and the error frame,
        // both read as received, are the 2 skipped.
        QTest::newRow(tag + ": Rx only")
            << name << 2 << QList<QByteArray>{"t12321122", "T7FF3"} << 40
            << QStringLiteral("Done: 2 frames sent") + skipped.arg(2) + unread;
    }
    // Each file carries the other format's extension, yet its expected row matches the "Tx and Rx"
    // row of the correctly named files, so the reader must be picked from the content.
    for (const QString &name : {QStringLiteral("candump.asc"), QStringLiteral("vector.txt")})
        QTest::newRow(name.toLatin1() + ": read by its content")
            << name << 0 << QList<QByteArray>{"t12321122", "E1ABCDEF00", "T7FF3", "t4560"} << 60
            << QStringLiteral("Done: 4 frames sent") + skipped.arg(3) + unread;
}

// After Start the window locks Start and Which and enables Stop until the replay ends; then
// Progress is full and the simulator has exactly the chosen frames in log order; the clock starts
// before the click so the elapsed time covers the whole span.
void TestCanReplay::replaysTheChosenFrames()
{
    QFETCH(QString, name);
    QFETCH(int, which);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, spanMs);
    QFETCH(QString, status);

    ui::CanReplayWindow *window = open(name);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    Ui::CanReplay &u = window->ui();
    QCOMPARE(u.FileName->text(), name);
    u.Which->setCurrentIndex(which);
    QElapsedTimer clock;
    clock.start();
    u.Start->click();
    // These are checked straight after the click, before any event is processed, so the window
    // must lock its controls inside the click handler.
    QVERIFY(!u.Start->isEnabled());
    QVERIFY(u.Stop->isEnabled());
    QVERIFY(!u.Which->isEnabled());
    QTRY_VERIFY(u.Start->isEnabled());
    QCOMPARE(u.Status->text(), status);
    QCOMPARE(u.Progress->value(), u.Progress->maximum());
    QVERIFY(!u.Stop->isEnabled());
    QTRY_COMPARE(framesOf(c.f.sim.dataReceived()), sent);
    // Frames keep their spacing: the last is not early (by more than the half millisecond a
    // timer of whole milliseconds leaves).
    QVERIFY(clock.elapsed() >= spanMs - 1);
    // Skipped frames and stray lines are reported only in Status, never as a notification.
    QCOMPARE(c.f.notifier.messages, QStringList());

    // Start again: the same frames once more.
    c.f.sim.clearLogs();
    // The simulator's record was just cleared, so receiving the full list again shows that a
    // second Start replays from the first frame.
    u.Start->click();
    QTRY_VERIFY(u.Start->isEnabled());
    QTRY_COMPARE(framesOf(c.f.sim.dataReceived()), sent);
}

// At least three frames (100 ms into a 9.95 s log) makes Stop land partway through, with Progress
// still below its maximum.
void TestCanReplay::stopEndsTheReplay()
{
    ui::CanReplayWindow *window = open(QStringLiteral("long.log"));
    QVERIFY(window);
    Ui::CanReplay &u = window->ui();
    u.Start->click();
    QTRY_VERIFY(framesOf(c.f.sim.dataReceived()).size() >= 3);
    QVERIFY(u.Progress->value() < u.Progress->maximum());
    u.Stop->click();
    QVERIFY(u.Start->isEnabled());
    QVERIFY(!u.Stop->isEnabled());
    // The count read after Stop is final; frames already handed to the link may still be on their
    // way, hence QTRY, then 200 ms (four frame periods) to show that nothing more follows.
    const qint64 sent = window->replayer().sentFrames();
    QVERIFY(u.Status->text().startsWith(QStringLiteral("Stopped: %1 frames sent.").arg(sent)));
    QTRY_COMPARE(framesOf(c.f.sim.dataReceived()).size(), sent);
    QTest::qWait(200);
    QCOMPARE(framesOf(c.f.sim.dataReceived()).size(), sent);
}

void TestCanReplay::endsWithTheConnection()
{
    ui::CanReplayWindow *window = open(QStringLiteral("long.log"));
    QVERIFY(window);
    Ui::CanReplay &u = window->ui();
    u.Start->click();
    QTRY_VERIFY(framesOf(c.f.sim.dataReceived()).size() >= 2);
    // Disconnecting ends the replay at once: the buttons are reset and Status is set before any
    // event is processed.
    c.ui().Disconnect->click();
    QVERIFY(u.Start->isEnabled());
    QVERIFY(!u.Stop->isEnabled());
    QVERIFY2(
        u.Status->text().startsWith(QStringLiteral("The CAN data channel was closed. Stopped: ")),
        qPrintable(u.Status->text()));

    // Start without a connection only reports; no replay begins, so Start stays enabled and Stop
    // disabled.
    u.Start->click();
    QCOMPARE(u.Status->text(), QStringLiteral("Not connected to a gateway."));
    QVERIFY(u.Start->isEnabled());
    QVERIFY(!u.Stop->isEnabled());
}

// The simulator stops reading, so the bytes written to the data channel pile up in pendingOutput;
// a 2 ms timer keeps the largest backlog seen, and the finished handler records whether the replay
// completed and the backlog at that moment.
void TestCanReplay::denseLogWaitsForTheNetwork()
{
    ui::CanReplayWindow *window = open(QStringLiteral("dense.log"));
    QVERIFY(window);
    gateway::CanLogReplayer &replayer = window->replayer();
    c.f.sim.setDataReading(false);
    qint64 mostPending = 0;
    QTimer sample;
    connect(&sample, &QTimer::timeout, this,
            [&] { mostPending = std::max(mostPending, replayer.pendingOutput()); });
    sample.start(2);
    qint64 pendingAtEnd = -1;
    bool complete = false;
    connect(&replayer, &gateway::CanLogReplayer::finished, this, [&](bool done) {
        complete = done;
        pendingAtEnd = replayer.pendingOutput();
    });
    window->ui().Start->click();

    // The peer takes nothing: the replay holds back once its output is bounded, and is not done.
    QTRY_VERIFY(replayer.pendingOutput() >= gateway::CanLogReplayer::kHighWaterBytes);
    // Once the backlog reaches the high-water mark, 300 ms with no new frame shows the replayer
    // waits, while running() stays true and frames remain unsent.
    qint64 sent = replayer.sentFrames();
    QTest::qWait(300);
    QCOMPARE(replayer.sentFrames(), sent);
    QVERIFY(replayer.running());
    QVERIFY(sent < kDenseFrames);
    // The bound allows kHighWaterBytes plus one pass's worth of frames, kMaxFramesPerPass × 22
    // bytes.
    constexpr qint64 kFrameBytes = 22; // t1238 and 16 digits, a carriage return
    QVERIFY2(mostPending <= gateway::CanLogReplayer::kHighWaterBytes +
                                gateway::CanLogReplayer::kMaxFramesPerPass * kFrameBytes,
             qPrintable(QString::number(mostPending)));

    // Reading again, it goes on, and says complete only when the last byte is out.
    c.f.sim.setDataReading(true);
    // The 60 s timeout leaves room for about 8.8 MB to pass through the simulator; finished must
    // report complete with a backlog of 0, and the simulator must count one carriage return per
    // frame.
    QTRY_VERIFY_WITH_TIMEOUT(!replayer.running(), 60000);
    QVERIFY(complete);
    QCOMPARE(pendingAtEnd, qint64(0));
    QCOMPARE(replayer.sentFrames(), qint64(kDenseFrames));
    QTRY_COMPARE(c.f.sim.dataReceived().count('\r'), qsizetype(kDenseFrames));
    QVERIFY2(mostPending <= gateway::CanLogReplayer::kHighWaterBytes +
                                gateway::CanLogReplayer::kMaxFramesPerPass * kFrameBytes,
             qPrintable(QString::number(mostPending)));
}

// The only row has an empty reason, so only the message's prefix, up to and including ": ", is
// checked.
void TestCanReplay::unreadableLogs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.log"
                             << "";
}

// A log that cannot be read opens no window and raises exactly one notification naming the path in
// native separators.
void TestCanReplay::unreadableLogs()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(!open(name));
    QCOMPARE(c.f.notifier.messages.size(), 1);
    const QString message = c.f.notifier.messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Error: Cannot read the CAN log ") +
                                QDir::toNativeSeparators(dir.filePath(name)) +
                                QStringLiteral(": ") + reason),
             qPrintable(message));
}

QTEST_MAIN(TestCanReplay)
#include "tst_can_replay.moc"
