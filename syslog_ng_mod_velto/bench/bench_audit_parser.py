#!/usr/bin/python3
"""Throughput of the audit record parser through the real daemon (root only).

50,000 audit records (SYSCALL, EXECVE with three arguments, ADD_USER of id 0,
in turn) over one unix stream connection, each selecting exactly one event,
through four configurations, alternated in one run, median of three each:
(1) the daemon's own audit parsing only, (2) plus a no-op Python parser,
(3) plus BasicParser, (4) plus VeltoParser (the audit parser). The target is
that (4) keeps at least 0.7 of (3)'s throughput. Exits non-zero only when a
run fails.
"""
import os
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_basic_parser import NOOP_PARSER, RUNS, daemon_rate, load_figures  # noqa: E402
from tests.harness.bench_report import Figure, report  # noqa: E402
from syslog_ng_mod_velto.tests.e2e_setup import (  # noqa: E402
    audit_event,
    daemon_config,
    syscall_record,
    write_tree,
)

LINES = 50000
WINDOW = 100000
TARGET_RATIO = 0.7
CONFIGURATIONS = (
    ("audit parsing only", None),
    ("no-op parser", NOOP_PARSER),
    ("BasicParser", "syslog_ng_mod_velto.glue.BasicParser"),
    ("VeltoParser", "syslog_ng_mod_velto.glue.VeltoParser"),
)


def records() -> list:
    """SYSCALL, EXECVE and ADD_USER records in turn, serials all distinct."""
    def execve(serial):
        return (f"type=EXECVE msg=audit(1700000000.{serial % 1000:03d}:{serial}): argc=3 "
                'a0="echo" a1="-n" a2="hello"')

    def add_user(serial):
        return (f"type=ADD_USER msg=audit(1700000000.{serial % 1000:03d}:{serial}): pid=1 uid=0 "
                "auid=0 ses=1 msg='op=adding user id=0 exe=\"/usr/sbin/useradd\" hostname=? "
                "addr=? terminal=pts/0 res=success'")

    makers = (lambda serial: syscall_record(os.getpid(), serial), execve, add_user)
    return [makers[serial % 3](serial) for serial in range(LINES)]


def settings_tree(base: Path):
    tree = write_tree(base, decoys=5, only_one=True)
    for record_type in ("EXECVE", "ADD_USER"):
        tree.add_event("program-start", record_type.lower(), audit_event(
            record_type.lower(), 6, **{"message-group-values": [record_type],
                                       "filter-values": {}}))
    return tree


def main() -> None:
    if os.geteuid() != 0:
        print("audit parser through the real daemon: skipped (needs root)")
        return
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        tree = settings_tree(base)
        lines = records()
        rates = {name: [] for name, _ in CONFIGURATIONS}
        for run in range(RUNS):
            for number, (name, parser) in enumerate(CONFIGURATIONS, 1):
                config = daemon_config(tree, parser, window=WINDOW,
                                       global_options="stats-freq(0);")
                rates[name].append(daemon_rate(config, lines, base / f"{number}-{run}"))
    median = {name: statistics.median(values) for name, values in rates.items()}
    only, noop, basic, velto = (median[name] for name, _ in CONFIGURATIONS)
    print(f"real daemon, {LINES:,} audit records, median of {RUNS}:")
    figures = [Figure(f"({number}) {name}", median[name], " lines/s")
               for number, (name, _) in enumerate(CONFIGURATIONS, 1)]
    figures += [Figure("(4)/(2)", velto / noop, "x"), Figure("(4)/(1)", velto / only, "x"),
                Figure("(3)/(2)", basic / noop, "x"),
                Figure("(4)/(3) VeltoParser / BasicParser", velto / basic, "x", ">=", TARGET_RATIO)]
    report("bench_audit_parser", load_figures(load) + figures)


if __name__ == "__main__":
    main()
