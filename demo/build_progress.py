#!/usr/bin/python3
"""Shows how far a build has come while its whole output goes to a log.

    <build> 2>&1 | build_progress.py LOG

Every byte read goes to LOG unchanged; lines in the build tool's colours
are read as plain ones. Only a step that does work (compiling, linking,
generating a file) counts: a target the build tool finds up to date shows
nothing. On a terminal, one line is rewritten in place with the build's
percentage and the component being compiled; on anything else (a pipe, a
file) a line is printed at every tenth reached, so a log of the demo shows
the progress too. The install that follows the build is announced once,
with how many files the build made, or that it was up to date.
"""
from __future__ import annotations

import re
import sys
from typing import BinaryIO, TextIO

# The build tool's progress lines: "[ 42%] Building CXX object events/CMakeFiles/...",
# read alike when its colours (terminal escape sequences) are in them.
# "[ 57%] Built target zolk" only says that a target is done, which it also
# says of a target that was up to date: no work.
PROGRESS = re.compile(rb"^\[\s*(\d{1,3})%\] (?!Built target )(?:Building \S+ object (?:__/)*([^/\s]+)/)?")
ESCAPE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]")
INSTALLING = re.compile(rb"^-- (?:Installing|Up-to-date): ")
PREFIX = "demo:"


class Progress:
    """What has been shown of the build so far, and how to show the next step."""

    def __init__(self, out: TextIO, on_terminal: bool):
        self.out = out
        self.on_terminal = on_terminal
        self.percent = -1
        self.component = ""
        self.tenths_shown = 0
        self.installing = False
        self.line_open = False
        self.steps = 0

    def read(self, line: bytes) -> None:
        line = ESCAPE.sub(b"", line)
        match = PROGRESS.match(line)
        if match:
            self.steps += 1
            self.built(int(match.group(1)), (match.group(2) or b"").decode(errors="replace"))
        elif not self.installing and INSTALLING.match(line):
            self.installing = True
            done = (f"build done ({self.steps} files built)" if self.steps
                    else "the build is up to date")
            self.say(f"{PREFIX} {done}, installing into the stage")

    def built(self, percent: int, component: str) -> None:
        if percent == self.percent and (not component or component == self.component):
            return
        self.percent, self.component = percent, component or self.component
        if self.on_terminal:
            text = f"{PREFIX} build {percent:3d}%" + (f" ({self.component})" if self.component else "")
            self.out.write("\r" + text.ljust(60))
            self.out.flush()
            self.line_open = True
        elif percent // 10 > self.tenths_shown:
            self.tenths_shown = percent // 10
            self.say(f"{PREFIX} build {percent}%")

    def say(self, text: str) -> None:
        self.end_line()
        print(text, file=self.out, flush=True)

    def end_line(self) -> None:
        if self.line_open:
            self.out.write("\n")
            self.out.flush()
            self.line_open = False


def follow(source: BinaryIO, log: BinaryIO, out: TextIO, on_terminal: bool) -> None:
    progress = Progress(out, on_terminal)
    for line in source:
        log.write(line)
        log.flush()
        progress.read(line)
    progress.end_line()


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: build_progress.py LOG", file=sys.stderr)
        return 2
    with open(argv[1], "wb") as log:
        follow(sys.stdin.buffer, log, sys.stdout, sys.stdout.isatty())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
