"""pg-cluster's template (QARN_PG_TEMPLATE): made once, in a folder of the
caller's that only root may enter (a checkout under /root, a umask of 077),
and never changed by the clusters copied from it."""
from __future__ import annotations

import hashlib
import os
import subprocess

import pytest

from tests.harness import REPO_ROOT

pytestmark = [pytest.mark.daemon,
              pytest.mark.skipif(os.geteuid() != 0, reason="the server runs as the postgres user")]

PG_CLUSTER = REPO_ROOT / "database-extension/tests/harness/pg-cluster"
PSQL = "/usr/lib/postgresql/15/bin/psql"


def tree_digest(folder) -> str:
    digest = hashlib.sha256()
    for path in sorted(p for p in folder.rglob("*") if p.is_file()):
        digest.update(str(path.relative_to(folder)).encode() + path.read_bytes())
    return digest.hexdigest()


def test_template_in_a_private_folder_is_made_once_and_left_as_it_is(tmp_path):
    private = tmp_path / "private"
    private.mkdir(mode=0o700)
    env = {**os.environ, "QARN_PG_TEMPLATE": str(private / "pg-template")}
    folders = []
    try:
        for table in ("first", "second"):
            started = subprocess.run([PG_CLUSTER, "start", "--"], env=env, capture_output=True,
                                     text=True, preexec_fn=lambda: os.umask(0o077))
            assert started.returncode == 0, started.stderr
            folder, port = started.stdout.split()
            folders.append(folder)
            before = tree_digest(private / "pg-template")
            subprocess.run([PSQL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", folder, "-p", port,
                            "-U", "postgres", "-d", "postgres",
                            "-c", f"create table {table} (x int); checkpoint"], check=True)
            assert tree_digest(private / "pg-template") == before
        assert len([p for p in (private / "pg-template").iterdir() if p.is_dir()]) == 1
    finally:
        for folder in folders:
            subprocess.run([PG_CLUSTER, "stop", folder], check=False)
