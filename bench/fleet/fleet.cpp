// SPDX-License-Identifier: MIT
// Benchmark: talvex-ctl reading the status of 1 and of 100 simulated gateways, and applying a
// profile to 100 of them twice (the second run must change nothing).
//
// The simulator fleet (talvex-gateway-sim --fleet, on 127.0.1.1 and up) and talvex-ctl run as the
// programs a user starts, each in its own process, so every figure is the wall time of one
// talvex-ctl command from its start to its exit, as a user would time it:
// - status: `talvex-ctl status --hosts FILE` of 1 and of 100 gateways, alternately, the median
//   of several rounds; at the default --jobs (16) and at --jobs 100;
// - apply: a fresh fleet each round; the profile applied to 1 gateway, then to 100, then to the
//   same 100 again; each gateway's report must name every section changed (sent, read back and
//   verified by talvex-ctl) on the first run and none on the second; between the two runs a
//   status read compares every setting with the profile on its own;
// - the same apply at --jobs 100 on a further fresh fleet.
// Usage: bench_fleet [rounds]   (default 5 status rounds, 3 apply rounds)
#include "bench_program.h"
#include "bench_result.h"
#include "tree_paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using talvex::bench::die;
using talvex::bench::Program;
using talvex::bench::Run;
using talvex::bench::runToEnd;

namespace {

constexpr int kGateways = 100;
constexpr int kDefaultJobs = 16; // talvex-ctl's default --jobs
constexpr int kManyJobs = kGateways;
// What every gateway waits between opening its data and its configuration channel. A gateway
// that waits holds none of talvex-ctl's --jobs slots, so the 100 gateways share one such wait at
// any --jobs.
constexpr int kChannelWaitMs = 200;
constexpr int kRunLimitMs = 120000;
const QHostAddress kFirstAddress(QStringLiteral("127.0.1.1"));

// Differs from a fresh simulated gateway in every section it names, so that apply sends each.
const QByteArray kProfile = R"({
  "can":  { "specification": "2.0B", "baud_rate": "User Defined", "bit_timing": "031C",
            "acceptance_code": "12345678", "acceptance_mask": "000000FF",
            "error_response": true, "timestamp_response": false },
  "com1": { "baud_rate": 19200,  "data_bits": 8, "parity": "Odd",  "stop_bits": 1 },
  "com2": { "baud_rate": 115200, "data_bits": 8, "parity": "Even", "stop_bits": 1 },
  "web":  { "id": "admin", "password": "secret" },
  "pair": { "enabled": true, "protocol": "TCP", "role": "Client", "remote_ip": "192.168.255.2" }
})";
const QStringList kSections = {QStringLiteral("can"), QStringLiteral("com1"),
                               QStringLiteral("com2"), QStringLiteral("web"),
                               QStringLiteral("pair")};

QString address(int index)
{
    return QHostAddress(kFirstAddress.toIPv4Address() + quint32(index)).toString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        die("cannot write " + path.toStdString());
}

// A host list of count gateways from the index first.
QString hostsFile(const QTemporaryDir &dir, const QString &name, int first, int count)
{
    QByteArray text = "# simulated gateways\n";
    for (int i = first; i < first + count; ++i)
        text += address(i).toLatin1() + '\n';
    const QString path = dir.filePath(name);
    writeFile(path, text);
    return path;
}

// talvex-gateway-sim --fleet size from 127.0.1.1, on ports it picks.
class SimulatorFleet {
public:
    explicit SimulatorFleet(int size)
        : program_(talvex::tree::program(TALVEX_SIM_PROGRAM),
                   {QStringLiteral("--fleet"), QString::number(size), QStringLiteral("--listen"),
                    kFirstAddress.toString(), QStringLiteral("--config-port"), QStringLiteral("0"),
                    QStringLiteral("--data-port"), QStringLiteral("0"), QStringLiteral("--quiet")})
    {
        const QString config = program_.waitFor(QStringLiteral("configuration port (\\d+)"));
        const QString data = program_.waitFor(QStringLiteral("data port (\\d+)"));
        ports_ = {QStringLiteral("--config-port"), config, QStringLiteral("--data-port"), data};
    }
    // talvex-ctl's options that aim it at this fleet.
    const QStringList &ports() const { return ports_; }

private:
    Program program_;
    QStringList ports_;
};

