"""What becomes of the journal's last lines as a daemon's run ends, through
the installed routes in the real daemon with the real journal: a program
started as the daemon ends does not outlive it."""
import os
import shutil
import signal
from pathlib import Path

import pytest

from syslog_ng_mod_velto.tests.installed_burst import fan_out_tree, library_record
from syslog_ng_mod_velto.tests.installed_route import InstalledRoute, short_folder
from syslog_ng_mod_velto.tests.process_helpers import running_as
from tests.harness.syslog_ng_daemon import SYSLOG_NG_CTL

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

# A stop waits for a follow-up that the test holds up no longer than this.
SHORT_STOP_WAIT = """python {
from syslog_ng_mod_velto import outlet
outlet.STOP_WAIT_SECONDS = 0.5
};"""


@pytest.fixture
def folder():
    yield from short_folder("je-")


def program(path: Path, text: str) -> Path:
    path.write_text("#!/bin/sh\n" + text)
    path.chmod(0o755)
    return path


def send_records(daemon, first: int, count: int) -> None:
    daemon.send([library_record("single", f"r{n}") for n in range(first, first + count)])


def test_a_program_started_as_the_daemon_ends_does_not_outlive_it(syslog_ng_daemon, folder):
    # Once the test asks it to, the program starter takes its time and the
    # protection program never ends: the daemon ends before the program
    # has its parent-death signal.
    real, slow, slowed = folder / "setpriv.real", folder / "slow", folder / "slowed"
    shutil.copy2("/usr/bin/setpriv", real)
    setpriv = program(folder / "setpriv", f"if [ -e {slow} ]; then echo $$ >> {slowed}; "
                                          f"sleep 3; fi\nexec {real} \"$@\"\n")
    protected = folder / "protected"
    protect = program(folder / "protect", f"echo $$ >> {protected}\n"
                                          f"if [ -e {slow} ]; then exec sleep 60; fi\n")
    reopened = folder / "reopened"
    ctl = program(folder / "ctl", f"echo $$ >> {reopened}\n")
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect, extra=SHORT_STOP_WAIT,
                         binds=[(setpriv, "/usr/bin/setpriv"), (ctl, SYSLOG_NG_CTL)])
    send_records(daemon, 0, 1)
    daemon.wait_for(lambda: reopened.exists(), "the first line's follow-up", timeout=60)
    slow.touch()
    send_records(daemon, 1, 1)
    daemon.wait_for(lambda: slowed.exists(), "a program started slowly", timeout=60)
    daemon.stop()
    pids = [int(n) for n in slowed.read_text().split()]
    try:
        daemon.wait_for(lambda: all(running_as(pid) in ("", "sleep") for pid in pids),
                        "the slow starts to end or run their program", timeout=60)
        assert [running_as(pid) for pid in pids] == [""] * len(pids)
    finally:
        for pid in pids:
            if running_as(pid) == "sleep":
                os.kill(pid, signal.SIGKILL)
