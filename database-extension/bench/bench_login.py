#!/usr/bin/python3
"""Login bookkeeping throughput: xp_logindbconnect against a PL/pgSQL
function running the same statements, with pgbench on a throwaway cluster.

Run by `make bench` (as root) after the optimised build in build-bench/.
"""
from __future__ import annotations

import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from cluster import HERE, PGBIN, REPO, can_run, labelled, psql, start, stop

sys.path.insert(0, str(REPO))
from tests.harness.bench_report import Figure, report  # noqa: E402

BENCH = "bench_login"
RUNS = 3
SECONDS = int(os.environ.get("QARN_BENCH_SECONDS", "20"))

ANSWER_TABLE = (
    "create temp table if not exists logincomplex(ret_code int4, id int4, title text, "
    "work_mask numeric, work_mask2 numeric, group_name text, appname text) on commit delete rows;\n"
)
SCRIPTS = {
    "extension": ANSWER_TABLE
    + "select xp_logindbconnect('c' || :client_id, 0, 'wb_portal__33', null::text, '10.0.0.' || :client_id);\n",
    "baseline": ANSWER_TABLE
    + "select bench_logindbconnect('c' || :client_id, 'wb_portal__33', '10.0.0.' || :client_id);\n",
}


def same_effect(folder: str, port: str) -> None:
    """One call of each on an empty pool leaves identical pool and answer rows."""
    seen = []
    for call in ("xp_logindbconnect('c0', 0, 'wb_portal__33', null::text, '10.0.0.0')",
                 "bench_logindbconnect('c0', 'wb_portal__33', '10.0.0.0')"):
        psql(folder, port, "delete from dbo.sys_connections")
        rows = psql(folder, port,
                    ANSWER_TABLE.replace(" on commit delete rows", "") + f"select {call};"
                    "select string_agg(concat_ws('|', ret_code, id, title, work_mask), ';') from logincomplex;"
                    "select string_agg(concat_ws('|', login, client_id, appname, work_id, hostname, hostip), ';' "
                    "order by work_id) from dbo.sys_connections;", user="bench")
        seen.append(rows)
    psql(folder, port, "delete from dbo.sys_connections")
    if seen[0] != seen[1]:
        sys.exit(f"bench_login: the two paths differ:\n{seen[0]}\n{seen[1]}")


def pgbench(folder: str, port: str, script: Path) -> tuple[float, float]:
    out = subprocess.run(
        [str(PGBIN / "pgbench"), "-n", "-c", "8", "-j", "8", "-T", str(SECONDS), "-f", str(script),
         "-h", folder, "-p", port, "-U", "bench", "postgres"],
        check=True, capture_output=True, text=True).stdout
    tps = float(re.search(r"tps = ([\d.]+)", out).group(1))
    latency = float(re.search(r"latency average = ([\d.]+) ms", out).group(1))
    return tps, latency


def main() -> int:
    if not can_run(BENCH):
        return 0
    folder, port = start(HERE / "login_baseline.sql")
    try:
        ini = Path(folder) / "data" / "qarn.ini"
        ini.write_text("[Configuration]\nMultiLogin=1\n")
        same_effect(folder, port)
        results: dict[str, list[tuple[float, float]]] = {name: [] for name in SCRIPTS}
        with tempfile.TemporaryDirectory() as scripts_dir:
            paths = {}
            for name, text in SCRIPTS.items():
                paths[name] = Path(scripts_dir) / f"{name}.sql"
                paths[name].write_text(text)
            for _ in range(RUNS):
                for name in SCRIPTS:
                    results[name].append(pgbench(folder, port, paths[name]))
                    psql(folder, port, "delete from dbo.sys_connections")
        figures, latency = [], {}
        for name, runs in results.items():
            latency[name] = statistics.mean(r[1] for r in runs)
            figures += [Figure(f"{name} median throughput", statistics.median(r[0] for r in runs),
                               " tps"),
                        Figure(f"{name} mean latency", latency[name], " ms")]
        figures.append(Figure("latency extension / baseline",
                              latency["extension"] / latency["baseline"], "x", "<=", 1.0))
        report(labelled(BENCH), figures)
    finally:
        stop(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
