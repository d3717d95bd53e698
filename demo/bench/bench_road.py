#!/usr/bin/python3
"""Throughput of the road of one event, on a stage of the bench build, inside
the demo's namespace (root only; run by `make bench`, never by `make check`).

A sender defines zolk-device-added as libZOLK++ does, before the daemon
starts, then sends it into /dev/log, a burst of 20,000 events: large enough
that the daemon's start and the journal's first follow-up are a small part
of it. Per round, on the machine as it is and beside a busy loop on every
core (a load of about the number of cores), in an order turned round by
round, three rounds:
  A  syslog-ng alone: the same source into a plain file
  B  A plus the route's filter, kv-parser and VeltoParser (the parser route)
  R  the whole road, installed configuration unchanged, counted in the
     events journal; then every event must be in the journal once and a
     protection run must follow its last line
Target: R at least half of B (the median of the rounds' ratios), both
ways; no event missing, doubled or left without a protection run after it.
"""
from __future__ import annotations

import contextlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO))

from demo import road  # noqa: E402
from demo.road_steps import JOURNAL, Road, StepFailed, install, services  # noqa: E402
from syslog_ng_mod_velto.bench.daemon_rounds import CpuHog  # noqa: E402
from tests.harness.bench_report import Figure, machine_facts, other_work, report  # noqa: E402
from tests.harness.syslog_ng_daemon import SyslogNgDaemon  # noqa: E402

BENCH_BUILD = REPO / "build-bench"
WORK = BENCH_BUILD / "road"
SENDER = "demo/road_sender"
ROUNDS = 3
EVENTS = 20000
CASES = {"A": "syslog-ng alone", "B": "parser route", "R": "whole road"}
CONDITIONS = ("as is", "busy loops")
TARGET = 0.5
WAIT_LIMIT = 300.0
# After the burst's last line: the protection run that follows it.
FOLLOW_UP_LIMIT = 120.0
RECORD_MARK = b'type="zolk-device-added"'  # one per line of a plain file
JOURNAL_MARK = b'"zolk_device_added"'  # one per journal line
PROTECT_PROGRAM = Path("/usr/bin/velto-protect-event-log")
# In its place inside the namespace: notes when each run began (nanoseconds
# of the clock the journal's times come from), as the daemon starts it (with
# only PATH and TZ in its environment).
COUNTING_PROTECTION = """#!/bin/sh
date +%s%N >> {runs}
"""
UNIQUE_ID = re.compile(rb'"unique_id": "([^"]*)"')
# The daemon helper adds its own internal() path.
PLAIN = """@version: 3.38
source s_src { unix-dgram("/dev/log"); };
destination d_plain { file("{dir}/plain.log"); };
"""
CONFIGS = {
    "A": PLAIN + "log { source(s_src); destination(d_plain); };\n",
    "B": PLAIN + """
parser p_pairs { kv-parser(prefix(".veltoevents.")); };
parser p_custom { python(class("syslog_ng_mod_velto.glue.VeltoParser")
  options("message_type" "custom" "message_group_key" ".veltoevents.type")); };
log { source(s_src); filter { program("veltoevents"); }; parser(p_pairs); parser(p_custom);
      destination(d_plain); };
""",
}


def count_marks(path: Path, mark: bytes) -> int:
    return path.read_bytes().count(mark) if path.exists() else 0


def timed_sending(bench: Road, count: int, counted: Path, mark: bytes) -> float:
    """Events per second from the first send until `count` more arrived."""
    before = count_marks(counted, mark)
    start = time.monotonic()
    sender = subprocess.Popen([str(bench.build / SENDER), "send", str(count)])
    deadline = start + WAIT_LIMIT
    while count_marks(counted, mark) - before < count:
        if time.monotonic() > deadline:
            sender.kill()
            arrived = count_marks(counted, mark) - before
            raise StepFailed(f"{arrived} of {count} events in {counted}")
        time.sleep(0.01)
    elapsed = time.monotonic() - start
    sender.wait()
    return count / elapsed


def daemon_alone(bench: Road, case: str, label: str) -> dict:
    daemon = SyslogNgDaemon(bench.work / label, CONFIGS[case], checkout_on_path=False,
                            ready_by_stats=True)
    try:
        daemon.start()
        return {"rate": timed_sending(bench, EVENTS, daemon.path("{dir}/plain.log"), RECORD_MARK)}
    finally:
        daemon.stop()


def journal_ids() -> list[bytes]:
    return UNIQUE_ID.findall(JOURNAL.read_bytes()) if JOURNAL.exists() else []


def counting_protection(bench: Road) -> Path:
    """The protection program replaced, in this namespace only, by one that
    counts its runs in the file answered."""
    runs = bench.work / "protection-runs"
    program = bench.work / "protection-stand-in"
    program.write_text(COUNTING_PROTECTION.format(runs=runs))
    program.chmod(0o755)
    done = bench.run(["mount", "--bind", str(program), str(PROTECT_PROGRAM)], timeout=30)
    if done.returncode != 0:
        raise StepFailed(f"binding the counting protection program: {done.stderr.strip()}")
    return runs


def protection_runs(runs: Path) -> list[int]:
    """When each run began, in nanoseconds."""
    return [int(line) for line in runs.read_text().split()] if runs.exists() else []


