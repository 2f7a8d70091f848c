// SPDX-License-Identifier: MIT
// The Find Gateways window against simulated gateways on loopback: its starting range, a scan
// with its progress and sorted table, the address handed to the connection dialog by double
// click, by Enter and by Use, a range it refuses, and Stop.
#include "sim/fleet.h"
#include "ui/tools/find_gateways.h"
#include "ui/tools/ui_FindGateways.h"
#include "ui_fixture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace talvex;

class TestFindGateways : public QObject {
    Q_OBJECT
private:
    // The fixture with its simulator, made anew by each test's open() and dropped in cleanup().
    std::unique_ptr<test::UiFixture> f;
    std::unique_ptr<sim::Fleet> fleet;
    // A guarded pointer: it turns null once the window is deleted, which is how a test sees the
    // window has gone after a choice.
    QPointer<ui::FindGateways> find;

    // Opens the connection dialog, then Find Gateways from its Find… button.
    void open()
    {
        f = std::make_unique<test::UiFixture>();
        QVERIFY(f->start());
        sim::Options options;
        options.listen = QHostAddress(QStringLiteral("127.0.6.20"));
        options.configPort = f->sim.configPort();
        options.dataPort = f->sim.dataPort();
        fleet = std::make_unique<sim::Fleet>(3, options);
        QVERIFY2(fleet->start(), qPrintable(fleet->errorString()));
        fleet->gateway(1).state().mode = 1;
        ui::SettingSocket *dialog = f->openDialog();
        QVERIFY(dialog);
        dialog->ui().FindGateways->click();
        // The cast yields null, and the test fails, if the dialog's window is not a FindGateways.
        find = qobject_cast<ui::FindGateways *>(dialog->findWindow());
        QVERIFY(find);
        // The simulated gateways share this process: on a loaded machine it may not answer
        // within the 500 ms a gateway on a network has.
        find->setScanTimeout(5000);
        QVERIFY(find->isVisible());
        QCOMPARE(find->windowTitle(), QStringLiteral("Find Gateways"));
    }
    // Sets the range and presses Return in its box. The spy exists before the key, so a finish
    // that comes at once is not missed.
    void scan(const QString &range)
    {
        find->ui().RangeText->setText(range);
        QSignalSpy done(find.data(), &ui::FindGateways::scanFinished);
        QTest::keyClick(find->ui().RangeText, Qt::Key_Return);
        QVERIFY(done.wait(20000));
    }
    // The connection dialog's address field, where a chosen gateway's address lands.
    QString dialogAddress() const { return f->form->settingSocket()->ui().Text1->text(); }

private Q_SLOTS:
    void cleanup()
    {
        // The fleet goes first, before the fixture whose simulator ports it was given.
        fleet.reset();
        f.reset();
    }

    void startsWithOwnNetworksAndTheFactoryOne()
    {
        open();
        const QStringList ranges = find->ui().RangeText->text().split(u' ');
        QVERIFY2(ranges.contains(QStringLiteral("192.168.255.0/24")),
                 qPrintable(ranges.join(u' ')));
        // Each at most a /24, and never loopback.
        for (const QString &range : ranges) {
            // An entry without a slash has an empty second section, toInt() gives 0 and the check
            // fails, so every entry must carry a prefix of 24 or more.
            QVERIFY2(range.section(u'/', 1).toInt() >= 24, qPrintable(range));
            QVERIFY2(!range.startsWith(QLatin1String("127.")), qPrintable(range));
        }
        QCOMPARE(ui::FindGateways::defaultRange(), find->ui().RangeText->text());
    }

