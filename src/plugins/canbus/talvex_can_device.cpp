// SPDX-License-Identifier: MIT
// The gateway's CAN bus device: frames through the data channel, settings through the gateway
// operations, states and errors as Qt CAN programs expect them.
#include "talvex_can_device.h"

#include "bit_rate_change.h"
#include "gateway/can_traffic.h"
#include "protocol/frame_stream.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QVariant>

namespace talvex::canbus {

namespace {

// Classic CAN carries at most eight payload bytes.
constexpr int kMaxClassicPayload = 8;

// Splits microseconds into whole seconds and the remaining microseconds. For example, 2'500'000
// becomes {2, 500000}.
QCanBusFrame::TimeStamp timeStampOf(std::int64_t us)
{
    return {us / 1'000'000, us % 1'000'000};
}

} // namespace

// Accepts three forms. "[fe80::1]:10005" gives host fe80::1 and port 10005. "gw:10005" gives host
// gw and port 10005. "gw" or "fe80::1" keeps the whole text as the host and uses kDefaultDataPort.
std::optional<DeviceAddress> parseDeviceName(const QString &name, QString *error)
{
    const QString text = name.trimmed();
    DeviceAddress address;
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype end = text.indexOf(u']');
        if (end < 0) {
            *error = QStringLiteral("\"%1\" lacks the closing ] of its IPv6 address").arg(name);
            return std::nullopt;
        }
        address.host = text.mid(1, end - 1);
        const QString rest = text.mid(end + 1);
        // After the closing bracket, only nothing or ":PORT" is allowed. "[::1]" keeps the default
        // port, and "[::1]x" is refused.
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) {
                *error = QStringLiteral("\"%1\" is not HOST or HOST:PORT").arg(name);
                return std::nullopt;
            }
            portText = rest.mid(1);
        }
    } else if (text.count(u':') == 1) {
        address.host = text.section(u':', 0, 0);
        portText = text.section(u':', 1);
    } else {
        // A bare IPv6 address has several colons and no port.
        address.host = text;
    }
    // Catches names such as ":10003" or "[]" that carry a port but no host.
    if (address.host.isEmpty()) {
        *error = QStringLiteral("the device name names no gateway: give HOST or HOST:PORT");
        return std::nullopt;
    }
    if (!portText.isNull()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // The port must be a whole number from 1 to 65535. "gw:0" and "gw:70000" are both refused.
        if (!ok || port == 0 || port > 65535) {
            *error =
                QStringLiteral("\"%1\" is no port number (1-65535) in \"%2\"").arg(portText, name);
            return std::nullopt;
        }
        address.dataPort = quint16(port);
    }
    return address;
}

// A frame passes if at least one filter matches it on all three points: type, base or extended
// format, and identifier under the mask. A filter type of InvalidFrame matches any type. For
// example, id 0x100 with mask 0x700 passes frame 0x1AB, because 0x1AB & 0x700 is 0x100.
bool passesFilters(const QCanBusFrame &frame, const QList<QCanBusDevice::Filter> &filters)
{
    if (filters.isEmpty())
        return true;
    const bool extended = frame.hasExtendedFrameFormat();
    for (const QCanBusDevice::Filter &f : filters) {
        if (f.type != QCanBusFrame::InvalidFrame && f.type != frame.frameType())
            continue;
        if (!(f.format & (extended ? QCanBusDevice::Filter::MatchExtendedFormat
                                   : QCanBusDevice::Filter::MatchBaseFormat)))
            continue;
        if ((frame.frameId() & f.frameIdMask) == (f.frameId & f.frameIdMask))
            return true;
    }
    return false;
}

TalvexCanDevice::TalvexCanDevice(const QString &name, const DeviceAddress &address, QObject *parent)
    : QCanBusDevice(parent), name_(name), address_(address)
{
    connect(&channel_, &gateway::FrameChannel::framesArrived, this, &TalvexCanDevice::takeFrames);
    connect(&channel_, &gateway::FrameChannel::outputWritten, this, &TalvexCanDevice::countWritten);
    connect(&channel_, &gateway::FrameChannel::lost, this, &TalvexCanDevice::lose);
    // What a socketcan device starts with.
    QCanBusDevice::setConfigurationParameter(LoopbackKey, true);
    QCanBusDevice::setConfigurationParameter(ReceiveOwnKey, false);
    QCanBusDevice::setConfigurationParameter(CanFdKey, false);
}

