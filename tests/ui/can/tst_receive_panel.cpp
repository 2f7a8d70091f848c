// SPDX-License-Identifier: MIT
// The receive panel against the simulator: when text shows, how it is appended, the rolling window.
#include "can_frames_fixture.h"

#include <QPlainTextEdit>
#include <QSignalSpy>

using talvex::test::CanFramesFixture;
using talvex::ui::ReceivePanel;

namespace {

// The character the panel writes in place of each carriage return, so the expected texts put it
// wherever a frame's "\r" was.
constexpr QChar kCr(ReceivePanel::kCarriageReturnSymbol);

// count lines of 99 characters each ("a0…", "a1…"), each ended by a line feed: 100 per line.
QString lines(int first, int count)
{
    // lines(3, 2) is "003" padded with dots to 99 characters plus a line feed, then the same for
    // "004": every line is exactly 100 long, so 40 of them fill the 4000-character limit.
    QString text;
    for (int i = first; i < first + count; ++i)
        text +=
            QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')).leftJustified(99, u'.') + u'\n';
    return text;
}

} // namespace

class TestReceivePanel : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test. The fixture c is shared by all the tests, so the Test tab (index 1),
    // an empty box and an enabled display are set again here instead of being carried over.
    void init()
    {
        QVERIFY(c.ready());
        c.tabs.setCurrentIndex(1);
        c.ui().ReceiveCANMsg->clear();
        if (!c.receiver.ReceiveDisplayEnabled())
            c.ui().EnableReceive->click();
    }

    void shownOnlyOnTestTabWhileEnabled_data();
    void shownOnlyOnTestTabWhileEnabled();
    void appends_data();
    void appends();
    void rollingWindow_data();
    void rollingWindow();
    void toggleSurvivesReconnect();
    void clear();
    void floodShowsTheSameWindow_data();
    void floodShowsTheSameWindow();
    void floodWaitingWhenTheTabChanges();
    void clearDropsWhatWaits();

private:
    // Sends each block from the gateway and waits until the window has taken it.
    void arrive(const QList<QByteArray> &blocks)
    {
        QSignalSpy spy(&c.link, &talvex::link::GatewayLink::canDataArrived);
        const auto taken = [&spy] {
            QByteArray bytes;
            for (const QList<QVariant> &arguments : spy)
                bytes += arguments.at(0).toByteArray();
            return bytes;
        };
        QByteArray sent;
        // Each block is sent only after the link has passed on all earlier ones, so the
        // simulator's writes don't reach the link as one merged arrival.
        for (const QByteArray &block : blocks) {
            c.sim.sendToDataClients(block);
            sent += block;
            QTRY_COMPARE(taken(), sent);
        }
        // One arrival per block, as the expected texts assume.
        QCOMPARE(spy.size(), blocks.size());
    }
    QString shown() { return c.ui().ReceiveCANMsg->toPlainText(); }

    CanFramesFixture c;
};

void TestReceivePanel::shownOnlyOnTestTabWhileEnabled_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("shown");

    QTest::newRow("Test, enabled") << 1 << true << true;
    QTest::newRow("Test, disabled") << 1 << false << false;
    QTest::newRow("Settings, enabled") << 0 << true << false;
}

void TestReceivePanel::shownOnlyOnTestTabWhileEnabled()
{
    QFETCH(int, tab);
    QFETCH(bool, enabled);
    QFETCH(bool, shown);

    if (!enabled)
        c.ui().EnableReceive->click();
    c.tabs.setCurrentIndex(tab);
    arrive({"t1231AA\r"});
    // Text dropped now is not shown later either.
    c.tabs.setCurrentIndex(1);
    // The display is switched back on only after the frame has gone by, so an empty box shows that
    // the frame was dropped, not held.
    if (!enabled)
        c.ui().EnableReceive->click();
    // A shown frame keeps its carriage return as kCr, and the panel ends each arrival with a line
    // feed.
    QCOMPARE(this->shown(), shown ? QStringLiteral("t1231AA") + kCr + u'\n' : QString());
}

