#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a CAN log with python-can's own writer and lists what python-can reads back from it.

Usage: python_can_log.py FILE   (FILE ending in .log: candump; in .asc: ASC)
Prints one line per classic frame, in order: seconds since the first frame, R or T, and the frame
as the gateway writes it ("t12321122"); then "skipped N" for the CAN FD and error frames, which
the gateway cannot send. Exit 77 when python-can is not installed.
"""
import sys

try:
    import can
except ImportError:
    sys.exit(77)

# Gaps (seconds) between the frames: several at once, sub-millisecond, and up to a quarter second.
GAPS = [0, 0, 0.0005, 0.001, 0.002, 0.003, 0.005, 0.010, 0.020, 0.050, 0.100, 0.250, 0.0015,
        0.0007, 0.030, 0.004, 0, 0.012, 0.075, 0.001]


def messages(start):
    t = start
    out = []
    for i, gap in enumerate(GAPS):
        t += gap
        kind = i % 6
        dlc = i % 9
        data = bytes((i * 17 + k) & 0xFF for k in range(dlc))
        if kind == 0:
            m = can.Message(arbitration_id=0x100 + i, data=data, is_extended_id=False)
        elif kind == 1:
            m = can.Message(arbitration_id=0x1ABCD00 + i, data=data, is_extended_id=True)
        elif kind == 2:
            m = can.Message(arbitration_id=0x7F0 + (i % 16), is_extended_id=False,
                            is_remote_frame=True, dlc=dlc)
        elif kind == 3:
            m = can.Message(arbitration_id=0x1FFFFF00 + i, is_extended_id=True,
                            is_remote_frame=True, dlc=dlc)
        elif kind == 4:
            m = can.Message(arbitration_id=i, data=data, is_extended_id=False)
        else:
            m = can.Message(arbitration_id=0x321, data=bytes(range(12)), is_fd=True,
                            is_extended_id=False)
        m.timestamp = t
        m.is_rx = i % 3 != 1
        out.append(m)
    error = can.Message(is_error_frame=True, timestamp=t + 0.001)
    out.append(error)
    return out


def gateway_text(m):
    letter = ("E" if m.is_remote_frame else "e") if m.is_extended_id else \
        ("T" if m.is_remote_frame else "t")
    ident = "%08X" % m.arbitration_id if m.is_extended_id else "%03X" % m.arbitration_id
    data = "" if m.is_remote_frame else m.data.hex().upper()
    return "%s%s%d%s" % (letter, ident, m.dlc, data)


def main():
    path = sys.argv[1]
    writer = can.Logger(path)
    for m in messages(1700000000.25):
        writer.on_message_received(m)
    writer.stop()

    first = None
    skipped = 0
    for m in can.LogReader(path):
        if m.is_fd or m.is_error_frame:
            skipped += 1
            continue
        if first is None:
            first = m.timestamp
        print("%.6f %s %s" % (m.timestamp - first, "R" if m.is_rx else "T", gateway_text(m)))
    print("skipped %d" % skipped)


main()
