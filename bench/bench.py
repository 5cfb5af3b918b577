#!/usr/bin/env python3
"""Whole-process benchmark of tessik against its floor, as ratios in one run.

Each figure times two commands: tessik, and a floor that does the least
work that the same output needs (for a listing that writes each atom when it
is listed, a program writing the same text with one write per line; for a
big dump, `cat` of the input and the same text; for a small file, `xxd`).
The goal of a figure is a ratio of tessik's median wall time to the floor's.
FIGURES below is the table of them; a new figure is one more entry: a name,
the two commands, a goal and, if its tessik run should stay within the
memory bound, the input it reads.

Commands are lists of words; "{name}" in a word stands for a tool or an
input (see main()), "{name_text}" for tessik's output on that input, made
once by an untimed run before the timed ones. Inputs are written into a
temporary folder (removed at the end; on /dev/shm when it is there, so that
writing hundreds of MB of text measures the kernel's copy and not the disk):
  dump.st        one leaf of 64 MiB under the root
  leaves1M.st    1,000,000 leaves of 4 bytes, 1000 under each of 1000 parents
  leaves100k.st  the same with 100 parents
  named1M.st     the same as leaves1M.st but sound settings: leaves that
                 the dictionary knows and decodes
  values1M.st    1,000,000 leaves that the dictionary knows (settings under
                 'vide', 16 kinds of leaf), 1000 under each of 1000 parents
  sample.qtac    a real 970-byte settings file (from tests/data/real)
  edit.st        a copy of leaves1M.st for --set, which saves over it
  leaves1M_b.st, leaves100k_b.st  the same as the leaves files but for one
                 leaf's value, for --diff
  leaves1M.json, leaves100k.json  tessik's JSON of the leaves files, for
                 the import figures (whose containers must equal the files)
  export_src.mov ten seconds of a 640x480 test picture and a tone (made
                 with ffmpeg), exported with the real sample's settings
  sprites10k.mov a sprite movie of 10,000 key frames, each with one 32x24
                 Animation image (16 bits) of its own; sprites10k.imda the
                 same image atoms, one after the other, for the floor;
                 sprites10k_frames/ its frames as --frames writes them
The floor programs (bench/linewrite.c, bench/repeat.c, and bench/pngfloor.c
with libavcodec when pkg-config finds it) are compiled there with the
system's C compiler.

Each command runs --runs times, tessik and its floor alternating (the order
flips every round, so neither always runs on a warm or a cold machine), with
standard output sent to a file in the temporary folder: writing the text is
part of the cost being measured. Wall time is what the goals use; CPU time
(user + system) is printed beside it because it is less disturbed by other
work on a shared machine. The load average is printed at the start and the
end: figures from a loaded machine say little.

Prints medians, ratios and a verdict per goal, a summary table, and the
SHA-256 of tessik's output for each input, so that a change can be checked
to leave the output byte-identical. Exits 1 when a command fails or a goal
is missed. Peak memory is read through /usr/bin/time (Debian package
"time") when it is there; see run_once() for why.
"""
import argparse
import filecmp
import hashlib
import json
import os
import random
import shutil
import statistics
import string
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

MIB = 1024 * 1024
ATOM_HEADER = 20


def atom(type_code, atom_id, count, payload_size):
    """The 20-byte header of an atom whose payload follows it."""
    return struct.pack(">I4siHHI", ATOM_HEADER + payload_size, type_code, atom_id, 0, count, 0)


def container_header():
    return bytes(12)


