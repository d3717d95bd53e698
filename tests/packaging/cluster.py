"""A throwaway PostgreSQL cluster for the tests of the installed extension
(database-extension/tests/harness/pg-cluster, no module copied: the server
loads the installed one)."""
from __future__ import annotations

import subprocess

from tests.harness import REPO_ROOT

PG_CLUSTER = REPO_ROOT / "database-extension/tests/harness/pg-cluster"
PSQL = "/usr/lib/postgresql/15/bin/psql"


class Cluster:
    def __init__(self) -> None:
        started = subprocess.run([PG_CLUSTER, "start", "--"], check=True,
                                 capture_output=True, text=True)
        self.folder, self.port = started.stdout.split()

    def client_env(self) -> dict[str, str]:
        """What a client needs to reach the cluster."""
        return {"PGHOST": self.folder, "PGPORT": self.port}

    def psql(self, database: str, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        return subprocess.run([PSQL, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.folder,
                               "-p", self.port, "-U", "postgres", "-d", database, *args],
                              check=check, capture_output=True, text=True)

    def query(self, database: str, sql: str) -> str:
        return self.psql(database, "-c", sql).stdout

    def stop(self) -> None:
        subprocess.run([PG_CLUSTER, "stop", self.folder], check=False)
