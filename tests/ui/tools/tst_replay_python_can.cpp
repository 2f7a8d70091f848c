// SPDX-License-Identifier: MIT
// A log written by python-can replays through the window and reaches the simulator whole: every
// frame python-can reads back from it, in order, unchanged, and the rest skipped and counted.
// Exit 77 (skipped) without python-can. How close to the logged times they go is a benchmark's.
#include "can_fixture.h"
#include "tree_paths.h"

#include "gateway/can_log_replayer.h"
#include "ui/tools/can_replay_window.h"
#include "ui/tools/ui_CanReplay.h"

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
        qint64 skipped = 0;
        qint64 unread = 0;
        bool complete = false;
    };
    Run replay(const QString &path, qsizetype expectedFrames);

    CanFixture c;
    QTemporaryDir dir;
};

TestReplayPythonCan::Run TestReplayPythonCan::replay(const QString &path, qsizetype expectedFrames)
{
    Run run;
    QByteArray partial;
    const QMetaObject::Connection arrivals = connect(
        &c.f.sim, &sim::GatewaySimulator::dataBytesReceived, this, [&](const QByteArray &bytes) {
            partial += bytes;
            qsizetype end;
            while ((end = partial.indexOf('\r')) >= 0) {
                run.frames << partial.left(end);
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
            // The last frames may still be on their way; a frame too many would show as well.
            (void)QTest::qWaitFor([&] { return run.frames.size() >= expectedFrames; }, 5000);
            QTest::qWait(50);
        }
        run.skipped = window->replayer().skippedFrames();
        run.unread = window->replayer().unreadLines();
        window->close();
    }
    disconnect(arrivals);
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
            expected.frames << words[2];
        }
    }
    QVERIFY(expected.frames.size() >= 10);

    const Run run = replay(path, expected.frames.size());
    QVERIFY(run.complete);
    QCOMPARE(run.frames, expected.frames);
    QCOMPARE(run.skipped, expected.skipped);
    QCOMPARE(run.unread, 0);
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
