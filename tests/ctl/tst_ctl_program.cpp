// SPDX-License-Identifier: MIT
// talvex-ctl's command line: help, version, each command's help and options, usage errors and
// their exit code, and each command's end when no gateway can be reached (no simulator is
// needed).
#include "ctl_process.h"
#include "tree_paths.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

using talvex::ctl::test::CtlProcess;

// Each `_data` slot fills a table, and the slot of the same name runs once per row, fetching the
// row's values by column name. Every case starts talvex-ctl as a child process through CtlProcess,
// then judges it only by its exit code, stdout and stderr.
class TestCtlProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void helpAndVersion_data();
    void helpAndVersion();
    void usageErrorsExitWithTwo_data();
    void usageErrorsExitWithTwo();
    void shortAddressFormsSendNothing_data();
    void shortAddressFormsSendNothing();
    void everyAddressTakenIsStrict_data();
    void everyAddressTakenIsStrict();
    void usageErrorsHostsFile();
    void unreachableGatewayEndsTheCommand_data();
    void unreachableGatewayEndsTheCommand();
};

// A row pairs arguments with texts that must each appear somewhere in stdout. The command names in
// the `--help` row carry two spaces on each side, so they match the padded command column rather
// than the same word inside some description.
void TestCtlProgram::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    const QStringList help{
        "Usage: talvex-ctl COMMAND", "Commands:",     "--timeout <MS>", "--config-port <PORT>",
        "--data-port <PORT>",        "-v, --version", "Exit status: 0"};
    QTest::newRow("--help") << QStringList{"--help"}
                            << (help +
                                QStringList{"  bridge  ", "  dump  ", "  play  ", "  send  "});
    // The `-h` row checks only the shared help lines, while the `--help` row adds the command list
    // on top of them.
    QTest::newRow("-h") << QStringList{"-h"} << help;
    // TALVEX_VERSION is joined to the literal at compile time. The trailing newline makes the
    // match require that a line break follows the version directly.
    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringList{"talvex-ctl " TALVEX_VERSION "\n"};
    QTest::newRow("-v") << QStringList{"-v"} << QStringList{"talvex-ctl " TALVEX_VERSION "\n"};
    // These are lines every subcommand's help must show; each subcommand row appends its own usage
    // line and options to this list.
    const QStringList common{"-h, --help",         "--timeout <MS>", "--config-port <PORT>",
                             "--data-port <PORT>", "Arguments:",     "HOST"};
    QTest::newRow("bridge --help")
        << QStringList{"bridge", "--help"}
        << (common + QStringList{"Usage: talvex-ctl bridge HOST [--socketcand [ADDR:]PORT]",
                                 "--socketcand <[ADDR:]PORT>", "--slcan <[ADDR:]PORT>",
                                 "--channel <NAME>", "--client-buffer <KIB>", "authentication"});
    QTest::newRow("dump -h") << QStringList{"dump", "-h"}
                             << (common + QStringList{"Usage: talvex-ctl dump HOST [-o FILE]",
                                                      "-o, --output <FILE>", "--format <FORMAT>",
                                                      "--count <N>", "--duration <S>"});
    QTest::newRow("play --help") << QStringList{"play", "--help"}
                                 << (common + QStringList{"Usage: talvex-ctl play HOST FILE",
                                                          "--rate <X>", "FILE"});
    // The `--help` comes after a host and a valid frame, yet the row still expects help with exit
    // 0, so help wins over any argument checking.
    QTest::newRow("send --help with arguments")
        << QStringList{"send", "127.0.0.1", "123#11", "--help"}
        << (common + QStringList{"Usage: talvex-ctl send HOST FRAME...", "FRAME..."});
}

// A pass needs exit code 0, every expected text found in stdout, and an empty stderr. A failure
// prints the missing text followed by the whole stdout.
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

