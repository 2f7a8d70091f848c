// SPDX-License-Identifier: MIT
// talvex-gateway-sim: a stand-in Talvex gateway on TCP, for trying the utility without hardware.
#include "process/termination_signals.h"
#include "sim/command_line.h"
#include "sim/fleet.h"
#include "sim/production_line.h"

#include <QCoreApplication>
#include <QTime>
#include <cstdio>

using namespace talvex::sim;

namespace {

// One line on standard output per log line, with the time; prefix tells a fleet's gateways apart.
void logTo(GatewaySimulator &gateway, const QString &prefix)
{
    // The gateway is the connection's context, so printing stops when it is destroyed; prefix is
    // captured by value because the caller's string is a temporary.
    QObject::connect(&gateway, &GatewaySimulator::logLine, &gateway, [prefix](const QString &line) {
        const QByteArray text =
            (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + prefix + line)
                .toLatin1() +
            '\n';
        // The explicit length and the flush after each line make every log line reach a pipe or
        // file at once, interleaved in order with the ports line.
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        std::fflush(stdout);
    });
}

void printLine(const QString &line)
{
    const QByteArray text =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line).toLatin1() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    std::fflush(stdout);
}

// Ctrl-C and SIGTERM end the event loop cleanly. The ports line is always printed: with port 0
// it is the only way to learn them.
int runUntilTerminated(const QString &portsLine)
{
    talvex::process::TerminationSignals terminationSignals;
    // Without working termination signals the program exits with 1 before any event loop runs,
    // since it could then not end cleanly.
    if (!terminationSignals.isValid()) {
        std::fprintf(stderr, "talvex-gateway-sim: %s\n",
                     qPrintable(terminationSignals.errorString()));
        return 1;
    }
    // quit() makes exec() return, so the fleet or production line in the caller is destroyed
    // normally rather than killed.
    QObject::connect(&terminationSignals, &talvex::process::TerminationSignals::arrived,
                     QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    // The ports line is printed only after start() succeeded, so the numbers are the bound ports,
    // including those chosen when 0 was asked for.
    std::printf("%s\n", qPrintable(portsLine));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int runLine(const ProgramOptions &program)
{
    ProductionLine line(program.line, program.arriveMs, program.options);
    // Production-line log lines go through printLine, with the time but no per-gateway prefix.
    if (!program.quiet)
        QObject::connect(&line, &ProductionLine::logLine, &line, printLine);
    if (!line.start()) {
        std::fprintf(stderr, "talvex-gateway-sim: %s\n", qPrintable(line.errorString()));
        return 1;
    }
    return runUntilTerminated(QStringLiteral("listening on %1: configuration port %2, data port "
                                             "%3 (a line of %4 units)")
                                  .arg(program.options.listen.toString())
                                  .arg(line.configPort())
                                  .arg(line.dataPort())
                                  .arg(program.line));
}

} // namespace

int main(int argc, char *argv[])
{
    talvex::process::blockTerminationSignals();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvex-gateway-sim"));
    const ProgramOptions program = parseCommandLine(QCoreApplication::arguments());
    // A production line takes the place of the fleet whenever program.line is positive; the fleet
    // option is then not looked at.
    if (program.line > 0)
        return runLine(program);

    // One gateway is a fleet of one that may listen anywhere; a real fleet stays on loopback.
    Fleet fleet(std::max(1, program.fleet), program.options);
    if (!program.quiet) {
        for (int i = 0; i < fleet.size(); ++i)
            logTo(fleet.gateway(i),
                  program.fleet > 0 ? fleet.address(i).toString() + u' ' : QString());
    }
    if (!(program.fleet > 0 ? fleet.start() : fleet.gateway(0).start())) {
        const QString error =
            program.fleet > 0 ? fleet.errorString() : fleet.gateway(0).errorString();
        std::fprintf(stderr, "talvex-gateway-sim: %s\n", qPrintable(error));
        return 1;
    }
    QString where = fleet.address(0).toString();
    // With several gateways the line names the first and last addresses and the count.
    if (fleet.size() > 1)
        where += QStringLiteral(" to %1 (%2 gateways)")
                     .arg(fleet.address(fleet.size() - 1).toString())
                     .arg(fleet.size());
    // With refuseData nothing listens on the data port, so "refused" is shown instead of a port
    // that would refuse connections.
    const QString data = program.options.faults.refuseData ? QStringLiteral("refused")
                                                           : QString::number(fleet.dataPort());
    // The slcan part appears only when the slcan port is non-zero.
    const QString slcan = fleet.slcanPort() != 0
                              ? QStringLiteral(", slcan port %1").arg(fleet.slcanPort())
                              : QString();
    return runUntilTerminated(
        QStringLiteral("listening on %1: configuration port %2, data port %3%4, pair port %5")
            .arg(where)
            .arg(fleet.configPort())
            .arg(data, slcan)
            .arg(fleet.pairPort()));
}