def write_dump(path, size):
    """One leaf of `size` bytes of random data under the root."""
    rng = random.Random(6)
    block = bytes(rng.getrandbits(8) for _ in range(64 * 1024))
    with open(path, "wb") as st:
        st.write(container_header())
        st.write(atom(b"sean", 1, 1, ATOM_HEADER + size))
        st.write(atom(b"blob", 1, 0, size))
        for _ in range(size // len(block)):
            st.write(block)


def qtrle16(width, height, pixel):
    """An Animation (16-bit) image: a chunk of every line, each line one
    literal run of 16-bit RGB555 pixels per 127."""
    body = bytearray(struct.pack(">H", 0))
    for y in range(height):
        body.append(1)  # no pixels skipped
        x = 0
        while x < width:
            n = min(127, width - x)
            body.append(n)
            for i in range(n):
                body += struct.pack(">H", pixel(x + i, y))
            x += n
        body.append(0xFF)  # end of line
    return struct.pack(">I", 4 + len(body)) + bytes(body)


def image_atom_data(width, height, data):
    """An image description (86 bytes, codec 'rle ', depth 16) and the image."""
    return (struct.pack(">I4s6xHHH4sIIHHIIIH32sHh", 86, b"rle ", 0, 1, 1, b"appl", 0x3FF, 0x3FF,
                        width, height, 72 << 16, 72 << 16, len(data), 1, b"", 16, -1) + data)


def write_sprites(path, images_path, samples):
    """A sprite movie whose every sample is a key frame with one image of its
    own (so that no two samples share bytes), and the image atoms alone."""
    def box(kind, payload):
        return struct.pack(">I", 8 + len(payload)) + kind + payload

    def full(kind, payload):
        return box(kind, bytes(4) + payload)

    def qt_atom(kind, atom_id, payload, children=0):
        return struct.pack(">I4siHHI", ATOM_HEADER + len(payload), kind, atom_id, 0, children, 0) + payload

    data, sizes = bytearray(), []
    with open(images_path, "wb") as images:
        for i in range(samples):
            imda = image_atom_data(32, 24, qtrle16(32, 24, lambda x, y: (((x + i) & 31) << 10) |
                                                   (((y * 3 + i) & 31) << 5) | ((x ^ y ^ i) & 31)))
            images.write(struct.pack(">I", len(imda)) + imda)
            imag = qt_atom(b"imag", 1, qt_atom(b"imda", 1, imda), 1)
            dflt = qt_atom(b"dflt", 1, qt_atom(b"imct", 1, imag, 1), 1)
            sprt = qt_atom(b"sprt", 1, qt_atom(struct.pack(">I", 4), 1, struct.pack(">h", 1)) +
                           qt_atom(struct.pack(">I", 100), 1, struct.pack(">h", 1)), 2)
            sample = container_header() + qt_atom(b"sean", 1, dflt + sprt, 2)
            sizes.append(len(sample))
            data += sample

    def moov(base):
        stbl = box(b"stbl", full(b"stsd", struct.pack(">I", 1) + struct.pack(">I4s6xH", 16, b"sprt", 1)) +
                   full(b"stts", struct.pack(">III", 1, samples, 60)) +
                   full(b"stsz", struct.pack(">II", 0, samples) + b"".join(struct.pack(">I", n) for n in sizes)) +
                   full(b"stsc", struct.pack(">IIII", 1, 1, samples, 1)) +
                   full(b"stco", struct.pack(">II", 1, base)))
        tkhd = full(b"tkhd", struct.pack(">III", 0, 0, 1) + bytes(60) + struct.pack(">II", 32 << 16, 24 << 16))
        mdia = box(b"mdia", full(b"mdhd", struct.pack(">IIII", 0, 0, 600, 0) + bytes(4)) +
                   full(b"hdlr", b"mhlr" + b"sprt" + b"appl" + bytes(9)) + box(b"minf", stbl))
        return box(b"moov", full(b"mvhd", struct.pack(">III", 0, 0, 600) + bytes(84)) +
                   box(b"trak", tkhd + mdia))

    head = len(moov(0))
    with open(path, "wb") as movie:
        movie.write(moov(head + 8))
        movie.write(box(b"mdat", bytes(data)))


def write_leaves(path, parents, per_parent, changed=None, named=False):
    """`parents` parents under the root, each with `per_parent` 4-byte leaves.
    `changed`: the (parent, leaf) index whose value is inverted, for a file
    that differs from the plain one in one leaf. `named`: sound settings
    whose every leaf the dictionary knows and decodes (a sample rate or a
    compression type), instead of types it does not know."""
    leaf_size = ATOM_HEADER + 4
    parent_size = ATOM_HEADER + per_parent * leaf_size
    types = [b"ssrt", b"ssct"] if named else [b"lf%02d" % i for i in range(16)]
    parent_type = b"soun" if named else b"grp "
    with open(path, "wb") as f:
        f.write(container_header())
        f.write(atom(b"sean", 1, parents, parents * parent_size))
        for p in range(parents):
            parts = [atom(parent_type, p + 1, per_parent, parent_size - ATOM_HEADER)]
            for i in range(per_parent):
                value = (p * per_parent + i) * 2654435761 & 0xFFFFFFFF
                if (p, i) == changed:
                    value ^= 0xFFFFFFFF
                parts.append(atom(types[i % len(types)], i + 1, 0, 4))
                parts.append(struct.pack(">I", value))
            f.write(b"".join(parts))


# Leaves of a video settings container that the dictionary decodes, with
# bytes that fit their layouts: records, fixed point, flags, codes, booleans.
VALUE_LEAVES = [
    (b"sptl", bytes.fromhex("726c65200000000000200000" "0300")),
    (b"tprl", bytes.fromhex("00000200001df8540000001e")),
    (b"drat", bytes.fromhex("00098968000000000000010000000200")),
    (b"cflg", bytes.fromhex("0044")),
    (b"cmfr", b"appl"),
    (b"ksim", bytes.fromhex("0000001e")),
    (b"pref", bytes.fromhex("00000006")),
    (b"bfra", bytes.fromhex("01")),
    (b"mpes", bytes.fromhex("0102")),
    (b"vers", bytes.fromhex("0003001c00010000")),
]


def write_values(path, parents, per_parent):
    """`parents` 'vide' parents under the root, each with `per_parent`
    leaves taken in turn from VALUE_LEAVES."""
    leaves = [VALUE_LEAVES[i % len(VALUE_LEAVES)] for i in range(per_parent)]
    parent_size = ATOM_HEADER + sum(ATOM_HEADER + len(d) for _, d in leaves)
    with open(path, "wb") as f:
        f.write(container_header())
        f.write(atom(b"sean", 1, parents, parents * parent_size))
        for p in range(parents):
            parts = [atom(b"vide", p + 1, per_parent, parent_size - ATOM_HEADER)]
            for i, (kind, data) in enumerate(leaves):
                parts.append(atom(kind, i + 1, 0, len(data)))
                parts.append(data)
            f.write(b"".join(parts))


def write_small_files(path, sample, count):
    """`count` small settings files in folders of 100: copies of the real
    sample, every tenth cut short by 100 bytes (damaged)."""
    with open(sample, "rb") as f:
        data = f.read()
    for i in range(count):
        folder = os.path.join(path, "%03d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "%05d.qtac" % i), "wb") as f:
            f.write(data[:-100] if i % 10 == 9 else data)


def write_damaged_leaves(path):
    """The 1M leaves with the 500th leaf of the 500th parent claiming more
    bytes than its parent holds: the salvage skips it and keeps the rest."""
    write_leaves(path, 1000, 1000)
    leaf_size, parent_size = ATOM_HEADER + 4, ATOM_HEADER + 1000 * (ATOM_HEADER + 4)
    at = 12 + ATOM_HEADER + 499 * parent_size + ATOM_HEADER + 499 * leaf_size
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(struct.pack(">I", 0x00FFFFFF))


class Figure:
    """One row of the goals table: tessik's command against a floor's.

    floor: None for a figure timed alone (for a scaling goal). goal: the
    most that tessik's median wall time may be, as a multiple of the
    floor's (None: printed, no goal). memory: the input, or tuple of inputs,
    whose sizes plus `slack` bound tessik's peak resident memory (None: not
    checked). status: tessik's expected exit status (floor_status: the floor's). same: (file that
    tessik writes, input) that must be byte-identical after its runs."""

    def __init__(self, name, command, floor_name=None, floor=None, goal=None, memory=None,
                 status=0, slack=16 * 1024 * 1024, same=None, floor_status=0):
        self.name, self.command = name, command
        self.floor_name, self.floor = floor_name, floor
        self.goal, self.status, self.slack, self.same = goal, status, slack, same
        self.floor_status = floor_status
        self.memory = (memory,) if isinstance(memory, str) else memory


FIGURES = [
    Figure("1M leaves", ["{tessik}", "{leaves1M}"],
           "one write per line", ["{linewrite}", "{leaves1M_text}"],
           goal=1.10, memory="leaves1M"),
    Figure("100k leaves", ["{tessik}", "{leaves100k}"],
           "one write per line", ["{linewrite}", "{leaves100k_text}"],
           memory="leaves100k"),
    Figure("64 MiB leaf", ["{tessik}", "{dump}"],
           "cat input + text", ["cat", "{dump}", "{dump_text}"],
           goal=1.10, memory="dump"),
    Figure("970-byte file x1000", ["{repeat}", "{repeats}", "{tessik}", "{sample}"],
           "xxd x1000", ["{repeat}", "{repeats}", "{xxd}", "{sample}"],
           goal=1.2),
    # The verbs. The leaf read and written is the 4th of the 500th parent.
    Figure("--get, 1M leaves", ["{tessik}", "--get=grp [500]/lf03[4]", "{leaves1M}"],
           "cat of the file", ["cat", "{leaves1M}"], goal=2.0),
    Figure("--set, 1M leaves", ["{tessik}", "--set=grp [500]/lf03[4]=int32:7", "{edit}"],
           "cp of the file", ["cp", "{edit}", "edit_copy.st"], goal=3.0),
    # Exit status 1: the files differ.
    Figure("--diff, 1M leaves", ["{tessik}", "--diff={leaves1M_b}", "{leaves1M}"], status=1),
    Figure("--diff, 100k leaves", ["{tessik}", "--diff={leaves100k_b}", "{leaves100k}"],
           status=1),
    # The JSON form: the output of the leaves against xxd on the same file
    # (both a text some times larger than the file), and the import of that
    # document against the output that made it. The import holds the
    # document and the container it builds at once: both count in its bound.
    Figure("JSON output, 1M leaves", ["{tessik}", "--json", "{leaves1M}"],
           "xxd of the file", ["{xxd}", "{leaves1M}"], goal=1.0),
    # Leaves the dictionary knows: the JSON with "name" and "value" against
    # xxd of the same file, and the annotated tree against the default report.
    Figure("JSON with values, 1M leaves", ["{tessik}", "--json", "{values1M}"],
           "xxd of the file", ["{xxd}", "{values1M}"], goal=1.0),
    Figure("--explain, 1M leaves", ["{tessik}", "--explain", "{values1M}"],
           "the report", ["{tessik}", "{values1M}"], goal=1.5),
    Figure("JSON import, 1M leaves", ["{tessik}", "{json1M}", "--output=back1M.st"],
           "JSON output", ["{tessik}", "--json", "{leaves1M}"], goal=2.0,
           memory=("json1M", "leaves1M"), slack=32 * 1024 * 1024,
           same=("back1M.st", "leaves1M")),
    # The page of --html against the JSON of the same file.
    Figure("--html, 1M leaves", ["{tessik}", "--html", "{leaves1M}"],
           "JSON output", ["{tessik}", "--json", "{leaves1M}"], goal=2.0),
    Figure("--html, 1M named leaves", ["{tessik}", "--html", "{named1M}"],
           "JSON output", ["{tessik}", "--json", "{named1M}"], goal=2.0),
    Figure("--html, 1M leaves with values", ["{tessik}", "--html", "{values1M}"],
           "JSON output", ["{tessik}", "--json", "{values1M}"], goal=2.0),
    Figure("--html, 64 MiB leaf", ["{tessik}", "--html", "{dump}"],
           "JSON output", ["{tessik}", "--json", "{dump}"], goal=2.0),
    # A movie's page draws its first frames and decodes its first images
    # (a bounded share of the 10,000) on top of the containers' trees.
    Figure("--html, sprite movie of 10k samples", ["{tessik}", "--movie", "--html", "{sprites10k}"],
           "JSON output", ["{tessik}", "--movie", "--json", "{sprites10k}"], goal=2.0),
    Figure("JSON import, 100k leaves", ["{tessik}", "{json100k}", "--output=back100k.st"],
           memory=("json100k", "leaves100k"), slack=32 * 1024 * 1024,
           same=("back100k.st", "leaves100k")),
    # A collection: 10,000 small files checked two at a time, against
    # reading them all; the verdicts go to the output file, cat's bytes to
    # /dev/null.
    Figure("--check -j2, 10,000 files", ["{tessik}", "--check", "-j2", "-r", "{small}"],
           "cat of them", ["sh", "-c", "cat {small}/*/* >/dev/null"], goal=1.5, status=1),
    # The same with every check of plausibility and the JSON lines (kind,
    # findings, each settings file's summary).
    Figure("--check --strict --json -j2, 10,000 files",
           ["{tessik}", "--check", "--strict", "--json", "-j2", "-r", "{small}"],
           "cat of them", ["sh", "-c", "cat {small}/*/* >/dev/null"], goal=1.5, status=1),
    # The collection's page of the same files against their JSON lines.
    Figure("--check --html=REPORT, 10,000 files",
           ["{tessik}", "--check", "-j2", "-r", "--html=report.html", "{small}"],
           "JSON lines", ["{tessik}", "--check", "-j2", "-r", "--json", "{small}"], goal=2.0, status=1,
           floor_status=1),
    # The salvage of a leaf cut in the middle of the 1M leaves (status 1:
    # something dropped) against the JSON of the same damaged file, which
    # also lists every atom it can read.
    Figure("--salvage, 1M leaves", ["{tessik}", "--salvage", "{damaged1M}", "--output=salvaged1M.st"],
           "JSON output", ["{tessik}", "--json", "{damaged1M}"], goal=2.0, status=1, floor_status=1,
           memory="damaged1M", slack=32 * 1024 * 1024),
    # Pictures: the sprite images of 10,000 samples written as PNG files
    # against a program that only decodes the same image bytes with
    # libavcodec and encodes them with its PNG encoder. Each run writes into
    # a fresh folder (tessik never replaces a file); both sides remove it
    # first. The memory bound is the movie's size plus the slack: no more
    # than the walk, one sample and one image are held at a time.
    # Export settings in words: of the real file a thousand times, and of
    # 10,000 files one process each, against the annotated tree of the same
    # files (the damaged tenth of them are refused by both, so the loops end
    # with a status of their own).
    Figure("--summary, 970-byte file x1000", ["{repeat}", "{repeats}", "{tessik}", "--summary", "{sample}"],
           "--explain", ["{repeat}", "{repeats}", "{tessik}", "--explain", "{sample}"], goal=1.0),
    Figure("--summary, 10,000 files",
           ["sh", "-c", 'for f in {small}/*/*; do {tessik} --summary "$f"; done 2>/dev/null; exit 0'],
           "--explain", ["sh", "-c", 'for f in {small}/*/*; do {tessik} --explain "$f"; done 2>/dev/null; exit 0'],
           goal=1.0),
    # An export with the real settings file (ffmpeg does the encoding)
    # against the command that --dry-run prints for it, run by a shell. Both
    # write a movie anew each run.
    Figure("--export, 10 s 640x480",
           ["sh", "-c", "rm -f export_t.mov && exec {tessik} --export={sample} export_src.mov export_t.mov"],
           "its ffmpeg command", ["sh", "-c", "rm -f export_f.mov && exec {export_command}"], goal=1.05),
    Figure("sprite images, 10k samples",
           ["sh", "-c", "rm -rf imgs_t && exec {tessik} --movie --images=imgs_t {sprites10k}"],
           "libavcodec decode + PNG encode",
           ["sh", "-c", "rm -rf imgs_f && mkdir imgs_f && exec {pngfloor} {sprites10k_images} imgs_f"],
           goal=2.0, memory="sprites10k"),
    # A sprite track as video: the 10,000 samples rendered and encoded,
    # against ffmpeg encoding the same frames, read from the PNGs that
    # --frames wrote (made once, untimed), into the same codec at the same
    # rate (60 of 600 a sample). One frame is held at a time, whatever the
    # number of samples: the peak was 37.6, 38.9 and 38.7 MB for 1,000,
    # 10,000 and 30,000 samples, most of it the code of libavcodec,
    # libavformat and the encoders' libraries, some 30 MB resident whatever
    # the movie; hence a slack of 32 MiB over the movie's size.
] + [
    Figure(f"--video .{ext}, 10k samples",
           ["sh", "-c", f"rm -f video_t.{ext} && exec {{tessik}} --movie --video=video_t.{ext} {{sprites10k}}"],
           "ffmpeg from the PNGs",
           ["sh", "-c", "exec ffmpeg -nostdin -y -v error -framerate 10 -i {sprites10k_frames}/track1_frame%04d.png "
                        f"{codec} video_f.{ext}"],
           goal=2.0, memory="sprites10k", slack=32 * 1024 * 1024)
    for ext, codec in (("mkv", "-c:v ffv1 -level 3"), ("mp4", "-c:v libx264 -pix_fmt yuv420p"))
]

# (larger figure, smaller figure, most that the first's tessik median may be
# as a multiple of the second's).
SCALING = [("1M leaves", "100k leaves", 11), ("--diff, 1M leaves", "--diff, 100k leaves", 12),
           ("JSON import, 1M leaves", "JSON import, 100k leaves", 12)]

# The pages whose opening is timed in headless Chromium (bench/page_timing.py,
# with Debian's python3 and Selenium): the input, and the goals in ms of the
# browser's first contentful paint and of a scroll of the tree and of the
# bytes to their end. The page's size may be at most 1.5 times the input's
# plus 300 KB. named1M and values1M hold leaves the dictionary knows: their
# names and values cost about a byte per leaf.
PAGES = [("leaves1M", 2000, 1000), ("dump", 2000, 1000), ("named1M", 2000, 1000), ("values1M", 2000, 1000)]
PAGE_PYTHON = "/usr/bin/python3"

# Inputs made from another input (by tessik), which is then made first.
DERIVED = {"json1M": "leaves1M", "json100k": "leaves100k", "export_command": "export_src",
           "sprites10k_frames": "sprites10k"}

# Inputs whose report is checksummed whenever they are made.
LISTED = ("dump", "leaves1M", "leaves100k", "sample")

# Where the real sample is looked for, first found wins.
SAMPLES = ["tests/data/real/openharmony_movie_export_settings.qtac",
           "fuzz/corpus/listing_fuzzer/openharmony_movie_export_settings.qtac"]

TIME = "/usr/bin/time"


def run_once(argv, out_path, tmp, expected=0):
    """Runs argv with stdout to out_path; returns (wall s, cpu s, peak RSS bytes).

    CPU time and peak cover the command's own children too (the repeat
    loop's runs). The kernel carries the launcher's own peak into a child's
    ru_maxrss across exec, so a child started straight from this (large)
    Python process reports at least Python's size. /usr/bin/time forks the
    command from a small process and reports its true peak; without it the
    figure from wait4() is an upper bound."""
    report = os.path.join(tmp, "time.txt")
    launch = [TIME, "-f", "%M", "-o", report] + argv if os.access(TIME, os.X_OK) else argv
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(launch, stdout=out, stderr=subprocess.DEVNULL, cwd=tmp)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != expected:
        sys.exit(f"bench: {' '.join(argv)} exited with {code}")
    # ru_maxrss and time's %M are in KiB on Linux.
    peak_kib = usage.ru_maxrss
    if launch is not argv:
        with open(report) as f:
            peak_kib = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak_kib * 1024


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(4 * MIB), b""):
            h.update(chunk)
    return h.hexdigest()


class Result:
    def __init__(self, name):
        self.name = name
        self.wall, self.cpu, self.rss = [], [], []

    def add(self, sample):
        self.wall.append(sample[0])
        self.cpu.append(sample[1])
        self.rss.append(sample[2])

    @property
    def median(self):
        return statistics.median(self.wall)

    @property
    def median_cpu(self):
        return statistics.median(self.cpu)

    def line(self):
        return (f"  {self.name:<20} wall {self.median:8.3f} s   cpu {self.median_cpu:8.3f} s"
                f"   peak RSS {max(self.rss) / MIB:7.1f} MiB   (runs: "
                + " ".join(f"{w:.3f}" for w in self.wall) + ")")


def alternate(runs_of, runs, tmp):
    """Runs each (name, argv, expected status) of `runs_of` `runs` times,
    flipping the order every round. Returns {name: Result}."""
    results = {name: Result(name) for name, _, _ in runs_of}
    for r in range(runs):
        for name, argv, expected in (runs_of if r % 2 == 0 else list(reversed(runs_of))):
            out = os.path.join(tmp, name.replace(" ", "_") + ".out")
            results[name].add(run_once(argv, out, tmp, expected))
    return results


def check_same(fig, names, tmp):
    if fig.same is None:
        return
    written, key = fig.same
    if not filecmp.cmp(os.path.join(tmp, written), os.path.join(tmp, names[key]), shallow=False):
        sys.exit(f"bench: {fig.name}: {written} differs from {names[key]}")


def verdict(value, goal):
    return "met" if value <= goal else "MISSED"


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def compile_floors(tmp, cc):
    tools = {}
    for name in ("linewrite", "repeat"):
        exe = os.path.join(tmp, name)
        subprocess.run([cc, "-O2", "-std=c11", "-o", exe, os.path.join(HERE, name + ".c")],
                       check=True)
        tools[name] = exe
    # The pictures' floor needs libavcodec; without it that figure is left out.
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libavcodec", "libavutil", "libswscale"],
                           capture_output=True, text=True)
    if flags.returncode == 0:
        exe = os.path.join(tmp, "pngfloor")
        subprocess.run([cc, "-O2", "-std=c11", "-o", exe, os.path.join(HERE, "pngfloor.c")] +
                       flags.stdout.split(), check=True)
        tools["pngfloor"] = exe
    return tools


