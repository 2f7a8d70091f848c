// SPDX-License-Identifier: MIT
// The exporter's metrics model as Prometheus reads it (series per reading, label values from
// gateway text, drift, the password kept out) and the scan's service discovery file.
#include "ctl/fleet_run.h"
#include "ctl/prometheus_sd.h"
#include "gateway/exporter_metrics.h"
#include "protocol/address_target.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using talvex::gateway::ExporterMetrics;
using talvex::gateway::GatewayReading;
using talvex::gateway::GatewayStatus;

namespace {

const QString kHost = QStringLiteral("10.0.0.5");

GatewayStatus fullStatus(int baudRate)
{
    GatewayStatus s;
    s.mac = QStringLiteral("00-0E-C6-12-34-56");
    s.firmware = QStringLiteral("v1.1.1[x]");
    s.mode = 1;
    s.can = talvex::gateway::CanStatus{};
    s.can->specification = 1;
    s.can->baudRate = baudRate;
    s.pair = talvex::gateway::PairStatus{1, 0, 1};
    s.webId = QStringLiteral("admin");
    s.webPassword = QStringLiteral("Pw-s3cret");
    return s;
}

GatewayReading upReading(const GatewayStatus &status)
{
    GatewayReading r;
    r.up = true;
    r.seconds = 0.25;
    r.status = status;
    return r;
}

QString text(const ExporterMetrics &metrics)
{
    return QString::fromStdString(metrics.text());
}

// The sample lines of one metric name (no comments).
QStringList samples(const QString &all, const QString &name)
{
    QStringList lines;
    for (const QString &line : all.split(u'\n'))
        if (line.startsWith(name + u'{') || line.startsWith(name + u' '))
            lines << line;
    return lines;
}

} // namespace

class TestExporter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readingSeries_data();
    void readingSeries();
    void seriesFollowTheGateway();
    void gatewayTextBecomesASafeLabel();
    void driftPerSectionAndNoPassword();
    void exporterCounters();
    void trafficSeries();
    void discoveryFile();
    void roundsFollowEachOtherWhenBehind();
};

void TestExporter::readingSeries_data()
{
    QTest::addColumn<GatewayReading>("reading");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent"); // metric names without a sample

    QTest::newRow("up, 500K")
        << upReading(fullStatus(6))
        << QStringList{R"(talvex_up{gateway="10.0.0.5"} 1)",
                       R"(talvex_status_read_duration_seconds{gateway="10.0.0.5"} 0.25)",
                       R"(talvex_gateway_info{firmware="v1.1.1[x]",gateway="10.0.0.5",mac="00-0E-C6-12-34-56",mode="operation"} 1)",
                       R"(talvex_can_bit_rate_bits_per_second{gateway="10.0.0.5"} 500000)",
                       R"(talvex_pair_link_enabled{gateway="10.0.0.5"} 1)"}
        << QStringList{QStringLiteral("talvex_profile_drift")};
    QTest::newRow("up, User Defined")
        << upReading(fullStatus(talvex::protocol::kUserDefinedBaud))
        << QStringList{R"(talvex_up{gateway="10.0.0.5"} 1)"}
        << QStringList{QStringLiteral("talvex_can_bit_rate_bits_per_second")};
    GatewayReading down;
    down.seconds = 5;
    QTest::newRow("down")
        << down
        << QStringList{R"(talvex_up{gateway="10.0.0.5"} 0)",
                       R"(talvex_status_read_duration_seconds{gateway="10.0.0.5"} 5)"}
        << QStringList{QStringLiteral("talvex_gateway_info"),
                       QStringLiteral("talvex_can_bit_rate_bits_per_second"),
                       QStringLiteral("talvex_pair_link_enabled")};
}

void TestExporter::readingSeries()
{
    QFETCH(GatewayReading, reading);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    ExporterMetrics metrics;
    metrics.setReading(kHost, reading);
    const QString all = text(metrics);
    for (const QString &line : present)
        QVERIFY2(all.split(u'\n').contains(line), qPrintable(line + u'\n' + all));
    for (const QString &name : absent)
        QVERIFY2(samples(all, name).isEmpty(), qPrintable(name + u'\n' + all));
}

// A gateway read down loses what was known; read again with other firmware it has one info
// series, the new one: a stale label set would make two gateways of one.
void TestExporter::seriesFollowTheGateway()
{
    ExporterMetrics metrics;
    metrics.setReading(kHost, upReading(fullStatus(6)));
    metrics.setReading(kHost, GatewayReading{});
    QVERIFY(samples(text(metrics), QStringLiteral("talvex_gateway_info")).isEmpty());
    GatewayStatus updated = fullStatus(talvex::protocol::kUserDefinedBaud);
    updated.firmware = QStringLiteral("v1.2.0");
    metrics.setReading(kHost, upReading(fullStatus(6)));
    metrics.setReading(kHost, upReading(updated));
    const QString all = text(metrics);
    const QStringList info = samples(all, QStringLiteral("talvex_gateway_info"));
    QCOMPARE(info.size(), 1);
    QVERIFY2(info.front().contains(QLatin1String("firmware=\"v1.2.0\"")), qPrintable(all));
    QVERIFY(samples(all, QStringLiteral("talvex_can_bit_rate_bits_per_second")).isEmpty());
    // Another gateway has series of its own.
    metrics.setReading(QStringLiteral("10.0.0.6"), GatewayReading{});
    QCOMPARE(samples(text(metrics), QStringLiteral("talvex_up")).size(), 2);
}

