"""The one report of every benchmark: its figures, one verdict line, and the
summary table that ends `make bench`.

A Python benchmark calls `report(bench, figures)`. A native benchmark prints
each figure as a line "@figure<TAB>name<TAB>value<TAB>unit<TAB>op<TAB>target"
(velto_test/bench_figure.h) and runs under

    python3 -m tests.harness.bench_report run BENCH -- COMMAND...

which passes its other output through and reports those figures. Every
report is also appended to the file named by VELTO_BENCH_REPORT, one JSON
object per figure, from which

    python3 -m tests.harness.bench_report summary FILE

prints the table of the whole run. A benchmark's exit status is its own: a
missed target is reported, never turned into a failure.
"""
from __future__ import annotations

import json
import operator
import os
import platform
import subprocess
import sys
from dataclasses import asdict, dataclass
from pathlib import Path

REPORT_VARIABLE = "VELTO_BENCH_REPORT"
# Set by velto_benchmark's run target: the build type of the native benchmark.
BUILD_TYPE_VARIABLE = "VELTO_BENCH_BUILD_TYPE"
FIGURE_MARK = "@figure\t"
COMPARISONS = {"<=": operator.le, ">=": operator.ge, "<": operator.lt, ">": operator.gt}


@dataclass
class Figure:
    name: str
    value: float
    unit: str = ""
    op: str = ""           # empty: a figure for information, without target
    target: float | None = None

    @property
    def has_target(self) -> bool:
        return bool(self.op)

    @property
    def met(self) -> bool:
        return COMPARISONS[self.op](self.value, self.target)

    def target_text(self) -> str:
        return f"target {self.op} {self.target:g}{self.unit}" if self.has_target else ""

    def text(self) -> str:
        value = f"{self.value:.3g}{self.unit}" if abs(self.value) < 1000 else f"{self.value:,.0f}{self.unit}"
        return f"{self.name} = {value}" + (f" ({self.target_text()})" if self.has_target else "")


def verdict(figures: list[Figure]) -> str:
    """"target met" or "target missed" with the targets that decide it."""
    targets = [f for f in figures if f.has_target]
    missed = [f for f in targets if not f.met]
    if not targets:
        return "no target"
    if missed:
        return "target missed: " + "; ".join(f.text() for f in missed)
    if len(targets) == 1:
        return "target met: " + targets[0].text()
    return f"target met: all {len(targets)} targets"


def conditions(build_type: str) -> str:
    """What a verdict holds for: the build type, and the load the machine
    had over the last minute (other work beside the benchmark)."""
    return f"build {build_type or 'unknown'}, {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}"


def report(bench: str, figures: list[Figure], out=sys.stdout, at: str = "") -> str:
    """Prints the figures and the verdict line, with the conditions `at`
    (see conditions) when given; records them for the summary."""
    for figure in figures:
        print(f"  {figure.text()}", file=out)
    line = verdict(figures)
    print(f"{bench}: {line}" + (f" ({at})" if at else ""), file=out, flush=True)
    record_file = os.environ.get(REPORT_VARIABLE)
    if record_file:
        # A benchmark inside a namespace may not reach the file: its own
        # output still holds the figures.
        try:
            with open(record_file, "a") as records:
                for figure in figures:
                    records.write(json.dumps({"bench": bench, "at": at, **asdict(figure)}) + "\n")
        except OSError as error:
            print(f"{bench}: figures left out of the summary: {error}", file=sys.stderr)
    return line


def machine_facts() -> str:
    """The build a Python benchmark measures and the machine it runs on."""
    try:
        daemon = subprocess.run(["syslog-ng", "--version"], capture_output=True, text=True,
                                timeout=30).stdout.splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        daemon = "syslog-ng: unknown"
    try:
        checkout = subprocess.run(["git", "describe", "--always", "--dirty"], capture_output=True,
                                  text=True, timeout=30, cwd=Path(__file__).parent).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        checkout = "unknown"
    return (f"build: Python package of the checkout {checkout or 'unknown'} (not compiled), "
            f"{sys.executable} {platform.python_version()}, {daemon}; "
            f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")


def other_work(shown: int = 8, seconds: float = 1.0) -> str:
    """The processes that used most CPU over `seconds`, as top shows them:
    what else ran beside a benchmark."""
    try:
        text = subprocess.run(["top", "-b", "-n", "2", "-d", str(seconds), "-o", "%CPU", "-w", "200"],
                              capture_output=True, text=True, timeout=30 + seconds).stdout
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"  (top: {error})"
    last = text.split("\ntop - ")[-1].splitlines()
    header = next((n for n, line in enumerate(last) if line.lstrip().startswith("PID")), None)
    if header is None:
        return "  (top printed no process table)"
    rows = [line for line in last[header + 1:] if line.split() and line.split()[8] != "0.0"]
    return "\n".join(f"  {line.strip()}" for line in [last[header], *rows[:shown]])


def parse_figure(line: str) -> Figure:
    name, value, unit, op, target = line[len(FIGURE_MARK):].rstrip("\n").split("\t")
    return Figure(name, float(value), unit, op, float(target) if op else None)


def run(bench: str, command: list[str]) -> int:
    """Runs a native benchmark, reporting the figures that it prints."""
    figures = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as child:
        for line in child.stdout:
            # The console reporter may leave a colour reset before the mark.
            before, mark, figure = line.partition(FIGURE_MARK)
            if mark:
                figures.append(parse_figure(mark + figure))
                line = before + "\n" if before.strip() else ""
            sys.stdout.write(line)
            sys.stdout.flush()
    if child.returncode == 0:
        report(bench, figures, at=conditions(os.environ.get(BUILD_TYPE_VARIABLE, "")))
    return child.returncode


def summary(path: Path, out=sys.stdout) -> None:
    rows = [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []
    figures = [(row.pop("bench"), row.pop("at", ""), Figure(**row)) for row in rows]
    table = [("benchmark", "figure", "value", "target", "verdict", "at")]
    for bench, at, figure in figures:
        mark = ("met" if figure.met else "MISSED") if figure.has_target else ""
        table.append((bench, figure.name, f"{figure.value:.4g}{figure.unit}",
                      figure.target_text().removeprefix("target "), mark, at))
    widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
    print("\nBenchmark summary", file=out)
    for row in table:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip(),
              file=out)
    missed = sum(1 for _, _, f in figures if f.has_target and not f.met)
    print(f"  {len(figures)} figures, {missed} targets missed", file=out)


def main(argv: list[str]) -> int:
    if len(argv) >= 4 and argv[0] == "run" and argv[2] == "--":
        return run(argv[1], argv[3:])
    if len(argv) == 2 and argv[0] == "summary":
        summary(Path(argv[1]))
        return 0
    print("usage: bench_report run BENCH -- COMMAND... | summary FILE", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
