// SPDX-License-Identifier: MIT
// talvex-ctl provision as a line station runs it, against a simulated production line on
// 127.0.3.1 with the range 127.0.4.x: a whole line, each stage's failure, resuming from an
// inventory, Ctrl-C and the usage errors.
#include "ctl_process.h"
#include "sim/production_line.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/resource.h>

using talvex::ctl::test::CtlProcess;
using talvex::sim::ProductionLine;

namespace {

// The loopback address the simulated line listens on; each run is pointed at it with --factory,
// and a unit's status read happens here before it gets its own address.
const QString kFactory = QStringLiteral("127.0.3.1");
// Written as the profile before every test; a unit that took both sections shows "com2 web" in the
// changed column of its row, and lineOfFive checks the web password on each unit against it.
const QByteArray kProfile = R"({"web": {"password": "line7"}, "com2": {"parity": "Even"}})";
// Tests that seed an inventory put this header first, so the tool reads their lines after it as
// rows.
const QByteArray kHeader = "time,mac,firmware,address,result,changed\n";

// Gives an empty array when the file cannot be opened, so a missing inventory reads as no rows.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened for writing, which truncates any earlier content, and every byte
// went out; callers wrap it in QVERIFY.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The inventory's rows without the time column.
QStringList rowsWithoutTime(const QString &path)
{
    QStringList rows;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines.at(i).isEmpty())
            rows << QString::fromUtf8(lines.at(i).mid(lines.at(i).indexOf(',') + 1));
    return rows;
}

// Every "08" a unit of the line received, as the dotted address.
QStringList addressesSent(ProductionLine &line)
{
    QStringList sent;
    for (int i = 0; i < line.appeared(); ++i)
        for (const QByteArray &c : line.unit(i).configCommands())
            if (c.startsWith("08") && c.size() == 14)
                sent << QStringLiteral("%1.%2.%3.%4")
                            .arg(c.mid(2, 3).toInt())
                            .arg(c.mid(5, 3).toInt())
                            .arg(c.mid(8, 3).toInt())
                            .arg(c.mid(11, 3).toInt());
    return sent;
}

} // namespace

// Each test starts its own simulated line and runs the provision command as a child process
// through CtlProcess. init gives every test function and data row a fresh profile and a new
// inventory path, and cleanup drops the line.
class TestCtlProvision : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object, so every inventory of the run sits in one folder that is
    // removed at the end.
    QTemporaryDir dir;
    QString profilePath;
    QString inventoryPath;
    // Counts inventories, so each test function and data row gets its own file and never sees rows
    // or a lock left by an earlier one.
    int files = 0;
    // Null until startLine; arguments() writes port 1 for both ports while no line exists.
    std::unique_ptr<ProductionLine> line;

    // The listen address is always forced to kFactory. restartMs becomes 100 only when the caller
    // left it at its default, so the 4000 that stageFailures sets for "slow" is kept.
    void startLine(int units, talvex::sim::Options options = {}, int arriveMs = 0)
    {
        options.listen = QHostAddress(kFactory);
        if (options.restartMs == talvex::sim::Options{}.restartMs)
            options.restartMs = 100;
        line = std::make_unique<ProductionLine>(units, arriveMs, options);
        QVERIFY2(line->start(), qPrintable(line->errorString()));
    }
    QStringList arguments(const QStringList &extra = {}) const
    {
        return QStringList{"provision",     profilePath,
                           "--factory",     kFactory,
                           "--addresses",   "127.0.4.1-127.0.4.20",
                           "--inventory",   inventoryPath,
                           "--config-port", QString::number(line ? line->configPort() : 1),
                           "--data-port",   QString::number(line ? line->dataPort() : 1),
                           "--timeout",     "1000"} +
               extra;
    }