    void scanFillsTheTableSorted()
    {
        open();
        scan(QStringLiteral("127.0.6.22 127.0.6.0/24"));
        QTableWidget &table = *find->ui().Found;
        // On a wrong count, the summary line is printed to show why.
        QVERIFY2(table.rowCount() == 3, qPrintable(find->ui().Summary->text()));
        const QStringList expected[] = {
            {"127.0.6.20", "00-0E-C6-12-34-56", "v1.1.1[sim]", "Configuration Mode", "1000K"},
            {"127.0.6.21", "00-0E-C6-12-34-57", "v1.1.1[sim]", "Operation Mode", "1000K"},
            {"127.0.6.22", "00-0E-C6-12-34-58", "v1.1.1[sim]", "Configuration Mode", "1000K"}};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 5; ++column)
                QCOMPARE(table.item(row, column)->text(), expected[row].at(column));
        QCOMPARE(find->ui().ScanProgress->value(), find->ui().ScanProgress->maximum());
        QCOMPARE(find->ui().ScanProgress->maximum(), 254);
        // 251 with no answer is the 254 addresses less the 3 gateways.
        QCOMPARE(find->ui().Summary->text(),
                 QStringLiteral("254 addresses, 3 gateways, 0 other services, 251 no answer"));
        // Queries only.
        for (int i = 0; i < 3; ++i)
            for (const QByteArray &command : fleet->gateway(i).configCommands())
                QVERIFY2(!command.startsWith("99$") && command != "33reset", command.constData());
    }

    void chosenAddressGoesToTheDialog_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("double click") << "double click";
        QTest::newRow("Enter in the table") << "enter";
        QTest::newRow("Use") << "use";
    }
    void chosenAddressGoesToTheDialog()
    {
        QFETCH(QString, how);
        open();
        // Eleven addresses, .20 to .30. The three gateways fill rows 0 to 2 in address order, so
        // row 1 is 127.0.6.21.
        scan(QStringLiteral("127.0.6.20-30"));
        QTableWidget &table = *find->ui().Found;
        // The table needs focus so that the enter case's Return reaches it.
        table.setFocus();
        table.selectRow(1);
        if (how == "double click") {
            const QRect cell = table.visualItemRect(table.item(1, 0));
            // A double click is a press and release, then a second press seen as a double click.
            QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, cell.center());
        } else if (how == "enter") {
            QTest::keyClick(&table, Qt::Key_Return);
        } else {
            QVERIFY(find->ui().Use->isEnabled());
            find->ui().Use->click();
        }
        // Choosing closes and deletes the window; QTRY keeps the event loop running until the
        // guarded pointer is null.
        QTRY_VERIFY(!find);
        QCOMPARE(dialogAddress(), QStringLiteral("127.0.6.21"));
        // Back in the dialog, nothing was connected.
        QVERIFY(f->form->settingSocket()->isVisible());
        // The fixture's simulator has no configuration client, so handing over the address opened
        // no connection.
        QCOMPARE(f->sim.configClientCount(), 0);
    }

    void refusedRangeScansNothing_data()
    {
        QTest::addColumn<QString>("target");
        // Forms the C library reads as another address than the one typed.
        for (const char *target : {"10.1", "127.0.42.01", "127.1", "0x7f000001", "127.0.6.020",
                                   "127.0.6.20-127.0.6.022", "127.0.6.0/024", "127.0.6.256"})
            QTest::newRow(target) << QString::fromLatin1(target);
    }
    void refusedRangeScansNothing()
    {
        QFETCH(QString, target);
        open();
        // A good address comes first, so the whole text is refused for one bad entry.
        find->ui().RangeText->setText(QStringLiteral("127.0.6.20 ") + target);
        find->ui().Scan->click();
        QVERIFY2(find->ui().Summary->text().contains(target),
                 qPrintable(find->ui().Summary->text()));
        // No scanner was created, so nothing was sent to any address.
        QVERIFY(!find->scanner());
        QCOMPARE(find->ui().Found->rowCount(), 0);
        // A /8 holds far more addresses than the 65536 limit that the summary names.
        find->ui().RangeText->setText(QStringLiteral("127.0.0.0/8"));
        find->ui().Scan->click();
        QVERIFY(find->ui().Summary->text().contains(QStringLiteral("more than 65536")));
        QVERIFY(!find->scanner());
    }

    void stopEndsTheScan()
    {
        open();
        find->ui().RangeText->setText(QStringLiteral("127.0.6.0-127.0.100.255"));
        QSignalSpy done(find.data(), &ui::FindGateways::scanFinished);
        find->ui().Scan->click();
        // While a scan runs the Scan button reads Stop, so the next click stops it.
        QCOMPARE(find->ui().Scan->text(), QStringLiteral("&Stop"));
        find->ui().Scan->click();
        QVERIFY(done.wait(10000));
        QCOMPARE(find->ui().Scan->text(), QStringLiteral("&Scan"));
        QVERIFY2(find->ui().Summary->text().endsWith(QStringLiteral("(stopped)")),
                 qPrintable(find->ui().Summary->text()));
    }
};

QTEST_MAIN(TestFindGateways)
#include "tst_find_gateways.moc"
