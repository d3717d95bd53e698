"""Further events through the installed routes in the real daemon: a burst
of more than the channel's former queue, over four connections and through
a datagram socket like /dev/log, with and without reloads."""
import re
import time
from collections import Counter

import pytest

from syslog_ng_mod_velto.tests.installed_burst import (
    DGRAM_SOCKET,
    STREAM_SOCKET,
    expected_lines,
    fan_out_tree,
    installed_config,
    records,
    send_datagrams,
    send_over_connections,
)

pytestmark = pytest.mark.daemon

# 50,000 events, 47,500 of them further events: far more than the 10,000 a
# channel once held before its parsers had to wait for the daemon.
EVENTS = 20
RECORDS = 625
RELOAD_SECONDS = 0.5
FORMER_QUEUE = 10000
OTHER = '<13>Dec 13 08:00:01 unrelated: still heard'
OTHER_ROUTE = """log { source(s_src); filter { program("unrelated"); };
      destination { file("{dir}/other.log" template("${MESSAGE}\\n")); }; };"""


@pytest.mark.parametrize("reloads", [False, True], ids=["no reload", "reload every 0.5 s"])
def test_a_burst_past_the_queue_arrives_once_through_the_installed_route(
        syslog_ng_daemon, tmp_path, reloads):
    daemon = syslog_ng_daemon(installed_config(fan_out_tree(tmp_path, EVENTS)),
                              sockets=[STREAM_SOCKET])
    expected = expected_lines(RECORDS, EVENTS)
    out = daemon.path("{dir}/out.log")

    def reload_until_delivered():
        deadline = time.monotonic() + 120
        while reloads and time.monotonic() < deadline:
            time.sleep(RELOAD_SECONDS)
            daemon.reload()
            if out.exists() and len(out.read_bytes().splitlines()) >= sum(expected.values()):
                break

    send_over_connections(daemon, RECORDS, while_sending=reload_until_delivered)
    lines = daemon.wait_for_lines(out, sum(expected.values()), timeout=120, settle=0.5)
    assert Counter(lines) == expected
    assert "dropped" not in daemon.internal_log()


# The fetcher of further events takes nothing while the file "hold" exists.
HELD_FETCHER = """python {
import os
from syslogng import LogFetcher
from syslog_ng_mod_velto import enqueue
_fetch = enqueue.EnqueuedFetcher.fetch
def _held_fetch(self):
    if os.path.exists("{dir}/hold"):
        return LogFetcher.FETCH_TRY_AGAIN, None
    return _fetch(self)
enqueue.EnqueuedFetcher.fetch = _held_fetch
};"""


def test_a_program_logging_beside_a_burst_is_heard_while_its_further_events_wait(
        syslog_ng_daemon, tmp_path):
    daemon = syslog_ng_daemon(installed_config(fan_out_tree(tmp_path, EVENTS),
                                               HELD_FETCHER + OTHER_ROUTE),
                              sockets=[DGRAM_SOCKET])
    hold = daemon.path("{dir}/hold")
    hold.touch()
    dgram = daemon.path(DGRAM_SOCKET)
    burst = [line for c in range(4) for line in records(c, RECORDS)]
    send_datagrams(dgram, burst + [OTHER])
    # Heard while the further events wait, far more of them than a channel
    # once held: the parsers that read the burst ahead of it never waited
    # for the fetcher.
    daemon.wait_for_lines("{dir}/other.log", 1, timeout=120)
    out = daemon.path("{dir}/out.log")
    expected = expected_lines(RECORDS, EVENTS)
    written = len(out.read_bytes().splitlines()) if out.exists() else 0
    assert sum(expected.values()) - written > FORMER_QUEUE
    hold.unlink()
    lines = daemon.wait_for_lines(out, sum(expected.values()), timeout=120, settle=0.5)
    assert Counter(lines) == expected
    assert "dropped" not in daemon.internal_log()


def test_every_drop_past_the_queue_is_counted_across_reloads(syslog_ng_daemon, tmp_path):
    # A queue of 1,000 and 7,600 further events: many are dropped, some of
    # their lines while a reload hands over, when the daemon loses them.
    small_queue = """python {
from syslog_ng_mod_velto import enqueue
enqueue.ENQUEUE_CAPACITY = 1000
};"""
    daemon = syslog_ng_daemon(installed_config(fan_out_tree(tmp_path, EVENTS), small_queue),
                              sockets=[STREAM_SOCKET])
    expected = expected_lines(100, EVENTS)

    def reload_while_sending():
        for _ in range(4):
            time.sleep(RELOAD_SECONDS)
            daemon.reload()

    send_over_connections(daemon, 100, while_sending=reload_while_sending)
    out = daemon.path("{dir}/out.log")
    settled = None
    while settled != out.read_bytes():  # nothing more arrives
        settled = out.read_bytes()
        time.sleep(2)
    daemon.stop()
    lines = Counter(out.read_text().splitlines())
    assert lines - expected == Counter()
    totals = re.findall(r'(\d+) further events dropped on channel "velto-custom" since the '
                        r'daemon started', daemon.internal_log())
    assert totals and int(totals[-1]) == sum((expected - lines).values()) > 0