// bitRateChange_ is a QPointer, so it is already null once a finished change has deleted itself.
// The delete therefore never hits a freed object.
TalvexCanDevice::~TalvexCanDevice()
{
    // A program may end right after writing: what it wrote still goes out.
    delete bitRateChange_;
    channel_.close();
}

// This is called only for valid values, so clearing any key is always allowed. For example, a
// cleared DataBitRateKey is accepted, but any DataBitRateKey value is refused.
QString TalvexCanDevice::refusal(ConfigurationKey key, const QVariant &value) const
{
    switch (key) {
    case BitRateKey: {
        bool ok = false;
        const qlonglong rate = value.toLongLong(&ok);
        // The rate may arrive as a number or as text such as "250000". It must convert to an
        // integer that appears in the gateway's list.
        if (!ok || !baudRateIndex(rate))
            return tr("The gateway cannot run its CAN bus at %1 bit/s; it supports %2.")
                .arg(value.toString(), supportedBitRates());
        return {};
    }
    case CanFdKey:
        if (value.toBool())
            return tr("The gateway carries classic CAN frames only: CAN FD cannot be switched on.");
        return {};
    case DataBitRateKey:
        return tr("The gateway carries classic CAN frames only: it has no CAN FD data bit rate.");
    case RawFilterKey:
        if (value.isValid() && !value.canConvert<QList<Filter>>())
            return tr("The filter is not a list of QCanBusDevice::Filter.");
        return {};
    default:
        return {};
    }
}

void TalvexCanDevice::setConfigurationParameter(ConfigurationKey key, const QVariant &value)
{
    const bool connected = state() == ConnectedState;
    // A bit rate asked for before connecting is checked and set by connectDevice(), as a
    // socketcan device applies its settings when it opens.
    if (!(key == BitRateKey && !connected) && value.isValid()) {
        // An invalid QVariant resets a key, so it skips the check.
        if (const QString why = refusal(key, value); !why.isEmpty()) {
            setError(why, ConfigurationError);
            return;
        }
    }
    // The old value is kept so that a bit-rate change that fails later can put it back.
    const QVariant before = configurationParameter(key);
    QCanBusDevice::setConfigurationParameter(key, value);
    switch (key) {
    case RawFilterKey:
        // A cleared filter turns into an empty list, which lets every frame pass.
        filters_ = value.value<QList<Filter>>();
        break;
    case ReceiveOwnKey:
        receiveOwn_ = value.toBool();
        break;
    case LoopbackKey:
        // Loopback counts as on when the key is cleared, matching the default set in the
        // constructor.
        loopback_ = !value.isValid() || value.toBool();
        break;
    case BitRateKey:
        if (connected && value.isValid()) {
            // The value already passed refusal(), so baudRateIndex() has an index to dereference.
            // Success keeps the new value. Failure restores the old one through the base setter,
            // which starts no new change, and then reports the error.
            changeBitRate(*baudRateIndex(value.toLongLong()), [this, before](const QString &why) {
                if (why.isEmpty())
                    return;
                QCanBusDevice::setConfigurationParameter(BitRateKey, before);
                setError(why, ConfigurationError);
            });
        }
        break;
    default:
        // ErrorFilterKey and the rest are kept as given: the gateway reports no bus errors, so
        // there is nothing for an error filter to select.
        break;
    }
}

// Deleting the earlier change also drops its queued result, so only the latest request ever calls
// its done.
void TalvexCanDevice::changeBitRate(int baudIndex, std::function<void(const QString &)> done)
{
    // The latest rate asked for wins: a change still running is abandoned.
    delete bitRateChange_;
    // The device is the parent, so a change still running is deleted along with the device.
    auto *change = new BitRateChange(address_.host, kConfigPort, kTimeoutMs, this);
    bitRateChange_ = change;
    change->start(baudIndex, [this, change, done = std::move(done)](const QString &why) {
        // The result is delivered from inside the change's own queued call, so the change must not
        // be destroyed right there. deleteLater() postpones that until control returns to the
        // event loop.
        change->deleteLater();
        done(why.isEmpty() ? why
                           : tr("Cannot set the CAN bit rate of the gateway at %1: %2.")
                                 .arg(address_.host, why));
    });
}

