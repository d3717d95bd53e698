"""The events journal through the installed routes in the real daemon: every
event that the journal does not write is counted and logged, past the
bounds of its queues (in events and in bytes) and at a shutdown; a field
the daemon cannot keep is said once, not lost unsaid; a program the journal
runs ends with the daemon, and a reload does not end its reopen request."""
import contextlib
import os
import re
import shutil
import subprocess
import threading
import time
from pathlib import Path
from typing import NamedTuple

import pytest

from syslog_ng_mod_velto import enqueue, outlet
from syslog_ng_mod_velto.tests.installed_burst import (
    CONNECTIONS,
    fan_out_tree,
    library_record,
    send_over_connections,
)
from syslog_ng_mod_velto.tests.installed_route import (
    InstalledRoute,
    error_records,
    losses_told,
    short_folder,
    source_processed,
)
from tests.harness.event_settings_tree import EventSettingsTree
from tests.harness.syslog_ng_daemon import SYSLOG_NG_CTL

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

EVENTS = 10
RECORDS = 10  # per connection: 400 events, 360 of them further events
BIG = 20000
# The queues made small, the routes left as installed: the journal's
# outlet holds 40 events, the channel of further events 200,000 bytes,
# and every event copies its record's field of 20,000 bytes.
SMALL_QUEUES = """python {
from syslog_ng_mod_velto import enqueue, outlet
outlet.OUTLET_CAPACITY = 40
enqueue.ENQUEUE_BYTES = 200000
};"""
DROP_LINES = ('event dropped: the queue of outlet "velto-journal" holds 40 events',
              'further event dropped: the queue of channel "velto-custom" would pass 200000 bytes')


@pytest.fixture
def folder():
    yield from short_folder("jrn-")


def hanging_program(folder) -> Path:
    """A protection program that never ends on its own; it makes the file
    "protect-ran" in `folder` once it runs."""
    protect = folder / "protect"
    protect.write_text(f"#!/bin/sh\n: > {folder}/protect-ran\nexec sleep 60\n")
    protect.chmod(0o755)
    return protect


def test_every_event_the_journal_does_not_write_is_counted(syslog_ng_daemon, folder):
    route = InstalledRoute(fan_out_tree(folder, EVENTS, ("big",)), folder)
    # The first line's follow-up holds the journal's thread before the burst
    # comes: the stop comes while its queue still holds events.
    daemon = route.start(syslog_ng_daemon, extra=SMALL_QUEUES, protect=hanging_program(folder))
    daemon.send([library_record("single", "first")])
    daemon.wait_for(lambda: (folder / "protect-ran").exists(), "the first line's follow-up",
                    timeout=60)
    send_over_connections(daemon, RECORDS, extra=f' big="{"b" * BIG}"')
    for line in DROP_LINES:
        daemon.wait_for(lambda: line in daemon.internal_log(), line, timeout=60)
    daemon.stop()
    written = sum(route.journal_events().values())
    assert route.journal_events().most_common(1)[0][1] == 1  # none twice
    daemon.start()  # beside the same persist file
    # Said at once, on the daemon's standard error while it starts.
    daemon.wait_for(lambda: "last stop lost" in daemon.stderr(), "the stop's losses")
    sent = CONNECTIONS * RECORDS * EVENTS + 1
    assert 0 < written < sent
    assert written + losses_told(daemon.stderr()) == sent, daemon.stderr()


def test_a_parameter_name_longer_than_the_daemon_keeps_is_refused_once(syslog_ng_daemon,
                                                                       folder):
    # "MSG.velto-custom." and the name: 255 bytes at most.
    longest, too_long = "k" * 238, "n" * 239
    tree = EventSettingsTree(folder / "event-settings", folder / "velto-syslog.conf")
    tree.add_group("custom-events", "Custom")
    tree.add_event("custom-events", "named", {
        "message-type": "custom", "message-group-values": ["named"],
        "message-params": {"message_id": "named"},
        "extend-message-params": {name: {"key": f".veltoevents.{name}", "enabled": "1"}
                                  for name in ("rid", longest, too_long)}})
    route = InstalledRoute(tree, folder)
    daemon = route.start(syslog_ng_daemon)
    daemon.send([f'<13>Dec 13 08:00:00 veltoevents: type="named" rid="r{n}" {longest}="kept" '
                 f'{too_long}="refused"' for n in range(2)])
    daemon.wait_for(lambda: len(route.journal_lines()) == 2, "both events", timeout=60)
    for line in route.journal_lines():
        assert line["MSG"]["velto-custom"][longest] == "kept"
        assert too_long not in line["MSG"]["velto-custom"]
    # The records of internal() reach their own file on their own time.
    daemon.wait_for(lambda: any(too_long in text for text in error_records(daemon)), "the refusal")
    refused = [text for text in error_records(daemon) if too_long in text]
    assert len(refused) == 1 and "left out" in refused[0], daemon.internal_log()
    assert "Value names cannot be longer" not in daemon.internal_log()


