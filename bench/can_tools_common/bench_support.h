// What the CAN tool benchmarks share: a simulator on its own thread, a frame probe, figures.
#pragma once

#include "sim/gateway_simulator.h"
#include "ui/main/main_form.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace talvex::bench {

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

// A client of the simulator's data port on the simulator's thread: it receives every frame the
// simulator puts on the bus and notes when each arrived.
class FrameProbe {
public:
    FrameProbe(SimulatorThread &simulator, quint16 dataPort) : simulator_(simulator)
    {
        clock_.start();
        simulator_.runThere([this, dataPort] {
            socket_ = std::make_unique<QTcpSocket>();
            QObject::connect(socket_.get(), &QTcpSocket::readyRead, socket_.get(), [this] {
                const QByteArray bytes = socket_->readAll();
                const qint64 now = clock_.nsecsElapsed();
                const QMutexLocker lock(&mutex_);
                for (const char c : bytes)
                    if (c == '\r')
                        arrivals_.push_back(now);
            });
            socket_->connectToHost(QHostAddress::LocalHost, dataPort);
            socket_->waitForConnected(5000);
        });
    }

    ~FrameProbe()
    {
        simulator_.runThere([this] { socket_.reset(); });
    }

    void clear()
    {
        const QMutexLocker lock(&mutex_);
        arrivals_.clear();
    }

    std::vector<qint64> arrivals() const
    {
        const QMutexLocker lock(&mutex_);
        return arrivals_;
    }

private:
    SimulatorThread &simulator_;
    QElapsedTimer clock_;
    mutable QMutex mutex_;
    std::vector<qint64> arrivals_;
    std::unique_ptr<QTcpSocket> socket_;
};

// The window's control called name.
template<class W> W *control(ui::MainForm &form, const char *name)
{
    W *found = form.findChild<W *>(QLatin1String(name));
    if (!found) {
        std::fprintf(stderr, "the window has no %s\n", name);
        std::exit(1);
    }
    return found;
}

// Lets the window's events run for ms milliseconds.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Connects form to the simulator the way the connection dialog does, status read included.
inline bool connectWindow(ui::MainForm &form)
{
    link::GatewayLink &link = form.link();
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.Delay(200);
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    if (!link.waitForConnection(form.state().ReplyTimeout))
        return false;
    form.finishConnection(true, &form);
    return link.bothConnected();
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(std::ceil(p / 100.0 * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Resident set size of this process in MiB.
inline double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace talvex::bench
