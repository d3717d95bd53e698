#!/usr/bin/python3
"""What a signature service's reply costs the backend, and how soon its
calls answer a cancel.

Memory, per call kind: the backend's peak over its size before the call, the
pages of the server's shared buffers that written rows went to left out
(read from the backend's own /proc/self/status), as a multiple of all the
bytes the call's replies held (target: at most 3x; a feature list of 500,000
small members, every one a row: at most 4x). The replies are 24 MiB objects
whose bulk is a member no call uses (an array of 12 million zeros); the JSON
check reads two at once, and ten of 4 MiB at once on its ten workers.

Cancel: how long after a statement time-out of 1 s each call kind ends
against a peer that never answers (target: at most 600 ms).

With QARN_BENCH_OLD_MODULE naming another build of libqarn.so (the landed
one), every figure is taken for both modules, runs alternating between
them, each on a cluster of its own. Medians of RUNS.

Run by `make bench` (as root) after the optimised build in build-bench/.
"""
from __future__ import annotations

import re
import statistics
import sys
import tempfile
from pathlib import Path

from cluster import MODULE, OLD_MODULE, REPO, can_run, labelled, psql, psql_outcome, start, start_peer, stop

sys.path.insert(0, str(REPO))
from tests.harness.bench_report import Figure, report  # noqa: E402

BENCH = "bench_sign_replies"
RID = "5f0c6a3e-8f4b-4d8e-9d7a-1c2b3a4d5e6f"
RUNS = 3
MEMORY_TARGET = 3.0
MANY_TARGET = 4.0
CANCEL_TARGET_MS = 600.0

# Every member a call uses, then the pad.
HEAD = '{"subject":"S","IsChainValid":"True","F":"1","hash":"H","pad":[0'


def padded(zeros: int) -> tuple[list, int]:
    """The parts of a padded reply and its size in bytes."""
    parts = [[HEAD, 1], [",0", zeros - 1], ["]}", 1]]
    return parts, len(HEAD) + 2 * (zeros - 1) + 2


BIG, BIG_BYTES = padded(12 * 2**20)
SMALL, SMALL_BYTES = padded(2 * 2**20)
MEMBERS = 500_000
MANY = "{" + ",".join(f'"k{i:07d}":"v"' for i in range(MEMBERS)) + "}"
SLOW = [{"path": p, "delay": 3600} for p in
        ("/slow/CheckDataSign", "/slow/GetCertInfo", "/slow/GetFeatureList", "/slow/AssembleSignature",
         "/slow/json", "/slow/ExecuteMacro", "/slow/GetServiceInfo")]
ROUTES = ([{"path": "/big/" + m, "parts": BIG} for m in
           ("CheckDataSign", "GetCertInfo", "GetFeatureList", "AssembleSignature")] +
          [{"path": "/small/CheckDataSign", "parts": SMALL}, {"path": "/many/GetFeatureList", "body": MANY}] + SLOW)


def signatures(count: int) -> str:
    return (f"delete from dbo.sys_sign; delete from dbo.sys_certificate; delete from dbo.sys_values; "
            f"insert into dbo.sys_sign(rid, id, datatype, text, signature, cert) "
            f"select '{RID}', i, 0, 't', 's', 'c' from generate_series(1, {count}) i; "
            f"insert into dbo.sys_certificate(rid, id_up) select '{RID}', i from generate_series(1, {count}) i")


def memory_kinds(base: str) -> list[tuple[str, str, str, int, float]]:
    """(name, preparation, call, bytes of all its replies, target)."""
    check = f"select xp_checkdigt02('{RID}', '{base}/%s', 0, 0, 120, 0, 0, 0)"
    return [
        ("xp_getcertinfo", signatures(1), f"select xp_getcertinfo('{RID}', '{base}/big', 0, 120, 0, 0, 0)",
         BIG_BYTES, MEMORY_TARGET),
        ("xp_getfeaturelist", signatures(1), f"select xp_getfeaturelist('{RID}', '{base}/big', 120, 0, 0, 0)",
         BIG_BYTES, MEMORY_TARGET),
        ("xp_assemblesignature", signatures(1),
         f"select xp_assemblesignature('{RID}', '{base}/big', 120, 0, 0, 0)", BIG_BYTES, MEMORY_TARGET),
        ("xp_checkdigt02, 2 replies at once", signatures(2), check % "big", 2 * BIG_BYTES, MEMORY_TARGET),
        ("xp_checkdigt02, 10 replies at once", signatures(10), check % "small", 10 * SMALL_BYTES, MEMORY_TARGET),
        (f"xp_getfeaturelist, {MEMBERS:,} members", signatures(1),
         f"select xp_getfeaturelist('{RID}', '{base}/many', 120, 0, 0, 0)", len(MANY), MANY_TARGET),
    ]


