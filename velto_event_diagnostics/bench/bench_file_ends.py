#!/usr/bin/python3
"""Time to put the line feeds back where included files end in syslog-ng's
read-out of a configuration (`with_file_ends`, run on every read-out the
configuration repair asks for), when no file's last line is found: each
included file ends without a line feed, and the including line's own line
feed follows it in the read-out, so nothing is to be put back. The files end
alike ("# EOF"), or each in a line of its own that holds references to a
definition, which the daemon writes out with the definition's value: alike
before them ("# `site` file N end"), after them ("# file N `site` end"), on
both sides ("# `site` file N `site` end"), or with nothing before them
("`site` file N end"). The work must grow with the read-out, not with its
square: 5,000 to 40,000 files, idle and beside 8 busy loops. Each figure is
the median of five runs, the sizes alternating.

    bench_file_ends.py [--before TREE]

With --before, TREE is another checkout's folder (the tree before a
change), whose function is timed too, idle and up to 4,000 files, for
information.
Targets: 10,000 files under 1 s; eight times the files under 16 times the
time.
"""
import argparse
import importlib.util
import multiprocessing
import platform
import statistics
import sys
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO_ROOT))

from tests.harness.bench_report import Figure, report  # noqa: E402
from velto_event_diagnostics.syslog_ng.read_out import with_file_ends  # noqa: E402

RUNS = 5
SIZES = (5000, 10000, 20000, 40000)
# The size of the target: the figure of a cycle with nothing to repair.
TARGET_FILES = 10000
BUSY_LOOPS = 8
TARGET_SECONDS = 1.0
# Eight times the files: eight times the time if linear, 64 if square.
TARGET_GROWTH = 16.0
BUILD = f"Python {platform.python_version()} ({platform.python_implementation()}), no native build"


# How each included file ends: its last line, and that line as the daemon
# writes it out.
ENDINGS = {
    "alike": lambda n: ("# EOF", "# EOF"),
    "with a reference": lambda n: (f"# `site` file {n} end", f"# local file {n} end"),
    "with a reference, then alike": lambda n: (f"# file {n} `site` end",
                                               f"# file {n} local end"),
    "alike around references": lambda n: (f"# `site` file {n} `site` end",
                                          f"# local file {n} local end"),
    "with a reference first": lambda n: (f"`site` file {n} end", f"local file {n} end"),
}


def read_out(files: int, ending) -> tuple[str, list[str], dict[str, str]]:
    """A main configuration including `files` files one by one, as the
    daemon writes it out, the files in the order it finishes them, and
    each one's last line."""
    names = [f"/etc/syslog-ng/local/{n}.conf" for n in range(files)]
    text = "@version: 3.38\n" + "".join(
        f'@include "{name}"\nfilter f_local{n} {{ level(debug); }};\n{ending(n)[1]}\n'
        for n, name in enumerate(names))
    return text, names, {name: ending(n)[0] for n, name in enumerate(names)}


def medians(function, ending, sizes=SIZES) -> dict[int, float]:
    shapes = {files: read_out(files, ending) for files in sizes}
    times: dict[int, list[float]] = {files: [] for files in sizes}
    for run in range(RUNS):
        for files in (sizes if run % 2 == 0 else reversed(sizes)):
            text, finished, lasts = shapes[files]
            start = time.perf_counter()
            function(text, finished, lasts.get)
            times[files].append(time.perf_counter() - start)
    return {files: statistics.median(runs) for files, runs in times.items()}


def busy() -> None:
    while True:
        pass


def loaded(function, ending) -> dict[int, float]:
    loops = [multiprocessing.Process(target=busy, daemon=True) for _ in range(BUSY_LOOPS)]
    for loop in loops:
        loop.start()
    try:
        return medians(function, ending)
    finally:
        for loop in loops:
            loop.terminate()
            loop.join()


def function_of(tree: str):
    spec = importlib.util.spec_from_file_location(
        "read_out_before", Path(tree) / "velto_event_diagnostics/syslog_ng/read_out.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.with_file_ends


def figures() -> list[Figure]:
    found = []
    for shape, ending in ENDINGS.items():
        for load, measure in (("idle", medians), (f"beside {BUSY_LOOPS} busy loops", loaded)):
            seconds = measure(with_file_ends, ending)
            for files, value in seconds.items():
                target = files == TARGET_FILES
                found.append(Figure(f"{files:,} files ending {shape}, {load}", value, "s",
                                    "<" if target else "", TARGET_SECONDS if target else None))
            growth = seconds[SIZES[-1]] / max(seconds[SIZES[0]], 1e-9)
            found.append(Figure(f"growth from {SIZES[0]:,} to {SIZES[-1]:,} files ending"
                                f" {shape}, {load}", growth, "x", "<", TARGET_GROWTH))
    return found


def figures_before(tree: str) -> list[Figure]:
    """The tree before, idle, on the smaller sizes: a square's growth makes
    10,000 files take minutes there."""
    sizes = (1000, 2000, 4000)
    found = []
    for shape, ending in ENDINGS.items():
        seconds = medians(function_of(tree), ending, sizes)
        found += [Figure(f"before: {files:,} files ending {shape}, idle", value, "s")
                  for files, value in seconds.items()]
        found.append(Figure(f"before: growth from {sizes[0]:,} to {sizes[-1]:,} files ending"
                            f" {shape}, idle", seconds[sizes[-1]] / max(seconds[sizes[0]], 1e-9),
                            "x"))
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", help="a checkout's folder to compare with")
    args = parser.parse_args()
    print(f"bench_file_ends: {BUILD}")
    found = figures()
    if args.before:
        found += figures_before(args.before)
    report("bench_file_ends", found)
    return 0


if __name__ == "__main__":
    sys.exit(main())
