// SPDX-License-Identifier: MIT
// The talvex-gateway-sim program: its --help, its options, its log and its clean end on SIGTERM.
#include "sim_peer.h"
#include "tree_paths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <csignal>

using talvex::sim::test::Peer;

namespace {

// Zero means the port was not announced or was refused; slcan stays zero when the line has no
// slcan part.
struct Ports {
    quint16 config = 0;
    quint16 data = 0;
    quint16 slcan = 0;
};

// Starts the program on free ports and reads the ports from its first line.
bool startProgram(QProcess &process, const QStringList &extra, Ports &ports)
{
    // Configuration and data ports are left to the system, and the extra options come after them.
    process.start(talvex::tree::program(TALVEX_SIM_PROGRAM),
                  QStringList{QStringLiteral("--config-port"), QStringLiteral("0"),
                              QStringLiteral("--data-port"), QStringLiteral("0")} +
                      extra);
    if (!talvex::sim::test::waitUntil([&] { return process.canReadLine(); },
                                      talvex::sim::test::kWaitMs))
        return false;
    // The data port may read "refused", which toUInt turns into 0, and the slcan part is optional,
    // so its empty capture also gives 0.
    static const QRegularExpression listening(QStringLiteral(
        "configuration port (\\d+), data port (\\d+|refused)(?:, slcan port (\\d+))?"));
    const auto match = listening.match(QString::fromLatin1(process.readLine()));
    if (!match.hasMatch())
        return false;
    ports.config = quint16(match.captured(1).toUInt());
    ports.data = quint16(match.captured(2).toUInt());
    ports.slcan = quint16(match.captured(3).toUInt());
    // Only the configuration port has to be nonzero for success.
    return ports.config != 0;
}

bool endProgram(QProcess &process)
{
    process.terminate();
    // Success means the program ended within kWaitMs on its own, exiting normally with code 0.
    return talvex::sim::test::waitUntil([&] { return process.state() == QProcess::NotRunning; },
                                        talvex::sim::test::kWaitMs) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestSimProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void helpDocumentsEveryOption()
    {
        QProcess process;
        process.start(talvex::tree::program(TALVEX_SIM_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(talvex::sim::test::kWaitMs));
        QCOMPARE(process.exitCode(), 0);
        const QString help = QString::fromLatin1(process.readAllStandardOutput());
        // Started by its full path, it still names itself only.
        QCOMPARE(help.section(u'\n', 0, 0), QStringLiteral("Usage: talvex-gateway-sim [options]"));
        // Each option must be followed by a space or a newline in the help, so "--split" is not
        // met merely by "--split-only".
        const QStringList options{"--listen",       "--config-port", "--data-port",
                                  "--slcan-port",   "--firmware",    "--mode",
                                  "--echo",         "--generate",    "--generate-frame",
                                  "--silent-after", "--reject",      "--delay",
                                  "--split",        "--drop-after",  "--refuse-data",
                                  "--unsolicited",  "--every",       "--garbage",
                                  "--quiet",        "--help",        "--split-only",
                                  "--greet",        "--fleet",       "--bus-timing",
                                  "--bus-bitrate",  "--bus-queue",   "--pair-port",
                                  "--pair-delay",   "--pair-loss",   "--pair-drop-every",
                                  "--seed",         "--version",     "--restart-ms",
                                  "--line",         "--arrive-ms",   "--first-mac",
                                  "--data-clients"};
        for (const QString &option : options)
            QVERIFY2(help.contains(option + QLatin1Char(' ')) ||
                         help.contains(option + QLatin1Char('\n')),
                     qPrintable(option));
    }

    void versionIsTheProjectVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--version") << QStringLiteral("--version");
        QTest::newRow("-v") << QStringLiteral("-v");
    }
    void versionIsTheProjectVersion()
    {
        QFETCH(QString, option);
        QProcess process;
        process.start(talvex::tree::program(TALVEX_SIM_PROGRAM), {option});
        QVERIFY(process.waitForFinished(talvex::sim::test::kWaitMs));
        QCOMPARE(process.exitCode(), 0);
        // Exactly the program name, the version and a newline.
        QCOMPARE(process.readAllStandardOutput(),
                 QByteArray("talvex-gateway-sim " TALVEX_VERSION "\n"));
    }

    void badValuesAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Each row is a bad value or a bad combination that must end the program with code 2 and a
        // message on standard error.
        QTest::newRow("mode 2") << QStringList{"--mode", "2"};
        QTest::newRow("port text") << QStringList{"--config-port", "x"};
        QTest::newRow("listen text") << QStringList{"--listen", "nowhere"};
        QTest::newRow("unsolicited without period") << QStringList{"--unsolicited", "x"};
        QTest::newRow("generate frame without rate") << QStringList{"--generate-frame", "t0000"};
        QTest::newRow("positional") << QStringList{"extra"};
        QTest::newRow("generate frame not a frame")
            << QStringList{"--generate", "10", "--generate-frame", "t8000"};
        QTest::newRow("fleet leaving loopback")
            << QStringList{"--listen", "127.255.255.254", "--fleet", "3"};
        QTest::newRow("fleet off loopback") << QStringList{"--listen", "0.0.0.0", "--fleet", "1"};
        QTest::newRow("fleet of none") << QStringList{"--fleet", "0"};
        QTest::newRow("unknown option") << QStringList{"--bogus"};
        QTest::newRow("split-only without split") << QStringList{"--split-only", "99#P1"};
        QTest::newRow("split-only empty entry")
            << QStringList{"--split", "--split-only", "99#P1,,99#PV"};
        QTest::newRow("bus queue without bus timing") << QStringList{"--bus-queue", "8"};
        QTest::newRow("bus bitrate zero") << QStringList{"--bus-timing", "--bus-bitrate", "0"};
        QTest::newRow("pair loss above 100") << QStringList{"--pair-loss", "101"};
        QTest::newRow("pair loss text") << QStringList{"--pair-loss", "some"};
        QTest::newRow("seed text") << QStringList{"--seed", "x"};
        QTest::newRow("first MAC cut short") << QStringList{"--first-mac", "00-0E-C6"};
        QTest::newRow("first MAC with mixed separators")
            << QStringList{"--first-mac", "00-0E:C6-12-34-56"};
    }
    void badValuesAreRefused()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(talvex::tree::program(TALVEX_SIM_PROGRAM), arguments);
        QVERIFY(process.waitForFinished(talvex::sim::test::kWaitMs));
        // Code 2 tells a refusal apart from the normal exit code 0.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(!process.readAllStandardError().isEmpty());
    }

    void answersAndLogsThenEndsOnSigterm()
    {
        QProcess process;
        Ports ports;
        // Mode 1 is what makes "99#B" answer "!1"; by default it answers "!0", as
        // greetAndSplitOnlyReachTheSimulator shows.
        QVERIFY(startProgram(process,
                             {QStringLiteral("--firmware"), QStringLiteral("v9.8.7[t]"),
                              QStringLiteral("--mode"), QStringLiteral("1"),
                              QStringLiteral("--slcan-port"), QStringLiteral("0")},
                             ports));
        QVERIFY(ports.data != 0 && ports.slcan != 0);
        Peer config;
        QVERIFY(config.connectTo(ports.config));
        QCOMPARE(config.request("99#PV"), QByteArray("v9.8.7[t]"));
        QCOMPARE(config.request("99#B"), QByteArray("!1"));
        // Two raw bytes are answered "ERR" and logged in escaped form.
        QCOMPARE(config.request(QByteArray("\x01\xFF", 2)), QByteArray("ERR"));
        QVERIFY(endProgram(process));
        const QString log = QString::fromLatin1(process.readAllStandardOutput());
        // "<-" logs what a connection received and "->" what it sent, tagged with the connection
        // kind and number.
        QVERIFY2(log.contains(QStringLiteral("config#1 <- 99#PV\n")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("config#1 -> v9.8.7[t]\n")));
        QVERIFY(log.contains(QStringLiteral("config#1 <- \\x01\\xFF\n")));
    }

    void endsCleanlyOnCtrlC()
    {
        QProcess process;
        Ports ports;
        QVERIFY(startProgram(process, {QStringLiteral("--quiet")}, ports));
        Peer data;
        QVERIFY(data.connectTo(ports.data));
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(
            talvex::sim::test::waitUntil([&] { return process.state() == QProcess::NotRunning; }));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // The program closes the data connection as it ends.
        QVERIFY(data.waitForClose());
    }

    void faultFlagsReachTheSimulator()
    {
        QProcess process;
        Ports ports;
        QVERIFY(startProgram(process, {QStringLiteral("--reject"), QStringLiteral("--refuse-data")},
                             ports));
        // With --refuse-data the data port line reads "refused", which parses to 0.
        QCOMPARE(ports.data, quint16(0));
        Peer config;
        QVERIFY(config.connectTo(ports.config));
        QCOMPARE(config.request("99$PWID03abc"), QByteArray("NG"));
        QVERIFY(endProgram(process));
    }

    void greetAndSplitOnlyReachTheSimulator()
    {
        QProcess process;
        Ports ports;
        QVERIFY(startProgram(process,
                             {QStringLiteral("--greet"), QStringLiteral("Hello"),
                              QStringLiteral("--split"), QStringLiteral("--split-only"),
                              QStringLiteral("99#PV,99$PWID")},
                             ports));
        Peer config;
        QVERIFY(config.connectTo(ports.config));
        QVERIFY(config.waitForBytes(5));
        QCOMPARE(config.received, QByteArray("Hello"));
        config.received.clear();
        config.send("99#PV");
        // Waits for both pieces of the split answer.
        QVERIFY(config.waitForBytes(11));
        QCOMPARE(config.received, QByteArray("v1.1.1[sim]"));
        config.received.clear();
        config.send("99#B");
        QVERIFY(config.waitForBytes(2));
        QCOMPARE(config.received, QByteArray("!0"));
        QVERIFY(endProgram(process));
        const QString log = QString::fromLatin1(process.readAllStandardOutput());
        QVERIFY2(log.contains(QStringLiteral("config#1 -> Hello\n")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("config#1 -> v1.1.\n")));
        QVERIFY(log.contains(QStringLiteral("config#1 -> 1[sim]\n")));
        QVERIFY(log.contains(QStringLiteral("config#1 -> !0\n")));
    }

    // A line that starts at another MAC, in any usual spelling, so that a resumed provisioning
    // run meets units its inventory does not hold.
    void lineStartsAtTheFirstMac()
    {
        QProcess process;
        Ports ports;
        // A lower-case MAC with colons is taken and answered in upper case with hyphens.
        QVERIFY(startProgram(process,
                             {QStringLiteral("--listen"), QStringLiteral("127.0.1.1"),
                              QStringLiteral("--line"), QStringLiteral("2"),
                              QStringLiteral("--first-mac"), QStringLiteral("00:0e:c6:00:10:ff"),
                              QStringLiteral("--quiet")},
                             ports));
        Peer unit;
        QVERIFY(unit.connectTo(QHostAddress(QStringLiteral("127.0.1.1")), ports.config));
        QCOMPARE(unit.request("21"), QByteArray("00-0E-C6-00-10-FF"));
        QVERIFY(endProgram(process));
    }

    void fleetServesConsecutiveAddresses()
    {
        QProcess process;
        Ports ports;
        // Three addresses from .1 share one set of ports.
        QVERIFY(startProgram(process,
                             {QStringLiteral("--listen"), QStringLiteral("127.0.1.1"),
                              QStringLiteral("--fleet"), QStringLiteral("3")},
                             ports));
        Peer third;
        QVERIFY(third.connectTo(QHostAddress(QStringLiteral("127.0.1.3")), ports.config));
        QCOMPARE(third.request("99$PWID03abc"), QByteArray("OK"));
        QCOMPARE(third.request("99#PWID"), QByteArray("03abc"));
        Peer second;
        QVERIFY(second.connectTo(QHostAddress(QStringLiteral("127.0.1.2")), ports.config));
        // The web id set on .3 does not reach .2, which still reads its default.
        QCOMPARE(second.request("99#PWID"), QByteArray("05admin"));
        Peer data;
        QVERIFY(data.connectTo(QHostAddress(QStringLiteral("127.0.1.1")), ports.data));
        QVERIFY(endProgram(process));
        const QString log = QString::fromLatin1(process.readAllStandardOutput());
        // With a fleet, each log line carries the gateway's address before the connection tag.
        QVERIFY2(log.contains(QStringLiteral(" 127.0.1.3 config#1 <- 99$PWID03abc\n")),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral(" 127.0.1.2 config#1 -> 05admin\n")));
    }
};

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_sim_program.moc"
