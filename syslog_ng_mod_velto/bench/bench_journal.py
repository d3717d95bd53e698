#!/usr/bin/python3
"""The events journal through the real daemon and the installed routes (root
only), inside the namespace runner, with stand-ins of its two follow-up
programs (the protection program and `syslog-ng-ctl reopen`) that take
PROGRAM_SECONDS each.

A burst of 20,000 records of the events library, each selecting one event,
over four connections: the journal's rate (events a second from the first
record sent to the last line written), and whether every event was written
once (none dropped, none twice). Runs alternate between the machine as it
is, with a busy loop on every core beside the daemon, and, for comparison,
the same routes with a plain file in place of the journal (what the
daemon's parsers pass, which bounds the journal's rate), as is and with the
busy loops; each figure is the median of three runs. A run that has not
written the burst within RUN_SECONDS ends there: its rate is what it wrote
by then.

Targets: at least 2,000 events a second, at least half the rate of the
file in its place under the same load (the median of the rounds' ratios),
and nothing dropped, in both.
Before the figures it prints the build, the load and what else ran. Exits
non-zero only when a run fails.
"""
import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_basic_parser import RUNS, count_lines, load_figures  # noqa: E402
from bench_further_events import daemon_bench_start  # noqa: E402
from syslog_ng_mod_velto.bench.daemon_rounds import CpuHog  # noqa: E402
from syslog_ng_mod_velto.tests.installed_burst import (  # noqa: E402
    CONNECTIONS,
    STREAM_SOCKET,
    expected_lines,
    fan_out_tree,
    installed_config,
    send_over_connections,
)
from syslog_ng_mod_velto.tests.installed_route import InstalledRoute  # noqa: E402
from tests.harness.bench_report import Figure, other_work, report  # noqa: E402
from tests.harness.syslog_ng_daemon import SYSLOG_NG_CTL, SyslogNgDaemon  # noqa: E402

EVENTS = 20000
RECORDS = EVENTS // CONNECTIONS
PROGRAM_SECONDS = 0.005
TARGET_RATE = 2000.0
# The journal against the daemon's own file in its place, in the same round.
TARGET_OF_FILE = 0.5
# Journal runs -> the file runs they are held to.
JOURNAL_RUNS = {"as is": "file in place of the journal",
                "CPU hog": "file in place of the journal, CPU hog"}
FILE_RUNS = tuple(JOURNAL_RUNS.values())
RUN_SECONDS = 60.0
# A stand-in that takes its time and records that it ran.
STAND_IN = """#!/bin/sh
echo "$0" >> {calls}
exec sleep {seconds}
"""
DROPPED = "dropped"


def stand_in(folder: Path, name: str, calls: Path) -> Path:
    path = folder / name
    path.write_text(STAND_IN.format(calls=calls, seconds=PROGRAM_SECONDS))
    path.chmod(0o755)
    return path