def running(command: str) -> bool:
    return subprocess.run(["pgrep", "-f", f"^{command}$"], stdout=subprocess.DEVNULL).returncode == 0


def test_a_program_of_the_journal_that_hangs_ends_with_the_daemon(syslog_ng_daemon, folder):
    hung = f"sleep 60.{os.getpid()}"
    protect = folder / "protect"
    protect.write_text(f"#!/bin/sh\ntrap '' TERM\nexec {hung}\n")
    protect.chmod(0o755)
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, protect=protect)
    daemon.send([library_record("single", "r")])
    daemon.wait_for(lambda: running(hung), "the protection program", timeout=60)
    daemon.stop()  # long before the program's deadline
    daemon.wait_for(lambda: not running(hung), "the protection program to end")


# The daemon's control program, recording each request and its answer (a
# request killed on its way records none), then asking the real one.
RECORDING_CTL = """#!/bin/sh
echo "asked $$" >> {record}
{real} "$@"
echo "answered $$ $?" >> {record}
"""
RELOADS = 3
REOPEN_RECORDS = 25  # per connection


def test_a_reload_leaves_the_journal_s_reopen_request_to_the_daemon(syslog_ng_daemon, folder):
    # The journal asks the daemon to reopen its files after every line; a
    # request sent while the daemon reloads is answered once the reload is
    # over, and must not be ended by the reload it waits for.
    real, record, ctl = folder / "syslog-ng-ctl.real", folder / "ctl-record", folder / "ctl"
    shutil.copy2(SYSLOG_NG_CTL, real)
    ctl.write_text(RECORDING_CTL.format(record=record, real=real))
    ctl.chmod(0o755)
    route = InstalledRoute(fan_out_tree(folder, 1), folder)
    daemon = route.start(syslog_ng_daemon, binds=[(ctl, SYSLOG_NG_CTL)])
    sent = CONNECTIONS * REOPEN_RECORDS
    for _ in range(RELOADS):  # records, and so reopen requests, meanwhile
        sender = threading.Thread(target=send_over_connections, args=(daemon, REOPEN_RECORDS),
                                  kwargs={"kind": "single"})
        sender.start()
        daemon.reload()
        sender.join()
    sent *= RELOADS
    daemon.wait_for(lambda: len(route.journal_lines()) == sent, "every event", timeout=120)

    def requests(word: str) -> set:
        return {line.split()[1] for line in record.read_text().splitlines()
                if line.split()[0] == word}

    # Each request ends within the program's own bound of ten seconds: one
    # it gave up is never answered, however long the wait.
    with contextlib.suppress(AssertionError):
        daemon.wait_for(lambda: requests("answered") == requests("asked"), "the answers")
    # One request for each batch of lines, the last line's too.
    asked, answered = requests("asked"), requests("answered")
    assert asked and answered == asked, (
        f"{len(asked)} asked, never answered: {sorted(asked - answered)}")


# The channel filled to its bound: the fetcher hands nothing over, so the
# further events of large fields stay queued until the bound drops them.
HELD_CHANNEL = """python {
from syslogng import LogFetcher
from syslog_ng_mod_velto import enqueue
enqueue.ENQUEUE_BYTES = 64 << 20
enqueue.EnqueuedFetcher.fetch = lambda self: (LogFetcher.FETCH_TRY_AGAIN, None)
};"""
HELD_FIELD = 40000
# Beside the channel: the daemon's window of records (100, each with its
# field three times: the record, its pair, its first event).
WINDOW_MIB = 12


def resident_mib(pid: int, key: str = "VmRSS:") -> float:
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(key)) / 1024


def test_a_full_channel_holds_no_more_memory_than_its_byte_bound(syslog_ng_daemon, folder):
    route = InstalledRoute(fan_out_tree(folder, EVENTS * 2, ("big",)), folder)
    daemon = route.start(syslog_ng_daemon, extra=HELD_CHANNEL)
    pid = int(daemon.pid_path.read_text())
    before = resident_mib(pid)
    # 91 MB of further events, more than the bound lets in.
    send_over_connections(daemon, 30, extra=f' big="{"b" * HELD_FIELD}"')
    passed = 'further event dropped: the queue of channel "velto-custom" would pass 67108864 bytes'
    daemon.wait_for(lambda: passed in daemon.internal_log(), passed, timeout=60)
    assert resident_mib(pid, "VmHWM:") - before <= 64 + WINDOW_MIB


# Records of 1 MiB whose 21 events each copy that field: the channel and
# the journal's outlet at their byte bounds (192 MiB together), and every
# thread of the daemon copying and freeing fields of 1 MiB meanwhile.
LARGE_FIELD = 1 << 20
LARGE_RECORDS = 30  # per connection
LARGE_EVENTS = 21
LARGE_MESSAGES = "options { log-msg-size(4194304); };"
# The queues' content, what the threads hold in hand, and no more than a
# little of what they freed.
GROWTH_OF_BOUNDS = 1.4


