#!/usr/bin/env python3
"""Writes the seeds that put a bound on work to the test: damage that makes
the salvage's resync read far ahead (fuzz/corpus/salvage_fuzzer, which
run.sh gives the salvage beside the listing's seeds), and a sprite sample
whose thousands of large sprites would draw far more than a frame's share
(fuzz/corpus/picture_fuzzer).
    fuzz/make_bounded_work_corpus.py"""
import os
import random
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def header(size, kind, atom_id, count):
    return struct.pack(">I4sIHHI", size, kind, atom_id, 0, count, 0)


def atom(kind, atom_id, payload, count=0):
    return header(20 + len(payload), kind, atom_id, count) + payload


def container(root_payload, count, size=None):
    return b"\0" * 12 + header(20 + len(root_payload) if size is None else size, b"sean", 1, count) + root_payload


def huge_counts(atoms):
    """After a first child of 7 bytes, 40-byte atoms with an ID of 0, each
    holding a header that counts 65535 children and runs to the end."""
    body = header(7, b"bad!", 1, 0)
    for k in range(atoms):
        body += header(40, b"leaf", 0, 0) + header((atoms - k) * 40 - 20, b"fake", 1, 65535)
    return container(body, 2)


def many_small_bad_atoms(atoms):
    body = b""
    for k in range(1, atoms + 1):
        body += header(40 if k % 3 else 0x7FFFFF00, b"leaf", k, 0) + b"x" * 20
    return container(body, atoms)


def random_bytes(size):
    rng = random.Random(31)
    return container(bytes(rng.randrange(256) for _ in range(size)), 5)


def truncated(parents):
    body = b""
    for i in range(1, parents + 1):
        leaves = b"".join(atom(b"leaf", k, b"abcd") for k in range(1, 101))
        body += atom(b"pare", i, leaves, 100)
    whole = container(body, parents)
    return whole[: len(whole) * 7 // 10]


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def imda(width, height, data):
    """An 'imda' atom's data: an 86-byte image description, then the image."""
    return (struct.pack(">I4s6sHHH4sIIHHIIIH32sHh", 86, b"png ", b"\0" * 6, 0, 1, 1, b"appl", 0x3FF, 0x3FF,
                        width, height, 72 << 16, 72 << 16, len(data), 1, b"\0" * 32, 32, -1) + data)


def large_sprites(count, scale):
    """A key frame of `count` sprites of one 4 x 4 image, each scaled
    `scale` times; the picture target draws it in a frame of the sprites'
    extent (first byte 3: sprites, size from the sprites)."""
    image = atom(b"imag", 1, atom(b"imda", 1, imda(4, 4, png(4, 4, (255, 0, 0, 255)))), 1)
    dflt = atom(b"dflt", 1, atom(b"imct", 1, image, 1), 1)
    fixed = lambda v: struct.pack(">i", int(v * 65536))
    matrix = fixed(scale) + fixed(0) + b"\0" * 4 + fixed(0) + fixed(scale) + b"\0" * 4 + fixed(0) + fixed(0) + struct.pack(">I", 0x40000000)
    sprites = b""
    for k in range(1, count + 1):
        props = (atom(struct.pack(">I", 1), 1, matrix) + atom(struct.pack(">I", 4), 1, b"\0\1")
                 + atom(struct.pack(">I", 5), 1, struct.pack(">h", -k)) + atom(struct.pack(">I", 100), 1, b"\0\1"))
        sprites += atom(b"sprt", k, props, 4)
    sample = container(dflt + sprites, count + 1)
    return b"\3" + struct.pack(">I", 0) + struct.pack(">I", len(sample)) + sample


def write(target, seeds):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("salvage_fuzzer", {
    "resync_huge_counts": huge_counts(400),
    "resync_many_small_bad_atoms": many_small_bad_atoms(400),
    "resync_random_bytes": random_bytes(16000),
    "resync_truncated": truncated(8),
})
write("picture_fuzzer", {"draw_many_large_sprites": large_sprites(700, 1024)})
