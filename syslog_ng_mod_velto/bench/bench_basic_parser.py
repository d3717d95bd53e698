#!/usr/bin/python3
"""Throughput of the basic parser (and so of the event pipeline).

1. In process, on the stand-in host: messages per second through
   ModVeltoBasicParser.parse, against a parser that only copies MESSAGE, and
   the time per message of each step.
2. Through the real daemon (root only): 50,000 audit lines over one unix
   stream connection, with BasicParser, with a no-op Python parser and with
   no Python parser at all (the daemon's own parsers only); the target is
   that BasicParser keeps at least half of the no-op throughput. Then the
   time per message of each step inside the daemon.

Compared runs alternate; each figure is the median of three runs. Exits
non-zero only when a run fails.
"""
import json
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path
from typing import Optional

REPO_ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(REPO_ROOT / "platform" / "syslogng"), str(REPO_ROOT)]

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage  # noqa: E402
from syslog_ng_mod_velto.bench import daemon_rounds, step_profile  # noqa: E402
from syslog_ng_mod_velto.bench.daemon_rounds import Run  # noqa: E402
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader  # noqa: E402
from syslog_ng_mod_velto.glue import BasicParser  # noqa: E402
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser  # noqa: E402
from syslog_ng_mod_velto.tests.e2e_setup import daemon_config, syscall_record, write_tree  # noqa: E402
from tests.harness.bench_report import Figure, report  # noqa: E402
from tests.harness.syslog_ng_daemon import SyslogNgDaemon  # noqa: E402

RUNS = 3
IN_PROCESS_MESSAGES = 20000
DAEMON_LINES = 50000
DAEMON_TIMEOUT = 300.0
TARGET_RATIO = 0.5
OPTIONS = {"message_type": "audit", "message_group_key": ".auditd.type"}
NOOP_PARSER = "syslog_ng_mod_velto.tests.daemon_plugins.NoopParser"
BASIC_PARSER = "syslog_ng_mod_velto.glue.BasicParser"
PROFILED_PARSER = "syslog_ng_mod_velto.bench.step_profile.ProfiledBasicParser"
PROFILE_LINES = 20000


def audit_pairs(record: str) -> dict:
    """The pairs that the daemon's audit parsing makes of the record."""
    pairs = {"MESSAGE": record}
    for field in record.split(" "):
        name, _, value = field.partition("=")
        pairs[f".auditd.{name}"] = value.strip('"')
    return pairs


class CopyParser:
    def parse(self, msg):
        msg["COPY"] = msg["MESSAGE"]
        return True


def load_figures(at_start: float) -> list:
    """The machine's 1-minute load average when the runs began and ended:
    the figures mean little on a busy machine."""
    return [Figure("load average at the start", at_start),
            Figure("load average at the end", os.getloadavg()[0])]


def alternating_medians(runs: dict) -> dict:
    """Runs each measurement in turn, RUNS rounds; the median of each."""
    rates: dict = {name: [] for name in runs}
    for _ in range(RUNS):
        for name, run in runs.items():
            rates[name].append(run())
    return {name: statistics.median(values) for name, values in rates.items()}


def in_process_rate(parser, pairs) -> float:
    start = time.perf_counter()
    for _ in range(IN_PROCESS_MESSAGES):
        msg = ModVeltoLogMessage.from_dict(pairs)
        if not parser.parse(msg):
            raise SystemExit("bench: the parser matched no event")
    return IN_PROCESS_MESSAGES / (time.perf_counter() - start)


def bench_in_process(tree) -> list[Figure]:
    ModVeltoEventsLoader.default_settings_dir = tree.root
    ModVeltoEventsLoader.user_settings_file = tree.override_file
    pairs = audit_pairs(syscall_record(os.getpid()))
    parser = ModVeltoBasicParser(OPTIONS)
    parser.enqueue_message = lambda msg: None
    rates = alternating_medians({"basic": lambda: in_process_rate(parser, pairs),
                                 "copy": lambda: in_process_rate(CopyParser(), pairs)})
    basic, copy = rates["basic"], rates["copy"]
    return [Figure("in process: basic parser", basic, " msg/s"),
            Figure("in process: copy-only parser", copy, " msg/s"),
            Figure("in process: basic / copy-only", basic / copy, "x")]


