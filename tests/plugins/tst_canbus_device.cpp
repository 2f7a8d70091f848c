// SPDX-License-Identifier: MIT
// The talvex plugin as a Qt program meets it, through QCanBus and QCanBusDevice, against the
// simulated gateway on loopback: states, frames both ways, errors, settings, filter and echo.
#include "plugin_rig.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <memory>

using talvex::canbus::test::Gateway;
using talvex::canbus::test::startGateway;
using talvex::sim::test::waitUntil;
using Device = std::unique_ptr<QCanBusDevice>;
using Filters = QList<QCanBusDevice::Filter>;

// Lets QTest data columns and QFETCH hold QCanBusFrame values, which they store through QVariant.
Q_DECLARE_METATYPE(QCanBusFrame)

namespace {

// Upper bound in milliseconds for each wait on the device or the simulator; the refused-bit-rate
// test waits three times this, to outlast the gateway's reply wait.
constexpr int kWaitMs = 5000;

Device createDevice(const QString &name, QString *error = nullptr)
{
    QString message;
    Device device(QCanBus::instance()->createDevice(QStringLiteral("talvex"), name, &message));
    if (error)
        *error = message;
    return device;
}

// Sets the format explicitly rather than leaving it to the identifier. That way a low identifier
// such as 0x5 still goes out extended, as the "extended, low identifier" row expects with
// "e000000051AA".
QCanBusFrame dataFrame(quint32 id, const QByteArray &payload, bool extended = false)
{
    QCanBusFrame frame(id, payload);
    frame.setExtendedFrameFormat(extended);
    return frame;
}

// The payload of dlc zero bytes only carries the requested length: remoteFrame(0x1FFFFFFF, 8,
// true) is written as "E1FFFFFFF8", with no data bytes.
QCanBusFrame remoteFrame(quint32 id, int dlc, bool extended = false)
{
    QCanBusFrame frame(QCanBusFrame::RemoteRequestFrame);
    frame.setFrameId(id);
    frame.setExtendedFrameFormat(extended);
    frame.setPayload(QByteArray(dlc, '\0'));
    return frame;
}

// Builds one raw filter entry. A type of InvalidFrame matches frames of any type, as the "any
// kind" and "extended only" rows rely on.
QCanBusDevice::Filter filter(quint32 id, quint32 mask, QCanBusFrame::FrameType type,
                             QCanBusDevice::Filter::FormatFilter format)
{
    QCanBusDevice::Filter f;
    f.frameId = id;
    f.frameIdMask = mask;
    f.type = type;
    f.format = format;
    return f;
}

// A port on loopback on which nothing listens.
quint16 closedPort()
{
    // The system picks a free port for the server. The server closes when it goes out of scope at
    // return, so the returned port is one on which nothing listens any more.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Accumulates across polls because readAllFrames empties the device's queue each time. After
// kWaitMs it returns whatever arrived, possibly fewer than count, so callers compare the size
// themselves.
QList<QCanBusFrame> waitForFrames(QCanBusDevice &device, int count)
{
    QList<QCanBusFrame> frames;
    waitUntil(
        [&] {
            frames += device.readAllFrames();
            return frames.size() >= count;
        },
        kWaitMs);
    return frames;
}

// Wall clock at millisecond resolution, scaled to microseconds. This is why timestamp checks allow
// 1000 µs of slack either way.
qint64 nowUs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// Folds the frame's seconds and microseconds into one count, e.g. 2 s and 500 µs give 2'000'500.
qint64 timeUsOf(const QCanBusFrame &frame)
{
    return frame.timeStamp().seconds() * 1'000'000 + frame.timeStamp().microSeconds();
}

} // namespace

class TestCanBusDevice : public QObject {
    Q_OBJECT
private:
    // Simulator of the current test. cleanup() destroys it after the device, so the device closes
    // while the gateway still exists.
    Gateway gateway;
    // Device of the current test, owned here so every test function shares cleanup() instead of
    // tearing down by hand.
    Device device;

    // A device connected to a fresh simulated gateway.
    void connectDevice(talvex::sim::Options options = {})
    {
        // A new random loopback address each time, so a simulator left from an earlier test cannot
        // hold the configuration port.
        gateway = startGateway(options);
        QVERIFY2(gateway.sim, "no loopback address free for the simulator");
        device = createDevice(gateway.device());
        QVERIFY(device);
        QVERIFY2(device->connectDevice(), qPrintable(device->errorString()));
        QCOMPARE(device->state(), QCanBusDevice::ConnectedState);
        // Waits until the simulator counts one client, so later tests do not send bus data before
        // the device's connection is there to receive it.
        QVERIFY(talvex::sim::test::waitForClients(*gateway.sim, 0, 1));
    }

