"""The optimised build behind the staged install treats every warning as an
error, so a new warning fails the tests of the installed system; configuring
it again leaves every compile command as it was."""
from __future__ import annotations

import json
import shlex
import subprocess

from tests.harness import REPO_ROOT
from tests.packaging import STAGE_BUILD, own_make_env


def test_every_compile_of_the_optimised_build_has_warnings_as_errors():
    commands = json.loads((STAGE_BUILD / "compile_commands.json").read_text())
    assert commands
    lenient = [c["file"] for c in commands
               if "-Werror" not in (c.get("arguments") or shlex.split(c["command"]))]
    assert not lenient


def test_a_second_configure_changes_no_compile_command(tmp_path):
    # Each `make install` configures the optimised build again: a compile
    # command that changed would rebuild its object with no source changed.
    build = tmp_path / "build"

    def configure() -> list[dict]:
        done = subprocess.run(["make", "-s", "-C", str(REPO_ROOT), "configure-install",
                               f"RELEASE_DIR={build}"], env=own_make_env(),
                              capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stdout + done.stderr
        return json.loads((build / "compile_commands.json").read_text())

    first = configure()
    assert first
    changed = [c["file"] for c, again in zip(first, configure()) if c != again]
    assert not changed