// Each row holds arguments that must be refused as a usage error, plus the start of the stderr
// message. Errors inside a command are prefixed "talvex-ctl COMMAND: ", and errors before any
// command just "talvex-ctl: ".
void TestCtlProgram::usageErrorsExitWithTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "talvex-ctl: no command given";
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << "talvex-ctl: unknown command \"frobnicate\"";
    // An option given before any command is taken as the command name, so the error is "unknown
    // command", not an option error.
    QTest::newRow("option for a command")
        << QStringList{"--timeout", "5"} << "talvex-ctl: unknown command \"--timeout\"";
    const QString bridge = QStringLiteral("talvex-ctl bridge: ");
    QTest::newRow("bridge without a host") << QStringList{"bridge"} << bridge + "missing arguments";
    QTest::newRow("bridge with two hosts") << QStringList{"bridge", "127.0.0.1", "127.0.0.2"}
                                           << bridge + "unexpected argument \"127.0.0.2\"";
    QTest::newRow("unknown option")
        << QStringList{"bridge", "127.0.0.1", "--bogus"} << bridge + "Unknown option 'bogus'.";
    // A bare address, a port of 70000 (above 65535) and a host name in place of a numeric address
    // all get the same "[ADDR:]PORT" message.
    QTest::newRow("endpoint without a port")
        << QStringList{"bridge", "127.0.0.1", "--socketcand", "127.0.0.1"}
        << bridge + "--socketcand wants [ADDR:]PORT";
    QTest::newRow("port above 65535") << QStringList{"bridge", "127.0.0.1", "--slcan", "70000"}
                                      << bridge + "--slcan wants [ADDR:]PORT";
    QTest::newRow("a name for an address")
        << QStringList{"bridge", "127.0.0.1", "--slcan", "localhost:5000"}
        << bridge + "--slcan wants [ADDR:]PORT";
    QTest::newRow("bus name with a blank")
        << QStringList{"bridge", "127.0.0.1", "--channel", "can 0"} << bridge + "--channel wants";
    // The message states the accepted range, 1 to 1048576. 0 falls below it, and the message
    // quotes the rejected value.
    QTest::newRow("no client buffer")
        << QStringList{"bridge", "127.0.0.1", "--client-buffer", "0"}
        << bridge + "--client-buffer wants a whole number from 1 to 1048576, not \"0\"";
    QTest::newRow("timeout not a number")
        << QStringList{"bridge", "127.0.0.1", "--timeout", "soon"} << bridge + "--timeout wants";
    QTest::newRow("data port 0") << QStringList{"bridge", "127.0.0.1", "--data-port", "0"}
                                 << bridge + "--data-port wants";
    const QString dump = QStringLiteral("talvex-ctl dump: ");
    QTest::newRow("unknown format") << QStringList{"dump", "127.0.0.1", "--format", "pcap"}
                                    << dump + "--format wants candump or asc, not \"pcap\"";
    QTest::newRow("count 0") << QStringList{"dump", "127.0.0.1", "--count", "0"}
                             << dump + "--count wants";
    QTest::newRow("negative duration") << QStringList{"dump", "127.0.0.1", "--duration", "-1"}
                                       << dump + "--duration wants a number";
    const QString play = QStringLiteral("talvex-ctl play: ");
    QTest::newRow("play without a file")
        << QStringList{"play", "127.0.0.1"} << play + "missing arguments";
    QTest::newRow("negative rate")
        << QStringList{"play", "127.0.0.1", "-", "--rate", "-2"} << play + "--rate wants";
    // play must read its log before connecting, so a missing path ends as a usage error (exit 2)
    // whose message names the path.
    QTest::newRow("log that is not there")
        << QStringList{"play", "127.0.0.1", "/nonexistent/talvex.log"}
        << play + "cannot read /nonexistent/talvex.log";
    const QString send = QStringLiteral("talvex-ctl send: ");
    QTest::newRow("send without frames")
        << QStringList{"send", "127.0.0.1"} << send + "missing arguments";
    // "123#11" is a valid frame, so this row also shows that the error quotes the bad frame
    // itself, not the first FRAME argument.
    QTest::newRow("identifier of 2 digits")
        << QStringList{"send", "127.0.0.1", "123#11", "12#11"} << send + "not a frame: \"12#11\"";
    // "123#112" has three data digits, an odd count that cannot form whole bytes.
    QTest::newRow("odd data digits")
        << QStringList{"send", "127.0.0.1", "123#112"} << send + "not a frame";
    QTest::newRow("gateway text with a bad DLC")
        << QStringList{"send", "127.0.0.1", "t1239"} << send + "not a frame: \"t1239\"";
    // These frames are well-formed, so the message is not "not a frame". Instead it says the
    // gateway cannot carry that kind of frame.
    QTest::newRow("CAN FD") << QStringList{"send", "127.0.0.1", "123##1AA"}
                            << send + "the gateway cannot send the CAN FD frame";
    QTest::newRow("error frame") << QStringList{"send", "127.0.0.1", "20000080#"}
                                 << send + "the gateway cannot send the error frame";
    // In "123#RC" the DLC after R is hex C, which is 12, above the limit of 9 that the message
    // states.
    QTest::newRow("remote DLC above 9")
        << QStringList{"send", "127.0.0.1", "123#RC"}
        << send + "the gateway cannot send \"123#RC\": a remote frame's DLC goes up to 9";
}

