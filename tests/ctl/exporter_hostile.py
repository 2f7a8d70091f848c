#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""talvex-ctl exporter against gateways that misbehave and HTTP clients that do.

Gateways (simulated on 127.0.26.33 and up): one that behaves; two that send random bytes (NUL and
bytes above 127) on both ports; one that greets each configuration connection with a reply
nobody asked for; one that falls silent after three answers. The exporter reads them with
--traffic and must go on serving: the one that behaves reads up 1, the silent one up 0, every
one has a talvex_up, and promtool check metrics accepts the output whatever the gateways sent.
The silent one's read outlasts the interval, which the exporter must say on stderr.

HTTP clients: a request line of 100 kB, 300 connections that send nothing, one request that
never ends and one sent a byte a second; each is cut off, and /metrics is served all along.
SIGTERM ends the exporter with exit status 0.

Usage: exporter_hostile.py <talvex-gateway-sim> <talvex-ctl>
Exit 0 on success, 1 on a failure.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from exporter_test_support import (fail, lint_problems, start_exporter, start_sim,  # noqa: E402
                                   stop_all)

GOOD, GARBAGE, GREET, SILENT = "127.0.26.33", ["127.0.26.35", "127.0.26.36"], "127.0.26.38", \
    "127.0.26.39"


def wait_for(probe, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.25)
    fail("no " + what + " within %d s" % seconds)


def scrape(base):
    with urllib.request.urlopen(base + "/metrics", timeout=20) as response:
        if response.status != 200:
            fail("/metrics: %d" % response.status)
        return response.read().decode()


def up_values(text):
    return dict(re.findall(r'^talvex_up\{gateway="([0-9.]+)"\} (\d)', text, re.M))


def closed_by_server(sock, seconds, answer=None):
    """Whether the server closes sock within seconds; what it answered first goes to answer."""
    sock.settimeout(0.5)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            return True
        if not data:
            return True
        if answer is not None:
            answer.extend(data)
    return False


def main():
    sim, ctl = sys.argv[1:3]
    processes = []
    try:
        good, config_port, data_port = start_sim(sim, "--listen", GOOD, "--config-port", "0",
                                                 "--data-port", "0", "--generate", "100")
        processes.append(good)
        ports = ["--config-port", config_port, "--data-port", data_port]
        for arguments in (["--listen", GARBAGE[0], "--fleet", "2", "--garbage", "20000"],
                          ["--listen", GREET, "--greet", "99#PV\r" + "v9.9.9\r"],
                          ["--listen", SILENT, "--silent-after", "3"]):
            processes.append(start_sim(sim, *(arguments + ports))[0])
        hosts = [GOOD] + GARBAGE + [GREET, SILENT]
        exporter, address, messages = start_exporter([ctl, "exporter"] + hosts + ports + [
            "--listen", "127.0.0.1:0", "--interval", "0.5", "--timeout", "1000", "--traffic"],
            processes)
        base = "http://" + address
        host, port = address.split(":")

        def every_gateway_read():
            up = up_values(scrape(base))
            return sorted(up) == sorted(hosts) and up[GOOD] == "1" and up[SILENT] == "0" and up
        wait_for(every_gateway_read, "a reading of every gateway (%s good, %s silent)"
                 % (GOOD, SILENT))
        time.sleep(3)  # several more rounds of garbage
        if exporter.poll() is not None:
            fail("the exporter ended: %d" % exporter.returncode)
        text = scrape(base)
        if up_values(text).get(GOOD) != "1":
            fail("the good gateway after the garbage: %r" % up_values(text))
        # The silent gateway holds its read for the 1 s timeout, longer than the 0.5 s interval:
        # the user hears that each round now follows the last.
        if not any("takes longer than the interval of 0.5 s" in line for line in messages):
            fail("no word of rounds longer than the interval:\n%s" % "".join(messages))
        check = subprocess.run(["promtool", "check", "metrics"], input=text,
                               capture_output=True, text=True, timeout=60) \
            if shutil.which("promtool") else None
        if check and lint_problems(check):
            fail("promtool check metrics: %s\n%s" % (lint_problems(check), text))

        huge = socket.create_connection((host, int(port)))
        try:
            huge.sendall(b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\n\r\n")
        except OSError:
            pass  # cut off while still sending
        answer = bytearray()
        if not closed_by_server(huge, 30, answer) or not answer.startswith(b"HTTP/1.1 431 "):
            fail("a huge request line was not refused and cut off: %r" % bytes(answer[:100]))
        huge.close()

        idle = [socket.create_connection((host, int(port))) for _ in range(300)]
        unfinished = socket.create_connection((host, int(port)))
        unfinished.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
        scrape(base)  # served, however many wait
        drip = socket.create_connection((host, int(port)))
        dripping = threading.Event()

        def drip_bytes():
            for byte in b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"z" * 100:
                if dripping.is_set():
                    return
                try:
                    drip.send(bytes([byte]))
                except OSError:
                    return
                time.sleep(1)
        threading.Thread(target=drip_bytes, daemon=True).start()
        if not closed_by_server(unfinished, 60):
            fail("a request that never ends was not cut off")
        if not closed_by_server(drip, 60):
            fail("a request sent a byte a second was not cut off")
        dripping.set()
        still_open = sum(1 for s in idle if not closed_by_server(s, 0.01))
        if still_open:
            fail("%d of 300 idle connections are still open" % still_open)
        for s in idle + [unfinished, drip]:
            s.close()
        if up_values(scrape(base)).get(GOOD) != "1":
            fail("/metrics after the clients")

        exporter.send_signal(signal.SIGTERM)
        if exporter.wait(30) != 0:
            fail("SIGTERM: exit status %d" % exporter.returncode)
        print("OK")
    finally:
        stop_all(processes)


if __name__ == "__main__":
    main()
