// SPDX-License-Identifier: MIT
// Forwarding of frames between the nodes of the simulated bus, instant or timed by bit length.
#include "sim/virtual_bus.h"

#include "protocol/can_bits.h"

#include <algorithm>

namespace talvex::sim {

namespace {

// Period of the counts log on a timed bus.
constexpr int kCountsEveryMs = 10'000;

// The frame text with its timestamp (when timestampMs >= 0) and a carriage return.
void appendFrame(QByteArray &out, protocol::FrameDialect dialect, const protocol::CanFrame &frame,
                 int timestampMs)
{
    // One char more than the longest frame text, for the carriage return.
    char text[protocol::kMaxFrameTextLength + 1];
    std::size_t length = protocol::writeFrame(
        dialect, frame,
        timestampMs >= 0 ? std::optional<std::uint16_t>(std::uint16_t(timestampMs)) : std::nullopt,
        text);
    text[length++] = '\r';
    out.append(text, qsizetype(length));
}

// Lower wins arbitration: the identifier's bits as sent, where a standard frame's dominant IDE
// beats an extended frame with the same base identifier, and a data frame beats a remote one.
quint32 arbitrationKey(const protocol::CanFrame &frame)
{
    if (!frame.extended)
        return ((frame.id & 0x7FF) << 21) | (quint32(frame.remote) << 20);
    return (((frame.id >> 18) & 0x7FF) << 21) | (1u << 20) | (1u << 19) |
           ((frame.id & 0x3FFFF) << 1) | quint32(frame.remote);
}

} // namespace

VirtualBus::VirtualBus(const GatewayState &state, bool echo, BusTiming timing,
                       GatewayObserver &observer)
    : state_(state), echo_(echo), timing_(timing), observer_(observer)
{
    clock_.start();
    if (timing_.enabled) {
        // Timed bus only: the wake ends due transmissions at the time it fires, and the counts are
        // logged periodically.
        wake_ = std::make_unique<PreciseWake>([this] { advance(clock_.nsecsElapsed()); });
        QObject::connect(&countsTimer_, &QTimer::timeout, &countsTimer_, [this] { logCounts(); });
        countsTimer_.start(kCountsEveryMs);
    }
}

VirtualBus::~VirtualBus() = default;

void VirtualBus::logCounts()
{
    // Only carried and dropped frame counts decide whether anything changed; bits always grow with
    // carried frames.
    if (stats_.framesCarried == logged_.framesCarried &&
        stats_.framesDropped == logged_.framesDropped)
        return;
    logged_ = stats_;
    if (observer_.logging())
        observer_.log(QStringLiteral("bus at %1 bit/s: carried %2 frames (%3 bits), dropped %4 "
                                     "from full queues")
                          .arg(bitRate())
                          .arg(stats_.framesCarried)
                          .arg(stats_.bitsCarried)
                          .arg(stats_.framesDropped));
}

void VirtualBus::join(BusNode &node)
{
    nodes_.push_back(&node);
}

void VirtualBus::leave(BusNode &node)
{
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), &node), nodes_.end());
    // What the node had sent still goes out, as it would from a gateway's buffer; its queue takes
    // an identity of its own so that a later node at the same address is not mistaken for it.
    for (const auto &queue : queues_) {
        if (queue->sender != &node)
            continue;
        // Pointing the queue at itself gives it an identity that no node, the tap or null can
        // share.
        queue->sender = queue.get();
        queue->departed = true;
        if (queue->dropped > 0 && observer_.logging())
            observer_.log(QStringLiteral("bus: %1 left; %2 of its frames were dropped, its queue "
                                         "full")
                              .arg(queue->name)
                              .arg(queue->dropped));
    }
    // A frame of this node already on the wire is still delivered, but from no node, so a new node
    // at the same address receives it too.
    if (onWireSender_ == &node)
        onWireSender_ = nullptr;
    // Departed queues that are already empty go now; the others go in startNext once their last
    // frame is on the wire.
    queues_.erase(std::remove_if(queues_.begin(), queues_.end(),
                                 [](const auto &q) { return q->departed && q->frames.empty(); }),
                  queues_.end());
}

void VirtualBus::setTap(const void *identity, std::function<void(const protocol::CanFrame &)> tap)
{
    tapIdentity_ = identity;
    tap_ = std::move(tap);
}

bool VirtualBus::gatewayTimestamps() const
{
    const QByteArray &p = state_.canParameters;
    // Parameters shorter than 20 bytes mean no timestamps for gateway-dialect nodes.
    return p.size() >= 20 && p[19] == '1';
}

std::uint32_t VirtualBus::bitRate() const
{
    const QByteArray &p = state_.canParameters;
    // The second byte read as a digit indexes the baud rate; short parameters give -1, and an
    // index that names no rate falls back to the user-defined bit rate.
    const int index = p.size() >= 2 ? p[1] - '0' : -1;
    return protocol::baudIndexBitRate(index).value_or(timing_.userBitRate);
}