private Q_SLOTS:
    // Runs before every test function and data row. The inventory path is only named, not created,
    // so a test starts without an inventory unless it writes one.
    void init()
    {
        profilePath = dir.filePath(QStringLiteral("profile.json"));
        QVERIFY(writeFile(profilePath, kProfile));
        inventoryPath = dir.filePath(QStringLiteral("inventory-%1.csv").arg(++files));
    }
    // Destroys the simulated line after each test, so the next startLine builds a new one.
    void cleanup() { line.reset(); }

    // Five units: five rows "ok", five addresses, each unit answering at its own with the profile.
    void lineOfFive()
    {
        // --count 5 against exactly five units, so the run ends once the last of them is done.
        startLine(5);
        CtlProcess ctl(arguments({"--count", "5"}));
        QVERIFY(ctl.finish(60000));
        QVERIFY2(ctl.process.exitCode() == 0, ctl.standardError().constData());
        QStringList expected, out;
        for (int i = 0; i < 5; ++i) {
            // 6 + i is written in hexadecimal and upper-cased, so i = 0 gives ...-56 and i = 4
            // gives ...-5A.
            const QString mac = QStringLiteral("00-0E-C6-12-34-5%1").arg(6 + i, 0, 16).toUpper();
            // Addresses are handed out in range order: unit i gets 127.0.4.(i + 1).
            const QString address = QStringLiteral("127.0.4.%1").arg(i + 1);
            expected << QStringLiteral("%1,v1.1.1[sim],%2,ok,com2 web").arg(mac, address);
            // Standard output has one line per unit, fields separated by two spaces; the summary
            // goes to standard error instead.
            out << QStringLiteral("%1  %2  ok").arg(mac, address);
            talvex::sim::GatewaySimulator &unit = line->unit(i);
            QCOMPARE(unit.address(), QHostAddress(address));
            QCOMPARE(unit.state().webPassword, QByteArray("line7"));
            QCOMPARE(unit.state().comRecords[1], QByteArray("0620B101"));
        }
        QCOMPARE(rowsWithoutTime(inventoryPath), expected);
        QCOMPARE(QString::fromLatin1(ctl.standardOutput()), out.join(u'\n') + u'\n');
        QVERIFY2(ctl.standardError().endsWith("talvex-ctl provision: 5 units: 5 ok, 0 failed\n"),
                 ctl.standardError().constData());
        // The time is ISO 8601 with its zone.
        const QByteArray time = readFile(inventoryPath).split('\n').at(1).split(',').at(0);
        QVERIFY2(QRegularExpression(
                     QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)"))
                     .match(QString::fromLatin1(time))
                     .hasMatch(),
                 time.constData());
    }

    void stageFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("sent"); // every "08"
        QTest::newRow("no reply at the factory address")
            << "silent"
            << ",,,failed at status: no reply at 127.0.3.1," << QStringList{};
        QTest::newRow("profile refused")
            << "reject"
            << "00-0E-C6-12-34-56,v1.1.1[sim],,\"failed at profile: com2 (refused by the "
               "gateway), web (refused by the gateway)\","
            << QStringList{};
        // The row says what the unit received, whatever became of it.
        QTest::newRow("verify failure at the new address")
            << "forget"
            << "00-0E-C6-12-34-56,v1.1.1[sim],127.0.4.1,failed at verify: differs in web,com2 web"
            << QStringList{"127.0.4.1"};
        QTest::newRow("never comes back at its new address")
            << "slow"
            << "00-0E-C6-12-34-56,v1.1.1[sim],127.0.4.1,\"address set, not confirmed\",com2 web"
            << QStringList{"127.0.4.1"};
        QTest::newRow("address already taken")
            << "taken"
            << "00-0E-C6-12-34-56,v1.1.1[sim],127.0.4.2,ok,com2 web" << QStringList{"127.0.4.2"};
    }
    void stageFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, result);
        QFETCH(QStringList, sent);
        talvex::sim::Options options;
        // Only "silent" sets 0, which the expected row shows as no reply at the factory address;
        // every other fault keeps -1.
        options.faults.silentAfter = fault == "silent" ? 0 : -1;
        options.faults.reject = fault == "reject";
        if (fault == "slow")
            options.restartMs = 4000;
        startLine(2, options);
        if (fault == "forget")
            connect(line.get(), &ProductionLine::unitLeft, this,
                    [this](int index) { line->unit(index).state().webPassword = "forgotten"; });
        QTcpServer someoneElse;
        if (fault == "taken")
            QVERIFY(
                someoneElse.listen(QHostAddress(QStringLiteral("127.0.4.1")), line->configPort()));
        CtlProcess ctl(arguments({"--count", "1", "--restart-timeout", "800"}));
        QVERIFY(ctl.finish(60000));
        // "taken" is the only fault whose row ends in ok.
        QCOMPARE(ctl.process.exitCode(), fault == "taken" ? 0 : 1);
        QCOMPARE(rowsWithoutTime(inventoryPath), QStringList{result});
        QCOMPARE(addressesSent(*line), sent);
        if (fault == "taken")
            QVERIFY2(ctl.standardError().contains("127.0.4.1 answers: it belongs to someone else"),
                     ctl.standardError().constData());
    }

    // A reply that TCP split is joined before it is read; one that stays cut is no identity and
    // fails the unit at its status stage, so that nothing stands for the unit or the next ones.
    void cutReplies_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("result");
        // The row a whole unit gives; every split case expects it, since joined replies read the
        // same as unsplit ones.
        const QString ok = QStringLiteral("00-0E-C6-12-34-56,v1.1.1[sim],127.0.4.1,ok,com2 web");
        QTest::newRow("every reply split") << "split" << ok;
        // The words after "split" name the only commands whose replies are split; "split 13,15"
        // splits those two, and a bare "split" leaves splitOnly empty.
        QTest::newRow("MAC address reply split") << "split 21" << ok;
        QTest::newRow("firmware reply split") << "split 99#PV" << ok;
        QTest::newRow("address replies split") << "split 13,15" << ok;
        // A cut MAC is no identity, so even the MAC field stays empty; the reply quoted in the
        // message appears with doubled quotes inside the quoted CSV field.
        QTest::newRow("MAC address cut short") << "mac 00-0E-C6"
                                               << ",v1.1.1[sim],,\"failed at status: the MAC "
                                                  "address reply \"\"00-0E-C6\"\" is not six "
                                                  "hexadecimal pairs\",";
        QTest::newRow("firmware cut short")
            << "firmware v1.1."
            << "00-0E-C6-12-34-56,v1.1.,,\"failed at status: the firmware reply \"\"v1.1.\"\" is "
               "not a version such as v1.1.1[...]\",";
        QTest::newRow("firmware empty")
            << "firmware "
            << "00-0E-C6-12-34-56,,,failed at status: no reply at 127.0.3.1,";
    }
    void cutReplies()
    {
        QFETCH(QString, fault);
        QFETCH(QString, result);
        talvex::sim::Options options;
        // "split 13,15" gives kind "split" and value "13,15"; "firmware " gives kind "firmware"
        // and an empty value.
        const QString kind = fault.section(u' ', 0, 0);
        const QString value = fault.section(u' ', 1);
        if (kind == "split") {
            options.faults.split = true;
            for (const QString &command : value.split(u',', Qt::SkipEmptyParts))
                options.faults.splitOnly.append(command.toLatin1());
        } else if (kind == "mac") {
            options.state.macAddress = value.toLatin1();
        } else {
            // Any kind other than split or mac sets the firmware.
            options.state.firmware = value.toLatin1();
        }
        startLine(2, options);
        CtlProcess ctl(arguments({"--count", "1"}));
        QVERIFY(ctl.finish(60000));
        // The expected exit status follows from the expected row: 0 only for a row containing
        // ",ok,".
        QCOMPARE(ctl.process.exitCode(), result.contains(",ok,") ? 0 : 1);
        QCOMPARE(rowsWithoutTime(inventoryPath), QStringList{result});
    }

    // How a run ends decides its exit status: 0 only when units ended, all succeeded and as many
    // as asked.
    void exitStatusOfTheRun_data()
    {
        QTest::addColumn<int>("units");              // of the line
        QTest::addColumn<QStringList>("extra");      // arguments
        QTest::addColumn<QByteArray>("interruptAt"); // SIGINT once stdout holds it this often
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("ended"); // units in the summary, all of them ok
        // The fragment each "waiting" event carries in --json output; interrupting on its nth
        // occurrence stops the run at a known point.
        const QByteArray waiting = "\"event\":\"waiting\"";
        QTest::newRow("--wait after every unit succeeded")
            << 2 << QStringList{"--wait", "1500"} << QByteArray() << 0 << 0 << 2;
        QTest::newRow("--wait without any unit")
            << 0 << QStringList{"--wait", "500"} << QByteArray() << 0 << 1 << 0;
        QTest::newRow("interrupted before the one unit of --count 1")
            << 0 << QStringList{"--count", "1"} << waiting << 1 << 1 << 0;
        QTest::newRow("interrupted short of --count")
            << 1 << QStringList{"--count", "2"} << waiting << 2 << 1 << 1;
        QTest::newRow("interrupted while an old unit is taken off the line")
            << 1 << QStringList{"--inventory-row", "00-0E-C6-12-34-56"}
            << QByteArray("\"event\":\"already\"") << 1 << 1 << 0;
    }
    void exitStatusOfTheRun()
    {
        QFETCH(int, units);
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, interruptAt);
        QFETCH(int, times);
        QFETCH(int, exitCode);
        QFETCH(int, ended);
        startLine(std::max(units, 1));
        QStringList args = arguments({"--json"});
        if (units == 0) // nothing ever answers at this factory address
            args[args.indexOf("--factory") + 1] = QStringLiteral("127.0.3.9");
        if (extra.first() == "--inventory-row")
            QVERIFY(writeFile(inventoryPath, kHeader + "2026-12-13T09:00:00Z," +
                                                 extra.last().toLatin1() + ",v1,127.0.4.9,ok,\n"));
        else
            args += extra;
        CtlProcess ctl(args);
        if (!interruptAt.isEmpty()) {
            // Waits up to 20 s until the fragment appears exactly `times` times before sending
            // SIGINT.
            QVERIFY(talvex::sim::test::waitUntil(
                [&] { return ctl.standardOutput().count(interruptAt) == times; }, 20000));
            ctl.signal(SIGINT);
        }
        QVERIFY(ctl.finish(60000));
        QCOMPARE(ctl.process.exitCode(), exitCode);
        const QJsonObject summary =
            QJsonDocument::fromJson(ctl.standardOutput().trimmed().split('\n').last()).object();
        QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
        QCOMPARE(summary.value("units").toInt(), ended);
        QCOMPARE(summary.value("ok").toInt(), ended);
        // The interrupted flag must be true exactly when the test sent SIGINT.
        QCOMPARE(summary.value("interrupted").toBool(), !interruptAt.isEmpty());
        if (extra.first() == "--wait")
            QVERIFY2(ctl.standardError().contains("no unit answered at"),
                     ctl.standardError().constData());
    }

    // Two runs on one inventory would give the same addresses: the second is refused, told
    // which process holds it, and sends nothing.
    void secondRunOnTheInventoryIsRefused()
    {
        startLine(1, {}, 60000);
        CtlProcess first(arguments({"--json"}));
        // Two "waiting" events show that the first run has finished its first unit and holds the
        // inventory.
        QVERIFY(talvex::sim::test::waitUntil(
            [&] { return first.standardOutput().count("\"event\":\"waiting\"") == 2; }, 20000));
        // Counted before the second run, so the comparison below proves the second run sent no
        // command.
        const int commands = int(line->unit(0).configCommands().size());
        CtlProcess second(arguments({"--count", "1"}));
        QVERIFY(second.finish());
        // Refused with status 2, the same status as the usage errors, and named by the first run's
        // process id.
        QCOMPARE(second.process.exitCode(), 2);
        QVERIFY2(
            second.standardError().contains(QStringLiteral("in use by talvex-ctl (process %1 on ")
                                                .arg(first.process.processId())
                                                .toLatin1()),
            second.standardError().constData());
        QCOMPARE(int(line->unit(0).configCommands().size()), commands);
        first.signal(SIGINT);
        QVERIFY(first.finish());
        // The first run's one unit is the only row.
        QCOMPARE(rowsWithoutTime(inventoryPath).size(), 1);
    }

    // A row that cannot be written once the unit is done stops the line, says where the unit is
    // and leaves the inventory readable.
    void rowThatCannotBeWrittenStopsTheLine()
    {
        const QByteArray before =
            kHeader + "2026-12-13T09:00:00Z,00-0E-C6-00-00-01,v1,127.0.4.9,ok,web\n";
        QVERIFY(writeFile(inventoryPath, before));
        startLine(2);
        // Built with false and started only at ctl.start() below, so the child modifier is set
        // before the process starts.
        CtlProcess ctl(arguments({"--count", "2"}), false);
        // The inventory may grow by the byte that proves it writable, not by a row.
        const rlim_t limit = rlim_t(before.size() + 1);
        // Runs in the child before the tool starts. SIGXFSZ is ignored, so a write past the limit
        // fails with an error instead of ending the process, and both the soft and the hard limit
        // are set.
        ctl.process.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
        ctl.start();
        QVERIFY(ctl.finish(60000));
        QCOMPARE(ctl.process.exitCode(), 1);
        QVERIFY2(
            ctl.standardError().contains(
                "00-0E-C6-12-34-56 is at 127.0.4.1 (\"ok\"), but its row could not be written: "),
            ctl.standardError().constData());
        // The file compares equal to before, so neither the proof byte nor part of a row is left.
        QCOMPARE(readFile(inventoryPath), before);
        // The second unit appeared, but only the first unit received an address.
        QCOMPARE(line->appeared(), 2);
        QCOMPARE(addressesSent(*line), QStringList{"127.0.4.1"});
    }

    // An inventory from an earlier run: its addresses, confirmed or not, are not given again,
    // and a unit it holds as done is named and waited for until it has left.
    void resumesFromTheInventory()
    {
        QVERIFY(writeFile(inventoryPath,
                          kHeader +
                              "2026-12-13T09:00:00Z,00-0E-C6-00-00-01,v1,127.0.4.1,ok,\n"
                              "2026-12-13T09:01:00Z,00-0E-C6-00-00-02,v1,127.0.4.2,\"address set, "
                              "not confirmed\",\n"
                              "2026-12-13T09:02:00Z,00-0E-C6-12-34-56,v1,127.0.4.3,ok,web\n"));
        startLine(2);
        CtlProcess ctl(arguments({"--count", "1"}));
        QVERIFY(talvex::sim::test::waitUntil(
            [&] { return ctl.standardError().contains("take it off the line"); }, 20000));
        QVERIFY2(ctl.standardError().contains(
                     "00-0E-C6-12-34-56 already provisioned at 127.0.4.3 \u2014 take it off "
                     "the line"),
                 ctl.standardError().constData());
        // Taken off the line by hand: it goes to 127.0.9.9, and the next unit comes.
        {
            talvex::sim::test::Peer config;
            QVERIFY(config.connectTo(QHostAddress(kFactory), line->configPort()));
            QCOMPARE(config.request("08127000009009"), QByteArray("OK"));
            config.send("33reset");
            QVERIFY(config.waitForClose());
        }
        QVERIFY(ctl.finish(60000));
        QVERIFY2(ctl.process.exitCode() == 0, ctl.standardError().constData());
        // Three seeded rows and one new one.
        QCOMPARE(rowsWithoutTime(inventoryPath).size(), 4);
        QCOMPARE(rowsWithoutTime(inventoryPath).last(),
                 QStringLiteral("00-0E-C6-12-34-57,v1.1.1[sim],127.0.4.4,ok,com2 web"));
    }

    // Ctrl-C while waiting for the next unit: the run ends with its summary; the unit done stays.
    void interruptWhileWaiting()
    {
        startLine(2, {}, 60000);
        CtlProcess ctl(arguments({"--json"}));
        // The second "waiting" event comes after the first unit is done.
        QVERIFY(talvex::sim::test::waitUntil(
            [&] { return ctl.standardOutput().count("\"event\":\"waiting\"") == 2; }, 20000));
        ctl.signal(SIGINT);
        QVERIFY(ctl.finish());
        // Without --count or --wait, an interrupt after one ok unit exits 0, unlike the --count
        // rows of exitStatusOfTheRun.
        QCOMPARE(ctl.process.exitCode(), 0);
        const QList<QByteArray> lines = ctl.standardOutput().trimmed().split('\n');
        const QJsonObject ended =
            QJsonDocument::fromJson(*std::find_if(lines.begin(), lines.end(),
                                                  [](const QByteArray &l) {
                                                      return l.contains("\"event\":\"ended\"");
                                                  }))
                .object();
        QCOMPARE(ended.value("result").toString(), QStringLiteral("ok"));
        QCOMPARE(ended.value("address").toString(), QStringLiteral("127.0.4.1"));
        // The whole summary object is compared, so an extra or missing key fails too.
        QCOMPARE(QJsonDocument::fromJson(lines.last()).object(),
                 (QJsonObject{{"event", "summary"},
                              {"units", 1},
                              {"ok", 1},
                              {"failed", 0},
                              {"error", ""},
                              {"interrupted", true}}));
        QCOMPARE(rowsWithoutTime(inventoryPath).size(), 1);
    }

    void usageErrors_data()
    {
        // "profile" and "inventory" as the option write the value into that file instead of the
        // command line.
        QTest::addColumn<QStringList>("replace"); // option, value
        QTest::addColumn<QString>("message");
        QTest::newRow("short factory") << QStringList{"--factory", "127.1"} << "\"127.1\"";
        QTest::newRow("range not a range")
            << QStringList{"--addresses", "127.0.4"} << "--addresses: \"127.0.4\"";
        QTest::newRow("range too large")
            << QStringList{"--addresses", "127.0.0.0-127.1.0.0"} << "more than 65536";
        QTest::newRow("restart timeout 0")
            << QStringList{"--restart-timeout", "0"} << "--restart-timeout wants";
        QTest::newRow("duplicate profile key")
            << QStringList{"profile", R"({"web": {"id": "a", "id": "b"}})"}
            << "web.id: \"web.id\" is given twice";
        QTest::newRow("not an inventory")
            << QStringList{"inventory", "mac,address\n"} << "not an inventory";
        QTest::newRow("inventory address that is not one")
            << QStringList{"inventory", QString::fromLatin1(kHeader) +
                                            "2026-12-13T09:00:00Z,00-0E-C6-00-00-01,v1,"
                                            "127.0.4.01,ok,\n"}
            << ":2: \"127.0.4.01\" is not an address";
        // Known before any unit is touched: a unit changed that no row records is lost.
        QTest::newRow("inventory in a folder that does not exist")
            << QStringList{"--inventory", dir.filePath("none/inventory.csv")}
            << "none/inventory.csv: cannot take the lock";
        // QFile::link does not replace an existing name, so any earlier link is removed first.
        // Opening /dev/full succeeds but writing to it fails with "No space left on device".
        const QString full = dir.filePath(QStringLiteral("full.csv"));
        QFile::remove(full);
        QFile::link(QStringLiteral("/dev/full"), full);
        QTest::newRow("inventory on a full device")
            << QStringList{"--inventory", full} << "full.csv: No space left on device";
        // Values that the gateway's text cannot carry would fail every unit.
        QTest::newRow("web id with a comma")
            << QStringList{"profile", R"({"web": {"id": "line,7"}})"} << "web.id";
        QTest::newRow("web password with a line feed")
            << QStringList{"profile", R"({"web": {"password": "line\n7"}})"} << "web.password";
        QTest::newRow("remote address with a leading zero")
            << QStringList{"profile", R"({"pair": {"remote_ip": "127.0.4.01"}})"}
            << "pair.remote_ip";
    }
    void usageErrors()
    {
        QFETCH(QStringList, replace);
        QFETCH(QString, message);
        startLine(1);
        QStringList args = arguments({"--count", "1"});
        // An option already in the base arguments has its value replaced; any other option is
        // appended with its value.
        if (replace.at(0) == "profile")
            QVERIFY(writeFile(profilePath, replace.at(1).toUtf8()));
        else if (replace.at(0) == "inventory")
            QVERIFY(writeFile(inventoryPath, replace.at(1).toUtf8()));
        else if (args.contains(replace.at(0)))
            args[args.indexOf(replace.at(0)) + 1] = replace.at(1);
        else
            args << replace;
        CtlProcess ctl(args);
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 2);
        QVERIFY2(ctl.standardError().contains(message.toUtf8()), ctl.standardError().constData());
        // A usage error must leave the unit untouched, with no configuration command at all.
        QCOMPARE(line->unit(0).configCommands(), QByteArrayList());
    }
};

QTEST_GUILESS_MAIN(TestCtlProvision)
#include "tst_ctl_provision.moc"
