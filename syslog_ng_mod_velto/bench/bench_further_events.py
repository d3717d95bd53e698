#!/usr/bin/python3
"""Further events through the real daemon and the installed routes (root
only).

1. Speed, side by side: records of the events library that select one event
   each (the main path alone) against records that select 20 (19 further
   events each), over four connections, with a file in place of the events
   journal, in turned order round by round, three rounds, on the machine as
   it is and beside a busy loop on every core: further events per second
   against the main path's records per second. Target: the median of the
   rounds' ratios at least 1.0, both ways, and no event lost. Each run also gives the daemon's busiest thread:
   its CPU time and the time it waited for a core, which is where other
   processes' work costs a path.
2. The own cost of the journal's outlet on the daemon's threads: the time
   to prepare one journal line, and to measure one further event's bytes.
3. Memory: bursts of records whose 20 events each copy the record's big
   field, through the installed routes with the real journal (inside the
   namespace runner): 1,500 records of 10 KB, and 120 records of 1 MiB
   (with the daemon's message size raised to take them); the daemon's peak
   memory against what it held before. Target: its growth within 1.5 times
   the two queues' byte bounds (channel and journal outlet), whatever the
   burst.
4. Load: bursts of 50,000 events (47,500 further) over four connections,
   with and without a reload every 0.5 s, on the machine as it is and with
   a CPU hog on every core beside the daemon. Every event that did not
   arrive counts as lost, whatever the daemon's log says of it; the figures
   also give the drops the plug-ins counted and the drop lines they logged.
   Target: none lost, none twice.

Before the figures it prints the build, the load and what else ran.
Exits non-zero only when a run fails.
"""
import contextlib
import os
import re
import statistics
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_basic_parser import RUNS, count_lines, load_figures  # noqa: E402
from syslog_ng_mod_velto import enqueue, outlet  # noqa: E402
from syslog_ng_mod_velto.common.event_fields import event_bytes, note_written  # noqa: E402
from syslog_ng_mod_velto.destinations.mod_velto_log_control_destination import (  # noqa: E402
    ModVeltoLogControlDestination,
)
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
from syslogng import LogMessage  # noqa: E402
from tests.harness.bench_report import Figure, machine_facts, other_work, report  # noqa: E402
from tests.harness.syslog_ng_daemon import SyslogNgDaemon  # noqa: E402

EVENTS = 20
SPEED_RECORDS = {"single": 2500, "burst": 125}  # per connection: 10,000 events each
SPEED_CONDITIONS = ("as is", "CPU hog")
LOAD_RECORDS = 625  # per connection: 50,000 events
RELOAD_SECONDS = 0.5
RELOADING_SECONDS = 120.0  # then a burst still arriving gets no more reloads
SETTLE_SECONDS = 5.0  # no further line for this long: the run is over
RUN_TIMEOUT = 600.0
TOTAL = re.compile(r'(\d+) further events dropped on channel "velto-custom" since the daemon')
DROP_LINE = "further event dropped:"
COST_ROUNDS = 20000
# (records, bytes of the big field) of each memory burst
MEMORY_BURSTS = ((1500, 10000), (120, 1 << 20))
MEMORY_SECONDS = 20.0  # the burst parsed and the queues at their bounds
MEMORY_MULTIPLE = 1.5


def daemon_threads(pid: int) -> dict:
    """Thread id -> (CPU seconds, seconds waited for a core), from schedstat."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                ran, waited, _ = map(int, stat.read().split())
        except OSError:
            continue
        found[int(tid)] = (ran / 1e9, waited / 1e9)
    return found


def busiest(before: dict, after: dict) -> tuple:
    """The (CPU, wait) seconds of the thread that ran most between two looks."""
    spent = [(ran - before.get(tid, (0, 0))[0], waited - before.get(tid, (0, 0))[1])
             for tid, (ran, waited) in after.items()]
    return max(spent, default=(0.0, 0.0))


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
    (the plug-ins' running total), logged (their drop lines), the time from
    the first record sent to the last line, and the busiest thread."""
    daemon = SyslogNgDaemon(workdir, installed_config(tree), sockets=[STREAM_SOCKET])
    daemon.start()
    pid = int(daemon.pid_path.read_text())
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

        threads = daemon_threads(pid)
        start = time.monotonic()
        send_over_connections(daemon, records, kind, reload_while_arriving)
        lines, elapsed = lines_once_settled(daemon.path("{dir}/out.log"),
                                            sum(expected.values()), start)
        ran, waited = busiest(threads, daemon_threads(pid))
    finally:
        daemon.stop()
    internal = daemon.internal_log()
    totals = TOTAL.findall(internal)
    got = Counter(lines)
    return {"sent": sum(expected.values()), "delivered": sum((got & expected).values()),
            "twice": sum((got - expected).values()), "lost": sum((expected - got).values()),
            "dropped": int(totals[-1]) if totals else 0, "logged": internal.count(DROP_LINE),
            "reloads": len(reloads), "seconds": elapsed, "busiest": (ran, waited),
            "load": os.getloadavg()[0]}


