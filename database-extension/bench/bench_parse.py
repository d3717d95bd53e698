#!/usr/bin/python3
"""Grammar parse throughput: xp_parse_tab_inner over 10,000 texts against
the same rows written by one INSERT with regexp_matches, on a throwaway
cluster. Also timed: a PL/pgSQL loop writing those rows one static INSERT
each (the floor of one INSERT per row) and regexp_matches alone (the share
of the server's pattern engine).

Shapes whose matching must stay linear in their size: an expression of n
groups "(a?)", and n nested optional brackets "[" (a template nested n deep)
and n nested groups "(", each over the text "a", at n and 2n: the time at 2n
is at most 2.5 times the time at n.

Run by `make bench` (as root) after the optimised build in build-bench/.
"""
from __future__ import annotations

import re
import statistics
import sys

from cluster import REPO, can_run, psql, start, stop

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


def timed(folder: str, port: str, *sql: str) -> float:
    """Milliseconds the server took for the last statement, into an emptied
    result table."""
    psql(folder, port, "truncate dbo.sys_regexp_result")
    out = psql(folder, port, r"\timing on", *sql)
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


def main() -> int:
    if not can_run("bench_parse"):
        return 0
    folder, port = start()
    try:
        psql(folder, port, SETUP)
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
        for _ in range(RUNS):
            for name, sql in STATEMENTS.items():
                times[name].append(timed(folder, port, sql))
        median = {name: statistics.median(t) for name, t in times.items()}
        figures = [Figure(f"{name}, median of {RUNS}", TEXTS / ms * 1000, " documents/s")
                   for name, ms in median.items()]
        figures += [
            Figure("documents/s extension / baseline", median["baseline"] / median["extension"],
                   "x", ">=", 1.0),
            # The extension's own time is at most the pattern engine's share.
            Figure("extension - floor", median["extension"] - median["floor"], " ms", "<=",
                   median["regexp share"]),
        ]
        figures += shape_figures(folder, port)
        report(BENCH, figures)
    finally:
        stop(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
