#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How much of a damaged archive comes back, with and without --recover.

Makes damaged copies of a clean archive that is not solid (seven kinds of
damage, COPIES of each, at random places), extracts each copy with `devex x`
and with `devex --recover x`, and counts the files whose own header and data
bytes the damage did not touch, and of those the files given back byte for
byte. It also checks that no file reported " Ok" holds other bytes than
stored. Prints a table; it is not a test.

    bench/recover_measure.py DEVEX ARCHIVE SOURCE_DIR [COPIES] [SEED]

ARCHIVE must have been made from SOURCE_DIR (its stored names relative to
the directory SOURCE_DIR lies in, as mkvex stores them).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile


def blocks(data):
    """(start, end, name) of every file block of a clean volume."""
    pos = 7 + max(13, struct.unpack_from("<H", data, 7 + 5)[0])
    out = []
    while pos + 7 <= len(data):
        kind = data[pos + 2]
        flags, length = struct.unpack_from("<HH", data, pos + 3)
        size = struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 else 0
        end = pos + length + size
        if kind == 0x74:
            name_length = struct.unpack_from("<H", data, pos + 26)[0]
            name = data[pos + 32:pos + 32 + name_length].decode("latin-1").replace("\\", "/").lower()
            out.append((pos, end, name))
        pos = end
    return out


def damage(data, kind, rng, first_block):
    """The damaged bytes and the range [lo, hi) of the original they touch
    (hi = None: everything from lo on is gone)."""
    b = bytearray(data)
    if kind == "zeroed 512-byte sector":
        at = rng.randrange(0, len(b) // 512) * 512
        b[at:at + 512] = bytes(min(512, len(b) - at))
        return bytes(b), at, at + 512
    if kind == "1-4 flipped bits":
        spots = sorted(rng.randrange(len(b)) for _ in range(rng.randint(1, 4)))
        for at in spots:
            b[at] ^= 1 << rng.randrange(8)
        return bytes(b), spots, None
    if kind == "a cut range of up to 4 KiB":
        at, n = rng.randrange(len(b) - 4096), rng.randint(1, 4096)
        del b[at:at + n]
        return bytes(b), at, at + n
    if kind == "1-100 inserted bytes":
        at = rng.randrange(len(b))
        b[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 100)))
        return bytes(b), at, at
    if kind == "64 B - 4 KiB of garbage":
        n = rng.randint(64, 4096)
        at = rng.randrange(len(b) - n)
        b[at:at + n] = bytes(rng.randrange(256) for _ in range(n))
        return bytes(b), at, at + n
    if kind == "a cut end":
        at = rng.randrange(len(b) // 2, len(b))
        return bytes(b[:at]), at, None
    if kind == "garbage over the marker or main header":
        at = rng.randrange(0, first_block)
        n = rng.randint(1, first_block - at)
        b[at:at + n] = bytes(rng.randrange(256) for _ in range(n))
        return bytes(b), at, at + n
    raise ValueError(kind)


def touched(start, end, lo, hi):
    if isinstance(lo, list):
        return any(start <= at < end for at in lo)
    if hi is None:
        return end > lo
    if hi == lo:  # an insertion before `lo`
        return start < lo < end
    return start < hi and lo < end


def run(devex, work, recover):
    args = [devex] + (["--recover"] if recover else []) + ["--threads", "1", "x", "d.vex", "out/"]
    p = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return p.stdout.decode("utf-8", "replace")


def main():
    devex, archive, source = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    copies = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    clean = open(archive, "rb").read()
    layout = blocks(clean)
    base = os.path.dirname(os.path.abspath(source))
    original = {name: open(os.path.join(base, name), "rb").read() for _, _, name in layout}
    kinds = ["zeroed 512-byte sector", "1-4 flipped bits", "a cut range of up to 4 KiB", "1-100 inserted bytes",
             "64 B - 4 KiB of garbage", "a cut end", "garbage over the marker or main header"]
    rows = {}
    false_ok = 0
    work = tempfile.mkdtemp()
    try:
        for kind in kinds:
            counts = {"untouched": 0, False: 0, True: 0}
            for _ in range(copies):
                damaged, lo, hi = damage(clean, kind, rng, layout[0][0])
                path = os.path.join(work, "d.vex")
                open(path, "wb").write(damaged)
                spared = [name for start, end, name in layout if not touched(start, end, lo, hi)]
                counts["untouched"] += len(spared)
                for recover in (False, True):
                    out = os.path.join(work, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    text = run(devex, work, recover)
                    for name in spared:
                        target = os.path.join(out, name)
                        if os.path.isfile(target) and open(target, "rb").read() == original[name]:
                            counts[recover] += 1
                    # Nothing reported Ok may hold other bytes than stored.
                    for line in text.split("\n"):
                        if line.startswith(" Extracting ") and line.endswith(" Ok"):
                            name = line[len(" Extracting "):-3].strip()[len("out/"):]
                            target = os.path.join(out, name)
                            if name in original and (not os.path.isfile(target) or
                                                     open(target, "rb").read() != original[name]):
                                false_ok += 1
            rows[kind] = counts
    finally:
        shutil.rmtree(work)
    print("| damage | untouched files | given back, without --recover | given back, with --recover |")
    print("|---|---|---|---|")
    total = {"untouched": 0, False: 0, True: 0}
    for kind in kinds:
        c = rows[kind]
        for key in total:
            total[key] += c[key]
        pct = lambda n: 100.0 * n / c["untouched"] if c["untouched"] else 100.0
        print(f"| {kind} | {c['untouched']} | {pct(c[False]):.1f} % | {pct(c[True]):.1f} % |")
    t = total
    print(f"| all | {t['untouched']} | {100.0 * t[False] / t['untouched']:.1f} % ({t[False]}) |"
          f" {100.0 * t[True] / t['untouched']:.1f} % ({t[True]}) |")
    print(f"files reported Ok with other bytes than stored: {false_ok}")


if __name__ == "__main__":
    main()
