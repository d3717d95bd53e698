"""Malformed audit records, container lines and report lines, whole, through
the real daemon: no error record, no stall, and the container and report
lines that the parsers take are the ones the stand-in host takes."""
import random

import pytest

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_parser import ModVeltoParser
from syslog_ng_mod_velto.tests.parser_helpers import event, with_enqueue_kept
from tests.harness.event_settings_tree import EventSettingsTree

SEED = 20261212
LINES_PER_PARSER = 1700
PIECES = ["|", " ", ":", "(", ")", ".", "=", "\n", "\t", "#", "/", "IP", "audit", "msg=audit(",
          "1700000000", "9" * 25, "0", "-", "²", "٣", "я", "\x00", "\\", "'", '"', "=>",
          "successfully", "files", "scanned,", "changed", "md5", "file", "docker.audit",
          "container.create", "image.pull", "volume.create", "# ", "/etc/passwd", "time :",
          "9" * 3000, "\udcff", " files scanned, 1 changed"]
AUDIT_TEMPLATES = [
    "type=EXECVE msg=audit(1700000000.123:42): argc=3 a0=\"ls\" a1=\"-l\"",
    "type=ADD_USER msg=audit(1700000000.1:2): pid=1 msg='op=adding user id=0 res=success'",
    "type=ADD_GROUP msg=audit(1700000000.1:3): pid=1 msg='op=modifying group acct=\"root\"'",
]
DOCKER_TEMPLATES = ["docker.audit|1000|alice|0f1e2d|container.create|success|rest",
                    "dockerd.audit|192.0.2.10|IP|0f1e2d|image.pull|failure|rest"]
REPORT_TEMPLATES = ["# Afick (3.7.0) check at 2026/12/12", "# /etc/passwd md5",
                    "changed file : /etc/passwd", "md5 : 0a1b 2c3d",
                    "# Hash database updated successfully : 12 files scanned, 2 changed",
                    "# sha1 hash of /x => 99", "# user time : 1; system time : 2; real time : 3"]
SENTINELS = {
    "audit": 'type=EXECVE msg=audit(1700000000.5:77): argc=2 a0="ls" a1="sentinel"',
    "docker": "docker.audit|1000|sentinel|0f1e2d|container.create|success|rest",
    "afick": "# Afick (sentinel) check at 2026/12/12",
}
OPTIONS = {
    "audit": {"message_type": "audit", "message_group_key": ".auditd.type"},
    "docker": {"message_type": "docker", "message_group_key": "docker.type"},
    "afick": {"message_type": "afick", "parser": "preparser"},
}


def mangled(rng, template):
    """The template with a few pieces cut, repeated or inserted."""
    text = template
    for _ in range(rng.randint(1, 6)):
        at = rng.randint(0, len(text))
        action = rng.random()
        if action < 0.5:
            text = text[:at] + rng.choice(PIECES) + text[at:]
        elif action < 0.8:
            text = text[:at] + text[at + rng.randint(1, 8):]
        else:
            text = text[:at] + text[at:at + 12] * rng.randint(2, 4) + text[at + 12:]
    return text


def hostile_lines():
    """Per path, the lines the daemon receives: the generated texts as UTF-8
    (undecodable bytes where a surrogate stands), split at line feeds."""
    rng = random.Random(SEED)
    lines = {}
    for path, templates in (("audit", AUDIT_TEMPLATES), ("docker", DOCKER_TEMPLATES),
                            ("afick", REPORT_TEMPLATES)):
        texts = [mangled(rng, rng.choice(templates)) for _ in range(LINES_PER_PARSER)]
        data = "\n".join(texts).encode("utf-8", "surrogateescape")
        lines[path] = [line for line in data.split(b"\n") if line.strip()]
    return lines


def write_tree(base):
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("hostile", "Hostile input")
    tree.add_event("hostile", "audit", event(
        "audit", ["EXECVE", "ADD_USER", "ADD_GROUP"], "audit_event",
        **{"get-username-from-id": {"key": ".auditd.msg.id", "enabled": "1"},
           "extend-message-params": {"cmdargs": {"key": ".auditd.cmdargs", "enabled": "1"}}}))
    tree.add_event("hostile", "docker", event(
        "docker", ["DOCKER_CONTAINER_CREATE", "DOCKER_IMAGE_PULL"], "docker"))
    tree.write_override({})
    return tree


def config(tree):
    paths = []
    for path, options in OPTIONS.items():
        quoted = " ".join(f'"{name}" "{value}"' for name, value in options.items())
        daemon_parsers = ("parser(p_audit); parser(p_audit_msg); " if path == "audit" else "")
        paths.append(f"""
source s_{path} {{ unix-stream("{{dir}}/{path}.sock" flags(no-parse) log-msg-size(65536)); }};
parser p_velto_{path} {{ python(class("syslog_ng_mod_velto.glue.VeltoParser") options({quoted})); }};
destination d_{path} {{ file("{{dir}}/{path}.log" template("${{MESSAGE}}\\n")); }};
log {{ source(s_{path}); {daemon_parsers}parser(p_velto_{path}); destination(d_{path});
      flags(flow-control); }};""")
    return f"""@version: 3.38
python {{
from pathlib import Path
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
ModVeltoEventsLoader.default_settings_dir = Path("{tree.root}")
ModVeltoEventsLoader.user_settings_file = Path("{tree.override_file}")
}};
parser p_audit {{ linux-audit-parser(prefix(".auditd.")); }};
parser p_audit_msg {{ kv-parser(prefix(".auditd.msg.") template("${{.auditd.msg}}")); }};
source s_enqueued {{ python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")); }};
log {{ source(s_enqueued); destination {{ file("{{dir}}/enqueued.log"); }}; flags(flow-control); }};
{"".join(paths)}
"""


def taken_on_the_stand_in(event_settings, tree_events, path, lines):
    """The lines (as the daemon's MESSAGE reads) that the parser takes here."""
    event_settings(tree_events)
    parser = with_enqueue_kept(ModVeltoParser.get_parser(dict(OPTIONS[path])))
    taken = []
    for line in lines:
        msg = ModVeltoLogMessage.from_dict({"MESSAGE": line})
        if parser.parse(msg):
            taken.append(msg.msg["MESSAGE"])
    return taken


@pytest.mark.daemon
def test_hostile_lines_in_the_daemon(syslog_ng_daemon, event_settings, tmp_path):
    tree = write_tree(tmp_path)
    lines = hostile_lines()
    daemon = syslog_ng_daemon(config(tree), sockets=[f"{{dir}}/{p}.sock" for p in OPTIONS])
    for path, sent in lines.items():
        daemon.send([*sent, SENTINELS[path]], f"{{dir}}/{path}.sock")
    outputs = {}
    for path in OPTIONS:
        out = daemon.path(f"{{dir}}/{path}.log")
        daemon.wait_for(lambda: out.exists() and SENTINELS[path].encode() in out.read_bytes(),
                        f"the {path} sentinel", timeout=60)
        outputs[path] = out.read_bytes().splitlines()[:-1]
    assert daemon.process.poll() is None
    internal = daemon.internal_log()
    assert "Traceback" not in internal and "failed" not in internal, internal
    assert len(outputs["audit"]) > 100  # records matched, and nothing broke the path
    events = {"docker": event("docker", ["DOCKER_CONTAINER_CREATE", "DOCKER_IMAGE_PULL"],
                              "docker")}
    for path in ("docker", "afick"):
        taken = taken_on_the_stand_in(event_settings, events, path, lines[path])
        assert 100 < len(taken) < len(lines[path])  # the lines exercise both answers
        assert outputs[path] == taken, path
