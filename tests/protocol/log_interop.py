#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Our candump and ASC logs against the tools CAN engineers use, frame for frame.

python-can: can.LogReader reads the logs we write (identifier, kind, DLC, data, time, direction);
our readers read what python-can's writers write, CAN FD and error frames counted, not taken for
frames; a log we convert from python-can's ASC reads back in python-can as the original.
can-utils: log2asc and asc2log convert the logs we write, and we read their results back; both
chains (log2asc then asc2log, asc2log then log2asc) return every frame.

Usage: log_interop.py python-can|can-utils <talvex-logtool>
Exit 0 on success, 1 on a failure, 77 (skipped) when the mode's tool is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

# (time in microseconds, R or T, the frame as the gateway writes it): every kind, DLC 0-8 both
# ways, the identifier limits, gaps from one microsecond to minutes. The log starts in the
# afternoon (22:13 UTC): asc2log of Debian 12 reads "pm" dates but no "am" ones.
T0 = 1700000000123456
FRAMES = [
    (T0, "R", "t12321122"),
    (T0 + 1, "T", "t0000"),
    (T0 + 1000, "R", "t7FF80011223344556677"),
    (T0 + 2500, "T", "T7FF8"),
    (T0 + 100000, "R", "T1000"),
    (T0 + 200001, "R", "e01ABCDEF3010203"),
    (T0 + 300000, "T", "e000000000"),
    (T0 + 400000, "R", "e1FFFFFFF8FFEEDDCCBBAA9988"),
    (T0 + 500000, "T", "E1FFFFFFF0"),
    (T0 + 600000, "R", "E000012345"),
    (T0 + 1000000, "R", "t00110A"),
    (T0 + 1100000, "R", "t002211AA"),
    (T0 + 1200000, "T", "t0033102030"),
    (T0 + 1300000, "R", "t004441424344"),
    (T0 + 1400000, "T", "t0055A1A2A3A4A5"),
    (T0 + 1500000, "R", "t006600010203040A"),
    (T0 + 1550000, "T", "t0077FFFEFDFCFBFAF9"),
    (T0 + 1600000, "T", "T0013"),
    (T0 + 1700000, "R", "E000000016"),
    (T0 + 185000000, "T", "e1234567820102"),
]
# A remote frame with DLC 9, which the gateway sends and python-can keeps; can-utils of Debian 12
# reads no remote DLC above 8, so it is held against python-can only.
REMOTE_DLC_9 = (T0 + 186000000, "R", "T1239")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def decode(text):
    """The gateway's frame text as (extended, remote, id, dlc, data bytes)."""
    extended = text[0] in "eE"
    remote = text[0] in "TE"
    digits = 8 if extended else 3
    can_id = int(text[1:1 + digits], 16)
    dlc = int(text[1 + digits])
    data = b"" if remote else bytes.fromhex(text[2 + digits:])
    return extended, remote, can_id, dlc, data


def expected(frames, times=None):
    """Frames as comparable tuples: (time, rx, extended, remote, id, dlc, data)."""
    rows = []
    for i, (t, direction, text) in enumerate(frames):
        rows.append((t if times is None else times[i], direction == "R") + decode(text))
    return rows


def describe(row):
    t, rx, extended, remote, can_id, dlc, data = row
    return "t=%d %s %s%s id=%X dlc=%d data=%s" % (t, "Rx" if rx else "Tx", "X" if extended
                                                  else "S", "R" if remote else "D", can_id, dlc,
                                                  data.hex())


def compare(what, got, want, time_slack=0):
    if len(got) != len(want):
        fail("%s: %d frames, expected %d\n got: %s\nwant: %s" % (
            what, len(got), len(want), "\n     ".join(map(describe, got)),
            "\n      ".join(map(describe, want))))
    for i, (g, w) in enumerate(zip(got, want)):
        if g[1:] != w[1:] or abs(g[0] - w[0]) > time_slack:
            fail("%s: frame %d is %s, expected %s" % (what, i, describe(g), describe(w)))


