# SPDX-License-Identifier: MIT
"""What the exporter's tests share: starting and stopping programs, reading promtool's lint."""

import re
import subprocess
import sys
import threading

# The CAN bit rate keeps its name, talvex_can_bit_rate_bits_per_second: bit rates are stated in
# bit/s everywhere on a CAN bus, and dashboards rely on the name. promtool's lint, which wants
# bytes, says so; any other finding is a fault.
ALLOWED_LINT = 'talvex_can_bit_rate_bits_per_second use base unit "bytes" instead of "bits"'


def lint_problems(check):
    """What promtool check metrics found, but the one finding allowed."""
    lines = [line for line in (check.stdout + check.stderr).splitlines()
             if line.strip() and line.strip() != ALLOWED_LINT]
    if check.returncode not in (0, 3):  # 3: lint findings, listed
        lines.append("exit status %d" % check.returncode)
    return "\n".join(lines)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start_sim(sim, *arguments):
    process = subprocess.Popen([sim, "--quiet"] + list(arguments), stdout=subprocess.PIPE,
                               text=True)
    match = re.search(r"configuration port (\d+), data port (\d+)", process.stdout.readline())
    if not match:
        process.kill()
        process.wait()
        fail("the simulator did not say its ports")
    return process, match.group(1), match.group(2)


def start_exporter(command, processes):
    """Starts talvex-ctl exporter (added to processes): its "HOST:PORT", and the list its later
    stderr lines gather in."""
    process = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
    processes.append(process)
    match = re.search(r"serving http://([0-9.:]+)/metrics", process.stderr.readline())
    if not match:
        fail("the exporter did not say where it serves")
    messages = []
    threading.Thread(target=lambda: messages.extend(process.stderr), daemon=True).start()
    return process, match.group(1), messages


def stop_all(processes):
    """Ends each process that still runs: SIGTERM, then SIGKILL after 10 s."""
    for process in processes:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
