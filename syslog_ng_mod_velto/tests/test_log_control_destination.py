"""The events journal destination: line format, failures and the follow-up."""
import json
import os
import stat

import pytest
from syslogng import LogMessage

from syslog_ng_mod_velto.common.event_fields import note_written
from syslog_ng_mod_velto.common.event_plan import EventPlan
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.common.host_text import host_text
from syslog_ng_mod_velto.destinations import SendResult
from syslog_ng_mod_velto.destinations.mod_velto_log_control_destination import (
    ModVeltoLogControlDestination,
)
from syslog_ng_mod_velto.tests.child_process import RECORD_CMD, run_child
from syslog_ng_mod_velto.tests.logging_helpers import error_records
from syslog_ng_mod_velto.tests.pipeline_helpers import UnwalkableMessage

HEADERS = ("PRIORITY", "HOST", "FACILITY", "ISODATE")
JournalClass = ModVeltoLogControlDestination.__wrapped__


@pytest.fixture(autouse=True)
def fresh_instances():
    ModVeltoLogControlDestination.reset()
    yield
    ModVeltoLogControlDestination.reset()


@pytest.fixture
def no_follow_up(monkeypatch):
    """Records the follow-up runs instead of starting programs."""
    runs = []
    monkeypatch.setattr(JournalClass, "_ModVeltoLogControlDestination__finalize_rotate",
                        lambda self: runs.append(self))
    return runs


def message(pairs):
    """A host message holding `pairs`, each noted as a field the pipeline
    wrote (the journal reads the fields by the names the message carries)."""
    msg = LogMessage()
    for name, value in pairs:
        msg[host_text(name)] = value
    note_written(msg, [name for name, _ in pairs])
    return msg


def header_values(msg):
    return {name: msg[name].decode() for name in HEADERS}


def journal(path, **options):
    return ModVeltoLogControlDestination({"log": str(path), **options})


A = "MSG.velto-audit."
CASES = {
    "nesting": ([(A + "message_id", "x"), (A + "subj.user", "u"), (A + "subj.role", "r")],
                {}, {"velto-audit": {"message_id": "x", "subj": {"user": "u", "role": "r"}}}),
    "dotted prefix": ([("MSG.a.b.f", "v"), ("MSG.a.bf", "no"), (A + "f", "no")],
                      {"prefix": "a.b"}, {"a": {"b": {"f": "v"}}}),
    "look-alike prefix": ([("MSG.velto-auditx.f", "no"), ("MSG.velto-audit", "no"),
                           ("msg.velto-audit.f", "no"), (A + "f", "v")],
                          {}, {"velto-audit": {"f": "v"}}),
    "empty values dropped": ([(A + "a", ""), (A + "b", "v")], {}, {"velto-audit": {"b": "v"}}),
    "no event pair": ([("MESSAGE", "text"), (A + "a", "")], {}, None),
    # As the daemon's own JSON output writes them.
    "invalid utf-8 as \\xNN": ([(A + "a", b"x\xffy\xc3")], {},
                               {"velto-audit": {"a": "x\\xffy\\xc3"}}),
    "escapes": ([(A + "q", 'q"b\\n\n t\t c\x01 d\x7f s/')], {},
                {"velto-audit": {"q": 'q"b\\n\n t\t c\x01 d\x7f s/'}}),
    "cyrillic": ([(A + "title", "Вход пользователя")], {},
                 {"velto-audit": {"title": "Вход пользователя"}}),
    # A name below another's text keeps the rest of its name as one key.
    "a.b.c then a.b": ([(A + "a.b.c", "deep"), (A + "a.b", "flat")], {},
                       {"velto-audit": {"a": {"b.c": "deep", "b": "flat"}}}),
    "a then a.type": ([(A + "a", "x"), (A + "a.type", "y"), (A + "message_id.x", "1"),
                       (A + "message_id", "m")], {},
                      {"velto-audit": {"a": "x", "a.type": "y", "message_id.x": "1",
                                       "message_id": "m"}}),
    "a name that is no UTF-8 as \\xNN": ([(A + "n\udcff", "v")], {},
                                          {"velto-audit": {"n\\xff": "v"}}),
}


