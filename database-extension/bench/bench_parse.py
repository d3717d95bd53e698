#!/usr/bin/python3
"""Grammar parse throughput: xp_parse_tab_inner over 10,000 texts against
the same rows written by one INSERT with regexp_matches, on a throwaway
cluster, each statement timed in a session that has parsed once already (the
library loaded, the catalogue read); the first call of a new session is
timed too, for information. Also timed: a PL/pgSQL loop writing those rows one static INSERT
each (the floor of one INSERT per row) and regexp_matches alone (the share
of the server's pattern engine).

Shapes whose matching must stay linear in their size: an expression of n
groups "(a?)", and n nested optional brackets "[" (a template nested n deep)
and n nested groups "(", each over the text "a", at n and 2n: the time at 2n
is at most 2.5 times the time at n. And the cancel: a pattern that
backtracks for minutes, "(a*)*b" over 40 "a", under statement_timeout =
'1s' ends at most 1 s after the time-out.

With QARN_BENCH_OLD_MODULE naming another build of libqarn.so (the landed
one), the extension's statement is timed on a cluster of that module too,
runs alternating, and the new module's rate over the other's is reported
(target: at least 0.95). Also timed, for information: the extension when the
result table has a row trigger after the insert, which takes its rows one
to an INSERT.

Run by `make bench` (as root) after the optimised build in build-bench/.
"""
from __future__ import annotations

import re
import statistics
import sys

from pathlib import Path

from cluster import OLD_MODULE, REPO, can_run, labelled, psql, psql_outcome, start, stop

sys.path.insert(0, str(REPO))
from tests.harness.bench_report import Figure, report  # noqa: E402

BENCH = "bench_parse"

RID = "5f0c6a3e-8f4b-4d8e-9d7a-1c2b3a4d5e6f"
TEXTS = 10000
RUNS = 5

SETUP = rf"""
alter table dbo.sys_regexp_result add doc_num varchar(20), add doc_date varchar(20);
insert into dbo.s_regex_primitives values (1, 'NUM', 1, '\d+', 'DOC_NUM', 0),
  (2, 'DATE', 1, '\d\d\.\d\d\.\d{{4}}', 'DOC_DATE', 0);
insert into dbo.s_regex_templates values (12, 'T1', 1, 'Invoice NUM [from DATE]', 'invoice', 1);
insert into dbo.sys_regexp
  select '{RID}', i, case when i % 2 = 0
    then 'Invoice ' || (100000 + i) || ' from 0' || (1 + i % 9) || '.0' || (1 + i % 9) || '.2024 for account 4471'
    else 'Invoice ' || (100000 + i) || ' for the customer account number 4471 ok' end
  from generate_series(1, {TEXTS}) i;
create table bench_rows as select link, template_link, doc_num, doc_date from dbo.sys_regexp_result limit 0;
create function bench_floor(r uuid) returns void language plpgsql as $$
declare s record;
begin
  for s in select * from bench_rows loop
    insert into dbo.sys_regexp_result(rid, link, template_link, doc_num, doc_date)
      values (r, s.link, s.template_link, s.doc_num, s.doc_date);
  end loop;
end $$;
"""

PATTERN = r"'Invoice\s*(\d+)\s*(?:from\s*(\d\d\.\d\d\.\d{4}))?', 'i'"
STATEMENTS = {
    "extension": f"select xp_parse_tab_inner('{RID}', '', '', '', NULL, NULL, NULL, false)",
    "baseline": "insert into dbo.sys_regexp_result(rid, link, template_link, doc_num, doc_date) "
                "select s.rid, s.link, 12, m[1], coalesce(m[2], '') from dbo.sys_regexp s, "
                f"lateral regexp_matches(s.string, {PATTERN}) m where s.rid = '{RID}'",
    "floor": f"select bench_floor('{RID}')",
    "regexp share": f"select count(*) from dbo.sys_regexp s, lateral regexp_matches(s.string, {PATTERN}) m "
                    f"where s.rid = '{RID}'",
}
ROWS = ("select string_agg(concat_ws('|', link, template_link, doc_num, doc_date), ';' "
        "order by link, template_link, doc_num, doc_date) from dbo.sys_regexp_result")


# What a session does once, before its first parse: load the library and
# fill the server's caches of the tables and views a parse reads.
WARM_UP = f"select xp_parse_tab_inner('{RID}', '', '', '', 'a', 'a', '', false)"


def timed(folder: str, port: str, *sql: str, warm: bool = True) -> float:
    """Milliseconds the server took for the last statement, into an emptied
    result table, in a session that has parsed once before (warm) or in a
    new one."""
    out = psql(folder, port, *((WARM_UP,) if warm else ()), "truncate dbo.sys_regexp_result", r"\timing on", *sql)
    return float(re.findall(r"Time: ([\d.]+) ms", out)[-1])


# (figure name, SQL expression of the pattern at size n, n)
SHAPES = [
    ("groups", "repeat('(a?)', {n})", 2000),
    ("nested templates", "repeat('[', {n}) || 'a' || repeat(']', {n})", 50000),
    ("nested groups", "repeat('(', {n}) || 'a' || repeat(')', {n})", 50000),
]
LINEAR = 2.5


