// talvex-ctl's command line: help, version, commands, usage errors and their exit codes.
#include "ctl_process.h"

#include <QtTest>

using talvex::ctl::test::CtlProcess;

class TestCtlProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void helpAndVersion_data();
    void helpAndVersion();
    void usageErrorsExitWithTwo_data();
    void usageErrorsExitWithTwo();
};

void TestCtlProgram::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    const QStringList help{
        "Usage: talvex-ctl COMMAND", "Commands:",     "--timeout <MS>", "--config-port <PORT>",
        "--data-port <PORT>",        "-v, --version", "Exit status: 0"};
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringList{"talvex-ctl " TALVEX_VERSION "\n"};
    QTest::newRow("-v") << QStringList{"-v"} << QStringList{"talvex-ctl " TALVEX_VERSION "\n"};
}

void TestCtlProgram::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    CtlProcess ctl(arguments);
    QVERIFY(ctl.finish());
    QCOMPARE(ctl.process.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(ctl.standardOutput());
    for (const QString &text : expected)
        QVERIFY2(out.contains(text), qPrintable(text + " in:\n" + out));
    QCOMPARE(ctl.standardError(), QByteArray());
}

void TestCtlProgram::usageErrorsExitWithTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "talvex-ctl: no command given";
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << "talvex-ctl: unknown command \"frobnicate\"";
    QTest::newRow("option for a command")
        << QStringList{"--timeout", "5"} << "talvex-ctl: unknown command \"--timeout\"";
}

void TestCtlProgram::usageErrorsExitWithTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    CtlProcess ctl(arguments);
    QVERIFY(ctl.finish());
    QCOMPARE(ctl.process.exitCode(), 2);
    QCOMPARE(ctl.standardOutput(), QByteArray());
    const QString error = QString::fromLocal8Bit(ctl.standardError());
    QVERIFY2(error.startsWith(message + u'\n'), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("--help")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCtlProgram)
#include "tst_ctl_program.moc"
