"""Audit records, container lines and a file-integrity report through the
real daemon and the VeltoParser glue, one log path each."""
from syslog_ng_mod_velto.tests.parser_helpers import event
from tests.harness.event_settings_tree import EventSettingsTree

GLUE = "syslog_ng_mod_velto.glue.VeltoParser"
AUDIT_FIELDS = ("${MSG.velto-audit.message_id}|${.auditd.unixtime}|${.auditd.time}|"
                "${.auditd.cmdargs}|${MSG.velto-audit.cmdargs}|${MSG.velto-audit.user}|"
                "${.auditd.cmdargs_cut}")
DOCKER_FIELDS = ("${MSG.velto-docker.message_id}|${docker.type}|${docker.uid}|${docker.user}|"
                 "${docker.ipaddress}|${docker.machineid}|${docker.result}|"
                 "${MSG.velto-docker.result}")
AFICK_FIELDS = ("${afick.__parsing_status}|${afick.reaction_type}|${afick.unixtime}|${UNIXTIME}|"
                "${afick.version}|${afick.action}|${afick.__detailed_changes_begin}|"
                "${afick.integrity_object.path}|${afick.integrity_object.control}|"
                "${afick.integrity_object.hash.method}|${afick.changed}")


def write_tree(base):
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("audit-events", "Audit", "Аудит")
    tree.add_event("audit-events", "exec", event(
        "audit", ["EXECVE"], "exec",
        **{"extend-message-params": {"cmdargs": {"key": ".auditd.cmdargs", "enabled": "1"}}}))
    tree.add_event("audit-events", "user-message", event("audit", ["USER"], "user_message"))
    tree.add_event("audit-events", "end-of-event", event("audit", ["EOE"], "eoe"))
    tree.add_event("audit-events", "user-added", event(
        "audit", ["ADD_USER"], "user_added",
        **{"get-username-from-id": {"key": ".auditd.msg.id", "enabled": "1"}}))
    tree.add_group("docker-events", "Containers", "Контейнеры")
    for action in ("DOCKER_CONTAINER_CREATE", "DOCKER_IMAGE_PULL"):
        tree.add_event("docker-events", action.lower(), event(
            "docker", [action], action.lower(),
            **{"extend-message-params": {"result": {"key": "docker.result", "enabled": "1"}}}))
    tree.write_override({})
    return tree


def config(tree):
    def velto_parser(name, *options):
        quoted = " ".join(f'"{o}"' for o in options)
        return f'parser {name} {{ python(class("{GLUE}") options({quoted})); }};'

    def path(name, fields, *parsers):
        used = " ".join(f"parser({p});" for p in parsers)
        return f"""
source s_{name} {{ unix-stream("{{dir}}/{name}.sock" flags(no-parse)); }};
destination d_{name} {{ file("{{dir}}/{name}.log" template("{fields}\\n")); }};
log {{ source(s_{name}); {used} destination(d_{name}); }};"""

    return f"""
@version: 3.38
python {{
from pathlib import Path
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
ModVeltoEventsLoader.default_settings_dir = Path("{tree.root}")
ModVeltoEventsLoader.user_settings_file = Path("{tree.override_file}")
ModVeltoCommon.uid_to_username_mapping[0] = "stale"
}};
parser p_audit {{ linux-audit-parser(prefix(".auditd.")); }};
parser p_audit_msg {{ kv-parser(prefix(".auditd.msg.") template("${{.auditd.msg}}")); }};
{velto_parser("p_velto_audit", "message_type", "audit", "message_group_key", ".auditd.type")}
{velto_parser("p_velto_docker", "message_type", "docker", "message_group_key", "docker.type")}
{velto_parser("p_velto_afick", "message_type", "afick", "parser", "preparser")}
{path("audit", AUDIT_FIELDS, "p_audit", "p_audit_msg", "p_velto_audit")}
{path("docker", DOCKER_FIELDS, "p_velto_docker")}
{path("afick", AFICK_FIELDS, "p_velto_afick")}
source s_enqueued {{ python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")); }};
log {{ source(s_enqueued); destination {{ file("{{dir}}/enqueued.log"); }}; flags(flow-control); }};
"""


