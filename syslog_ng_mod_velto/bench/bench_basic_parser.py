#!/usr/bin/python3
"""Throughput of the basic parser (and so of the event pipeline).

1. In process, on the stand-in host: messages per second through
   ModVeltoBasicParser.parse, against a parser that only copies MESSAGE.
2. Through the real daemon (root only): 50,000 audit lines over one unix
   stream connection, with BasicParser and with a no-op Python parser; the
   target is that BasicParser keeps at least half of the no-op throughput.

Each figure is the median of three runs. Exits non-zero only when a run fails.
"""
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(REPO_ROOT / "platform" / "syslogng"), str(REPO_ROOT)]

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage  # noqa: E402
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader  # noqa: E402
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser  # noqa: E402
from syslog_ng_mod_velto.tests.e2e_setup import daemon_config, syscall_record, write_tree  # noqa: E402
from tests.harness.syslog_ng_daemon import SyslogNgDaemon  # noqa: E402

RUNS = 3
IN_PROCESS_MESSAGES = 20000
DAEMON_LINES = 50000
DAEMON_TIMEOUT = 300.0
TARGET_RATIO = 0.5
OPTIONS = {"message_type": "audit", "message_group_key": ".auditd.type"}
NOOP_PARSER = "syslog_ng_mod_velto.tests.daemon_plugins.NoopParser"
BASIC_PARSER = "syslog_ng_mod_velto.glue.BasicParser"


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


def median_rate(run) -> float:
    return statistics.median(run() for _ in range(RUNS))


def in_process_rate(parser, pairs) -> float:
    start = time.perf_counter()
    for _ in range(IN_PROCESS_MESSAGES):
        msg = ModVeltoLogMessage.from_dict(pairs)
        if not parser.parse(msg):
            raise SystemExit("bench: the parser matched no event")
    return IN_PROCESS_MESSAGES / (time.perf_counter() - start)


def bench_in_process(tree) -> None:
    ModVeltoEventsLoader.default_settings_dir = tree.root
    ModVeltoEventsLoader.user_settings_file = tree.override_file
    pairs = audit_pairs(syscall_record(os.getpid()))
    parser = ModVeltoBasicParser(OPTIONS)
    parser.enqueue_message = lambda msg: None
    basic = median_rate(lambda: in_process_rate(parser, pairs))
    copy = median_rate(lambda: in_process_rate(CopyParser(), pairs))
    print(f"in process (stand-in host): basic parser {basic:,.0f} msg/s, "
          f"copy-only parser {copy:,.0f} msg/s, share of copy-only {basic / copy:.2f}")


def count_lines(path: Path) -> int:
    if not path.exists():
        return 0
    with open(path, "rb") as out:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: out.read(1 << 20), b""))


def daemon_rate(config: str, lines: list, workdir: Path) -> float:
    """Lines per second from the first byte sent until out.log holds them all."""
    daemon = SyslogNgDaemon(workdir, config, sockets=["{dir}/in.sock"])
    out = daemon.path("{dir}/out.log")
    daemon.start()
    try:
        start = time.perf_counter()
        daemon.send(lines)
        deadline = time.monotonic() + DAEMON_TIMEOUT
        while count_lines(out) < len(lines):
            if time.monotonic() > deadline or daemon.process.poll() is not None:
                raise SystemExit(f"bench: {count_lines(out)} of {len(lines)} lines in "
                                 f"{workdir.name}\n{daemon.logs()}")
            time.sleep(0.05)
        return len(lines) / (time.perf_counter() - start)
    finally:
        daemon.stop()


def bench_daemon(tree, base: Path) -> None:
    if os.geteuid() != 0:
        print("real daemon: skipped (needs root)")
        return
    runs = iter(range(2 * RUNS))
    lines = [syscall_record(os.getpid(), n) for n in range(DAEMON_LINES)]

    def rate(parser: str) -> float:
        workdir = base / f"{parser.rpartition('.')[2]}-{next(runs)}"
        return daemon_rate(daemon_config(tree, parser), lines, workdir)

    basic = median_rate(lambda: rate(BASIC_PARSER))
    noop = median_rate(lambda: rate(NOOP_PARSER))
    ratio = basic / noop
    verdict = "met" if ratio >= TARGET_RATIO else "NOT met"
    print(f"real daemon, {DAEMON_LINES:,} lines: BasicParser {basic:,.0f} lines/s, "
          f"no-op parser {noop:,.0f} lines/s, ratio {ratio:.2f} "
          f"(target >= {TARGET_RATIO}: {verdict})")


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="slng-bench-", dir="/tmp") as temp:
        base = Path(temp)
        tree = write_tree(base, decoys=5, only_one=True)
        bench_in_process(tree)
        bench_daemon(tree, base)


if __name__ == "__main__":
    main()
