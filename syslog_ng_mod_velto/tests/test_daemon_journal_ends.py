"""What becomes of the journal's last lines as a daemon's run ends, through
the installed routes in the real daemon with the real journal: a stop right
after a burst waits for their protection program, a kill leaves a ledger
that the next start follows up, a program started as the daemon ends does
not outlive it, one that hangs is given up and the lines written meanwhile
are protected after it, and a nearly full file system takes every line that
fits."""
import json
import os
import re
import shutil
import signal
from pathlib import Path

import pytest

from syslog_ng_mod_velto.tests.installed_burst import fan_out_tree
from syslog_ng_mod_velto.tests.installed_route import (
    JOURNAL_DIR,
    InstalledRoute,
    losses_told,
    send_records,
    shell_program,
    short_folder,
)
from syslog_ng_mod_velto.tests.process_helpers import running_as
from tests.harness.syslog_ng_daemon import SYSLOG_NG_CTL

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

LABEL = 'outlet "velto-journal"'
# A stop waits for the follow-up as long as a loaded machine needs.
LONG_STOP_WAIT = """python {
from syslog_ng_mod_velto import outlet
outlet.STOP_WAIT_SECONDS = 120
};"""
# A stop waits for a follow-up that the test holds up no longer than this.
SHORT_STOP_WAIT = """python {
from syslog_ng_mod_velto import outlet
outlet.STOP_WAIT_SECONDS = 0.5
};"""


@pytest.fixture
def folder():
    yield from short_folder("je-")


def counts(path: Path) -> list:
    """The journal's line counts that a stand-in wrote, one a line."""
    return [int(n) for n in path.read_text().split()] if path.exists() else []


def test_a_stop_right_after_a_burst_waits_for_the_protection_of_its_last_lines(
        syslog_ng_daemon, folder):
    # Each protection run takes far longer than the daemon's own stop: only
    # a stop that waits for it sees it end.
    ended = folder / "protected"
    protect = shell_program(folder / "protect", f"n=$(wc -l < {folder}/journal/events)\n"
                                                f"sleep 2\necho $n >> {ended}\n")
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect, extra=LONG_STOP_WAIT)
    burst = 300
    send_records(daemon, 0, burst)
    daemon.wait_for(lambda: len(route.journal_lines()) == burst, "every line", timeout=60)
    daemon.stop()
    assert max(counts(ended)) == burst, counts(ended)
    # Only the dying daemon's reopen was left: the next start says so and
    # runs no protection program again.
    runs = len(counts(ended))
    daemon.start()
    reopen_cut = re.compile(r"the daemon's last stop ended the follow-up of (\d+) lines? written "
                            rf"to {re.escape(LABEL)} before its reopen had run \(the daemon that "
                            r"starts opens its files anew\)")
    daemon.wait_for(lambda: reopen_cut.search(daemon.stderr()), "the reopen cut, told")
    assert 1 <= int(reopen_cut.search(daemon.stderr()).group(1)) <= burst
    assert len(counts(ended)) == runs


def test_a_follow_up_that_a_kill_cut_short_runs_at_the_next_start_before_anything_else(
        syslog_ng_daemon, folder):
    # The run that covers the last line waits until the test lets it go.
    started, ended, gate = folder / "started", folder / "protected", folder / "gate"
    burst = 20
    protect = shell_program(folder / "protect", (
        f"n=$(wc -l < {folder}/journal/events)\necho $n >> {started}\n"
        f"[ $n -lt {burst} ] || while [ ! -e {gate} ]; do sleep 0.05; done\n"
        f"echo $n >> {ended}\n"))
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect)
    send_records(daemon, 0, burst)
    daemon.wait_for(lambda: burst in counts(started), "the run of the last line", timeout=60)
    os.kill(int(daemon.pid_path.read_text()), signal.SIGKILL)
    daemon.process.wait()
    assert burst not in counts(ended)
    gate.touch()
    daemon.start()
    daemon.wait_for(lambda: burst in counts(ended), "the protection run at the start", timeout=60)
    assert len(route.journal_lines()) == burst
    killed = re.compile(r"the daemon's process ended without a stop before the follow-up of "
                        rf"at least (\d+) lines? written to {re.escape(LABEL)} had run its "
                        r"protection program: the outlet runs it before anything else")
    daemon.wait_for(lambda: killed.search(daemon.stderr()), "the kill's cut, told")
    assert 1 <= int(killed.search(daemon.stderr()).group(1)) <= burst


def test_a_program_started_as_the_daemon_ends_does_not_outlive_it(syslog_ng_daemon, folder):
    # Once the test asks it to, the program starter waits until the daemon
    # (its parent) has ended, and a protection program that such a starter
    # began (the same process, its id written down) never ends: the daemon
    # ends before the program has its parent-death signal. A protection run
    # whose starter went on at once ends, whenever the switch comes.
    real, slow, slowed = folder / "setpriv.real", folder / "slow", folder / "slowed"
    shutil.copy2("/usr/bin/setpriv", real)
    setpriv = shell_program(folder / "setpriv", (
        f"if [ -e {slow} ]; then echo $$ >> {slowed}\n"
        f"  while kill -0 $PPID 2>/dev/null; do sleep 0.05; done\nfi\nexec {real} \"$@\"\n"))
    protect = shell_program(folder / "protect", (
        f"if grep -qx $$ {slowed} 2>/dev/null; then exec sleep 60; fi\n"))
    # The reopen, the last program of a follow-up, records the journal's lines.
    reopened = folder / "reopened"
    ctl = shell_program(folder / "ctl", f"wc -l < {folder}/journal/events >> {reopened}\n")
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect, extra=SHORT_STOP_WAIT,
                         binds=[(setpriv, "/usr/bin/setpriv"), (ctl, SYSLOG_NG_CTL)])
    send_records(daemon, 0, 1)
    # The first record's lines all written, and a follow-up begun after them.
    daemon.wait_for(lambda: route.journal_events() == {"r0-single": 1}
                    and counts(reopened)[-1:] == [1], "the first record's follow-up", timeout=60)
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


