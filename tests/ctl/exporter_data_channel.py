#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""talvex-ctl exporter --traffic against a gateway whose data port takes one client.

The simulated gateway (127.0.26.50, --data-clients 1, putting frames on its bus) closes any data
connection beyond the first. The exporter holds the data channel, reads the gateway every 0.3 s
and is asked for a /probe of it too: every read must be up, frames must be counted, and over all
those reads the gateway must have seen one data connection, never a second.

Usage: exporter_data_channel.py <talvex-gateway-sim> <talvex-ctl>
Exit 0 on success, 1 on a failure.
"""
import os
import re
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from exporter_test_support import fail, start_exporter, stop_all  # noqa: E402

GATEWAY = "127.0.26.50"
ROUNDS = 6


def get(url):
    with urllib.request.urlopen(url, timeout=20) as response:
        return response.read().decode()


def sample(text, name, labels=""):
    match = re.search(r"^%s\{%s[^}]*\} (\S+)$" % (re.escape(name), re.escape(labels)), text, re.M)
    return float(match.group(1)) if match else None


def main():
    sim_program, ctl = sys.argv[1:3]
    processes = []
    try:
        # Logging on: the log names every data connection and every one closed at once.
        sim = subprocess.Popen([sim_program, "--listen", GATEWAY, "--config-port", "0",
                                "--data-port", "0", "--data-clients", "1", "--generate", "50"],
                               stdout=subprocess.PIPE, text=True)
        processes.append(sim)
        ports = None
        for line in sim.stdout:
            ports = re.search(r"configuration port (\d+), data port (\d+)", line)
            if ports:
                break
        if not ports:
            fail("the simulator did not say its ports")
        log = []
        reader = threading.Thread(target=lambda: log.extend(sim.stdout), daemon=True)
        reader.start()

        exporter, address, messages = start_exporter(
            [ctl, "exporter", GATEWAY, "--config-port", ports.group(1), "--data-port",
             ports.group(2), "--listen", "127.0.0.1:0", "--interval", "0.3", "--timeout", "2000",
             "--traffic"], processes)
        base = "http://" + address

        deadline = time.monotonic() + 60
        probed = None
        while True:
            text = get(base + "/metrics")
            reads = sample(text, "talvex_exporter_status_reads_total", 'result="success"') or 0
            failures = sample(text, "talvex_exporter_status_reads_total", 'result="failure"')
            if failures:
                fail("a status read failed: the data port was asked for a second client\n%s%s"
                     % ("".join(messages), "".join(log)))
            if reads >= 2 and probed is None:
                probed = get(base + "/probe?target=" + GATEWAY)
            if reads >= ROUNDS:
                break
            if time.monotonic() > deadline:
                fail("no %d status reads within 60 s:\n%s" % (ROUNDS, text))
            time.sleep(0.1)
        if sample(probed, "talvex_up", 'gateway="%s"' % GATEWAY) != 1:
            fail("the probe read the gateway down:\n%s" % probed)
        if sample(text, "talvex_up", 'gateway="%s"' % GATEWAY) != 1:
            fail("the gateway reads down:\n%s" % text)
        if not sample(text, "talvex_can_frames_received_total", 'gateway="%s"' % GATEWAY):
            fail("no frame counted on the held data channel:\n%s" % text)

        # The whole log: the simulator ends after the exporter.
        for process in (exporter, sim):
            process.terminate()
            process.wait(30)
        reader.join(30)
        connected = [line for line in log if re.search(r"\bdata#\d+ connected", line)]
        refused = [line for line in log if re.search(r"\bdata#\d+ from .* closed", line)]
        if len(connected) != 1 or refused:
            fail("%d status reads and a probe made %d data connections (%d closed at once); "
                 "one is held, and the reads use it:\n%s"
                 % (reads, len(connected) + len(refused), len(refused), "".join(log)))
        print("OK: %d reads and a probe over one data connection" % reads)
    finally:
        stop_all(processes)


if __name__ == "__main__":
    main()