    // The baud-rate digit of the simulated gateway's CAN parameters.
    char baudDigit() const { return gateway.sim->state().canParameters.at(1); }

private Q_SLOTS:
    // QCanBus loads plugins on first use, so the folder must be added before any test calls it.
    void initTestCase() { talvex::canbus::test::usePluginFolder(); }

    // Runs after every test function and data row. The device goes first, then the simulator. The
    // variable is unset so a gateway list from one row cannot reach the next.
    void cleanup()
    {
        device.reset();
        gateway.sim.reset();
        qunsetenv("TALVEX_CAN_GATEWAYS");
    }

    void listsOnlyTheGatewaysNamed_data()
    {
        QTest::addColumn<QByteArray>("named");
        QTest::addColumn<QStringList>("devices");
        QTest::newRow("none") << QByteArray() << QStringList();
        QTest::newRow("one") << QByteArray("127.0.0.9") << QStringList{"127.0.0.9"};
        QTest::newRow("spaces, repeats, empty entries, a bad port")
            << QByteArray(" 127.0.0.9 ,,127.0.0.10:10010, 127.0.0.9,127.0.0.11:x,gw.example")
            << QStringList{"127.0.0.9", "127.0.0.10:10010", "gw.example"};
    }
    void listsOnlyTheGatewaysNamed()
    {
        QFETCH(QByteArray, named);
        QFETCH(QStringList, devices);
        QVERIFY(QCanBus::instance()->plugins().contains(QStringLiteral("talvex")));
        // The "none" row's null array leaves the variable unset, so the plugin lists nothing and
        // reports no error.
        if (!named.isNull())
            qputenv("TALVEX_CAN_GATEWAYS", named);
        QString error;
        QStringList found;
        for (const QCanBusDeviceInfo &info :
             QCanBus::instance()->availableDevices(QStringLiteral("talvex"), &error)) {
            found << info.name();
            QVERIFY(!info.hasFlexibleDataRate());
            QVERIFY(!info.isVirtual());
        }
        QVERIFY(error.isEmpty());
        QCOMPARE(found, devices);
    }

