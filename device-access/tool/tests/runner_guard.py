"""Whether a fixed folder is one the namespace runner mounted (the tests'
and benchmarks' guard against writing a machine's own /etc/torvik, /etc/udev
or /dev/log when started outside it)."""
from __future__ import annotations

from pathlib import Path

REFUSAL = ("{} is not a folder of the namespace runner: run this inside it (ctest or make bench does), "
           "never over the machine's own paths")


def mounted_by_runner(folder: str) -> bool:
    """Whether the top-most mount on the folder is the runner's (its sources
    are named "nsrun-...")."""
    ours = False
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        fields = line.split()
        if fields[4] == folder:
            ours = fields[fields.index("-") + 2].startswith("nsrun-")
    return ours


def outside_runner(*folders: str) -> str | None:
    """The refusal for the first folder that is not the runner's, if any."""
    return next((REFUSAL.format(folder) for folder in folders if not mounted_by_runner(folder)), None)
