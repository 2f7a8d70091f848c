#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Our frame bit lengths against can-utils' canbusload in its exact mode (-e), frame for frame.

canbusload reads a CAN socket; no vcan device is needed: a preloaded stand-in serves it the
frames, one per statistics line. Every kind is compared (standard and extended, DLC 0 to 8, the
identifier and data patterns that need the most and the fewest stuff bits, and 300 seeded random
frames), except remote frames with DLC > 0: canbusload 2020.11 counts DLC data bytes for them
although a remote frame sends no data field.

Usage: canbusload_interop.py <talvex-framebits> <canbusload shim .so>
Exit 0 on success, 1 on a difference, 77 (skipped) when canbusload is not installed.
"""
import os
import random
import re
import shutil
import subprocess
import sys

SKIP = 77

FIXED = [
    "000#", "555#55", "123#1122", "555#555555", "555#AAAAAAAA", "555#5555555555",
    "555#555555555555", "555#55555555555555", "555#5A5A5A5A5A5A5A5A", "000#0000000000000000",
    "7FF#FFFFFFFFFFFFFFFF", "7FF#R", "000#R", "00000000#", "00000000#0000000000000000",
    "15555555#55555555", "15555555#5555555555555555", "1FFFFFFF#FFFFFFFFFFFFFFFF", "1FFFFFFF#R",
    "0F0#0F0F0F0F", "00000001#01", "1E000000#F0F0F0F0F0F0F0F0",
]


def random_frames(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        extended = rng.random() < 0.5
        ident = rng.randrange(1 << 29) if extended else rng.randrange(1 << 11)
        text = ("%08X" if extended else "%03X") % ident + "#"
        if rng.random() < 0.1:
            out.append(text + "R")
            continue
        # Runs of equal bits are what stuffing is about: mostly 00 and FF, some random bytes.
        data = [rng.choice([0x00, 0xFF, rng.randrange(256)]) for _ in range(rng.randrange(9))]
        out.append(text + "".join("%02X" % b for b in data))
    return out


def main():
    tool, shim = sys.argv[1], sys.argv[2]
    canbusload = shutil.which("canbusload")
    if not canbusload:
        print("canbusload not installed (can-utils): skipped")
        return SKIP
    frames = FIXED + random_frames(300, 18)
    ours = [int(x) for x in subprocess.run([tool] + frames, check=True, capture_output=True,
                                           text=True).stdout.split()]
    env = dict(os.environ, LD_PRELOAD=shim, CANBUSLOAD_FRAMES=" ".join(frames))
    run = subprocess.run([canbusload, "-e", "can0@500000"], env=env, capture_output=True,
                         text=True, timeout=120)
    # " can0@500000     1      53      0   0%": frames, bits with stuffing, payload bits, load.
    theirs = []
    for line in run.stdout.splitlines():
        match = re.match(r"\s*can0@500000\s+(\d+)\s+(\d+)", line)
        if match and int(match.group(1)) == 1:
            theirs.append(int(match.group(2)))
        elif match and int(match.group(1)) > 1:
            print("FAIL: more than one frame in one of canbusload's lines: " + line)
            return 1
    if len(theirs) != len(frames):
        print("FAIL: canbusload counted %d frames of %d" % (len(theirs), len(frames)))
        print(run.stdout[-2000:], run.stderr[-2000:])
        return 1
    compared = 0
    failures = 0
    for frame, mine, other in zip(frames, ours, theirs):
        if "#R" in frame and frame[-1] != "R":
            continue
        compared += 1
        if mine != other:
            failures += 1
            print("FAIL: %s: ours %d bits, canbusload %d" % (frame, mine, other))
    print("%d passed, %d failed" % (compared - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