    // Without a port the name gets data port 10003. An IPv6 address takes a port only inside
    // brackets, so a bare "::1" is all host.
    void takesHostAndDataPortFromTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description"); // empty: no device
        QTest::newRow("host") << "127.0.0.9"
                              << "at 127.0.0.9, CAN data port 10003";
        QTest::newRow("host and port") << "127.0.0.9:10010"
                                       << "at 127.0.0.9, CAN data port 10010";
        QTest::newRow("IPv6 with port") << "[::1]:10010"
                                        << "at ::1, CAN data port 10010";
        QTest::newRow("IPv6") << "::1"
                              << "at ::1, CAN data port 10003";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("port only") << ":10003"
                                   << "";
        QTest::newRow("port 0") << "127.0.0.9:0"
                                << "";
        QTest::newRow("port too high") << "127.0.0.9:65536"
                                       << "";
        QTest::newRow("port not a number") << "127.0.0.9:can0"
                                           << "";
        QTest::newRow("IPv6 unclosed") << "[::1:10010"
                                       << "";
    }
    void takesHostAndDataPortFromTheName()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QString error;
        const Device created = createDevice(name, &error);
        // An empty expected description marks a name that must be refused, with a message saying
        // why.
        if (description.isEmpty()) {
            QVERIFY(!created);
            QVERIFY2(!error.isEmpty(), "a refused name says why");
            return;
        }
        QVERIFY2(created, qPrintable(error));
        QCOMPARE(created->deviceInfo().name(), name);
        // Compared as a suffix because the description starts with text this test does not fix.
        QVERIFY2(created->deviceInfo().description().endsWith(description),
                 qPrintable(created->deviceInfo().description()));
        QCOMPARE(created->state(), QCanBusDevice::UnconnectedState);
        QVERIFY(!created->hasBusStatus());
        QCOMPARE(created->busStatus(), QCanBusDevice::CanBusStatus::Unknown);
    }

    // Checked before any connection: loopback on, own frames off, CAN FD off and no bit rate. A
    // device with untouched settings therefore sends nothing for configuration.
    void startsAsSocketcanDoes()
    {
        const Device created = createDevice(QStringLiteral("127.0.0.9"));
        QVERIFY(created);
        QCOMPARE(created->configurationParameter(QCanBusDevice::LoopbackKey), QVariant(true));
        QCOMPARE(created->configurationParameter(QCanBusDevice::ReceiveOwnKey), QVariant(false));
        QCOMPARE(created->configurationParameter(QCanBusDevice::CanFdKey), QVariant(false));
        QVERIFY(!created->configurationParameter(QCanBusDevice::BitRateKey).isValid());
    }

    // Two rounds on the same device object show that a disconnect leaves it able to connect again,
    // with the same state sequence each time.
    void connectsDisconnectsAndConnectsAgain()
    {
        gateway = startGateway();
        QVERIFY(gateway.sim);
        device = createDevice(gateway.device());
        QSignalSpy states(device.get(), &QCanBusDevice::stateChanged);
        QSignalSpy errors(device.get(), &QCanBusDevice::errorOccurred);
        for (int round = 0; round < 2; ++round) {
            states.clear();
            QVERIFY(device->connectDevice());
            QCOMPARE(device->state(), QCanBusDevice::ConnectedState);
            QVERIFY(talvex::sim::test::waitForClients(*gateway.sim, 0, 1));
            // The identifier changes per round, 0x100 then 0x101, so the gateway's record shows
            // both writes in order: "t100101\rt101101\r".
            QVERIFY(device->writeFrame(dataFrame(0x100 + round, "\x01")));
            // The carriage return ends a line, so the frame is complete at the gateway before the
            // disconnect begins.
            QVERIFY(waitUntil([&] { return gateway.sim->dataReceived().endsWith("\r"); }));
            device->disconnectDevice();
            QCOMPARE(device->state(), QCanBusDevice::UnconnectedState);
            QVERIFY(talvex::sim::test::waitForClients(*gateway.sim, 0, 0));
            // Exactly four changes per round, Connecting, Connected, Closing and Unconnected, with
            // no repeats.
            QCOMPARE(states.size(), 4);
            QCOMPARE(states.at(0).at(0).value<QCanBusDevice::CanBusDeviceState>(),
                     QCanBusDevice::ConnectingState);
            QCOMPARE(states.at(1).at(0).value<QCanBusDevice::CanBusDeviceState>(),
                     QCanBusDevice::ConnectedState);
            QCOMPARE(states.at(2).at(0).value<QCanBusDevice::CanBusDeviceState>(),
                     QCanBusDevice::ClosingState);
            QCOMPARE(states.at(3).at(0).value<QCanBusDevice::CanBusDeviceState>(),
                     QCanBusDevice::UnconnectedState);
        }
        QCOMPARE(gateway.sim->dataReceived(), QByteArray("t100101\rt101101\r"));
        QCOMPARE(errors.size(), 0);
        // Disconnected, nothing is written.
        QVERIFY(!device->writeFrame(dataFrame(0x1, "")));
        QCOMPARE(device->error(), QCanBusDevice::OperationError);
    }

    void unreachableGatewayIsAConnectionError()
    {
        // The connection is refused, so connectDevice() fails synchronously, with one error and
        // the two changes Connecting then Unconnected.
        device = createDevice(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
        QSignalSpy states(device.get(), &QCanBusDevice::stateChanged);
        QSignalSpy errors(device.get(), &QCanBusDevice::errorOccurred);
        QVERIFY(!device->connectDevice());
        QCOMPARE(device->state(), QCanBusDevice::UnconnectedState);
        QCOMPARE(device->error(), QCanBusDevice::ConnectionError);
        QVERIFY2(device->errorString().contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qPrintable(device->errorString()));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.last().at(0).value<QCanBusDevice::CanBusDeviceState>(),
                 QCanBusDevice::UnconnectedState);
    }

    void disconnectWhileConnectingEndsTheAttempt()
    {
        talvex::sim::Options options;
        // The disconnect below is timed to fire inside connectDevice(), which therefore has to run
        // the event loop while it waits on the gateway.
        options.faults.delayMs = 1000; // the bit rate's status read takes a while
        gateway = startGateway(options);
        QVERIFY(gateway.sim);
        device = createDevice(gateway.device());
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, 250000);
        // Fires 200 ms into the 1000 ms delay, while the bit rate is still being applied.
        QTimer::singleShot(200, device.get(), [this] { device->disconnectDevice(); });
        QVERIFY(!device->connectDevice());
        QCOMPARE(device->state(), QCanBusDevice::UnconnectedState);
        QVERIFY(talvex::sim::test::waitForClients(*gateway.sim, 0, 0));
        // The gateway still holds its starting digit, so the interrupted attempt left its
        // parameters unchanged.
        QCOMPARE(baudDigit(), '8');
        // And a new attempt, without the slow gateway, connects.
        gateway.sim->faults().delayMs = 0;
        QVERIFY2(device->connectDevice(), qPrintable(device->errorString()));
        // The bit rate set before the first attempt is still pending and is applied by this
        // connect, giving '5' for 250000.
        QCOMPARE(baudDigit(), '5');
    }

    void lostGatewayIsAConnectionError()
    {
        connectDevice();
        QSignalSpy states(device.get(), &QCanBusDevice::stateChanged);
        QSignalSpy errors(device.get(), &QCanBusDevice::errorOccurred);
        // The gateway closes the connection from its side, and the device notices this without any
        // call from the test.
        gateway.sim->dropAllClients();
        QVERIFY(waitUntil([&] { return device->state() == QCanBusDevice::UnconnectedState; }));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(device->error(), QCanBusDevice::ConnectionError);
        QVERIFY2(device->errorString().contains(QStringLiteral("lost")),
                 qPrintable(device->errorString()));
        // One change only: the device goes straight to Unconnected, without passing through
        // Closing as a requested disconnect does.
        QCOMPARE(states.size(), 1);
        // And it connects again.
        QVERIFY(device->connectDevice());
        QCOMPARE(device->state(), QCanBusDevice::ConnectedState);
    }

    void writesFramesAsTheGatewayText_data()
    {
        QTest::addColumn<QCanBusFrame>("frame");
        QTest::addColumn<QByteArray>("text");
        // The text is the type letter, the identifier in hex, the length digit and then the data
        // bytes: "t12321122" is id 123, length 2, bytes 11 22. Extended identifiers take eight hex
        // digits, and remote lines end at the length.
        QTest::newRow("standard data") << dataFrame(0x123, "\x11\x22") << QByteArray("t12321122");
        QTest::newRow("standard, no data") << dataFrame(0x7FF, "") << QByteArray("t7FF0");
        QTest::newRow("extended data")
            << dataFrame(0x1ABCDEF, QByteArray::fromHex("0102030405060708"), true)
            << QByteArray("e01ABCDEF80102030405060708");
        QTest::newRow("extended, low identifier")
            << dataFrame(0x5, "\xAA", true) << QByteArray("e000000051AA");
        QTest::newRow("standard remote") << remoteFrame(0x123, 0) << QByteArray("T1230");
        QTest::newRow("extended remote")
            << remoteFrame(0x1FFFFFFF, 8, true) << QByteArray("E1FFFFFFF8");
    }
    void writesFramesAsTheGatewayText()
    {
        QFETCH(QCanBusFrame, frame);
        QFETCH(QByteArray, text);
        connectDevice();
        QSignalSpy written(device.get(), &QCanBusDevice::framesWritten);
        QVERIFY2(device->writeFrame(frame), qPrintable(device->errorString()));
        QVERIFY(device->writeFrame(frame));
        // Sums the counts across signals, because one framesWritten may report both frames
        // together.
        QVERIFY(waitUntil([&] {
            qint64 count = 0;
            for (const auto &signal : written)
                count += signal.at(0).toLongLong();
            return count == 2;
        }));
        // Each frame adds its text plus a carriage return, so two frames make 2 × (size + 1)
        // bytes.
        QVERIFY(
            waitUntil([&] { return gateway.sim->dataReceived().size() >= 2 * (text.size() + 1); }));
        QCOMPARE(gateway.sim->dataReceived(), text + '\r' + text + '\r');
    }

    void refusesWhatTheGatewayCannotCarry_data()
    {
        QTest::addColumn<QCanBusFrame>("frame");
        QTest::addColumn<QString>("said");
        // Twelve bytes is beyond classic CAN, while the 2-byte row shows the FD flag alone is
        // refused.
        QCanBusFrame fd(0x123, QByteArray(12, '\x55'));
        fd.setFlexibleDataRateFormat(true);
        QTest::newRow("CAN FD") << fd << "CAN FD";
        QCanBusFrame shortFd(0x123, QByteArray(2, '\x55'));
        shortFd.setFlexibleDataRateFormat(true);
        QTest::newRow("CAN FD of 2 bytes") << shortFd << "CAN FD";
        QCanBusFrame error(QCanBusFrame::ErrorFrame);
        error.setError(QCanBusFrame::BusOffError);
        QTest::newRow("error frame") << error << "error frame";
        // Nine data bytes exceed the eight of a classic frame, so the frame is invalid before any
        // gateway rule applies.
        QTest::newRow("nine bytes") << QCanBusFrame(0x1, QByteArray(9, '\0')) << "invalid";
    }
    void refusesWhatTheGatewayCannotCarry()
    {
        QFETCH(QCanBusFrame, frame);
        QFETCH(QString, said);
        connectDevice();
        QSignalSpy errors(device.get(), &QCanBusDevice::errorOccurred);
        QVERIFY(!device->writeFrame(frame));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(device->error(), QCanBusDevice::WriteError);
        QVERIFY2(device->errorString().contains(said), qPrintable(device->errorString()));
        // Still connected, and the next frame goes out alone.
        QVERIFY(device->writeFrame(dataFrame(0x321, "")));
        QVERIFY(waitUntil([&] { return !gateway.sim->dataReceived().isEmpty(); }));
        // Gives any bytes of the refused frame time to arrive, so the exact comparison below would
        // catch them.
        QTest::qWait(50);
        QCOMPARE(gateway.sim->dataReceived(), QByteArray("t3210\r"));
    }

    void receivesFramesOnTheReceiveTimeline()
    {
        connectDevice();
        QSignalSpy received(device.get(), &QCanBusDevice::framesReceived);
        const qint64 before = nowUs();
        // Without and with the gateway's millisecond stamps (5 ms apart), one line cut in two.
        gateway.sim->sendToDataClients("t12321122\re01ABCDEF0\rT7FF3\rE1FFFFFFF8\rt0011");
        gateway.sim->sendToDataClients("00\r");
        QList<QCanBusFrame> frames = waitForFrames(*device, 5);
        QCOMPARE(frames.size(), 5);
        // At least one signal, since the device may report several frames in one signal.
        QVERIFY(received.size() >= 1);
        QCOMPARE(frames[0].frameId(), 0x123u);
        QCOMPARE(frames[0].payload(), QByteArray("\x11\x22"));
        QCOMPARE(frames[0].frameType(), QCanBusFrame::DataFrame);
        QVERIFY(!frames[0].hasExtendedFrameFormat());
        QCOMPARE(frames[1].frameId(), 0x1ABCDEFu);
        QVERIFY(frames[1].hasExtendedFrameFormat());
        QCOMPARE(frames[1].payload(), QByteArray());
        QCOMPARE(frames[2].frameType(), QCanBusFrame::RemoteRequestFrame);
        QCOMPARE(frames[2].frameId(), 0x7FFu);
        QCOMPARE(frames[2].payload().size(), 3);
        QVERIFY(!frames[2].hasExtendedFrameFormat());
        QCOMPARE(frames[3].frameType(), QCanBusFrame::RemoteRequestFrame);
        QVERIFY(frames[3].hasExtendedFrameFormat());
        QCOMPARE(frames[3].payload().size(), 8);
        QCOMPARE(frames[4].frameId(), 0x1u);
        QCOMPARE(frames[4].payload(), QByteArray(1, '\0'));
        for (const QCanBusFrame &frame : frames) {
            QVERIFY(frame.isValid());
            QVERIFY(!frame.hasLocalEcho());
            // Frames without gateway stamps take the local receive time, checked within the time
            // window of this test allowing for the millisecond clock.
            QVERIFY(timeUsOf(frame) >= before - 1000);
            QVERIFY(timeUsOf(frame) <= nowUs() + 1000);
        }
        // Frames are stamped in the order they arrive, never going backwards.
        for (qsizetype i = 1; i < frames.size(); ++i)
            QVERIFY(timeUsOf(frames[i]) >= timeUsOf(frames[i - 1]));
    }

    void gatewayStampsSpaceTheFrames()
    {
        connectDevice();
        // 1000 and 1250 ms on the gateway's clock, received some 300 ms apart: 250 ms apart on
        // the timeline, as the logs time them.
        gateway.sim->sendToDataClients("t1231AA03E8\r");
        QList<QCanBusFrame> frames = waitForFrames(*device, 1);
        QTest::qWait(300);
        gateway.sim->sendToDataClients("t1241BB04E2\r");
        frames += waitForFrames(*device, 1);
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames.first().payload(), QByteArray("\xAA"));
        QCOMPARE(frames.last().frameId(), 0x124u);
        // The gap comes from the two gateway stamps, 250 ms, not from the 300 ms or more between
        // receipts.
        QCOMPARE(timeUsOf(frames.last()) - timeUsOf(frames.first()), 250'000);
    }

    void configurationKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("value");
        // When not empty, this is a substring the refusal message must contain.
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::newRow("CAN FD on") << int(QCanBusDevice::CanFdKey) << QVariant(true) << "CAN FD";
        QTest::newRow("CAN FD off") << int(QCanBusDevice::CanFdKey) << QVariant(false) << "";
        QTest::newRow("data bit rate")
            << int(QCanBusDevice::DataBitRateKey) << QVariant(2000000) << "CAN FD";
        QTest::newRow("error filter")
            << int(QCanBusDevice::ErrorFilterKey)
            << QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)) << "";
        // The rates the gateway supports, named in the refusal so the caller can pick one.
        QTest::newRow("bit rate outside the list")
            << int(QCanBusDevice::BitRateKey) << QVariant(123456)
            << "10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000 and 1000000";
        QTest::newRow("bit rate not a number")
            << int(QCanBusDevice::BitRateKey) << QVariant(QStringLiteral("fast")) << "supports";
        QTest::newRow("filter of the wrong type")
            << int(QCanBusDevice::RawFilterKey) << QVariant(42) << "Filter";
    }
    void configurationKeys()
    {
        QFETCH(int, key);
        QFETCH(QVariant, value);
        QFETCH(QString, refusal);
        connectDevice();
        // The column holds an int because the key enum goes through test data as a number.
        const auto k = QCanBusDevice::ConfigurationKey(key);
        const QVariant before = device->configurationParameter(k);
        QSignalSpy errors(device.get(), &QCanBusDevice::errorOccurred);
        device->setConfigurationParameter(k, value);
        if (refusal.isEmpty()) {
            QCOMPARE(errors.size(), 0);
            QCOMPARE(device->configurationParameter(k), value);
        } else {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(device->error(), QCanBusDevice::ConfigurationError);
            QVERIFY2(device->errorString().contains(refusal), qPrintable(device->errorString()));
            // A refused value leaves the key as it was before the call.
            QCOMPARE(device->configurationParameter(k), before);
        }
        QCOMPARE(device->state(), QCanBusDevice::ConnectedState);
        // Waits so that any command these keys might send would have reached the gateway. None of
        // them is sent, refused or not.
        QTest::qWait(50);
        QVERIFY(gateway.sim->configCommands().isEmpty());
    }

    void setsTheBitRateKeepingTheOtherParameters_data()
    {
        QTest::addColumn<bool>("beforeConnecting");
        QTest::newRow("before connecting") << true;
        QTest::newRow("while connected") << false;
    }
    void setsTheBitRateKeepingTheOtherParameters()
    {
        QFETCH(bool, beforeConnecting);
        talvex::sim::Options options;
        // 2.0A, 500K, acceptance code 12345678, mask 00FF00FF, error and timestamp replies on.
        options.state.canParameters = "061234567800FF00FF11";
        gateway = startGateway(options);
        QVERIFY(gateway.sim);
        device = createDevice(gateway.device());
        QSignalSpy errors(device.get(), &QCanBusDevice::errorOccurred);
        if (beforeConnecting)
            device->setConfigurationParameter(QCanBusDevice::BitRateKey, 250000);
        QVERIFY2(device->connectDevice(), qPrintable(device->errorString()));
        // Applied while connectDevice() ran, so the gateway already has it on return.
        if (beforeConnecting) {
            // Set before connectDevice() returned.
            QCOMPARE(gateway.sim->state().canParameters, QByteArray("051234567800FF00FF11"));
        } else {
            device->setConfigurationParameter(QCanBusDevice::BitRateKey, 250000);
            QVERIFY(waitUntil([&] { return baudDigit() == '5'; }));
            QCOMPARE(gateway.sim->state().canParameters, QByteArray("051234567800FF00FF11"));
        }
        // The command carries the whole new parameter string, so the acceptance code, mask and
        // reply flags are written back as they were read.
        QVERIFY(gateway.sim->configCommands().contains("99$P114051234567800FF00FF11"));
        QCOMPARE(errors.size(), 0);
        QCOMPARE(device->configurationParameter(QCanBusDevice::BitRateKey), QVariant(250000));
        QVERIFY(talvex::sim::test::waitForClients(*gateway.sim, 0, 1));
    }

    void bitRateTheGatewayRefuses_data()
    {
        QTest::addColumn<bool>("beforeConnecting");
        QTest::newRow("before connecting") << true;
        QTest::newRow("while connected") << false;
    }
    void bitRateTheGatewayRefuses()
    {
        QFETCH(bool, beforeConnecting);
        talvex::sim::Options options;
        // The simulator refuses configuration commands.
        options.faults.reject = true;
        gateway = startGateway(options);
        QVERIFY(gateway.sim);
        device = createDevice(gateway.device());
        QSignalSpy errors(device.get(), &QCanBusDevice::errorOccurred);
        if (beforeConnecting) {
            device->setConfigurationParameter(QCanBusDevice::BitRateKey, 125000);
            // A bit rate the gateway refuses makes the connect attempt fail, and the connection is
            // closed again.
            QVERIFY(!device->connectDevice());
            QCOMPARE(device->state(), QCanBusDevice::UnconnectedState);
            QVERIFY(talvex::sim::test::waitForClients(*gateway.sim, 0, 0));
        } else {
            QVERIFY(device->connectDevice());
            device->setConfigurationParameter(QCanBusDevice::BitRateKey, 125000);
            // A refusal is known once the reply wait has run out (5 s).
            QVERIFY(waitUntil([&] { return errors.size() == 1; }, 3 * kWaitMs));
            QCOMPARE(device->state(), QCanBusDevice::ConnectedState);
            // The key stays unset, since the refused value was never taken.
            QVERIFY(!device->configurationParameter(QCanBusDevice::BitRateKey).isValid());
        }
        QCOMPARE(errors.size(), 1);
        QCOMPARE(device->error(), QCanBusDevice::ConfigurationError);
        QVERIFY2(device->errorString().contains(QStringLiteral("refused by the gateway")),
                 qPrintable(device->errorString()));
        // The refused rate never reached the parameters, so the starting digit remains.
        QCOMPARE(baudDigit(), '8');
    }

    void unsupportedBitRateRefusesToConnect()
    {
        gateway = startGateway();
        QVERIFY(gateway.sim);
        device = createDevice(gateway.device());
        // 33333 is outside the supported list, so the device refuses it before opening any
        // connection.
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, 33333);
        QVERIFY(!device->connectDevice());
        QCOMPARE(device->error(), QCanBusDevice::ConfigurationError);
        QVERIFY(device->errorString().contains(QStringLiteral("supports 10000, 20000")));
        QTest::qWait(50);
        // No data client and no configuration command: the refusal happened without contacting the
        // gateway.
        QCOMPARE(gateway.sim->dataClientCount(), 0);
        QVERIFY(gateway.sim->configCommands().isEmpty());
    }

    void filtersByIdentifierAndMask_data()
    {
        using F = QCanBusDevice::Filter;
        QTest::addColumn<Filters>("filters");
        QTest::addColumn<QList<quint32>>("passed");
        // With no filter, all five frames sent below pass, in bus order.
        QTest::newRow("none") << Filters{} << QList<quint32>{0x100, 0x1FF, 0x200, 0x100, 0x100};
        QTest::newRow("0x100 exactly, any kind")
            << Filters{filter(0x100, 0x1FFFFFFF, QCanBusFrame::InvalidFrame,
                              F::MatchBaseAndExtendedFormat)}
            << QList<quint32>{0x100, 0x100, 0x100};
        // Identifier AND 0x700 must equal 0x100. That passes 0x100 and 0x1FF, since 0x1FF & 0x700
        // = 0x100, but not 0x200; the extended and remote frames fail on format and type.
        QTest::newRow("0x1xx, standard data only")
            << Filters{filter(0x100, 0x700, QCanBusFrame::DataFrame, F::MatchBaseFormat)}
            << QList<quint32>{0x100, 0x1FF};
        QTest::newRow("extended only")
            << Filters{filter(0, 0, QCanBusFrame::InvalidFrame, F::MatchExtendedFormat)}
            << QList<quint32>{0x100};
        QTest::newRow("remote only") << Filters{filter(0, 0, QCanBusFrame::RemoteRequestFrame,
                                                       F::MatchBaseAndExtendedFormat)}
                                     << QList<quint32>{0x100};
        // Results come in bus order, not filter order, so 0x1FF precedes 0x200.
        QTest::newRow("either of two")
            << Filters{filter(0x200, 0x7FF, QCanBusFrame::DataFrame, F::MatchBaseFormat),
                       filter(0x1FF, 0x7FF, QCanBusFrame::DataFrame, F::MatchBaseFormat)}
            << QList<quint32>{0x1FF, 0x200};
    }
    void filtersByIdentifierAndMask()
    {
        QFETCH(Filters, filters);
        QFETCH(QList<quint32>, passed);
        connectDevice();
        device->setConfigurationParameter(QCanBusDevice::RawFilterKey,
                                          QVariant::fromValue(filters));
        QCOMPARE(device->error(), QCanBusDevice::NoError);
        // Standard data 100, 1FF, 200; extended data 100; standard remote 100; then a marker
        // that every filter row lets through is not needed: the last frame is awaited by count.
        gateway.sim->sendToDataClients("t1000\rt1FF0\rt2000\re000001000\rT1000\r");
        QList<quint32> ids;
        QList<QCanBusFrame> frames = waitForFrames(*device, int(passed.size()));
        // A further 100 ms after the expected count, so any frame that should have been filtered
        // out would show up in the comparison.
        QTest::qWait(100);
        frames += device->readAllFrames();
        for (const QCanBusFrame &frame : frames)
            ids << frame.frameId();
        QCOMPARE(ids, passed);
    }

    void receivesOwnFramesOnlyAsAsked_data()
    {
        QTest::addColumn<QVariant>("receiveOwn");
        QTest::addColumn<QVariant>("loopback");
        QTest::addColumn<bool>("ownFrames");
        // Own frames come only with receive-own on and loopback not switched off.
        QTest::newRow("default") << QVariant() << QVariant() << false;
        QTest::newRow("receive own") << QVariant(true) << QVariant() << true;
        QTest::newRow("receive own, loopback on") << QVariant(true) << QVariant(true) << true;
        QTest::newRow("receive own, loopback off") << QVariant(true) << QVariant(false) << false;
        QTest::newRow("receive own off") << QVariant(false) << QVariant(true) << false;
    }
    void receivesOwnFramesOnlyAsAsked()
    {
        QFETCH(QVariant, receiveOwn);
        QFETCH(QVariant, loopback);
        QFETCH(bool, ownFrames);
        connectDevice();
        if (receiveOwn.isValid())
            device->setConfigurationParameter(QCanBusDevice::ReceiveOwnKey, receiveOwn);
        if (loopback.isValid())
            device->setConfigurationParameter(QCanBusDevice::LoopbackKey, loopback);
        QCOMPARE(device->error(), QCanBusDevice::NoError);
        QSignalSpy written(device.get(), &QCanBusDevice::framesWritten);
        const qint64 before = nowUs();
        QVERIFY(device->writeFrame(dataFrame(0x42, "\x01\x02")));
        // The own frame is written before the bus frame is sent, so an echo would be queued ahead
        // of it.
        QVERIFY(written.wait(kWaitMs));
        // A frame from the bus after it: when it is read, an own frame would have come first.
        gateway.sim->sendToDataClients("t0551FF\r");
        QList<QCanBusFrame> frames = waitForFrames(*device, ownFrames ? 2 : 1);
        QCOMPARE(frames.size(), ownFrames ? 2 : 1);
        QCOMPARE(frames.last().frameId(), 0x55u);
        QVERIFY(!frames.last().hasLocalEcho());
        if (ownFrames) {
            QCOMPARE(frames.first().frameId(), 0x42u);
            QCOMPARE(frames.first().payload(), QByteArray("\x01\x02"));
            QVERIFY(frames.first().hasLocalEcho());
            QVERIFY(timeUsOf(frames.first()) >= before - 1000);
            // The echo is stamped no later than the bus frame that follows it, within the clock
            // slack.
            QVERIFY(timeUsOf(frames.first()) <= timeUsOf(frames.last()) + 1000);
        }
    }

    void ownFramesPassTheFilterToo()
    {
        connectDevice();
        device->setConfigurationParameter(QCanBusDevice::ReceiveOwnKey, true);
        device->setConfigurationParameter(
            QCanBusDevice::RawFilterKey,
            QVariant::fromValue(Filters{filter(0x42, 0x7FF, QCanBusFrame::DataFrame,
                                               QCanBusDevice::Filter::MatchBaseFormat)}));
        QSignalSpy written(device.get(), &QCanBusDevice::framesWritten);
        // 0x41 fails the filter and 0x42 passes it, so only one echo should come back.
        QVERIFY(device->writeFrame(dataFrame(0x41, "")));
        QVERIFY(device->writeFrame(dataFrame(0x42, "")));
        // At least one signal, since one signal may cover both writes.
        QVERIFY(waitUntil([&] { return written.size() >= 1; }));
        QList<QCanBusFrame> frames = waitForFrames(*device, 1);
        // Waits so that an echo of 0x41, if it came, would be read as an extra frame.
        QTest::qWait(50);
        frames += device->readAllFrames();
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().frameId(), 0x42u);
    }
};

// Runs the tests under a QCoreApplication, which gives the plugin and the simulator an event loop
// without a GUI.
QTEST_GUILESS_MAIN(TestCanBusDevice)
#include "tst_canbus_device.moc"
