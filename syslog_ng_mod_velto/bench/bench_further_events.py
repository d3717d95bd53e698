#!/usr/bin/python3
"""Further events through the real daemon (root only): the fetcher against
the former Python source that configurations may still declare.

Records that each select 20 events (19 further events) go over four
connections while another route's Python parser keeps the interpreter busy.
Two runs of each kind, alternated, median of three each:

1. into a file destination, no reload: further events per second from the
   first record sent until the last line arrived, and how many were lost;
2. into a Python destination (as the events journal is), with a reload every
   0.3 s while the records arrive: how many further events were lost.

Lost counts leave out what the queue's documented limit dropped (a burst of
more than the queue holds, with one error record each). The target is that
the fetcher loses none in either run. Exits non-zero only
when a run fails.
"""
import os
import statistics
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_basic_parser import RUNS, count_lines, load_figures  # noqa: E402
from syslog_ng_mod_velto.tests.burst_setup import (  # noqa: E402
    BURST_SOCKETS,
    CONNECTIONS,
    EVENTS_PER_RECORD,
    FETCHER,
    FILE_DESTINATION,
    FORMER_SOURCE,
    PYTHON_DESTINATION,
    burst_config,
    send_burst,
    twenty_events_tree,
)
from tests.harness.bench_report import Figure, report  # noqa: E402
from tests.harness.syslog_ng_daemon import SyslogNgDaemon  # noqa: E402

RECORDS_PER_CONNECTION = 250
RELOAD_SECONDS = 0.3
RELOADS = 10
SETTLE_SECONDS = 3.0  # no further line for this long: the run is over
RUN_TIMEOUT = 300.0
KINDS = {"fetcher": FETCHER, "former source": FORMER_SOURCE}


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


def run(workdir: Path, tree, source: str, destination: str, reload: bool) -> tuple:
    """(further events per second, further events lost other than to the
    queue's documented limit) of one burst."""
    daemon = SyslogNgDaemon(workdir, burst_config(tree, source, "", destination),
                            sockets=BURST_SOCKETS)
    daemon.start()
    try:
        def reloads():
            for _ in range(RELOADS if reload else 0):
                time.sleep(RELOAD_SECONDS)
                daemon.reload()
        start = time.monotonic()
        expected = send_burst(daemon, RECORDS_PER_CONNECTION, reloads)
        lines, elapsed = lines_once_settled(daemon.path("{dir}/out.log"),
                                            sum(expected.values()), start)
    finally:
        daemon.stop()
    further = sum(expected.values()) * (EVENTS_PER_RECORD - 1) // EVENTS_PER_RECORD
    lost = sum((expected - Counter(lines)).values())
    # What the queue's documented limit dropped is said in the daemon's log.
    queue_full = daemon.internal_log().count("stayed full")
    return further / elapsed, lost - queue_full


def main() -> None:
    if os.geteuid() != 0:
        print("further events through the real daemon: skipped (needs root)")
        return
    load = os.getloadavg()[0]
    results = {(kind, scenario): [] for kind in KINDS for scenario in ("file", "reloads")}
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        tree = twenty_events_tree(base)
        for number in range(RUNS):
            for kind, source in KINDS.items():
                label = kind.replace(" ", "-")
                results[kind, "file"].append(run(base / f"{label}-file-{number}", tree, source,
                                                 FILE_DESTINATION, reload=False))
                results[kind, "reloads"].append(run(base / f"{label}-reloads-{number}", tree,
                                                    source, PYTHON_DESTINATION, reload=True))
    further = RECORDS_PER_CONNECTION * CONNECTIONS * (EVENTS_PER_RECORD - 1)
    print(f"real daemon, {further:,} further events over {CONNECTIONS} connections under "
          f"parser load, median of {RUNS}:")
    figures = []
    for kind in KINDS:
        rate = statistics.median(r for r, _ in results[kind, "file"])
        lost_file = statistics.median(lost for _, lost in results[kind, "file"])
        lost_reloads = statistics.median(lost for _, lost in results[kind, "reloads"])
        target = ("<=", 0) if kind == "fetcher" else ("", None)
        figures += [
            Figure(f"{kind}: further events/s, file destination", rate, "/s"),
            Figure(f"{kind}: lost, file destination", lost_file, "", *target),
            Figure(f"{kind}: lost, Python destination, {RELOADS} reloads", lost_reloads, "",
                   *target),
        ]
    report("bench_further_events", load_figures(load) + figures)


if __name__ == "__main__":
    main()
