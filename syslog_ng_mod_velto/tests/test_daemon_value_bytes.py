"""Values whose bytes are no UTF-8, as a hostile sender writes them into
quoted values, through the real daemon's parsers, the plug-ins, further
events and the events journal: each keeps its bytes."""
import json
import shutil
import tempfile
from pathlib import Path

import pytest

from syslog_ng_mod_velto.tests.child_process import RECORD_CMD
from syslog_ng_mod_velto.tests.e2e_setup import settings_tree_block
from syslog_ng_mod_velto.tests.parser_helpers import event
from tests.harness import nsrun_argv
from tests.harness.event_settings_tree import EventSettingsTree

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

VELTO = "syslog_ng_mod_velto.glue.VeltoParser"
FIELDS = ("message_id", "exe", "cmdargs", "saddr", "path")
RAW_TEMPLATE = "|".join(f"${{MSG.velto-{{type}}.{field}}}" for field in FIELDS)
# AF_INET, port 80, 192.0.2.7: bytes that are no UTF-8, so the daemon's
# audit parser leaves the hex as it is.
SADDR = "02000050C0000207"
RECORDS = [
    b'type=SYSCALL msg=audit(1700000000.1:1): syscall=59 success=yes exe="/usr/bin/\xff\xfe\xc3" '
    b'key="exec"',
    b'type=EXECVE msg=audit(1700000000.2:2): argc=3 a0="ls" a1="\xff\xfe" a2="/tmp"',
    f"type=SOCKADDR msg=audit(1700000000.3:3): saddr={SADDR}".encode(),
]
REPORT_LINE = b"changed file : /etc/pa\xffss"


def settings(base):
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("bytes", "Bytes", "Bytes")

    def add(event_id, message_type, subgroup, field, key, **entry):
        tree.add_event("bytes", event_id, event(message_type, [subgroup], event_id, **{
            "extend-message-params": {field: {"key": key, "enabled": "1", **entry}}}))
    add("exec", "audit", "SYSCALL", "exe", ".auditd.exe")
    add("args", "audit", "EXECVE", "cmdargs", ".auditd.cmdargs")
    add("args-further", "audit", "EXECVE", "cmdargs", ".auditd.cmdargs")  # a further event
    add("sockaddr", "audit", "SOCKADDR", "saddr", ".auditd.saddr", **{"need-decode": "1"})
    add("changed", "afick", "changed", "path", "afick.integrity_object.path")
    return tree


def route(name, message_type, parsers):
    """A log path from the socket `name` through `parsers` into three files:
    the fields' raw bytes, the daemon's own JSON of the event family, and
    the events journal."""
    raw = RAW_TEMPLATE.replace("{type}", message_type)
    return f"""
source s_{name} {{ unix-stream("{{dir}}/{name}.sock" flags(no-parse)); }};
log {{ source(s_{name}); {parsers}
  destination {{ file("{{dir}}/{name}.raw" template("{raw}\\n")); }};
  destination {{ file("{{dir}}/{name}.daemon.json"
    template("$(format-json --key MSG.velto-{message_type}.*)\\n")); }};
  destination {{ python(class("syslog_ng_mod_velto.glue.LogControlDestination")
    options("log" "{{dir}}/{name}.journal" "prefix" "velto-{message_type}")
    persist-name("journal-{name}")); }};
}};"""


def config(tree):
    audit = route("audit", "audit", f"""
  parser {{ linux-audit-parser(prefix(".auditd.")); }};
  parser {{ python(class("{VELTO}")
    options("message_type" "audit" "message_group_key" ".auditd.type")); }};""")
    afick = route("afick", "afick", f"""
  parser {{ python(class("{VELTO}") options("message_type" "afick" "parser" "preparser")); }};
  parser {{ python(class("syslog_ng_mod_velto.glue.BasicParser")
    options("message_type" "afick" "message_group_key" "afick.integrity_object.event")); }};""")
    return f"""@version: 3.38
{settings_tree_block(tree)}
{audit}
{afick}
source s_further {{ python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")); }};
log {{ source(s_further);
  destination {{ file("{{dir}}/further.raw" template("{RAW_TEMPLATE.replace("{type}", "audit")}\\n")); }};
  flags(flow-control);
}};
"""


