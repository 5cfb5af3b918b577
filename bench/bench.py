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
  sample.qtac    a real 970-byte settings file (from tests/data/real)
  edit.st        a copy of leaves1M.st for --set, which saves over it
  leaves1M_b.st, leaves100k_b.st  the same as the leaves files but for one
                 leaf's value, for --diff
The floor programs (bench/linewrite.c, bench/repeat.c) are compiled there
with the system's C compiler.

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


def write_leaves(path, parents, per_parent, changed=None):
    """`parents` parents under the root, each with `per_parent` 4-byte leaves.
    `changed`: the (parent, leaf) index whose value is inverted, for a file
    that differs from the plain one in one leaf."""
    leaf_size = ATOM_HEADER + 4
    parent_size = ATOM_HEADER + per_parent * leaf_size
    types = [b"lf%02d" % i for i in range(16)]
    with open(path, "wb") as f:
        f.write(container_header())
        f.write(atom(b"sean", 1, parents, parents * parent_size))
        for p in range(parents):
            parts = [atom(b"grp ", p + 1, per_parent, parent_size - ATOM_HEADER)]
            for i in range(per_parent):
                value = (p * per_parent + i) * 2654435761 & 0xFFFFFFFF
                if (p, i) == changed:
                    value ^= 0xFFFFFFFF
                parts.append(atom(types[i % 16], i + 1, 0, 4))
                parts.append(struct.pack(">I", value))
            f.write(b"".join(parts))



class Figure:
    """One row of the goals table: tessik's command against a floor's.

    floor: None for a figure timed alone (for a scaling goal). goal: the
    most that tessik's median wall time may be, as a multiple of the
    floor's (None: printed, no goal). memory: the input whose size plus
    16 MiB bounds tessik's peak resident memory (None: not checked).
    status: tessik's expected exit status."""

    def __init__(self, name, command, floor_name=None, floor=None, goal=None, memory=None,
                 status=0):
        self.name, self.command = name, command
        self.floor_name, self.floor = floor_name, floor
        self.goal, self.memory, self.status = goal, memory, status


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
]

# (larger figure, smaller figure, most that the first's tessik median may be
# as a multiple of the second's).
SCALING = [("1M leaves", "100k leaves", 11), ("--diff, 1M leaves", "--diff, 100k leaves", 12)]

MEMORY_SLACK = 16 * MIB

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
    return tools


def expand(words, names):
    return [w.format(**names) for w in words]


def bench_json(tessik, xxd, files, sizes, runs, tmp):
    """The JSON form on the leaf files: output against xxd, import against
    output, import scaling and import memory. Returns the goals missed."""
    misses = []
    docs = {}
    for key in ("1M", "100k"):
        docs[key] = f"leaves{key}.json"
        subprocess.run([tessik, "--json", files[key], "--output=" + docs[key]], cwd=tmp, check=True)
    print("\nJSON: output of 1,000,000 leaves against xxd on the same file, import against output")
    res, _ = compare([("tessik --json 1M", [tessik, "--json", files["1M"]]),
                      ("xxd 1M file", [xxd, files["1M"]])], runs, tmp)
    out, x = res["tessik --json 1M"], res["xxd 1M file"]
    imports = {}
    for key in ("1M", "100k"):
        res, _ = compare([(f"import {key}", [tessik, docs[key], f"--output=back{key}.st"])], runs, tmp)
        imports[key] = res[f"import {key}"]
        if not filecmp.cmp(os.path.join(tmp, files[key]), os.path.join(tmp, f"back{key}.st"), shallow=False):
            sys.exit(f"bench: the import of {docs[key]} differs from {files[key]}")
    for r in (out, x, imports["1M"], imports["100k"]):
        print(line(r))
    checks = [
        ("JSON output/xxd", out.median / x.median, 1.0),
        ("import/JSON output", imports["1M"].median / out.median, 2.0),
        ("import 1M/100k", imports["1M"].median / imports["100k"].median, 12.0),
    ]
    for name, ratio, goal in checks:
        ok = ratio <= goal
        print(f"  {name:<20} {ratio:6.2f}x   goal <= {goal:g}x: {'met' if ok else 'MISSED'}")
        if not ok:
            misses.append(name)
    for key in ("1M", "100k"):
        doc = os.path.getsize(os.path.join(tmp, docs[key]))
        peak = max(imports[key].rss)
        limit = doc + sizes[key] + 32 * MIB
        ok = peak <= limit
        print(f"  import {key:<5} peak {peak / MIB:7.1f} MiB   limit (document {doc / MIB:.1f} + container "
              f"{sizes[key] / MIB:.1f} + 32 MiB) {limit / MIB:7.1f} MiB: {'met' if ok else 'MISSED'}")
        if not ok:
            misses.append(f"import memory {key}")
    return misses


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
        # Inputs are named relative to the folder the commands run in, so
        # the path that tessik prints, and with it the checksum, is stable.
        inputs = {"dump": "dump.st", "leaves1M": "leaves1M.st",
                  "leaves100k": "leaves100k.st", "sample": "sample.qtac",
                  "edit": "edit.st", "leaves1M_b": "leaves1M_b.st",
                  "leaves100k_b": "leaves100k_b.st"}
        makers = {"dump": lambda p: write_dump(p, 64 * MIB),
                  "leaves1M": lambda p: write_leaves(p, 1000, 1000),
                  "leaves100k": lambda p: write_leaves(p, 100, 1000),
                  "sample": lambda p: shutil.copyfile(sample, p),
                  # --set saves over its input: a file of its own.
                  "edit": lambda p: write_leaves(p, 1000, 1000),
                  "leaves1M_b": lambda p: write_leaves(p, 1000, 1000, (700, 5)),
                  "leaves100k_b": lambda p: write_leaves(p, 100, 1000, (70, 5))}
        used = {field for f in figures for w in f.command + (f.floor or [])
                for _, field, _, _ in string.Formatter().parse(w) if field}
        sizes, sums = {}, {}
        for key, name in inputs.items():
            if key not in used and key + "_text" not in used:
                continue
            path = os.path.join(tmp, name)
            makers[key](path)
            sizes[key] = os.path.getsize(path)
            names[key] = name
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
                summary.append((fig.name, f"{t.median:.3f} s", "", "", "-", ""))
                continue
            print(f"\n{fig.name}: tessik against {fig.floor_name}")
            res = alternate([tessik_run, (fig.floor_name, expand(fig.floor, names), 0)],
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

        memory = [f for f in figures if f.memory is not None]
        if memory:
            print("\nmemory: tessik's peak resident memory against file size + 16 MiB")
        for fig in memory:
            peak = max(results[fig.name].rss)
            limit = sizes[fig.memory] + MEMORY_SLACK
            print(f"  {fig.name:<12} file {sizes[fig.memory] / MIB:7.1f} MiB   peak {peak / MIB:7.1f} MiB"
                  f"   limit {limit / MIB:7.1f} MiB: {verdict(peak, limit)}")
            if peak > limit:
                misses.append(f"memory {fig.name}")
            summary.append((f"peak memory, {fig.name}", f"{peak / MIB:.1f} MiB", "", "",
                            f"<= {limit / MIB:.1f} MiB", verdict(peak, limit)))

        print(f"\nend: {load()}")
        print("\n| figure | tessik | floor | ratio | goal | |")
        print("|---|---|---|---|---|---|")
        for row in summary:
            print("| " + " | ".join(row) + " |")

        misses += bench_json(tessik, args.xxd, files, sizes, args.runs, tmp)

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
