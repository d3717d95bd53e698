"""Throwaway cluster and psql calls shared by the extension's benchmarks."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
COMPONENT = HERE.parent
REPO = COMPONENT.parent
BUILD = REPO / os.environ.get("BENCH_DIR", "build-bench")
MODULE = BUILD / "database-extension" / "module" / "libqarn.so"
# Another build of the module (the landed one) that a benchmark compares
# with, runs alternating between the two; none when unset.
OLD_MODULE = os.environ.get("QARN_BENCH_OLD_MODULE", "")
CLUSTER = COMPONENT / "tests" / "harness" / "pg-cluster"
PGBIN = Path("/usr/lib/postgresql/15/bin")
INSTALL_SQL = COMPONENT / "sql" / "libqarn.sql"
FIXTURE_SQL = COMPONENT / "tests" / "fixture" / "dbo.sql"


def can_run(name: str) -> bool:
    """False (with a note) when not root; exits when the module is missing."""
    if os.geteuid() != 0:
        print(f"{name}: needs root (the cluster runs as postgres); skipped")
        return False
    if not MODULE.exists():
        sys.exit(f"{name}: {MODULE} is missing; run make bench")
    return True


def start(*sql_files: Path, module: Path = MODULE) -> tuple[str, str]:
    """Folder and port of a new cluster with the install script (of
    `module`), the fixture and the given files loaded."""
    out = subprocess.run([str(CLUSTER), "start", str(module), "--", str(INSTALL_SQL), str(FIXTURE_SQL),
                          *map(str, sql_files)], check=True, capture_output=True, text=True).stdout.split()
    return out[0], out[1]


def stop(folder: str) -> None:
    subprocess.run([str(CLUSTER), "stop", folder], check=False)


def psql_outcome(folder: str, port: str, *sql: str, user: str = "postgres",
                 stop_on_error: bool = False) -> subprocess.CompletedProcess:
    """The commands' run, unaligned, tuples only: output and errors."""
    args = [str(PGBIN / "psql"), "-X", "-q", "-A", "-t", "-v", f"ON_ERROR_STOP={int(stop_on_error)}",
            "-h", folder, "-p", port, "-U", user, "-d", "postgres"]
    for s in sql:
        args += ["-c", s]
    return subprocess.run(args, check=stop_on_error, capture_output=True, text=True)


def psql(folder: str, port: str, *sql: str, user: str = "postgres") -> str:
    """Output of the commands, which must all succeed."""
    return psql_outcome(folder, port, *sql, user=user, stop_on_error=True).stdout.strip()
