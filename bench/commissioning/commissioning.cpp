// SPDX-License-Identifier: MIT
// Benchmark: commissioning with talvex-ctl against the simulator, both as the programs a user
// starts, each figure the wall time of one talvex-ctl command from its start to its exit:
// - scan: `talvex-ctl scan` of a /24 (254 addresses on loopback) that holds 20 simulated gateways
//   (talvex-gateway-sim --fleet 20), at the defaults (--jobs 128, --timeout 500); every gateway
//   must be found; the median of several rounds;
// - provision: `talvex-ctl provision --count 20` of a line of 20 new units
//   (talvex-gateway-sim --line 20 --arrive-ms 0), each given a profile, an address and a restart
//   and verified there; all 20 rows must be "ok" at 20 addresses. The figure is the time per unit
//   beyond the simulator's restart pause, which a real unit's boot replaces.
// Usage: bench_commissioning [rounds]   (default 5 scan rounds, 1 provisioning run)
#include "bench_program.h"
#include "bench_result.h"
#include "tree_paths.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

using talvex::bench::die;
using talvex::bench::Program;
using talvex::bench::Run;
using talvex::bench::runToEnd;

namespace {

constexpr int kGateways = 20;
constexpr int kUnits = 20;
constexpr int kRestartMs = 300;
constexpr int kRunLimitMs = 300000;

// One talvex-ctl command to its end; dies unless it exits 0.
Run runCtl(const QStringList &arguments)
{
    return runToEnd(talvex::tree::program(TALVEX_CTL_PROGRAM), arguments, kRunLimitMs);
}

QStringList portsOf(Program &simulator)
{
    return {QStringLiteral("--config-port"),
            simulator.waitFor(QStringLiteral("configuration port (\\d+)")),
            QStringLiteral("--data-port"), simulator.waitFor(QStringLiteral("data port (\\d+)"))};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void benchScan(int rounds)
{
    Program fleet(talvex::tree::program(TALVEX_SIM_PROGRAM),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.7.1"),
                   QStringLiteral("--fleet"), QString::number(kGateways),
                   QStringLiteral("--config-port"), QStringLiteral("0"),
                   QStringLiteral("--data-port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    const QStringList ports = portsOf(fleet);
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const Run run = runCtl(
            QStringList{QStringLiteral("scan"), QStringLiteral("127.0.7.0/24")} + ports.mid(0, 2));
        const int found = int(run.out.count('\n'));
        if (found != kGateways)
            die("scan found " + std::to_string(found) + " gateways, not " +
                std::to_string(kGateways));
        seconds.push_back(run.seconds);
    }
    std::printf("scan of 127.0.7.0/24 with %d gateways: median %.3f s, best %.3f s (%d rounds)\n",
                kGateways, median(seconds), *std::min_element(seconds.begin(), seconds.end()),
                rounds);
    talvex::bench::result("scan of a /24 with 20 gateways", median(seconds), 3, "s", "<= 1.5");
    talvex::bench::result("scan: gateways found", kGateways, 0, "gateways", "20");
}

void benchProvision()
{
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("profile.json"));
    const QString inventory = dir.filePath(QStringLiteral("inventory.csv"));
    QFile file(profile);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"web": {"password": "line7"}, "com2": {"parity": "Even"}})") < 0)
        die("cannot write the profile");
    file.close();
    Program line(talvex::tree::program(TALVEX_SIM_PROGRAM),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.8.1"), QStringLiteral("--line"),
                  QString::number(kUnits), QStringLiteral("--restart-ms"),
                  QString::number(kRestartMs), QStringLiteral("--arrive-ms"), QStringLiteral("0"),
                  QStringLiteral("--config-port"), QStringLiteral("0"),
                  QStringLiteral("--data-port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    const Run run =
        runCtl(QStringList{QStringLiteral("provision"), profile, QStringLiteral("--factory"),
                           QStringLiteral("127.0.8.1"), QStringLiteral("--addresses"),
                           QStringLiteral("127.0.9.1-254"), QStringLiteral("--inventory"),
                           inventory, QStringLiteral("--count"), QString::number(kUnits)} +
               portsOf(line));
    QFile rows(inventory);
    if (!rows.open(QIODevice::ReadOnly))
        die("no inventory");
    QSet<QByteArray> addresses;
    const QList<QByteArray> lines = rows.readAll().trimmed().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        if (fields.size() != 6 || fields.at(4) != "ok")
            die("inventory row not ok: " + lines.at(i).toStdString());
        addresses.insert(fields.at(3));
    }
    if (addresses.size() != kUnits)
        die("inventory holds " + std::to_string(addresses.size()) + " addresses, not " +
            std::to_string(kUnits));
    const double perUnit = run.seconds / kUnits;
    const double beyond = perUnit - kRestartMs / 1000.0;
    std::printf("provision of %d units: %.2f s in all, %.3f s per unit, %.3f s per unit beyond "
                "the %d ms restart pause\n",
                kUnits, run.seconds, perUnit, beyond, kRestartMs);
    talvex::bench::result("provision of 20 units, in all", run.seconds, 2, "s");
    talvex::bench::result("provision: per unit beyond the restart pause", beyond, 3, "s", "<= 0.6");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_commissioning"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    benchScan(rounds);
    benchProvision();
    return 0;
}