@pytest.mark.parametrize("pairs, options, event", CASES.values(), ids=CASES.keys())
def test_each_event_becomes_one_exact_line(tmp_path, no_follow_up, caplog, pairs, options, event):
    path = tmp_path / "events"
    msg = message(pairs)
    assert journal(path, **options).send(msg) is True
    expected = header_values(msg)
    if event is not None:
        expected["MSG"] = event
    assert path.read_text(encoding="utf-8") == json.dumps(expected, ensure_ascii=False) + "\n"
    assert error_records(caplog) == []
    assert len(no_follow_up) == 1


def test_the_fields_are_read_by_the_names_the_pipeline_wrote_not_by_walking_keys(
        tmp_path, no_follow_up):
    path = tmp_path / "events"
    msg = UnwalkableMessage()
    for name, value in ((A + "message_id", "x"), (A + "user", "bob")):
        msg[name] = value
    note_written(msg, [A + "message_id", A + "user"])
    msg[A + "never_written_by_the_pipeline"] = "left out"
    assert journal(path).send(msg) is True
    assert json.loads(path.read_text())["MSG"] == {"velto-audit": {"message_id": "x",
                                                                   "user": "bob"}}


def test_escapes_are_the_json_ones_and_nothing_else(tmp_path, no_follow_up):
    path = tmp_path / "events"
    journal(path).send(message([(A + "v", 'q" \\ \n \t \x01 \x7f / Ж')]))
    line = path.read_text(encoding="utf-8")
    assert line.count("\n") == 1
    assert '"v": "q\\" \\\\ \\n \\t \\u0001 \x7f / Ж"' in line


class HeaderlessMessage:
    """A message whose header reads give "" (the daemon ignores writes to them)."""

    def __getitem__(self, name):
        return b""

    def keys(self):
        return [b"PRIORITY", b"HOST", b"FACILITY", b"ISODATE"]


def test_empty_headers_still_lead_the_line(tmp_path, no_follow_up):
    path = tmp_path / "events"
    assert journal(path).send(HeaderlessMessage()) is True
    assert path.read_text() == '{"PRIORITY": "", "HOST": "", "FACILITY": "", "ISODATE": ""}\n'


def test_failures_append_nothing_and_only_the_file_system_ones_are_tried_again(
        tmp_path, no_follow_up, caplog):
    path = tmp_path / "events"
    path.write_text("old\n")
    # The file system may come back: the daemon keeps the event and tries again.
    cases = [(tmp_path / "no-dir" / "events", message([]), SendResult.NOT_CONNECTED),
             (tmp_path, message([]), SendResult.NOT_CONNECTED)]
    for target, msg, answer in cases:
        assert journal(target).send(msg) is answer
    assert path.read_text() == "old\n"
    assert not (tmp_path / "no-dir").exists()
    # One line each with its reason, no trace: it may fail at every try.
    assert error_records(caplog) == [
        "failed to send message on log control destination: FileNotFoundError: [Errno 2] No "
        f"such file or directory: '{tmp_path / 'no-dir' / 'events'}'",
        "failed to send message on log control destination: IsADirectoryError: [Errno 21] Is "
        f"a directory: '{tmp_path}'"]
    assert not any(r.exc_info for r in caplog.records)
    assert no_follow_up == []


def test_no_read_back_a_rotation_marker_line_does_not_stop_the_next_event(tmp_path, no_follow_up):
    path = tmp_path / "events"
    marker = '{"MSG":{"velto-audit":{"message_id":"x_log_rotated"}}}\n'
    path.write_text(marker)
    assert journal(path).send(message([(A + "message_id", "next")])) is True
    lines = path.read_text().splitlines()
    assert len(lines) == 2
    assert json.loads(lines[1])["MSG"] == {"velto-audit": {"message_id": "next"}}


