#!/usr/bin/python3
"""Grammar parse throughput: xp_parse_tab_inner over 10,000 texts against
the same rows written by one INSERT with regexp_matches, on a throwaway
cluster. Also timed: a PL/pgSQL loop writing those rows one static INSERT
each (the floor of one INSERT per row) and regexp_matches alone (the share
of the server's pattern engine).

Run by `make bench` (as root) after the optimised build in build-bench/.
"""
from __future__ import annotations

import re
import statistics
import sys

from cluster import can_run, psql, start, stop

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


def timed(folder: str, port: str, sql: str) -> float:
    """Milliseconds the server took, into an emptied result table."""
    psql(folder, port, "truncate dbo.sys_regexp_result")
    out = psql(folder, port, r"\timing on", sql)
    return float(re.findall(r"Time: ([\d.]+) ms", out)[-1])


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
        for name, ms in median.items():
            print(f"{name:12}: median {ms:8.1f} ms of {RUNS} ({TEXTS / ms * 1000:9.0f} documents/s)")
        ratio = median["baseline"] / median["extension"]
        own = median["extension"] - median["floor"]
        verdict = "target met" if ratio >= 1.0 else "target missed"
        print(f"documents/s extension/baseline: {ratio:.2f} (target >= 1.0): {verdict}")
        verdict = "target met" if own <= median["regexp share"] else "target missed"
        print(f"extension - floor: {own:.1f} ms (target <= regexp share {median['regexp share']:.1f} ms): {verdict}")
    finally:
        stop(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
