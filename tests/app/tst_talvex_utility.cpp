// SPDX-License-Identifier: MIT
// The talvex-utility program: its command line, and --connect against a simulator on loopback.
#include "sim/gateway_simulator.h"
#include "tree_paths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <algorithm>

using talvex::sim::GatewaySimulator;

namespace {

// One bound for every wait here: the program finishing, the simulator receiving its queries, a
// standard-error message appearing, and the kill in Utility's destructor.
constexpr int kWaitMs = 20000;

// The system environment with the platform plugin forced to offscreen, so the program can create
// its windows with no screen attached.
QProcessEnvironment headless()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// No window system at all: what a terminal without a display gives the program.
QProcessEnvironment noDisplay()
{
    // Built on headless so every other variable is kept, then the platform choice and both display
    // variables are removed, leaving the program no window system to reach.
    QProcessEnvironment environment = headless();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// The program with its output gathered as it arrives; killed at the end of the test, since a
// window (or its error box) waits for a user.
struct Utility {
    // The program starts at once with the given arguments, from the path that
    // talvex::tree::program gives for TALVEX_UTILITY_PROGRAM.
    explicit Utility(const QStringList &arguments,
                     const QProcessEnvironment &environment = headless())
    {
        process.setProcessEnvironment(environment);
        process.start(talvex::tree::program(TALVEX_UTILITY_PROGRAM), arguments);
    }
    ~Utility()
    {
        // Kill, then wait, so the process never outlives its test; a process that has already
        // exited is simply waited for.
        process.kill();
        process.waitForFinished(kWaitMs);
    }
    QByteArray standardError()
    {
        // readAllStandardError drains the pipe, so each call appends the new bytes to error and
        // returns everything so far; repeated calls inside a QTRY loop therefore still see earlier
        // output.
        error += process.readAllStandardError();
        return error;
    }

    QProcess process;
    QByteArray error;
};

// Points the program at a simulator's two ports; for example, ports 5000 and 5001 give
// "--config-port 5000 --data-port 5001".
QStringList portArguments(quint16 config, quint16 data)
{
    return {QStringLiteral("--config-port"), QString::number(config), QStringLiteral("--data-port"),
            QString::number(data)};
}

} // namespace

// Each test runs the real program as a separate process; the connection tests also run
// GatewaySimulator servers on loopback in this process.
class TestTalvexUtility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void helpAndVersion_data();
    void helpAndVersion();
    void usageErrorsExitWithTwo_data();
    void usageErrorsExitWithTwo();
    void connectReadsTheGatewayStatus();
    void connectFailureSaysConnectTimeout_data();
    void connectFailureSaysConnectTimeout();
};

// Each expected string must appear, case-insensitively, in standard output. The rows without a
// display check that help and version are answered before any window system is needed.
void TestTalvexUtility::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withDisplay");
    QTest::addColumn<QStringList>("expected");
    const QStringList help{"-h, --help",
                           "-v, --version",
                           "--connect <HOST>",
                           "--timeout <MS>",
                           "--config-port <PORT>",
                           "--data-port <PORT>",
                           "for testing against a simulator"};
    const QStringList version{QStringLiteral("talvex-utility " TALVEX_VERSION "\n")};
    QTest::newRow("--help") << QStringList{"--help"} << true << help;
    QTest::newRow("-h") << QStringList{"-h"} << true << help;
    QTest::newRow("--help without a display") << QStringList{"--help"} << false << help;
    QTest::newRow("--version") << QStringList{"--version"} << true << version;
    QTest::newRow("-v without a display") << QStringList{"-v"} << false << version;
    QTest::newRow("help wins over --connect")
        << QStringList{"--connect", "127.0.0.1", "--help"} << true << help;
    // Options meant for the window system are read past rather than refused, so --version still
    // answers with exit code 0.
    QTest::newRow("window-system options read past, without a display")
        << QStringList{"-style", "Fusion", "--platformtheme=x", "-reverse", "--version"} << false
        << version;
}

void TestTalvexUtility::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withDisplay);
    QFETCH(QStringList, expected);
    Utility utility(arguments, withDisplay ? headless() : noDisplay());
    QVERIFY(utility.process.waitForFinished(kWaitMs));
    QCOMPARE(utility.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(utility.process.exitCode(), 0);
    // Standard output is decoded as local 8-bit text; standard error must stay empty, which also
    // rules out Qt warnings.
    const QString out = QString::fromLocal8Bit(utility.process.readAllStandardOutput());
    for (const QString &text : expected)
        QVERIFY2(out.contains(text, Qt::CaseInsensitive), qPrintable(text + " in:\n" + out));
    QCOMPARE(utility.standardError(), QByteArray());
}