// One talvex-ctl command to its end; dies unless it exits 0.
Run runCtl(const QStringList &arguments)
{
    return runToEnd(talvex::tree::program(TALVEX_CTL_PROGRAM), arguments, kRunLimitMs);
}

QJsonArray jsonArray(const Run &run, qsizetype size)
{
    const QJsonDocument document = QJsonDocument::fromJson(run.out);
    if (!document.isArray() || document.array().size() != size)
        die("talvex-ctl did not print a JSON array of " + std::to_string(size) +
            " gateways: " + run.out.left(500).toStdString());
    return document.array();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What one apply run did to its gateways, from its JSON report.
struct ApplyCounts {
    int allChanged = 0;   // ok, every section of the profile changed (and so verified)
    int anyChanged = 0;   // at least one section changed
    int allUnchanged = 0; // ok, every section found as wanted
    int failed = 0;
    int sectionsChanged = 0;
};

ApplyCounts countApply(const QJsonArray &reports)
{
    ApplyCounts counts;
    for (const QJsonValue &value : reports) {
        const QJsonObject report = value.toObject();
        QStringList changed, unchanged;
        for (const QJsonValue &section : report.value(QStringLiteral("changed")).toArray())
            changed << section.toString();
        for (const QJsonValue &section : report.value(QStringLiteral("unchanged")).toArray())
            unchanged << section.toString();
        const bool ok = report.value(QStringLiteral("ok")).toBool() &&
                        report.value(QStringLiteral("failed")).toArray().isEmpty();
        counts.failed += ok ? 0 : 1;
        counts.allChanged += ok && changed == kSections ? 1 : 0;
        counts.allUnchanged += ok && unchanged == kSections ? 1 : 0;
        counts.anyChanged += changed.isEmpty() ? 0 : 1;
        counts.sectionsChanged += int(changed.size());
    }
    return counts;
}

// The profile's keys that a status read shows (the web password stays out of it).
int keysShownByStatus(const QJsonObject &profile)
{
    int keys = 0;
    for (const QString &section : profile.keys())
        keys += int(profile.value(section).toObject().size());
    return keys - 1;
}

// Settings that the gateways' status shows as the profile wants them, compared key by key.
int settingsAsInProfile(const QJsonArray &statuses, const QJsonObject &profile)
{
    int matching = 0;
    for (const QJsonValue &status : statuses) {
        const QJsonObject settings = status.toObject().value(QStringLiteral("settings")).toObject();
        for (const QString &section : profile.keys()) {
            const QJsonObject wanted = profile.value(section).toObject();
            const QJsonObject actual = settings.value(section).toObject();
            for (const QString &key : wanted.keys())
                matching += actual.contains(key) && actual.value(key) == wanted.value(key) ? 1 : 0;
        }
    }
    return matching;
}

QString share(int count, int of)
{
    return QStringLiteral("%1/%2").arg(count).arg(of);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int statusRounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (statusRounds < 1) {
        std::fprintf(stderr, "usage: bench_fleet [rounds]\n");
        return 2;
    }
    const int applyRounds = std::max(1, (statusRounds + 1) / 2);

    QTemporaryDir dir;
    if (!dir.isValid())
        die("no temporary directory");
    const QString profilePath = dir.filePath(QStringLiteral("profile.json"));
    writeFile(profilePath, kProfile);
    const QJsonObject profile = QJsonDocument::fromJson(kProfile).object();
    const QString one = hostsFile(dir, QStringLiteral("one"), 0, 1);
    const QString hundred = hostsFile(dir, QStringLiteral("hundred"), 0, kGateways);
    // Apply to a single gateway goes to a 101st, so that the 100 stay as they started.
    const QString spare = hostsFile(dir, QStringLiteral("spare"), kGateways, 1);
    const QStringList manyJobs = {QStringLiteral("--jobs"), QString::number(kManyJobs)};

    std::vector<double> startTimes;
    for (int i = 0; i < statusRounds; ++i)
        startTimes.push_back(runCtl({QStringLiteral("--version")}).seconds);

    // Status, 1 and 100 gateways in turn, so that the machine's other work falls on both alike.
    std::vector<double> status1, status100, status100Many;
    {
        const SimulatorFleet fleet(kGateways);
        const auto status = [&](const QString &hosts, int count, const QStringList &extra) {
            const Run run =
                runCtl(QStringList{QStringLiteral("status"), QStringLiteral("--hosts"), hosts} +
                       extra + fleet.ports());
            const QByteArray summary =
                QStringLiteral("%1 gateways: %1 read, 0 failed\n").arg(count).toLatin1();
            if (!run.out.endsWith(summary))
                die("status: " + run.out.right(300).toStdString());
            return run.seconds;
        };
        for (int i = 0; i < statusRounds; ++i) {
            status1.push_back(status(one, 1, {}));
            status100.push_back(status(hundred, kGateways, {}));
            status100Many.push_back(status(hundred, kGateways, manyJobs));
        }
    }

    // Apply, on a fresh fleet each round.
    const auto apply = [&](const SimulatorFleet &fleet, const QString &hosts, int count,
                           const QStringList &extra, double &seconds) {
        const Run run =
            runCtl(QStringList{QStringLiteral("apply"), profilePath, QStringLiteral("--hosts"),
                               hosts, QStringLiteral("--json")} +
                   extra + fleet.ports());
        seconds = run.seconds;
        return countApply(jsonArray(run, count));
    };
    const int settingsWanted = keysShownByStatus(profile) * kGateways;
    std::vector<double> apply1, first, second, firstMany, secondMany;
    int verifiedLeast = kGateways, verifiedManyLeast = kGateways;
    int sectionsLeast = kGateways * int(kSections.size());
    int settingsLeast = settingsWanted;
    int changedAgainMost = 0, changedAgainManyMost = 0;
    for (int i = 0; i < applyRounds; ++i) {
        {
            const SimulatorFleet fleet(kGateways + 1);
            double seconds = 0;
            if (apply(fleet, spare, 1, {}, seconds).allChanged != 1)
                die("apply to one gateway did not change every section");
            apply1.push_back(seconds);

            const ApplyCounts firstRun = apply(fleet, hundred, kGateways, {}, seconds);
            first.push_back(seconds);
            verifiedLeast = std::min(verifiedLeast, firstRun.allChanged);
            sectionsLeast = std::min(sectionsLeast, firstRun.sectionsChanged);

            const Run readBack =
                runCtl(QStringList{QStringLiteral("status"), QStringLiteral("--json"),
                                   QStringLiteral("--hosts"), hundred} +
                       fleet.ports());
            settingsLeast = std::min(settingsLeast,
                                     settingsAsInProfile(jsonArray(readBack, kGateways), profile));

            const ApplyCounts secondRun = apply(fleet, hundred, kGateways, {}, seconds);
            second.push_back(seconds);
            changedAgainMost = std::max(changedAgainMost, secondRun.anyChanged);
            if (secondRun.allUnchanged != kGateways)
                die("the second apply did not find every section as wanted on every gateway");
        }
        {
            const SimulatorFleet fleet(kGateways);
            double seconds = 0;
            verifiedManyLeast = std::min(
                verifiedManyLeast, apply(fleet, hundred, kGateways, manyJobs, seconds).allChanged);
            firstMany.push_back(seconds);
            changedAgainManyMost =
                std::max(changedAgainManyMost,
                         apply(fleet, hundred, kGateways, manyJobs, seconds).anyChanged);
            secondMany.push_back(seconds);
        }
    }

    const double start = median(startTimes);
    const double s1 = median(status1), s100 = median(status100), s100Many = median(status100Many);
    const double a1 = median(apply1), a100 = median(first), again = median(second);
    const double a100Many = median(firstMany), againMany = median(secondMany);
    std::printf("medians of %d status rounds and %d apply rounds, in seconds of wall time per "
                "talvex-ctl command (program start to exit; talvex-ctl --version alone %.3f s)\n",
                statusRounds, applyRounds, start);
    std::printf("status: 1 gateway %.3f, 100 gateways %.3f at --jobs %d (%.2fx), %.3f at --jobs "
                "%d (%.2fx)\n",
                s1, s100, kDefaultJobs, s100 / s1, s100Many, kManyJobs, s100Many / s1);
    std::printf("apply: 1 gateway %.3f; 100 gateways %.3f (%d of %d verified, %d sections), "
                "again %.3f (%d changed) at --jobs %d; %.3f and %.3f at --jobs %d\n",
                a1, a100, verifiedLeast, kGateways, sectionsLeast, again, changedAgainMost,
                kDefaultJobs, a100Many, againMany, kManyJobs);
    std::printf("settings read back as in the profile, least of any round: %d of %d\n",
                settingsLeast, settingsWanted);
    std::printf("each gateway waits %d ms between its two connections, holding no --jobs slot: "
                "100 gateways share one such wait (%.1f s) at any --jobs\n",
                kChannelWaitMs, kChannelWaitMs / 1000.0);

    namespace bench = talvex::bench;
    bench::result("talvex-ctl --version (program start)", start, 3, "s");
    bench::result("status, 1 gateway", s1, 3, "s");
    bench::result("status, 100 gateways (--jobs 16)", s100, 3, "s");
    bench::result("status, 100 / 1 gateway (--jobs 16)", s100 / s1, 2, "x", "<= 3");
    bench::result("status, 100 gateways (--jobs 100)", s100Many, 3, "s");
    bench::result("status, 100 / 1 gateway (--jobs 100)", s100Many / s1, 2, "x", "<= 3");
    bench::result("apply, 1 gateway", a1, 3, "s");
    bench::result("apply, 100 gateways, first run (--jobs 16)", a100, 3, "s");
    bench::result("apply, 100 / 1 gateway (--jobs 16)", a100 / a1, 2, "x", "<= 3");
    bench::resultText("apply, first run: gateways changed and verified",
                      share(verifiedLeast, kGateways).toStdString(), "gateways",
                      share(kGateways, kGateways).toStdString());
    bench::resultText(
        "apply, first run: sections changed and verified",
        share(sectionsLeast, kGateways * int(kSections.size())).toStdString(), "sections",
        share(kGateways * int(kSections.size()), kGateways * int(kSections.size())).toStdString());
    bench::resultText("status after apply: settings as in the profile",
                      share(settingsLeast, settingsWanted).toStdString(), "settings",
                      share(settingsWanted, settingsWanted).toStdString());
    bench::result("apply, 100 gateways, second run (--jobs 16)", again, 3, "s");
    bench::result("apply, second run: gateways changed", changedAgainMost, 0, "gateways", "0");
    bench::result("apply, 100 gateways, first run (--jobs 100)", a100Many, 3, "s");
    bench::result("apply, 100 / 1 gateway (--jobs 100)", a100Many / a1, 2, "x", "<= 3");
    bench::resultText("apply, first run (--jobs 100): gateways changed and verified",
                      share(verifiedManyLeast, kGateways).toStdString(), "gateways",
                      share(kGateways, kGateways).toStdString());
    bench::result("apply, 100 gateways, second run (--jobs 100)", againMany, 3, "s");
    bench::result("apply, second run (--jobs 100): gateways changed", changedAgainManyMost, 0,
                  "gateways", "0");

    const bool correct = verifiedLeast == kGateways && verifiedManyLeast == kGateways &&
                         settingsLeast == settingsWanted && changedAgainMost == 0 &&
                         changedAgainManyMost == 0;
    return correct ? 0 : 1;
}