void TestExporter::gatewayTextBecomesASafeLabel()
{
    GatewayStatus s = fullStatus(6);
    s.firmware = QStringLiteral("v1\"\\\n") + QChar(0) + QChar(0x1b) + QString(200, u'x');
    s.mac = QString::fromLatin1("\xff\xfe");
    ExporterMetrics metrics;
    metrics.setReading(kHost, upReading(s));
    const QStringList info = samples(text(metrics), QStringLiteral("talvex_gateway_info"));
    QCOMPARE(info.size(), 1);
    const QString line = info.front();
    // Quote, backslash and line feed escaped by the format; control characters replaced; long
    // text cut.
    QVERIFY2(line.contains(QLatin1String(R"(firmware="v1\"\\)")), qPrintable(line));
    QVERIFY2(!line.contains(QChar(0)) && !line.contains(QChar(0x1b)), qPrintable(line));
    const QString firmware = line.section(QLatin1String("firmware=\""), 1).section(u',', 0, 0);
    QVERIFY2(firmware.count(u'x') == 64 - 7, qPrintable(line));
    QVERIFY2(line.contains(QString::fromLatin1("mac=\"\xff\xfe\"")), qPrintable(line));
}

void TestExporter::driftPerSectionAndNoPassword()
{
    using talvex::gateway::Profile;
    GatewayStatus s = fullStatus(6);
    s.comRecord[0] = QStringLiteral("06107100");
    const Profile actual = talvex::gateway::profileOfStatus(s);
    QVERIFY(actual.com[0] && actual.com[0]->baudRate);
    Profile wanted;
    wanted.can.emplace().baudRate = 6; // as the gateway has it
    wanted.com[0].emplace().baudRate = (*actual.com[0]->baudRate + 1) % 12;
    wanted.web = Profile::Web{QStringLiteral("admin"), QStringLiteral("other-Pw")};
    GatewayReading reading = upReading(s);
    talvex::gateway::compareWithProfile(reading, wanted);
    QCOMPARE(reading.sections, (QStringList{"can", "com1", "web"}));

    ExporterMetrics metrics(QStringLiteral("1.2.3"));
    metrics.setReading(kHost, reading);
    const QString all = text(metrics);
    const QStringList drift = samples(all, QStringLiteral("talvex_profile_drift"));
    QCOMPARE(drift.size(), 3);
    QVERIFY2(drift.contains(R"(talvex_profile_drift{gateway="10.0.0.5",section="can"} 0)"),
             qPrintable(all));
    QVERIFY2(drift.contains(R"(talvex_profile_drift{gateway="10.0.0.5",section="com1"} 1)"),
             qPrintable(all));
    // The password differs, so web drifts; neither password shows anywhere.
    QVERIFY2(drift.contains(R"(talvex_profile_drift{gateway="10.0.0.5",section="web"} 1)"),
             qPrintable(all));
    QVERIFY(!all.contains(QLatin1String("s3cret")));
    QVERIFY(!all.contains(QLatin1String("other-Pw")));

    // A profile that names fewer sections leaves no series for the others.
    reading.sections = {QStringLiteral("can")};
    reading.drifted.clear();
    metrics.setReading(kHost, reading);
    QCOMPARE(samples(text(metrics), QStringLiteral("talvex_profile_drift")).size(), 1);
}

void TestExporter::exporterCounters()
{
    ExporterMetrics metrics(QStringLiteral("1.2.3"));
    QString all = text(metrics);
    QVERIFY2(all.contains(R"(talvex_exporter_status_reads_total{result="failure"} 0)"),
             qPrintable(all));
    QVERIFY2(all.contains(R"(talvex_exporter_build_info{version="1.2.3"} 1)"), qPrintable(all));
    metrics.setReading(kHost, upReading(fullStatus(6)));
    metrics.setReading(kHost, upReading(fullStatus(6)));
    metrics.setReading(QStringLiteral("10.0.0.6"), GatewayReading{});
    all = text(metrics);
    QVERIFY2(all.contains(R"(talvex_exporter_status_reads_total{result="success"} 2)"),
             qPrintable(all));
    QVERIFY2(all.contains(R"(talvex_exporter_status_reads_total{result="failure"} 1)"),
             qPrintable(all));
    // A probe's answer is the gateway's series only.
    ExporterMetrics probe;
    probe.setReading(kHost, upReading(fullStatus(6)));
    QVERIFY(!text(probe).contains(QLatin1String("talvex_exporter_")));
}

