#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Our CAN database against canmatrix (Debian's python3-canmatrix), signal for signal.

For each small DBC below, frames of random bytes decode to the raw and physical values canmatrix
gives (and to the same value-table texts); random raw values, written as physical values, encode
to exactly the bytes canmatrix packs from them.

Usage: dbc_interop.py <talvex-dbctool>
Exit 0 on success, 1 on a failure, 77 (skipped) when canmatrix is not installed.
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

SKIP = 77
FRAMES_PER_MESSAGE = 200

# Signals that cross byte boundaries in both orders, signed ones, factors and offsets, IEEE
# floats and doubles, 64-bit integers, a multiplexed message, extended identifiers and value tables.
FIXTURES = {
    "intel_crossing": """
BO_ 100 IntelCross: 8 ECU
 SG_ A : 4|12@1+ (0.5,-10) [0|0] "km/h" ECU
 SG_ B : 20|20@1- (0.001,0) [0|0] "" ECU
 SG_ C : 40|3@1+ (1,0) [0|0] "" ECU
 SG_ D : 43|17@1+ (2,100) [0|0] "" ECU
 SG_ E : 60|4@1- (1,0) [0|0] "" ECU
""",
    "motorola_crossing": """
BO_ 200 MotoCross: 8 ECU
 SG_ M1 : 7|16@0+ (1,0) [0|0] "" ECU
 SG_ M2 : 19|10@0- (0.1,0) [0|0] "" ECU
 SG_ M3 : 25|13@0+ (1,5) [0|0] "" ECU
 SG_ M4 : 44|5@0- (1,0) [0|0] "" ECU
 SG_ M5 : 55|16@0- (0.25,-100) [0|0] "" ECU
""",
    "mixed_short": """
BO_ 301 Mixed: 5 ECU
 SG_ Moto : 3|9@0+ (1,0) [0|0] "" ECU
 SG_ Intel : 16|13@1- (0.5,1) [0|0] "" ECU
 SG_ Bit : 29|1@1+ (1,0) [0|0] "" ECU
 SG_ Tail : 39|8@0+ (1,0) [0|0] "" ECU
""",
    "floats": """
BO_ 400 Floats: 8 ECU
 SG_ F1 : 0|32@1- (1,0) [0|0] "" ECU
 SG_ F2 : 39|32@0- (1,0) [0|0] "" ECU
BO_ 401 DoubleIntel: 8 ECU
 SG_ D1 : 0|64@1- (1,0) [0|0] "" ECU
BO_ 402 DoubleMoto: 8 ECU
 SG_ D2 : 7|64@0- (1,0) [0|0] "" ECU
SIG_VALTYPE_ 400 F1 : 1;
SIG_VALTYPE_ 400 F2 : 1;
SIG_VALTYPE_ 401 D1 : 2;
SIG_VALTYPE_ 402 D2 : 2;
""",
    "sixty_four": """
BO_ 500 WideIntel: 8 ECU
 SG_ U64 : 0|64@1+ (1,0) [0|0] "" ECU
BO_ 501 WideMoto: 8 ECU
 SG_ S64 : 7|64@0- (1,0) [0|0] "" ECU
""",
    "multiplexed": """
BO_ 600 Muxed: 8 ECU
 SG_ Page M : 0|4@1+ (1,0) [0|0] "" ECU
 SG_ P0 m0 : 8|16@1+ (0.1,0) [0|0] "" ECU
 SG_ P1 m1 : 8|12@1- (1,0) [0|0] "" ECU
 SG_ P2 m2 : 15|16@0+ (1,0) [0|0] "" ECU
 SG_ Common : 56|8@1+ (1,0) [0|0] "" ECU
""",
    "extended": """
BO_ 2147484672 ExtLow: 8 ECU
 SG_ X : 0|8@1+ (1,0) [0|0] "" ECU
BO_ 2684354559 ExtMax: 4 ECU
 SG_ Y : 7|24@0+ (1,0) [0|0] "" ECU
BO_ 1024 StdSameNumber: 2 ECU
 SG_ Z : 0|16@1+ (1,0) [0|0] "" ECU
""",
    "value_tables": """
BO_ 700 States: 2 ECU
 SG_ Gear : 0|3@1+ (1,0) [0|0] "" ECU
 SG_ Mode : 11|4@0- (1,0) [0|0] "" ECU
VAL_ 700 Gear 0 "Park" 1 "Reverse" 2 "Neutral" 3 "Drive" ;
VAL_ 700 Mode -1 "Off" 0 "Idle" 5 "Sport" ;
""",
}

HEADER = 'VERSION ""\n\nNS_ :\n\tCM_\n\nBS_:\n\nBU_: ECU\n'


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(tool, mode, path, text):
    result = subprocess.run([tool, mode, path], input=text, capture_output=True, text=True)
    if result.returncode != 0:
        fail("talvex-dbctool %s %s exited with %d: %s" % (mode, path, result.returncode,
                                                          result.stderr))
    return result.stdout


