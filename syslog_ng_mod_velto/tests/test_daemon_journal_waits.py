"""What the events journal waits on outside the daemon, through the installed
routes in the real daemon with the real journal: its two follow-up programs
(run once per batch of written lines, left alone by a reload, ended with
the daemon past the stop's wait and run again at the next start) and the
journal file itself (one that takes nothing, or fails at every try, is
told once and again when it takes again; no event is lost meanwhile)."""
import os
import re
import subprocess
import threading
from pathlib import Path

import pytest

from syslog_ng_mod_velto.tests.installed_burst import fan_out_tree
from syslog_ng_mod_velto.tests.installed_route import (
    InstalledRoute,
    send_records,
    shell_program,
    short_folder,
    source_processed,
)
from syslog_ng_mod_velto.tests.process_helpers import running_as
from tests.harness.syslog_ng_daemon import SYSLOG_NG_CTL

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

BURST = 400
JOURNAL_INSIDE = "/torvik/log/velto/events"


@pytest.fixture
def folder():
    yield from short_folder("jw-")


def test_one_follow_up_covers_every_line_written_before_it_starts(syslog_ng_daemon, folder):
    # Both programs record the journal's lines when they start; the first
    # protection run waits until the burst behind it is queued.
    calls, gate = folder / "calls", folder / "gate"
    recording = f'echo "$(basename "$0") $(wc -l < {folder}/journal/events)" >> {calls}\n'
    protect = shell_program(folder / "protect", recording + (
        f"[ -e {gate} ] || {{ touch {gate}.waiting; "
        f"while [ ! -e {gate} ]; do sleep 0.01; done; }}\n"))
    ctl = shell_program(folder / "syslog-ng-ctl", recording)
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect, binds=[(ctl, SYSLOG_NG_CTL)])
    send_records(daemon, 0, 1)
    daemon.wait_for(lambda: Path(f"{gate}.waiting").exists(), "the first follow-up", timeout=60)
    send_records(daemon, 1, BURST)
    daemon.wait_for(lambda: source_processed(daemon) == BURST + 1, "the burst read", timeout=60)
    gate.touch()
    lines = BURST + 1
    daemon.wait_for(lambda: len(route.journal_lines()) == lines, "every line", timeout=60)

    def follow_ups():
        runs = [line.split() for line in calls.read_text().splitlines()]
        return [(name, int(count)) for name, count in runs]

    # The last line too is followed by both programs, protection first.
    daemon.wait_for(lambda: follow_ups()[-2:] == [("velto-protect-event-log", lines),
                                                  ("syslog-ng-ctl", lines)],
                    "the follow-up of the last line", timeout=60)
    runs = follow_ups()
    assert [name for name, _ in runs] == ["velto-protect-event-log", "syslog-ng-ctl"] * (
        len(runs) // 2)
    # Not one run per line: the lines written while one ran share the next.
    assert len(runs) // 2 < lines // 10, runs
    assert sorted(set(route.journal_events())) == sorted(f"r{n}-single" for n in range(lines))


def test_a_reload_leaves_the_protection_program_running(syslog_ng_daemon, folder):
    record = folder / "record"
    protect = shell_program(folder / "protect", f"echo start >> {record}\nsleep 2.5\n"
                                                f"echo end >> {record}\n")
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect)
    send_records(daemon, 0, 1)
    daemon.wait_for(lambda: record.exists(), "the protection program", timeout=60)
    daemon.reload()
    daemon.wait_for(lambda: record.read_text().count("end") == 1, "the program's end",
                    timeout=60)
    assert record.read_text() == "start\nend\n"


# A stop waits for the protection program no longer than this.
SHORT_STOP_WAIT = """python {
from syslog_ng_mod_velto import outlet
outlet.STOP_WAIT_SECONDS = 0.5
};"""


