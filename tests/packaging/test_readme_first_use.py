"""The "First use" of each component README, run as written inside the
staged system: its shell blocks in order, in one shell, in an empty folder;
what they print must be its text blocks. Taken from the READMEs themselves,
so the two cannot drift apart."""
from __future__ import annotations

import os
import re
import subprocess

import pytest

from tests.harness import REPO_ROOT
from tests.packaging.cluster import Cluster

# README -> whether its commands talk to a database server
READMES = {
    "events/README.md": False,
    "device-access/README.md": False,
    "database-extension/README.md": True,
}
BLOCK = re.compile(r"^```(sh|text)\n(.*?)^```$", re.S | re.M)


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


@pytest.mark.parametrize("readme", READMES)
def test_first_use_runs_as_written(tmp_path, readme):
    script, expected = first_use(readme)
    env = dict(os.environ)
    cluster = Cluster() if READMES[readme] else None
    try:
        if cluster:
            env.update(cluster.client_env())
        done = subprocess.run(["bash", "-e", "-c", script], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=120)
    finally:
        if cluster:
            cluster.stop()
    assert (done.returncode, done.stdout) == (0, expected), done.stderr