def program_seconds(program: Path) -> float:
    """How long one run of a stand-in takes here, the median of 20."""
    times = []
    for _ in range(20):
        start = time.perf_counter()
        subprocess.run([str(program)], check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def written(path: Path, deadline: float) -> int:
    """The file's lines once all are there, or at the deadline."""
    while time.monotonic() < deadline:
        if count_lines(path) >= EVENTS:
            break
        time.sleep(0.05)
    return count_lines(path)


def file_burst(base: Path, label: str, number: int, hogged: bool) -> dict:
    """The burst through the same routes with a file in place of the journal."""
    folder = base / f"{label}-{number}"
    daemon = SyslogNgDaemon(folder / "daemon", installed_config(fan_out_tree(folder, 1)),
                            sockets=[STREAM_SOCKET]).start()
    try:
        with CpuHog() if hogged else contextlib.nullcontext():
            started = time.monotonic()
            send_over_connections(daemon, RECORDS, kind="single")
            lines = written(daemon.path("{dir}/out.log"), started + RUN_SECONDS)
            elapsed = time.monotonic() - started
            load = os.getloadavg()[0]
    finally:
        daemon.stop()
    got = daemon.path("{dir}/out.log").read_text().splitlines()
    once = len(set(got) & set(expected_lines(RECORDS, 1, kind="single")))
    return {"rate": lines / elapsed, "written": lines, "once": once,
            "dropped": daemon.internal_log().count(DROPPED), "follow_ups": 0,
            "seconds": elapsed, "load": load}


def burst(base: Path, label: str, number: int, hogged: bool) -> dict:
    """One burst through a fresh daemon, with a busy loop on every core
    from the first record sent to the last line when `hogged`: the rate,
    the events written once, and the drops it logged."""
    folder = base / f"{label}-{number}"
    folder.mkdir()
    calls = folder / "calls"
    protect = stand_in(folder, "protect", calls)
    ctl = stand_in(folder, "syslog-ng-ctl", calls)
    route = InstalledRoute(fan_out_tree(folder, 1), folder)

    def start(config, **options):
        return SyslogNgDaemon(folder / "daemon", config, **options).start()

    daemon = route.start(start, protect=protect, binds=[(ctl, SYSLOG_NG_CTL)])
    try:
        with CpuHog() if hogged else contextlib.nullcontext():
            started = time.monotonic()
            send_over_connections(daemon, RECORDS, kind="single")
            lines = written(route.journal, started + RUN_SECONDS)
            elapsed = time.monotonic() - started
            load = os.getloadavg()[0]
        events = route.journal_events()
    finally:
        daemon.stop()
    expected = expected_lines(RECORDS, 1, kind="single")
    once = sum(1 for name, count in events.items() if count == 1 and name in expected)
    follow_ups = calls.read_text().count("protect-event-log\n") if calls.exists() else 0
    return {"rate": lines / elapsed, "written": lines, "once": once,
            "dropped": daemon.internal_log().count(DROPPED), "follow_ups": follow_ups,
            "seconds": elapsed, "load": load}


def main() -> None:
    load = daemon_bench_start("events journal through the real daemon")
    if load is None:
        return
    results: dict = {label: [] for label in (*JOURNAL_RUNS, *FILE_RUNS)}
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        taken = program_seconds(stand_in(base, "probe", base / "probe-calls"))
        print(f"real daemon, installed routes, real journal; {EVENTS:,} events over "
              f"{CONNECTIONS} connections; each follow-up program a stand-in of "
              f"{PROGRAM_SECONDS * 1000:g} ms ({taken * 1000:.1f} ms a run here); median of "
              f"{RUNS}, alternated", flush=True)
        for number in range(RUNS):
            # The journal and its file beside each other, in the same round.
            for label in results:
                folder = label.replace(" ", "-").replace(",", "")
                hogged = label.endswith("CPU hog")
                if label in FILE_RUNS:
                    result = file_burst(base, folder, number, hogged)
                else:
                    result = burst(base, folder, number, hogged)
                results[label].append(result)
                print(f"  {label}: {result['written']:,} lines in {result['seconds']:.1f} s "
                      f"({result['rate']:,.0f}/s), {result['once']:,} events once, "
                      f"{result['follow_ups']:,} follow-ups, {result['dropped']} drop lines, "
                      f"load {result['load']:.1f}", flush=True)
    print(f"what else ran at the end:\n{other_work()}", flush=True)
    figures = []
    for label, runs in results.items():
        at_load = statistics.median(r["load"] for r in runs)
        rate = statistics.median(r["rate"] for r in runs)
        lost = max(EVENTS - r["once"] + r["dropped"] for r in runs)
        if label in FILE_RUNS:
            figures += [Figure(f"{label} (load {at_load:.1f}): events written/s", rate, "/s"),
                        Figure(f"{label}: events of the burst not written once", lost)]
            continue
        ratios = [journal["rate"] / file["rate"]
                  for journal, file in zip(runs, results[JOURNAL_RUNS[label]])]
        figures += [
            Figure(f"{label} (load {at_load:.1f}): events journaled/s", rate, "/s", ">=",
                   TARGET_RATE),
            Figure(f"{label}: events journaled/s against {JOURNAL_RUNS[label]}, median of the "
                   "rounds' ratios", statistics.median(ratios), "x", ">=", TARGET_OF_FILE),
            Figure(f"{label}: events of the burst not journaled once", lost, "", "<=", 0)]
    report("bench_journal", load_figures(load) + figures)


if __name__ == "__main__":
    main()
