"""Throwaway cluster and psql calls shared by the extension's benchmarks."""
from __future__ import annotations

import json
import os
import re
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
PEERS = COMPONENT / "tests" / "peers"


def build_type(module: Path) -> str:
    """CMAKE_BUILD_TYPE of the build tree the module lies in, "unknown" when
    no tree holds it."""
    for folder in module.resolve().parents:
        cache = folder / "CMakeCache.txt"
        if cache.exists():
            found = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache.read_text(errors="replace"), re.M)
            return found.group(1) if found and found.group(1) else "unknown"
    return "unknown"


def labelled(name: str) -> str:
    """The benchmark's name with what its figures were taken on: the build
    type of the module and the machine's load."""
    return f"{name} ({build_type(MODULE)} build, load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)"


def can_run(name: str) -> bool:
    """False (with a note) when not root, or when a module it would measure
    is a Debug build, whose figures tell nothing of the optimised module;
    exits when the module is missing."""
    if os.geteuid() != 0:
        print(f"{name}: needs root (the cluster runs as postgres); skipped")
        return False
    if not MODULE.exists():
        sys.exit(f"{name}: {MODULE} is missing; run make bench")
    for module in [MODULE] + ([Path(OLD_MODULE)] if OLD_MODULE else []):
        kind = build_type(module)
        print(f"{name}: {module} is a {kind} build")
        if kind == "Debug":
            print(f"{name}: refused: a Debug build measures nothing of the optimised module; run make bench")
            return False
    return True


def start(*sql_files: Path, module: Path = MODULE) -> tuple[str, str]:
    """Folder and port of a new cluster with the install script (of
    `module`), the fixture and the given files loaded."""
    out = subprocess.run([str(CLUSTER), "start", str(module), "--", str(INSTALL_SQL), str(FIXTURE_SQL),
                          *map(str, sql_files)], check=True, capture_output=True, text=True).stdout.split()
    return out[0], out[1]


def start_peer(script: str, config: object, folder: Path) -> tuple[subprocess.Popen, str]:
    """A scripted peer of the tests (tests/peers/<script>.py) with its
    configuration, logging into `folder`, and the port it listens on."""
    path = folder / f"{script}.json"
    path.write_text(json.dumps(config))
    peer = subprocess.Popen(["/usr/bin/python3", "-u", str(PEERS / f"{script}.py"), str(path), str(folder)],
                            stdout=subprocess.PIPE, text=True)
    return peer, peer.stdout.readline().strip()


def stop(folder: str) -> None:
    subprocess.run([str(CLUSTER), "stop", folder], check=False)


def psql_outcome(folder: str, port: str, *sql: str, user: str = "postgres",
                 stop_on_error: bool = False, database: str = "postgres") -> subprocess.CompletedProcess:
    """The commands' run, unaligned, tuples only: output and errors."""
    args = [str(PGBIN / "psql"), "-X", "-q", "-A", "-t", "-v", f"ON_ERROR_STOP={int(stop_on_error)}",
            "-h", folder, "-p", port, "-U", user, "-d", database]
    for s in sql:
        args += ["-c", s]
    return subprocess.run(args, check=stop_on_error, capture_output=True, text=True)


def psql(folder: str, port: str, *sql: str, user: str = "postgres", database: str = "postgres") -> str:
    """Output of the commands, which must all succeed."""
    return psql_outcome(folder, port, *sql, user=user, stop_on_error=True, database=database).stdout.strip()


def database_in(folder: str, port: str, encoding: str) -> str:
    """A new database of the cluster in `encoding` with the install script
    and the fixture loaded, as the cluster's own database has them."""
    name = "bench_" + encoding.lower()
    psql(folder, port, f"create database {name} encoding '{encoding}' lc_collate 'C' lc_ctype 'C' "
                       f"template template0")
    module = next(Path(folder).glob("libqarn*.so"))
    script = INSTALL_SQL.read_text().replace("MODULE_PATHNAME", str(module.with_suffix("")))
    psql(folder, port, script + FIXTURE_SQL.read_text(), database=name)
    return name
