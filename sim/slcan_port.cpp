// slcan commands and frames: a channel opened, closed or listening only, the settings an adapter
// takes (acknowledged, no effect on the simulated bus), version and serial number queries.
#include "sim/slcan_port.h"

#include <cstring>

namespace talvex::sim {

namespace {

bool isHexText(const char *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

SlcanPort::SlcanPort(VirtualBus &bus, ClientNumbers &numbers, GatewayObserver &observer)
    : bus_(bus), observer_(observer), port_("slcan#", numbers, observer)
{
    port_.accepted = [this](SlcanNode &node) {
        bus_.join(node);
    };
    port_.leaving = [this](SlcanNode &node) {
        bus_.leave(node);
    };
    port_.arrived = [this](SlcanNode &node, const QByteArray &bytes) {
        node.splitLines(bytes, [this, &node](const char *line, qsizetype length) {
            handleLine(node, line, length);
        });
        bus_.flush();
    };
}

void SlcanPort::handleLine(SlcanNode &node, const char *line, qsizetype length)
{
    const QByteArray text(line, length);
    if (observer_.logging())
        observer_.logBytes(node.name(), "<-", text + '\r');
    QByteArray answer = QByteArrayLiteral("\r");
    const char first = length > 0 ? line[0] : '\0';
    const auto isCommand = [&](const char *name, qsizetype argLength) {
        const auto nameLength = qsizetype(std::strlen(name));
        return length == nameLength + argLength && std::memcmp(line, name, nameLength) == 0;
    };
    if (first == 't' || first == 'T' || first == 'r' || first == 'R') {
        // A frame is sent only on a channel open for sending; the frame itself is not answered.
        if (node.receiving && !node.listenOnly) {
            if (const auto frame = protocol::parseSlcanFrame({line, std::size_t(length)})) {
                bus_.forward(*frame, &node);
                return;
            }
        }
        answer = QByteArrayLiteral("\a");
    } else if (text == "O") {
        node.receiving = true;
        node.listenOnly = false;
    } else if (text == "L") {
        node.receiving = true;
        node.listenOnly = true;
    } else if (text == "C") {
        node.receiving = false;
    } else if (length == 2 && first == 'S' && line[1] >= '0' && line[1] <= '8') {
    } else if (isCommand("s", 4) && isHexText(line + 1, 4)) {
    } else if (text == "Z0" || text == "Z1") {
        node.timestamps = text == "Z1";
    } else if ((isCommand("M", 8) || isCommand("m", 8)) && isHexText(line + 1, 8)) {
    } else if (length == 2 && first == 'U' && line[1] >= '0' && line[1] <= '6') {
    } else if (text == "X0" || text == "X1") {
    } else if (text == "V") {
        answer = QByteArrayLiteral("V1010\r");
    } else if (text == "N") {
        answer = QByteArrayLiteral("NSIM1\r");
    } else if (text == "F") {
        answer = QByteArrayLiteral("F00\r");
    } else {
        answer = QByteArrayLiteral("\a");
    }
    observer_.logBytes(node.name(), "->", answer);
    node.pending().append(answer);
}

} // namespace talvex::sim
