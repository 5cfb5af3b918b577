#!/usr/bin/env python3
"""Writing one container back into a sparse movie of 2 GiB (make bench).

    bench/movie_write.py [--tessik build/tessik] [--runs 9] [--gib 2]

The movie holds one sprite track whose only sample, a small container, lies
near its end. Each run sets one leaf of it to the other of two values of the
same size (so every run really writes), with
`tessik --movie --container=track=1,sample=1 --set=...`. Goals:
  - bytes written (pwrite/write calls on the movie, counted once under
    strace) at most the container, one 'stsz' entry and one 16-byte header;
  - median wall time at most 2 x that of the floor, `dd` writing the same
    number of bytes to a new file and flushing it (conv=fsync), both runs
    alternating;
  - peak resident set (/usr/bin/time -v) under 64 MiB.
Exits 1 when a goal is missed or a run fails."""
import argparse
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def box(t, payload):
    return struct.pack(">I", 8 + len(payload)) + t + payload


def full(t, payload):
    return box(t, b"\0\0\0\0" + payload)


def atom(t, payload, count=0):
    return struct.pack(">I4sIHHI", 20 + len(payload), t, 1, 0, count, 0) + payload


def write_movie(path, gib):
    sample = b"\0" * 12 + atom(b"sean", atom(b"sprt", b"abcd"), 1)
    base = int(gib * (1 << 30))
    desc = struct.pack(">I", 16) + b"sprt" + b"\0" * 6 + struct.pack(">H", 1)
    stbl = box(b"stbl", full(b"stsd", struct.pack(">I", 1) + desc)
               + full(b"stsz", struct.pack(">III", 0, 1, len(sample)))
               + full(b"stsc", struct.pack(">IIII", 1, 1, 1, 1))
               + full(b"co64", struct.pack(">IQ", 1, base)))
    trak = box(b"trak", full(b"tkhd", struct.pack(">III", 0, 0, 1) + b"\0" * 68)
               + box(b"mdia", full(b"hdlr", b"mhlr" + b"sprt" + b"appl" + b"\0" * 9) + box(b"minf", stbl)))
    moov = box(b"moov", full(b"mvhd", struct.pack(">IIII", 0, 0, 600, 0) + b"\0" * 80) + trak)
    end = base + len(sample)
    mdat = struct.pack(">I4sQ", 1, b"mdat", end - len(moov))
    with open(path, "wb") as f:
        f.write(moov + mdat)
        f.seek(base)
        f.write(sample)
    return len(sample)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tessik", default="build/tessik")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--gib", type=float, default=2.0)
    args = ap.parse_args()
    tessik = os.path.abspath(args.tessik)
    failed = False
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as d:
        movie = os.path.join(d, "sparse.mov")
        size = write_movie(movie, args.gib)
        limit = size + 4 + 16
        values = ["wxyz", "abcd"]

        def edit(i):
            return [tessik, "--movie", "--container=track=1,sample=1", f"--set=sprt=text:{values[i % 2]}", movie]

        # Bytes written, counted once under strace (its cost is not timed).
        log = os.path.join(d, "strace.log")
        subprocess.run(["strace", "-f", "-e", "trace=write,pwrite64,pwritev", "-o", log] + edit(0),
                       check=True, stdout=subprocess.DEVNULL)
        written = 0
        with open(log) as f:
            for line in f:
                m = re.search(r"pwrite(?:64|v)?\((\d+),.*\)\s+=\s+(\d+)", line)
                if m:
                    written += int(m.group(2))
        print(f"movie: {os.path.getsize(movie)} bytes; container {size} bytes")
        ok = written <= limit
        failed |= not ok
        print(f"bytes written into the movie: {written} (goal <= {limit}: {'met' if ok else 'MISSED'})")

        floor_out = os.path.join(d, "floor.bin")
        floor = ["dd", "if=/dev/zero", f"of={floor_out}", f"bs={limit}", "count=1", "conv=fsync", "status=none"]
        times = {"tessik": [], "floor": []}
        for i in range(args.runs):
            order = [("tessik", edit(i + 1)), ("floor", floor)]
            if i % 2:
                order.reverse()
            for name, cmd in order:
                start = time.perf_counter()
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
                times[name].append(time.perf_counter() - start)
        t = statistics.median(times["tessik"])
        f = statistics.median(times["floor"])
        ratio = t / f
        ok = ratio <= 2.0
        failed |= not ok
        print(f"edit in place: {t * 1000:.2f} ms; floor (dd of {limit} bytes, fsync): {f * 1000:.2f} ms; "
              f"ratio {ratio:.2f} (goal <= 2.00: {'met' if ok else 'MISSED'})")

        run = subprocess.run(["/usr/bin/time", "-v"] + edit(args.runs + 1), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        peak = None
        for line in run.stderr.splitlines():
            if "Maximum resident" in line:
                peak = int(line.split(":")[1])
        ok = run.returncode == 0 and peak is not None and peak < 64 * 1024
        failed |= not ok
        print(f"peak resident set: {peak} KiB (goal < 65536: {'met' if ok else 'MISSED'})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
