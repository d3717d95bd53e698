"""The shared benchmark report: figure and verdict lines, native figures
read from a benchmark's output, and the summary of a run."""
from __future__ import annotations

import io
import json
import re
import subprocess

import pytest

from tests.harness import REPO_ROOT, SYSTEM_PYTHON
from tests.harness.bench_report import Figure, report, summary


@pytest.mark.parametrize("figures, verdict_line", [
    ([Figure("ratio", 1.2, "x", "<=", 1.3)],
     "demo: target met: ratio = 1.2x (target <= 1.3x)"),
    ([Figure("ratio", 1.2, "x", "<=", 1.3), Figure("share", 0.4, "x", ">=", 0.5)],
     "demo: target missed: share = 0.4x (target >= 0.5x)"),
    ([Figure("ratio", 1.2, "x", "<=", 1.3), Figure("share", 0.6, "x", ">=", 0.5)],
     "demo: target met: all 2 targets"),
    ([Figure("rate", 12345.0, " msg/s")], "demo: no target"),
])
def test_report_prints_figures_then_one_verdict_and_records_them(tmp_path, monkeypatch,
                                                                  figures, verdict_line):
    records = tmp_path / "figures.jsonl"
    monkeypatch.setenv("VELTO_BENCH_REPORT", str(records))
    out = io.StringIO()
    report("demo", figures, out=out)
    lines = out.getvalue().splitlines()
    assert lines[-1] == verdict_line
    assert len(lines) == len(figures) + 1
    assert [json.loads(line)["name"] for line in records.read_text().splitlines()] == \
        [f.name for f in figures]


def run_native(tmp_path, script: str):
    records = tmp_path / "figures.jsonl"
    done = subprocess.run([SYSTEM_PYTHON, "-m", "tests.harness.bench_report", "run", "native", "--",
                           "bash", "-c", script], capture_output=True, text=True, cwd=REPO_ROOT,
                          env={"VELTO_BENCH_REPORT": str(records), "PATH": "/usr/bin:/bin",
                               "VELTO_BENCH_BUILD_TYPE": "Release"})
    return done, records


def test_native_figures_are_reported_and_other_output_passes(tmp_path):
    done, records = run_native(tmp_path, r"echo 'BM_Case 12 ns'; "
                               r"printf '\e[m@figure\tlib / raw\t2.5\tx\t<=\t2\n'; "
                               r"printf '@figure\tcount\t7\t\t\t0\n'")
    assert done.returncode == 0
    *lines, verdict_line = done.stdout.splitlines()
    assert lines == ["BM_Case 12 ns", "\x1b[m", "  lib / raw = 2.5x (target <= 2x)", "  count = 7"]
    # The verdict tells the build type and the load it holds for.
    conditions = r"\(build Release, \d+ cores, load \d+\.\d\)"
    assert re.fullmatch(r"native: target missed: lib / raw = 2\.5x \(target <= 2x\) " + conditions, verdict_line)
    out = io.StringIO()
    summary(records, out=out)
    table = out.getvalue()
    assert "lib / raw" in table and "MISSED" in table and "2 figures, 1 targets missed" in table
    assert re.search(conditions[2:-2], table)


def test_failed_native_run_keeps_its_status_and_gives_no_verdict(tmp_path):
    done, records = run_native(tmp_path, r"printf '@figure\tr\t1\tx\t<=\t2\n'; exit 3")
    assert done.returncode == 3
    assert "target" not in done.stdout and not records.exists()


def test_every_benchmark_reports_through_the_shared_report():
    # Native benchmarks are the velto_benchmark targets; other programs under
    # bench/ are baselines that a benchmark runs.
    native = [path for cmake in sorted(REPO_ROOT.glob("**/bench/CMakeLists.txt"))
              if "velto_benchmark(" in cmake.read_text()
              for path in sorted(cmake.parent.glob("*.cpp"))]
    python = sorted(REPO_ROOT.glob("*/bench/bench_*.py"))
    assert native and python
    for path in native:
        assert "velto_test::bench_figure(" in path.read_text(), path
    for path in python:
        assert "report(" in path.read_text() and "bench_report" in path.read_text(), path
