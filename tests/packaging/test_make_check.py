"""`make check` says first what it builds and how long it takes, before
anything of it runs (here under -n: nothing runs)."""
from __future__ import annotations

import os
import subprocess

from tests.harness import REPO_ROOT
from tests.packaging import own_make_env


def test_make_check_says_first_what_it_builds_and_how_long_it_takes():
    done = subprocess.run(["make", "-n", "check"], cwd=REPO_ROOT, env=own_make_env(),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    what, how_long = done.stdout.splitlines()[:2]
    assert what.startswith("make check: ") and "builds everything with the sanitizers into build/" in what
    assert ("optimised tree of the installed-system tests" in what) and (
        ("is not built" in what) == (os.geteuid() != 0)), what
    assert how_long.startswith("make check: a first run takes about ") and " minutes " in how_long