# A program the follow-up starts is given up this soon.
SHORT_CHILD_BOUND = """python {
from syslog_ng_mod_velto.common import child_program
child_program.CHILD_SECONDS = 3
};"""


@pytest.mark.parametrize("hanging", ["protect", "ctl", "setpriv"])
def test_lines_written_while_a_follow_up_program_hangs_get_a_protection_run_after_it(
        syslog_ng_daemon, folder, hanging):
    # The first program of `hanging` (the protection program, the reopen or
    # the program starter) started after the switch never ends on its own;
    # more records come while it hangs. Once it has ended, the protection
    # program records the journal's lines at its start.
    switch, ended = folder / "hang", folder / "protected"
    real = folder / "setpriv.real"
    shutil.copy2("/usr/bin/setpriv", real)
    bodies = {"setpriv": f'exec {real} "$@"\n',
              "protect": f"n=$(wc -l < {folder}/journal/events)\necho $n >> {ended}\n",
              "ctl": ""}
    hang_once = f"if [ -e {switch} ] && mkdir {switch}.taken 2>/dev/null; then exec sleep 60; fi\n"
    programs = {name: shell_program(folder / name, (hang_once if name == hanging else "") + body)
                for name, body in bodies.items()}
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=programs["protect"], extra=SHORT_CHILD_BOUND,
                         binds=[(programs["setpriv"], "/usr/bin/setpriv"),
                                (programs["ctl"], SYSLOG_NG_CTL)])
    send_records(daemon, 0, 1)
    daemon.wait_for(lambda: 1 in counts(ended), "the first line's protection", timeout=60)
    switch.touch()
    send_records(daemon, 1, 1)
    daemon.wait_for(lambda: Path(f"{switch}.taken").exists(), "a program that hangs", timeout=60)
    sent = 6
    for n in range(2, sent):
        send_records(daemon, n, 1)
    daemon.wait_for(lambda: "timed out after 3 seconds" in daemon.internal_log(),
                    "the hanging program given up", timeout=60)
    # A protection run that began once every line was written has ended.
    daemon.wait_for(lambda: len(route.journal_lines()) == sent and sent in counts(ended),
                    "the protection of every line", timeout=60)
    assert sorted(route.journal_events()) == [f"r{n}-single" for n in range(sent)]


# The journal's folder a small file system, nearly full (the daemon's own
# mount namespace): $0 the folder, then the daemon's command.
NEARLY_FULL = ('mount -t tmpfs -o size=256k velto-full "$0" || exit 125; '
               'head -c 196608 /dev/zero > "$0/filler"; exec "$@"')
FULL = "failed to send message on log control destination: OSError: [Errno 28]"


def nearly_full(route, syslog_ng_daemon):
    daemon = route.start(syslog_ng_daemon, wrapper=["sh", "-c", NEARLY_FULL, JOURNAL_DIR])
    # The folder as the daemon sees it.
    seen = Path(f"/proc/{int(daemon.pid_path.read_text())}/root") / JOURNAL_DIR.lstrip("/")
    return daemon, seen


def full_journal(daemon, seen: Path) -> list:
    """The journal's lines once the daemon found its file system full."""
    daemon.wait_for(lambda: FULL in daemon.internal_log() + daemon.stderr(), "a full journal",
                    timeout=60)
    return (seen / "events").read_bytes().split(b"\n")[:-1]


def test_a_nearly_full_journal_takes_every_line_that_fits_and_the_rest_once_there_is_room(
        syslog_ng_daemon, folder):
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon, seen = nearly_full(route, syslog_ng_daemon)
    sent = 400
    send_records(daemon, 0, sent)
    lines = full_journal(daemon, seen)
    room = os.statvfs(seen)
    size = (seen / "events").stat().st_size
    # What is left: the free blocks and the end of the journal's last one.
    left = room.f_bavail * room.f_frsize + (-size % room.f_frsize)
    assert 0 < len(lines) < sent and left < min(len(line) + 1 for line in lines), (
        len(lines), left)
    (seen / "filler").unlink()
    daemon.wait_for(lambda: (seen / "events").read_bytes().count(b"\n") == sent,
                    "every line once there is room", timeout=60)
    written = [json.loads(line)["MSG"]["velto-custom"]["rid"]
               for line in (seen / "events").read_bytes().splitlines()]
    assert written == [f"r{n}" for n in range(sent)]


def test_the_lines_a_full_journal_could_not_take_are_counted_at_a_stop(syslog_ng_daemon,
                                                                       folder):
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon, seen = nearly_full(route, syslog_ng_daemon)
    sent = 400
    send_records(daemon, 0, sent)
    written = len(full_journal(daemon, seen))
    daemon.stop()
    daemon.start()
    daemon.wait_for(lambda: "last stop lost" in daemon.stderr(), "the stop's losses")
    assert 0 < written < sent and written + losses_told(daemon.stderr()) == sent, (
        written, daemon.stderr())
