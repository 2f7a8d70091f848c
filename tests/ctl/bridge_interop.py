#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""python-can through talvex-ctl bridge, both bridges, both directions, against the simulator.

The simulator stands for the gateway; a plain socket on its data port is another node on the
bus, writing and reading the gateway's own frame text. One python-can bus on the bridge's
socketcand port and one on its slcan port run at the same time:
- every frame from the bus reaches both python-can buses;
- a frame sent by either python-can bus reaches the bus and the other python-can bus;
- a burst of frames reaches python-can's socketcand bus whole, whatever the reads cut;
- the bridge ends with exit status 0 on SIGINT.
Frame kinds: slcan carries all four; python-can's socketcand interface (4.1) writes and reads
data frames only and marks every frame it reads as extended, so there the identifier and data
are compared, and remote frames through socketcand are tested with plain sockets elsewhere.

Usage: bridge_interop.py <talvex-gateway-sim> <talvex-ctl>
Exit 0 on success, 1 on a failure, 77 (skipped) when python3-can is not installed.
"""
import logging
import re
import signal
import socket
import subprocess
import sys
import time

SKIP = 77

try:
    import can
except ImportError:
    print("SKIP: python3-can is not installed (apt-get install python3-can)")
    sys.exit(SKIP)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def message(text):
    """The gateway's frame text as a python-can message."""
    extended = text[0] in "eE"
    remote = text[0] in "TE"
    digits = 8 if extended else 3
    dlc = int(text[1 + digits])
    data = [] if remote else list(bytes.fromhex(text[2 + digits:2 + digits + 2 * dlc]))
    return can.Message(arbitration_id=int(text[1:1 + digits], 16), is_extended_id=extended,
                       is_remote_frame=remote, dlc=dlc, data=data)


# All four kinds, the identifier limits, DLC 0 to 8 (and 9 on a remote frame).
ALL_KINDS = ["t12321122", "t0000", "t7FF80011223344556677", "T7FF8", "T1000", "T1239",
             "e01ABCDEF3010203", "e000000000", "e1FFFFFFF8FFEEDDCCBBAA9988", "E1FFFFFFF0",
             "E000012345"]
# What python-can's socketcand interface can send: data frames, extended ones with an
# identifier above 7FF (it writes identifiers without leading zeros).
SOCKETCAND_SENDS = ["t12321122", "t0000", "t7FF80011223344556677", "e1ABCDEF03010203",
                    "e000008000", "e1FFFFFFF8FFEEDDCCBBAA9988"]


def describe(msg):
    if msg is None:
        return "nothing"
    return "id=%X ext=%s rtr=%s dlc=%d data=%s" % (
        msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc,
        bytes(msg.data).hex())


def same(got, want, kind_known=True):
    return (got is not None
            and got.arbitration_id == want.arbitration_id
            and (not kind_known or got.is_extended_id == want.is_extended_id)
            and got.is_remote_frame == want.is_remote_frame
            and got.dlc == want.dlc
            and (want.is_remote_frame or bytes(got.data) == bytes(want.data)))


def expect(bus, name, texts, kind_known=True):
    for text in texts:
        got = bus.recv(timeout=10)
        if not same(got, message(text), kind_known):
            fail("%s: %r should have arrived as %s, got %s"
                 % (name, text, describe(message(text)), describe(got)))


def relay(sender, name, texts, node, other, other_name):
    """Frames sent by one client reach the bus as the gateway's text, and the other client."""
    for text in texts:
        sender.send(message(text))
    lines = read_lines(node, len(texts))
    if lines != texts:
        fail("%s to the bus: %r, expected %r" % (name, lines, texts))
    # python-can's socketcand interface reads data frames only, all marked extended.
    socketcand = other_name == "socketcand"
    expect(other, "%s to %s" % (name, other_name),
           [t for t in texts if not socketcand or t[0] in "te"], kind_known=not socketcand)


def read_lines(sock, count):
    buffer = b""
    while buffer.count(b"\r") < count:
        chunk = sock.recv(65536)
        if not chunk:
            fail("the simulator closed the data connection")
        buffer += chunk
    return buffer.decode("latin-1").split("\r")[:count]


def start(command, pattern):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    lines = []
    while True:
        line = process.stdout.readline()
        if not line:
            fail("%s ended before it said %r: %r" % (command[0], pattern, lines))
        lines.append(line)
        match = re.search(pattern, "".join(lines))
        if match:
            return process, match


def main():
    # python-can warns about every element it cannot read: the remote frames among them.
    logging.getLogger("can").setLevel(logging.ERROR)
    if len(sys.argv) != 3:
        fail("usage: bridge_interop.py <talvex-gateway-sim> <talvex-ctl>")
    signal.alarm(100)
    sim, match = start([sys.argv[1], "--config-port", "0", "--data-port", "0", "--quiet"],
                       r"data port (\d+)")
    data_port = match.group(1)
    bridge = None
    try:
        bridge, match = start(
            [sys.argv[2], "bridge", "127.0.0.1", "--data-port", data_port, "--socketcand", "0",
             "--slcan", "0"],
            r"socketcand listening on 127\.0\.0\.1:(\d+).*\nslcan listening on 127\.0\.0\.1:(\d+)")
        node = socket.create_connection(("127.0.0.1", int(data_port)), timeout=10)
        socketcand = can.Bus(interface="socketcand", host="127.0.0.1", port=int(match.group(1)),
                             channel="talvex0")
        slcan = can.Bus(interface="slcan", channel="socket://127.0.0.1:%s" % match.group(2),
                        sleep_after_open=0)
        try:
            # The socketcand client takes frames a moment after it entered raw mode.
            time.sleep(0.3)

            # From the bus to both clients at once.
            node.sendall("".join(t + "\r" for t in ALL_KINDS).encode("latin-1"))
            expect(slcan, "bus to slcan", ALL_KINDS)
            expect(socketcand, "bus to socketcand",
                   [t for t in ALL_KINDS if t[0] in "te"], kind_known=False)

            # From each client to the bus and to the other client.
            relay(slcan, "slcan", ALL_KINDS, node, socketcand, "socketcand")
            relay(socketcand, "socketcand", SOCKETCAND_SENDS, node, slcan, "slcan")

            # A burst far larger than one of python-can's reads.
            burst = ["t%03X8%016X" % (i % 0x800, i) for i in range(3000)]
            node.sendall("".join(t + "\r" for t in burst).encode("latin-1"))
            expect(socketcand, "a burst to socketcand", burst, kind_known=False)
            expect(slcan, "a burst to slcan", burst)
        finally:
            socketcand.shutdown()
            slcan.shutdown()
            node.close()
        bridge.send_signal(signal.SIGINT)
        try:
            code = bridge.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("the bridge did not end on SIGINT")
        if code != 0:
            fail("the bridge exited with %d on SIGINT" % code)
    finally:
        for process in (bridge, sim):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
    print("PASS: python-can through socketcand and slcan, both ways, two clients at once")


if __name__ == "__main__":
    main()
