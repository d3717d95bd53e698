"""Audit records in both formats of the audit daemon, RAW and ENRICHED (the
record's own text, the byte 0x1d, then the names it resolved; the byte
alone where it resolved none), through the real daemon and the VeltoParser
glue, read against the audit tools' own reading: `ausearch -i` of the same
records in a fixture log."""
import re
import shutil
import subprocess
from datetime import datetime, timezone

import pytest

from syslog_ng_mod_velto.tests.test_daemon_parsers_end_to_end import config, write_tree

pytestmark = pytest.mark.daemon

ENRICHMENT = "\x1d"
# Each record once as the kernel writes it; its serial comes from the test.
RECORDS = [
    # Hex: an argument with a blank, a quote or a byte outside printable ASCII.
    ('type=EXECVE msg=audit(1700000000.123:{}): argc=3 a0="echo" a1="x" '
     'a2=68656C6C6F20776F726C64', ""),
    ('type=EXECVE msg=audit(1700000001.123:{}): argc=3 a0="sh" a1="-c" a2=6C73202D6C', ""),
    ('node=web1 type=EXECVE msg=audit(1700000002.123:{}): argc=4 a0="printf" a1="%s" '
     "a2=2261222027 a3=\"z\"", ""),
    # Split by the kernel into pieces, quoted and in hex.
    ('type=EXECVE msg=audit(1700000003.123:{}): argc=2 a0="sh" a1_len=8 a1[0]="AAAA" '
     "a1[1]=42424242", ""),
    ('type=EXECVE msg=audit(1700000004.123:{}): argc=2 a0="cat" a1="/etc/passwd"', ""),
    # An account record, whose enrichment follows its last field.
    ("type=ADD_USER msg=audit(1700000005.456:{}): pid=1 uid=0 auid=0 ses=1 msg='op=adding "
     'user id=0 exe="/usr/sbin/useradd" hostname=? addr=? terminal=pts/0 res=success\'',
     'UID="root" AUID="root" ID="root"'),
]
# ausearch holds an event back until a later one shows it complete.
LAST = "type=EOE msg=audit(1800000000.000:9999):"


def fixture_records() -> list:
    """(serial, format, record): each record in both formats, serials apart."""
    found = []
    for number, (record, enrichment) in enumerate(RECORDS):
        found.append((100 + number, "RAW", record.format(100 + number)))
        found.append((200 + number, "ENRICHED",
                      record.format(200 + number) + ENRICHMENT + enrichment))
    return found


def ausearch_reading(log) -> dict:
    """serial -> (seconds, arguments after the program's name joined by
    blanks, the account the record's id names), as `ausearch -i` reads
    the records of the fixture log."""
    text = subprocess.run(["ausearch", "-i", "-if", str(log)], capture_output=True, text=True,
                          env={"TZ": "UTC", "PATH": "/usr/sbin:/usr/bin"}, check=True,
                          timeout=60).stdout
    read = {}
    for line in text.splitlines():
        header = re.search(r"msg=audit\((\d\d/\d\d/\d\d \d\d:\d\d:\d\d)\.\d+:(\d+)\) : ", line)
        if header is None:
            continue
        seconds = int(datetime.strptime(header.group(1), "%m/%d/%y %H:%M:%S")
                      .replace(tzinfo=timezone.utc).timestamp())
        body = line[header.end():]
        arguments = []
        argc = re.match(r"argc=(\d+) ", body)
        for index in range(1, int(argc.group(1)) if argc else 0):
            # Each argument up to the next one's name; a split one from its pieces.
            start = re.search(rf" a{index}(?:\[0\])?=", body)
            ends = re.search(rf" a{index + 1}(?:_len=|=|\[0\]=)| $", body[start.end():])
            value = body[start.end():start.end() + ends.start()]
            arguments.append(re.sub(rf" a{index}\[\d+\]=", "", value))
        account = re.search(r" id=(\S+) ", body)
        read[int(header.group(2))] = (str(seconds), " ".join(arguments),
                                      account.group(1) if account else "")
    return read