def speed_figures(base: Path, tree) -> list:
    """Main path and further events side by side, round by round in turned
    order, on the machine as it is and beside a busy loop on every core."""
    figures = []
    kinds = list(SPEED_RECORDS)
    for condition in SPEED_CONDITIONS:
        results = {kind: [] for kind in kinds}
        for number in range(RUNS):
            with CpuHog() if condition == "CPU hog" else contextlib.nullcontext():
                for kind in kinds[number % 2:] + kinds[:number % 2]:
                    result = burst(base / f"speed-{condition[:3]}-{kind}-{number}", tree, kind,
                                   SPEED_RECORDS[kind], reload=False)
                    results[kind].append(result)
                    ran, waited = result["busiest"]
                    print(f"  {condition}, {kind}: {result['seconds']:.2f} s at load "
                          f"{result['load']:.1f}; busiest daemon thread ran {ran:.2f} s and "
                          f"waited {waited:.2f} s for a core", flush=True)
        main = [r["sent"] / r["seconds"] for r in results["single"]]
        further = [r["sent"] * (EVENTS - 1) / EVENTS / r["seconds"] for r in results["burst"]]
        ratios = [f / m for f, m in zip(further, main)]
        lost = sum(r["lost"] + r["twice"] for kind in results for r in results[kind])
        waits = {kind: statistics.median(r["busiest"][1] / r["seconds"] for r in results[kind])
                 for kind in results}
        load = statistics.median(r["load"] for kind in results for r in results[kind])
        figures += [
            Figure(f"{condition} (load {load:.1f}): main path: records/s",
                   statistics.median(main), "/s"),
            Figure(f"{condition}: further events/s", statistics.median(further), "/s"),
            Figure(f"{condition}: further events/s against main path records/s, median of the "
                   "rounds' ratios", statistics.median(ratios), "x", ">=", 1.0),
            Figure(f"{condition}: main path: busiest thread's wait for a core, share of the run",
                   waits["single"]),
            Figure(f"{condition}: further events: busiest thread's wait for a core, share of "
                   "the run", waits["burst"]),
            Figure(f"{condition}: speed runs: events lost or twice", lost, "", "<=", 0)]
    return figures


def microseconds_each(step, rounds: int = COST_ROUNDS) -> float:
    start = time.perf_counter()
    for _ in range(rounds):
        step()
    return (time.perf_counter() - start) / rounds * 1e6


def cost_figures() -> list:
    """The outlet's work on the daemon's threads, per event, in process."""
    msg = LogMessage()
    fields = [f"MSG.velto-custom.{name}" for name in ("message_id", "rid", "type_en", "unique_id")]
    for name in fields:
        msg[name] = f"value of {name}"
    note_written(msg, fields)
    journal = ModVeltoLogControlDestination.__wrapped__({"prefix": "velto-custom"})
    return [Figure("journal outlet: preparing one line", microseconds_each(
                lambda: journal.prepare(msg)), " us"),
            Figure("channel: measuring one further event", microseconds_each(
                lambda: event_bytes(msg)), " us")]


def memory_figures(base: Path, records: int, field: int) -> list:
    """The daemon's peak memory for a burst whose events fan out and carry a
    large field, through the installed routes with the real journal."""
    status = {}
    folder = base / f"memory-{field}"
    route = InstalledRoute(fan_out_tree(folder, EVENTS, ("big",)), folder)

    def start(config, **options):
        return SyslogNgDaemon(folder / "daemon", config, **options).start()

    daemon = route.start(start, extra=f"options {{ log-msg-size({max(65536, 4 * field)}); }};")
    pid = int(daemon.pid_path.read_text())

    def memory(key: str) -> float:
        with open(f"/proc/{pid}/status") as lines:
            for line in lines:
                if line.startswith(key):
                    return int(line.split()[1]) / 1024
        return 0.0

    try:
        status["before"] = memory("VmRSS")
        send_over_connections(daemon, records // CONNECTIONS, extra=f' big="{"b" * field}"')
        time.sleep(MEMORY_SECONDS)
        status["peak"] = memory("VmHWM")
    finally:
        daemon.stop()
    bounds = (enqueue.ENQUEUE_BYTES + outlet.OUTLET_BYTES) / 2 ** 20
    data = records * field * EVENTS / 2 ** 20
    growth = status["peak"] - status["before"]
    print(f"  memory: {records:,} records of {field:,} bytes, {EVENTS} events "
          f"each: {data:.0f} MiB of event fields; daemon {status['before']:.0f} MiB before, "
          f"{status['peak']:.0f} MiB at its peak ({growth / bounds:.2f} times the queue bounds "
          f"of {bounds:.0f} MiB)", flush=True)
    return [Figure(f"fan-out burst, fields of {field:,} bytes: daemon's memory growth", growth,
                   " MiB", "<=", MEMORY_MULTIPLE * bounds)]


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
                  f"{result['seconds']:.1f} s, load {result['load']:.1f}", flush=True)
            figures.append(Figure(f"{label}: events lost or twice",
                                  result["lost"] + result["twice"], "", "<=", 0))
    return figures


def daemon_bench_start(what: str) -> Optional[float]:
    """Before a benchmark through the real daemon: the build, the load and
    what else ran are printed, and the load is answered; None (said) when
    the benchmark cannot run, without root."""
    if os.geteuid() != 0:
        print(f"{what}: skipped (needs root)")
        return None
    load = os.getloadavg()[0]
    print(machine_facts(), flush=True)
    print(f"what else ran:\n{other_work()}", flush=True)
    return load


def main() -> None:
    load = daemon_bench_start("further events through the real daemon")
    if load is None:
        return
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        tree = fan_out_tree(base, EVENTS)
        print(f"real daemon, installed routes, {CONNECTIONS} connections; speed: median of "
              f"{RUNS}, alternated; load: {LOAD_RECORDS * CONNECTIONS * EVENTS:,} events a run",
              flush=True)
        figures = speed_figures(base, tree)
        figures += cost_figures()
        for records, field in MEMORY_BURSTS:
            figures += memory_figures(base, records, field)
        figures += load_runs(base, tree)
    print(f"what else ran at the end:\n{other_work()}", flush=True)
    report("bench_further_events", load_figures(load) + figures)


if __name__ == "__main__":
    main()
