#!/usr/bin/env python3
"""Peak memory of `tessik --movie` on a sparse movie of 2 GiB and more with
one small container near its end (goal: under 64 MiB).
    bench/movie_memory.py [TESSIK] [GIB]
Writes the movie to a temporary folder (removed afterwards), runs the tool
under /usr/bin/time -v and prints its exit status and peak resident set."""
import os
import struct
import subprocess
import sys
import tempfile

tessik = sys.argv[1] if len(sys.argv) > 1 else "build/tessik"
gib = float(sys.argv[2]) if len(sys.argv) > 2 else 2.5


def box(t, payload):
    return struct.pack(">I", 8 + len(payload)) + t + payload


def full(t, payload):
    return box(t, b"\0\0\0\0" + payload)


def atom(t, payload, count=0):
    return struct.pack(">I4sIHHI", 20 + len(payload), t, 1, 0, count, 0) + payload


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

with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "sparse.mov")
    with open(path, "wb") as f:
        f.write(moov + mdat)
        f.seek(base)
        f.write(sample)
    print(f"movie: {os.path.getsize(path)} bytes, container at {base}")
    run = subprocess.run(["/usr/bin/time", "-v", tessik, "--movie", path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in run.stdout.splitlines():
        if "container :" in line:
            print(line.strip())
    for line in run.stderr.splitlines():
        if "Maximum resident" in line or "Exit status" in line or "Elapsed" in line:
            print(line.strip())
