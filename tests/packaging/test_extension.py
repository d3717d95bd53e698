"""The installed database extension, loaded both ways into one throwaway
cluster: CREATE EXTENSION in one database, the plain script in another."""
from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from tests.packaging.cluster import Cluster

SHAREDIR = Path(subprocess.run(["/usr/lib/postgresql/15/bin/pg_config", "--sharedir"],
                               check=True, capture_output=True, text=True).stdout.strip())
PLAIN_SCRIPT = SHAREDIR / "contrib/libqarn.sql"
EXTENSION_DIR = SHAREDIR / "extension"

FUNCTIONS = ("SELECT p.oid::regprocedure, p.prorettype::regtype, p.prosecdef, p.proconfig,"
             " p.proacl FROM pg_proc p WHERE p.proname LIKE 'xp\\_%' ORDER BY 1::text")


@pytest.fixture(scope="module")
def cluster():
    db = Cluster()
    try:
        for name in ("by_extension", "by_script"):
            db.query("postgres", f"CREATE DATABASE {name}")
        db.query("by_extension", "CREATE EXTENSION libqarn")
        db.psql("by_script", "-f", str(PLAIN_SCRIPT))
        yield db
    finally:
        db.stop()


def test_both_ways_give_the_same_functions_grants_and_revokes(cluster):
    by_extension = cluster.query("by_extension", FUNCTIONS)
    declared = PLAIN_SCRIPT.read_text().count("CREATE OR REPLACE FUNCTION")
    assert len(by_extension.splitlines()) == declared > 0
    assert by_extension == cluster.query("by_script", FUNCTIONS)
    # The revokes hold: only the owner may run the configuration functions.
    assert "xp_setconfparam(text,text)|integer|f||{postgres=X/postgres}" in by_extension


def test_extension_version_is_the_reported_version_and_functions_run(cluster):
    version = cluster.query("by_extension", "SELECT extversion FROM pg_extension"
                            " WHERE extname = 'libqarn'").strip()
    assert cluster.query("by_extension", "SELECT xp_getversion()").strip() == version
    assert cluster.query("by_script", "SELECT xp_getversion()").strip() == version
    assert (EXTENSION_DIR / f"libqarn--{version}.sql").is_file()


def test_extension_is_whole_and_for_superusers_only(cluster):
    members = cluster.query("by_extension", "SELECT count(*) FROM pg_depend d JOIN pg_extension e"
                            " ON d.refobjid = e.oid WHERE e.extname = 'libqarn' AND d.deptype = 'e'")
    assert int(members) == PLAIN_SCRIPT.read_text().count("CREATE OR REPLACE FUNCTION")
    cluster.query("postgres", "CREATE ROLE app_owner LOGIN")
    refused = cluster.psql("postgres", "-c", "SET ROLE app_owner; CREATE EXTENSION libqarn",
                           check=False)
    assert "permission denied to create extension" in refused.stderr
    # psql refuses the extension's own script.
    direct = cluster.psql("postgres", "-f", str(EXTENSION_DIR / "libqarn--2.1.0.0.sql"), check=False)
    assert "CREATE EXTENSION libqarn" in direct.stdout + direct.stderr
    assert cluster.query("postgres", FUNCTIONS) == ""
