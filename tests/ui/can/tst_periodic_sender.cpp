// SPDX-License-Identifier: MIT
// The periodic sender against the simulator: Start/Stop states and stamps, interval rules, ticks.
#include "can_frames_fixture.h"

#include <QDateTime>
#include <QLocale>

using talvex::test::CanFramesFixture;

namespace {

// The test relies on the panel stamping with the system locale, as this helper does.
QString stamp(const QDateTime &time)
{
    return talvex::ui::PeriodicSender::timeStamp(QLocale::system(), time);
}

// The frames the simulator received, one per entry, without their carriage returns.
QList<QByteArray> frames(const QByteArray &received)
{
    // Splitting on the carriage return leaves one element after the last terminator, which
    // removeLast drops. An empty input gives an empty list, and a frame still missing its
    // terminator is left out.
    QList<QByteArray> list = received.split('\r');
    list.removeLast();
    return list;
}

} // namespace

class TestPeriodicSender : public QObject {
    Q_OBJECT
private slots:
    // Identifier 123, DLC 1 and D1 11 make each tick send t123111.
    void init()
    {
        QVERIFY(c.ready());
        c.tabs.setCurrentIndex(CanFramesFixture::kTestTab);
        c.ui().CANPara_0->setText(QStringLiteral("123"));
        c.ui().CANPara_3->setText(QStringLiteral("1"));
        c.ui().CANPara_4->setText(QStringLiteral("11"));
    }
    // Stops a sender that is still running so its ticks cannot reach the simulator during the next
    // test.
    void cleanup()
    {
        if (c.ui().StopCmd->isEnabled())
            c.ui().StopCmd->click();
    }

    void sendsEditorContentsUntilStopped();
    void zeroIntervalSendsNothing();
    void intervalText_data();
    void intervalText();
    void newIntervalAppliesWhileRunning();
    void lockingTheTabStopsWithoutStamp();
    void timeStampKeepsSeconds_data();
    void timeStampKeepsSeconds();

private:
    // While running, Start and Send are disabled and Stop is enabled, and the sender's own flag
    // must agree.
    void verifyRunning(bool running)
    {
        QCOMPARE(c.ui().AutoCmd->isEnabled(), !running);
        QCOMPARE(c.ui().SendCmd->isEnabled(), !running);
        QCOMPARE(c.ui().StopCmd->isEnabled(), running);
        QCOMPARE(c.sender.running(), running);
    }

    CanFramesFixture c;
};

void TestPeriodicSender::sendsEditorContentsUntilStopped()
{
    const auto &u = c.ui();
    u.IntervalVal->setText(QStringLiteral("20"));
    // Times taken before and after the click bracket it. Stamps resolve to seconds, so accepting
    // either one covers a click that crosses a second boundary.
    const QDateTime before = QDateTime::currentDateTime();
    u.AutoCmd->click();
    const QDateTime after = QDateTime::currentDateTime();
    verifyRunning(true);
    QVERIFY(u.txtTimeStart->text() == stamp(before) || u.txtTimeStart->text() == stamp(after));
    QCOMPARE(u.txtTimeStop->text(), QStringLiteral("Time Stop"));

    // At 20 ms, three frames arrive well within QTRY's wait.
    QTRY_VERIFY(frames(c.sim.dataReceived()).size() >= 3);
    // The fields stay editable and each tick sends what they hold at that moment.
    u.CANPara_4->setText(QStringLiteral("22"));
    QTRY_VERIFY(frames(c.sim.dataReceived()).contains("t123122"));
    // Every frame is one of the two contents, so no tick sent a partial or mixed frame.
    for (const QByteArray &frame : frames(c.sim.dataReceived()))
        QVERIFY2(frame == "t123111" || frame == "t123122", frame.constData());
    // The sent-message line follows the most recent tick.
    QCOMPARE(u.SendCANMsg->text(), QStringLiteral("t123122"));

    u.StopCmd->click();
    verifyRunning(false);
    QVERIFY(!c.sender.Timer1().isActive());
    QVERIFY(u.txtTimeStop->text() != QStringLiteral("Time Stop"));
    // The first wait lets any tick already under way land before the snapshot. The equal compare
    // after a further 200 ms shows nothing more was sent.
    QTest::qWait(100);
    const QByteArray stopped = c.sim.dataReceived();
    QTest::qWait(200);
    QCOMPARE(c.sim.dataReceived(), stopped);

    // A second Start stamps a new start and leaves the last stop showing.
    const QString stop = u.txtTimeStop->text();
    u.AutoCmd->click();
    QCOMPARE(u.txtTimeStop->text(), stop);
    verifyRunning(true);
}