def shape_figures(folder: str, port: str) -> list[Figure]:
    """Medians at n and 2n, sizes alternating, and their ratio."""
    sql = ("set statement_timeout = '600s'",)
    figures = []
    for name, expression, n in SHAPES:
        times: dict[int, list[float]] = {n: [], 2 * n: []}
        for _ in range(RUNS):
            for size in times:
                pattern = expression.format(n=size)
                times[size].append(timed(folder, port, *sql, f"select xp_parse_tab_inner('{RID}', '', '', '', "
                                                             f"'a', {pattern}, '', false)"))
        small, large = (statistics.median(times[size]) for size in times)
        figures += [Figure(f"{2 * n:,} {name}, median of {RUNS}", large, " ms"),
                    Figure(f"{name}: time at {2 * n:,} / at {n:,}", large / small, "x", "<=", LINEAR)]
    return figures


def cancel_figure(folder: str, port: str) -> Figure:
    """How long after a statement time-out of 1 s a backtracking parse ends
    (median of RUNS)."""
    overruns = []
    for _ in range(RUNS):
        out = psql_outcome(folder, port, r"\timing on", "set statement_timeout = '1s'",
                           f"select xp_parse_tab_inner('{RID}', '', '', '', repeat('a', 40), '(a*)*b', '', false)")
        if "canceling statement due to statement timeout" not in out.stderr:
            sys.exit(f"bench_parse: the backtracking parse was not cancelled: {out.stdout}{out.stderr}")
        overruns.append(float(re.findall(r"Time: ([\d.]+) ms", out.stdout)[-1]) - 1000)
    return Figure(f"backtracking parse: end after statement_timeout = 1 s, median of {RUNS}",
                  statistics.median(overruns), " ms", "<=", 1000.0)


def main() -> int:
    if not can_run(BENCH):
        return 0
    folder, port = start()
    old = start(module=Path(OLD_MODULE)) if OLD_MODULE else None
    try:
        psql(folder, port, SETUP)
        if old:
            psql(*old, SETUP)
            timed(*old, STATEMENTS["extension"])
        # One run each first: the same rows, and warm caches.
        seen = {}
        for name in ("extension", "baseline"):
            timed(folder, port, STATEMENTS[name])
            seen[name] = psql(folder, port, ROWS)
        if seen["extension"] != seen["baseline"] or not seen["extension"]:
            sys.exit("bench_parse: extension and baseline rows differ")
        psql(folder, port, "insert into bench_rows select link, template_link, doc_num, doc_date "
                           "from dbo.sys_regexp_result")
        timed(folder, port, STATEMENTS["floor"])
        times: dict[str, list[float]] = {name: [] for name in STATEMENTS}
        first: list[float] = []
        landed: list[float] = []
        for run in range(RUNS):
            if old and run % 2 == 1:
                landed.append(timed(*old, STATEMENTS["extension"]))
            for name, sql in STATEMENTS.items():
                times[name].append(timed(folder, port, sql))
            if old and run % 2 == 0:
                landed.append(timed(*old, STATEMENTS["extension"]))
            first.append(timed(folder, port, STATEMENTS["extension"], warm=False))
        median = {name: statistics.median(t) for name, t in times.items()}
        figures = [Figure(f"{name}, median of {RUNS}", TEXTS / ms * 1000, " documents/s")
                   for name, ms in median.items()]
        # The library's load and the first reads of the catalogue, once per
        # session, come on top of the first call.
        figures.append(Figure(f"extension as a new session's first call, median of {RUNS}",
                              TEXTS / statistics.median(first) * 1000, " documents/s"))
        figures += [
            Figure("documents/s extension / baseline", median["baseline"] / median["extension"],
                   "x", ">=", 1.0),
            # The extension's own time is at most the pattern engine's share.
            Figure("extension - floor", median["extension"] - median["floor"], " ms", "<=",
                   median["regexp share"]),
        ]
        if old:
            figures += [
                Figure(f"extension, landed module, median of {RUNS}", TEXTS / statistics.median(landed) * 1000,
                       " documents/s"),
                Figure("documents/s new module / landed module", statistics.median(landed) / median["extension"],
                       "x", ">=", 0.95),
            ]
        psql(folder, port, "create function bench_noop() returns trigger language plpgsql as "
                           "$$ begin return null; end $$",
             "create trigger bench_watch after insert on dbo.sys_regexp_result for each row "
             "execute function bench_noop()")
        triggered = [timed(folder, port, STATEMENTS["extension"]) for _ in range(RUNS)]
        psql(folder, port, "drop trigger bench_watch on dbo.sys_regexp_result")
        figures.append(Figure(f"extension with a row trigger after the insert (one row to an INSERT), "
                              f"median of {RUNS}", TEXTS / statistics.median(triggered) * 1000, " documents/s"))
        figures += shape_figures(folder, port)
        figures.append(cancel_figure(folder, port))
        report(labelled(BENCH), figures)
    finally:
        stop(folder)
        if old:
            stop(old[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
