// SPDX-License-Identifier: MIT
// A gateway as a Qt CAN bus device: its CAN data channel for frames, its configuration port for
// the bit rate.
#pragma once

#include "gateway/frame_channel.h"

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QString>
#include <deque>
#include <optional>

namespace talvex::canbus {

class BitRateChange;

inline constexpr quint16 kDefaultDataPort = 10003;
inline constexpr quint16 kConfigPort = 10000;
// Bounds the connection of each channel and every configuration reply.
inline constexpr int kTimeoutMs = 5000;

// Where a device name ("HOST" or "HOST:PORT", "[v6]:PORT") points; nothing when it is not one.
struct DeviceAddress {
    QString host;
    quint16 dataPort = kDefaultDataPort;
};
std::optional<DeviceAddress> parseDeviceName(const QString &name, QString *error);

// Whether a received frame passes one of the filters (an empty list passes everything).
bool passesFilters(const QCanBusFrame &frame, const QList<QCanBusDevice::Filter> &filters);

class TalvexCanDevice final : public QCanBusDevice {
    Q_OBJECT
public:
    TalvexCanDevice(const QString &name, const DeviceAddress &address, QObject *parent = nullptr);
    ~TalvexCanDevice() override;

    void setConfigurationParameter(ConfigurationKey key, const QVariant &value) override;
    bool writeFrame(const QCanBusFrame &frame) override;
    QString interpretErrorFrame(const QCanBusFrame &errorFrame) override;
    QCanBusDeviceInfo deviceInfo() const override;
    // What availableDevices() tells of the gateway a name points to.
    static QCanBusDeviceInfo describe(const QString &name, const DeviceAddress &address);

protected:
    bool open() override;
    void close() override;

private:
    // Why the value cannot be taken for key, or an empty text.
    QString refusal(ConfigurationKey key, const QVariant &value) const;
    // Starts the bit-rate change; done(error) follows from the event loop.
    void changeBitRate(int baudIndex, std::function<void(const QString &error)> done);
    void takeFrames(const std::vector<gateway::ReceivedFrame> &frames);
    void countWritten();
    void lose(const QString &reason);

    QString name_;
    DeviceAddress address_;
    gateway::FrameChannel channel_;
    QPointer<BitRateChange> bitRateChange_;
    // The wait inside open(), which disconnectDevice() from an event it runs ends.
    QEventLoop *openWait_ = nullptr;
    // Frames handed to the socket and not yet written by it: their text length, and the frame
    // to receive back when its own frames are asked for.
    struct Outgoing {
        qint64 length = 0;
        QCanBusFrame frame;
    };
    std::deque<Outgoing> outgoing_;
    qint64 outgoingBytes_ = 0;
    QList<Filter> filters_;
    bool receiveOwn_ = false;
    bool loopback_ = true;
};

} // namespace talvex::canbus