def whole_road(bench: Road, protected: Path) -> dict:
    """The burst through the installed road into the journal: its rate, the
    events not journaled once, and whether a protection run began after the
    last of them was in the journal."""
    before = len(journal_ids())
    rate = timed_sending(bench, EVENTS, JOURNAL, JOURNAL_MARK)
    # The journal's time of change once it holds the burst: its last line's.
    last_line = JOURNAL.stat().st_mtime_ns
    deadline = time.monotonic() + FOLLOW_UP_LIMIT
    while (max(protection_runs(protected), default=0) < last_line
           and time.monotonic() < deadline):
        time.sleep(0.05)
    followed = max(protection_runs(protected), default=0) >= last_line
    ids = journal_ids()[before:]
    return {"rate": rate, "not once": abs(len(ids) - EVENTS) + len(ids) - len(set(ids)),
            "followed": followed}


def service(bench: Road, action: str) -> None:
    done = bench.run([str(bench.service), "syslog-ng", action], timeout=60)
    if done.returncode != 0:
        raise StepFailed(f"syslog-ng {action}: {done.stderr.strip()}")


def measure(bench: Road) -> dict[str, list[dict]]:
    """(condition, case) -> the runs of each round."""
    protected = counting_protection(bench)
    runs: dict = {(condition, case): [] for condition in CONDITIONS for case in CASES}
    cases = list(CASES)
    for round_ in range(ROUNDS):
        for condition in CONDITIONS:
            with CpuHog() if condition == "busy loops" else contextlib.nullcontext():
                for case in cases[round_ % 3:] + cases[:round_ % 3]:
                    if case == "R":
                        service(bench, "start")
                        try:
                            result = whole_road(bench, protected)
                        finally:
                            service(bench, "stop")
                    else:
                        result = daemon_alone(bench, case, f"{case}{round_}-{condition[0]}")
                    result["load"] = os.getloadavg()[0]
                    runs[(condition, case)].append(result)
                    print(f"round {round_ + 1}, {condition}: {case} {result['rate']:,.0f}/s at "
                          f"load {result['load']:.1f}", flush=True)
    return runs


def road_figures(runs: dict[tuple, list[dict]]) -> list[Figure]:
    figures = []
    for condition in CONDITIONS:
        load = statistics.median(r["load"] for case in CASES for r in runs[(condition, case)])
        for case, name in CASES.items():
            figures.append(Figure(f"{condition} (load {load:.1f}): {case} {name}, median of "
                                  f"{ROUNDS} ({EVENTS:,} events)",
                                  statistics.median(r["rate"] for r in runs[(condition, case)]),
                                  " events/s"))
        ratio = {pair: statistics.median(a["rate"] / b["rate"] for a, b in zip(
            runs[(condition, pair[0])], runs[(condition, pair[1])])) for pair in (("B", "A"),
                                                                                   ("R", "A"),
                                                                                   ("R", "B"))}
        road = runs[(condition, "R")]
        # B/A is reported only: the basic parser's benchmark owns its target.
        figures += [Figure(f"{condition}: B/A", ratio[("B", "A")], "x"),
                    Figure(f"{condition}: R/A", ratio[("R", "A")], "x"),
                    Figure(f"{condition}: R/B whole road / parser route, median of the rounds' "
                           "ratios", ratio[("R", "B")], "x", ">=", TARGET),
                    Figure(f"{condition}: events of the bursts not journaled once",
                           sum(r["not once"] for r in road), "", "<=", 0),
                    Figure(f"{condition}: bursts without a protection run after their last "
                           "line", sum(not r["followed"] for r in road), "", "<=", 0)]
    return figures


def inside() -> int:
    bench = Road(work=road.INSIDE_WORK, stage=WORK / "stage", build=BENCH_BUILD, repo=REPO,
                 with_metadata=True)

    def define(bench: Road) -> dict:
        done = bench.run([str(bench.build / SENDER), "define"], timeout=60)
        if done.returncode != 0:
            raise StepFailed(f"defining the event: {done.stderr.strip()}")
        return {}

    def benchmark(bench: Road) -> dict:
        print(machine_facts(), flush=True)
        print(f"what else ran:\n{other_work()}", flush=True)
        service(bench, "stop")
        report("bench_road", road_figures(measure(bench)))
        print(f"what else ran at the end:\n{other_work()}", flush=True)
        return {}

    def stop(bench: Road) -> dict:
        bench.stop_all()
        return {}

    return bench.run_steps((("install", install), ("define", define), ("services", services),
                            ("benchmark", benchmark), ("stop", stop)))


def main(argv: list[str]) -> int:
    if "--inside" in argv:
        return inside()
    if os.geteuid() != 0:
        print("bench_road: skipped (needs root: private mount and PID namespaces)")
        return 0
    if not (BENCH_BUILD / SENDER).is_file():
        print(f"bench_road: no sender in {BENCH_BUILD} (make bench builds it)", file=sys.stderr)
        return 1
    shutil.rmtree(WORK / "stage", ignore_errors=True)
    staged = subprocess.run(["make", "-s", "-C", str(REPO), "stage", f"FROM={BENCH_BUILD}",
                             f"DESTDIR={WORK / 'stage'}"])
    if staged.returncode != 0:
        return 1
    args = road.parse_args(["--work", str(WORK), "--build", str(BENCH_BUILD)])
    return road.outside(args, ["--work", str(WORK), "--build", str(BENCH_BUILD)],
                        Path(__file__))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
