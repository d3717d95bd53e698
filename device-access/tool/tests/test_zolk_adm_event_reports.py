"""Reports through the real events library on a machine without systemd and
without a running log daemon: the restart that a new event type asks for
cannot happen, and every report is still sent to the system log.

Runs in a namespace runner of its own (see CMakeLists.txt): /etc is an
overlay whose writes vanish (the events library's override and audit rules
files), /dev is private (the test listens on /dev/log), and
/var/lib/syslog-ng is empty (no daemon to tell to reload).
"""
import fcntl
import json
import os
import re
import signal
import socket
import time
from pathlib import Path

import pytest

from runner_guard import outside_runner
from zolk_adm_harness import ADMIN_CONF, DEVICES_CFG, finish, zolk_bed  # noqa: F401 (fixture)

# The real systemctl, which fails without systemd.
PLAIN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
RESTART_FAILED = [
    "veltoevents: failed to restart logging daemon: systemctl restart syslog-ng exited with status 1; "
    "reload through /var/lib/syslog-ng/syslog-ng.ctl: No such file or directory",
    "vlev_restart_daemons_if_need(), -1",
]
# Two rules in the old format that convert -f rewrites one after the other.
OLD_RULES = (
    'old1 : { type = "block"; enabled = false; expressions = ( "ENV{ID_SERIAL_SHORT}==\\"0123\\"" ); };\n'
    'old3 : { type = "allow"; enabled = true; expressions = ( "ENV{ID_SERIAL_SHORT}==\\"4567\\"" ); };\n'
)


@pytest.fixture
def system_log():
    """A datagram listener on /dev/log; yields a function returning the
    (type, zolk_name) of every record received so far."""
    refusal = outside_runner("/etc", "/dev")
    assert refusal is None, refusal
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind("/dev/log")
    listener.setblocking(False)

    def received() -> list[tuple[str, str]]:
        out = []
        while True:
            try:
                record = listener.recv(65536).decode("utf-8", "surrogateescape")
            except BlockingIOError:
                return out
            fields = dict(re.findall(r' (type|zolk_name)="([^"]*)"', record))
            out.append((fields.get("type", ""), fields.get("zolk_name", "")))

    yield received
    listener.close()
    Path("/dev/log").unlink()


def restart_lines(result) -> list[str]:
    """The events library's and zolk-adm's lines about the restart."""
    return [line for line in result.raw_stderr.splitlines() if "restart" in line]


def events_tree(root: Path) -> Path:
    """The event settings folder with only the shipped custom events group."""
    group = root / "events" / "event-settings" / "custom-events"
    group.mkdir(parents=True)
    (group / "custom-events").write_text(json.dumps(
        {"is-custom": "1", "group-params": {"name_en": "Custom events", "name_ru": "Свои события"}}))
    return root / "events"


def test_every_report_of_a_new_event_type_is_sent_though_the_log_daemon_cannot_restart(zolk_bed, system_log):
    tree = events_tree(zolk_bed.root)
    zolk_bed.write_devices(OLD_RULES)
    # One process: the first report defines the type, the second finds it.
    result = zolk_bed.run("-f", "rules", "convert", events=tree, env={"PATH": PLAIN_PATH})
    assert (result.stdout, result.status) == ("", 0)
    assert restart_lines(result) == RESTART_FAILED, result.raw_stderr
    assert "already exists" not in result.raw_stderr
    assert system_log() == [("zolk-device-changed", "old1"), ("zolk-device-changed", "old3")]
    assert (tree / "event-settings/custom-events/zolk-device-changed").is_file()

    # Another process, another new type.
    result = zolk_bed.run("rules", "add", "r1", "allow,serial=ABC", events=tree, env={"PATH": PLAIN_PATH})
    assert (result.stdout, result.status) == ("r1\n", 0)
    assert restart_lines(result) == RESTART_FAILED, result.raw_stderr
    assert system_log() == [("zolk-device-added", "r1")]
    assert "r1 :" in zolk_bed.text(DEVICES_CFG)


def test_a_restart_of_the_log_daemon_that_hangs_holds_up_no_other_command(zolk_bed, system_log):
    """The first report of the state event type restarts the log daemon, and
    its systemctl hangs: the switch is saved and committed, and its lock let
    go, before that report, so a commit started meanwhile runs at once; the
    report still follows."""
    tree = events_tree(zolk_bed.root)
    zolk_bed.write_admin('dac : { state = "disabled"; };\n')
    # Hung past the library's own limit, which ends it.
    zolk_bed.stubs.set_sleep("systemctl", 300)
    first = zolk_bed.start("state", "enable", events=tree)
    try:
        deadline = time.monotonic() + 120
        while "systemctl restart" not in zolk_bed.stubs.log.read_text():
            assert first.poll() is None, finish(first)
            assert time.monotonic() < deadline, "systemctl never called"
            time.sleep(0.05)
        # While its report restarts the log daemon, its locks are free: judged
        # on the locks themselves, at once, not by how long another command
        # takes on a loaded machine.
        locks = [zolk_bed.path(fixed + ".lock") for fixed in (ADMIN_CONF, DEVICES_CFG)]
        assert locks[0].exists()
        for lock in (lock for lock in locks if lock.exists()):
            with open(lock, "rb") as held:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        assert first.poll() is None, "the first command ended before its locks were looked at"
        assert zolk_bed.run("commit", events=tree) == ("", "", 0)
        assert zolk_bed.run("state") == ("enabled\n", "", 0)
        assert finish(first).status == 0
    finally:
        if first.poll() is None:
            os.killpg(first.pid, signal.SIGKILL)
            first.wait()
    assert ("zolk-state-changed", "") in system_log()
