// SPDX-License-Identifier: MIT
// talvex-ctl status, backup, apply, diff and command as a user runs them, against a simulated
// fleet on 127.0.1.x: what changes, what is sent, how each gateway fails, the exit codes.
#include "ctl_process.h"
#include "sim/fleet.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using talvex::ctl::test::CtlProcess;
using talvex::sim::Fleet;

namespace {

// The size of the fleet, and the count every summary line is expected to report.
constexpr int kGateways = 3;

// Differs from the simulator's start in can, com2, web and pair; equal in com1 and network.
const QByteArray kProfile = R"({
  "can":  { "specification": "2.0B", "baud_rate": "User Defined", "bit_timing": "031C",
            "acceptance_code": "12345678", "acceptance_mask": "000000FF",
            "error_response": true, "timestamp_response": false },
  "com1": { "baud_rate": 9600,   "data_bits": 8, "parity": "None", "stop_bits": 1 },
  "com2": { "baud_rate": 115200, "data_bits": 8, "parity": "Even", "stop_bits": 1 },
  "web":  { "id": "admin", "password": "secret" },
  "pair": { "enabled": true, "protocol": "TCP", "role": "Client", "remote_ip": "192.168.255.2" },
  "network": { "gateway": "192.168.255.254", "mask": "255.255.255.0" }
})";

// What each host's line reports after its address and two spaces when kProfile is applied to a
// simulator in its starting state.
const QString kChanged = QStringLiteral("changed: can, com2, web, pair  unchanged: com1, network");

// False when the file cannot be opened or not every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file reads as empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings commands a gateway received (queries left out).
QByteArrayList settingsReceived(talvex::sim::GatewaySimulator &gateway)
{
    // Keeps, in the order received, the commands with these prefixes and the exact command
    // 33reset; everything else the gateway was sent is left out.
    QByteArrayList settings;
    for (const QByteArray &command : gateway.configCommands()) {
        if (command.startsWith("99$") || command.startsWith("12") || command.startsWith("14") ||
            command.startsWith("08") || command == "33reset")
            settings << command;
    }
    return settings;
}

} // namespace

class TestCtlApply : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Fleet> fleet;
    QTemporaryDir dir;
    QString profilePath;

    QString host(int i) const { return fleet->address(i).toString(); }
    QStringList hosts() const
    {
        QStringList list;
        for (int i = 0; i < kGateways; ++i)
            list << host(i);
        return list;
    }
    // Appended to every run, so talvex-ctl finds the fleet's ports; --timeout 1000 keeps the
    // silent and unreachable cases short.
    QStringList ports() const
    {
        return {QStringLiteral("--config-port"), QString::number(fleet->configPort()),
                QStringLiteral("--data-port"),   QString::number(fleet->dataPort()),
                QStringLiteral("--timeout"),     QStringLiteral("1000")};
    }
    // Runs talvex-ctl to its end; its exit code.
    int run(const QStringList &arguments, QByteArray *out = nullptr, QByteArray *err = nullptr)
    {
        // -1 when talvex-ctl did not end within finish's wait or did not exit normally, a value no
        // test expects, so such a run always fails the compare.
        CtlProcess ctl(arguments + ports());
        if (!ctl.finish())
            return -1;
        if (out)
            *out = ctl.standardOutput();
        if (err)
            *err = ctl.standardError();
        return ctl.process.exitCode();
    }
    // The profile, then every host of the fleet, then the extra options.
    int apply(const QStringList &extra, QByteArray *out = nullptr, QByteArray *err = nullptr)
    {
        return run(QStringList{QStringLiteral("apply"), profilePath} + hosts() + extra, out, err);
    }