ADD_USER = ("type=ADD_USER msg=audit(1700000000.456:43): pid=1 uid=0 auid=0 ses=1 "
            "msg='op=adding user {id}acct=\"bob\" exe=\"/usr/sbin/useradd\" hostname=? addr=? "
            "terminal=pts/0 res={res}'")
AUDIT = [
    ("type=EXECVE msg=audit(1700000000.123:42): argc=3 a0=\"echo\" a1=\"-n\" "
     "a2=68656C6C6F20776F726C64",
     "exec|1700000000|2023-11-14T22:13:20+00:00|-n hello world|-n hello world||"),
    (ADD_USER.format(id="id=0 ", res="success"),
     "user_added|1700000000|2023-11-14T22:13:20+00:00|||root|"),
    # A failed useradd names no id: the record still counts.
    (ADD_USER.format(id="", res="failed"), "user_added|1700000000|2023-11-14T22:13:20+00:00||||"),
    # A time the clock cannot show sets neither stamp.
    ("type=EXECVE msg=audit(10000000000000000000.1:44): argc=2 a0=\"ls\" a1=\"/\"",
     "exec|||/|/||"),
    # A header with nothing after it, as an EOE record is stored.
    ("type=EOE msg=audit(1700000004.400:512):", "eoe|1700000004|2023-11-14T22:13:24+00:00||||"),
    # A marker inside a field is text of the record, not its time.
    ("type=USER msg=audit(1700000001.100:509): pid=77 uid=0 auid=1000 ses=3 msg='hello "
     "msg=audit(1000000000.000:1): x exe=\"/usr/sbin/auditctl\" hostname=? addr=? "
     "terminal=pts/0 res=success'",
     "user_message|1700000001|2023-11-14T22:13:21+00:00||||"),
    # Arguments the kernel split, joined; hex pieces joined before they are decoded.
    ("type=EXECVE msg=audit(1700000000.123:45): argc=4 a0=\"sh\" a1_len=8 a1[0]=\"AAAA\" "
     "a1[1]=\"BBBB\" a2_len=10 a2[0]=6361 a2[1]=66E920 a3=\"-x\"",
     "exec|1700000000|2023-11-14T22:13:20+00:00|AAAABBBB caf\ufffd  -x|"
     "AAAABBBB caf\ufffd  -x||"),
    ("type=EXECVE msg=audit(1700000000.123:46): argc=2 a0=\"x\" a1=636166E9206C6174696E31",
     "exec|1700000000|2023-11-14T22:13:20+00:00|caf\ufffd latin1|caf\ufffd latin1||"),
    # A record the kernel cut: what it holds, and the first argument it lacks.
    ("type=EXECVE msg=audit(1700000000.123:47): argc=18 a0=\"x\" a1=\"y\" a2_len=9 "
     "a2[0]=\"zzzz\"",
     "exec|1700000000|2023-11-14T22:13:20+00:00|y|y||2"),
    # Numbers that are none (a superscript, more digits than int() reads)
    # count as absent; the record still counts.
    ("type=EXECVE msg=audit(1700000000.123:48): argc=\u00b2 a0=\"x\" a1_len=\u00b2 "
     "a1[0]=\"AA\"",
     "exec|1700000000|2023-11-14T22:13:20+00:00|AA|AA||"),
    (f"type=EXECVE msg=audit(1700000000.123:49): argc={'9' * 5000} a0=\"x\" a1=\"y\" "
     f"a{'1' * 5000}=\"z\" a2[{'1' * 5000}]=\"z\"",
     "exec|1700000000|2023-11-14T22:13:20+00:00|y|y||"),
    # Arguments read as `ausearch -i` reads them: a quoted one up to its
    # closing quote, each piece by its own form; what the kernel never
    # writes (a piece given twice, hex of odd length) marked as not whole.
    ("type=EXECVE msg=audit(1700000000.123:51): argc=3 a0=\"docker\" a1=\"inspect\" "
     "a2=\"721df12151a7\"'",
     "exec|1700000000|2023-11-14T22:13:20+00:00|inspect 721df12151a7|inspect 721df12151a7||"),
    ("type=EXECVE msg=audit(1700000000.123:52): argc=2 a0=\"x\" a1_len=4 a1[0]=\"ab\" "
     "a1[1]=6364", "exec|1700000000|2023-11-14T22:13:20+00:00|abcd|abcd||"),
    ("type=EXECVE msg=audit(1700000000.123:53): argc=2 a0=\"x\" a1_len=2 a1[0]=\"ab\" "
     "a1[0]=\"cd\"", "exec|1700000000|2023-11-14T22:13:20+00:00||||1"),
    ("type=EXECVE msg=audit(1700000000.123:54): argc=3 a0=\"x\" a1=\"y\" a2=616",
     "exec|1700000000|2023-11-14T22:13:20+00:00|y|y||2"),
    # A NUL that no value holds is shown, not a cut through the arguments.
    ("type=EXECVE msg=audit(1700000000.123:50): argc=3 a0=\"x\" a1=410042 a2=\"z\"",
     "exec|1700000000|2023-11-14T22:13:20+00:00|A\\x00B z|A\\x00B z||"),
]
DOCKER = [
    ("docker.audit|1000|alice|0f1e2d|container.create|success|rest",
     "docker_container_create|DOCKER_CONTAINER_CREATE|1000|alice||0f1e2d|success|success"),
    ("docker.audit|1000|alice|0f1e2d|volume.create|success|rest", None),
    ("dockerd.audit|192.0.2.10|IP|0f1e2d|image.pull|failure|rest",
     "docker_image_pull|DOCKER_IMAGE_PULL|||192.0.2.10|0f1e2d|failure|failure"),
]
REPORT = [
    ("# Afick (3.7.0) compare at 2026/12/12 10:00:00", "3.7.0|compare|||||"),
    ("# /etc/passwd md5", None),
    ("# detailed changes", "||true||||"),
    ("changed file : /etc/passwd", "|||/etc/passwd|md5||"),
    ("  md5 : 0a1b 2c3d  ", "|||||MD5|"),
    ("nothing a report holds", None),
    ("# Hash database updated successfully : 1234 files scanned, 2 changed", "||||||2"),
    ("# user time : 1.00; system time : 0.20; real time : 2", "||||||"),
]


