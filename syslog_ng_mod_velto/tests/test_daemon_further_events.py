"""Further events in the real daemon across reloads: none lost, none twice,
and what the daemon does with posts of a stopping source."""
import json
import re
import threading
import time
from collections import Counter

P = "syslog_ng_mod_velto.tests.daemon_plugins."
SOURCE = 'python(class("syslog_ng_mod_velto.glue.EnqueuedSource") options("channel" "x"))'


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


def test_a_shutdown_logs_how_many_further_events_it_leaves(syslog_ng_daemon):
    records = sent_lines("", 300)
    daemon = slow_daemon_with_a_backlog(syslog_ng_daemon, records)
    time.sleep(0.3)
    daemon.stop()
    posted = len(daemon.path("{dir}/further.log").read_text().splitlines())
    [line] = [l for l in daemon.internal_log().splitlines() if "wait for its next" in l]
    left = int(re.search(r"(\d+) further events of channel \"x\" wait for its next "
                         r"EnqueuedSource: a reload starts one, a shutdown loses them", line)[1])
    # What was in flight to the destination at the stop is neither.
    assert 0 < left <= 2 * len(records) - posted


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
