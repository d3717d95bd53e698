#!/usr/bin/python3
"""Throughput of the road of one event, on a stage of the bench build, inside
the demo's namespace (root only; run by `make bench`, never by `make check`).

A sender defines zolk-device-added as libZOLK++ does, before the daemon
starts, then sends it into /dev/log. Alternated, median of three:
  A  syslog-ng alone: the same source into a plain file (20,000 events)
  B  A plus the route's filter, kv-parser and VeltoParser (5,000 events)
  R  the whole road, installed configuration unchanged (300 events counted
     in the events journal)
  F  the journal's follow-up floor: the protection stand-in, then
     `syslog-ng-ctl reopen` (300 times against R's daemon)
Target: R/A >= 0.7 x F/A (two program runs per event bound the road; the
rest may add 30 %).
"""
from __future__ import annotations

import os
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
from tests.harness.bench_report import Figure, report  # noqa: E402
from tests.harness.syslog_ng_daemon import SyslogNgDaemon  # noqa: E402

BENCH_BUILD = REPO / "build-bench"
WORK = BENCH_BUILD / "road"
SENDER = "demo/road_sender"
ROUNDS = 3
COUNTS = {"A": 20000, "B": 5000, "R": 300, "F": 300}
TARGET = 0.7
WAIT_LIMIT = 120.0
RECORD_MARK = b'type="zolk-device-added"'  # one per line of a plain file
JOURNAL_MARK = b'"zolk_device_added"'  # one per journal line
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


def daemon_alone(bench: Road, case: str, round_: int) -> float:
    daemon = SyslogNgDaemon(bench.work / f"{case}{round_}", CONFIGS[case], checkout_on_path=False,
                            ready_by_stats=True)
    try:
        daemon.start()
        return timed_sending(bench, COUNTS[case], daemon.path("{dir}/plain.log"), RECORD_MARK)
    finally:
        daemon.stop()


def whole_road(bench: Road) -> float:
    return timed_sending(bench, COUNTS["R"], JOURNAL, JOURNAL_MARK)


def follow_up_floor(bench: Road) -> float:
    start = time.monotonic()
    for _ in range(COUNTS["F"]):
        subprocess.run(["/usr/bin/velto-protect-event-log"], env=bench.env())
        subprocess.run(["/usr/sbin/syslog-ng-ctl", "reopen"], stdout=subprocess.DEVNULL)
    return COUNTS["F"] / (time.monotonic() - start)


def service(bench: Road, action: str) -> None:
    done = bench.run([str(bench.service), "syslog-ng", action], timeout=60)
    if done.returncode != 0:
        raise StepFailed(f"syslog-ng {action}: {done.stderr.strip()}")


def measure(bench: Road) -> dict[str, list[float]]:
    rates: dict[str, list[float]] = {case: [] for case in COUNTS}
    for round_ in range(ROUNDS):
        service(bench, "stop")
        for case in ("A", "B"):
            rates[case].append(daemon_alone(bench, case, round_))
        service(bench, "start")
        rates["R"].append(whole_road(bench))
        rates["F"].append(follow_up_floor(bench))
        print(f"round {round_ + 1}: " + ", ".join(f"{c} {r[-1]:.1f}/s" for c, r in rates.items()),
              flush=True)
    return rates


def road_figures(rates: dict[str, list[float]]) -> list[Figure]:
    median = {case: statistics.median(values) for case, values in rates.items()}
    names = {"A": "syslog-ng alone", "B": "parser route", "R": "whole road", "F": "follow-up floor"}
    figures = [Figure(f"{case} {name}, median of {ROUNDS} ({COUNTS[case]:,} events)", median[case],
                      " events/s") for case, name in names.items()]
    r_a, f_a = median["R"] / median["A"], median["F"] / median["A"]
    # B/A is reported only: the basic parser's benchmark owns its target.
    figures += [Figure("B/A", median["B"] / median["A"], "x"), Figure("F/A", f_a, "x"),
                Figure("R/F", median["R"] / median["F"], "x"),
                Figure(f"R/A (target {TARGET} x F/A)", r_a, "x", ">=", TARGET * f_a)]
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
        report("bench_road", road_figures(measure(bench)))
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
