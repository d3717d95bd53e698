"""The system log right after the install, before any reboot: Debian's own
daemon configuration with the installed conf.d include, and no folder of the
echo probe's pipes yet (tmpfiles.d makes it at boot). Runs inside the staged
system (tests.harness.staged) with empty /run, /var/log and
/var/lib/syslog-ng."""
from __future__ import annotations

import hashlib
import os
import select
import stat
import subprocess
import time
from pathlib import Path

import pytest

from tests.harness.syslog_ng_daemon import DAEMON_PATH, SYSLOG_NG, end_process, wait_until_answering

STOCK_CONFIG = Path("/etc/syslog-ng/syslog-ng.conf")
ECHO_FOLDER = Path("/run/velto-event-diagnostics")
ECHO_IN, ECHO_OUT = ECHO_FOLDER / "echoprobe.in", ECHO_FOLDER / "echoprobe.out"
KERNEL_LOG = Path("/dev/kmsg")
# Ends only a wait for an echo that never comes.
ECHO_TIMEOUT = 120.0


def packaged_md5(path: Path, package: str = "syslog-ng-core") -> str:
    """The checksum dpkg recorded for one of the package's configuration files."""
    listing = subprocess.run(["dpkg-query", "-W", "-f=${Conffiles}", package],
                             check=True, capture_output=True, text=True).stdout
    return next(line.split()[1] for line in listing.splitlines() if line.split()[:1] == [str(path)])


@pytest.fixture
def kernel_log_node():
    """system() reads /dev/kmsg when there is one (each reader keeps its own
    position) and otherwise drains /proc/kmsg, the host's kernel log: the
    private /dev gets the node."""
    try:
        os.mknod(KERNEL_LOG, stat.S_IFCHR | 0o644, os.makedev(1, 11))
    except PermissionError:
        pytest.skip("no CAP_MKNOD: the stock source would drain the host's /proc/kmsg")


@pytest.fixture
def daemon(tmp_path, kernel_log_node):
    """syslog-ng started as the service starts it, in the foreground, once it
    answers on its control socket."""
    assert not ECHO_FOLDER.exists()
    log = tmp_path / "syslog-ng.log"
    with open(log, "wb") as out:
        process = subprocess.Popen([SYSLOG_NG, "-F"], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, env={"PATH": DAEMON_PATH, "TZ": "UTC"})
    try:
        try:
            wait_until_answering(None, lambda: process.poll() is None)
        except AssertionError as error:
            raise AssertionError(f"{error} (status {process.poll()}):\n{log.read_text()}") from None
        yield process
    finally:
        end_process(process)


def echoed(line: bytes) -> bytes:
    """What the echo route writes back for one line written to its input (the
    daemon makes the output pipe when the first line comes)."""
    writer = os.open(ECHO_IN, os.O_WRONLY | os.O_NONBLOCK)
    os.write(writer, line + b"\n")
    os.close(writer)
    deadline = time.monotonic() + ECHO_TIMEOUT
    while not ECHO_OUT.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    reader = os.open(ECHO_OUT, os.O_RDONLY | os.O_NONBLOCK)
    try:
        got = b""
        while line not in got and time.monotonic() < deadline:
            if select.select([reader], [], [], 0.1)[0]:
                got += os.read(reader, 4096)
        return got
    finally:
        os.close(reader)


def test_the_daemon_starts_without_the_echo_folder_and_echoes(daemon):
    assert hashlib.md5(STOCK_CONFIG.read_bytes()).hexdigest() == packaged_md5(STOCK_CONFIG), \
        f"{STOCK_CONFIG} is not the package's own"
    assert Path("/etc/syslog-ng/conf.d/mod-velto.conf").read_text() == \
        Path(os.environ["VELTO_STAGE"], "etc/syslog-ng/conf.d/mod-velto.conf").read_text()
    time.sleep(1)
    assert daemon.poll() is None, "syslog-ng stopped after it had started"
    assert stat.S_IMODE(ECHO_FOLDER.stat().st_mode) == 0o700
    assert stat.S_ISFIFO(ECHO_IN.stat().st_mode)
    assert b"velto echo route 4711" in echoed(b"velto echo route 4711")
