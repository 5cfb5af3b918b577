#!/usr/bin/env python3
"""Runs the examples of a README and fails when one prints anything else.

  readme_test.py README BIN_DIR [--root DIR] [--transcript-of README]
  readme_test.py README BIN_DIR --write-transcript OUT

--root runs the commands in DIR instead of the README's folder (for the
documents under docs/, whose examples run from the repository's root).
--transcript-of checks a transcript: it holds every command of that README,
in the same order, with its whole output (no "..."). --write-transcript runs
the README's commands and writes that transcript.

Every fenced block with the info string `console` is checked: each line that
begins with "$ " is a command, run with bash in the README's folder with
BIN_DIR first on PATH, and the lines after it, up to the next command or the
block's end, are what it must print (standard output and standard error
together). A line that is exactly "..." stands for any number of lines.
Every location line quoted inline in the text, `### (FILE: N)`, must also
appear in what some checked command printed, so a quoted line number cannot
drift either.
"""
import difflib
import os
import re
import subprocess
import sys


def console_blocks(text):
    """(line number, [lines]) of every ```console block."""
    blocks, lines, start = [], None, 0
    for number, line in enumerate(text.split("\n"), 1):
        if lines is None:
            if line.strip() == "```console":
                lines, start = [], number
        elif line.strip() == "```":
            blocks.append((start, lines))
            lines = None
        else:
            lines.append(line)
    if lines is not None:
        sys.exit(f"README:{start}: console block never closed")
    return blocks


def examples(blocks):
    """(line number, command, expected lines) of every command."""
    out = []
    for start, lines in blocks:
        if not lines or not lines[0].startswith("$ "):
            sys.exit(f"README:{start}: a console block must begin with a '$ ' command")
        for offset, line in enumerate(lines):
            if line.startswith("$ "):
                out.append((start + 1 + offset, line[2:], []))
            else:
                out[-1][2].append(line)
    return out


def matches(expected, got):
    pattern = "".join("(?:.*\n)*?" if line == "..." else re.escape(line) + "\n" for line in expected)
    return re.fullmatch(pattern, got) is not None


def run(command, cwd, env):
    run = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=60)
    return run.stdout.decode("utf-8", "replace")


TRANSCRIPT_HEAD = """# A newcomer's first session

Every example of the README, run in order from the repository's root with
the whole of what it printed. `tests/readme_test.py README.md build
--write-transcript docs/newcomer.md` writes this file again; the tests check
that it still holds every command of the README and that each prints exactly
this.

```console
"""


def main():
    readme, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    options = dict(zip(sys.argv[3::2], sys.argv[4::2]))
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    cwd = os.path.abspath(options.get("--root", os.path.dirname(os.path.abspath(readme))))
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
    failures, outputs = 0, []
    runs = examples(console_blocks(text))
    if not runs:
        sys.exit("no console example found")
    if "--write-transcript" in options:
        with open(options["--write-transcript"], "w", encoding="utf-8") as out:
            out.write(TRANSCRIPT_HEAD)
            for _, command, _ in runs:
                out.write("$ " + command + "\n" + run(command, cwd, env))
            out.write("```\n")
        return
    if "--transcript-of" in options:
        with open(options["--transcript-of"], encoding="utf-8") as f:
            wanted = [command for _, command, _ in examples(console_blocks(f.read()))]
        if [command for _, command, _ in runs] != wanted:
            failures += 1
            print(f"{readme} does not hold the commands of {options['--transcript-of']} in order; write it again")
        for number, _, expected in runs:
            if "..." in expected:
                failures += 1
                print(f"{readme}:{number}: a transcript shows the whole output, never '...'")
    for number, command, expected in runs:
        got = run(command, cwd, env)
        outputs.append(got)
        if not matches(expected, got):
            failures += 1
            print(f"{readme}:{number}: `{command}` printed something else:")
            want = "".join(line + "\n" for line in expected)
            sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                                       readme, "tool"))
    for quoted in sorted(set(re.findall(r"### \([^)\n]+: \d+\)", text))):
        if not any(quoted in out for out in outputs):
            failures += 1
            print(f"{readme} quotes `{quoted}`, which no checked example prints")
    if failures:
        sys.exit(1)
    print(f"{len(runs)} examples of {os.path.basename(readme)} print what it shows")


if __name__ == "__main__":
    main()
