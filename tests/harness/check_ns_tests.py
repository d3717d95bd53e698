"""Checks, over a built tree, that every test run through the namespace
runner is labelled "ns", that each test so labelled is reported as skipped
when run without root, and that the developers' notes' label example selects them.

    check_ns_tests.py SOURCE_DIR BUILD_DIR

The runners themselves (nsrun, nsrun-gtest and the staged-install runner
tests.harness.staged) are tried as an ordinary user from a copy in a
temporary folder (the checkout may not be readable to that user).
"""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

NS_LABEL_EXAMPLE = "ctest --test-dir build -L '^ns$'"
RUNNERS = ("nsrun", "nsrun-gtest")
# The staged-install runner, a module of the harness package.
STAGED_RUNNER_FILES = ("tests/__init__.py", "tests/harness/__init__.py", "tests/harness/staged.py")
SKIP_STATUS = 77
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def listed_tests(build: Path, *selection: str) -> dict[str, dict]:
    out = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1", *selection],
                         check=True, capture_output=True, text=True).stdout
    return {t["name"]: t for t in json.loads(out)["tests"]}


def properties(test: dict) -> dict:
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def label_problems(source: Path, build: Path) -> list[str]:
    problems = []
    every = listed_tests(build)
    through_runner = {name for name, t in every.items()
                      if Path(t["command"][0]).name in RUNNERS}
    if not through_runner:
        problems.append("no test runs through the namespace runner")
    if NS_LABEL_EXAMPLE not in (source / "DEVELOPERS.md").read_text():
        problems.append(f"DEVELOPERS.md: no label example {NS_LABEL_EXAMPLE!r}")
    # The example selects them all; tests that reach the runner by a launcher
    # of their own carry the label and the skip status too.
    # CTest adds the setups of the fixtures that selected tests require.
    selected = {name for name, t in listed_tests(build, "-L", "^ns$").items()
                if "FIXTURES_SETUP" not in properties(t)}
    for name in sorted(through_runner - selected):
        problems.append(f"{name}: runs through nsrun without the label 'ns'")
    for name in sorted(selected):
        if properties(every[name]).get("SKIP_RETURN_CODE") != SKIP_STATUS:
            problems.append(f"{name}: label 'ns' without SKIP_RETURN_CODE {SKIP_STATUS}")
    return problems


def runner_problems(source: Path) -> list[str]:
    prefix = NOBODY if os.geteuid() == 0 else []
    cases = [
        # (argv after the runner, expected status, text expected in the output)
        (["nsrun", "--tmpfs", "/etc/torvik", "--", "/bin/true"], SKIP_STATUS, "needs root"),
        (["nsrun-gtest", "--tmpfs", "/etc/torvik", "--", "/bin/true"], SKIP_STATUS, "needs root"),
        (["nsrun-gtest", "--tmpfs", "/etc/torvik", "--", "/bin/echo", "--gtest_list_tests"], 0,
         "--gtest_list_tests"),
        # Before it reads the stage, which only root builds.
        (["/usr/bin/python3", "-m", "tests.harness.staged", "/nonexistent/stage", "--", "/bin/true"],
         SKIP_STATUS, "needs root"),
    ]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        for runner in RUNNERS:
            shutil.copy2(source / "tests/harness" / runner, tmp)
        for file in STAGED_RUNNER_FILES:
            (Path(tmp) / file).parent.mkdir(mode=0o755, parents=True, exist_ok=True)
            shutil.copy2(source / file, Path(tmp) / file)
        for argv, status, text in cases:
            program = argv[0] if argv[0].startswith("/") else f"{tmp}/{argv[0]}"
            done = subprocess.run([*prefix, program, *argv[1:]],
                                  capture_output=True, text=True, cwd=tmp)
            if done.returncode != status or text not in done.stdout + done.stderr:
                problems.append(f"as an ordinary user {argv}: status {done.returncode},"
                                f" output {done.stdout + done.stderr!r}")
    return problems


def main() -> int:
    source, build = map(Path, sys.argv[1:3])
    problems = label_problems(source, build) + runner_problems(source)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