// Interval 0 counts as running but never starts the timer. A later nonzero interval starts it at
// once.
void TestPeriodicSender::zeroIntervalSendsNothing()
{
    const auto &u = c.ui();
    u.IntervalVal->setText(QStringLiteral("0"));
    u.AutoCmd->click();
    verifyRunning(true);
    QVERIFY(!c.sender.Timer1().isActive());
    QTest::qWait(300);
    QCOMPARE(c.sim.dataReceived(), QByteArray());

    u.IntervalVal->setText(QStringLiteral("20"));
    QVERIFY(c.sender.Timer1().isActive());
    QTRY_VERIFY(frames(c.sim.dataReceived()).size() >= 2);
}

void TestPeriodicSender::intervalText_data()
{
    QTest::addColumn<QString>("typed");
    // Backspace is pressed once per typed character, after moving the cursor to the end.
    QTest::addColumn<bool>("allDeleted"); // typed replaces the text; then every digit is deleted
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("beeps");

    QTest::newRow("leading zero") << "0250" << false << "0250" << 250 << 0;
    // With every digit deleted the text becomes 500 and so does the period.
    QTest::newRow("every digit deleted") << "70" << true << "500" << 500 << 0;
    QTest::newRow("letter refused") << "1a5" << false << "15" << 15 << 1;
    QTest::newRow("largest period") << "65535" << false << "65535" << 65535 << 0;
    // 70000 is clamped to 65535 without a beep.
    QTest::newRow("above the timer's range") << "70000" << false << "65535" << 65535 << 0;
}

void TestPeriodicSender::intervalText()
{
    QFETCH(QString, typed);
    QFETCH(bool, allDeleted);
    QFETCH(QString, shown);
    QFETCH(int, period);
    QFETCH(int, beeps);

    QLineEdit *interval = c.ui().IntervalVal;
    // Selecting all first makes the typed text replace the current interval.
    interval->selectAll();
    QTest::keyClicks(interval, typed);
    if (allDeleted) {
        interval->end(false);
        for (int i = 0; i < typed.size(); ++i)
            QTest::keyClick(interval, Qt::Key_Backspace);
    }
    QCOMPARE(interval->text(), shown);
    // The timer's period follows the text even while idle, and the timer stays stopped.
    QCOMPARE(c.sender.Timer1().interval(), period);
    QCOMPARE(c.notifier.beeps, beeps);
    QVERIFY(!c.sender.Timer1().isActive());
}

void TestPeriodicSender::newIntervalAppliesWhileRunning()
{
    // At 60000 ms the first tick is a minute away, so frames arriving soon prove the new 20 ms
    // interval took effect at once.
    c.ui().IntervalVal->setText(QStringLiteral("60000"));
    c.ui().AutoCmd->click();
    QVERIFY(c.sender.Timer1().isActive());
    c.ui().IntervalVal->setText(QStringLiteral("20"));
    QCOMPARE(c.sender.Timer1().interval(), 20);
    QTRY_VERIFY(frames(c.sim.dataReceived()).size() >= 2);
}

void TestPeriodicSender::lockingTheTabStopsWithoutStamp()
{
    const auto &u = c.ui();
    u.IntervalVal->setText(QStringLiteral("20"));
    u.AutoCmd->click();
    // Locking the tab stops the timer, resets both stamps to their placeholders, and keeps the
    // interval text.
    c.disconnect();
    QVERIFY(!c.sender.Timer1().isActive());
    QCOMPARE(u.txtTimeStart->text(), QStringLiteral("Time Start"));
    QCOMPARE(u.txtTimeStop->text(), QStringLiteral("Time Stop"));
    QCOMPARE(u.IntervalVal->text(), QStringLiteral("20"));

    // After reconnecting, the sender is idle with Start enabled and Stop disabled.
    QVERIFY(c.ready());
    QCOMPARE(u.AutoCmd->isEnabled(), true);
    QCOMPARE(u.StopCmd->isEnabled(), false);
    QVERIFY(!c.sender.running());
    // Idle after the lock: a new interval does not start the timer.
    u.IntervalVal->setText(QStringLiteral("30"));
    QVERIFY(!c.sender.Timer1().isActive());
}

void TestPeriodicSender::timeStampKeepsSeconds_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");
    QTest::newRow("C") << "C"
                       << "12 Dec 2026 23:57:06";
    QTest::newRow("German") << "de_DE"
                            << "12.12.26 23:57:06";
    QTest::newRow("French") << "fr_FR"
                            << "12/12/2026 23:57:06";
}

void TestPeriodicSender::timeStampKeepsSeconds()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    // A fixed date and time make each locale's text predictable. The seconds must show in every
    // format.
    const QDateTime time(QDate(2026, 12, 12), QTime(23, 57, 6));
    QCOMPARE(talvex::ui::PeriodicSender::timeStamp(QLocale(locale), time), shown);
}

QTEST_MAIN(TestPeriodicSender)
#include "tst_periodic_sender.moc"
