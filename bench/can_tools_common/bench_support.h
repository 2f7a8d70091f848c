// SPDX-License-Identifier: MIT
// What the CAN tool benchmarks share: a simulator on its own thread, a frame probe, figures.
#pragma once

#include "bench_result.h"
#include "simulator_thread.h"
#include "ui/main/main_form.h"
#include "ui/main/ui_MainForm.h"
#include "ui/widgets/notifier.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvex::bench {

// Benchmarks draw off screen unless told otherwise; called before the QApplication exists.
inline void drawOffscreenUnlessTold()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A client of the simulator's data port on the simulator's thread: it receives every frame the
// simulator puts on the bus and notes when each arrived.
class FrameProbe {
public:
    // keepText: also keep every byte received, for comparing the frames themselves.
    FrameProbe(SimulatorThread &simulator, quint16 dataPort, bool keepText = false)
        : simulator_(simulator)
    {
        clock_.start();
        simulator_.runThere([this, dataPort, keepText] {
            socket_ = std::make_unique<QTcpSocket>();
            QObject::connect(socket_.get(), &QTcpSocket::readyRead, socket_.get(),
                             [this, keepText] {
                                 const QByteArray bytes = socket_->readAll();
                                 const qint64 now = clock_.nsecsElapsed();
                                 const QMutexLocker lock(&mutex_);
                                 if (keepText)
                                     text_ += bytes;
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
        text_.clear();
    }

    QByteArray text() const
    {
        const QMutexLocker lock(&mutex_);
        return text_;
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
    QByteArray text_;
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

// Settings (such as the CAN database the window remembers) kept in a directory of their own:
// a benchmark neither reads nor writes the user's.
struct OwnSettings {
    OwnSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path()); }
    QTemporaryDir dir;
};

// The main window connected to the simulator with "Test" showing, as a user watching the
// traffic has it.
struct WindowUnderTest {
    explicit WindowUnderTest(link::Ports ports) : form(state, notifier, ports)
    {
        state.ReplyTimeout = 3000;
        form.show();
    }

    // False, with a message, when the simulator does not answer.
    bool connect()
    {
        if (!connectWindow(form)) {
            std::fprintf(stderr, "could not connect to the simulator\n");
            return false;
        }
        form.ui().SSTab1->setCurrentIndex(1);
        return true;
    }

    OwnSettings settings;
    link::SharedState state;
    ui::RecordingNotifier notifier;
    ui::MainForm form;
};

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

// How late the window's event loop runs: a timer due every periodMs notes how late each tick
// came, and the process's resident memory is sampled once a second.
class LoopLateness {
public:
    explicit LoopLateness(int periodMs = 5) : periodMs_(periodMs)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            late_.push_back(std::max(0.0, double(now - previous_) / 1e6 - periodMs_));
            previous_ = now;
            if (late_.size() % std::size_t(1000 / periodMs_) == 0)
                rssMax_ = std::max(rssMax_, residentMiB());
        });
    }

    void start()
    {
        rssStart_ = rssMax_ = residentMiB();
        cpuStartNs_ = threadCpuNs();
        clock_.start();
        previous_ = clock_.nsecsElapsed();
        timer_.start(periodMs_);
    }

    void stop()
    {
        timer_.stop();
        cpuShare_ = double(threadCpuNs() - cpuStartNs_) / double(clock_.nsecsElapsed());
        rssEnd_ = residentMiB();
        rssMax_ = std::max(rssMax_, rssEnd_);
    }

    double percentileMs(double p) const { return percentile(late_, p); }

    // The figures for people and for scripts/bench, each figure's name after prefix: lateness
    // p99 (goal: at most 30 ms) and max, the window thread's CPU (with cpuGoal, "<= 20" say, as
    // its goal) and, with memory, the process's.
    void report(const std::string &prefix = {}, bool memory = true,
                const std::string &cpuGoal = {}) const
    {
        std::printf("%sevent-loop lateness (probe %d ms, %zu ticks): p50 %.2f ms, p99 %.2f ms, "
                    "max %.2f ms (goal p99 <= 30 ms)\n",
                    prefix.c_str(), periodMs_, late_.size(), percentileMs(50), percentileMs(99),
                    percentileMs(100));
        std::printf("%sthe window's thread used %.1f %% of a core\n", prefix.c_str(),
                    100.0 * cpuShare_);
        result(prefix + "event-loop lateness p99", percentileMs(99), 2, "ms", "<= 30");
        result(prefix + "event-loop lateness max", percentileMs(100), 2, "ms");
        result(prefix + "window thread CPU", 100.0 * cpuShare_, 1, "% of a core", cpuGoal);
        if (!memory)
            return;
        std::printf("%sresident memory: %.1f MiB at start, %.1f MiB max, %.1f MiB at end\n",
                    prefix.c_str(), rssStart_, rssMax_, rssEnd_);
        result(prefix + "resident memory, max", rssMax_, 1, "MiB");
        result(prefix + "resident memory, end - start", rssEnd_ - rssStart_, 1, "MiB");
    }

private:
    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    int periodMs_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 previous_ = 0;
    std::vector<double> late_;
    double rssStart_ = 0, rssMax_ = 0, rssEnd_ = 0;
    qint64 cpuStartNs_ = 0;
    double cpuShare_ = 0;
};

} // namespace talvex::bench