@pytest.fixture
def folder():
    """A short test folder (unix socket paths are short)."""
    path = Path(tempfile.mkdtemp(prefix="bytes-", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


def raw_rows(daemon, name, count):
    daemon.wait_for_lines(f"{{dir}}/{name}", count, settle=0.3)
    rows = daemon.path(f"{{dir}}/{name}").read_bytes().splitlines()
    return {row.split(b"|")[0].decode(): dict(zip(FIELDS, row.split(b"|"))) for row in rows}


def json_rows(daemon, name, message_type):
    rows = [json.loads(line)["MSG"][f"velto-{message_type}"]
            for line in daemon.path(f"{{dir}}/{name}").read_text().splitlines()]
    return {row["message_id"]: row for row in rows}


def test_values_that_are_no_utf8_keep_their_bytes_to_the_journal(syslog_ng_daemon, folder):
    calls = folder / "calls.log"
    calls.touch()
    prefix = nsrun_argv([], bind=[(RECORD_CMD, "/usr/bin/velto-protect-event-log"),
                                  (RECORD_CMD, "/usr/sbin/syslog-ng-ctl")])
    daemon = syslog_ng_daemon(config(settings(folder)), sockets=[
        "{dir}/audit.sock", "{dir}/afick.sock"], command_prefix=prefix,
        env={"RECORD_LOG": str(calls)})
    daemon.send(RECORDS, "{dir}/audit.sock")
    daemon.send([REPORT_LINE], "{dir}/afick.sock")

    audit = raw_rows(daemon, "audit.raw", len(RECORDS))
    assert audit["exec"]["exe"] == b"/usr/bin/\xff\xfe\xc3"
    assert audit["args"]["cmdargs"] == b"\xff\xfe /tmp"  # it starts at a1
    assert audit["sockaddr"]["saddr"] == bytes.fromhex(SADDR).replace(b"\x00", b" ")
    [further] = raw_rows(daemon, "further.raw", 1).values()
    assert (further["message_id"], further["cmdargs"]) == (b"args-further", b"\xff\xfe /tmp")
    [changed] = raw_rows(daemon, "afick.raw", 1).values()
    assert changed["path"] == b"/etc/pa\xffss"  # not /etc/pass, another file

    # The journal writes such bytes as the daemon's own JSON output does.
    daemon.wait_for_lines("{dir}/audit.journal", len(RECORDS))
    daemon.wait_for_lines("{dir}/afick.journal", 1)
    for name, message_type in (("audit", "audit"), ("afick", "afick")):
        journal = json_rows(daemon, f"{name}.journal", message_type)
        own = json_rows(daemon, f"{name}.daemon.json", message_type)
        for message_id, row in own.items():
            fields = {f: row[f] for f in FIELDS if f in row}
            assert {f: journal[message_id][f] for f in fields} == fields
    assert json_rows(daemon, "audit.journal", "audit")["exec"]["exe"] == (
        "/usr/bin/\\xff\\xfe\\xc3")



# Every byte a quoted audit value can hold (not NUL, the line's end, the
# enrichment's separator, a blank, the quote or the raw file's separator),
# and UTF-8 broken every way: a cut sequence, an encoded surrogate, one past
# U+10FFFF, an overlong form, U+2028.
EVERY_BYTE = bytes(b for b in range(1, 256) if b not in b'\n\x1d "|')
BROKEN_UTF8 = b"\xc3\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf\xe2\x80\xa8\xff"


def cmdargs(daemon, name):
    """The one row's cmdargs bytes (rows end at a newline only: a value
    holds a carriage return)."""
    daemon.wait_for_lines(f"{{dir}}/{name}", 1, settle=0.3)
    [row] = daemon.path(f"{{dir}}/{name}").read_bytes().split(b"\n")[:-1]
    return dict(zip(FIELDS, row.split(b"|")))


@pytest.mark.parametrize("value", [EVERY_BYTE, BROKEN_UTF8], ids=["every-byte", "broken-utf8"])
def test_a_further_event_keeps_its_parents_bytes(syslog_ng_daemon, folder, value):
    prefix = nsrun_argv([], bind=[(RECORD_CMD, "/usr/bin/velto-protect-event-log"),
                                  (RECORD_CMD, "/usr/sbin/syslog-ng-ctl")])
    (folder / "calls.log").touch()
    daemon = syslog_ng_daemon(config(settings(folder)), sockets=[
        "{dir}/audit.sock", "{dir}/afick.sock"], command_prefix=prefix,
        env={"RECORD_LOG": str(folder / "calls.log")})
    daemon.send([b'type=EXECVE msg=audit(1700000000.2:2): argc=3 a0="ls" a1="' + value
                 + b'" a2="/tmp"'], "{dir}/audit.sock")
    parent, further = cmdargs(daemon, "audit.raw"), cmdargs(daemon, "further.raw")
    assert parent["message_id"] == b"args" and parent["cmdargs"] == value + b" /tmp"
    assert (further["message_id"], further["cmdargs"]) == (b"args-further", parent["cmdargs"])
