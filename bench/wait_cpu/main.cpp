// SPDX-License-Identifier: MIT
// Measures the CPU the process spends while a reply wait runs out unanswered.
#include "bench_result.h"
#include "gateway/operations.h"
#include "operation_wait.h"
#include "sim/gateway_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

using namespace talvex;

namespace {

// Used as the link's reply timeout, so the measured wait lasts about this long; the label below
// calls it 3 s.
constexpr std::int16_t kWaitMs = 3000;

// User plus system CPU time of the whole process, in milliseconds, from getrusage. Because the
// simulator runs in this same process, its CPU is counted too.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    sim::Options options;
    // With 0, the simulator answers no configuration request at all, so every reply wait runs out.
    options.faults.silentAfter = 0;
    sim::GatewaySimulator sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }

    link::SharedState state;
    state.ReplyTimeout = kWaitMs;
    link::GatewayLink link(state, link::Ports{sim.dataPort(), sim.configPort()});
    gateway::Operations operations(link);
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    if (!link.waitForConnection(5000)) {
        std::fprintf(stderr, "link: no connection\n");
        return 1;
    }

    const double cpuBefore = cpuMs();
    QElapsedTimer clock;
    clock.start();
    // The status read's first query goes unanswered.
    const bool answered =
        bench::awaitOperation([&](gateway::Done done) { operations.readStatus(done); }).accepted();
    const double wallMs = double(clock.nsecsElapsed()) / 1e6;
    // CPU spent over the wait; divided by wall time it gives the share of one core, e.g. 30 ms
    // over 3000 ms is 1 %.
    const double cpu = cpuMs() - cpuBefore;

    std::printf("unanswered wait: %s after %.1f ms\n",
                answered ? "answered (unexpected)" : "timed out", wallMs);
    std::printf("CPU: %.2f ms = %.3f %% of one core (goal <= 2 %%)\n", cpu, 100.0 * cpu / wallMs);
    bench::result("CPU during an unanswered 3 s reply wait", 100.0 * cpu / wallMs, 3, "% of a core",
                  "<= 2");
    // An answered read means no wait ran out, so the figure measures nothing and the run fails.
    return answered ? 1 : 0;
}
