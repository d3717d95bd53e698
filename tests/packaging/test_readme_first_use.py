"""The "First use" of each component README, run as written inside the
staged system with the platform stand-ins as `make install-stand-ins` lays
them (what a machine that followed the root README's install has): its
shell blocks in order, in one shell, in an empty folder, as root and as the
account the README names; what they print must be its text blocks. Taken
from the READMEs themselves, so the two cannot drift apart. The database
extension's runs against a cluster that Debian's own tools make, with their
stock client authentication (a peer's account name is its role), at the
default socket."""
from __future__ import annotations

import os
import re
import subprocess
import tempfile
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT

# README -> the accounts its first use runs as: root and the one it names
# (any user: uid 1000)
READMES = {
    "events/README.md": ("root", "uid 1000"),
    "device-access/README.md": ("root", "uid 1000"),
    "database-extension/README.md": ("root", "postgres"),
}
BLOCK = re.compile(r"^```(sh|text)\n(.*?)^```$", re.S | re.M)
# What the extension's README says root puts before each command, and the
# account postgres leaves out.
AS_POSTGRES = "runuser -u postgres -- "
PG_VERSION = "15"
CLUSTER = "main"


def first_use(readme: str) -> tuple[str, str]:
    """(script, expected output) of the README's First use section."""
    text = (REPO_ROOT / readme).read_text()
    section = re.search(r"^## First use\n(.*?)(?=^## )", text, re.S | re.M)
    assert section, f"{readme}: no First use section"
    blocks = BLOCK.findall(section.group(1))
    script = "".join(body for kind, body in blocks if kind == "sh")
    expected = "".join(body for kind, body in blocks if kind == "text")
    assert script and expected, f"{readme}: First use without commands or output"
    return script, expected


def account_argv(account: str, folder: Path) -> tuple[list[str], dict[str, str]]:
    """The command prefix and environment of a shell of the account, in `folder`."""
    env = dict(os.environ)
    if account == "root":
        return [], env
    if account == "postgres":
        return ["runuser", "-u", "postgres", "--"], dict(env, HOME="/var/lib/postgresql")
    uid = int(account.split()[1])
    os.chown(folder, uid, uid)
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"], dict(env, HOME=str(folder))


@pytest.fixture(scope="module")
def debian_cluster():
    """A cluster of Debian's own tools at the default socket, no TCP (the
    machine's ports are not this test's); its folders are the runner's
    tmpfs (tests/packaging/CMakeLists.txt)."""
    for folder in ("/etc/postgresql", "/var/lib/postgresql", "/var/log/postgresql", "/run/postgresql"):
        subprocess.run(["chown", "postgres:postgres", folder], check=True)
    os.chmod("/run/postgresql", 0o2775)
    made = subprocess.run(["pg_createcluster", "-p", "5432", "-o", "listen_addresses=", "--start",
                           PG_VERSION, CLUSTER], capture_output=True, text=True, timeout=600)
    assert made.returncode == 0, made.stdout + made.stderr
    try:
        hba = Path(f"/etc/postgresql/{PG_VERSION}/{CLUSTER}/pg_hba.conf").read_text()
        assert re.search(r"^local\s+all\s+postgres\s+peer$", hba, re.M), hba
        yield
    finally:
        subprocess.run(["pg_ctlcluster", PG_VERSION, CLUSTER, "stop", "-m", "immediate"],
                       capture_output=True, timeout=120)


@pytest.mark.parametrize("readme, account", [(r, a) for r, accounts in READMES.items() for a in accounts])
def test_first_use_runs_as_written(request, readme, account):
    script, expected = first_use(readme)
    if readme.startswith("database-extension/"):
        request.getfixturevalue("debian_cluster")
        if account == "postgres":
            assert AS_POSTGRES in script
            script = script.replace(AS_POSTGRES, "")
    with tempfile.TemporaryDirectory(dir="/tmp") as folder:
        os.chmod(folder, 0o755)
        prefix, env = account_argv(account, Path(folder))
        done = subprocess.run([*prefix, "bash", "-e", "-c", script], cwd=folder, env=env,
                              capture_output=True, text=True, timeout=120)
    try:
        assert (done.returncode, done.stdout, done.stderr) == (0, expected, ""), done.stderr
    finally:
        if readme.startswith("database-extension/"):
            # The next account's first use starts without the extension.
            subprocess.run([*AS_POSTGRES.split(), "psql", "-X", "-q", "-d", "postgres", "-c",
                            "DROP EXTENSION IF EXISTS libqarn"], cwd="/", capture_output=True, timeout=120)
