"""The glue and the stand-in host against the real syslog-ng."""
import json
import threading

import pytest
import syslogng

from syslog_ng_mod_velto.tests.host_facts import host_facts

P = "syslog_ng_mod_velto.tests.daemon_plugins."
GLUE_CONFIG = f"""
@version: 3.38
source s_facts {{ unix-stream("{{dir}}/facts.sock" flags(no-parse)); }};
source s_enq_in {{ unix-stream("{{dir}}/enq.sock" flags(no-parse)); }};
source s_raise {{ unix-stream("{{dir}}/raise.sock" flags(no-parse)); }};
source s_process {{ unix-stream("{{dir}}/process.sock" flags(no-parse)); }};
source s_record {{ unix-stream("{{dir}}/record.sock" flags(no-parse)); }};
source s_undecodable {{ unix-stream("{{dir}}/undecodable.sock" flags(no-parse)); }};
source s_enqueued {{ python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")); }};
source s_enq_b_in {{ unix-stream("{{dir}}/enqb.sock" flags(no-parse)); }};
source s_enqueued_b {{ python(class("syslog_ng_mod_velto.enqueue.EnqueuedSource")
                              options("channel" "b") persist-name("enqueued-b")); }};
source s_oneshot {{ python(class("{P}OneShotSourceGlue") options("text" "tick")); }};

parser p_facts {{ python(class("{P}FactsParserGlue")); }};
parser p_enq {{ python(class("{P}EnqueueTwoParserGlue")); }};
parser p_enq_b {{ python(class("{P}FactoryParserGlue")
                         options("parser" "enqueue-two" "channel" "b")); }};
parser p_raise {{ python(class("{P}RaisingParserGlue")); }};
parser p_process {{ python(class("{P}ProcessParserGlue")); }};
parser p_record {{ python(class("{P}ErrorRecordParserGlue")); }};
parser p_undecodable {{ python(class("{P}UndecodableTextParserGlue")); }};

destination d_facts {{ file("{{dir}}/facts.log" template("${{facts}}\\n")); }};
destination d_enq {{ file("{{dir}}/enq.log" template("${{uid}}\\n")); }};
destination d_enq_b {{ file("{{dir}}/enqb.log" template("${{uid}}\\n")); }};
destination d_rec {{ python(class("{P}RecordingDestinationGlue") options("path" "{{dir}}/dest.log")); }};
destination d_raise {{ file("{{dir}}/raise.log"); }};
destination d_source {{ file("{{dir}}/source.log" template("${{MESSAGE}}\\n")); }};
destination d_process {{ file("{{dir}}/process.log" template(
  "${{MSG.velto-glue.message_id}}|${{MSG.velto-glue.hexed}}|${{MSG.velto-glue.account_type}}|${{FACILITY}}.${{PRIORITY}}|${{MSG.velto-glue.unique_id}}|${{MSG.velto-glue.count}}|${{MSG.velto-glue.flag}}|$(if ('${{MSG.velto-glue.none}}' == '') 'unset' 'set')\\n")); }};

log {{ source(s_facts); parser(p_facts); destination(d_facts); }};
log {{ source(s_enq_in); parser(p_enq); destination(d_enq); destination(d_rec); }};
log {{ source(s_enqueued); destination(d_enq); flags(flow-control); }};
log {{ source(s_enq_b_in); parser(p_enq_b); destination(d_enq_b); }};
log {{ source(s_enqueued_b); destination(d_enq_b); flags(flow-control); }};
log {{ source(s_raise); parser(p_raise); destination(d_raise); }};
log {{ source(s_process); parser(p_process); destination(d_process); }};
log {{ source(s_oneshot); destination(d_source); }};
log {{ source(s_record); parser(p_record); destination {{ file("{{dir}}/record.log"); }}; }};
log {{ source(s_undecodable); parser(p_undecodable); destination {{ file("{{dir}}/undecodable.log"
  template("${{path}}|${{echo}}|${{MSG.velto-glue.escaped}}|${{MSG.velto-glue.lone}}\\n")); }}; }};
"""
SOCKETS = ["{dir}/facts.sock", "{dir}/enq.sock", "{dir}/enqb.sock", "{dir}/raise.sock", "{dir}/process.sock",
           "{dir}/record.sock", "{dir}/undecodable.sock"]


@pytest.fixture
def glue_daemon(syslog_ng_daemon):
    return syslog_ng_daemon(GLUE_CONFIG, sockets=SOCKETS)


def test_standin_host_agrees_with_the_real_daemon(glue_daemon):
    glue_daemon.send(["probe"], "{dir}/facts.sock")
    daemon_facts = json.loads(glue_daemon.wait_for_lines("{dir}/facts.log", 1)[0])
    standin_facts = host_facts(syslogng.LogMessage, syslogng.Logger)
    assert daemon_facts == standin_facts
    # The facts themselves, as the plug-ins rely on them.
    assert standin_facts["unset name"] == "b''"
    assert standin_facts["write int"] == "ValueError"
    assert standin_facts["write str enum"] == "b'text-enum'"
    assert standin_facts["pri 134"] == "(b'local0', b'info')"
    assert standin_facts["pri 200"] == "(b'19', b'emerg')"
    assert standin_facts["pri after writes"] == "(b'local0', b'info')"
    assert standin_facts["write R_ISODATE changes it"] == "False"
    assert standin_facts["write HOST changes it"] == "True"
    assert standin_facts["name cut at NUL"] == "(b'v', b'v', True)"
    assert standin_facts["log a lone surrogate"] == "UnicodeEncodeError"
    assert standin_facts["debug a lone surrogate"] == "None"