def test_each_option_set_keeps_its_own_file_and_prefix(tmp_path, no_follow_up):
    first, second = tmp_path / "a", tmp_path / "b"
    audit = journal(first)
    context = journal(second, prefix="velto-context")
    assert journal(first) is audit and audit is not context
    msg = message([(A + "f", "audit"), ("MSG.velto-context.f", "context")])
    audit.send(msg)
    context.send(msg)
    assert json.loads(first.read_text())["MSG"] == {"velto-audit": {"f": "audit"}}
    assert json.loads(second.read_text())["MSG"] == {"velto-context": {"f": "context"}}


def test_defaults_and_dot_to_json_walk():
    dot_to_json = JournalClass._ModVeltoLogControlDestination__dot_to_json
    assert JournalClass._ModVeltoLogControlDestination__default_log_file == "/torvik/log/velto/events"
    assert JournalClass._ModVeltoLogControlDestination__default_prefix == "velto-audit"
    assert dot_to_json({"a..b": "1", "a.c": "2", "d": "3"}) == {"a": {"": {"b": "1"}, "c": "2"},
                                                               "d": "3"}
    assert list(dot_to_json({"z.a": "1", "y": "2", "z.b": "3"})) == ["z", "y"]
    assert dot_to_json({"a.b.c": "u", "a.b": "t", "a.b..": "v"}) == {
        "a": {"b.c": "u", "b": "t", "b..": "v"}}


def test_names_that_the_journal_shows_alike_leave_out_only_the_later_one(
        tmp_path, no_follow_up, caplog):
    path = tmp_path / "events"
    # The bytes 0xff and the four characters \xff read the same in the journal.
    msg = message([(A + "same\udcff", "bytes"), (A + "same\\xff", "text"), (A + "other", "o")])
    assert journal(path).send(msg) is True
    assert json.loads(path.read_text())["MSG"] == {
        "velto-audit": {"same\\xff": "bytes", "other": "o"}}
    assert error_records(caplog) == [
        'journal field "MSG.velto-audit.same\\xff" left out: another field of the event '
        'shows the same name']


