"""Kills a run of zolk-adm at a chosen step: the rename that puts a file in
place for the n-th time, found from a traced run of the same command on a
bed set up alike."""
from __future__ import annotations

import itertools
from typing import Callable

RENAMES = "rename,renameat,renameat2"
# Every kind of step at which a file is put in place or removed. The
# tracer counts the calls of each kind apart: its n-th injection is the
# n-th call of one kind, never the n-th step of all.
STEP_KINDS = ("rename", "renameat", "renameat2", "unlink", "unlinkat")
QUIET = {"ASAN_OPTIONS": "detect_leaks=0"}  # a killed run leaves its memory


def renames_up_to(zolk_bed, fixed: str, *args: str, nth: int = 1, **options) -> int:
    """How many renames the command makes up to the nth that puts the file
    at the fixed path in place."""
    log = zolk_bed.root / "renames.log"
    zolk_bed.run(*args, wrapper=("strace", "-f", "-qq", "-o", str(log), "-e", f"trace={RENAMES}"), env=QUIET,
                 **options)
    calls = [line for line in log.read_text().splitlines() if " rename" in line]
    putting = [n for n, line in enumerate(calls, 1) if f', "{fixed}"' in line]
    return putting[nth - 1]


def killed_at(calls: str, n: int) -> tuple[str, ...]:
    """A wrapper that kills the program at the n-th of its calls."""
    return ("strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
            "-e", f"inject={calls}:signal=KILL:when={n}")


def killed_at_rename(n: int) -> tuple[str, ...]:
    """A wrapper that kills the program at its n-th rename."""
    return killed_at(RENAMES, n)


def kill_at_each_step(run_killed: Callable[[tuple[str, ...]], bool]) -> int:
    """Calls run_killed with a wrapper that kills the program at one step,
    each step in turn (the n-th call of each kind, n counting up until a
    run outlives it); run_killed answers whether the run was killed.
    Returns how many steps were killed at."""
    steps = 0
    for kind in STEP_KINDS:
        for n in itertools.count(1):
            if not run_killed(killed_at(kind, n)):
                break
            steps += 1
    return steps
