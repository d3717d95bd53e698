"""`make stage` lays out a build tree that FROM names; without FROM it stops
before any of its prerequisites has changed anything."""
from __future__ import annotations

import subprocess

from tests.harness import REPO_ROOT
from tests.packaging import own_make_env


def test_stage_without_from_stops_before_changing_anything(tmp_path):
    stage = tmp_path / "stage"
    done = subprocess.run(["make", "-C", str(REPO_ROOT), "stage", f"DESTDIR={stage}"],
                          env=own_make_env(), capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert "stage: FROM=<build dir> is required" in done.stderr
    assert not stage.exists()
