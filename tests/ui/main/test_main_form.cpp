// The main window against the simulator: connecting, the control sets, disconnecting.
#include "ui_fixture.h"

#include <QtTest>

using talvex::test::UiFixture;

class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void connectShowsStatus();
};

void TestMainForm::connectShowsStatus()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    QCOMPARE(f.form->panelText("ConnStatus"), QStringLiteral("Connected"));
    // The Gateway box holds the address from the simulator's status read, not the loopback address
    // the link connected to.
    QCOMPARE(f.ui().GatewayText->text(), QStringLiteral("192.168.255.254"));
    QVERIFY(f.form->isEnabled());
    QVERIFY(f.notifier.messages.isEmpty());
}

QTEST_MAIN(TestMainForm)
#include "test_main_form.moc"