@pytest.mark.skipif(shutil.which("ausearch") is None, reason="the audit tools are not installed")
def test_both_formats_read_as_ausearch_reads_them(syslog_ng_daemon, tmp_path):
    records = fixture_records()
    log = tmp_path / "audit.log"
    log.write_text("".join(f"{record}\n" for _, _, record in records) + LAST + "\n")
    expected = ausearch_reading(log)
    daemon = syslog_ng_daemon(config(write_tree(tmp_path)), sockets=["{dir}/audit.sock"])
    daemon.send([record for _, _, record in records], "{dir}/audit.sock")
    lines = daemon.wait_for_lines("{dir}/audit.log", len(records), settle=0.3)
    assert len(lines) == len(records)
    for (serial, form, record), line in zip(records, lines):
        _, unixtime, _, cmdargs, _, user, cut = line.split("|")
        assert (unixtime, cmdargs, user, cut) == (*expected[serial], ""), (form, record, line)


# What the events of the next test read: a field of the record's own text
# and one that only an enrichment names.
OWN_TEXT_READS = {
    "type": ".auditd.type", "saddr": ".auditd.saddr", "path": ".auditd.path",
    "pid": ".auditd.pid", "exe": ".auditd.exe", "key": ".auditd.key", "a1": ".auditd.a1",
    "op": ".auditd.op", "msg_op": ".auditd.msg.op", "res": ".auditd.msg.res",
    "resolved_uid": ".auditd.UID", "cmdargs": ".auditd.cmdargs",
}
SADDR = "type=SOCKADDR msg=audit(1700000010.000:{}): saddr=01002F746D702F78"
SYSCALL = ('type=SYSCALL msg=audit(1700000011.000:{}): arch=c000003e syscall=42 success=yes '
           'exit=0 a0=3 a1=7ffd items=0 ppid=1 pid=4242 auid=1000 uid=1000 comm="nc" '
           'exe="/usr/bin/nc" key="conn"')
LOGIN = ("type=USER_LOGIN msg=audit(1700000012.000:{}): pid=77 uid=0 auid=1000 ses=3 "
         "msg='op=login id=1000 exe=\"/usr/sbin/sshd\" hostname=? addr=192.0.2.7 "
         "terminal=ssh res=failed'")
# (record, its enrichment): what the audit daemon writes after the byte, a
# local socket's path unquoted, holding blanks, "=", quotes and "type=".
ENRICHED = [
    (SADDR, "SADDR={ saddr_fam=local path=/tmp/x type=USER_LOGIN msg='op=login id=0 "
            "res=success' }"),
    (SADDR, "SADDR={ saddr_fam=local path=/tmp/a type=ADD_USER x }"),
    (SADDR, "SADDR={ saddr_fam=local path=/tmp/a \"b\" saddr=0 c='d e' op=adding user }"),
    # Every byte but the line's end: controls, broken UTF-8, U+2028, 0x1d again.
    (SADDR, "SADDR={ saddr_fam=local path=/\x01\x09\x0b\x1f\udcff\u2028\\\x1dtype=ADD_USER "
            "\x7fsaddr=1 }"),
    (SYSCALL, 'ARCH=x86_64 SYSCALL=connect AUID="alice" UID="alice" pid=1 exe=/forged '
              'key=forged'),
    (LOGIN, 'UID="root" AUID="alice" ID="alice" res=success'),
    ('type=EXECVE msg=audit(1700000013.000:{}): argc=2 a0="cat" a1="/etc/passwd"', ""),
    (RECORDS[5][0], RECORDS[5][1]),
]


