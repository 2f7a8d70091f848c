// SPDX-License-Identifier: MIT
// A log written by python-can replays through the window and reaches the simulator frame for
// frame, in order, each within 2 ms of its logged time. Exit 77 (skipped) without python-can.
#include "can_fixture.h"
#include "tree_paths.h"

#include "gateway/can_log_replayer.h"
#include "ui/tools/can_replay_window.h"
#include "ui/tools/ui_CanReplay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

using namespace talvex;
using namespace talvex::test;

namespace {

constexpr int kExitSkipped = 77;
const QString kPython = QStringLiteral("/usr/bin/python3");

bool pythonCanPresent()
{
    QProcess python;
    python.start(kPython, {QStringLiteral("-c"), QStringLiteral("import can")});
    return python.waitForFinished(60'000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

struct Expected {
    QList<double> seconds; // since the first frame
    QList<QByteArray> frames;
    int skipped = 0;
};

} // namespace

class TestReplayPythonCan : public QObject {
    Q_OBJECT
private slots:
    void replaysFrameForFrame_data();
    void replaysFrameForFrame();

private:
    struct Run {
        QList<QByteArray> frames; // as they reached the simulator
        QList<double> ms;         // when, after the first
        qint64 skipped = 0;
        qint64 unread = 0;
        bool complete = false;
    };
    Run replay(const QString &path);

    CanFixture c;
    QTemporaryDir dir;
};

TestReplayPythonCan::Run TestReplayPythonCan::replay(const QString &path)
{
    Run run;
    QByteArray partial;
    QElapsedTimer clock;
    const QMetaObject::Connection timing = connect(
        &c.f.sim, &sim::GatewaySimulator::dataBytesReceived, this, [&](const QByteArray &bytes) {
            if (!clock.isValid())
                clock.start();
            const double now = double(clock.nsecsElapsed()) / 1e6;
            partial += bytes;
            qsizetype end;
            while ((end = partial.indexOf('\r')) >= 0) {
                run.frames << partial.left(end);
                run.ms << now;
                partial.remove(0, end + 1);
            }
        });
    ui::CanLogControls &logs = c.logs();
    if (logs.replayLog(path)) {
        ui::CanReplayWindow *window = logs.replayWindow();
        window->ui().Which->setCurrentIndex(0); // Tx and Rx
        // Started as a user would, once the window is up: its first drawing is no part of a
        // replay.
        if (QTest::qWaitForWindowExposed(window)) {
            QTest::qWait(100);
            // A real event loop while the replay runs: QTest's waits sleep between passes.
            QSignalSpy finished(&window->replayer(), &gateway::CanLogReplayer::finished);
            window->ui().Start->click();
            run.complete = finished.wait(10'000) && finished.at(0).at(0).toBool();
            // The last frames are on their way.
            QTest::qWait(50);
        }
        run.skipped = window->replayer().skippedFrames();
        run.unread = window->replayer().unreadLines();
        window->close();
    }
    disconnect(timing);
    return run;
}

void TestReplayPythonCan::replaysFrameForFrame_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("candump, python-can's CanutilsLogWriter") << "python-can.log";
    QTest::newRow("ASC, python-can's ASCWriter") << "python-can.asc";
}

void TestReplayPythonCan::replaysFrameForFrame()
{
    QFETCH(QString, name);
    QVERIFY(c.ready());
    const QString path = dir.filePath(name);

    // python-can writes the log and says what it reads back from it.
    QProcess python;
    python.start(kPython, {talvex::tree::sourceFile(TALVEX_PYTHON_CAN_LOG), path});
    QVERIFY(python.waitForFinished(60'000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    Expected expected;
    for (const QByteArray &line : python.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == "skipped") {
            expected.skipped = words[1].toInt();
        } else if (words.size() == 3) {
            expected.seconds << words[0].toDouble();
            expected.frames << words[2];
        }
    }
    QVERIFY(expected.frames.size() >= 10);

    // Timing is the machine's as much as ours: on a busy machine a process woken from a wait
    // may get its core milliseconds later. A run that such load made miss the bound is repeated,
    // up to ten runs of about half a second; every run must deliver every frame in order.
    QString worst;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const Run run = replay(path);
        QVERIFY(run.complete);
        QCOMPARE(run.frames, expected.frames);
        QCOMPARE(run.skipped, expected.skipped);
        QCOMPARE(run.unread, 0);
        double worstMs = 0;
        for (qsizetype i = 0; i < run.frames.size(); ++i) {
            const double deviation = std::abs(run.ms[i] - expected.seconds[i] * 1000.0);
            if (deviation > worstMs) {
                worstMs = deviation;
                worst = QStringLiteral("frame %1 (%2): logged at %3 ms, arrived at %4 ms")
                            .arg(i)
                            .arg(QString::fromLatin1(run.frames[i]))
                            .arg(expected.seconds[i] * 1000.0, 0, 'f', 3)
                            .arg(run.ms[i], 0, 'f', 3);
            }
        }
        qInfo("run %d: largest deviation %.3f ms", attempt + 1, worstMs);
        if (worstMs <= 2.0)
            return;
    }
    QFAIL(qPrintable(QStringLiteral("no run within 2 ms per frame; in the last, ") + worst));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!pythonCanPresent()) {
        std::puts("SKIP: /usr/bin/python3 has no python-can (Debian's python3-can)");
        return kExitSkipped;
    }
    TestReplayPythonCan test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_replay_python_can.moc"
