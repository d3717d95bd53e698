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


def test_a_program_logging_beside_a_burst_is_heard_at_once(syslog_ng_daemon, tmp_path):
    daemon = syslog_ng_daemon(installed_config(fan_out_tree(tmp_path, EVENTS), OTHER_ROUTE),
                              sockets=[DGRAM_SOCKET])
    dgram = daemon.path(DGRAM_SOCKET)
    burst = [line for c in range(4) for line in records(c, RECORDS)]
    send_datagrams(dgram, burst)
    sent = time.monotonic()
    longest_send = send_datagrams(dgram, [OTHER])
    daemon.wait_for_lines("{dir}/other.log", 1, timeout=60)
    heard = time.monotonic() - sent
    # The parsers' own work on the burst ahead of it is all it waits for.
    assert longest_send < 1.0 and heard < 5.0, (longest_send, heard)
    expected = expected_lines(RECORDS, EVENTS)
    lines = daemon.wait_for_lines("{dir}/out.log", sum(expected.values()), timeout=120,
                                  settle=0.5)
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