def in_process_profile() -> None:
    """The steps of one message on the stand-in host (timers installed only
    after the throughput runs)."""
    step_profile.install()
    step_profile.reset()
    glued = BasicParser()
    glued.init(dict(OPTIONS))
    glued.inner.enqueue_message = lambda msg: None
    pairs = audit_pairs(syscall_record(os.getpid()))
    for _ in range(IN_PROCESS_MESSAGES):
        glued.parse(ModVeltoLogMessage.from_dict(pairs).msg)
    print("per message, in process (stand-in host):")
    print(step_profile.format_profile(step_profile.per_message(IN_PROCESS_MESSAGES)))


def count_lines(path: Path) -> int:
    if not path.exists():
        return 0
    with open(path, "rb") as out:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: out.read(1 << 20), b""))


def daemon_run(config: str, lines: list, workdir: Path, cpu: Optional[int] = None) -> Run:
    """Lines per second from the first byte sent until out.log holds them
    all, and per second of the daemon's processor time meanwhile; with
    `cpu`, the daemon runs on that processor alone."""
    daemon = SyslogNgDaemon(workdir, config, sockets=["{dir}/in.sock"])
    out = daemon.path("{dir}/out.log")
    daemon.start()
    try:
        pid = int(daemon.pid_path.read_text())
        if cpu is not None:
            daemon_rounds.pin(pid, cpu)
        spent = daemon_rounds.cpu_seconds(pid)
        start = time.perf_counter()
        daemon.send(lines)
        deadline = time.monotonic() + DAEMON_TIMEOUT
        while count_lines(out) < len(lines):
            if time.monotonic() > deadline or daemon.process.poll() is not None:
                raise SystemExit(f"bench: {count_lines(out)} of {len(lines)} lines in "
                                 f"{workdir.name}\n{daemon.logs()}")
            time.sleep(0.01)
        elapsed = time.perf_counter() - start
        spent = daemon_rounds.cpu_seconds(pid) - spent
        return Run(len(lines) / elapsed, len(lines) / spent, -1 if cpu is None else cpu)
    finally:
        daemon.stop()


def daemon_rate(config: str, lines: list, workdir: Path) -> float:
    """Lines per second from the first byte sent until out.log holds them all."""
    return daemon_run(config, lines, workdir).rate


def bench_daemon(tree, base: Path) -> list[Figure]:
    if os.geteuid() != 0:
        print("real daemon: skipped (needs root)")
        return []
    runs = iter(range(1000))
    lines = [syscall_record(os.getpid(), n) for n in range(DAEMON_LINES)]

    def rate(label: str, config: str, sent: list = lines) -> float:
        return daemon_rate(config, sent, base / f"{label}-{next(runs)}")

    rates = alternating_medians({
        "basic": lambda: rate("basic", daemon_config(tree, BASIC_PARSER)),
        "noop": lambda: rate("noop", daemon_config(tree, NOOP_PARSER)),
        "c-only": lambda: rate("c-only", daemon_config(tree, None)),
    })
    basic, noop, c_only = rates["basic"], rates["noop"], rates["c-only"]
    profile_path = base / "profile.json"
    profiled = daemon_config(tree, PROFILED_PARSER).replace(
        '"channel" "audit"', f'"channel" "audit" "profile" "{profile_path}"')
    rate("profiled", profiled, lines[:PROFILE_LINES])
    print(f"per message, inside the daemon ({PROFILE_LINES:,} lines):")
    print(step_profile.format_profile(json.loads(profile_path.read_text())))
    return [Figure(f"daemon, {DAEMON_LINES:,} lines: BasicParser", basic, " lines/s"),
            Figure(f"daemon, {DAEMON_LINES:,} lines: no-op parser", noop, " lines/s"),
            Figure(f"daemon, {DAEMON_LINES:,} lines: no Python parser", c_only, " lines/s"),
            Figure("daemon: BasicParser / no Python parser", basic / c_only, "x"),
            Figure("daemon: no-op parser / no Python parser", noop / c_only, "x"),
            Figure("daemon: BasicParser / no-op parser", basic / noop, "x", ">=", TARGET_RATIO)]


def main() -> None:
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        tree = write_tree(base, decoys=5, only_one=True)
        figures = bench_in_process(tree)
        in_process_profile()
        figures += bench_daemon(tree, base)
    report("bench_basic_parser", load_figures(load) + figures)


if __name__ == "__main__":
    main()
