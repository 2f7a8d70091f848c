// talvex-gateway-sim: a stand-in Talvex gateway on TCP, for trying the utility without hardware.
#include "sim/command_line.h"
#include "sim/fleet.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTime>
#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace talvex::sim;

namespace {

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Ctrl-C and SIGTERM arrive as readable data on a signalfd and end the event loop cleanly.
void quitOnTerminationSignals(QCoreApplication &app)
{
    const sigset_t set = terminationSignals();
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        std::perror("talvex-gateway-sim: signalfd");
        std::exit(1);
    }
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd] {
        signalfd_siginfo info;
        while (read(fd, &info, sizeof info) == sizeof info) {
        }
        QCoreApplication::quit();
    });
}

// One line on standard output per log line, with the time; prefix tells a fleet's gateways apart.
void logTo(GatewaySimulator &gateway, const QString &prefix)
{
    QObject::connect(&gateway, &GatewaySimulator::logLine, &gateway, [prefix](const QString &line) {
        const QByteArray text =
            (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + prefix + line)
                .toLatin1() +
            '\n';
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        std::fflush(stdout);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // Blocked before any thread exists, so that every thread leaves them to the signalfd.
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvex-gateway-sim"));
    const ProgramOptions program = parseCommandLine(QCoreApplication::arguments());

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
    quitOnTerminationSignals(app);

    // Always printed: with port 0 it is the only way to learn the ports.
    QString where = fleet.address(0).toString();
    if (fleet.size() > 1)
        where += QStringLiteral(" to %1 (%2 gateways)")
                     .arg(fleet.address(fleet.size() - 1).toString())
                     .arg(fleet.size());
    const QString data = program.options.faults.refuseData ? QStringLiteral("refused")
                                                           : QString::number(fleet.dataPort());
    const QString slcan = fleet.slcanPort() != 0
                              ? QStringLiteral(", slcan port %1").arg(fleet.slcanPort())
                              : QString();
    std::printf("listening on %s: configuration port %u, data port %s%s\n", qPrintable(where),
                unsigned(fleet.configPort()), qPrintable(data), qPrintable(slcan));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
