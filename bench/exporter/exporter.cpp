// SPDX-License-Identifier: MIT
// Benchmark: talvex-ctl exporter reading 1,000 simulated gateways every 15 s while /metrics is
// scraped every 5 s.
//
// The simulator fleet (talvex-gateway-sim --fleet 1000 from 127.0.30.1) and the exporter run as
// a user starts them. Three runs, each measured over INTERVALS whole read intervals (default 3,
// 45 s) from the middle of the first interval, so that the window holds exactly one round of
// reads per interval: a window that began with a round and ended just after the start of
// another would count a round too many.
// The runs:
// - all 1,000 gateways answer;
// - 10 % unreachable: 900 of them and 100 addresses where nothing listens;
// - 10 % silent: 900 of them and 100 gateways of a second fleet that accept the connections
//   but never answer a request (each holds a --jobs slot until its --timeout).
// Figures of each: the exporter's CPU time over the run as a share of one core (from
// /proc/PID/stat), its peak resident memory (VmHWM), the slowest and the median scrape of
// /metrics (request to last byte), the gateways up in the last scrape and the status reads done
// (the exporter's own counter).
// Usage: bench_exporter [INTERVALS]
#include "bench_program.h"
#include "bench_result.h"
#include "tree_paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using talvex::bench::die;
using talvex::bench::Program;

namespace {

constexpr int kGateways = 1000;
constexpr int kAway = 100;
// A third of Prometheus's default scrape interval: enough scrapes to see their spread, while
// their own cost stays the share a scraper adds.
constexpr int kScrapeMs = 5000;
// The exporter's default --interval.
constexpr int kIntervalMs = 15000;
const QHostAddress kFleet(QStringLiteral("127.0.30.1"));
const QHostAddress kSilentFleet(QStringLiteral("127.0.40.1"));
const QHostAddress kNobody(QStringLiteral("127.0.50.1"));

QString address(const QHostAddress &first, int index)
{
    return QHostAddress(first.toIPv4Address() + quint32(index)).toString();
}

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        die("cannot read the exporter's /proc stat");
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double peakMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        die("cannot read the exporter's /proc status");
    const auto match = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB"))
                           .match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toDouble() / 1024;
}

// One GET /metrics: the whole answer and how long it took.
QByteArray scrape(quint16 port, double &seconds)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        die("cannot connect to the exporter");
    socket.write("GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (!socket.waitForReadyRead(10000) && socket.state() == QAbstractSocket::ConnectedState)
            die("the exporter did not answer a scrape");
        answer += socket.readAll();
    }
    seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!answer.startsWith("HTTP/1.1 200"))
        die("scrape: " + answer.left(200).toStdString());
    return answer;
}

struct Figures {
    double cpuShare = 0, peakMiB = 0, slowestMs = 0, medianMs = 0;
    int up = 0, reads = 0;
};

Figures run(const QStringList &hosts, const QStringList &ports, int intervals,
            const QTemporaryDir &dir, const QString &name)
{
    const QString list = dir.filePath(name);
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly) || file.write(hosts.join(u'\n').toLatin1() + '\n') < 0)
        die("cannot write the host list");
    file.close();
    QProcess exporter;
    exporter.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    exporter.setReadChannel(QProcess::StandardError);
    exporter.start(talvex::tree::program(TALVEX_CTL_PROGRAM),
                   QStringList{QStringLiteral("exporter"), QStringLiteral("--hosts"), list,
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                       ports);
    if (!exporter.waitForStarted(30000))
        die("cannot start the exporter");
    QByteArray errors;
    quint16 port = 0;
    const QRegularExpression serving(QStringLiteral("serving http://[0-9.]+:(\\d+)/metrics"));
    while (port == 0) {
        if (!exporter.waitForReadyRead(30000))
            die("the exporter did not say where it serves");
        errors += exporter.readAllStandardError();
        const auto match = serving.match(QString::fromLatin1(errors));
        if (match.hasMatch())
            port = quint16(match.captured(1).toUInt());
    }
    const qint64 pid = exporter.processId();
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::vector<double> scrapes;
    QByteArray last;
    // Scrapes every kScrapeMs from the start; the CPU is counted over whole intervals from the
    // middle of the first, when the exporter's start is behind it.
    double cpuStart = -1;
    QElapsedTimer window;
    const qint64 windowStartMs = kIntervalMs / 2;
    const qint64 windowEndMs = windowStartMs + qint64(intervals) * kIntervalMs;
    const auto sleepUntil = [&sinceStart](qint64 ms) {
        if (const qint64 left = ms - sinceStart.elapsed(); left > 0)
            QThread::msleep(static_cast<unsigned long>(left));
    };
    for (qint64 next = 0; next < windowEndMs; next += kScrapeMs) {
        if (cpuStart < 0 && next > windowStartMs) {
            sleepUntil(windowStartMs);
            cpuStart = cpuSeconds(pid);
            window.start();
        }
        sleepUntil(next);
        double took = 0;
        last = scrape(port, took);
        scrapes.push_back(took);
        exporter.readAllStandardError(); // the down lines
    }
    sleepUntil(windowEndMs);
    Figures f;
    f.cpuShare = (cpuSeconds(pid) - cpuStart) / (double(window.nsecsElapsed()) / 1e9);
    f.peakMiB = peakMiB(pid);
    std::sort(scrapes.begin(), scrapes.end());
    f.slowestMs = scrapes.back() * 1000;
    f.medianMs = scrapes[scrapes.size() / 2] * 1000;
    auto ups = QRegularExpression(QStringLiteral("^talvex_up\\{[^}]*\\} 1$"),
                                  QRegularExpression::MultilineOption)
                   .globalMatch(QString::fromLatin1(last));
    while (ups.hasNext()) {
        ups.next();
        ++f.up;
    }
    const auto reads =
        QRegularExpression(
            QStringLiteral("talvex_exporter_status_reads_total\\{result=\"(?:success|"
                           "failure)\"\\} (\\d+)"))
            .globalMatch(QString::fromLatin1(last));
    for (auto it = reads; it.hasNext();)
        f.reads += it.next().captured(1).toInt();
    exporter.terminate();
    if (!exporter.waitForFinished(10000) || exporter.exitCode() != 0)
        die("the exporter did not end with exit status 0 on SIGTERM");
    return f;
}