def test_a_protection_program_past_the_stop_s_wait_ends_with_the_daemon_and_runs_again(
        syslog_ng_daemon, folder):
    # The first run never ends on its own; the next one records itself.
    running, again = folder / "running", folder / "again"
    protect = shell_program(folder / "protect", f"if [ -e {running} ]; then echo run >> {again}; "
                                                f"exit 0; fi\ntrap '' TERM\necho $$ > {running}\n"
                                                f"exec sleep 60\n")
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect, extra=SHORT_STOP_WAIT)
    send_records(daemon, 0, 1)
    daemon.wait_for(lambda: running.exists() and running.read_text().strip(),
                    "the protection program", timeout=60)
    pid = int(running.read_text())
    daemon.stop()  # long before the program's deadline
    daemon.wait_for(lambda: running_as(pid) == "", "the protection program to end")
    daemon.start()
    told = ('the daemon\'s last stop ended the follow-up of 1 line written to outlet '
            '"velto-journal" before its protection program had run: the outlet runs it before '
            'anything else')
    daemon.wait_for(lambda: told in daemon.stderr(), told)
    daemon.wait_for(lambda: again.exists(), "the protection program run again", timeout=60)
    daemon.wait_for(lambda: told in daemon.internal_log(), told, timeout=30)


# The journal takes nothing (a named pipe without a reader): said after a
# while, once, and again when it takes again.
STALL_SECONDS = """python {
from syslog_ng_mod_velto import outlet
outlet.STALL_SECONDS = 1.0
};"""


def test_a_journal_that_takes_nothing_is_told_once_and_again_when_it_takes(syslog_ng_daemon,
                                                                           folder):
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    subprocess.run(["mkfifo", str(route.journal)], check=True)
    daemon = route.start(syslog_ng_daemon, extra=STALL_SECONDS)
    send_records(daemon, 0, BURST)
    stalled = re.compile(rf'events journal "{JOURNAL_INSIDE}" has taken nothing for 1 seconds: '
                         r'(\d+) events of outlet "velto-journal" wait')
    daemon.wait_for(lambda: stalled.search(daemon.internal_log()), "the stall told", timeout=60)
    # Queued meanwhile, the one in hand too.
    assert 1 <= int(stalled.search(daemon.internal_log()).group(1)) <= BURST
    read = bytearray()

    def reader():
        # Open for writing too: the journal's writer closes the pipe after
        # each line, which would end a plain reader's read.
        fd = os.open(route.journal, os.O_RDWR)
        try:
            while read.count(b"\n") < BURST:
                read.extend(os.read(fd, 65536))
        finally:
            os.close(fd)

    reading = threading.Thread(target=reader, daemon=True)
    reading.start()
    again = f'events journal "{JOURNAL_INSIDE}" takes events again'
    daemon.wait_for(lambda: again in daemon.internal_log(), again, timeout=60)
    reading.join(60)
    assert read.count(b"\n") == BURST
    log = daemon.internal_log()
    assert log.count("has taken nothing") == 1 and log.count(again) == 1, log


# A journal that fails at every try (here a folder in its place): one line
# with the reason, then how many more tries failed, every REPEAT_SECONDS.
REPEAT_SECONDS = """python {
from syslog_ng_mod_velto.common import failure_series
failure_series.REPEAT_SECONDS = 2.0
};"""


def test_a_journal_that_fails_at_every_try_is_one_line_then_a_count(syslog_ng_daemon, folder):
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    route.journal.mkdir()
    daemon = route.start(syslog_ng_daemon, extra=REPEAT_SECONDS)
    send_records(daemon, 0, 20)
    counted = re.compile(r'events journal "[^"]+": (\d+) more tries failed in \d+ seconds, '
                         r"the last: IsADirectoryError")
    daemon.wait_for(lambda: counted.search(daemon.internal_log()), "a count", timeout=60)
    route.journal.rmdir()
    again = re.compile(rf'events journal "{JOURNAL_INSIDE}" takes events again after '
                       r"(\d+) failed tries")
    daemon.wait_for(lambda: again.search(daemon.internal_log()), "the journal again",
                    timeout=60)
    daemon.wait_for(lambda: len(route.journal_lines()) == 20, "every line", timeout=60)
    log = daemon.internal_log()
    first = ("failed to send message on log control destination: IsADirectoryError: "
             f"[Errno 21] Is a directory: '{JOURNAL_INSIDE}'")
    assert log.count(first) == 1 and "Traceback" not in log, log
    tries = 1 + sum(int(n) for n in counted.findall(log))
    assert int(again.search(log).group(1)) >= tries >= 3, log
