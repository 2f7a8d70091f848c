// SPDX-License-Identifier: MIT
// talvex-ctl send, dump, play and bridge as a user runs them, against the simulator on loopback:
// the frames on the wire to the letter, every way each command ends, and dump | play.
#include "ctl_process.h"
#include "protocol/asc_log.h"
#include "protocol/candump_log.h"
#include "protocol/frame_stream.h"
#include "tree_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using talvex::ctl::test::CtlProcess;
using talvex::ctl::test::portArguments;
using talvex::sim::GatewaySimulator;
using talvex::sim::test::Peer;
using talvex::sim::test::waitUntil;

namespace {

// Bound in milliseconds on the helper processes and their waits.
constexpr int kWaitMs = 20000;

// The frames of a candump or ASC log, as the gateway's text, one per line.
QByteArrayList logFrames(const QByteArray &log)
{
    // A log is candump when it starts with "(", a candump line's timestamp; otherwise it is read
    // as ASC, line by line through this one reader, whose header lines such as "base dec" shape
    // how later lines are read.
    QByteArrayList frames;
    talvex::protocol::AscReader asc;
    const bool candump = log.startsWith('(');
    for (const QByteArray &line : log.split('\n')) {
        const std::string text = line.toStdString();
        const auto entry = candump ? talvex::protocol::parseCandumpLine(text) : asc.readLine(text);
        // Entries other than frames are skipped; a frame the gateway's text cannot carry shows as
        // "?", so it fails the comparison instead of disappearing.
        if (entry.kind == talvex::protocol::LogEntryKind::Frame)
            frames << QByteArray::fromStdString(
                talvex::protocol::gatewayFrameText(entry.record.frame).value_or("?"));
    }
    return frames;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Each test gets a new simulator and a node on its data port; talvex-ctl then connects as a second
// data client, which is why the tests wait for two.
class TestCtlCommands : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<GatewaySimulator> sim;
    std::unique_ptr<Peer> node; // another node on the gateway's bus
    QTemporaryDir dir;

    // The command, the simulator's host and its data port, ahead of the command's own arguments.
    QStringList at(const char *command) const
    {
        return QStringList{QLatin1String(command), QStringLiteral("127.0.0.1")} +
               portArguments(sim->dataPort());
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir.isValid());
        sim = std::make_unique<GatewaySimulator>();
        QVERIFY(sim->start());
        node = std::make_unique<Peer>();
        QVERIFY(node->connectTo(sim->dataPort()));
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 1));
    }
    void cleanup()
    {
        node.reset();
        sim.reset();
    }

    void sendWritesFramesInOrder()
    {
        // Traced to the expected text: 123#1122 is t12321122; the eight-digit remote 1ABCDEF0#R is
        // E1ABCDEF00; t0000 and E1FFFFFFF9, already the gateway's text, pass unchanged; 123#R3 is
        // T1233; the dots in 11.22 are dropped, giving e0000000521122; 7FF# is t7FF0.
        CtlProcess send(at("send") + QStringList{"123#1122", "1ABCDEF0#R", "t0000", "123#R3",
                                                 "00000005#11.22", "7FF#", "E1FFFFFFF9"});
        QVERIFY(send.finish());
        QCOMPARE(send.process.exitCode(), 0);
        QCOMPARE(send.standardError(), QByteArray());
        const QByteArray expected =
            "t12321122\rE1ABCDEF00\rt0000\rT1233\re0000000521122\rt7FF0\rE1FFFFFFF9\r";
        QVERIFY(node->waitForBytes(expected.size()));
        QCOMPARE(node->received, expected);
    }

    void nobodyThereIsAFailure()
    {
        talvex::sim::Options refusing;
        // The simulator refuses its data channel, so every command fails while opening it.
        refusing.faults.refuseData = true;
        GatewaySimulator nobody(refusing);
        QVERIFY(nobody.start());
        for (const char *command : {"send", "dump", "bridge"}) {
            QStringList arguments{QLatin1String(command), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("--timeout"), QStringLiteral("2000")};
            arguments += portArguments(nobody.dataPort());
            // send alone needs a frame to send.
            if (qstrcmp(command, "send") == 0)
                arguments << QStringLiteral("123#11");
            CtlProcess ctl(arguments);
            QVERIFY(ctl.finish());
            QCOMPARE(ctl.process.exitCode(), 1);
            // Each command exits 1 with the same message, headed by its own name.
            QVERIFY2(ctl.standardError().startsWith(
                         QByteArray("talvex-ctl ") + command +
                         ": cannot open the gateway's data channel 127.0.0.1:" +
                         QByteArray::number(nobody.dataPort())),
                     ctl.standardError().constData());
        }
    }

    void dumpEnds_data()
    {
        // An empty file sends the log to stdout; otherwise the extension picks the format, unless
        // --format overrides it.
        QTest::addColumn<QString>("file");   // empty: stdout
        QTest::addColumn<QString>("format"); // --format; empty: none
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("asc"); // the log written
        QTest::newRow("candump to stdout, --count")
            << QString() << QString() << "count" << 0 << false;
        QTest::newRow("ASC to stdout by --format, --count") << QString() << "asc"
                                                            << "count" << 0 << true;
        QTest::newRow("candump file, SIGINT")
            << "frames.log" << QString() << "SIGINT" << 0 << false;
        QTest::newRow("no known extension: candump, SIGINT")
            << "frames.txt" << QString() << "SIGINT" << 0 << false;
        // --format wins over the .asc extension.
        QTest::newRow("--format candump over .asc, SIGTERM") << "frames.asc"
                                                             << "candump"
                                                             << "SIGTERM" << 0 << false;
        QTest::newRow("ASC file, SIGTERM") << "frames.asc" << QString() << "SIGTERM" << 0 << true;
        QTest::newRow("ASC file, --duration")
            << "frames.asc" << QString() << "duration" << 0 << true;
        QTest::newRow("candump file, the gateway drops")
            << "frames.log" << QString() << "drop" << 1 << false;
        QTest::newRow("ASC file, the gateway drops")
            << "frames.asc" << QString() << "drop" << 1 << true;
    }

    void dumpEnds()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        QFETCH(bool, asc);
        QStringList arguments = at("dump");
        const QString path = file.isEmpty() ? QString() : dir.filePath(file);
        if (!path.isEmpty())
            arguments << QStringLiteral("-o") << path;
        if (!format.isEmpty())
            arguments << QStringLiteral("--format") << format;
        if (how == QLatin1String("count"))
            arguments << QStringLiteral("--count") << QStringLiteral("4");
        if (how == QLatin1String("duration"))
            arguments << QStringLiteral("--duration") << QStringLiteral("1.5");
        CtlProcess dump(arguments);
        // Waits for the dump's connection, so that it sees every frame the node sends.
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 2));
        node->send("t12321122\rT7FF8\re01ABCDEF0\rE1FFFFFFF9\r");
        const QByteArrayList expected{"t12321122", "T7FF8", "e01ABCDEF0", "E1FFFFFFF9"};
        // With --count 4 the dump ends by itself after four frames; the fifth must not reach the
        // log.
        if (how == QLatin1String("count")) {
            // More than it asked for: only four are written.
            node->send("t0000\r");
        } else if (how != QLatin1String("duration")) {
            // For a signal or a drop, the four frames must be in the file before the dump is
            // ended, so that the log checked below is complete.
            QVERIFY(waitUntil([&] { return logFrames(readFile(path)).size() == 4; }));
            if (how == QLatin1String("drop"))
                sim->dropAllClients();
            else
                dump.signal(how == QLatin1String("SIGINT") ? SIGINT : SIGTERM);
        }
        QVERIFY(dump.finish());
        QCOMPARE(dump.process.exitCode(), exitCode);
        const QByteArray log = path.isEmpty() ? dump.standardOutput() : readFile(path);
        QCOMPARE(logFrames(log), expected);
        if (asc) {
            // An ASC log begins with its date line and, on every way of ending, is closed with
            // "End TriggerBlock".
            QVERIFY(log.startsWith("date "));
            QVERIFY2(log.endsWith("End TriggerBlock\n"), log.constData());
        } else {
            // candump's log lines, received frames marked as python-can marks them.
            QVERIFY2(QRegularExpression(QStringLiteral(R"(^\(\d+\.\d{6}\) talvex0 123#1122 R\n)"))
                         .match(QString::fromLatin1(log))
                         .hasMatch(),
                     log.constData());
        }
        // Only the drop rows exit 1, and they must say why.
        if (exitCode != 0)
            QVERIFY2(dump.standardError().contains("lost the gateway's data channel"),
                     dump.standardError().constData());
    }

    void playKeepsOrderAndTiming_data()
    {
        QTest::addColumn<QString>("rate");
        // The log spans 300 ms, 100.0 to 100.3: at rate 1 the last frame comes at least 290 ms
        // after the first, at rate 2 half that, 150, checked against 140; rate 0 waits for
        // nothing.
        QTest::addColumn<int>("atLeastMs"); // from the first frame's arrival to the last one's
        QTest::newRow("as logged") << "1" << 290;
        QTest::newRow("twice as fast") << "2" << 140;
        QTest::newRow("as fast as it goes") << "0" << 0;
    }

    void playKeepsOrderAndTiming()
    {
        QFETCH(QString, rate);
        QFETCH(int, atLeastMs);
        const QString path = dir.filePath(QStringLiteral("timed.log"));
        // Traced: 7FF#R8 is a standard remote frame, T7FF8, and 00000005#0102 an extended data
        // frame, e0000000520102.
        QVERIFY(writeFile(path, "(100.000000) can0 123#1122\n"
                                "(100.100000) can0 1ABCDEF0#R R\n"
                                "(100.300000) can0 7FF#R8 T\n"
                                "(100.300000) can0 00000005#0102\n"));
        QElapsedTimer clock;
        qint64 firstMs = -1;
        qint64 lastMs = -1;
        const QByteArray expected = "t12321122\rE1ABCDEF00\rT7FF8\re0000000520102\r";
        // Times the first bytes to arrive and the moment the whole expected text has arrived.
        connect(sim.get(), &GatewaySimulator::dataBytesReceived, this, [&] {
            if (firstMs < 0)
                firstMs = clock.elapsed();
            if (sim->dataReceived() == expected)
                lastMs = clock.elapsed();
        });
        // Started before play, so both times are measured from the same clock.
        clock.start();
        CtlProcess play(at("play") + QStringList{path, QStringLiteral("--rate"), rate});
        QVERIFY(play.finish());
        QCOMPARE(play.process.exitCode(), 0);
        QVERIFY2(QRegularExpression(
                     QStringLiteral(R"(^talvex-ctl play: 4 frames sent in \d+\.\d{3} s\n$)"))
                     .match(QString::fromLatin1(play.standardError()))
                     .hasMatch(),
                 play.standardError().constData());
        QVERIFY(waitUntil([&] { return lastMs >= 0; }));
        QVERIFY(node->waitForBytes(expected.size()));
        QCOMPARE(node->received, expected);
        // Never early: each frame waits for its time.
        QVERIFY2(lastMs - firstMs >= atLeastMs, qPrintable(QString::number(lastMs - firstMs)));
    }

    void playSkipsWhatTheGatewayCannotSend()
    {
        // Written by can-utils' log2asc: CAN FD and an error frame among classic frames.
        CtlProcess play(at("play") +
                        QStringList{talvex::tree::sourceFile(TALVEX_LOG_FIXTURES "/log2asc.asc"),
                                    QStringLiteral("--rate"), QStringLiteral("20")});
        QVERIFY(play.finish());
        QCOMPARE(play.process.exitCode(), 0);
        const QByteArray expected = "t12321122\rT7FF8\re01ABCDEF3010203\rE000000050\rt0000\r"
                                    "e1FFFFFFF80011223344556677\rT4563\r";
        QVERIFY(node->waitForBytes(expected.size()));
        QCOMPARE(node->received, expected);
        QVERIFY2(play.standardError().startsWith(
                     "talvex-ctl play: skipping 2 lines: 1 CAN FD frames, 1 error frames, 0 "
                     "remote frames with a DLC above 9, 0 unreadable\ntalvex-ctl play: 7 frames "
                     "sent in "),
                 play.standardError().constData());

        const QString path = dir.filePath(QStringLiteral("odd.log"));
        // 123#RC asks for remote DLC C, 12, above 9, and "hello" cannot be read: nothing is left
        // to play, and that still exits 0.
        QVERIFY(writeFile(path, "(1.000000) can0 123#RC\n(1.000000) can0 hello\n"));
        CtlProcess nothing(at("play") + QStringList{path});
        QVERIFY(nothing.finish());
        QCOMPARE(nothing.process.exitCode(), 0);
        QCOMPARE(nothing.standardError(),
                 "talvex-ctl play: skipping 2 lines: 0 CAN FD frames, 0 error frames, 1 remote "
                 "frames with a DLC above 9, 1 unreadable\ntalvex-ctl play: no frames to play in " +
                     path.toLocal8Bit() + '\n');

        // Remote frames whose DLC the gateway's text cannot carry, or that is no DLC, in a
        // decimal ASC log: skipped and counted, never sent as DLC 0.
        const QString asc = dir.filePath(QStringLiteral("remote.asc"));
        // In a decimal log id 291 is 0x123: r 10 and r 15 are above 9, xyz and -1 are no DLC, and
        // only r 9 goes out, as T1239.
        QVERIFY(writeFile(asc, "base dec  timestamps absolute\n"
                               "   0.000000 1  291  Rx   r 10\n"
                               "   0.000000 1  291  Rx   r 15\n"
                               "   0.000000 1  291  Rx   r xyz\n"
                               "   0.000000 1  291  Rx   r -1\n"
                               "   0.000000 1  291  Rx   r 9\n"));
        node->received.clear();
        CtlProcess remote(at("play") + QStringList{asc});
        QVERIFY(remote.finish());
        QCOMPARE(remote.process.exitCode(), 0);
        QVERIFY(node->waitForBytes(6));
        // A further wait, so that any frame sent after T1239 would show in the comparison.
        QTest::qWait(100);
        QCOMPARE(node->received, QByteArray("T1239\r"));
        QVERIFY2(remote.standardError().startsWith(
                     "talvex-ctl play: skipping 4 lines: 0 CAN FD frames, 0 error frames, 2 remote "
                     "frames with a DLC above 9, 2 unreadable\n"),
                 remote.standardError().constData());
    }

    void dumpEndsOnAFailedWrite_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QByteArray>("cause");
        // /dev/full fails every write with no space left; "-" writes to stdout, piped into a
        // process that has already ended.
        QTest::newRow("a full disk") << "/dev/full" << QByteArray("No space left on device");
        QTest::newRow("a pipe nobody reads") << "-" << QByteArray("Broken pipe");
    }

    void dumpEndsOnAFailedWrite()
    {
        QFETCH(QString, where);
        QFETCH(QByteArray, cause);
        // Not started yet, so that stdout can be piped into reader first.
        CtlProcess dump(at("dump") + QStringList{QStringLiteral("-o"), where}, false);
        QProcess reader; // ends at once, closing the pipe's end it reads
        if (where == QLatin1String("-"))
            dump.process.setStandardOutputProcess(&reader);
        dump.start();
        reader.start(QStringLiteral("/bin/true"));
        QVERIFY(reader.waitForFinished(kWaitMs));
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 2));
        // One frame is enough to make the dump write.
        node->send("t12321122\r");
        QVERIFY(dump.finish());
        QCOMPARE(dump.process.exitCode(), 1);
        QCOMPARE(dump.standardError(), "talvex-ctl dump: cannot write the log: " + cause + '\n');
    }

    // A reader that takes nothing (a full pipe, a FIFO nobody opened) holds up none of the ends:
    // the duration, the signals and the gateway's loss each end the dump, the log cut short.
    void dumpEndsWhileItsOutputIsBlocked_data()
    {
        QTest::addColumn<QString>("output"); // "pipe": stdout into a reader that never reads
        QTest::addColumn<QString>("how");
        // Both outputs, each with every way of ending: eight rows.
        for (const char *output : {"pipe", "fifo"}) {
            for (const char *how : {"duration", "SIGINT", "SIGTERM", "drop"})
                QTest::addRow("%s, %s", output, how)
                    << QString::fromLatin1(output) << QString::fromLatin1(how);
        }
    }
    void dumpEndsWhileItsOutputIsBlocked()
    {
        QFETCH(QString, output);
        QFETCH(QString, how);
        QStringList arguments = at("dump");
        if (output == QLatin1String("fifo")) {
            const QString fifo = dir.filePath(QStringLiteral("frames.fifo"));
            // A FIFO from an earlier row would make mkfifo fail.
            QFile::remove(fifo);
            // Nobody opens the FIFO for reading, so the dump never gets a reader for its log.
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            arguments << QStringLiteral("-o") << fifo;
        }
        // Long enough for the frames to fill the pipe first on a loaded machine.
        if (how == QLatin1String("duration"))
            arguments << QStringLiteral("--duration") << QStringLiteral("3");
        CtlProcess dump(arguments, false);
        QProcess stuck; // holds the pipe's reading end and never reads it
        if (output == QLatin1String("pipe"))
            dump.process.setStandardOutputProcess(&stuck);
        dump.start();
        // sleep never reads stdin, so it holds the pipe's reading end for 120 s.
        stuck.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 2));
        // Far more than a pipe holds.
        QByteArray frames;
        // Each frame, e1ABCDEF08 with 16 hex digits of data and a carriage return, is 27 bytes:
        // 54000 per send and 270000 in the five.
        for (int i = 0; i < 2000; ++i)
            frames += "e1ABCDEF08" + QByteArray::number(0x1000000000000000LL + i, 16) + '\r';
        for (int i = 0; i < 5; ++i)
            node->send(frames);
        if (output == QLatin1String("pipe")) {
            // Until the pipe is full: on a loaded machine the frames may take longer than any
            // fixed wait to reach the dump, which would then end with everything written.
            QVERIFY(stuck.waitForStarted(kWaitMs));
            // The read end of the pipe, through stuck's stdin, opened again to look at it;
            // FIONREAD only counts the bytes held and takes none.
            const QByteArray readEnd = "/proc/" + QByteArray::number(stuck.processId()) + "/fd/0";
            const int pipe = ::open(readEnd.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY2(pipe >= 0, readEnd.constData());
            const bool full = QTest::qWaitFor(
                [pipe] {
                    int held = 0;
                    // 60000 bytes is close to a pipe's usual 64 KiB capacity.
                    return ::ioctl(pipe, FIONREAD, &held) == 0 && held >= 60000;
                },
                30000);
            ::close(pipe);
            QVERIFY2(full, "the dump did not fill the pipe");
        } else {
            // The FIFO has no way to be watched, so a fixed wait.
            QTest::qWait(300);
        }
        if (how == QLatin1String("drop"))
            sim->dropAllClients();
        else if (how != QLatin1String("duration"))
            dump.signal(how == QLatin1String("SIGINT") ? SIGINT : SIGTERM);
        // Long before the reader goes away.
        QVERIFY(dump.finish(60000));
        // Exit 1 in every row, the duration and signals included, since the log is cut short.
        QCOMPARE(dump.process.exitCode(), 1);
        QVERIFY2(dump.standardError().contains("cannot write the log: the output took nothing "
                                               "more for 1000 ms: the log is cut short"),
                 dump.standardError().constData());
        // sleep would otherwise run on after the test.
        stuck.kill();
        stuck.waitForFinished(kWaitMs);
    }

    // A log on stdin is read as it comes: its frames go out before it ends, and a signal ends the
    // replay at once with the count sent.
    void playReadsStdinAsItArrives()
    {
        CtlProcess play(at("play") + QStringList{QStringLiteral("-")});
        QVERIFY(play.process.waitForStarted(kWaitMs));
        // Written while stdin stays open, so the frames must go out before the input ends.
        play.process.write("(1700000000.000000) can0 123#1122\n"
                           "(1700000000.010000) can0 1ABCDEF0#R R\n");
        QVERIFY(node->waitForBytes(20));
        QCOMPARE(node->received, QByteArray("t12321122\rE1ABCDEF00\r"));
        // A complete third line and the start of a fourth: the third goes out, the unfinished one
        // waits, and play keeps running.
        play.process.write("(1700000000.020000) can0 7FF#R8 T\n(1700000000.02");
        QVERIFY(node->waitForBytes(26));
        QCOMPARE(node->received, QByteArray("t12321122\rE1ABCDEF00\rT7FF8\r"));
        QCOMPARE(play.process.state(), QProcess::Running);
        play.signal(SIGINT);
        QVERIFY(play.finish());
        QCOMPARE(play.process.exitCode(), 1);
        // SIGINT ends play with exit 1 and the count sent; the unfinished line was never sent.
        QCOMPARE(play.standardError(), QByteArray("talvex-ctl play: 3 frames were sent\n"));
    }

    void dumpPipedIntoPlay()
    {
        GatewaySimulator target;
        QVERIFY(target.start());
        // --count 200 ends the dump after every frame sent below; its output closing then ends
        // play's input, so play exits too.
        CtlProcess dump(at("dump") + QStringList{QStringLiteral("--count"), QStringLiteral("200")},
                        false);
        CtlProcess play(
            QStringList{QStringLiteral("play"), QStringLiteral("127.0.0.1"), QStringLiteral("-")} +
                portArguments(target.dataPort()),
            false);
        // The pipe must be set before either process starts.
        dump.process.setStandardOutputProcess(&play.process);
        dump.start();
        play.start();
        // The node and the dump; play connects to target instead.
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 2));
        // Every kind, in four bursts spread over time as a bus would send them.
        QByteArray all;
        for (int burst = 0; burst < 4; ++burst) {
            QByteArray sent;
            for (int i = burst * 50; i < (burst + 1) * 50; ++i) {
                const QByteArray id = QByteArray::number(i, 16).toUpper();
                // i % 4 picks the kind: i = 0 gives t00021000, i = 1 gives T0011, i = 2 gives
                // e100000028 with sixteen A, i = 3 gives E000000030; the data 0x1000 + i stays
                // four hex digits, matching DLC 2, up to i = 199.
                switch (i % 4) {
                case 0:
                    sent += 't' + id.rightJustified(3, '0') + '2' +
                            QByteArray::number(0x1000 + i, 16).toUpper();
                    break;
                case 1:
                    sent += 'T' + id.rightJustified(3, '0') + QByteArray::number(i % 10);
                    break;
                case 2:
                    sent += "e1" + id.rightJustified(7, '0') + '8' + QByteArray(16, 'A');
                    break;
                default:
                    sent += "E0" + id.rightJustified(7, '0') + '0';
                }
                sent += '\r';
            }
            node->send(sent);
            all += sent;
            QTest::qWait(20);
        }
        QVERIFY(dump.finish());
        QCOMPARE(dump.process.exitCode(), 0);
        QVERIFY(play.finish());
        QCOMPARE(play.process.exitCode(), 0);
        QVERIFY(waitUntil([&] { return target.dataReceived().size() >= all.size(); }));
        // Byte for byte: dump's log played back gives the bus text it recorded.
        QCOMPARE(target.dataReceived(), all);
    }

    void bridgeEndsCleanly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("lastWords"); // to a socketcand client
        QTest::newRow("SIGINT") << "SIGINT" << 0 << QByteArray("< error the bridge is ending >");
        QTest::newRow("SIGTERM") << "SIGTERM" << 0 << QByteArray("< error the bridge is ending >");
        QTest::newRow("the gateway drops")
            << "drop" << 1 << QByteArray("< error the gateway's data channel was lost >");
    }

    void bridgeEndsCleanly()
    {
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, lastWords);
        // Port 0 lets the system choose; the bridge prints the ports it got.
        CtlProcess bridge(at("bridge") + QStringList{QStringLiteral("--socketcand"),
                                                     QStringLiteral("0"), QStringLiteral("--slcan"),
                                                     QStringLiteral("127.0.0.1:0")});
        // Gives capture 1, the port, from the socketcand line at the very start of the output and
        // the slcan line at its current end.
        const QString socketcandPort = bridge.waitForOutput(
            QStringLiteral(R"(^socketcand listening on 127\.0\.0\.1:(\d+), channel talvex0\n)"));
        const QString slcanPort =
            bridge.waitForOutput(QStringLiteral(R"(\nslcan listening on 127\.0\.0\.1:(\d+)\n$)"));
        QVERIFY2(!socketcandPort.isEmpty() && !slcanPort.isEmpty(),
                 bridge.standardOutput().constData());
        Peer socketcand;
        QVERIFY(socketcand.connectTo(quint16(socketcandPort.toUInt())));
        QVERIFY(socketcand.waitForBytes(6));
        QCOMPARE(socketcand.request("< open talvex0 >"), QByteArray("< ok >"));
        Peer slcan;
        QVERIFY(slcan.connectTo(quint16(slcanPort.toUInt())));
        QCOMPARE(slcan.request("O\r"), QByteArray("\r"));
        // Drops the greeting and the open answer, leaving only the last words.
        socketcand.received.clear();
        if (how == QLatin1String("drop"))
            sim->dropAllClients();
        else
            bridge.signal(how == QLatin1String("SIGINT") ? SIGINT : SIGTERM);
        QVERIFY(bridge.finish());
        QCOMPARE(bridge.process.exitCode(), exitCode);
        QVERIFY(socketcand.waitForClose());
        QVERIFY(slcan.waitForClose());
        QCOMPARE(socketcand.received, lastWords);
        // The bridge logs the socketcand client on stderr.
        QVERIFY2(bridge.standardError().contains("socketcand client 127.0.0.1:"),
                 bridge.standardError().constData());
    }

    void bridgeCannotListen()
    {
        QTcpServer taken;
        // Holds a loopback port, so the bridge's --slcan on that port cannot listen there.
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        CtlProcess bridge(at("bridge") + QStringList{QStringLiteral("--slcan"),
                                                     QString::number(taken.serverPort())});
        QVERIFY(bridge.finish());
        QCOMPARE(bridge.process.exitCode(), 1);
        QVERIFY2(
            bridge.standardError().startsWith("talvex-ctl bridge: cannot listen on 127.0.0.1:" +
                                              QByteArray::number(taken.serverPort())),
            bridge.standardError().constData());
        // Nothing on stdout: no listening line is printed when listening fails.
        QCOMPARE(bridge.standardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestCtlCommands)
#include "tst_ctl_commands.moc"
