#!/usr/bin/python3
"""Time of one whole run of velto-event-diagnostics (one cycle: the audit,
event-setup and log-daemon checks) against a real syslog-ng started as
syslog-ng.service in a private namespace (see the tests' `daemon_host`):
with nothing to repair, and with a repair (filter f_audit missing from the
main configuration: judged, written, the daemon restarted and seen to run
it). Each figure is the median of the runs; the kinds of run alternate.

    bench_full_run.py [--before TREE] [--runs N]

With --before, TREE is another checkout's folder (one holding
velto_event_diagnostics/, the tree before a change): its runs alternate
with this checkout's, and both are reported. Needs root (namespaces).
Targets: under 2 s with nothing to repair, under 4 s with a repair.
"""
import argparse
import os
import statistics
import sys
import tempfile
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO_ROOT))

from tests.harness.bench_report import Figure, report  # noqa: E402
from velto_event_diagnostics.tests.daemon_host import judged_by_the_daemon  # noqa: E402
from velto_event_diagnostics.tests.test_repair_run_by_the_daemon import main_config  # noqa: E402

SOURCE = "source s_src { system(); internal(); };\n"
KINDS = {
    "nothing to repair": {"files": {"syslog-ng.conf": main_config(SOURCE)}},
    "with a repair": {"files": {"syslog-ng.conf": main_config(SOURCE, without=("filter f_audit",))}},
}
TARGETS = {"nothing to repair": 2.0, "with a repair": 4.0}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", help="a checkout's folder to compare with")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("bench_full_run: needs root (private namespaces)", file=sys.stderr)
        return 1
    trees = {"after": None}
    if args.before:
        trees = {"before": str(Path(args.before).resolve()), **trees}
    cases, labels = [], []
    for run in range(args.runs):
        # Alternated: which tree and which kind come first changes each round.
        order = list(trees.items()) if run % 2 == 0 else list(reversed(trees.items()))
        for label, tree in order:
            for kind, case in KINDS.items():
                cases.append({**case, **({"tree": tree} if tree else {})})
                labels.append((label, kind))
    with tempfile.TemporaryDirectory(prefix="bench-full-run-") as work:
        outcomes = judged_by_the_daemon(Path(work), cases, children=1)
    times: dict[tuple[str, str], list[float]] = {}
    for label, outcome in zip(labels, outcomes):
        if outcome["status"] != 0 or not outcome["runs_after"]:
            print(f"bench_full_run: a run failed: {outcome['stderr']}", file=sys.stderr)
            return 1
        times.setdefault(label, []).append(outcome["seconds"]["program"])
    figures = []
    for (label, kind), runs in times.items():
        name = f"full run, {kind}" + (f" ({label})" if len(trees) > 1 else "")
        target = TARGETS[kind] if label == "after" else None
        figures.append(Figure(name, statistics.median(runs), "s",
                              "<" if target else "", target))
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"bench_full_run: Python (Debian's python3, no build type); load {load};"
          f" {args.runs} runs each")
    report("bench_full_run", figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
