"""Rounds of a benchmark, each on one processor.

The processors of a virtual machine need not run alike: on the machines this
is measured on, one runs a program half as long again as another, not by
the same factor for a small and a large job, and where the scheduler puts
each process follows the order they start in. Programs compared in separate
processes are therefore compared round by round, each round held to one
processor and the next round to the next one this process may use: both
sides of a ratio run on the same processor moments apart, and every program
sees the same processors as often.
"""
from __future__ import annotations

import os
from collections.abc import Iterator


def rounds_on_each_cpu(runs: int) -> Iterator[int]:
    """Yields 0..runs-1, this process and what it starts held to one
    processor per round; the processors allowed before are restored after."""
    allowed = sorted(os.sched_getaffinity(0))
    try:
        for run in range(runs):
            os.sched_setaffinity(0, {allowed[run % len(allowed)]})
            yield run
    finally:
        os.sched_setaffinity(0, allowed)
