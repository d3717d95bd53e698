#!/usr/bin/python3
"""What storing a peer's text in the database's own encoding costs: every
text a reply stores is checked (UTF8 database) or converted (WIN1251
database) by the server's own conversion before any of it is written, and
every change of the settings file is made under its directory's lock.

Timed, each in a session that has called the extension before:
- xp_call_json_service storing a reply of ROWS rows of two Cyrillic text
  members (about 1.4 MB);
- xp_getfeaturelist storing a reply of MEMBERS Cyrillic text members;
- xp_setconfparam storing KEYS keys one after another, into a settings file
  replaced whole and into one rewritten in place under its redo record (its
  folder kept by root);
- xp_getcertinfo storing a reply of two Cyrillic text members for each of
  SIGNATURES signatures (an update of its row each, in a subtransaction).
The replies come from the local HTTP peer; the calls run in a UTF8 and a
WIN1251 database of the same cluster.

With QARN_BENCH_OLD_MODULE naming another build of libqarn.so (the landed
one), every figure is taken for both modules, runs alternating between them,
each on a cluster of its own, and in the UTF8 database (where the landed
module stores the same rows) the new module's time over the landed one's is
reported (target: at most 1.25x). In the WIN1251 database the landed module
stores the UTF-8 bytes unconverted: its figures there are for information.
Medians of RUNS.

Run by `make bench` (as root) after the optimised build in build-bench/.
"""
from __future__ import annotations

import re
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

from cluster import (MODULE, OLD_MODULE, REPO, can_run, database_in, labelled, psql, psql_outcome, start, start_peer,
                     stop)

sys.path.insert(0, str(REPO))
from tests.harness.bench_report import Figure, report  # noqa: E402

BENCH = "bench_peer_text"
RID = "5f0c6a3e-8f4b-4d8e-9d7a-1c2b3a4d5e6f"
RUNS = 5
ROWS = 20_000
MEMBERS = 100_000
KEYS = 200
SIGNATURES = 200
COST_TARGET = 1.25
ROW = '{"a":"ИВАНОВ ИВАН ИВАНОВИЧ","b":"СЕРТИФИКАТ КЛЮЧА ПРОВЕРКИ"}'
ROUTES = [
    {"path": "/json", "parts": [['{"r":[' + ROW, 1], ["," + ROW, ROWS - 1], ["]}", 1]]},
    {"path": "/GetFeatureList",
     "body": "{" + ",".join(f'"k{i:07d}":"ЗНАЧЕНИЕ ПРИЗНАКА"' for i in range(MEMBERS)) + "}"},
    {"path": "/GetCertInfo", "body": '{"SUBJECT":"ИВАНОВ ИВАН ИВАНОВИЧ","ISSUER":"УДОСТОВЕРЯЮЩИЙ ЦЕНТР"}'},
]


def in_place_libdir(folder: Path) -> str:
    """A settings folder kept by root whose qarn.ini the server owns: the
    file is rewritten in place."""
    libdir = folder / "in-place"
    (libdir / "zvlib").mkdir(parents=True)
    ini = libdir / "zvlib" / "qarn.ini"
    ini.write_text("[Configuration]\nMultiLogin=1\n")
    shutil.chown(ini, "postgres", "postgres")
    folder.chmod(0o755)
    return str(libdir)


def kinds(base: str, in_place: str) -> list[tuple[str, str, str]]:
    """(name, preparation, call) of each timed call."""
    keys = f"select count(*) from generate_series(1, {KEYS}) n where xp_setconfparam('Bench' || n, 'v') = 0"
    return [
        (f"xp_call_json_service, {ROWS:,} rows", "truncate dbo.jres",
         f"select xp_call_json_service('{RID}', 'dbo.jres', '{base}/json', '', 0, 0, 0, 0, 0)"),
        (f"xp_getfeaturelist, {MEMBERS:,} members", "truncate dbo.sys_values",
         f"select xp_getfeaturelist('{RID}', '{base}', 0, 0, 0, 0)"),
        (f"xp_setconfparam, {KEYS} keys", "select 1", keys),
        (f"xp_setconfparam in place, {KEYS} keys", f"set zv.libdir = '{in_place}'", keys),
        (f"xp_getcertinfo, {SIGNATURES} signatures",
         "truncate dbo.sys_sign, dbo.sys_certificate; "
         f"insert into dbo.sys_sign(rid, id, datatype, signature, cert) select '{RID}', n, 0, 's', 'c' "
         f"from generate_series(1, {SIGNATURES}) n; "
         f"insert into dbo.sys_certificate(rid, id_up) select '{RID}', n from generate_series(1, {SIGNATURES}) n",
         f"select xp_getcertinfo('{RID}', '{base}', 0, 0, 0, 0, 0)"),
    ]


def timed(cluster: tuple[str, str], database: str, preparation: str, call: str) -> tuple[float, str]:
    """Milliseconds of the call and what it answered, in a session that has
    called the extension before."""
    folder, port = cluster
    done = psql_outcome(folder, port, preparation, "select xp_getversion()", r"\timing on", call, database=database)
    if done.returncode != 0 or "ERROR" in done.stderr:
        sys.exit(f"{BENCH}: {call} failed: {done.stdout}{done.stderr}")
    return float(re.findall(r"Time: ([\d.]+) ms", done.stdout)[-1]), done.stdout.split("\n")[1]


def main() -> int:
    if not can_run(BENCH):
        return 0
    modules = {"new": MODULE} | ({"landed": Path(OLD_MODULE)} if OLD_MODULE else {})
    clusters = {side: start(module=module) for side, module in modules.items()}
    folder = tempfile.TemporaryDirectory(prefix="qarn-bench-peer.")
    peer, port = start_peer("http_peer", {"routes": ROUTES}, Path(folder.name))
    base = f"http://127.0.0.1:{port}"
    in_place = in_place_libdir(Path(folder.name))
    try:
        databases = {}
        for side, (cluster_folder, port) in clusters.items():
            for encoding in ("UTF8", "WIN1251"):
                name = database_in(cluster_folder, port, encoding)
                psql(cluster_folder, port, "create table dbo.jres(rid uuid, a text, b text)", database=name)
                databases[(side, encoding)] = name
        times: dict[tuple[str, str, str], list[float]] = {}
        for run in range(RUNS):
            # The order of the modules alternates from run to run.
            sides = list(clusters) if run % 2 == 0 else list(reversed(clusters))
            for name, preparation, call in kinds(base, in_place):
                for encoding in ("UTF8", "WIN1251"):
                    for side in sides:
                        ms, _ = timed(clusters[side], databases[(side, encoding)], preparation, call)
                        times.setdefault((name, encoding, side), []).append(ms)
        figures = []
        for name, _, _ in kinds(base, in_place):
            for encoding in ("UTF8", "WIN1251"):
                for side in clusters:
                    figures.append(Figure(f"{name}, {encoding} database, {side} module, median of {RUNS}",
                                          statistics.median(times[(name, encoding, side)]), " ms"))
            if "landed" in clusters:
                figures.append(Figure(f"{name}, UTF8 database: new ms / landed ms",
                                      statistics.median(times[(name, "UTF8", "new")]) /
                                      statistics.median(times[(name, "UTF8", "landed")]), "x", "<=", COST_TARGET))
        report(labelled(BENCH), figures)
    finally:
        peer.terminate()
        for cluster_folder, _ in clusters.values():
            stop(cluster_folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