def from_messages(messages):
    rows = []
    for m in messages:
        data = b"" if m.is_remote_frame else bytes(m.data)
        rows.append((round(m.timestamp * 1e6), m.is_rx, m.is_extended_id, m.is_remote_frame,
                     m.arbitration_id, m.dlc, data))
    return rows


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail("%s exited with %d: %s" % (" ".join(args), result.returncode, result.stderr))
    return result.stdout


class LogTool:
    def __init__(self, path):
        self.path = path

    def write(self, frames, out):
        run([self.path, "write", out],
            input="".join("%d %s %s\n" % frame for frame in frames))

    def convert(self, source, target):
        run([self.path, "convert", source, target])

    def read(self, path):
        """(frames as tuples, counts and dates from the "# name value" lines)."""
        rows, info = [], {}
        for line in run([self.path, "list", path]).splitlines():
            words = line.split()
            if words[0] == "#":
                info[words[1]] = int(words[2])
                continue
            t, direction, size, kind, can_id, dlc, data = words
            rows.append((int(t), direction == "Rx", size == "X", kind == "R", int(can_id, 16),
                         int(dlc), b"" if data == "-" else bytes.fromhex(data)))
        return rows, info


def check_counts(what, info, fd, error):
    got = (info.get("fd"), info.get("error"), info.get("other"))
    if got != (fd, error, 0):
        fail("%s: fd/error/other %s, expected %s" % (what, got, (fd, error, 0)))


def python_can(tool, work):
    try:
        import can
    except ImportError:
        print("SKIP: python3-can is not installed (apt-get install python3-can)")
        sys.exit(SKIP)
    frames = FRAMES + [REMOTE_DLC_9]
    want = expected(frames)
    start = T0 // 1000 * 1000  # our ASC writer's measurement start: the first frame's millisecond

    # python-can reads ours.
    ours_log, ours_asc = os.path.join(work, "ours.log"), os.path.join(work, "ours.asc")
    tool.write(frames, ours_log)
    tool.write(frames, ours_asc)
    compare("python-can reading our candump log", from_messages(can.LogReader(ours_log)), want, 1)
    compare("python-can reading our ASC log", from_messages(can.LogReader(ours_asc)),
            expected(frames, [t - start for t, _, _ in frames]), 1)
    compare("python-can reading our ASC log, absolute times",
            from_messages(can.ASCReader(ours_asc, relative_timestamp=False)), want, 1)

    # We read python-can's, with a CAN FD and an error frame among the frames.
    messages = []
    for t, direction, text in frames:
        extended, remote, can_id, dlc, data = decode(text)
        messages.append(can.Message(timestamp=t / 1e6, arbitration_id=can_id,
                                    is_extended_id=extended, is_remote_frame=remote, dlc=dlc,
                                    data=None if remote else data, is_rx=direction == "R"))
    messages.insert(3, can.Message(timestamp=(T0 + 2000) / 1e6, arbitration_id=0x123,
                                   is_extended_id=False, is_fd=True, bitrate_switch=True,
                                   data=list(range(12))))
    messages.insert(6, can.Message(timestamp=(T0 + 150000) / 1e6, is_error_frame=True))
    theirs_log, theirs_asc = os.path.join(work, "theirs.log"), os.path.join(work, "theirs.asc")
    for path in (theirs_log, theirs_asc):
        with can.Logger(path) as writer:
            for message in messages:
                writer.on_message_received(message)

    rows, info = tool.read(theirs_log)
    # python-can's candump writer drops a remote frame's DLC ("7FF#R").
    no_remote_dlc = [r[:5] + (0,) + r[6:] if r[3] else r for r in want]
    compare("our reader on python-can's candump log", rows, no_remote_dlc, 1)
    check_counts("python-can's candump log", info, 1, 1)

    rows, info = tool.read(theirs_asc)
    compare("our reader on python-can's ASC log", rows,
            expected(frames, [t - T0 for t, _, _ in frames]), 1)
    check_counts("python-can's ASC log", info, 1, 1)
    # python-can shows the first frame's time to the millisecond in its trigger block.
    if abs(info.get("trigger", 0) - start) > 0:
        fail("python-can's trigger block date read as %s, expected %d" % (
            info.get("trigger"), start))

    # Converted by us from python-can's ASC log, python-can reads the same frames and times.
    converted = os.path.join(work, "converted.log")
    tool.convert(theirs_asc, converted)
    originals = [m for m in can.ASCReader(theirs_asc, relative_timestamp=False)
                 if not m.is_fd and not m.is_error_frame]
    compare("python-can reading our conversion of its ASC log",
            from_messages(can.LogReader(converted)), from_messages(originals), 1)
    print("PASS: python-can reads our candump and ASC logs and we read its, %d frames each"
          % len(frames))