// The stored bit rate is refused before any connection is made. Then two nested event loops wait:
// first for the data channel, then, if a rate is set, for the rate change. The device becomes
// ConnectedState only after both succeed.
bool TalvexCanDevice::open()
{
    const QVariant rate = configurationParameter(BitRateKey);
    if (rate.isValid()) {
        if (const QString why = refusal(BitRateKey, rate); !why.isEmpty()) {
            setError(why, ConfigurationError);
            return false;
        }
    }
    // Frames counted from an earlier connection must not be set against the new socket's bytes.
    outgoing_.clear();
    outgoingBytes_ = 0;
    // connectDevice() returns once the device is connected or has failed, as a socketcan device
    // does: a program may write at once, and a command-line client that cannot connect ends.
    bool opened = false;
    QString failure;
    {
        // The channel's own connection timeout ends this wait at the latest.
        QEventLoop loop;
        // The lambdas capture locals by reference. Because the loop is their context, the
        // connections disappear with the loop when this block ends, and later signals cannot touch
        // the locals.
        connect(&channel_, &gateway::FrameChannel::opened, &loop, [&] {
            opened = true;
            loop.quit();
        });
        connect(&channel_, &gateway::FrameChannel::lost, &loop, [&](const QString &reason) {
            failure = reason;
            loop.quit();
        });
        channel_.open(address_.host, address_.dataPort, kTimeoutMs);
        // close() quits whichever wait openWait_ points to.
        openWait_ = &loop;
        loop.exec();
        openWait_ = nullptr;
    }
    // If close() ended the wait, the state is no longer ConnectingState. open() then fails without
    // setting an error of its own.
    if (state() != ConnectingState)
        return false; // disconnectDevice() was called meanwhile
    if (!opened) {
        setError(tr("Cannot connect to the gateway at %1:%2: %3.")
                     .arg(address_.host)
                     .arg(address_.dataPort)
                     .arg(failure),
                 ConnectionError);
        return false;
    }
    if (rate.isValid()) {
        // The reply timeouts end this wait at the latest.
        std::optional<QString> result;
        QString lost;
        QEventLoop loop;
        // The change needs the data channel to stay up. If the channel is lost, the wait ends with
        // result still empty.
        connect(&channel_, &gateway::FrameChannel::lost, &loop, [&](const QString &reason) {
            lost = reason;
            loop.quit();
        });
        changeBitRate(*baudRateIndex(rate.toLongLong()), [&](const QString &why) {
            result = why;
            loop.quit();
        });
        openWait_ = &loop;
        loop.exec();
        openWait_ = nullptr;
        if (state() != ConnectingState)
            return false;
        // With no result, the change is deleted. Its done captures this function's locals by
        // reference and must not run after open() returns.
        if (!result) {
            delete bitRateChange_;
            setError(
                tr("The connection to the gateway at %1 was lost: %2.").arg(address_.host, lost),
                ConnectionError);
            return false;
        }
        // A refused or failed rate change leaves the device unconnected and closes the data
        // channel it had opened.
        if (!result->isEmpty()) {
            channel_.close();
            setError(*result, ConfigurationError);
            return false;
        }
    }
    setState(ConnectedState);
    return true;
}

// close() can run from inside one of open()'s waits. In that case it ends the wait, and open()
// then sees the state has changed.
void TalvexCanDevice::close()
{
    if (openWait_)
        openWait_->quit();
    delete bitRateChange_;
    channel_.close();
    outgoing_.clear();
    outgoingBytes_ = 0;
    setState(UnconnectedState);
}

// Only a connected device reacts here. While open() is waiting, its own handler for the lost
// signal deals with the failure.
void TalvexCanDevice::lose(const QString &reason)
{
    if (state() != ConnectedState)
        return;
    delete bitRateChange_;
    outgoing_.clear();
    outgoingBytes_ = 0;
    setError(tr("The connection to the gateway at %1 was lost: %2.").arg(address_.host, reason),
             ConnectionError);
    setState(UnconnectedState);
}