// Every usage error must exit with 2, write nothing to stdout, start stderr with the row's
// message, and mention `--help` somewhere in stderr.
void TestCtlProgram::usageErrorsExitWithTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    CtlProcess ctl(arguments);
    QVERIFY(ctl.finish());
    QCOMPARE(ctl.process.exitCode(), 2);
    QCOMPARE(ctl.standardOutput(), QByteArray());
    const QString error = QString::fromLocal8Bit(ctl.standardError());
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("--help")), qPrintable(error));
}

// Each row gives arguments holding a short or numeric address form, plus the text stderr must
// contain. In the last row the bad form is inside an option value, so the expected text is the
// option's name.
void TestCtlProgram::shortAddressFormsSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refused");
    QTest::newRow("status 127.1") << QStringList{"status", "127.1"} << "127.1";
    QTest::newRow("status, second of two hosts")
        << QStringList{"status", "127.0.0.1", "2130706433"} << "2130706433";
    // "500" is a lone number, which the C library would read as a whole 32-bit address; it must be
    // refused as a host.
    QTest::newRow("command 500") << QStringList{"command", "500", "99#P1"} << "500";
    QTest::newRow("backup three parts") << QStringList{"backup", "127.0.1"} << "127.0.1";
    QTest::newRow("diff hex") << QStringList{"diff", "/dev/null", "0x7f000001"} << "0x7f000001";
    // A leading zero makes the C library read that part as octal, so the form must be refused
    // rather than taken as written.
    QTest::newRow("send octal part") << QStringList{"send", "0127.0.0.1", "123#11"} << "0127.0.0.1";
    QTest::newRow("dump 127.1") << QStringList{"dump", "127.1", "--count", "1"} << "127.1";
    QTest::newRow("play 127.1") << QStringList{"play", "127.1", "/dev/null"} << "127.1";
    QTest::newRow("bridge 127.1") << QStringList{"bridge", "127.1"} << "127.1";
    QTest::newRow("bridge listening at 127.1")
        << QStringList{"bridge", "127.0.0.1", "--slcan", "127.1:5000"} << "--slcan";
}

// The short forms name 127.0.0.1, where a listener takes both ports: nothing may reach it.
void TestCtlProgram::shortAddressFormsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refused);
    // The listener sits on loopback at an ephemeral port. Both --config-port and --data-port point
    // there, so any connection made after accepting a short form would land on it.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const QString port = QString::number(listener.serverPort());
    // The 300 ms timeout bounds the run in case a form were wrongly accepted and the command tried
    // to reach the listener.
    CtlProcess ctl(arguments +
                   QStringList{"--timeout", "300", "--config-port", port, "--data-port", port});
    QVERIFY(ctl.finish());
    QCOMPARE(ctl.process.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(ctl.standardError());
    QVERIFY2(error.contains(refused), qPrintable(error));
    // Waiting 100 ms catches a connection that arrives late; the pending check then requires that
    // none was queued either.
    QVERIFY(!listener.waitForNewConnection(100));
    QVERIFY(!listener.hasPendingConnections());
}