def test_utf8_journal_under_an_ascii_locale(tmp_path):
    path = tmp_path / "events"
    code = f"""
from syslogng import LogMessage
from syslog_ng_mod_velto.common.event_fields import note_written
from syslog_ng_mod_velto.destinations.mod_velto_log_control_destination import (
    ModVeltoLogControlDestination as D)
D.__wrapped__._ModVeltoLogControlDestination__finalize_rotate = lambda self: None
msg = LogMessage()
msg["MSG.velto-audit.title"] = "\\u0412\\u0445\\u043e\\u0434"
note_written(msg, ["MSG.velto-audit.title"])
report([sys.getfilesystemencoding(), D({{"log": {str(path)!r}}}).send(msg)])
"""
    env = {"LC_ALL": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0", "LANG": ""}
    result = run_child(code, env=env)
    assert result["value"] == ["ascii", True], result
    assert '"title": "Вход"' in path.read_text(encoding="utf-8")


FOLLOW_UP = """
import os
from syslogng import LogMessage
from syslog_ng_mod_velto.common.event_fields import note_written
from syslog_ng_mod_velto.destinations.mod_velto_log_control_destination import (
    ModVeltoLogControlDestination as D)
ok, clash = LogMessage(), LogMessage()
ok["MSG.velto-audit.message_id"] = "m"
note_written(ok, ["MSG.velto-audit.message_id"])
clash["MSG.velto-audit.a.b"] = "t"
clash["MSG.velto-audit.a.b.c"] = "u"
note_written(clash, ["MSG.velto-audit.a.b", "MSG.velto-audit.a.b.c"])
d = D({"log": os.environ["JOURNAL"]})
results = []
for statuses, msg in STEPS:
    for program, status in statuses.items():
        os.environ["RECORD_STATUS_" + program] = status
    with open(os.environ["RECORD_LOG"], "a") as log:
        log.write("--\\n")
    answer = d.send(msg)
    results.append(answer if isinstance(answer, bool) else answer.name)
report(results)
"""


def _follow_up(tmp_path, steps, bind_protect):
    record_log = tmp_path / "calls.log"
    record_log.touch()
    bind = [(RECORD_CMD, "/usr/sbin/syslog-ng-ctl")]
    if bind_protect:
        bind.append((RECORD_CMD, "/usr/bin/velto-protect-event-log"))
    code = FOLLOW_UP.replace("STEPS", steps)
    result = run_child(code, ns={"bind": bind},
                       env={"RECORD_LOG": str(record_log), "JOURNAL": str(tmp_path / "events")})
    rounds = record_log.read_text().split("--\n")[1:]
    return result, [r.splitlines() for r in rounds]


@pytest.mark.ns
def test_follow_up_runs_protection_then_reopen_after_each_line(tmp_path, needs_root):
    steps = ('[({}, ok), ({"velto_protect_event_log": "1", "syslog_ng_ctl": "1"}, ok), '
             '({}, clash)]')
    result, rounds = _follow_up(tmp_path, steps, bind_protect=True)
    assert result["value"] == [True, True, True]
    assert rounds == [["velto-protect-event-log", "syslog-ng-ctl reopen"]] * 3
    assert result["errors"] == []
    assert len((tmp_path / "events").read_text().splitlines()) == 3


@pytest.mark.ns
def test_missing_protection_program_is_no_error_of_each_event(tmp_path, needs_root):
    # Not installed where the system lacks it: appending and reopening go on
    # without an error for every line.
    result, rounds = _follow_up(tmp_path, "[({}, ok), ({}, ok)]", bind_protect=False)
    assert result["value"] == [True, True]
    assert rounds == [["syslog-ng-ctl reopen"]] * 2
    assert result["errors"] == []


class ReadRecordingMessage(UnwalkableMessage):
    """Remembers the names read from it."""

    def __init__(self):
        super().__init__()
        self.read = []

    def __getitem__(self, name):
        self.read.append(name.decode() if isinstance(name, bytes) else name)
        return super().__getitem__(name)


def test_the_journal_reads_only_the_fields_of_the_message_s_own_event(tmp_path, no_follow_up):
    # Events of one type, as before and after a reload that removed one:
    # a message of the other is read by its own fields' names alone.
    removed = EventPlan(ModVeltoCommon.get_message_params(
        {"message-type": "audit", "message-params": {"removed_field": "x"}}))
    kept = EventPlan(ModVeltoCommon.get_message_params(
        {"message-type": "audit", "message-params": {"message_id": "kept"}}))
    ModVeltoLogMessage(ReadRecordingMessage()).process_plan(removed)
    msg = ReadRecordingMessage()
    ModVeltoLogMessage(msg).process_plan(kept)
    msg.read.clear()
    assert journal(tmp_path / "events").send(msg) is True
    fields = [name for name in msg.read if name.startswith(A)]
    assert fields == [A + "message_id", A + "unixtime", A + "unique_id", A + "time"]
    assert json.loads((tmp_path / "events").read_text())["MSG"]["velto-audit"][
        "message_id"] == "kept"


@pytest.mark.parametrize("umask, created", [(0o000, 0o644), (0o022, 0o644), (0o077, 0o600)])
def test_a_journal_made_by_the_destination_is_never_writable_by_others(tmp_path, no_follow_up,
                                                                        umask, created):
    path = tmp_path / "events"
    saved = os.umask(umask)
    try:
        assert journal(path).send(message([(A + "message_id", "x")])) is True
    finally:
        os.umask(saved)
    assert stat.S_IMODE(path.stat().st_mode) == created