// The checks run from the device state down to the payload size, and the first failure sets its
// error and returns false. Only a frame that the channel accepted is queued for counting in
// countWritten().
bool TalvexCanDevice::writeFrame(const QCanBusFrame &frame)
{
    if (state() != ConnectedState) {
        setError(tr("Cannot write a frame: the device is not connected."), OperationError);
        return false;
    }
    if (!frame.isValid()) {
        setError(tr("Cannot write an invalid frame."), WriteError);
        return false;
    }
    if (frame.hasFlexibleDataRateFormat()) {
        setError(tr("The gateway carries classic CAN frames only: a CAN FD frame cannot be sent."),
                 WriteError);
        return false;
    }
    const QCanBusFrame::FrameType type = frame.frameType();
    if (type != QCanBusFrame::DataFrame && type != QCanBusFrame::RemoteRequestFrame) {
        setError(tr("Only data and remote frames can be sent to the gateway, not an error frame "
                    "or a frame of an unknown type."),
                 WriteError);
        return false;
    }
    const QByteArray payload = frame.payload();
    if (payload.size() > kMaxClassicPayload) {
        setError(tr("A classic CAN frame carries at most 8 bytes, not %1.").arg(payload.size()),
                 WriteError);
        return false;
    }
    protocol::CanFrame f;
    f.id = frame.frameId();
    f.extended = frame.hasExtendedFrameFormat();
    f.remote = type == QCanBusFrame::RemoteRequestFrame;
    f.dlc = std::uint8_t(payload.size());
    // A remote frame sends no data bytes. Its dlc is still the payload size, so a 4-byte payload
    // gives dlc 4.
    if (!f.remote)
        std::copy(payload.begin(), payload.end(), f.data.begin());
    const auto text = protocol::gatewayFrameText(f);
    if (!text || !channel_.send(f)) {
        setError(tr("The frame with identifier %1 could not be written to the gateway.")
                     .arg(frame.frameId(), 0, 16),
                 WriteError);
        return false;
    }
    // The recorded length is one byte more than the frame text. countWritten() compares these
    // lengths with the bytes the socket has actually written.
    const qint64 length = qint64(text->size()) + 1;
    outgoing_.push_back({length, frame});
    outgoingBytes_ += length;
    return true;
}

void TalvexCanDevice::countWritten()
{
    // written is the number of queued bytes the socket has already sent. For example, with three
    // 20-byte frames queued and 25 bytes pending, written is 35. The first frame is retired, 15
    // bytes are left, and the second frame stays queued.
    qint64 written = outgoingBytes_ - channel_.pendingOutput();
    qint64 count = 0;
    QList<QCanBusFrame> own;
    // Own frames come back only when both ReceiveOwn and Loopback are on. They carry the
    // local-echo flag and the current host time, and they go through the filters like any received
    // frame.
    const bool echo = receiveOwn_ && loopback_;
    const std::int64_t now = gateway::hostTimeUs();
    while (!outgoing_.empty() && outgoing_.front().length <= written) {
        Outgoing &sent = outgoing_.front();
        written -= sent.length;
        outgoingBytes_ -= sent.length;
        ++count;
        if (echo) {
            QCanBusFrame frame = sent.frame;
            frame.setLocalEcho(true);
            frame.setTimeStamp(timeStampOf(now));
            if (passesFilters(frame, filters_))
                own.append(frame);
        }
        outgoing_.pop_front();
    }
    if (count > 0)
        Q_EMIT framesWritten(count);
    if (!own.isEmpty())
        enqueueReceivedFrames(own);
}

// Frames are converted, filtered and then queued together in one call.
void TalvexCanDevice::takeFrames(const std::vector<gateway::ReceivedFrame> &frames)
{
    QList<QCanBusFrame> received;
    received.reserve(qsizetype(frames.size()));
    for (const gateway::ReceivedFrame &r : frames) {
        const protocol::CanFrame &f = r.frame;
        // The gateway's dlc is capped at 8 before it sizes the payload.
        const int length = std::min<int>(f.dlc, kMaxClassicPayload);
        QCanBusFrame frame(f.remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
        frame.setFrameId(f.id);
        frame.setExtendedFrameFormat(f.extended);
        // A remote frame gets a zeroed payload of dlc bytes, so its payload size still shows the
        // requested length.
        frame.setPayload(f.remote
                             ? QByteArray(length, '\0')
                             : QByteArray(reinterpret_cast<const char *>(f.data.data()), length));
        frame.setTimeStamp(timeStampOf(r.timeUs));
        if (passesFilters(frame, filters_))
            received.append(frame);
    }
    if (!received.isEmpty())
        enqueueReceivedFrames(received);
}

QString TalvexCanDevice::interpretErrorFrame(const QCanBusFrame &)
{
    // The gateway reports no bus errors, so no error frame ever comes from it.
    return {};
}

QCanBusDeviceInfo TalvexCanDevice::deviceInfo() const
{
    return describe(name_, address_);
}

// The device is described as channel 0, not virtual and without CAN FD, which matches refusal()
// turning CAN FD down.
QCanBusDeviceInfo TalvexCanDevice::describe(const QString &name, const DeviceAddress &address)
{
    return createDeviceInfo(
        QStringLiteral("talvex"), name, QString(),
        tr("Talvex gateway at %1, CAN data port %2").arg(address.host).arg(address.dataPort),
        QString(), 0, false, false);
}

} // namespace talvex::canbus
