"""Rounds that compare configurations of the real daemon fairly on a busy
machine: within a round each configuration's daemon runs on the same one
processor, the one least busy when the round began, in an order that turns
round by round; a ratio is taken within each round, then the median of the
rounds' ratios. Beside the rate (records a second of the clock) each run
gives the daemon's own processor time per record, which other processes'
work does not change."""
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List

SAMPLE_SECONDS = 0.5


@dataclass
class Run:
    rate: float         # records a second, from the first sent to the last written
    cpu_rate: float     # records a second of the daemon's processor time
    cpu: int            # the processor it ran on


def _busy_ticks() -> List[int]:
    """Per processor, its busy clock ticks so far (all but idle and iowait)."""
    ticks = []
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu":
                values = [int(f) for f in fields]
                ticks.append(sum(values) - values[3] - values[4])
    return ticks


def least_busy_cpu() -> int:
    """The processor that ran least over a short look (of those allowed here)."""
    allowed = os.sched_getaffinity(0)
    before = _busy_ticks()
    time.sleep(SAMPLE_SECONDS)
    spent = [after - first for first, after in zip(before, _busy_ticks())]
    return min(allowed, key=lambda cpu: spent[cpu] if cpu < len(spent) else 0)


def pin(pid: int, cpu: int) -> None:
    """Every thread of the process on `cpu`; threads it starts later inherit it."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            os.sched_setaffinity(int(tid), {cpu})
        except OSError:
            pass  # a thread that ended meanwhile


def cpu_seconds(pid: int) -> float:
    """The processor time of the process's threads so far."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return total / 1e9


def paired_rounds(runs: Dict[str, Callable[[int, Path], Run]], rounds: int,
                  workdir: Path) -> Dict[str, List[Run]]:
    """Each configuration once a round on the round's processor, the order
    turned by one each round; the runs of each, round by round."""
    names = list(runs)
    found: Dict[str, List[Run]] = {name: [] for name in names}
    for number in range(rounds):
        cpu = least_busy_cpu()
        shift = number % len(names)
        for name in names[shift:] + names[:shift]:
            found[name].append(runs[name](cpu, workdir / f"{name}-{number}"))
    return found


def median_ratio(runs: Dict[str, List[Run]], over: str, under: str,
                 value: Callable[[Run], float] = lambda run: run.rate) -> float:
    """The median, over the rounds, of one configuration's figure over another's."""
    return statistics.median(value(a) / value(b) for a, b in zip(runs[over], runs[under]))


class CpuHog:
    """A busy loop on every core, beside the daemon: a load of about the
    number of cores."""

    def __enter__(self):
        self.hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                     for _ in range(os.cpu_count() or 1)]
        return self

    def __exit__(self, *exc):
        for hog in self.hogs:
            hog.kill()
            hog.wait()
