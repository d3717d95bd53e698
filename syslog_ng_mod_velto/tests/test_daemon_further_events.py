"""Further events in the real daemon, while it runs and across reloads: none
lost, none twice, and what the daemon does with posts of a stopping source."""
import json
import threading
import time
from collections import Counter

import pytest

from syslog_ng_mod_velto.tests.burst_setup import (
    BURST_SOCKETS,
    FETCHER,
    FORMER_SOURCE,
    burst_config,
    send_burst,
    twenty_events_tree,
)

P = "syslog_ng_mod_velto.tests.daemon_plugins."
SOURCE = FETCHER + "))"
REFUSAL = "Incorrectly suspended source"
FORMER = FORMER_SOURCE + "))"
FORMER_WARNING = ('EnqueuedSource of channel "x" may lose further events at a reload: declare '
                  'python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")) instead')


def sent_lines(prefix, count):
    return [f"{prefix}r{n}" for n in range(count)]


SLOW_CONFIG = f"""@version: 3.38
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse)); }};
source s_enqueued {{ {SOURCE}; }};
parser p_enq {{ python(class("{P}EnqueueTwoParserGlue") options("channel" "x")); }};
destination d_first {{ file("{{dir}}/first.log" template("${{uid}}\\n")); }};
destination d_slow {{ python(class("{P}SlowDestinationGlue")
  options("path" "{{dir}}/further.log" "seconds" "0.004")); }};
log {{ source(s_in); parser(p_enq); destination(d_first); flags(flow-control); }};
log {{ source(s_enqueued); destination(d_slow); flags(flow-control); }};
"""


def slow_daemon_with_a_backlog(syslog_ng_daemon, records):
    """A daemon whose further events wait for a slow destination."""
    daemon = syslog_ng_daemon(SLOW_CONFIG, sockets=["{dir}/in.sock"])
    daemon.send(records)
    daemon.wait_for_lines("{dir}/first.log", len(records))
    return daemon


@pytest.mark.parametrize("window", ["", " log-iw-size(10)"], ids=["default window", "window 10"])
def test_twenty_events_per_record_over_four_connections_each_arrive_once(
        syslog_ng_daemon, tmp_path, window):
    config = burst_config(twenty_events_tree(tmp_path), FETCHER, window)
    daemon = syslog_ng_daemon(config, sockets=BURST_SOCKETS)
    # 7,600 further events: all fit the channel's queue, so none may wait
    # past its documented limit however slowly they leave.
    expected = send_burst(daemon, 100)
    lines = daemon.wait_for_lines("{dir}/out.log", sum(expected.values()), timeout=60,
                                  settle=0.3)
    assert Counter(lines) == expected
    assert REFUSAL not in daemon.internal_log()


def test_events_queued_at_a_reload_are_posted_once_in_order_by_the_next_source(
        syslog_ng_daemon):
    records = sent_lines("", 300)
    daemon = slow_daemon_with_a_backlog(syslog_ng_daemon, records)
    further = daemon.path("{dir}/further.log")
    for _ in range(3):  # each while hundreds of further events wait
        time.sleep(0.3)
        assert len(further.read_text().splitlines()) < 2 * len(records) - 100
        daemon.reload()
    lines = daemon.wait_for_lines(further, 2 * len(records), timeout=30, settle=0.3)
    assert lines == [f"{r}-{k}" for r in records for k in (1, 2)]
    internal = daemon.internal_log()
    assert "dropping" not in internal and "dropped" not in internal, internal


def test_the_next_start_tells_how_many_further_events_a_shutdown_lost(syslog_ng_daemon):
    # A file destination writes what it holds at a shutdown, and its
    # throttle keeps further events waiting: every event missing from its
    # file is one that the shutdown lost.
    config = f"""@version: 3.38
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse)); }};
source s_enqueued {{ {SOURCE}; }};
parser p_enq {{ python(class("{P}EnqueueTwoParserGlue") options("channel" "x")); }};
destination d_first {{ file("{{dir}}/first.log" template("${{uid}}\\n")); }};
destination d_further {{ file("{{dir}}/further.log" template("${{uid}}\\n") throttle(200)); }};
log {{ source(s_in); parser(p_enq); destination(d_first); flags(flow-control); }};
log {{ source(s_enqueued); destination(d_further); flags(flow-control); }};
"""
    daemon = syslog_ng_daemon(config, sockets=["{dir}/in.sock"], ready_by_stats=True)
    records = sent_lines("", 3000)
    # Sent while it stops: parsers may still add further events after the
    # fetcher's last line.
    sender = threading.Thread(target=daemon.send, args=(records,))
    sender.start()
    first = daemon.path("{dir}/first.log")
    daemon.wait_for(lambda: first.exists() and first.stat().st_size > 1000, "the first records")
    daemon.stop()
    sender.join()
    parsed = len(daemon.path("{dir}/first.log").read_text().splitlines())
    written = len(daemon.path("{dir}/further.log").read_text().splitlines())
    daemon.start()  # in the same folder, beside the same persist file
    text = 'the daemon\'s last stop lost {} further events of channel "x"'.format(
        2 * parsed - written)
    daemon.wait_for(lambda: text in daemon.internal_log(), text)
    assert text in daemon.stderr()  # said at once too, before internal() runs
    daemon.stop()
    daemon.start()  # told once
    time.sleep(3)
    assert "last stop lost" not in daemon.internal_log().split("starting up")[-1]


