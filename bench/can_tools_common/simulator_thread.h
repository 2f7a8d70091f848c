// SPDX-License-Identifier: MIT
// The simulator on a thread of its own, with the receive flood the CAN benchmarks meet.
#pragma once

#include "link/gateway_link.h"
#include "sim/gateway_simulator.h"

#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace talvex::bench {

// The receive flood every window benchmark meets: the simulator's generator at this rate, for
// this long.
inline constexpr int kFloodFramesPerSecond = 80'000;
inline constexpr int kFloodMs = 10'000;

// The simulator's options for a long run: no traffic kept; the generator at framesPerSecond
// (0: off).
inline sim::Options simulatorOptions(int framesPerSecond = 0)
{
    sim::Options options;
    options.recordTraffic = false;
    options.generateRate = framesPerSecond;
    return options;
}

// The simulator runs on a thread of its own, so that the window under test does not share its
// event loop with the peer that measures it.
class SimulatorThread {
public:
    explicit SimulatorThread(sim::Options options)
    {
        thread_.start();
        context_.moveToThread(&thread_);
        runThere([this, &options] {
            sim_ = std::make_unique<sim::GatewaySimulator>(std::move(options));
            if (!sim_->start()) {
                std::fprintf(stderr, "simulator: %s\n", qPrintable(sim_->errorString()));
                std::exit(1);
            }
        });
    }

    ~SimulatorThread()
    {
        runThere([this] { sim_.reset(); });
        thread_.quit();
        thread_.wait();
    }

    link::Ports ports() const { return {sim_->dataPort(), sim_->configPort()}; }
    // Only to be used on the simulator's thread (within runThere).
    sim::GatewaySimulator &simulator() { return *sim_; }
    quint16 slcanPort() const { return sim_->slcanPort(); }

    // Runs f on the simulator's thread and returns when it has run.
    void runThere(const std::function<void()> &f)
    {
        QMetaObject::invokeMethod(&context_, f, Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    QObject context_;
    std::unique_ptr<sim::GatewaySimulator> sim_;
};

} // namespace talvex::bench
