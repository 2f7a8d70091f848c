#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Interop of the simulator's slcan port with python-can: a python-can slcan bus and a client of
the gateway dialect exchange frames of all four kinds through talvex-gateway-sim.

Usage: slcan_interop.py <talvex-gateway-sim>
Exit 0 on success, 1 on a failure, 77 (skipped) when python3-can is not installed.
"""
import re
import signal
import socket
import subprocess
import sys

SKIP = 77

try:
    import can
except ImportError:
    print("SKIP: python3-can is not installed (apt-get install python3-can)")
    sys.exit(SKIP)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# (gateway-dialect text, python-can message) pairs meaning the same frame.
FRAMES = [
    ("t12321122", can.Message(arbitration_id=0x123, is_extended_id=False, data=[0x11, 0x22])),
    ("t0000", can.Message(arbitration_id=0x000, is_extended_id=False, data=[])),
    ("t7FF80011223344556677",
     can.Message(arbitration_id=0x7FF, is_extended_id=False, data=list(range(0, 0x78, 0x11)))),
    ("T7FF8", can.Message(arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True,
                          dlc=8)),
    ("T1000", can.Message(arbitration_id=0x100, is_extended_id=False, is_remote_frame=True,
                          dlc=0)),
    ("e01ABCDEF3010203",
     can.Message(arbitration_id=0x1ABCDEF, is_extended_id=True, data=[1, 2, 3])),
    ("e000000000", can.Message(arbitration_id=0, is_extended_id=True, data=[])),
    ("E1FFFFFFF0", can.Message(arbitration_id=0x1FFFFFFF, is_extended_id=True,
                               is_remote_frame=True, dlc=0)),
    ("E000012345", can.Message(arbitration_id=0x1234, is_extended_id=True,
                               is_remote_frame=True, dlc=5)),
]


def same_frame(got, want):
    return (got is not None
            and got.arbitration_id == want.arbitration_id
            and got.is_extended_id == want.is_extended_id
            and got.is_remote_frame == want.is_remote_frame
            and got.dlc == want.dlc
            and (want.is_remote_frame or bytes(got.data) == bytes(want.data)))


def describe(msg):
    if msg is None:
        return "nothing"
    return "id=%X ext=%s rtr=%s dlc=%d data=%s" % (
        msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc,
        bytes(msg.data).hex())


def read_lines(sock, count, timeout=10.0):
    sock.settimeout(timeout)
    buffer = b""
    while buffer.count(b"\r") < count:
        chunk = sock.recv(4096)
        if not chunk:
            fail("the simulator closed the data connection")
        buffer += chunk
    return buffer.decode("latin-1").split("\r")[:count]


def main():
    if len(sys.argv) != 2:
        fail("usage: slcan_interop.py <talvex-gateway-sim>")
    signal.alarm(60)
    sim = subprocess.Popen(
        [sys.argv[1], "--listen", "127.0.0.1", "--config-port", "0", "--data-port", "0",
         "--slcan-port", "0", "--quiet"],
        stdout=subprocess.PIPE, text=True)
    try:
        first = sim.stdout.readline()
        match = re.search(r"data port (\d+), slcan port (\d+)", first)
        if not match:
            fail("no port line from the simulator: %r" % first)
        data_port, slcan_port = int(match.group(1)), int(match.group(2))

        gateway = socket.create_connection(("127.0.0.1", data_port), timeout=10)
        bus = can.Bus(interface="slcan", channel="socket://127.0.0.1:%d" % slcan_port,
                      sleep_after_open=0)
        try:
            # python-can to the gateway dialect. The bus opened its channel ("O") before these
            # frames on the same connection, so they reach the bus.
            for _, msg in FRAMES:
                bus.send(msg)
            lines = read_lines(gateway, len(FRAMES))
            for line, (text, msg) in zip(lines, FRAMES):
                if line != text:
                    fail("python-can sent %s, the gateway client got %r, expected %r"
                         % (describe(msg), line, text))

            # The gateway dialect to python-can.
            gateway.sendall("".join(text + "\r" for text, _ in FRAMES).encode("latin-1"))
            for text, want in FRAMES:
                got = bus.recv(timeout=10)
                if not same_frame(got, want):
                    fail("the gateway client sent %r, python-can got %s, expected %s"
                         % (text, describe(got), describe(want)))
        finally:
            bus.shutdown()
            gateway.close()
    finally:
        sim.send_signal(signal.SIGTERM)
        try:
            code = sim.wait(timeout=10)
        except subprocess.TimeoutExpired:
            sim.kill()
            fail("the simulator did not end on SIGTERM")
    if code != 0:
        fail("the simulator exited with %d" % code)
    print("PASS: %d frames each way, all four kinds" % len(FRAMES))


if __name__ == "__main__":
    main()
