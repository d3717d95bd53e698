"""The commit part of the zolk-adm benchmark compares programs round by
round: a round's ratio means something only when both sides did the same
work."""
from __future__ import annotations

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "device-access" / "bench"))
from bench_zolk_adm import COMMIT_RUNS, commit_round  # noqa: E402


@pytest.mark.parametrize("names", [["commit"], ["commit", "baseline"]])
@pytest.mark.parametrize("runs", [COMMIT_RUNS, 8, 1])
def test_every_program_of_a_round_commits_the_same_change_and_each_round_changes_the_files(names, runs):
    rounds = [commit_round(run, names) for run in range(runs)]
    for flip, order in rounds:
        assert sorted(order) == sorted(names)
        assert flip in (0, 1)
    # One program after another within a round finds the same files (put
    # back); from one round to the next the variant changes.
    assert all(a[0] != b[0] for a, b in zip(rounds, rounds[1:]))
    if runs >= 4:
        for name in names:
            firsts = [flip for flip, order in rounds if order[0] == name]
            # First as often as any other program, on each variant.
            assert abs(len(firsts) - runs / len(names)) <= 1, (name, rounds)
            assert {0, 1} <= set(firsts) or len(names) == 1, (name, rounds)