void VirtualBus::deliver(const protocol::CanFrame &frame, const void *sender)
{
    int stamp = -1;
    const bool gatewayStamps = gatewayTimestamps();
    for (BusNode *node : nodes_) {
        // The sender gets its own frame only with echo; a node that is not receiving gets nothing.
        if ((node == sender && !echo_) || !node->receiving)
            continue;
        // A node whose output is full loses the frame; this counts in dropped_, apart from the
        // bus's queue drops in stats_.
        if (node->overflowing()) {
            ++dropped_;
            continue;
        }
        const bool stamped =
            node->dialect == protocol::FrameDialect::Gateway ? gatewayStamps : node->timestamps;
        // One frame, one moment: every node sees the same timestamp.
        if (stamped && stamp < 0)
            stamp = int(clock_.elapsed() % protocol::kTimestampWrapMs);
        appendFrame(node->pending(), node->dialect, frame, stamped ? stamp : -1);
    }
    // The pair link is not given its own frames back.
    if (tap_ && sender != tapIdentity_)
        tap_(frame);
}

void VirtualBus::forward(const protocol::CanFrame &frame, const void *sender)
{
    // Instant bus: appended to the nodes' output now, written out by the caller's flush().
    if (!timing_.enabled) {
        deliver(frame, sender);
        return;
    }
    const qint64 now = clock_.nsecsElapsed();
    // Advancing first ends every transmission already over, so the queue length and busy_ are
    // current before this frame is queued.
    advance(now);
    SenderQueue &queue = queueOf(sender);
    if (int(queue.frames.size()) >= timing_.queueLimit) {
        ++queue.dropped;
        ++stats_.framesDropped;
        // The full flag makes a run of drops log only once at its start and once at its end.
        if (!queue.full) {
            queue.full = true;
            if (observer_.logging())
                observer_.log(QStringLiteral("bus: queue of %1 full (%2 frames), dropping")
                                  .arg(queue.name)
                                  .arg(timing_.queueLimit));
        }
        return;
    }
    if (queue.full) {
        queue.full = false;
        if (observer_.logging())
            observer_.log(QStringLiteral("bus: queue of %1 takes frames again, %2 dropped so far")
                              .arg(queue.name)
                              .arg(queue.dropped));
    }
    queue.frames.push_back(frame);
    // On an idle bus the frame goes on the wire at once; otherwise it waits for arbitration at the
    // end of the current frame.
    if (!busy_)
        startNext(now);
    scheduleWake(now);
}

void VirtualBus::flush()
{
    for (BusNode *node : nodes_)
        node->flush();
}

QString VirtualBus::senderName(const void *sender) const
{
    if (sender == nullptr)
        return QStringLiteral("the gateway");
    if (sender == tapIdentity_)
        return QStringLiteral("the pair link");
    for (const BusNode *node : nodes_) {
        if (node == sender)
            return node->name();
    }
    // Any other identity, such as a queue that has taken its own after its node left.
    return QStringLiteral("a sender");
}

VirtualBus::SenderQueue &VirtualBus::queueOf(const void *sender)
{
    for (const auto &queue : queues_) {
        if (queue->sender == sender)
            return *queue;
    }
    // The name is fixed when the queue is made, so it stays valid after the node leaves.
    queues_.push_back(std::make_unique<SenderQueue>(SenderQueue{sender, senderName(sender), {}}));
    return *queues_.back();
}

void VirtualBus::advance(qint64 nowNs)
{
    bool delivered = false;
    // Back to back: each next frame starts at the previous end, not at now. With two queued frames
    // of 100 µs and now 250 µs after the first started, both end in this call; a third, ending at
    // 300 µs, stays on the wire.
    while (busy_ && wireEndNs_ <= nowNs) {
        // Cleared before delivery so that startNext can set it again for the next frame.
        busy_ = false;
        ++stats_.framesCarried;
        stats_.bitsCarried += onWireBits_;
        deliver(onWire_, onWireSender_);
        delivered = true;
        startNext(wireEndNs_);
    }
    // One flush writes every frame delivered in this call.
    if (delivered)
        flush();
    scheduleWake(nowNs);
}

void VirtualBus::startNext(qint64 startNs)
{
    SenderQueue *winner = nullptr;
    for (const auto &queue : queues_) {
        if (queue->frames.empty())
            continue;
        // Only the front frame of each queue competes; the strict comparison keeps the earlier
        // queue on equal keys.
        if (!winner ||
            arbitrationKey(queue->frames.front()) < arbitrationKey(winner->frames.front()))
            winner = queue.get();
    }
    if (!winner)
        return;
    onWire_ = winner->frames.front();
    winner->frames.pop_front();
    // A departed sender's queue goes once empty: its identity must not outlive it.
    onWireSender_ = winner->departed ? nullptr : winner->sender;
    onWireBits_ = protocol::frameBitLength(onWire_);
    // The bit rate is read per frame, so a change of the gateway's baud rate applies from the next
    // frame on.
    wireEndNs_ = startNs + qint64(protocol::frameDurationNs(onWireBits_, bitRate()));
    busy_ = true;
    // The last frame of a departed queue is now on the wire, so its queue is erased; winner is not
    // used after this.
    if (winner->departed && winner->frames.empty())
        queues_.erase(std::find_if(queues_.begin(), queues_.end(),
                                   [winner](const auto &q) { return q.get() == winner; }));
}

void VirtualBus::scheduleWake(qint64 nowNs)
{
    if (!wake_)
        return;
    if (!busy_) {
        // Nothing on the wire, nothing to wake for.
        wake_->stop();
        return;
    }
    // At the end of the frame on the wire; every frame that has ended by then goes out on it.
    wake_->start(wireEndNs_ - nowNs);
}

} // namespace talvex::sim
