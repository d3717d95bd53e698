#!/usr/bin/python3
"""Further events through the real daemon and the installed routes (root
only), with a file in place of the events journal.

1. Speed, side by side: records of the events library that select one event
   each (the main path alone) against records that select 20 (19 further
   events each), over four connections, alternated, median of three each:
   further events per second against the main path's records per second.
   Target: the ratio at least 1.0 and no event lost.
2. Load: bursts of 50,000 events (47,500 further) over four connections,
   with and without a reload every 0.5 s, on the machine as it is and with
   a CPU hog on every core beside the daemon. Every event that did not
   arrive counts as lost, whatever the daemon's log says of it; the figures
   also give the drops the plug-ins counted and the drop lines they logged.
   Target: none lost, none twice.

Exits non-zero only when a run fails.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_basic_parser import RUNS, count_lines, load_figures  # noqa: E402
from syslog_ng_mod_velto.tests.installed_burst import (  # noqa: E402
    CONNECTIONS,
    STREAM_SOCKET,
    expected_lines,
    fan_out_tree,
    installed_config,
    send_over_connections,
)
from tests.harness.bench_report import Figure, report  # noqa: E402
from tests.harness.syslog_ng_daemon import SyslogNgDaemon  # noqa: E402

EVENTS = 20
SPEED_RECORDS = {"single": 2500, "burst": 125}  # per connection: 10,000 events each
LOAD_RECORDS = 625  # per connection: 50,000 events
RELOAD_SECONDS = 0.5
RELOADING_SECONDS = 120.0  # then a burst still arriving gets no more reloads
SETTLE_SECONDS = 5.0  # no further line for this long: the run is over
RUN_TIMEOUT = 600.0
TOTAL = re.compile(r'(\d+) further events dropped on channel "velto-custom" since the daemon')
DROP_LINE = "further event dropped:"


def lines_once_settled(out: Path, expected: int, start: float) -> tuple:
    """The file's lines once they are all there or stop growing, and the
    time of the last one that arrived."""
    deadline = time.monotonic() + RUN_TIMEOUT
    count, last_change = count_lines(out), time.monotonic()
    while count < expected and time.monotonic() - last_change < SETTLE_SECONDS:
        if time.monotonic() > deadline:
            break
        time.sleep(0.05)
        now = count_lines(out)
        if now != count:
            count, last_change = now, time.monotonic()
    lines = out.read_text().splitlines() if out.exists() else []
    return lines, last_change - start


def burst(workdir: Path, tree, kind: str, records: int, reload: bool) -> dict:
    """One burst through a fresh daemon: what was sent, delivered, dropped
    (the plug-ins' running total), logged (their drop lines) and the time
    from the first record sent to the last line."""
    daemon = SyslogNgDaemon(workdir, installed_config(tree), sockets=[STREAM_SOCKET])
    daemon.start()
    expected = expected_lines(records, EVENTS, kind)
    try:
        reloads = []

        def reload_while_arriving():
            while reload and count_lines(daemon.path("{dir}/out.log")) < sum(expected.values()):
                if len(reloads) * RELOAD_SECONDS > RELOADING_SECONDS:
                    break
                time.sleep(RELOAD_SECONDS)
                daemon.reload()
                reloads.append(1)

        start = time.monotonic()
        send_over_connections(daemon, records, kind, reload_while_arriving)
        lines, elapsed = lines_once_settled(daemon.path("{dir}/out.log"),
                                            sum(expected.values()), start)
    finally:
        daemon.stop()
    internal = daemon.internal_log()
    totals = TOTAL.findall(internal)
    got = Counter(lines)
    return {"sent": sum(expected.values()), "delivered": sum((got & expected).values()),
            "twice": sum((got - expected).values()), "lost": sum((expected - got).values()),
            "dropped": int(totals[-1]) if totals else 0, "logged": internal.count(DROP_LINE),
            "reloads": len(reloads), "seconds": elapsed}


def speed_figures(base: Path, tree) -> list:
    results = {kind: [] for kind in SPEED_RECORDS}
    for number in range(RUNS):
        for kind, records in SPEED_RECORDS.items():
            results[kind].append(burst(base / f"speed-{kind}-{number}", tree, kind, records,
                                       reload=False))
    main = [r["sent"] / r["seconds"] for r in results["single"]]
    further = [r["sent"] * (EVENTS - 1) / EVENTS / r["seconds"] for r in results["burst"]]
    ratios = [f / m for f, m in zip(further, main)]
    lost = sum(r["lost"] + r["twice"] for kind in results for r in results[kind])
    return [Figure("main path: records/s", statistics.median(main), "/s"),
            Figure("further events/s", statistics.median(further), "/s"),
            Figure("further events/s against main path records/s", statistics.median(ratios),
                   "x", ">=", 1.0),
            Figure("speed runs: events lost or twice", lost, "", "<=", 0)]


class CpuHog:
    """A busy loop on every core, beside the daemon."""

    def __enter__(self):
        self.hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                     for _ in range(os.cpu_count() or 1)]
        return self

    def __exit__(self, *exc):
        for hog in self.hogs:
            hog.kill()
            hog.wait()


def load_runs(base: Path, tree) -> list:
    figures = []
    for hogged in (False, True):
        for reload in (False, True):
            label = ("CPU hog" if hogged else "as is") + (", reload every 0.5 s" if reload else "")
            workdir = base / f"load-{int(hogged)}-{int(reload)}"
            if hogged:
                with CpuHog():
                    result = burst(workdir, tree, "burst", LOAD_RECORDS, reload)
            else:
                result = burst(workdir, tree, "burst", LOAD_RECORDS, reload)
            print(f"  {label}: sent {result['sent']:,}, delivered {result['delivered']:,}, "
                  f"twice {result['twice']}, dropped {result['dropped']}, logged "
                  f"{result['logged']}, reloads {result['reloads']}, "
                  f"{result['seconds']:.1f} s", flush=True)
            figures.append(Figure(f"{label}: events lost or twice",
                                  result["lost"] + result["twice"], "", "<=", 0))
    return figures


def main() -> None:
    if os.geteuid() != 0:
        print("further events through the real daemon: skipped (needs root)")
        return
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        tree = fan_out_tree(base, EVENTS)
        print(f"real daemon, installed routes, {CONNECTIONS} connections; speed: median of "
              f"{RUNS}, alternated; load: {LOAD_RECORDS * CONNECTIONS * EVENTS:,} events a run",
              flush=True)
        figures = speed_figures(base, tree)
        figures += load_runs(base, tree)
    report("bench_further_events", load_figures(load) + figures)


if __name__ == "__main__":
    main()