// Every place a subcommand takes an address, with each form the C library reads as another
// address. PROFILE and HOSTS stand for files written with the form in them; OKPROFILE for a
// valid profile.
void TestCtlProgram::everyAddressTakenIsStrict_data()
{
    // Rows are every form times every place: 3 × 20 = 60. "%1" becomes the form. PROFILE,
    // OKPROFILE, HOSTS and INVENTORY are resolved later, in the test slot, because their files are
    // made fresh for each row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("form");
    const QList<QStringList> places{
        {"status", "%1"},
        {"status", "127.0.0.1", "--hosts", "HOSTS"},
        {"backup", "%1"},
        {"apply", "OKPROFILE", "%1"},
        {"apply", "PROFILE", "127.0.0.1"},
        {"diff", "OKPROFILE", "%1"},
        {"diff", "PROFILE", "127.0.0.1"},
        {"command", "%1", "03"},
        {"bridge", "%1"},
        {"bridge", "127.0.0.1", "--socketcand", "%1:29536"},
        {"dump", "%1", "--count", "1"},
        {"play", "%1", "/dev/null"},
        {"send", "%1", "123#11"},
        {"scan", "%1"},
        {"provision", "OKPROFILE", "--factory", "%1", "--addresses", "127.0.9.1-2", "--inventory",
         "INVENTORY"},
        {"provision", "OKPROFILE", "--factory", "127.0.0.1", "--addresses", "%1", "--inventory",
         "INVENTORY"},
        {"provision", "PROFILE", "--factory", "127.0.0.1", "--addresses", "127.0.9.1-2",
         "--inventory", "INVENTORY"},
        {"linktest", "%1", "--count", "3"},
        {"linktest", "127.0.0.1", "--to", "%1", "--count", "3"},
        {"busload", "%1", "--count", "1"},
    };
    for (const QString form : {"127.0.42.01", "127.1", "0x7f000001"}) {
        for (const QStringList &place : places) {
            QStringList arguments;
            for (const QString &word : place)
                arguments << QString(word).replace(QStringLiteral("%1"), form);
            QTest::addRow("%s: %s", qPrintable(form), qPrintable(place.join(u' ')))
                << arguments << form;
        }
    }
}

void TestCtlProgram::everyAddressTakenIsStrict()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, form);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The lambda writes `bytes` into the temporary directory and returns the full path. qFatal
    // aborts the whole test run if the file cannot be fully written.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    };
    const QString profile = write(QStringLiteral("bad.json"),
                                  R"({"pair": {"remote_ip": ")" + form.toLatin1() + R"("}})");
    const QString okProfile =
        write(QStringLiteral("ok.json"), R"({"pair": {"remote_ip": "127.0.0.9"}})");
    // The first line is valid and the form sits on the second, so the hosts file must be checked
    // past its first entry.
    const QString hosts = write(QStringLiteral("hosts"), "127.0.0.1\n" + form.toLatin1() + "\n");
    // Placeholders become real paths. INVENTORY names a file that is never written here, so its
    // absence can be checked at the end.
    for (QString &word : arguments) {
        if (word == QLatin1String("PROFILE"))
            word = profile;
        else if (word == QLatin1String("OKPROFILE"))
            word = okProfile;
        else if (word == QLatin1String("HOSTS"))
            word = hosts;
        else if (word == QLatin1String("INVENTORY"))
            word = dir.filePath(QStringLiteral("inventory.csv"));
    }
    // Two of the forms name 127.0.0.1, where a listener takes both ports: nothing may reach it.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const QString port = QString::number(listener.serverPort());
    CtlProcess ctl(arguments +
                   QStringList{"--timeout", "300", "--config-port", port, "--data-port", port});
    QVERIFY(ctl.finish());
    const QString error = QString::fromLocal8Bit(ctl.standardError());
    // The exit code is compared by hand so that a failure can show stderr.
    QVERIFY2(ctl.process.exitCode() == 2, qPrintable(error));
    // A profile's message names its key; every other one the form.
    QVERIFY2(error.contains(form) || error.contains(QStringLiteral("remote_ip")),
             qPrintable(error));
    QVERIFY(!listener.waitForNewConnection(100));
    QVERIFY(!listener.hasPendingConnections());
    // provision must refuse the address before it writes any inventory file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("inventory.csv"))));
}