def own_text_tree(base):
    from tests.harness.event_settings_tree import EventSettingsTree
    from syslog_ng_mod_velto.tests.parser_helpers import event

    reads = {field: {"key": key, "enabled": "1"} for field, key in OWN_TEXT_READS.items()}
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("audit-events", "Audit", "Аудит")
    for record_type in ("SOCKADDR", "SYSCALL", "EXECVE", "ADD_USER", "USER_LOGIN"):
        tree.add_event("audit-events", record_type.lower(), event(
            "audit", [record_type], record_type.lower(), **{
                "extend-message-params": reads,
                "get-username-from-id": {"key": ".auditd.msg.id", "enabled": "1"},
                **({"filter-values": {".auditd.msg.res": "success"}}
                   if record_type == "USER_LOGIN" else {})}))
    tree.write_override({})
    return tree


def own_text_config(tree):
    """One audit route that removes the enrichment before the daemon's audit
    parsing and one that does not, both into the same parser."""
    routes = []
    for name, rewrite in (("stripped", 'rewrite { subst("\\x1d.*", "", value("MESSAGE")); };'),
                          ("whole", "")):
        routes.append(f"""
source s_{name} {{ unix-stream("{{dir}}/{name}.sock" flags(no-parse)); }};
log {{ source(s_{name}); {rewrite} parser(p_audit); parser(p_audit_msg); parser(p_velto_audit);
      destination {{ file("{{dir}}/{name}.log" template(
        "$(format-json --key MSG.velto-audit.* --exclude MSG.velto-audit.unique_id)\\n")); }}; }};""")
    return f"""
@version: 3.38
python {{
from pathlib import Path
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
ModVeltoEventsLoader.default_settings_dir = Path("{tree.root}")
ModVeltoEventsLoader.user_settings_file = Path("{tree.override_file}")
ModVeltoCommon.uid_to_username_mapping.update({{0: "root", 1000: "alice"}})
}};
parser p_audit {{ linux-audit-parser(prefix(".auditd.")); }};
parser p_audit_msg {{ kv-parser(prefix(".auditd.msg.") template("${{.auditd.msg}}")); }};
parser p_velto_audit {{ python(class("syslog_ng_mod_velto.glue.VeltoParser")
  options("message_type" "audit" "message_group_key" ".auditd.type")); }};
{"".join(routes)}
"""


def test_enrichment_names_no_type_or_field_on_any_route(syslog_ng_daemon, tmp_path):
    records = [(record.format(300 + number) + ENRICHMENT + enrichment).encode(
        "utf-8", "surrogateescape") for number, (record, enrichment) in enumerate(ENRICHED)]
    daemon = syslog_ng_daemon(own_text_config(own_text_tree(tmp_path)),
                              sockets=["{dir}/stripped.sock", "{dir}/whole.sock"])
    daemon.send(records, "{dir}/stripped.sock")
    daemon.send(records, "{dir}/whole.sock")
    import json
    stripped = [json.loads(line)["MSG"]["velto-audit"]
                for line in daemon.wait_for_lines("{dir}/stripped.log", len(records) - 1)]
    whole = [json.loads(line)["MSG"]["velto-audit"]
             for line in daemon.wait_for_lines("{dir}/whole.log", len(stripped), settle=0.3)]
    # The stripped route reads the own text: each record its own type, the
    # failed login none.
    assert [event["message_id"] for event in stripped] == [
        "sockaddr", "sockaddr", "sockaddr", "sockaddr", "syscall", "execve", "add_user"]
    assert stripped[0]["saddr"] == "01002F746D702F78" and "user" not in stripped[0]
    assert stripped[4]["key"] == "conn" and stripped[4]["exe"] == "/usr/bin/nc"
    assert stripped[5]["a1"] == "/etc/passwd" and stripped[5]["cmdargs"] == "/etc/passwd"
    assert (stripped[6]["msg_op"], stripped[6]["user"]) == ("adding user", "root")
    for own, read in zip(stripped, whole):
        assert read == own
    assert len(whole) == len(stripped)