def _enqueue_round(daemon, tag, lines_before):
    daemon.send([tag], "{dir}/enq.sock")
    lines = daemon.wait_for_lines("{dir}/enq.log", lines_before + 3, settle=0.3)[lines_before:]
    assert sorted(lines) == [f"{tag}-0", f"{tag}-1", f"{tag}-2"]
    assert [l for l in lines if not l.endswith("-0")] == [f"{tag}-1", f"{tag}-2"]


def test_enqueued_messages_are_posted_once_in_order_also_after_reload(glue_daemon):
    _enqueue_round(glue_daemon, "first", 0)
    glue_daemon.reload()
    _enqueue_round(glue_daemon, "second", 3)
    assert "second EnqueuedFetcher" not in glue_daemon.internal_log()
    # The destination got its options as a mapping and the raw messages.
    recorded = [json.loads(l) for l in glue_daemon.wait_for_lines("{dir}/dest.log", 2)]
    assert [r["message"] for r in recorded] == ["first", "second"]
    assert recorded[0]["options"] == {"path": str(glue_daemon.path("{dir}/dest.log"))}
    # The source got its options and a host to post through (once per start).
    posted = [json.loads(l) for l in glue_daemon.wait_for_lines("{dir}/source.log", 1)]
    assert posted[0] == {"options": {"text": "tick"}}


def test_a_burst_of_enqueued_messages_is_not_dropped(glue_daemon):
    glue_daemon.send([f"burst{n}" for n in range(3000)], "{dir}/enq.sock")
    lines = glue_daemon.wait_for_lines("{dir}/enq.log", 9000, timeout=60, settle=0.3)
    assert len(lines) == len(set(lines)) == 9000
    internal = glue_daemon.internal_log()
    # The glue's own record ("further event dropped") and the daemon's ("dropping").
    assert "dropped" not in internal and "dropping" not in internal


def test_each_path_posts_exactly_its_own_further_events(glue_daemon):
    paths = {"a": "{dir}/enq.sock", "b": "{dir}/enqb.sock"}
    senders = [threading.Thread(target=glue_daemon.send,
                                args=([f"{tag}{n}" for n in range(400)], socket))
               for tag, socket in paths.items()]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    expected = {tag: {f"{tag}{n}-{k}" for n in range(400) for k in range(3)} for tag in paths}
    for tag, log in (("a", "{dir}/enq.log"), ("b", "{dir}/enqb.log")):
        lines = glue_daemon.wait_for_lines(log, 1200, timeout=30, settle=0.3)
        assert len(lines) == 1200 and set(lines) == expected[tag]
    # Path "b" declares its source the former way, with python(): it still
    # posts, and says once at its start what to declare instead: on standard
    # error, or in the internal log where that has begun first (a loaded
    # machine starts the sources later).
    former = ('EnqueuedSource of channel "b" may lose further events at a reload: declare '
              'python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")) instead')
    internal = glue_daemon.internal_log()
    assert (glue_daemon.stderr() + internal).count(former) == 1
    assert [line for line in internal.splitlines() if "further event" in line and former not in line] == []


def test_pipeline_output_through_the_daemon(glue_daemon):
    glue_daemon.send(["event"], "{dir}/process.sock")
    line = glue_daemon.wait_for_lines("{dir}/process.log", 1)[0]
    message_id, hexed, account_type, priority, unique_id, *values = line.split("|")
    assert (message_id, hexed, account_type, priority) == ("glue_event", "a b", "user", "local0.info")
    # Non-text parameters: a number, a boolean and a null.
    assert values == ["5", "true", "unset"]
    stamp, _, count = unique_id.partition(":")
    assert float(stamp) > 0 and count.isdecimal()


def test_texts_with_lone_surrogates_reach_the_daemon_as_their_bytes(glue_daemon):
    glue_daemon.send(["odd"], "{dir}/undecodable.sock")
    glue_daemon.wait_for(lambda: glue_daemon.path("{dir}/undecodable.log").exists(), "the line")
    line = glue_daemon.wait_for_lines("{dir}/undecodable.log", 1)
    assert glue_daemon.process.poll() is None
    # Escaped bytes come back as they were; another lone surrogate as its
    # UTF-8 form.
    assert glue_daemon.path("{dir}/undecodable.log").read_bytes() == (
        b"/dev/\xff\xfe|named|n\xff|o\xed\xa0\x80\n"), line


def test_exception_in_parse_is_logged_once_and_drops_the_message(glue_daemon):
    glue_daemon.send(["doomed"], "{dir}/raise.sock")
    glue_daemon.wait_for(lambda: "boom from the test parser" in glue_daemon.internal_log(),
                         "the error record")
    internal = glue_daemon.internal_log()
    assert internal.count("parser syslog_ng_mod_velto.tests.daemon_plugins.RaisingParser failed") == 1
    assert "RuntimeError: boom from the test parser" in internal
    assert not glue_daemon.path("{dir}/raise.log").exists()


def test_error_records_reach_internal_once_also_after_reload(glue_daemon):
    text = "error record from the test parser"
    for round_number in (1, 2):
        glue_daemon.send([f"round {round_number}"], "{dir}/record.sock")
        glue_daemon.wait_for_lines("{dir}/record.log", round_number, settle=0.2)
        assert glue_daemon.internal_log().count(text) == round_number
        if round_number == 1:
            glue_daemon.reload()
    line = next(l for l in glue_daemon.internal_log().splitlines() if text in l)
    assert "daemon_plugins.py.parse(): " + text in line
