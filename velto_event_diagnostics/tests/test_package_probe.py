"""The package checker over a fixture package status, one child per case:
the package library reads its configuration (APT_CONFIG) when imported."""
from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT, SYSTEM_PYTHON

from .ns_child import printed

CHILD = r'''
import asyncio, syslog
syslog.openlog = syslog.syslog = lambda *args: None
from velto_event_diagnostics.logger import logger
logger.configure("DEBUG", "/nonexistent/report")
from velto_event_diagnostics.utils.account_lock import AccountLock

async def block_users():
    print("BLOCK_USERS", flush=True)
AccountLock.block_users = staticmethod(block_users)

from velto_event_diagnostics.checkers.package_probe import PackageProbe
try:
    asyncio.run(PackageProbe.check())
except Exception as exc:
    print("RAISED", type(exc).__module__, type(exc).__name__, flush=True)
'''


def entry(name: str, status: str = "install ok installed", depends: str | None = None) -> str:
    lines = [f"Package: {name}", f"Status: {status}", "Priority: optional", "Section: admin",
             "Maintainer: Nobody <nobody@example.org>", "Architecture: all", "Version: 1.0"]
    if depends:
        lines.append(f"Depends: {depends}")
    lines.append("Description: fixture package")
    return "\n".join(lines) + "\n\n"


SOUND = {name: entry(name) for name in ("syslog-ng", "syslog-ng-mod-velto", "auditd")}
BROKEN_SYSLOG_NG = entry("syslog-ng", depends="no-such-library")


def run_probe(tmp_path: Path, status: str | None) -> list[str]:
    status_path = tmp_path / "status"
    if status is None:
        status_path.mkdir()
    else:
        status_path.write_text(status)
    for directory in ("lists/partial", "cache/archives/partial", "sources.list.d"):
        (tmp_path / directory).mkdir(parents=True)
    (tmp_path / "sources.list").write_text("")
    config = tmp_path / "apt.conf"
    config.write_text(
        f'Dir::State::status "{status_path}";\n'
        f'Dir::State::lists "{tmp_path}/lists/";\n'
        f'Dir::Cache "{tmp_path}/cache/";\n'
        f'Dir::Etc::sourcelist "{tmp_path}/sources.list";\n'
        f'Dir::Etc::sourceparts "{tmp_path}/sources.list.d/";\n')
    done = subprocess.run([SYSTEM_PYTHON, "-c", CHILD], capture_output=True, text=True, timeout=60,
                          env={"PATH": "/usr/bin:/bin", "PYTHONPATH": str(REPO_ROOT),
                               "APT_CONFIG": str(config)})
    assert done.returncode == 0, done.stderr
    return printed(done.stdout)


@pytest.mark.parametrize("status, expected", [
    pytest.param("".join(SOUND.values()), [], id="all-sound"),
    pytest.param(SOUND["syslog-ng"] + SOUND["syslog-ng-mod-velto"]
                 + entry("auditd", "install ok half-configured"), [], id="half-configured-is-sound"),
    pytest.param(BROKEN_SYSLOG_NG + SOUND["syslog-ng-mod-velto"],
                 ["critical: syslog-ng package is broken",
                  "critical: auditd package is not installed", "BLOCK_USERS"],
                 id="broken-and-absent"),
    pytest.param(BROKEN_SYSLOG_NG + entry("auditd", "deinstall ok config-files"),
                 ["critical: syslog-ng package is broken",
                  "critical: syslog-ng-mod-velto package is not installed",
                  "critical: auditd package is not installed", "BLOCK_USERS"],
                 id="none-sound"),
    pytest.param(None, ["RAISED apt_pkg Error"], id="status-unreadable"),
])
def test_package_states(tmp_path, status, expected):
    assert run_probe(tmp_path, status) == expected