def test_a_burst_of_large_fields_grows_the_daemon_little_past_its_queues(syslog_ng_daemon,
                                                                         folder):
    route = InstalledRoute(fan_out_tree(folder, LARGE_EVENTS, ("big",)), folder)
    daemon = route.start(syslog_ng_daemon, extra=LARGE_MESSAGES)
    pid = int(daemon.pid_path.read_text())
    before = resident_mib(pid)
    send_over_connections(daemon, LARGE_RECORDS, extra=f' big="{"b" * LARGE_FIELD}"')
    daemon.wait_for(lambda: source_processed(daemon) == CONNECTIONS * LARGE_RECORDS,
                    "every record read", timeout=300)
    for line in ('the queue of channel "velto-custom" would pass 134217728 bytes',
                 'the queue of outlet "velto-journal" would pass 67108864 bytes'):
        daemon.wait_for(lambda: line in daemon.internal_log(), line, timeout=120)
    bounds = (enqueue.ENQUEUE_BYTES + outlet.OUTLET_BYTES) / 2 ** 20
    growth = resident_mib(pid, "VmHWM:") - before
    assert growth <= GROWTH_OF_BOUNDS * bounds, f"{growth:.0f} MiB, {growth / bounds:.2f}x"


# A queue's taker that hands nothing over, so that its queue stays full: a
# fetcher the daemon asks for nothing (its window held by a route's flow
# control), and the journal's outlet retrying a journal it cannot write or
# waiting on one that takes nothing (a named pipe without a reader).
# The running total of the drops is said as the daemon runs, not only at
# its stop: after the burst's drops, though none follows them, and again
# while drops go on; and every event is still written or counted.
class StalledTaker(NamedTuple):
    extra: str
    journal: str  # what stands where the journal should be: "" nothing
    drop_line: str
    total_line: str
    # Said once a first record has held the taker up: the burst comes after.
    held_up_line: str = ""


OUTLET_TOTAL = r'(\d+) events dropped at outlet "velto-journal" since the daemon started'
STALLED_TAKERS = {
    "a fetcher the daemon asks for nothing": StalledTaker(
        """python {
from syslogng import LogFetcher
from syslog_ng_mod_velto import enqueue
enqueue.ENQUEUE_BYTES = 200000
enqueue.EnqueuedFetcher.fetch = lambda self: (LogFetcher.FETCH_TRY_AGAIN, None)
};""", "", 'further event dropped: the queue of channel "velto-custom" would pass 200000 bytes',
        r'(\d+) further events dropped on channel "velto-custom" since the daemon started'),
    "an outlet retrying a journal it cannot write": StalledTaker(
        SMALL_QUEUES, "folder", DROP_LINES[0], OUTLET_TOTAL,
        "failed to send message on log control destination: IsADirectoryError"),
    "an outlet waiting on a journal that takes nothing": StalledTaker(
        SMALL_QUEUES + "\npython {\nfrom syslog_ng_mod_velto import outlet\n"
                       "outlet.STALL_SECONDS = 1.0\n};", "pipe", DROP_LINES[0],
        OUTLET_TOTAL, "has taken nothing for 1 seconds"),
}


@pytest.mark.parametrize("stalled", STALLED_TAKERS)
def test_a_queue_whose_taker_stalls_says_its_drops_while_the_daemon_runs(syslog_ng_daemon,
                                                                         folder, stalled):
    extra, journal, drop_line, total_line, held_up_line = STALLED_TAKERS[stalled]
    route = InstalledRoute(fan_out_tree(folder, EVENTS, ("big",)), folder)
    if journal == "folder":
        route.journal.mkdir()
    elif journal == "pipe":
        os.mkfifo(route.journal)
    daemon = route.start(syslog_ng_daemon, extra=extra)
    first = 0
    if held_up_line:
        first = 1
        send_over_connections(daemon, first, extra=f' big="{"b" * BIG}"')
        daemon.wait_for(lambda: held_up_line in daemon.internal_log(), held_up_line)
    send_over_connections(daemon, RECORDS, extra=f' big="{"b" * BIG}"')
    daemon.wait_for(lambda: drop_line in daemon.internal_log(), drop_line, timeout=60)
    told = re.compile(total_line)
    daemon.wait_for(lambda: told.search(daemon.internal_log()), total_line, timeout=60)
    time.sleep(1.5)  # the drops go on after a second
    send_over_connections(daemon, 1, extra=f' big="{"b" * BIG}"')
    sent = CONNECTIONS * (first + RECORDS + 1) * EVENTS
    daemon.wait_for(lambda: len(told.findall(daemon.internal_log())) >= 2, total_line,
                    timeout=60)
    daemon.stop()
    written = len(route.journal_lines()) if route.journal.is_file() else 0
    assert written < sent
    daemon.start()
    daemon.wait_for(lambda: "last stop lost" in daemon.stderr(), "the stop's losses")
    assert written + losses_told(daemon.stderr()) == sent, daemon.stderr()
