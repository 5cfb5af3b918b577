#!/usr/bin/env python3
"""How many random byte changes in the real files `--check --strict` catches.

Each of --flips runs takes one real settings file from tests/data/real (in
turn), sets one byte at a random offset to a random different value (a fixed
seed: the same changes every run), and asks `tessik --check --strict` about
it. A change is caught when the status is not 0. Beside it, the share that
the walk alone catches (an error line, or bytes that belong to no atom: what
--check --strict failed on before the checks of plausibility), from the same
run's lines. Prints both per file and in all, and which changed offsets
passed (the bytes a check cannot judge: image data, values any number may
take).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tessik", required=True)
    p.add_argument("--flips", type=int, default=250)
    p.add_argument("--seed", type=int, default=20261214)
    p.add_argument("--real", default=os.path.join(here, "..", "tests", "data", "real"))
    args = p.parse_args()
    files = sorted(f for f in os.listdir(args.real) if f.endswith(".qtac"))
    rng = random.Random(args.seed)
    caught = {f: [0, 0, 0] for f in files}
    passed = []
    with tempfile.TemporaryDirectory(prefix="tessik-flips-") as tmp:
        for i in range(args.flips):
            name = files[i % len(files)]
            with open(os.path.join(args.real, name), "rb") as f:
                data = bytearray(f.read())
            at = rng.randrange(len(data))
            data[at] = (data[at] + rng.randrange(1, 256)) % 256
            path = os.path.join(tmp, "flip.qtac")
            with open(path, "wb") as f:
                f.write(data)
            r = subprocess.run([args.tessik, "--check", "--strict", path], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, errors="replace")
            caught[name][1] += 1
            if ": error: " in r.stdout or " belong to no atom" in r.stdout:
                caught[name][2] += 1
            if r.returncode != 0:
                caught[name][0] += 1
            else:
                passed.append((name, at))
    total = sum(c[0] for c in caught.values())
    walk = sum(c[2] for c in caught.values())
    print("random byte changes caught by --check --strict (seed %d), and by the walk alone:" % args.seed)
    for name in files:
        c, n, w = caught[name]
        print("  %-45s %4d of %4d   walk alone %4d" % (name, c, n, w))
    print("  %-45s %4d of %4d (%.0f%%)   walk alone %4d (%.0f%%)" %
          ("all", total, args.flips, 100.0 * total / args.flips, walk, 100.0 * walk / args.flips))
    if passed:
        print("passed (file, offset): " + ", ".join("%s@%d" % (n[:22], a) for n, a in passed[:40]) +
              (" ..." if len(passed) > 40 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