def test_a_burst_over_four_connections_with_reloads_loses_no_further_event(syslog_ng_daemon):
    config = f"""@version: 3.38
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse) max-connections(8)
                          log-iw-size(8000)); }};
source s_enqueued {{ {SOURCE}; }};
parser p_enq {{ python(class("{P}EnqueueOneParserGlue") options("channel" "x")); }};
destination d_out {{ file("{{dir}}/out.log" template("${{uid}}\\n")); }};
log {{ source(s_in); parser(p_enq); destination(d_out); flags(flow-control); }};
log {{ source(s_enqueued); destination(d_out); flags(flow-control); }};
"""
    daemon = syslog_ng_daemon(config, sockets=["{dir}/in.sock"])
    per_connection = 10000
    bursts = [sent_lines(f"c{c}", per_connection) for c in range(4)]
    senders = [threading.Thread(target=daemon.send, args=(lines,)) for lines in bursts]
    for sender in senders:
        sender.start()
    reloads = 0
    while any(sender.is_alive() for sender in senders) or reloads < 4:
        time.sleep(0.25)
        daemon.reload()
        reloads += 1
    for sender in senders:
        sender.join()
    expected = Counter(f"{r}-{k}" for lines in bursts for r in lines for k in (0, 1))
    lines = daemon.wait_for_lines("{dir}/out.log", sum(expected.values()), timeout=120,
                                  settle=0.5)
    assert Counter(lines) == expected


def test_the_daemon_drops_posts_of_a_stopping_source_silently(syslog_ng_daemon):
    config = f"""@version: 3.38
source s_late {{ python(class("{P}LatePostingSourceGlue") options("report" "{{dir}}/report")
                        log-iw-size(10)); }};
destination d_out {{ file("{{dir}}/out.log" template("${{MESSAGE}}\\n")); }};
log {{ source(s_late); destination(d_out); flags(flow-control); }};
"""
    daemon = syslog_ng_daemon(config)
    time.sleep(0.3)
    daemon.reload()  # stops the source: it posts its late messages
    report = daemon.path("{dir}/report")
    daemon.wait_for(report.exists, "the source's report")
    time.sleep(0.3)
    result = json.loads(report.read_text())
    late = [l for l in daemon.path("{dir}/out.log").read_text().splitlines()
            if l.startswith("late")]
    # Dropped without a word to the plug-in (the daemon's own record comes
    # while the reload has its internal() log down, and is mostly lost).
    assert result["raised"] is None
    assert len(late) < result["late"]


def test_a_reload_to_the_former_source_says_so_in_the_daemon_s_log(syslog_ng_daemon):
    config = """@version: 3.38
source s_enqueued {{ {source}; }};
destination d_out {{ file("{{dir}}/out.log"); }};
log {{ source(s_enqueued); destination(d_out); flags(flow-control); }};
"""
    daemon = syslog_ng_daemon(config.format(source=SOURCE))
    # What the source logs at its start, while the reload hands over, the
    # daemon loses: the source says it again once running.
    daemon.reload(config.format(source=FORMER))
    daemon.wait_for(lambda: FORMER_WARNING in daemon.internal_log(), "the former source's warning")


def test_the_fetcher_s_thread_keeps_one_interpreter_state_across_fetches(syslog_ng_daemon):
    # The daemon calls the fetcher through a thread state of its own for
    # each call unless the fetcher holds one: made and freed per event, it
    # cost more than the event. Within one state, what a fetch keeps in the
    # thread's own data the next fetch finds; across a reload, a new thread.
    config = f"""@version: 3.38
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse)); }};
source s_enqueued {{ python-fetcher(class("{P}CountingFetcher")
                     options("channel" "x" "report" "{{dir}}/fetches")); }};
parser p_enq {{ python(class("{P}EnqueueOneParserGlue") options("channel" "x")); }};
destination d_out {{ file("{{dir}}/out.log" template("${{uid}}\\n")); }};
log {{ source(s_in); parser(p_enq); destination(d_out); }};
log {{ source(s_enqueued); destination(d_out); }};
"""
    daemon = syslog_ng_daemon(config, sockets=["{dir}/in.sock"])
    fetches = daemon.path("{dir}/fetches")
    daemon.send(sent_lines("a", 50))
    daemon.wait_for(lambda: fetches.exists() and len(fetches.read_text().split()) == 50,
                    "50 fetches")
    daemon.reload()
    daemon.send(sent_lines("b", 50))
    daemon.wait_for(lambda: len(fetches.read_text().split()) == 100, "50 more fetches")
    counts = [int(n) for n in fetches.read_text().split()]
    assert counts == list(range(50)) * 2