void TestTalvexUtility::usageErrorsExitWithTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withDisplay");
    // Every row must end with exit code 2, empty standard output, and the program's own error line
    // containing message.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus" << true;
    QTest::newRow("unknown option without a display") << QStringList{"--bogus"} << "bogus" << false;
    QTest::newRow("unknown single-dash option without a display")
        << QStringList{"-bogus"} << "bogus" << false;
    QTest::newRow("unknown option after window-system options, without a display")
        << QStringList{"-platform", "offscreen", "-style=Fusion", "--bogus"} << "bogus" << false;
    QTest::newRow("bad value after a window-system option, without a display")
        << QStringList{"-style", "Fusion", "--data-port", "x"} << "--data-port" << false;
    QTest::newRow("positional argument") << QStringList{"127.0.0.1"} << "127.0.0.1" << true;
    QTest::newRow("--connect without a host") << QStringList{"--connect"} << "connect" << true;
    QTest::newRow("empty host") << QStringList{"--connect", "  "} << "--connect" << true;
    // This host has 16 characters, more than the IP box the program fills holds, so it is refused
    // as a usage error.
    QTest::newRow("host longer than the IP box")
        << QStringList{"--connect", "127.000.000.0001"} << "--connect" << true;
    QTest::newRow("--timeout without --connect")
        << QStringList{"--timeout", "100"} << "--timeout" << true;
    // 100000 has more digits than the timeout box takes; -5 is a value the box refuses.
    QTest::newRow("timeout longer than its box")
        << QStringList{"--connect", "127.0.0.1", "--timeout", "100000"} << "--timeout" << true;
    QTest::newRow("timeout the box refuses")
        << QStringList{"--connect", "127.0.0.1", "--timeout", "-5"} << "--timeout" << true;
    QTest::newRow("port zero") << QStringList{"--config-port", "0"} << "--config-port" << true;
    QTest::newRow("port text") << QStringList{"--data-port", "x"} << "--data-port" << true;
}

void TestTalvexUtility::usageErrorsExitWithTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(bool, withDisplay);
    Utility utility(arguments, withDisplay ? headless() : noDisplay());
    QVERIFY(utility.process.waitForFinished(kWaitMs));
    QCOMPARE(utility.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(utility.process.exitCode(), 2);
    QCOMPARE(utility.process.readAllStandardOutput(), QByteArray());
    const QString error = QString::fromLocal8Bit(utility.standardError());
    // Qt may warn about its own matters first.
    const QStringList lines = error.split(QLatin1Char('\n'));
    // Qt's warnings may come before the program's own line, so the test searches every line for
    // the "talvex-utility: " prefix instead of taking the first one.
    const auto ours = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QStringLiteral("talvex-utility: "));
    });
    QVERIFY2(ours != lines.cend(), qPrintable(error));
    QVERIFY2(ours->contains(message), qPrintable(error));
}

void TestTalvexUtility::connectReadsTheGatewayStatus()
{
    GatewaySimulator sim;
    QVERIFY(sim.start());
    // The spaces around the host must be accepted: the test passes only if the connection is made
    // and the status read runs.
    Utility utility(QStringList{"--connect", " 127.0.0.1 "} +
                    portArguments(sim.configPort(), sim.dataPort()));
    // Every status query in turn, each sent only once the one before was answered: the
    // connection wait succeeded and the status read ran to its end.
    const QList<QByteArray> queries{"13",      "15",      "21",     "161",    "162",
                                    "99#P1",   "99#PV",   "99#B",   "99#P01", "99#P02",
                                    "99#PWID", "99#PWPW", "99#PPC", "99#PPIP"};
    // QTRY_COMPARE_WITH_TIMEOUT polls until the simulator has received exactly these commands in
    // this order, or until kWaitMs has passed.
    QTRY_COMPARE_WITH_TIMEOUT(sim.configCommands(), queries, kWaitMs);
    // One client on each port: the program connected once to each and did not retry.
    QCOMPARE(sim.configClientCount(), 1);
    QCOMPARE(sim.dataClientCount(), 1);
    // After the status read the program stays up with its window open.
    QCOMPARE(utility.process.state(), QProcess::Running);
    QVERIFY2(!utility.standardError().contains("Connect Timeout!!!"),
             utility.standardError().constData());
}

void TestTalvexUtility::connectFailureSaysConnectTimeout_data()
{
    // configRefused chooses which of the two ports the program is sent to has no listener.
    QTest::addColumn<bool>("configRefused");
    QTest::newRow("nobody on the data port") << false;
    QTest::newRow("nobody on the configuration port") << true;
}

void TestTalvexUtility::connectFailureSaysConnectTimeout()
{
    QFETCH(bool, configRefused);
    GatewaySimulator sim;
    QVERIFY(sim.start());
    // A second simulator whose data port refuses connections; that port takes the place of
    // whichever port this row refuses, and the working simulator supplies the other.
    talvex::sim::Options refusing;
    refusing.faults.refuseData = true;
    GatewaySimulator nobody(refusing);
    QVERIFY(nobody.start());
    const quint16 refused = nobody.dataPort();
    // A 300 ms timeout keeps the failing connection short, well inside kWaitMs.
    Utility utility(QStringList{"--connect", "127.0.0.1", "--timeout", "300"} +
                    portArguments(configRefused ? refused : sim.configPort(),
                                  configRefused ? sim.dataPort() : refused));
    QTRY_VERIFY_WITH_TIMEOUT(
        utility.standardError().contains("talvex-utility: Connect Timeout!!!\n"), kWaitMs);
    // The error box waits for its OK: the program is still up, and nothing was asked.
    QCOMPARE(utility.process.state(), QProcess::Running);
    // The working simulator received no commands at all: the failed connection stopped the status
    // read before any query was sent.
    QCOMPARE(sim.configCommands(), QList<QByteArray>());
}

// The test process itself needs no GUI; it only starts programs and runs simulators.
QTEST_GUILESS_MAIN(TestTalvexUtility)
#include "tst_talvex_utility.moc"