void TestReceivePanel::appends_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QString>("text");

    // Each arrival is trimmed of blanks at both ends and becomes one line.
    QTest::newRow("blanks trimmed, CR kept, one line")
        << QList<QByteArray>{"  t1231AA\r"} << QStringLiteral("t1231AA") + kCr + u'\n';
    QTest::newRow("one line per block")
        << QList<QByteArray>{"t1231AA\r", "T7FF8\r"}
        << QStringLiteral("t1231AA") + kCr + u'\n' + QStringLiteral("T7FF8") + kCr + u'\n';
    // Frames are not split into lines: two frames in one arrival share a line, while a frame cut
    // across two arrivals shows as two lines of raw text.
    QTest::newRow("several frames in one block")
        << QList<QByteArray>{"t1231AA\rt1232BB\r"}
        << QStringLiteral("t1231AA") + kCr + QStringLiteral("t1232BB") + kCr + u'\n';
    QTest::newRow("part of a frame, never parsed")
        << QList<QByteArray>{"t12", " 31AA "} << QStringLiteral("t12\n31AA\n");
    // An arrival of blanks only still adds an empty line. The bytes 0xE9 and 0xFF show as the
    // characters with the same code points.
    QTest::newRow("only blanks") << QList<QByteArray>{"   "} << QStringLiteral("\n");
    QTest::newRow("8-bit text") << QList<QByteArray>{"\xe9\xff"}
                                << QStringLiteral("\u00e9\u00ff\n");
}

void TestReceivePanel::appends()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QString, text);

    arrive(blocks);
    QCOMPARE(shown(), text);
    QCOMPARE(c.ui().ReceiveCANMsg->textCursor().position(), int(text.size()));
}

void TestReceivePanel::rollingWindow_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("after");

    const QString full = lines(0, 40); // exactly 4000 characters
    // 39 lines (3900) plus a 99-character block and its line feed make exactly 4000, so nothing is
    // dropped.
    QTest::newRow("4000 characters stay")
        << lines(0, 39) << lines(39, 1).chopped(1).toLatin1() << full;
    // 4000 plus "t1231AA" and its line feed is 4008. Whole lines are dropped from the top, so
    // losing the first line of 100 leaves 3908.
    QTest::newRow("one line makes room")
        << full << QByteArray("t1231AA") << lines(1, 39) + QStringLiteral("t1231AA\n");
    // 250 characters and a line feed put the text 251 over the limit, so three whole lines (300)
    // go.
    QTest::newRow("several lines make room")
        << full << QByteArray(250, 'x') << lines(3, 37) + QString(250, u'x') + u'\n';
    QTest::newRow("a block of lines makes room by lines")
        << lines(0, 20) << lines(20, 25).chopped(1).toLatin1() << lines(5, 40);
    // 3999 characters and a line feed fill the limit alone, so all earlier text goes.
    QTest::newRow("a block of 4000 replaces all")
        << lines(0, 10) << QByteArray(3999, 'y') << QString(3999, u'y') + u'\n';
    // 5000 characters plus a line feed is 5001. Only the last 4000 are kept, so 999 'a', 3000 'z'
    // and the line feed remain, cut inside the line.
    QTest::newRow("a longer block keeps its end")
        << lines(0, 10) << QByteArray(2000, 'a') + QByteArray(3000, 'z')
        << QString(999, u'a') + QString(3000, u'z') + u'\n';
}

void TestReceivePanel::rollingWindow()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, block);
    QFETCH(QString, after);

    // The panel adds the final line feed itself, so the starting text is sent without it.
    if (!before.isEmpty())
        arrive({before.chopped(1).toLatin1()});
    QCOMPARE(shown(), before);
    arrive({block});
    QCOMPARE(shown(), after);
    QVERIFY(shown().size() <= ReceivePanel::kReceiveLimit);
    QCOMPARE(c.ui().ReceiveCANMsg->textCursor().position(), int(after.size()));
}

