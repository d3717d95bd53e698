"""Running a checker scenario as a child in a private mount namespace, with
the recording stand-ins bound over the programs that the checkers start."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Mapping

from tests.harness import HARNESS_DIR, REPO_ROOT, SYSTEM_PYTHON, nsrun_argv
from velto_event_diagnostics.utils.run_dir import RUN_DIR

from .conftest import unstamp

RECORD_CMD = HARNESS_DIR / "record-cmd"
# Bound first, so that no scenario can reach the real programs.
STUB_BINDS = [(str(RECORD_CMD), "/usr/bin/systemctl"), (str(RECORD_CMD), "/usr/sbin/auditctl"),
              (str(RECORD_CMD), "/usr/sbin/syslog-ng-ctl")]

# Keeps the records off the host's system log.
PRELUDE = r'''
import asyncio, os, sys, syslog
syslog.openlog = syslog.syslog = lambda *args: None
'''


def install_python(stage: Path, *make_args: str) -> None:
    """`make install-python` of the checkout into `stage`."""
    # A fresh make, not a part of the one that may be running the tests.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    subprocess.run(["make", "-s", "-C", str(REPO_ROOT), "install-python", f"DESTDIR={stage}",
                    *make_args], check=True, timeout=120, env=env)


def printed(stdout: str) -> list[str]:
    """Output lines, a record's time stamp dropped ("level: text"), its
    continuation lines joined to it by "\\n" as the report writes them."""
    folded = "\n".join(unstamp(stdout)).replace("\n    ", "\\n")
    return [line.removeprefix("[T] ") for line in folded.splitlines()]


def run_in_namespace(workdir: Path, body: str, binds: list[tuple[str, str]], *,
                     env: Mapping[str, str] | None = None, args: tuple[str, ...] = (),
                     timeout: float = 60,
                     wrapper: tuple[str, ...] = ()) -> subprocess.CompletedProcess:
    """Run PRELUDE + `body` with Debian's interpreter in a fresh namespace;
    the checkout is on PYTHONPATH unless `env` names one. `wrapper`: a
    command inside the namespace that runs the interpreter's command line."""
    script = workdir / "child.py"
    script.write_text(PRELUDE + body)
    # The tool's run-time folder (its lock, the rules handed to auditctl).
    run_dir = workdir / "run-dir"
    run_dir.mkdir(exist_ok=True)
    full_env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(REPO_ROOT), **(env or {})}
    return subprocess.run(
        nsrun_argv([*wrapper, SYSTEM_PYTHON, script, *args],
                   bind=STUB_BINDS + [(str(run_dir), str(RUN_DIR))] + list(binds)),
        capture_output=True, text=True, env=full_env, timeout=timeout)


FIXTURE_HASH = "$6$salt$0123456789abcdef"
# name, uid; "marker" stays last so that children can tell the fixture /etc.
FIXTURE_ACCOUNTS = [("root", 0), ("alice", 1000), ("bob", 1001), ("marker", 999)]
ORDINARY = ["alice", "bob"]


def write_accounts(etc: Path) -> None:
    """Fixture account files; the group file names "adm", which the stock
    log-daemon configuration refers to."""
    etc.mkdir(parents=True, exist_ok=True)
    (etc / "passwd").write_text(
        "".join(f"{n}:x:{u}:{u}::/home/{n}:/bin/bash\n" for n, u in FIXTURE_ACCOUNTS))
    (etc / "shadow").write_text(
        "".join(f"{n}:{FIXTURE_HASH}:19000:0:99999:7:::\n" for n, _ in FIXTURE_ACCOUNTS))
    (etc / "shadow").chmod(0o640)
    (etc / "group").write_text("root:x:0:\nadm:x:4:\nvelto-admin:x:4242:\n")
    for name in ("nsswitch.conf", "login.defs"):
        if Path(f"/etc/{name}").exists():
            (etc / name).write_bytes(Path(f"/etc/{name}").read_bytes())


def locked_accounts(etc: Path) -> list[str]:
    return sorted(line.split(":")[0] for line in (etc / "shadow").read_text().splitlines()
                  if line.split(":")[1].startswith("!"))


GUARD_FIXTURE_ETC = r'''
if "marker" not in open("/etc/passwd").read().splitlines()[-1]:
    sys.exit("/etc is not the fixture")
'''