def write_export_source(path):
    """Ten seconds of a 640x480 test picture at 30 frames a second with a
    tone, in a QuickTime movie: the export figure's input."""
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "10",
                    "-c:v", "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le", path], check=True)


def export_command(tessik, path, tmp):
    """The ffmpeg command that --dry-run prints for the export figure's
    export (into export_f.mov), kept in `path`."""
    line = subprocess.run([tessik, "--export=sample.qtac", "--dry-run", "export_src.mov", "export_f.mov"],
                          cwd=tmp, check=True, capture_output=True, text=True).stdout.strip()
    with open(path, "w") as f:
        f.write(line + "\n")


def json_of(tessik, container, path, tmp):
    subprocess.run([tessik, "--json", container, "--output=" + path], cwd=tmp, check=True)


def expand(words, names):
    return [w.format(**names) for w in words]


def time_page(tessik, key, names, sizes, tmp, paint_goal, scroll_goal, summary):
    """Writes the page of input `key`, checks its size and times it in the
    browser; returns the goals missed."""
    misses = []
    page = os.path.join(tmp, key + ".html")
    with open(page, "wb") as out:
        subprocess.run([tessik, "--html", names[key]], stdout=out, cwd=tmp, check=True)
    size, limit = os.path.getsize(page), 1.5 * sizes[key] + 300 * 1024
    print(f"\npage of {key}: {size / MIB:.1f} MiB, input {sizes[key] / MIB:.1f} MiB"
          f"   goal <= {limit / MIB:.1f} MiB: {verdict(size, limit)}")
    if size > limit:
        misses.append(f"page size {key}")
    summary.append((f"page size, {key}", f"{size / MIB:.1f} MiB", "", f"{size / sizes[key]:.2f}x input",
                    f"<= {limit / MIB:.1f} MiB", verdict(size, limit)))
    run = subprocess.run([PAGE_PYTHON, os.path.join(HERE, "page_timing.py"), page],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(f"  cannot time the page in the browser: {run.stderr.strip()[-300:]}")
        return misses + [f"page timing {key} (no browser)"]
    t = json.loads(run.stdout)
    print(f"  first paint {t['first_paint']:.0f} ms (first screen drawn {t['first_screen']:.0f} ms, "
          f"whole page ready {t['ready']:.0f} ms)   goal <= {paint_goal} ms: "
          f"{verdict(t['first_paint'], paint_goal)}")
    for what in ("tree_end", "hex_end"):
        ok = t[what] < scroll_goal
        print(f"  scroll {what[:-4]} to end {t[what]:.0f} ms   goal < {scroll_goal} ms: {'met' if ok else 'MISSED'}")
        if not ok:
            misses.append(f"{what} {key}")
        summary.append((f"page {key}: scroll {what[:-4]} to end", f"{t[what]:.0f} ms", "", "",
                        f"< {scroll_goal} ms", "met" if ok else "MISSED"))
    print(f"  slowest of 40 scroll steps {t['step_max']:.0f} ms")
    if t["first_paint"] > paint_goal or t["first_paint"] < 0:
        misses.append(f"first paint {key}")
    summary.append((f"page {key}: whole page ready", f"{t['ready']:.0f} ms", "", "", "-", ""))
    summary.append((f"page {key}: first paint", f"{t['first_paint']:.0f} ms", "", "",
                    f"<= {paint_goal} ms", verdict(t["first_paint"], paint_goal)))
    return misses


# The movie page's wired player: a click that sends the movie to another
# frame, to the paint of that frame, in ms (bench/wired_timing.py, in
# headless Chromium on the real sprite movie). The goal is on the 90th
# percentile of 40 clicks; the slowest, the first click after the page
# opens, is shown beside it.
WIRED_MOVIE = "tests/data/real/montemedia_QuickTimeLogo-Sprites.MOV"
WIRED_GOAL = 50


def time_wired(tessik, tmp, summary):
    """Times the wired player's clicks; returns the goals missed."""
    movie = os.path.join(ROOT, WIRED_MOVIE)
    if not os.path.exists(movie):
        print(f"\nno {WIRED_MOVIE}: the wired player's clicks are not timed")
        return []
    run = subprocess.run([PAGE_PYTHON, os.path.join(HERE, "wired_timing.py"), tessik, movie,
                          os.path.join(tmp, "wired")], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"\ncannot time the wired player in the browser: {run.stderr.strip()[-300:]}")
        return ["wired player clicks (no browser)"]
    t = json.loads(run.stdout)
    times = sorted(t["times"])
    p90 = times[min(len(times) - 1, (len(times) * 9 + 9) // 10 - 1)]
    print(f"\nwired player: click to the next frame painted, {t['clicks']} clicks: median {t['median']:.1f} ms, "
          f"90th percentile {p90:.1f} ms, slowest {t['slowest']:.1f} ms (drawn in the click's handler: "
          f"median {t['drawn_median']:.1f} ms)   goal <= {WIRED_GOAL} ms: {verdict(p90, WIRED_GOAL)}")
    summary.append(("page: wired player click to painted frame, 90th percentile", f"{p90:.1f} ms", "",
                    f"median {t['median']:.1f} ms, slowest {t['slowest']:.1f} ms", f"<= {WIRED_GOAL} ms",
                    verdict(p90, WIRED_GOAL)))
    return [] if p90 <= WIRED_GOAL else ["wired player clicks"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tessik", required=True, help="the tessik binary to measure")
    ap.add_argument("--runs", type=int, default=5, help="runs per command (default 5)")
    ap.add_argument("--repeats", type=int, default=1000,
                    help="processes per run of the small-file figure (default 1000)")
    ap.add_argument("--figure", action="append", metavar="NAME",
                    help="run only this figure (repeatable); scaling needs both of its figures")
    ap.add_argument("--dir", help="parent of the temporary folder (default /dev/shm when present)")
    ap.add_argument("--xxd", default=shutil.which("xxd") or "xxd")
    ap.add_argument("--cc", default=os.environ.get("CC") or shutil.which("cc") or "gcc")
    args = ap.parse_args()
    tessik = os.path.abspath(args.tessik)
    if not os.access(tessik, os.X_OK):
        sys.exit(f"bench: {tessik} is not an executable")
    figures = [f for f in FIGURES if not args.figure or f.name in args.figure]
    if args.figure and len(figures) != len(args.figure):
        sys.exit("bench: figures are " + ", ".join(repr(f.name) for f in FIGURES))
    sample = next((os.path.join(ROOT, s) for s in SAMPLES if os.path.exists(os.path.join(ROOT, s))), None)
    if sample is None:
        sys.exit("bench: no real sample found in " + " or ".join(SAMPLES))

    parent = args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    tmp = tempfile.mkdtemp(prefix="tessik-bench-", dir=parent)
    misses = []
    try:
        t0 = time.perf_counter()
        names = dict(compile_floors(tmp, args.cc), tessik=tessik, xxd=args.xxd,
                     repeats=str(args.repeats))
        # The export figure needs ffmpeg, which makes its source too.
        if shutil.which("ffmpeg") is None:
            print("no ffmpeg: the export and video figures are left out")
            figures = [f for f in figures if not f.name.startswith(("--export", "--video"))]
        if "pngfloor" not in names:
            print("no libavcodec for the pictures' floor: the sprite images figure is left out")
            figures = [f for f in figures if "{pngfloor}" not in " ".join(f.floor or [])]
        # Inputs are named relative to the folder the commands run in, so
        # the path that tessik prints, and with it the checksum, is stable.
        inputs = {"dump": "dump.st", "leaves1M": "leaves1M.st",
                  "leaves100k": "leaves100k.st", "sample": "sample.qtac",
                  "edit": "edit.st", "leaves1M_b": "leaves1M_b.st",
                  "leaves100k_b": "leaves100k_b.st",
                  "json1M": "leaves1M.json", "named1M": "named1M.st", "json100k": "leaves100k.json",
                  "small": "small", "damaged1M": "damaged1M.st",
                  "sprites10k": "sprites10k.mov", "sprites10k_images": "sprites10k.imda",
                  "sprites10k_frames": "sprites10k_frames",
                  "values1M": "values1M.st", "export_src": "export_src.mov",
                  "export_command": "export_command.txt"}
        makers = {"dump": lambda p: write_dump(p, 64 * MIB),
                  "leaves1M": lambda p: write_leaves(p, 1000, 1000),
                  "leaves100k": lambda p: write_leaves(p, 100, 1000),
                  "named1M": lambda p: write_leaves(p, 1000, 1000, named=True),
                  "sample": lambda p: shutil.copyfile(sample, p),
                  # --set saves over its input: a file of its own.
                  "edit": lambda p: write_leaves(p, 1000, 1000),
                  "leaves1M_b": lambda p: write_leaves(p, 1000, 1000, (700, 5)),
                  "leaves100k_b": lambda p: write_leaves(p, 100, 1000, (70, 5)),
                  "json1M": lambda p: json_of(tessik, "leaves1M.st", p, tmp),
                  "json100k": lambda p: json_of(tessik, "leaves100k.st", p, tmp),
                  "small": lambda p: write_small_files(p, sample, 10000),
                  "damaged1M": lambda p: write_damaged_leaves(p),
                  "sprites10k": lambda p: write_sprites(p, os.path.join(tmp, "sprites10k.imda"), 10000),
                  # Written with the movie, which comes first.
                  "sprites10k_images": lambda p: None,
                  "sprites10k_frames": lambda p: subprocess.run(
                      [tessik, "--movie", "--frames=" + p, "sprites10k.mov"], cwd=tmp, check=True,
                      stdout=subprocess.DEVNULL),
                  "values1M": lambda p: write_values(p, 1000, 1000),
                  "export_src": write_export_source,
                  "export_command": lambda p: export_command(tessik, p, tmp)}
        used = {field for f in figures for w in f.command + (f.floor or [])
                for _, field, _, _ in string.Formatter().parse(w) if field}
        used |= {DERIVED[key] for key in DERIVED if key in used}
        sizes, sums = {}, {}
        for key, name in inputs.items():
            if key not in used and key + "_text" not in used:
                continue
            path = os.path.join(tmp, name)
            makers[key](path)
            sizes[key] = os.path.getsize(path)
            names[key] = name
            if key == "export_command":
                # A command line, which the figure's shell runs as it stands.
                with open(path) as f:
                    names[key] = f.read().strip()
            if key not in LISTED and key + "_text" not in used:
                continue
            # tessik's report on it: the floors' text, and its checksum.
            text = key + ".txt"
            with open(os.path.join(tmp, text), "wb") as out:
                subprocess.run([tessik, name], stdout=out, stderr=subprocess.DEVNULL,
                               cwd=tmp, check=True)
            names[key + "_text"] = text
            sums[key] = sha256(os.path.join(tmp, text))
        print(f"inputs and floors ready in {time.perf_counter() - t0:.1f} s in {tmp}; "
              f"{args.runs} runs each, alternating; output to files in that folder")
        print(f"start: {load()} ({os.cpu_count()} CPUs)")

        results, summary = {}, []
        for fig in figures:
            tessik_run = ("tessik", expand(fig.command, names), fig.status)
            if fig.floor is None:
                print(f"\n{fig.name}: tessik alone")
                t = alternate([tessik_run], args.runs, tmp)["tessik"]
                results[fig.name] = t
                print(t.line())
                check_same(fig, names, tmp)
                summary.append((fig.name, f"{t.median:.3f} s", "", "", "-", ""))
                continue
            print(f"\n{fig.name}: tessik against {fig.floor_name}")
            res = alternate([tessik_run, (fig.floor_name, expand(fig.floor, names), fig.floor_status)],
                            args.runs, tmp)
            t, f = res["tessik"], res[fig.floor_name]
            results[fig.name] = t
            print(t.line())
            print(f.line())
            ratio = t.median / f.median
            text = f"  ratio  wall {ratio:.3f}  cpu {t.median_cpu / f.median_cpu:.3f}"
            if fig.goal is not None:
                text += f"   goal <= {fig.goal:.2f}: {verdict(ratio, fig.goal)}"
                if ratio > fig.goal:
                    misses.append(fig.name)
            print(text)
            check_same(fig, names, tmp)
            summary.append((fig.name, f"{t.median:.3f} s", f"{fig.floor_name} {f.median:.3f} s",
                            f"{ratio:.2f}x",
                            f"<= {fig.goal:.2f}x" if fig.goal is not None else "-",
                            verdict(ratio, fig.goal) if fig.goal is not None else ""))

        for big, small, goal in SCALING:
            if big not in results or small not in results:
                continue
            scale = results[big].median / results[small].median
            scale_cpu = results[big].median_cpu / results[small].median_cpu
            print(f"\nscaling: {big} / {small}  wall {scale:.2f}x  cpu {scale_cpu:.2f}x"
                  f"   goal <= {goal}x: {verdict(scale, goal)}")
            if scale > goal:
                misses.append(f"scaling {big} / {small}")
            summary.append((f"scaling {big} / {small}", f"{scale:.2f}x", "", "",
                            f"<= {goal}x", verdict(scale, goal)))

        # The pages are timed with every figure, or with the --html ones
        # whose inputs were made.
        timed = not args.figure or any(f.name.startswith("--html") for f in figures)
        for key, paint_goal, scroll_goal in (PAGES if timed else []):
            if key not in names:
                continue
            misses += time_page(tessik, key, names, sizes, tmp, paint_goal, scroll_goal, summary)
        if timed:
            misses += time_wired(tessik, tmp, summary)

        memory = [f for f in figures if f.memory is not None]
        if memory:
            print("\nmemory: tessik's peak resident memory against its inputs' sizes + slack")
        for fig in memory:
            peak = max(results[fig.name].rss)
            size = sum(sizes[key] for key in fig.memory)
            limit = size + fig.slack
            print(f"  {fig.name:<24} inputs {size / MIB:7.1f} MiB + {fig.slack // MIB} MiB"
                  f"   peak {peak / MIB:7.1f} MiB   limit {limit / MIB:7.1f} MiB: {verdict(peak, limit)}")
            if peak > limit:
                misses.append(f"memory {fig.name}")
            summary.append((f"peak memory, {fig.name}", f"{peak / MIB:.1f} MiB", "", "",
                            f"<= {limit / MIB:.1f} MiB", verdict(peak, limit)))

        print(f"\nend: {load()}")
        print("\n| figure | tessik | floor | ratio | goal | |")
        print("|---|---|---|---|---|---|")
        for row in summary:
            print("| " + " | ".join(row) + " |")

        print("\noutput checksums (sha256 of tessik's stdout):")
        for key, digest in sums.items():
            print(f"  {key:<10} {digest}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    if misses:
        print("\ngoals missed: " + ", ".join(misses))
        return 1
    print("\nall goals met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
