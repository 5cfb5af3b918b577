#!/usr/bin/env python3
"""Writes the C programs of the manual page as files, for the tests to build.

  man_examples.py PAGE OUT_DIR NAME...

Each program stands in the page between the roff comments `.\\" example:
NAME` and `.\\" end`; it is written to OUT_DIR/example_NAME.c with the
page's escapes undone (\\e is a backslash, \\- a minus, \\& nothing). A
NAME the page does not hold is an error, so a program cannot go missing
from the page without the build saying so.
"""
import os
import re
import sys


def unescape(line):
    return line.replace("\\e", "\\").replace("\\-", "-").replace("\\&", "")


def main():
    page, out_dir, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(page, encoding="utf-8") as f:
        text = f.read()
    found = dict(re.findall(r'^\.\\" example: (\w+)\n(.*?)^\.\\" end$', text, re.M | re.S))
    os.makedirs(out_dir, exist_ok=True)
    for name in names:
        if name not in found:
            sys.exit(f"{page} has no example '{name}'")
        body = "".join(unescape(line) + "\n" for line in found[name].splitlines())
        path = os.path.join(out_dir, f"example_{name}.c")
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old != body:
            with open(path, "w", encoding="utf-8") as f:
                f.write(body)


if __name__ == "__main__":
    main()