def can_utils(tool, work):
    log2asc, asc2log = shutil.which("log2asc"), shutil.which("asc2log")
    if not log2asc or not asc2log:
        print("SKIP: can-utils is not installed (apt-get install can-utils)")
        sys.exit(SKIP)
    frames = FRAMES
    times = [t for t, _, _ in frames]
    ours_log, ours_asc = os.path.join(work, "ours.log"), os.path.join(work, "ours.asc")
    tool.write(frames, ours_log)
    tool.write(frames, ours_asc)

    # log2asc: times from the first frame, the date line its whole second.
    l2a = os.path.join(work, "log2asc.asc")
    run([log2asc, "-I", ours_log, "-O", l2a, "talvex0"])
    rows, info = tool.read(l2a)
    compare("our reader on log2asc of our candump log", rows,
            expected(frames, [t - T0 for t in times]))
    check_counts("log2asc of our candump log", info, 0, 0)
    if info.get("date") != T0 // 1000000 * 1000000:
        fail("log2asc's date read as %s, expected %d" % (info.get("date"), T0 // 1000000 *
                                                         1000000))

    # asc2log reads our 12-hour date only with an en_US locale; build one privately. Without it,
    # it counts from the current time, and only the frames' spacing can be checked.
    env = dict(os.environ)
    locales = os.path.join(work, "locales")
    os.mkdir(locales)
    made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                           os.path.join(locales, "en_US")], capture_output=True)
    dated = made.returncode in (0, 1) and os.path.isdir(os.path.join(locales, "en_US"))
    if dated:
        env["LOCPATH"] = locales
    else:
        print("NOTE: no en_US locale for asc2log; checking frame times relative to each other")
    a2l = os.path.join(work, "asc2log.log")
    run([asc2log, "-I", ours_asc, "-O", a2l], env=env)
    rows, info = tool.read(a2l)
    check_counts("asc2log of our ASC log", info, 0, 0)
    if rows:
        offset = rows[0][0] - times[0]
        # asc2log of Debian 12 leaves the date's daylight-saving flag unset, which can put its
        # times a whole hour off; the frames' own times must be exact.
        if dated and offset % 3600000000 != 0:
            fail("asc2log of our ASC log starts %d us off" % offset)
        if offset != 0:
            print("NOTE: asc2log's times are %d s off ours" % (offset // 1000000))
        compare("our reader on asc2log of our ASC log", rows,
                expected(frames, [t + offset for t in times]))
    else:
        fail("asc2log of our ASC log holds no frames")

    # Both chains back to where they started.
    chained = os.path.join(work, "chained.log")
    run([asc2log, "-I", l2a, "-O", chained], env=env)
    rows, _ = tool.read(chained)
    base = rows[0][0] if rows else 0
    compare("our reader on log2asc then asc2log", [(r[0] - base,) + r[1:] for r in rows],
            expected(frames, [t - T0 for t in times]))
    chained_asc = os.path.join(work, "chained.asc")
    run([log2asc, "-I", a2l, "-O", chained_asc, "can0"])
    rows, _ = tool.read(chained_asc)
    compare("our reader on asc2log then log2asc", rows, expected(frames, [t - T0 for t in times]))
    print("PASS: log2asc and asc2log convert our logs both ways, %d frames" % len(frames))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("python-can", "can-utils"):
        fail("usage: log_interop.py python-can|can-utils <talvex-logtool>")
    # One time zone for us and the tools, whatever the machine's.
    os.environ["TZ"] = "UTC"
    time.tzset()
    tool = LogTool(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        if sys.argv[1] == "python-can":
            python_can(tool, work)
        else:
            can_utils(tool, work)


if __name__ == "__main__":
    main()