def cancel_kinds(base: str, signer: str) -> list[tuple[str, str]]:
    slow = f"{base}/slow"
    return [
        ("xp_checkdigt02", f"select xp_checkdigt02('{RID}', '{slow}', 0, 0, 0, 0, 0, 0)"),
        ("xp_getcertinfo", f"select xp_getcertinfo('{RID}', '{slow}', 0, 0, 0, 0, 0)"),
        ("xp_getfeaturelist", f"select xp_getfeaturelist('{RID}', '{slow}', 0, 0, 0, 0)"),
        ("xp_assemblesignature", f"select xp_assemblesignature('{RID}', '{slow}', 0, 0, 0, 0)"),
        ("xp_call_json_service", f"select xp_call_json_service('{RID}', 'x', '{slow}/json', '', 0, 0, 0, 0, 0)"),
        ("xp_call_service", f"select xp_call_service('{slow}', '', '', '', '', '', '', '', 0, 'd', 0, '', '', '', "
                            f"'', '')"),
        ("xp_rms_getserviceinfo", f"select xp_rms_getserviceinfo('{slow}', 0, 0, 0, 0)"),
        ("xp_checkdigt01", f"select xp_checkdigt01('{RID}', '{signer}', '', 0, '', 0, '')"),
    ]


def kb(status: str, field: str) -> int:
    return int(re.search(rf"{field}:\s+(\d+) kB", status).group(1))


def growth(cluster: tuple[str, str], preparation: str, call: str) -> tuple[float, str]:
    """Bytes of the backend's private peak over its size before the call, in
    a new session, and the call's answer or error."""
    folder, port = cluster
    psql(folder, port, preparation)
    done = psql_outcome(folder, port, "select xp_getversion()", "select pg_read_file('/proc/self/status')", call,
                        "select pg_read_file('/proc/self/status')")
    before, after = re.findall(r"Name:.*?VmSwap:[^\n]*", done.stdout, re.S)[:2]
    private_peak = kb(after, "VmHWM") - (kb(after, "RssShmem") - kb(before, "RssShmem"))
    answer = done.stderr.strip().splitlines()[0] if done.stderr.strip() else "ok"
    return (private_peak - kb(before, "VmRSS")) * 1024.0, answer


def overrun(cluster: tuple[str, str], call: str) -> float:
    """Milliseconds from the end of a 1 s statement time-out to the call's end."""
    folder, port = cluster
    done = psql_outcome(folder, port, "select xp_getversion()", r"\timing on", "set statement_timeout = '1s'", call)
    if "canceling statement due to statement timeout" not in done.stderr:
        sys.exit(f"{BENCH}: {call} was not cancelled: {done.stdout}{done.stderr}")
    return float(re.findall(r"Time: ([\d.]+) ms", done.stdout)[-1]) - 1000


def main() -> int:
    if not can_run(BENCH):
        return 0
    modules = {"new": MODULE} | ({"landed": Path(OLD_MODULE)} if OLD_MODULE else {})
    clusters = {side: start(module=module) for side, module in modules.items()}
    folder = tempfile.TemporaryDirectory(prefix="qarn-bench-peers.")
    http, port = start_peer("http_peer", {"routes": ROUTES}, Path(folder.name))
    line, line_port = start_peer("line_peer", [{"replies": {"STRS": "@silent"}}], Path(folder.name))
    base = f"http://127.0.0.1:{port}"
    try:
        memory: dict[tuple[str, str], list[float]] = {}
        answers: dict[tuple[str, str], str] = {}
        cancels: dict[tuple[str, str], list[float]] = {}
        for run in range(RUNS):
            # The order of the modules alternates from run to run.
            sides = list(clusters) if run % 2 == 0 else list(reversed(clusters))
            for name, preparation, call, _, _ in memory_kinds(base):
                for side in sides:
                    bytes_, answer = growth(clusters[side], preparation, call)
                    memory.setdefault((name, side), []).append(bytes_)
                    answers[(name, side)] = answer
            for name, call in cancel_kinds(base, f"127.0.0.1:{line_port}"):
                for side in sides:
                    psql(*clusters[side], signatures(1))
                    cancels.setdefault((name, side), []).append(overrun(clusters[side], call))
        figures = []
        for name, _, _, reply_bytes, target in memory_kinds(base):
            for side in clusters:
                times = statistics.median(memory[(name, side)]) / reply_bytes
                failed = "" if answers[(name, side)] == "ok" else f" ({answers[(name, side)]})"
                figures.append(Figure(f"{name}: peak / reply bytes, {side} module{failed}", times, "x",
                                      *(("<=", target) if side == "new" else ())))
        for name, _ in cancel_kinds(base, ""):
            for side in clusters:
                figures.append(Figure(f"{name}: end after a 1 s statement_timeout, {side} module",
                                      statistics.median(cancels[(name, side)]), " ms",
                                      *(("<=", CANCEL_TARGET_MS) if side == "new" else ())))
        report(labelled(BENCH), figures)
    finally:
        for peer in (http, line):
            peer.terminate()
            peer.wait()
        folder.cleanup()
        for cluster in clusters.values():
            stop(cluster[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
