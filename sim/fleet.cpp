// SPDX-License-Identifier: MIT
// Building, addressing and starting a fleet of simulated gateways.
#include "sim/fleet.h"

#include "sim/fault_injector.h"

namespace talvex::sim {

namespace {

constexpr quint32 kLoopbackNet = 0x7F000000;
constexpr quint32 kLoopbackMask = 0xFF000000;

} // namespace

// Reads the six dash-separated groups into one 48-bit number, adds n and writes the six bytes
// back, so a carry moves into the higher bytes: "00-0E-C6-12-34-FF" plus 1 gives
// "00-0E-C6-12-35-00".
QByteArray macPlus(const QByteArray &mac, quint64 n)
{
    const QByteArrayList parts = mac.split('-');
    if (parts.size() != 6)
        return mac;
    quint64 value = 0;
    for (const QByteArray &part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        // Each group must be exactly two hex digits. Lower case parses too, but a rewritten
        // address always comes out in upper case.
        if (!ok || part.size() != 2)
            return mac;
        value = (value << 8) | byte;
    }
    // The sum wraps within 48 bits, so "FF-FF-FF-FF-FF-FF" plus 1 becomes "00-00-00-00-00-00".
    value = (value + n) & 0xFFFFFFFFFFFFull;
    QByteArrayList out;
    for (int shift = 40; shift >= 0; shift -= 8)
        out.append(
            QByteArray::number((value >> shift) & 0xFF, 16).toUpper().rightJustified(2, '0'));
    return out.join('-');
}

Fleet::Fleet(int size, Options options, QObject *parent)
    : QObject(parent), first_(options.listen), flags_(std::make_shared<FaultFlags>(options.faults))
{
    const QByteArray mac = options.state.macAddress;
    for (int i = 0; i < size; ++i) {
        Options own = options;
        own.listen = address(i);
        // Gateway 0 adds 0, so it keeps the MAC address as given.
        own.state.macAddress = macPlus(mac, quint64(i));
        gateways_.push_back(std::unique_ptr<GatewaySimulator>(
            new GatewaySimulator(std::move(own), flags_, nullptr)));
    }
}

Fleet::~Fleet() = default;

QString Fleet::addressError(const QHostAddress &first, int size)
{
    if (size < 1)
        return QStringLiteral("a fleet has at least one gateway, not %1").arg(size);
    bool ipv4 = false;
    const quint32 start = first.toIPv4Address(&ipv4);
    if (!ipv4 || (start & kLoopbackMask) != kLoopbackNet)
        return QStringLiteral("a fleet starts at a loopback address (127.x.y.z), not %1")
            .arg(first.toString());
    const quint64 last = quint64(start) + quint64(size) - 1;
    if (last > (kLoopbackNet | ~kLoopbackMask))
        return QStringLiteral("%1 gateways from %2 would leave 127.0.0.0/8")
            .arg(size)
            .arg(first.toString());
    return {};
}

QHostAddress Fleet::address(int index) const
{
    if (index == 0)
        return first_;
    return QHostAddress(first_.toIPv4Address() + quint32(index));
}

bool Fleet::start()
{
    // The constructor takes any address and size, so the range is checked here before anything
    // binds.
    error_ = addressError(first_, size());
    if (!error_.isEmpty())
        return false;
    for (std::size_t i = 0; i < gateways_.size(); ++i) {
        GatewaySimulator &gateway = *gateways_[i];
        // Every address gets the ports that the first gateway was given or picked.
        if (i > 0) {
            // Gateway 0 has already started at this point, so these getters return the ports it
            // bound, including any that the system picked for a 0.
            gateway.usePorts(configPort(), dataPort(), slcanPort());
            gateway.usePairPort(pairPort());
        }
        if (!gateway.start()) {
            error_ = address(int(i)).toString() + QStringLiteral(" ") + gateway.errorString();
            // Gateway i has already stopped itself on failure, so only the ones before it are
            // stopped here.
            for (std::size_t j = 0; j < i; ++j)
                gateways_[j]->stopListening();
            return false;
        }
    }
    return true;
}

QString Fleet::errorString() const
{
    return error_;
}

quint16 Fleet::configPort() const
{
    // 0 for an empty fleet, which the constructor builds when size is below 1.
    return gateways_.empty() ? 0 : gateways_.front()->configPort();
}

quint16 Fleet::dataPort() const
{
    return gateways_.empty() ? 0 : gateways_.front()->dataPort();
}

quint16 Fleet::slcanPort() const
{
    return gateways_.empty() ? 0 : gateways_.front()->slcanPort();
}

quint16 Fleet::pairPort() const
{
    return gateways_.empty() ? 0 : gateways_.front()->pairPort();
}

Faults &Fleet::faults()
{
    // One FaultFlags object is shared by every gateway, so an edit here reaches all of them.
    return flags_->edit();
}

void Fleet::setFaults(const Faults &faults)
{
    flags_->set(faults);
}

} // namespace talvex::sim