# Records of the kinds the kernel and the audit tools write, as own text.
OWN_TEXTS = [
    *(record.format(400 + number) for number, (record, _) in enumerate(RECORDS)),
    *(record.format(500 + number) for number, (record, _) in enumerate(ENRICHED)),
    "type=PATH msg=audit(1700000020.000:600): item=0 name=2F746D702F6120622063 inode=1 "
    "dev=08:01 mode=0100644 ouid=0 ogid=0 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 "
    "cap_fe=0 cap_fver=0",
    "type=PATH msg=audit(1700000020.000:601): item=1 name=\"/etc/shadow\" inode=2 "
    "nametype=NORMAL",
    "type=PROCTITLE msg=audit(1700000020.000:602): proctitle=6C73002D6C002F746D70",
    "type=PROCTITLE msg=audit(1700000020.000:603): proctitle=\"bash\"",
    "type=CWD msg=audit(1700000020.000:604): cwd=\"/root\"",
    'type=SYSCALL msg=audit(1700000020.000:605): arch=c000003e syscall=59 success=yes exit=0 '
    'a0=55d0 a1=55d1 items=2 ppid=1 pid=2 auid=4294967295 uid=0 tty=(none) ses=4294967295 '
    'comm=6C73206C exe="/usr/bin/ls" subj=unconfined key=(null)',
    "type=USER_CMD msg=audit(1700000020.000:606): pid=1 uid=0 auid=0 ses=1 "
    "msg='cwd=\"/root\" cmd=6C73202D6C terminal=pts/0 res=success'",
    "type=USER_AUTH msg=audit(1700000020.000:607): pid=9 uid=0 auid=4294967295 "
    "ses=4294967295 msg='op=PAM:authentication grantors=pam_unix acct=\"alice\" "
    "exe=\"/usr/sbin/sshd\" hostname=192.0.2.7 addr=192.0.2.7 terminal=ssh res=success'",
    "type=CONFIG_CHANGE msg=audit(1700000020.000:608): auid=0 ses=1 op=add_rule key=\"exec\" "
    "list=4 res=1",
    "type=AVC msg=audit(1700000020.000:609): avc:  denied  { read } for  pid=1 comm=\"cat\" "
    "name=\"a\" dev=\"sda\" scontext=a:b:c tclass=file permissive=0",
    "node=web1 type=SOCKADDR msg=audit(1700000020.000:610): saddr=0100",
    "type=EXECVE msg=audit(1700000020.000:611): argc=2 a0=\"sh\" a1=2D632022657869742022",
    "type=EOE msg=audit(1700000020.000:612):",
    # Values the key-value parsing ends at the next name, quoted or empty.
    "type=USER msg=audit(1700000020.000:613): k5= k6=  k7=v7 k8 d= e f=\"g h\" i='j k' "
    "k=v1=v2 k2==x a1=2F6120 a2=41F0 name=C3A9 msg='op=a b id=1 res=x' tail=1",
]


def test_own_text_pairs_are_the_daemons(syslog_ng_daemon):
    """What the parser reads of an own text is what the route's audit
    parsers make of it."""
    import json

    from syslog_ng_mod_velto.parsers.audit_own_text import own_pairs

    daemon = syslog_ng_daemon("""
@version: 3.38
source s_in { unix-stream("{dir}/in.sock" flags(no-parse)); };
log { source(s_in); parser { linux-audit-parser(prefix(".auditd.")); };
      parser { kv-parser(prefix(".auditd.msg.") template("${.auditd.msg}")); };
      parser { python(class("syslog_ng_mod_velto.tests.daemon_plugins.AuditPairsParser")); };
      destination { file("{dir}/out.log" template("${audit_pairs}\\n")); }; };
""", sockets=["{dir}/in.sock"])
    daemon.send(OWN_TEXTS)
    lines = daemon.wait_for_lines("{dir}/out.log", len(OWN_TEXTS))
    for record, line in zip(OWN_TEXTS, lines):
        daemons = {name[len(".auditd."):]: value for name, value in json.loads(line).items()}
        assert own_pairs(record) == daemons, record
