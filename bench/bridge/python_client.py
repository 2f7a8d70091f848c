#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""python-can's side of the bridge benchmark.

read HOST PORT N   a python-can socketcand bus; prints READY once open, waits for a line on
                   stdin (the frames are then waiting in its socket), reads N frames and prints
                   "RECEIVED <frames> <seconds from the first to the last>".
serve N            a socketcand server that needs no work per frame: it prints its port, greets
                   one client and sends it N frames made in advance, as fast as it takes them;
                   what python-can manages from it is python-can's own ceiling.
Exit 77 when python3-can is missing.
"""
import logging
import socket
import sys
import time

try:
    import can
except ImportError:
    sys.exit(77)


def frames(count):
    return b"".join(b" < frame 7FF 1700000000.%06d %016X >" % (i % 1000000, i)
                    for i in range(count))


def serve(count):
    burst = frames(count)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    client, _ = server.accept()
    client.sendall(b"< hi >")
    for _ in range(2):  # open, rawmode
        client.recv(256)
        client.sendall(b"< ok >")
    time.sleep(0.2)
    client.sendall(burst)
    client.recv(1)  # until the client goes


def read(host, port, count):
    logging.getLogger("can").setLevel(logging.ERROR)
    bus = can.Bus(interface="socketcand", host=host, port=port, channel="talvex0")
    print("READY", flush=True)
    sys.stdin.readline()
    received = 0
    first = last = None
    while received < count:
        msg = bus.recv(timeout=10)
        if msg is None:
            break
        last = time.perf_counter()
        if first is None:
            first = last
        received += 1
    print("RECEIVED %d %.6f" % (received, (last - first) if first else 0.0), flush=True)
    bus.shutdown()


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(int(sys.argv[2]))
    else:
        read(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