def test_audit_container_and_report_lines_through_velto_parser(syslog_ng_daemon, tmp_path):
    daemon = syslog_ng_daemon(config(write_tree(tmp_path)),
                              sockets=["{dir}/audit.sock", "{dir}/docker.sock", "{dir}/afick.sock"])
    for name, lines in (("audit", AUDIT), ("docker", DOCKER), ("afick", REPORT)):
        daemon.send([line for line, _ in lines], f"{{dir}}/{name}.sock")

    expected = [out for _, out in AUDIT]
    assert daemon.wait_for_lines("{dir}/audit.log", len(expected), settle=0.3) == expected
    expected = [out for _, out in DOCKER if out is not None]
    assert daemon.wait_for_lines("{dir}/docker.log", len(expected), settle=0.3) == expected

    expected = [out for _, out in REPORT if out is not None]
    rows = daemon.wait_for_lines("{dir}/afick.log", len(expected), settle=0.3)
    assert len(rows) == len(expected), rows
    for number, (row, fields) in enumerate(zip(rows, expected)):
        status, reaction, afick_unixtime, unixtime, rest = row.split("|", 4)
        assert status == ("done" if number == len(expected) - 1 else "progress")
        assert reaction == "registration" and afick_unixtime == unixtime and unixtime.isdecimal()
        assert rest == fields

    internal = daemon.internal_log()
    assert "error" not in internal.lower() and "exception" not in internal.lower(), internal


def test_audit_times_carry_the_offset_of_their_instant(syslog_ng_daemon, tmp_path):
    daemon = syslog_ng_daemon(config(write_tree(tmp_path)), sockets=["{dir}/audit.sock"],
                              env={"TZ": "Europe/Moscow"})
    record = 'type=EXECVE msg=audit({}.123:42): argc=2 a0="ls" a1="/"'
    daemon.send([record.format(1400000000), record.format(1700000000)], "{dir}/audit.sock")
    lines = daemon.wait_for_lines("{dir}/audit.log", 2)
    assert [line.split("|")[2] for line in lines] == ["2014-05-13T20:53:20+04:00",
                                                      "2023-11-15T01:13:20+03:00"]
