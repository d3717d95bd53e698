#!/usr/bin/python3
"""Throughput of the audit record parser through the real daemon (root only).

50,000 audit records (SYSCALL, EXECVE with three arguments, ADD_USER of id 0,
in turn) over one unix stream connection, each selecting exactly one event,
through four configurations: (1) the daemon's own audit parsing only, (2)
plus a no-op Python parser, (3) plus BasicParser, (4) plus VeltoParser (the
audit parser). Five rounds; in each every configuration runs once, on the
same processor (the least busy when the round began), in an order turned
round by round (daemon_rounds). The target is that (4) keeps at least 0.7
of (3)'s throughput: the median of the rounds' ratios. Each run also gives
the records per second of the daemon's own processor time, which the other
work of the machine does not move: the ratio of those is the steady
baseline. Then the time per record of the audit parser's own steps inside
the daemon. Exits non-zero only when a run fails.
"""
import json
import os
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_basic_parser import NOOP_PARSER, daemon_rate, daemon_run, load_figures  # noqa: E402
from syslog_ng_mod_velto.bench.daemon_rounds import median_ratio, paired_rounds  # noqa: E402
from syslog_ng_mod_velto.bench.step_profile import format_profile  # noqa: E402
from tests.harness.bench_report import Figure, report  # noqa: E402
from syslog_ng_mod_velto.tests.e2e_setup import (  # noqa: E402
    audit_event,
    daemon_config,
    syscall_record,
    write_tree,
)

LINES = 50000
ROUNDS = 5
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


PROFILED_PARSER = "syslog_ng_mod_velto.bench.step_profile.ProfiledAuditParser"
PROFILE_LINES = 30000


def daemon_profile(tree, lines: list, base: Path) -> None:
    """The audit parser's own steps per record, inside the daemon."""
    path = base / "audit-profile.json"
    config = daemon_config(tree, PROFILED_PARSER, window=WINDOW,
                           global_options="stats-freq(0);").replace(
        '"channel" "audit"', f'"channel" "audit" "profile" "{path}"')
    daemon_rate(config, lines[:PROFILE_LINES], base / "profiled")
    print(f"per record, inside the daemon ({PROFILE_LINES:,} records, the timers' own cost "
          "in each step):")
    print(format_profile(json.loads(path.read_text())))


def main() -> None:
    if os.geteuid() != 0:
        print("audit parser through the real daemon: skipped (needs root)")
        return
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        tree = settings_tree(base)
        lines = records()

        def run_of(parser):
            config = daemon_config(tree, parser, window=WINDOW, global_options="stats-freq(0);")
            return lambda cpu, workdir: daemon_run(config, lines, workdir, cpu)

        runs = paired_rounds({name: run_of(parser) for name, parser in CONFIGURATIONS}, ROUNDS,
                             base)
        for number in range(ROUNDS):
            print(f"round {number + 1}, processor {runs['VeltoParser'][number].cpu}: " + ", ".join(
                f"{name} {runs[name][number].rate:,.0f}/s" for name, _ in CONFIGURATIONS),
                flush=True)
        daemon_profile(tree, lines, base)
    names = [name for name, _ in CONFIGURATIONS]
    print(f"real daemon, {LINES:,} audit records, {ROUNDS} rounds, each on one processor:")
    figures = [Figure(f"({number}) {name}, median", statistics.median(r.rate for r in runs[name]),
                      " lines/s") for number, name in enumerate(names, 1)]
    figures += [Figure(f"({number}) {name}, per second of the daemon's processor time",
                       statistics.median(r.cpu_rate for r in runs[name]), " lines/s")
                for number, name in enumerate(names, 1)]
    basic = [r.rate for r in runs["BasicParser"]]
    figures += [Figure("(3) BasicParser, slowest round / fastest", min(basic) / max(basic), "x"),
                Figure("(4)/(2)", median_ratio(runs, "VeltoParser", "no-op parser"), "x"),
                Figure("(4)/(1)", median_ratio(runs, "VeltoParser", "audit parsing only"), "x"),
                Figure("(3)/(2)", median_ratio(runs, "BasicParser", "no-op parser"), "x"),
                Figure("(4)/(3) per processor second (steady baseline)", median_ratio(
                    runs, "VeltoParser", "BasicParser", lambda run: run.cpu_rate), "x"),
                Figure("(4)/(3) VeltoParser / BasicParser, median of the rounds' ratios",
                       median_ratio(runs, "VeltoParser", "BasicParser"), "x", ">=",
                       TARGET_RATIO)]
    report("bench_audit_parser", load_figures(load) + figures)


if __name__ == "__main__":
    main()