void TestCtlProgram::usageErrorsHostsFile()
{
    // The file holds a valid address, a whole comment line, a host name with a trailing comment,
    // and finally 127.1. The test requires only that the message quotes "127.1" and names the
    // file.
    QTemporaryFile hosts;
    QVERIFY(hosts.open());
    hosts.write("127.0.0.1\n# a comment\ngateway.example  # named\n127.1\n");
    // Flushing puts the buffered text on disk before the child opens the file by name.
    hosts.flush();
    CtlProcess ctl({"status", "--hosts", hosts.fileName()});
    QVERIFY(ctl.finish());
    QCOMPARE(ctl.process.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(ctl.standardError());
    QVERIFY2(error.contains(QStringLiteral("\"127.1\"")), qPrintable(error));
    QVERIFY2(error.contains(hosts.fileName()), qPrintable(error));
}

void TestCtlProgram::unreachableGatewayEndsTheCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("cause");
    // A port that was free a moment ago: nothing listens there, so loopback refuses it.
    QString closedPort;
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        closedPort = QString::number(server.serverPort());
    }
    // sourceFile turns the fixture path into a file in the source tree, so play has a real log to
    // read.
    const QString log = talvex::tree::sourceFile(TALVEX_LOG_FIXTURES "/frames.log");
    // "{HOST}" marks where the host goes. status has no marker and only one word, so the host is
    // appended to it instead.
    const QList<QPair<const char *, QStringList>> commands{
        {"status", {"status"}},
        {"command", {"command", "{HOST}", "99#PV"}},
        {"send", {"send", "{HOST}", "123#1122"}},
        {"dump", {"dump", "{HOST}", "--count", "1"}},
        {"play", {"play", "{HOST}", log}},
        {"bridge", {"bridge", "{HOST}", "--socketcand", "0"}},
    };
    // The broadcast address of loopback fails inside connect() itself, before any event loop
    // turn; the closed port fails a moment later, from the kernel's answer.
    const QList<std::tuple<const char *, QString, QStringList, QString>> targets{
        {"broadcast", QStringLiteral("127.255.255.255"), {}, QStringLiteral("unreachable")},
        {"refused port",
         QStringLiteral("127.0.0.1"),
         {QStringLiteral("--config-port"), closedPort, QStringLiteral("--data-port"), closedPort},
         QStringLiteral("refused")},
    };
    // This gives 2 targets × 6 commands = 12 rows. The broadcast target adds no port options, so
    // the default ports are used.
    for (const auto &[target, host, ports, cause] : targets) {
        for (const auto &[name, command] : commands) {
            QStringList arguments = command;
            if (arguments.size() == 1)
                arguments << host;
            arguments.replaceInStrings(QStringLiteral("{HOST}"), host);
            // The 1500 ms timeout is the same figure the test slot doubles for its own limit.
            arguments << ports << QStringLiteral("--timeout") << QStringLiteral("1500");
            QTest::addRow("%s, %s", target, name) << arguments << cause;
        }
    }
}

void TestCtlProgram::unreachableGatewayEndsTheCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, cause);
    QElapsedTimer clock;
    clock.start();
    // The clock starts before the process is launched, so `elapsed` includes process startup.
    CtlProcess ctl(arguments);
    // Twice the command's timeout: a command that waits for an end that already came never
    // makes it.
    QVERIFY2(ctl.finish(2 * 1500), "the command did not end");
    const qint64 elapsed = clock.elapsed();
    // Exit 1 marks a failure at run time, apart from the exit 2 used for usage errors.
    QCOMPARE(ctl.process.exitCode(), 1);
    // status reports each gateway in its table on stdout, the others on stderr.
    const QString report = QString::fromLocal8Bit(ctl.standardOutput() + ctl.standardError());
    QVERIFY2(report.contains(cause, Qt::CaseInsensitive), qPrintable(report));
    // This checks elapsed time again against the same bound and prints the measured figure if it
    // fails.
    QVERIFY2(elapsed < 2 * 1500, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(TestCtlProgram)
#include "tst_ctl_program.moc"