private Q_SLOTS:
    // The profile is written anew each time, since profileErrorSendsNothing overwrites it.
    void init()
    {
        QVERIFY(dir.isValid());
        talvex::sim::Options options;
        options.listen = QHostAddress(QStringLiteral("127.0.1.1"));
        fleet = std::make_unique<Fleet>(kGateways, options);
        QVERIFY2(fleet->start(), qPrintable(fleet->errorString()));
        profilePath = dir.filePath(QStringLiteral("profile.json"));
        QVERIFY(writeFile(profilePath, kProfile));
    }
    void cleanup() { fleet.reset(); }

    // The first apply changes what differs, in order; the second finds nothing to change.
    void applyThenNothingToChange()
    {
        QByteArray out;
        QCOMPARE(apply({}, &out), 0);
        for (int i = 0; i < kGateways; ++i)
            QVERIFY2(out.contains((host(i) + QStringLiteral("  ") + kChanged + u'\n').toUtf8()),
                     out.constData());
        QVERIFY(out.endsWith("3 gateways: 3 changed, 0 unchanged, 0 failed\n"));
        // Gateway 1 got exactly these five settings commands in this order; com1 and network,
        // equal already, add none, and no 33reset is among them.
        QCOMPARE(settingsReceived(fleet->gateway(1)),
                 (QByteArrayList{"99$P1141912345678000000FF10", "99$P1B04031C", "99$P02050B101",
                                 "99$PWPW06secret", "99$PPC03101"}));
        // The password from the profile did reach another gateway as well.
        QCOMPARE(fleet->gateway(2).state().webPassword, QByteArray("secret"));

        // So the second apply is judged only by what it sends itself.
        fleet->gateway(1).clearLogs();
        QCOMPARE(apply({}, &out), 0);
        QVERIFY2(out.contains("  unchanged: can, com1, com2, web, pair, network\n"),
                 out.constData());
        QVERIFY(out.endsWith("3 gateways: 0 changed, 3 unchanged, 0 failed: nothing to change\n"));
        QCOMPARE(settingsReceived(fleet->gateway(1)), QByteArrayList{});
    }

    void checkSendsNothing()
    {
        QByteArray out;
        // --check still exits 0 and reports "differs" with a line for each field, yet no gateway
        // is sent a settings command.
        QCOMPARE(apply({QStringLiteral("--check")}, &out), 0);
        QVERIFY2(out.contains("  differs: can, com2, web, pair  unchanged: com1, network\n"),
                 out.constData());
        QVERIFY(out.contains("    com2.parity: None -> Even\n"));
        for (int i = 0; i < kGateways; ++i)
            QCOMPARE(settingsReceived(fleet->gateway(i)), QByteArrayList{});

        // diff exits 1 when the profile differs, and lists the fields as before -> after, the
        // simulator's 1000K first.
        QCOMPARE(run({QStringLiteral("diff"), profilePath, host(0)}, &out), 1);
        QVERIFY(out.startsWith("can.baud_rate: 1000K -> User Defined\n"));
        QCOMPARE(settingsReceived(fleet->gateway(0)), QByteArrayList{});
    }

    // Each way a gateway fails, in the text line and in JSON, with exit code 1.
    void failures_data()
    {
        // fault picks the failure; line is a prefix of host 0's line after its address;
        // firstFailure is the start of the first reason in the JSON "failed" array, or empty when
        // the whole gateway fails with one error.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("firstFailure");
        QTest::newRow("refused") << "reject"
                                 << "  unchanged: com1, network  failed: can (refused "
                                    "by the gateway), com2 (refused by the gateway)"
                                 << "refused by the gateway";
        QTest::newRow("acknowledged, not changed")
            << "ack-only"
            << "  unchanged: com1, network  failed: can (verify: baud_rate is 1000K"
            << "verify: baud_rate is 1000K, wanted User Defined";
        QTest::newRow("no reply") << "silent"
                                  << "  failed: status read: no reply"
                                  << "";
        QTest::newRow("old firmware")
            << "firmware"
            << "  changed: can, com2  unchanged: com1, network  failed: web (not "
               "offered by firmware v1.0.4[old]), pair (not offered"
            << "not offered by firmware v1.0.4[old]";
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(QString, firstFailure);
        // reject, ackOnly and silentAfter act on the whole fleet; the old firmware is set on each
        // gateway one by one.
        if (fault == QLatin1String("reject"))
            fleet->faults().reject = true;
        else if (fault == QLatin1String("ack-only"))
            fleet->faults().ackOnly = true;
        else if (fault == QLatin1String("silent"))
            fleet->faults().silentAfter = 0;
        else
            for (int i = 0; i < kGateways; ++i)
                fleet->gateway(i).state().firmware = "v1.0.4[old]";

        QByteArray out;
        // Exit 1 whenever any gateway fails.
        QCOMPARE(apply({}, &out), 1);
        QVERIFY2(out.contains((host(0) + line).toUtf8()), out.constData());
        // Even the old-firmware row, where can and com2 were changed, counts all three as failed:
        // one failed section fails the gateway.
        QVERIFY(out.endsWith("3 gateways: 0 changed, 0 unchanged, 3 failed\n"));

        QCOMPARE(apply({QStringLiteral("--json")}, &out), 1);
        const QJsonArray array = QJsonDocument::fromJson(out).array();
        QCOMPARE(array.size(), kGateways);
        const QJsonObject first = array.at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("host")).toString(), host(0));
        // Read with true as its default, so a missing "ok" fails the check as well.
        QCOMPARE(first.value(QStringLiteral("ok")).toBool(true), false);
        if (firstFailure.isEmpty()) {
            QCOMPARE(first.value(QStringLiteral("error")).toString(),
                     QStringLiteral("status read: no reply"));
        } else {
            const QJsonObject failed =
                first.value(QStringLiteral("failed")).toArray().at(0).toObject();
            QVERIFY2(failed.value(QStringLiteral("reason")).toString().startsWith(firstFailure),
                     qPrintable(failed.value(QStringLiteral("reason")).toString()));
        }
    }

    // A host that does not answer among those that do: the others are still done.
    void unreachableAmongReachable()
    {
        QByteArray out;
        // Nothing of the fleet listens there.
        const QString absent = QStringLiteral("127.0.1.200");
        // --jobs 1 takes the hosts one at a time, so the absent host lies between two that answer,
        // and host 2 is still done after it fails.
        QCOMPARE(run(QStringList{QStringLiteral("apply"), profilePath, host(0), absent, host(2),
                                 QStringLiteral("--jobs"), QStringLiteral("1")},
                     &out),
                 1);
        QVERIFY2(out.contains((absent + QStringLiteral("  failed: unreachable")).toUtf8()),
                 out.constData());
        QVERIFY(out.contains((host(2) + QStringLiteral("  ") + kChanged).toUtf8()));
        QVERIFY(out.endsWith("3 gateways: 2 changed, 0 unchanged, 1 failed\n"));
    }

    // At --jobs 1 the gateways still open their connections side by side: the pause between a
    // gateway's two channels holds none of the slots for talking. Then each is read in turn.
    void gatewaysShareThePauseBeforeTalking()
    {
        CtlProcess ctl(QStringList{QStringLiteral("status")} + hosts() +
                       QStringList{QStringLiteral("--jobs"), QStringLiteral("1")} + ports());
        // All three gateways must hold a data connection at the same time while talvex-ctl runs,
        // though --jobs 1 lets it talk to only one at a time.
        QVERIFY(talvex::sim::test::waitUntil([this] {
            for (int i = 0; i < kGateways; ++i)
                if (fleet->gateway(i).dataClientCount() == 0)
                    return false;
            return true;
        }));
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        const QByteArray out = ctl.standardOutput();
        QVERIFY2(out.endsWith(QByteArray::number(kGateways) +
                              " gateways: " + QByteArray::number(kGateways) + " read, 0 failed\n"),
                 out.constData());
    }

    // A profile error is found before anything is sent to any gateway.
    void profileErrorSendsNothing()
    {
        // A baud rate the profile does not accept; the error must name the file and the field, and
        // mention User Defined.
        QVERIFY(writeFile(profilePath, R"({"can": {"baud_rate": "300K"}})"));
        QByteArray err;
        // Exit 2 for a bad profile, against 1 for a failed gateway.
        QCOMPARE(apply({}, nullptr, &err), 2);
        QVERIFY2(err.contains((profilePath + QStringLiteral(": can.baud_rate: ")).toUtf8()),
                 err.constData());
        QVERIFY(err.contains("User Defined"));
        // Not even a query: the profile is checked before any gateway is contacted.
        QCOMPARE(fleet->gateway(0).configCommands(), QByteArrayList{});
        // apply with no hosts also exits 2.
        QCOMPARE(run({QStringLiteral("apply"), profilePath}), 2);
    }

    // backup -> apply -> backup gives the same file, owner-only.
    void backupApplyBackup()
    {
        const QString first = dir.filePath(QStringLiteral("first.json"));
        const QString second = dir.filePath(QStringLiteral("second.json"));
        QCOMPARE(apply({}), 0);
        QCOMPARE(run({QStringLiteral("backup"), host(0), QStringLiteral("-o"), first}), 0);
        // Read and write for the owner only, as the file holds the web password.
        QCOMPARE(QFile::permissions(first), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(readFile(first).contains("\"password\": \"secret\""));
        QByteArray applied;
        // Host 1 already has the profile from the first apply, so applying the backup changes
        // nothing there.
        QCOMPARE(run({QStringLiteral("apply"), first, host(1)}, &applied), 0);
        QVERIFY2(
            applied.endsWith("1 gateway: 0 changed, 1 unchanged, 0 failed: nothing to change\n"),
            applied.constData());
        QCOMPARE(run({QStringLiteral("backup"), host(1), QStringLiteral("-o"), second}), 0);
        // Byte-equal backups: applying a backup gives back the same settings.
        QCOMPARE(readFile(second), readFile(first));

        QByteArray out;
        // Without -o the backup goes to stdout, and --no-secrets leaves out the password but keeps
        // the web id.
        QCOMPARE(run({QStringLiteral("backup"), host(1), QStringLiteral("--no-secrets")}, &out), 0);
        QVERIFY(!out.contains("password"));
        QVERIFY(out.contains("\"id\": \"admin\""));
    }

    // A gateway's text reaches a terminal escaped: an escape sequence or a line feed in it is
    // shown, never obeyed. The JSON output escapes it by its own rules.
    void gatewayTextIsEscaped_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("shown");
        // shown is the text expected in the output: ESC as \x1b, the backslash as \x5c and byte
        // 0x9b as \x9b.
        QTest::newRow("status") << QStringList{QStringLiteral("status")}
                                << QByteArray(
                                       "firmware v1\\x1b[2J\\x5cx\\x9b1m  configuration mode");
        QTest::newRow("command") << QStringList{QStringLiteral("command"), QStringLiteral("99#PV")}
                                 << QByteArray("v1\\x1b[2J\\x5cx\\x9b1m\n");
    }
    void gatewayTextIsEscaped()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, shown);
        // The literal is split so that the hex escape \x9b ends there; written as one, "\x9b1m"
        // would take the 1 into the escape.
        fleet->gateway(0).state().firmware = "v1\x1b[2J\\x\x9b"
                                             "1m";
        QByteArray out;
        QStringList arguments{command.constFirst(), host(0)};
        arguments += command.mid(1);
        QCOMPARE(run(arguments, &out), 0);
        QVERIFY2(out.contains(shown), out.constData());
        QVERIFY(!out.contains('\x1b'));
        // status prints the host's line and the summary, command one line; any extra line feed
        // from the gateway's text would raise the count.
        QCOMPARE(out.count('\n'), command.constFirst() == QLatin1String("status") ? 2 : 1);
    }

    void statusAndCommand()
    {
        QByteArray out;
        QCOMPARE(
            run(QStringList{QStringLiteral("status"), QStringLiteral("--json")} + hosts(), &out),
            0);
        const QJsonArray array = QJsonDocument::fromJson(out).array();
        QCOMPARE(array.size(), kGateways);
        // The web ID is shown, the password never.
        QVERIFY(out.contains("\"id\": \"admin\""));
        QVERIFY(!out.contains("password"));
        const QJsonObject second = array.at(1).toObject();
        // The fleet's MAC addresses go up by one per gateway: gateway 1 ends in 57 here, gateway 2
        // in 58 below.
        QCOMPARE(second.value(QStringLiteral("mac")).toString(),
                 QStringLiteral("00-0E-C6-12-34-57"));
        QCOMPARE(second.value(QStringLiteral("mode")).toString(), QStringLiteral("configuration"));
        QCOMPARE(second.value(QStringLiteral("firmware")).toString(),
                 QStringLiteral("v1.1.1[sim]"));
        QCOMPARE(second.value(QStringLiteral("com_status")).toArray().at(1).toString(),
                 QStringLiteral("115200,8,N,1"));
        QCOMPARE(second.value(QStringLiteral("settings"))
                     .toObject()
                     .value(QStringLiteral("com1"))
                     .toObject()
                     .value(QStringLiteral("baud_rate"))
                     .toInt(),
                 9600);

        const QString list = dir.filePath(QStringLiteral("hosts"));
        // A hosts file with a comment line, a comment after the host and a blank line: only host 2
        // is read from it.
        QVERIFY(writeFile(
            list,
            (QStringLiteral("# line\n") + host(2) + QStringLiteral("  # third\n\n")).toUtf8()));
        QCOMPARE(run({QStringLiteral("status"), QStringLiteral("--hosts"), list}, &out), 0);
        QVERIFY2(out.startsWith((host(2) + QStringLiteral("  firmware v1.1.1[sim]  configuration "
                                                          "mode  MAC 00-0E-C6-12-34-58"))
                                    .toUtf8()),
                 out.constData());
        QVERIFY2(out.endsWith("1 gateway: 1 read, 0 failed\n"), out.constData());

        QCOMPARE(run({QStringLiteral("command"), host(0), QStringLiteral("99#PV")}, &out), 0);
        QCOMPARE(out, QByteArray("v1.1.1[sim]\n"));
        // With no replies at all the raw command exits 1.
        fleet->faults().silentAfter = 0;
        QCOMPARE(run({QStringLiteral("command"), host(0), QStringLiteral("99#PV")}), 1);
    }

    // A restart answers by closing the connection: that is its success. A gateway that neither
    // answers nor closes has not restarted.
    void rawRestartCommand_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("restarts") << false << 0;
        QTest::newRow("silent gateway") << true << 1;
    }
    void rawRestartCommand()
    {
        QFETCH(bool, silent);
        QFETCH(int, exitCode);
        if (silent)
            fleet->faults().silentAfter = 0;
        // Watches gateway 1's restarted signal, which a silent gateway must never emit.
        QSignalSpy restarted(&fleet->gateway(1), &talvex::sim::GatewaySimulator::restarted);
        QByteArray out, err;
        QCOMPARE(run({QStringLiteral("command"), host(1), QStringLiteral("33reset")}, &out, &err),
                 exitCode);
        // Either way nothing goes to stdout; a successful restart is reported on stderr.
        QVERIFY(out.isEmpty());
        if (silent) {
            QVERIFY(!fleet->gateway(1).isRestarting() && restarted.isEmpty());
        } else {
            QVERIFY2(err.contains("restarting"), err.constData());
            QVERIFY(!restarted.isEmpty() || restarted.wait(5000));
        }
    }
};

QTEST_GUILESS_MAIN(TestCtlApply)
#include "tst_ctl_apply.moc"