void TestExporter::trafficSeries()
{
    ExporterMetrics metrics;
    metrics.addReceivedFrames(kHost, 0, 0);
    QString all = text(metrics);
    QVERIFY2(all.contains(R"(talvex_can_frames_received_total{gateway="10.0.0.5"} 0)"),
             qPrintable(all));
    QVERIFY2(all.contains(R"(talvex_can_frames_sent_total{gateway="10.0.0.5"} 0)"),
             qPrintable(all));
    // No frame yet: no time of the last one (0 would read as "54 years ago").
    QVERIFY(samples(all, QStringLiteral("talvex_can_last_frame_timestamp_seconds")).isEmpty());
    metrics.addReceivedFrames(kHost, 3, 1700000000.5);
    metrics.addReceivedFrames(kHost, 2, 1700000001.25);
    metrics.setBusLoad(kHost, 0.42);
    all = text(metrics);
    QVERIFY2(all.contains(R"(talvex_can_frames_received_total{gateway="10.0.0.5"} 5)"),
             qPrintable(all));
    QVERIFY2(all.contains(
                 R"(talvex_can_last_frame_timestamp_seconds{gateway="10.0.0.5"} 1700000001.25)"),
             qPrintable(all));
    QVERIFY2(all.contains(R"(talvex_can_bus_load_ratio{gateway="10.0.0.5"} 0.42)"),
             qPrintable(all));
    metrics.setBusLoad(kHost, std::nullopt);
    QVERIFY(samples(text(metrics), QStringLiteral("talvex_can_bus_load_ratio")).isEmpty());
}

// One group per firmware and mode, gateways only; the file is replaced whole, and a file that
// cannot be written is an error.
void TestExporter::discoveryFile()
{
    using talvex::gateway::ScanResult;
    const auto gatewayAt = [](const char *address, const char *firmware, int mode) {
        ScanResult r;
        r.address = *talvex::protocol::parseDottedQuad(address);
        r.kind = ScanResult::Kind::Gateway;
        r.identity.firmware = firmware;
        r.identity.mode = mode;
        return r;
    };
    ScanResult other;
    other.address = *talvex::protocol::parseDottedQuad("10.0.0.7");
    other.kind = ScanResult::Kind::Other;
    const std::vector<ScanResult> results{gatewayAt("10.0.0.5", "v1.1.1", 0), other,
                                          gatewayAt("10.0.0.6", "v1.0.5", 1),
                                          gatewayAt("10.0.0.9", "v1.1.1", 0)};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gateways.json"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, ' ') + "[]");
    old.close();
    QCOMPARE(talvex::ctl::writePrometheusSd(path, results), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray groups = QJsonDocument::fromJson(file.readAll()).array();
    QCOMPARE(groups.size(), 2);
    QJsonObject expected1{{"targets", QJsonArray{"10.0.0.6"}},
                          {"labels", QJsonObject{{"firmware", "v1.0.5"}, {"mode", "operation"}}}};
    QJsonObject expected2{
        {"targets", QJsonArray{"10.0.0.5", "10.0.0.9"}},
        {"labels", QJsonObject{{"firmware", "v1.1.1"}, {"mode", "configuration"}}}};
    QCOMPARE(groups.at(0).toObject(), expected1);
    QCOMPARE(groups.at(1).toObject(), expected2);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"gateways.json"});

    QVERIFY(
        !talvex::ctl::writePrometheusSd(dir.filePath(QStringLiteral("no/such/dir/x.json")), results)
             .isEmpty());
}

// Rounds start on the ticks, one at a time; one that outlasts the interval is followed at its
// end by the next (not at the tick after, which would skip an interval), and the user is told
// once when the rounds fall behind and once when they keep up again.
void TestExporter::roundsFollowEachOtherWhenBehind()
{
    int started = 0;
    QList<bool> told;
    talvex::ctl::RoundClock clock([&] { ++started; }, [&](bool behind) { told << behind; });
    clock.tick();
    QCOMPARE(started, 1);
    clock.roundEnded();
    clock.roundEnded(); // a stray end starts nothing
    QCOMPARE(started, 1);
    clock.tick();
    QCOMPARE(started, 2);
    // Two ticks pass while the round runs: it is behind, and one round follows it.
    clock.tick();
    clock.tick();
    QCOMPARE(started, 2);
    QCOMPARE(told, QList<bool>{true});
    clock.roundEnded();
    QCOMPARE(started, 3);
    clock.roundEnded(); // within the interval: the next waits for the tick
    QCOMPARE(started, 3);
    clock.tick();
    QCOMPARE(started, 4);
    QCOMPARE(told, (QList<bool>{true, false}));
}

QTEST_GUILESS_MAIN(TestExporter)
#include "tst_exporter.moc"