void TestReceivePanel::toggleSurvivesReconnect()
{
    const auto &u = c.ui();
    QCOMPARE(u.EnableReceive->text(), QStringLiteral("Disable"));
    u.EnableReceive->click();
    QCOMPARE(u.EnableReceive->text(), QStringLiteral("Enable"));
    QVERIFY(!c.receiver.ReceiveDisplayEnabled());

    arrive({"t1231AA\r"});
    c.disconnect();
    // Disconnecting locks the button. Reconnecting through ready() unlocks it with its off state
    // kept.
    QVERIFY(!u.EnableReceive->isEnabled());
    QVERIFY(c.ready());
    QVERIFY(u.EnableReceive->isEnabled());
    QCOMPARE(u.EnableReceive->text(), QStringLiteral("Enable"));
    QVERIFY(!c.receiver.ReceiveDisplayEnabled());
    // The Test tab is selected again so that the switch alone decides whether the next frame
    // shows.
    c.tabs.setCurrentIndex(1);
    arrive({"t1232BB\r"});
    QCOMPARE(shown(), QString());

    u.EnableReceive->click();
    QCOMPARE(u.EnableReceive->text(), QStringLiteral("Disable"));
    arrive({"t1233CC\r"});
    QCOMPARE(shown(), QStringLiteral("t1233CC") + kCr + u'\n');
}

void TestReceivePanel::clear()
{
    arrive({"t1231AA\r"});
    c.ui().ClearCmd->click();
    QCOMPARE(shown(), QString());
    arrive({"t1232BB\r"});
    QCOMPARE(shown(), QStringLiteral("t1232BB") + kCr + u'\n');
}

// More arrivals, one by one, than the box takes at once: it ends with what it shows when it
// takes each as it comes.
void TestReceivePanel::floodShowsTheSameWindow_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QString>("after");

    QList<QByteArray> hundred;
    for (int i = 0; i < 100; ++i)
        hundred << lines(i, 1).chopped(1).toLatin1();
    // Each of the 100 arrivals adds 100 characters, so only the last 40 lines (60 to 99) fit in
    // 4000.
    QTest::newRow("100 lines: the last 40") << hundred << lines(60, 40);
    QList<QByteArray> mixed = hundred.mid(0, 50);
    mixed << QByteArray(5000, 'z');
    mixed << hundred.mid(50, 3);
    // The long block is one line of 4000: three more lines leave no line start in it.
    QTest::newRow("a long block, then lines") << mixed << lines(50, 3);
    QList<QByteArray> blockOfLines = hundred.mid(0, 40);
    blockOfLines << lines(40, 25).chopped(1).toLatin1();
    QTest::newRow("a block of lines among lines") << blockOfLines << lines(25, 40);
}

void TestReceivePanel::floodShowsTheSameWindow()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QString, after);

    arrive(blocks);
    // The box can show arrivals later than the link passes them on, so the text is polled until it
    // matches.
    QTRY_COMPARE(shown(), after);
    QCOMPARE(c.ui().ReceiveCANMsg->textCursor().position(), int(after.size()));
}

// What arrived just before the page went away shows as it comes back.
void TestReceivePanel::floodWaitingWhenTheTabChanges()
{
    QList<QByteArray> blocks;
    for (int i = 0; i < 50; ++i)
        blocks << lines(i, 1).chopped(1).toLatin1();
    arrive(blocks);
    c.tabs.setCurrentIndex(0);
    c.tabs.setCurrentIndex(1);
    QCOMPARE(shown(), lines(10, 40));
}

// Clear also drops what waits for the box: nothing from before it shows later.
void TestReceivePanel::clearDropsWhatWaits()
{
    QList<QByteArray> blocks;
    for (int i = 0; i < 50; ++i)
        blocks << lines(i, 1).chopped(1).toLatin1();
    arrive(blocks);
    c.ui().ClearCmd->click();
    QCOMPARE(shown(), QString());
    arrive({"t1232BB\r"});
    QTRY_COMPARE(shown(), QStringLiteral("t1232BB") + kCr + u'\n');
    // After two refresh periods the text is still only the new frame, so nothing held from before
    // Clear came through.
    QTest::qWait(2 * ReceivePanel::kRefreshMs);
    QCOMPARE(shown(), QStringLiteral("t1232BB") + kCr + u'\n');
}

QTEST_MAIN(TestReceivePanel)
#include "tst_receive_panel.moc"
