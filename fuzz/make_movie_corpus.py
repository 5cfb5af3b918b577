#!/usr/bin/env python3
"""Writes the seed corpus of movie_fuzzer: the real sprite movie and a few
small movies (two tracks, several samples per chunk, co64, an empty sample,
a damaged table).
    fuzz/make_movie_corpus.py [REAL_MOVIE]"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "movie_fuzzer")
real = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    here, "..", "tests", "data", "real", "montemedia_QuickTimeLogo-Sprites.MOV")


def box(t, payload):
    return struct.pack(">I", 8 + len(payload)) + t + payload


def full(t, payload):
    return box(t, b"\0\0\0\0" + payload)


def atom(t, payload, count=0):
    return struct.pack(">I4sIHHI", 20 + len(payload), t, 1, 0, count, 0) + payload


def container(children):
    return b"\0" * 12 + atom(b"sean", b"".join(children), len(children))


def movie(tracks):
    """tracks: (handler, samples, per_chunk, co64) tuples."""
    def build(base):
        data = b""
        traks = b""
        for n, (handler, samples, per_chunk, co64) in enumerate(tracks, 1):
            stsc = b""
            chunks = b""
            entries = 0
            s = 0
            for c, k in enumerate(per_chunk):
                if c == 0 or k != per_chunk[c - 1]:
                    stsc += struct.pack(">III", c + 1, k, 1)
                    entries += 1
                at = base + len(data)
                chunks += struct.pack(">Q" if co64 else ">I", at)
                for _ in range(k):
                    data += samples[s]
                    s += 1
            sizes = b"".join(struct.pack(">I", len(x)) for x in samples)
            desc = struct.pack(">I", 16) + handler + b"\0" * 6 + struct.pack(">H", 1)
            stbl = box(b"stbl", full(b"stsd", struct.pack(">I", 1) + desc)
                       + full(b"stsz", struct.pack(">II", 0, len(samples)) + sizes)
                       + full(b"stsc", struct.pack(">I", entries) + stsc)
                       + full(b"co64" if co64 else b"stco", struct.pack(">I", len(per_chunk)) + chunks))
            traks += box(b"trak", full(b"tkhd", struct.pack(">III", 0, 0, n) + b"\0" * 68)
                         + box(b"mdia", full(b"hdlr", b"mhlr" + handler + b"appl" + b"\0" * 9)
                               + box(b"minf", stbl)))
        moov = box(b"moov", full(b"mvhd", struct.pack(">IIII", 0, 0, 600, 0) + b"\0" * 80) + traks)
        return moov, data
    moov, _ = build(0)
    moov, data = build(len(moov) + 8)
    return moov + box(b"mdat", data)


c1 = container([atom(b"sprt", b"abcd")])
c2 = container([atom(b"dflt", atom(b"name", b"x"), 1)])
seeds = {
    "two_tracks": movie([(b"sprt", [c1, c2, c1], [2, 1], False),
                         (b"text", [b"hello", c2, b""], [3], False)]),
    "co64": movie([(b"twen", [c1, c2, c2, c1], [1, 3], True)]),
    "empty_sample": movie([(b"sprt", [c1, b"", c2], [3], False)]),
}
damaged = bytearray(seeds["two_tracks"])
stsz = damaged.find(b"stsz") - 4
damaged[stsz + 16:stsz + 20] = struct.pack(">I", 7)
seeds["tables_disagree"] = bytes(damaged)

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
with open(real, "rb") as f, open(os.path.join(out, "real_sprite_movie"), "wb") as g:
    g.write(f.read())
