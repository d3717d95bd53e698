"""Standard output that a reader which has gone cannot fail: a run ends
with its own status whether or not anyone reads what it prints."""
from __future__ import annotations

import os
import sys


def print_line(text: str) -> None:
    """`text` and a line feed on standard output."""
    try:
        print(text)
    except BrokenPipeError:
        _drop_standard_output()


def flush_standard_output() -> None:
    """Writes out what is buffered, before the exit would (where a failure
    gives status 120)."""
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except BrokenPipeError:
        _drop_standard_output()


def _drop_standard_output() -> None:
    """Points standard output at the null device: what is still buffered and
    all that follows is dropped quietly, at the exit too."""
    try:
        fd = sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):
        return  # a stream without a descriptor: nothing stays buffered for it
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, fd)
    finally:
        os.close(devnull)
