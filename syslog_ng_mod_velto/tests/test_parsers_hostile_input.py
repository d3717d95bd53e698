"""Malformed audit records, container lines and report lines: the parsers
answer a boolean for each, quickly, and raise nothing."""
import random
import time

import pytest

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.afick.afick_prefilter import AfickPrefilter
from syslog_ng_mod_velto.parsers.mod_velto_audit_parser import ACCOUNT_OPERATIONS
from syslog_ng_mod_velto.parsers.mod_velto_parser import ModVeltoParser
from syslog_ng_mod_velto.tests.parser_helpers import event

SEED = 20261212
LINES_PER_PARSER = 1700
TIME_LIMIT_SECONDS = 10.0
PIECES = ["|", " ", ":", "(", ")", ".", "=", "\n", "\t", "#", "/", "IP", "audit", "msg=audit(",
          "1700000000", "9" * 25, "0", "-", "²", "٣", "я", "\x00", "\\", "'", '"', "=>",
          "successfully", "files", "scanned,", "changed", "md5", "file", "docker.audit",
          "container.create", "image.pull", "volume.create", "# ", "/etc/passwd", "time :"]
AUDIT_TEMPLATES = [
    "type=EXECVE msg=audit(1700000000.123:42): argc=3 a0=\"ls\" a1=\"-l\"",
    "type=ADD_USER msg=audit(1700000000.1:2): pid=1 msg='op=adding user id=0 res=success'",
]
DOCKER_TEMPLATES = ["docker.audit|1000|alice|0f1e2d|container.create|success|rest",
                    "dockerd.audit|192.0.2.10|IP|0f1e2d|image.pull|failure|rest"]
REPORT_TEMPLATES = ["# Afick (3.7.0) check at 2026/12/12", "# /etc/passwd md5",
                    "changed file : /etc/passwd", "md5 : 0a1b 2c3d",
                    "# Hash database updated successfully : 12 files scanned, 2 changed",
                    "# sha1 hash of /x => 99", "# user time : 1; system time : 2; real time : 3"]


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
    return text[:160]


def audit_pairs(rng, line):
    pairs = {"MESSAGE": line, ".auditd.type": rng.choice(["EXECVE", "ADD_USER", ""])}
    if rng.random() < 0.7:
        pairs[".auditd.argc"] = rng.choice(["3", "", "x"])
        for index in range(rng.randint(0, 4)):
            pairs[f".auditd.a{index}"] = mangled(rng, "arg")[:20]
    if rng.random() < 0.7:
        pairs[".auditd.msg.op"] = rng.choice([*ACCOUNT_OPERATIONS, "deleting user entries", "x"])
        pairs[".auditd.msg.id"] = rng.choice(["0", "", "abc", "²", "٣", "4294967296", "9" * 25])
        pairs[".auditd.msg.acct"] = rng.choice(["root", "", "no such group", "\x01"])
    return pairs


@pytest.fixture
def classifying_events(event_settings):
    event_settings({
        "audit": event("audit", ["EXECVE", "ADD_USER"], "audit_event",
                       **{"get-username-from-id": {"key": ".auditd.msg.id"}}),
        "docker": event("docker", ["DOCKER_CONTAINER_CREATE", "DOCKER_IMAGE_PULL"], "docker"),
    })


def test_generated_lines_never_raise_and_never_hang(classifying_events):
    rng = random.Random(SEED)
    audit = ModVeltoParser.get_parser({"message_type": "audit",
                                       "message_group_key": ".auditd.type"})
    docker = ModVeltoParser.get_parser({"message_type": "docker",
                                        "message_group_key": "docker.type"})
    prefilter = ModVeltoParser.get_parser({"message_type": "afick", "parser": "preparser"})
    assert isinstance(prefilter, AfickPrefilter)
    for parser in (audit, docker):
        parser.enqueue_message = lambda msg: None
    start = time.monotonic()
    for _ in range(LINES_PER_PARSER):
        line = mangled(rng, rng.choice(AUDIT_TEMPLATES))
        assert audit.parse(ModVeltoLogMessage.from_dict(audit_pairs(rng, line))) in (True, False)
        line = mangled(rng, rng.choice(DOCKER_TEMPLATES))
        assert docker.parse(ModVeltoLogMessage.from_dict({"MESSAGE": line})) in (True, False)
        line = mangled(rng, rng.choice(REPORT_TEMPLATES))
        assert prefilter.parse(ModVeltoLogMessage.from_dict({"MESSAGE": line})) in (True, False)
    assert time.monotonic() - start < TIME_LIMIT_SECONDS