void report(const char *what, const Figures &f, int expectedUp)
{
    std::printf("%-22s CPU %5.2f %% of a core  peak %6.1f MiB  scrape slowest %6.1f ms median "
                "%5.1f ms  up %d/%d  reads %d\n",
                what, f.cpuShare * 100, f.peakMiB, f.slowestMs, f.medianMs, f.up, expectedUp,
                f.reads);
    const std::string prefix = std::string("exporter ") + what + ": ";
    talvex::bench::result(prefix + "CPU", f.cpuShare * 100, 2, "% of a core", "<= 5");
    talvex::bench::result(prefix + "peak memory", f.peakMiB, 1, "MiB", "<= 100");
    talvex::bench::result(prefix + "slowest scrape", f.slowestMs, 1, "ms", "<= 100");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int intervals = argc > 1 ? std::atoi(argv[1]) : 3;
    if (intervals < 1) {
        std::fprintf(stderr, "usage: bench_exporter [INTERVALS >= 1]\n");
        return 2;
    }
    Program fleet(talvex::tree::program(TALVEX_SIM_PROGRAM),
                  {QStringLiteral("--fleet"), QString::number(kGateways),
                   QStringLiteral("--listen"), kFleet.toString(), QStringLiteral("--config-port"),
                   QStringLiteral("0"), QStringLiteral("--data-port"), QStringLiteral("0"),
                   QStringLiteral("--quiet")});
    const QString config = fleet.waitFor(QStringLiteral("configuration port (\\d+)"));
    const QString data = fleet.waitFor(QStringLiteral("data port (\\d+)"));
    const QStringList ports{QStringLiteral("--config-port"), config, QStringLiteral("--data-port"),
                            data};
    Program silent(talvex::tree::program(TALVEX_SIM_PROGRAM),
                   QStringList{QStringLiteral("--fleet"), QString::number(kAway),
                               QStringLiteral("--listen"), kSilentFleet.toString(),
                               QStringLiteral("--silent-after"), QStringLiteral("0"),
                               QStringLiteral("--quiet")} +
                       ports);
    silent.waitFor(QStringLiteral("configuration port (\\d+)"));
    QTemporaryDir dir;

    QStringList all, unreachable, silentHosts;
    for (int i = 0; i < kGateways; ++i)
        all << address(kFleet, i);
    unreachable = all.mid(0, kGateways - kAway);
    silentHosts = unreachable;
    for (int i = 0; i < kAway; ++i) {
        unreachable << address(kNobody, i);
        silentHosts << address(kSilentFleet, i);
    }
    std::printf("talvex-ctl exporter, %d gateways, --interval 15 (default), --jobs 48 (default), "
                "CPU over %d whole intervals (%d s) per run, /metrics scraped every %d s\n",
                kGateways, intervals, intervals * kIntervalMs / 1000, kScrapeMs / 1000);
    report("all answer", run(all, ports, intervals, dir, QStringLiteral("all")), kGateways);
    report("10 % unreachable", run(unreachable, ports, intervals, dir, QStringLiteral("away")),
           kGateways - kAway);
    report("10 % silent", run(silentHosts, ports, intervals, dir, QStringLiteral("silent")),
           kGateways - kAway);
    return 0;
}