def frame_text(frame, data):
    ident = frame.arbitration_id
    can_id = "%08X" % ident.id if ident.extended else "%03X" % ident.id
    return can_id + "#" + data.hex().upper()


def ours_decoded(output):
    """Per frame: None (unknown) or {name: (raw or None, value, text or None)}."""
    frames = []
    for line in output.splitlines():
        words = line.split(" ", 3)
        if words[0] == "frame":
            frames.append(None if words[2] == "-" else {})
            continue
        raw = None if words[1] == "-" else int(words[1])
        frames[-1][words[0]] = (raw, float(words[2]), words[3] if len(words) > 3 else None)
    return frames


def same_value(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-9)


def check_decode(name, db, tool, path, rng):
    lines, expected = [], []
    for frame in db.frames:
        for _ in range(FRAMES_PER_MESSAGE):
            data = bytes(rng.randrange(256) for _ in range(frame.size))
            lines.append(frame_text(frame, data))
            expected.append((frame, data, frame.decode(data)))
    got = ours_decoded(run(tool, "decode", path, "\n".join(lines) + "\n"))
    if len(got) != len(expected):
        fail("%s: %d frames decoded, expected %d" % (name, len(got), len(expected)))
    for (frame, data, theirs), ours in zip(expected, got):
        where = "%s: %s %s" % (name, frame.name, data.hex())
        if ours is None:
            fail(where + ": not found by its identifier")
        if sorted(ours) != sorted(theirs):
            fail("%s: signals %s, canmatrix %s" % (where, sorted(ours), sorted(theirs)))
        for signal_name, decoded in theirs.items():
            raw, value, text = ours[signal_name]
            signal = decoded.signal
            if not signal.is_float and raw != decoded.raw_value:
                fail("%s: %s raw %s, canmatrix %s" % (where, signal_name, raw, decoded.raw_value))
            if not same_value(value, float(decoded.phys_value)):
                fail("%s: %s = %r, canmatrix %s" % (where, signal_name, value,
                                                     decoded.phys_value))
            want_text = signal.values.get(decoded.raw_value) if signal.values else None
            if text != want_text:
                fail("%s: %s text %r, canmatrix %r" % (where, signal_name, text, want_text))


def random_raw(signal, rng):
    if signal.is_float:
        if signal.size == 32:
            return struct.unpack("<f", struct.pack("<f", rng.uniform(-1e6, 1e6)))[0]
        return rng.uniform(-1e12, 1e12)
    bits = min(signal.size, 53)  # a physical value as a double must hold the raw value exactly
    if signal.is_signed:
        raw = rng.randrange(-(1 << (bits - 1)), 1 << (bits - 1))
    else:
        raw = rng.randrange(0, 1 << bits)
    return raw << (signal.size - bits) if signal.size > 53 else raw


def check_encode(name, db, tool, path, rng):
    lines, expected = [], []
    for frame in db.frames:
        for _ in range(FRAMES_PER_MESSAGE):
            raws = {s.name: random_raw(s, rng) for s in frame.signals}
            for s in frame.signals:
                if s.is_multiplexer:
                    raws[s.name] = rng.randrange(4)
            physical = []
            for s in frame.signals:
                raw = raws[s.name]
                value = raw if s.is_float else raw * float(s.factor) + float(s.offset)
                physical.append("%s=%r" % (s.name, value))
            lines.append(frame.name + " " + " ".join(physical))
            expected.append((frame, raws, bytes(frame.encode(dict(raws)))))
    got = run(tool, "encode", path, "\n".join(lines) + "\n").splitlines()
    if len(got) != len(expected):
        fail("%s: %d frames encoded, expected %d" % (name, len(got), len(expected)))
    for (frame, raws, theirs), ours in zip(expected, got):
        if ours != theirs.hex().upper():
            fail("%s: %s %s encodes to %s, canmatrix %s" % (name, frame.name, raws, ours,
                                                           theirs.hex().upper()))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    try:
        import canmatrix.formats
    except ImportError:
        print("SKIP: python3-canmatrix is not installed (apt-get install python3-canmatrix)")
        return SKIP
    tool = sys.argv[1]
    rng = random.Random(20261213)
    with tempfile.TemporaryDirectory() as work:
        for name, body in FIXTURES.items():
            path = os.path.join(work, name + ".dbc")
            with open(path, "w", encoding="utf-8") as f:
                f.write(HEADER + body)
            db = canmatrix.formats.loadp_flat(path)
            if len(db.frames) != body.count("BO_ "):
                fail("%s: canmatrix read %d messages" % (name, len(db.frames)))
            check_decode(name, db, tool, path, rng)
            check_encode(name, db, tool, path, rng)
            print("ok %s: %d messages, %d frames each way" % (name, len(db.frames),
                                                              FRAMES_PER_MESSAGE * len(db.frames)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
