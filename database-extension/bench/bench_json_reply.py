#!/usr/bin/python3
"""Cost of a large JSON reply to xp_call_json_service: the reply
{"r":[0,0,...]} of 20,000,000 elements (40 MB) from the local HTTP peer.

Figures: the backend's memory peak over its size before the call, as a
multiple of the reply's size (target: at most 3x), read from the backend's
own /proc/self/status; the call's time; and, with statement_timeout at half
that time, how long after the time-out the call ends (target: at most 1 s).
Five runs each, medians.

Run by `make bench` (as root) after the optimised build in build-bench/.
"""
from __future__ import annotations

import json
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from cluster import COMPONENT, REPO, can_run, labelled, psql, psql_outcome, start, stop

sys.path.insert(0, str(REPO))
from tests.harness.bench_report import Figure, report  # noqa: E402

BENCH = "bench_json_reply"
RID = "5f0c6a3e-8f4b-4d8e-9d7a-1c2b3a4d5e6f"
ELEMENTS = 20_000_000
RUNS = 5
PEER = COMPONENT / "tests" / "peers" / "http_peer.py"
REPLY_BYTES = len('{"r":[0') + 2 * (ELEMENTS - 1) + len("]}")


def start_peer(folder: Path) -> tuple[subprocess.Popen, str]:
    config = folder / "config.json"
    config.write_text(json.dumps({"routes": [{"path": "/zeros",
                                              "parts": [['{"r":[0', 1], [",0", ELEMENTS - 1], ["]}", 1]]}]}))
    peer = subprocess.Popen(["/usr/bin/python3", "-u", str(PEER), str(config), str(folder)], stdout=subprocess.PIPE,
                            text=True)
    return peer, f"http://127.0.0.1:{peer.stdout.readline().strip()}/zeros"


def status_kb(status: str, field: str) -> int:
    return int(re.search(rf"{field}:\s+(\d+) kB", status).group(1))


def call(folder: str, port: str, url: str, timeout_ms: int = 0) -> tuple[float, int, str]:
    """Seconds of the call, the backend's growth in bytes (peak over its
    size before the call) and the start of what the call answered (or of its
    error), in a new session."""
    done = psql_outcome(folder, port, r"\timing on", "select pg_read_file('/proc/self/status')",
                        f"set statement_timeout = {timeout_ms}",
                        f"select xp_call_json_service('{RID}', 'dbo.jres', '{url}', '', 0, 0, 0, 0, 0)",
                        "reset statement_timeout", "select pg_read_file('/proc/self/status')")
    out = done.stdout + done.stderr
    before, after = re.findall(r"Name:.*?VmSwap:[^\n]*", out, re.S)[:2]
    times = [float(t) for t in re.findall(r"Time: ([\d.]+) ms", out)]
    answer = "HTTP 200 OK" if "HTTP 200 OK" in out else "canceling" if "canceling statement" in out else out[-300:]
    return times[2] / 1000, (status_kb(after, "VmHWM") - status_kb(before, "VmRSS")) * 1024, answer


def main() -> int:
    if not can_run(BENCH):
        return 0
    folder, port = start()
    peer_dir = tempfile.TemporaryDirectory(prefix="qarn-bench-peer.")
    peer, url = start_peer(Path(peer_dir.name))
    try:
        psql(folder, port, "create table dbo.jres(rid uuid, a text)")
        call(folder, port, url)  # warm caches
        plain = [call(folder, port, url) for _ in range(RUNS)]
        if any(answer != "HTTP 200 OK" for _, _, answer in plain):
            sys.exit(f"{BENCH}: the call did not answer: {plain}")
        seconds = statistics.median(s for s, _, _ in plain)
        growth = statistics.median(g for _, g, _ in plain)
        timeout = max(1, int(seconds * 1000 / 2))
        cut = [call(folder, port, url, timeout) for _ in range(RUNS)]
        overrun = statistics.median(s - timeout / 1000 for s, _, answer in cut if answer == "canceling")
        report(labelled(BENCH), [
            Figure(f"40 MB reply of {ELEMENTS:,} elements: call, median of {RUNS}", seconds * 1000, " ms"),
            Figure("backend memory peak, growth", growth / 2**20, " MiB"),
            Figure("backend memory peak / reply size", growth / REPLY_BYTES, "x", "<=", 3.0),
            Figure(f"end of the call after a statement_timeout of {timeout} ms", overrun * 1000, " ms", "<=", 1000.0),
        ])
    finally:
        peer.terminate()
        peer.wait()
        peer_dir.cleanup()
        stop(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
